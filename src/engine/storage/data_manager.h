// TVazuDataManager: the storage manager of one open table. It owns the table's
// files (.dat records, .idx indexes, .bif/.bdf BLOB headers and data), its
// headers, the record page cache, the write log, the sorted index arrays and
// the BLOB slots, and is shared by every dataset that has the table open.
//
// Ownership: managers handed out by aaGetDataManager belong to a process-wide
// registry and are destroyed when their last dataset disconnects (or by
// aaReleaseDataManager when none ever connected). The file objects belong to
// the plain file systems of TPFSManager. Dataset links are not owned.
// Locking: every public operation takes the manager's recursive lock; the
// registry has its own process-wide lock.
// Errors: EStorageError with the fixed English messages; index definitions
// naming a missing field raise the engine error 1067. ConnectDataset and
// InternalOpen report missing or unreadable tables as status codes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/abstract_file.h"
#include "engine/storage/blob_headers_array.h"
#include "engine/storage/blob_parts_array.h"
#include "engine/storage/buffer_log.h"
#include "engine/storage/growable_arrays.h"
#include "engine/storage/index_array.h"
#include "engine/storage/records_array.h"
#include "engine/storage/schema.h"
#include "engine/storage/table_cipher.h"

namespace velmora {

class TDatabaseFiles;
class TMemoryStream;

// What the manager needs from a dataset that opens the table.
class TDatasetLink {
 public:
  virtual ~TDatasetLink() = default;
  virtual bool InMemory() const = 0;
  virtual std::string Password() const = 0;
  virtual std::int32_t ExpectedRecordCount() const = 0;
  virtual bool CacheDisabled() const = 0;
  virtual bool ReadOnly() const = 0;
  virtual void SetReadOnly(bool readOnly) = 0;
  // Index building progress: (true, false, 0), (false, false, percent), (false, true, 100).
  virtual void ReportProgress(bool starting, bool finished, int percent) {
    (void)starting;
    (void)finished;
    (void)percent;
  }
};

// Status codes of ConnectDataset and InternalOpen.
enum class OpenStatus : int {
  kOk = 0,
  kNoTable = -1,
  kWrongPassword = -3,
  kCannotOpen = -4,
};

class TVazuDataManager : private TRecordSource {
 public:
  TVazuDataManager(std::string tableName, TDatabaseFiles* database);
  ~TVazuDataManager() override;
  TVazuDataManager(const TVazuDataManager&) = delete;
  TVazuDataManager& operator=(const TVazuDataManager&) = delete;

  // Where failures that cannot be raised go (flush at close); the default
  // writes to standard error. Pass nullptr to restore the default.
  using ErrorHandler = std::function<void(const std::string&)>;
  static void SetErrorHandler(ErrorHandler handler);
  // Fault-injection seam for tests: called at each step of a flush (1 appended
  // records written, 5 new BLOB header file written, 2 journal written, 3
  // records written in place, 4 header written) and of converting an old table (11 new files
  // written, 12 both marked complete, 13 index file replaced, 14 data file replaced). Pass nullptr
  // to remove.
  using FlushStepHook = std::function<void(int step)>;
  static void SetFlushStepHook(FlushStepHook hook);
  // How long the password check at open spends at least (256 ms); fuzz
  // targets that open many encrypted tables lower it.
  static void SetPasswordCheckMs(std::uint32_t ms);

  // ---- settings used by CreateTable and the next open
  void SetBlobCompression(std::uint8_t level) { blobCompressionSetting_ = level; }
  void SetBlobBlockSize(std::int32_t size) { blobBlockSizeSetting_ = size; }
  void SetEncrypted(bool encrypted) { encryptedSetting_ = encrypted; }
  void SetPassword(std::string password);
  void SetStoreMode(StoreMode mode) { storeMode_ = mode; }
  void SetExpectedRecordCount(std::int32_t count) { expectedRecordCount_ = count; }
  void SetCacheDisabled(bool disabled) { cacheDisabled_ = disabled; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

  // ---- schema
  void CreateTable(const std::vector<FieldDef>& fields, const std::vector<IndexDef>& indexes,
                   std::int32_t expectedRecordCount, bool autoIndexes);
  // Fails as CreateTable would on these definitions (with the current
  // settings), without touching the manager or its files.
  void CheckTableDefinitions(const std::vector<FieldDef>& fields,
                             const std::vector<IndexDef>& indexes, bool autoIndexes) const;
  int InternalGetFieldNo(std::string_view name, bool raiseIfMissing) const;
  FieldType GetFieldType(int fieldNo) const;

  // ---- life cycle
  int ConnectDataset(TDatasetLink* dataset);
  // Removes the dataset; the last disconnection closes the table and, for a
  // registered manager, destroys it: do not use the manager afterwards.
  void DisconnectDataset(TDatasetLink* dataset);
  int InternalOpen();
  bool OpenFiles(bool create);
  void CloseFiles();
  void OpenTable();
  void SaveTableHeaders();
  std::vector<std::uint8_t> ReadTableHeader();
  void FlushBuffers();
  void AutoFlush();
  void EnableAutoFlush(bool flushNow);
  void DisableAutoFlush() { autoFlush_ = false; }
  void CloseTable();
  void DeleteTable();
  void RenameTable(const std::string& newName);
  void SaveTable();
  void ConvertToCurrentTable(bool rewriteBlobs);
  void DetectFileStoreMode();

  // ---- records
  std::int32_t aaAddRecord(const std::uint8_t* record, int currentIndex);
  std::int32_t aaUpdateRecord(const std::uint8_t* record, int currentIndex,
                              std::int32_t recordNumber);
  std::int32_t aaDeleteRecord(int currentIndex, std::int32_t recordNumber);
  // True when record n already holds exactly these RecordSize bytes, so that
  // writing them would change nothing.
  bool StoredRecordEquals(const std::uint8_t* record, std::int32_t recordNumber);
  // Address of record n in the page cache; see records_array.h for how long
  // it stays valid.
  const std::uint8_t* GetRecord(std::int32_t recordNumber);
  // Copies record n to dest (RecordSize bytes).
  void CopyRecord(std::int32_t recordNumber, std::uint8_t* dest);
  // One change of a record, for readers that keep copies of fields and
  // follow the table instead of reading it all again.
  struct TRecordChange {
    enum class Kind : std::uint8_t {
      kAdded,    // appended as `record`
      kChanged,  // `record` has new field values
      kDeleted,  // `record` went; the last record moved into its place
      kNone,     // the change count moved, no record did (the last ID)
    };
    Kind kind = Kind::kNone;
    std::int32_t record = -1;
    std::int32_t changeCount = 0;  // the change count this change led to
  };
  // The changes that led from change count `since` to now, oldest first.
  // False when the table changed in another way meanwhile (its headers
  // were read again, a change failed half-way, BLOB slots were added) or
  // when there were more changes than are kept.
  bool RecordChangesSince(std::int32_t since, std::vector<TRecordChange>& changes);
  // Record n for one look (a key comparison): valid only until the next
  // call on this manager. A record newer in the write log than in the file
  // and not in the page cache is read from the log, not brought into the
  // cache.
  const std::uint8_t* PeekRecord(std::int32_t recordNumber);
  TaaRecordsArray* Records() { return records_.get(); }
  TaaBufferLogArray* WriteLog() { return log_.get(); }
  void SetLastId(std::int32_t lastId);

  // ---- encryption and check texts
  // Writes the 13-byte check text of the buffer's first length bytes to target.
  static void CountBufferCrc(const std::uint8_t* buffer, std::int32_t length, std::uint8_t* target);
  // Whether a record's check text is that of its field data (in clear).
  bool CheckBufferCrc(const std::uint8_t* record) const;
  // Stamps a clear record's check text and enciphers its field data in
  // place, or deciphers it in place and tests the check text. Only the
  // field data changes; record ID and null flags stay in clear.
  void ChangeBufferEncryption(std::uint8_t* record, bool encipher);

  // ---- indexes
  void AddIndex(const std::string& name, const std::string& fields, bool doNotSave,
                const std::string& caseInsFields = std::string(),
                const std::string& descFields = std::string(), IndexOptions options = 0);
  std::string AddTemporaryIndex(const std::string& fields, const std::string& caseInsFields,
                                const std::string& descFields);
  void InternalAddIndex(const std::string& name, const std::vector<std::string>& fields,
                        bool allDescending, bool allCaseInsensitive, IndexOptions options,
                        const std::vector<bool>& caseFlags, const std::vector<bool>& descending);
  int DeleteIndex(const std::string& name, bool doNotSave);
  void BuildIndex(int index, bool reportProgress);
  void RebuildAllIndexes();
  void EnsureIndexesBuilt();
  void CreateDefaultIndexes(bool automatic);
  void SaveIndexesToDisk();
  // The whole index file as SaveIndexesToDisk writes it, with this change
  // count in its header.
  std::vector<std::uint8_t> IndexFileImage(std::int32_t changeCount);
  void LoadIndexesFromDisk();
  void SyncIndexFile();
  std::int32_t FindRecordPosition(int index, std::int32_t recordNumber, std::int32_t count = -1);
  // Tells FindRecordPosition where a search of the index just found a
  // record, so that a change of that record that follows need not search
  // again. Only a hint: it is checked against the index before use.
  void NoteRecordPosition(int index, std::int32_t position) {
    notedIndex_ = index;
    notedPosition_ = position;
  }
  // Key order of two records under an index: negative, zero or positive.
  int CompareRecords(const IndexHeaderType& index, const std::uint8_t* a,
                     const std::uint8_t* b) const;
  // The prefix of the record's key in the index (TIndexKeyPrefix): of its
  // first field, a text that collates by bytes; false for other keys.
  bool KeyPrefix(const IndexHeaderType& index, const std::uint8_t* record,
                 TIndexKeyPrefix& prefix) const;

  int IndexCount() const { return static_cast<int>(indexes_.size()); }
  int FindIndex(std::string_view name) const;  // position or -1
  const IndexHeaderType& IndexHeader(int index) const { return indexes_[index].header; }
  bool IndexBuilt(int index) const { return indexes_[index].built; }
  // The sorted record numbers of an index, built first when needed.
  const TaaIndexArray& IndexArray(int index);

  // ---- BLOB values (data_manager_blobs.cpp). Field numbers are stored field
  // numbers, record numbers physical; a null stream is a stream not opened.
  bool HasBlobs() const { return hasBlobs_; }
  void aaAddBLOBRecord();
  void aaDeleteBLOBRecord(std::int32_t recordNumber);
  void DeleteBLOBValue(int fieldNo, std::int32_t recordNumber);
  void aaWriteBLOBValue(TMemoryStream* stream, int fieldNo, std::int32_t recordNumber);
  void aaReadBLOBValue(TMemoryStream* stream, int fieldNo, std::int32_t recordNumber);
  static bool IsStreamGraphic(const TMemoryStream& stream);
  void SyncBLOBRecordCount();
  std::int32_t BLOBRecordCount() const { return blobRecordCount_; }
  std::int32_t BLOBFreeRunCount() const { return blobFreeRuns_.Count(); }
  std::int64_t BLOBTotalBlocks() const { return blobTotalBlocks_; }
  // The slot of (field, record); valid until the next BLOB operation.
  const TBLOBHeader& BLOBSlot(int fieldNo, std::int32_t recordNumber) const;

  // ---- header values and layout
  const std::string& TableName() const { return tableName_; }
  const TDatabaseFiles* Database() const { return database_; }
  std::int32_t RecordCount() const override { return recordCount_; }
  std::int32_t LastId() const { return lastId_; }
  std::int32_t ChangeCount() const { return changeCount_; }
  double Version() const { return version_; }
  const std::string& RecordIdFieldName() const { return idFieldName_; }
  bool RecordIdShown() const { return idMarker_ == 0xF0; }
  bool Encrypted() const { return encrypted_; }
  // The open table's large-value compression level (its header byte).
  std::uint8_t BlobCompression() const { return blobCompression_; }
  // The open table's large-value block size: a table without a large-value
  // file has none of its own and shows the default a new one would get.
  std::int32_t BlobBlockSize() const { return hasBlobs_ ? blobBlockSize_ : kDefaultBlobBlockSize; }
  static constexpr std::int32_t kDefaultBlobBlockSize = 512;
  bool IsOpen() const { return open_; }
  bool IsReadOnly() const { return readOnly_; }
  bool FilesOpenedReadOnly() const { return filesReadOnly_; }
  StoreMode GetStoreMode() const { return storeMode_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const FieldHeaderType& FieldHeader(int fieldNo) const { return fields_[fieldNo]; }
  std::int32_t FieldOffset(int fieldNo) const { return fieldOffsets_[fieldNo]; }
  std::int32_t DataWidth() const { return dataWidth_; }
  std::int32_t NullFlagsSize() const { return nullFlagsSize_; }
  std::int32_t RecordSize() const { return recordSize_; }
  // Size of a dataset record buffer: the record plus 8 bytes of the dataset's own.
  std::int32_t RecordBufferSize() const;
  std::int64_t DataStart() const { return dataStart_; }
  std::int32_t ExpectedRecordCount() const { return expectedRecordCount_; }
  std::size_t DatasetCount() const { return datasets_.size(); }
  std::recursive_mutex& Lock() { return lock_; }

  // Record buffer helpers (the buffer is at least RecordSize() bytes).
  std::int32_t RecordIdOf(const std::uint8_t* record) const;
  void SetRecordIdOf(std::uint8_t* record, std::int32_t id) const;
  bool IsFieldNull(const std::uint8_t* record, int fieldNo) const;
  void SetFieldNull(std::uint8_t* record, int fieldNo, bool isNull) const;

 private:
  struct IndexState {
    IndexHeaderType header;
    TaaIndexArray records;
    bool built = false;
  };

  // TRecordSource
  void LoadRecords(std::int32_t first, std::int32_t count, std::uint8_t* dest) override;
  const std::uint8_t* MapRecords(std::int32_t first, std::int32_t count) override;
  bool HasNewerRecords(std::int32_t first, std::int32_t count) const override;
  // Drops the record cache and the file mappings its pages read from.
  void ReleaseRecordCache();

  // The field headers and record-ID field of a table about to be created.
  struct TablePlan {
    std::vector<FieldHeaderType> fields;
    std::string idFieldName;
    bool idShown = false;
  };
  TablePlan PlanTable(const std::vector<FieldDef>& fieldDefs,
                      const std::vector<IndexDef>& indexDefs, bool autoIndexes) const;
  void InitHeaders();
  void ComputeLayout();
  // Puts the files of a finished conversion in place of the old ones and
  // removes what an interrupted one left.
  void CompleteConversion();
  void WriteWholeFile(const std::string& name, const std::vector<std::uint8_t>& content);
  bool ReplaceTableFile(const std::string& from, const std::string& to);
  void ReleaseTableStructures();
  void WriteHeadersAndCut(bool durable);
  std::vector<std::uint8_t> BuildTableHeaders() const;
  void WriteJournal(const std::vector<std::int32_t>& overwrites, bool durable);
  bool ReplayJournal(std::int64_t fileSize);
  std::int32_t ReadFileChangeCount();
  bool ShortLayout() const;
  void CheckRecordNumber(std::int32_t recordNumber, const char* operation) const;
  void PrepareChange();
  bool ShouldMaintainAllIndexes();
  void UpkeepPlan(int currentIndex, std::vector<int>& kept);
  std::int32_t InsertPosition(int index, const std::uint8_t* record, std::int32_t count);
  // InsertPosition in an ascending index of the record ID alone.
  std::int32_t IdInsertPosition(const TaaIndexArray& order, std::uint32_t id, std::int32_t count);
  void SortIndex(int index, bool reportProgress);
  void ReportProgress(bool starting, bool finished, int percent);
  std::string IndexFileName() const { return tableName_ + ".idx"; }
  std::string DataFileName() const { return tableName_ + ".dat"; }
  void ConvertRecordsToCurrentLayout();

  // BLOB header file (data_manager_blobs.cpp).
  void LoadBLOBHeaders();
  void SaveBLOBHeaders(bool force);

  // Encryption (data_manager_encryption.cpp). The cipher of the table's
  // password, made at first use.
  const TTableCipher& Cipher();
  // BLOB helpers (data_manager_blobs.cpp).
  int BlobOrdinal(int fieldNo, const char* operation) const;
  TBLOBHeader& BlobSlotAt(int ordinal, std::int32_t recordNumber, const char* operation);
  std::vector<BlobRun> AllocateBlocks(std::int64_t blocks);
  void ReleaseRuns(TBLOBHeader& slot);
  std::vector<std::uint8_t> BuildBLOBHeaderContent();
  void ParseBLOBHeaderContent(const std::vector<std::uint8_t>& content);
  void PrepareBLOBHeaderFile();
  void CommitBLOBHeaderFile();
  // The suffix of the BLOB header file to open, after finishing or dropping
  // the new one an interrupted flush left.
  std::string SettleBLOBHeaderFile();
  bool ChangeBlobEncryption(std::vector<std::uint8_t>& bytes, bool encipher);
  bool CheckPassword();
  // The record as it goes to the write log: itself, or an enciphered copy in scratch.
  const std::uint8_t* LogImage(const std::uint8_t* record, std::vector<std::uint8_t>& scratch);
  void DecipherLoaded(std::uint8_t* records, std::int32_t count);
  bool LoadIndexDefinitions(const std::vector<std::uint8_t>& content, std::size_t& offset,
                            std::int32_t definitionCount, int& atCount);

  // Notes a change that has just been made in full (after ++changeCount_).
  void NoteRecordChange(TRecordChange::Kind kind, std::int32_t record);
  // Forgets the changes noted: the change count no longer follows from them.
  void ForgetRecordChanges() { notedChanges_ = 0; }

  std::string tableName_;
  TDatabaseFiles* database_;
  std::vector<TDatasetLink*> datasets_;
  std::recursive_mutex lock_;

  // header values
  std::int32_t lastId_ = 0;
  std::string idFieldName_;
  std::int32_t recordCount_ = 0;
  double version_ = 4.5;
  std::uint8_t idMarker_ = 0xFC;
  std::uint8_t blobCompression_ = 0;
  bool encrypted_ = false;
  std::int32_t changeCount_ = 0;
  std::int32_t diskRecordCount_ = 0;  // record count of the header in the file

  // schema and layout
  std::vector<FieldHeaderType> fields_;
  std::vector<std::int32_t> fieldOffsets_;
  std::int32_t dataWidth_ = 0;
  std::int32_t nullFlagsSize_ = 1;
  std::int32_t recordSize_ = 32;
  std::int64_t dataStart_ = 0;
  bool hasBlobs_ = false;
  std::vector<IndexState> indexes_;

  // state and settings
  bool open_ = false;
  bool openComplete_ = false;
  bool readOnly_ = false;
  bool filesReadOnly_ = false;
  StoreMode storeMode_ = StoreMode::kDatabase;
  std::string password_;
  std::unique_ptr<TTableCipher> cipher_;  // of password_; reset when it changes
  std::uint8_t blobCompressionSetting_ = 0;
  bool encryptedSetting_ = false;
  std::int32_t blobBlockSizeSetting_ = 512;
  std::int32_t expectedRecordCount_ = 1000;
  bool cacheDisabled_ = false;
  bool autoFlush_ = true;
  // Records of an interrupted flush seen by a read-only open, laid over the file.
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> pendingJournal_;

  // Indexes kept up to date by the change in progress (reused, no allocation per change).
  std::vector<int> kept_;
  // The last changes, a ring indexed by notedChanges_ modulo its size.
  static constexpr std::size_t kKeptChanges = 32;
  std::array<TRecordChange, kKeptChanges> recentChanges_{};
  std::size_t notedChanges_ = 0;
  // The last NoteRecordPosition.
  int notedIndex_ = -1;
  std::int32_t notedPosition_ = -1;
  // The journal of the last flush, kept for the next (a flush of many
  // records would otherwise fault in and clear megabytes each time).
  std::vector<std::uint8_t> journal_;

  // small-table upkeep
  std::uint32_t lastChangeTick_ = 0;
  bool anyChangeYet_ = false;
  std::int32_t burstCount_ = 0;

  // BLOB files' header values, slots (found through the map) and free list.
  std::int32_t blobBlockSize_ = 512;
  std::int32_t blobFieldsPerRecord_ = 0;
  std::int32_t blobRecordCount_ = 0;
  double blobVersion_ = 4.5;
  std::int64_t blobTotalBlocks_ = 0;
  bool blobHeadersChanged_ = false;
  bool blobFileWritten_ = false;  // a new BLOB header file waits for its commit
  bool journalFound_ = false;     // the open found a complete flush journal
  TaaBLOBHeadersArray blobHeaders_;
  TaaIntArray blobMap_;
  TaaBLOBPartsArray blobFreeRuns_;
  // Runs of overwritten values: the header file on disk may still point at
  // them, so they join the free list only once it has been saved.
  std::vector<BlobRun> blobRetiredRuns_;

  TAbstractFile* dat_ = nullptr;
  TAbstractFile* idx_ = nullptr;
  TAbstractFile* bif_ = nullptr;
  TAbstractFile* bdf_ = nullptr;
  // Mappings of the .dat file that cached pages read records from (the last
  // one is extended by a new mapping when the file outgrows it); they go
  // with the cache.
  std::vector<std::unique_ptr<TFileMapping>> mappings_;
  bool mappingRefused_ = false;
  std::unique_ptr<TaaRecordsArray> records_;
  std::unique_ptr<TaaBufferLogArray> log_;
};

// Registry of managers: the manager of (table, database), made when missing.
TVazuDataManager* aaGetDataManager(const std::string& tableName, TDatabaseFiles* database);
// Destroys a registered manager that has no dataset connected.
void aaReleaseDataManager(TVazuDataManager* manager);
std::size_t aaDataManagerCount();

}  // namespace velmora
