// TVazuDataset: the cursor of the table engine. It opens one table through the
// table's storage manager (TVazuDataManager), keeps the visible list of the
// table's record numbers in the order of the current index, narrowed by the
// filter, an extra condition and an offset and limit, moves a current
// position over it, and reads and writes field values in a record buffer.
// Editing (insert, edit, post, cancel, delete), the fast append of the SQL
// engine and the matching services of the filter parser are here too.
//
// The dataset model: states (inactive, browse, edit, insert, calculated
// fields, filter), field objects (TField) made at open, one active record
// buffer, navigation with Bof/Eof, bookmarks (record IDs), the Before/After
// events and the error events of post, edit and delete.
//
// Calculated and lookup fields are declared while the dataset is closed
// (AddCalculatedField, AddLookupField) and become field objects at open. Their
// values live in the calculated-fields area of each record buffer, behind the
// record and its bookmark: they are cleared and recomputed (lookups first,
// then OnCalcFields) whenever a record is read into a buffer, and may be set
// only in the calculated-fields state.
//
// Ownership: the dataset owns its fields, buffers and filter parser; the
// storage manager belongs to the engine's registry, the database object to
// its creator or session. Extra conditions are not owned.
// Locking: every public operation runs inside its session's lock (the
// session of the attached database, else the one named by SessionName, else
// the default session). Events run inside that lock too.
// Errors: EStorageError with the fixed "TVazuDataSet..." texts; ETblException
// for the engine codes (7, 8, 9, 18, 19, 54, 1085, ...); EAbort when an error
// handler answers daAbort.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/dataset/field.h"
#include "engine/dataset/key_cache.h"
#include "engine/dataset/record_set.h"
#include "engine/dataset/search_parser.h"
#include "engine/storage/data_manager.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/schema.h"
#include "engine/storage/tbl_value.h"

namespace velmora {

class TVazuBlobStream;
class TVazuDatabase;
class TVazuDatabaseManager;
class TVazuOwner;
class TVazuSession;

enum class TDataSetState : std::uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsInternalCalc,
};

enum class TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };

// A condition the SQL engine attaches to a dataset. Evaluate reads field
// values through the dataset's GetFieldValue and must give a Boolean or NULL.
class TExtraCondition {
 public:
  virtual ~TExtraCondition() = default;
  virtual TETblValue Evaluate(TVazuDataset& dataset) = 0;
};

// A bookmark is the record ID.
using TBookmark = std::int32_t;

// What an OnPostError, OnEditError or OnDeleteError handler asks for.
enum class TDataAction : std::uint8_t {
  daFail,   // raise the error (the default)
  daAbort,  // abandon the operation with a silent EAbort
  daRetry,  // run the operation again
};

// The silent exception of an abandoned operation: callers stop what they were
// doing, and an application-wide handler drops it without a message.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

// A handler answering daRetry this many times in a row for one operation gets
// the error raised instead, so a handler that always retries cannot hang.
constexpr int kMaxErrorRetries = 100;

// A calculated or lookup field declared on a closed dataset.
struct TCalcFieldDef {
  std::string Name;
  FieldType Type = FieldType::ftString;
  std::int32_t Size = 0;  // characters of String and WideString, bytes of Bytes
  TFieldKind Kind = TFieldKind::fkCalculated;
  // Lookup fields: the record of LookupDataSet whose LookupKeyFields equal
  // this dataset's KeyFields (names separated by ";") gives LookupResultField.
  TVazuDataset* LookupDataSet = nullptr;
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;
};

class TVazuDataset : public TDatasetLink {
 public:
  using TDataSetNotify = std::function<void(TVazuDataset&)>;
  using TFilterRecordEvent = std::function<void(TVazuDataset&, bool& accept)>;
  using TDataSetErrorEvent =
      std::function<void(TVazuDataset&, const std::exception& error, TDataAction& action)>;

  TVazuDataset();
  ~TVazuDataset() override;
  TVazuDataset(const TVazuDataset&) = delete;
  TVazuDataset& operator=(const TVazuDataset&) = delete;

  // ---- where the table is
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  const std::string& DatabaseFileName() const { return databaseFileName_; }
  void SetDatabaseFileName(const std::string& name);
  bool InMemory() const override { return inMemory_; }
  // Closes an open dataset; the table component reopens it (see TVazuTable).
  virtual void SetInMemory(bool inMemory);
  std::string Password() const override { return password_; }
  void SetPassword(const std::string& password) { password_ = password; }
  bool ReadOnly() const override { return readOnly_; }
  void SetReadOnly(bool readOnly) override;
  bool CanModify() const { return !readOnly_; }
  // The table format this engine writes, as text ("4.50"); read only.
  std::string CurrentVersion() const;
  bool CacheEnabled() const { return cacheEnabled_; }
  void SetCacheEnabled(bool enabled) { cacheEnabled_ = enabled; }
  TVazuOwner* Owner() const { return owner_; }
  // Registers with the owner; a session of the owner with AutoSessionName on
  // gives this dataset its name.
  void SetOwner(TVazuOwner* owner);
  // Called by an owner that is destroyed first.
  void OwnerGone() { owner_ = nullptr; }

  // ---- filter
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& filter);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool filtered);
  // Bit 0 case-insensitive, bit 1 no partial compare.
  int FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(int options);
  bool BDELikeFilter() const { return bdeLikeFilter_; }
  void SetBDELikeFilter(bool on) { bdeLikeFilter_ = on; }

  // ---- master link: show only the records whose current-index fields equal
  // the master's current values of MasterFields (names separated by ";").
  TVazuDataset* MasterSource() const { return master_; }
  // A source that would link the dataset to itself fails.
  void SetMasterSource(TVazuDataset* master);
  const std::string& MasterFields() const { return masterFields_; }
  void SetMasterFields(const std::string& fields);
  // The condition text the link uses now ("" when the link is not active).
  std::string MasterConditionText();
  // Components that follow this dataset without a master link (a query
  // whose parameters come from it) are called after it opens or moves, as
  // linked details are told. AddFollower returns the number RemoveFollower
  // takes; a follower must be removed before either side goes away.
  int AddFollower(std::function<void(TVazuDataset&)> follower);
  void RemoveFollower(int id);

  // ---- index
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& name);
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const std::string& names);
  int CurrentIndex() const { return currentIndex_; }

  // ---- life
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool active) { active ? Open() : Close(); }
  void Open();
  void Close();
  void Refresh();
  TDataSetState State() const { return state_; }

  // ---- navigation
  void First();
  void Last();
  void Next();
  void Prior();
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty();
  std::int32_t RecordCount();
  std::int32_t RecNo();
  void SetRecNo(std::int32_t value);
  TBookmark GetBookmark();
  void GotoBookmark(TBookmark bookmark);
  bool BookmarkValid(TBookmark bookmark);
  int CompareBookmarks(TBookmark a, TBookmark b);

  // ---- fields
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index) { return *fields_.at(static_cast<std::size_t>(index)); }
  TField* FindField(std::string_view name);
  // Fails with "Field 'x' not found" when missing.
  TField& FieldByName(std::string_view name);
  const std::vector<FieldDef>& FieldDefList() const { return fieldDefs_; }

  // ---- calculated and lookup fields (declared while closed)
  void AddCalculatedField(const std::string& name, FieldType type, std::int32_t size = 0);
  void AddLookupField(const std::string& name, FieldType type, std::int32_t size,
                      TVazuDataset* lookupDataSet, const std::string& keyFields,
                      const std::string& lookupKeyFields, const std::string& lookupResultField);
  void ClearCalculatedFields();
  const std::vector<TCalcFieldDef>& CalcFieldDefs() const { return calcDefs_; }
  // When true (the default) changing a data field in edit or insert state
  // recomputes the calculated fields of the record.
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool on) { autoCalcFields_ = on; }
  // The value of resultField in the first visible record whose keyFields
  // (names separated by ";") equal keyValues; NULL when none does, when a key
  // value is NULL or when the dataset is closed. The cursor does not move.
  TETblValue Lookup(const std::string& keyFields, const std::vector<TETblValue>& keyValues,
                    const std::string& resultField);

  // ---- editing
  void Insert();
  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // A stream over a large-value field of the current record (blob_stream.h).
  std::unique_ptr<TVazuBlobStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // ---- services for the SQL engine
  void BeginFastAppend();
  void EndFastAppend();
  void GetFieldValue(TETblValue& value, int fieldNo, bool copy);
  void SetFieldValue(const TETblValue& value, int fieldNo);
  // Reads field fieldNo (a table field number; -1 the record ID) of a record
  // of this dataset's table, such as one from DataManager()->GetRecord.
  // Without copy a text may point into the record (as GetFieldValue).
  void GetRecordFieldValue(const std::uint8_t* record, int fieldNo, TETblValue& value,
                           bool copy = true);
  // Narrows the dataset's fields to `names` (table fields or the record-ID
  // field), shown under `aliases` (empty: the name; taken names get "_1",
  // "_2", ...). With keepDefinitions the field objects are left as they are.
  void SetFieldList(const std::vector<std::string>& names, const std::vector<std::string>& aliases,
                    bool keepDefinitions);
  // Shows every field of the table again after SetFieldList.
  void ClearFieldList();
  void SetOffsetLimit(std::int32_t offset, std::int32_t limit);
  void SetExtraCondition(TExtraCondition* condition);
  void SetDistinctFields(const std::string& fields);
  void BeginUpdate() { ++suspend_; }
  void EndUpdate(bool forceZero = false);
  void SetLastRecordID(std::int32_t value);

  // ---- matching services of the filter parser
  // Builds the comparison buffer for one condition; may rewrite the operator.
  void PrepareValueBuffer(int fieldNo, int& op, std::vector<std::uint8_t>& buffer,
                          const std::string& text);
  void MatchRecords(const TSearchOperation& condition, int options, TRecordSet& set);
  // The record with ID id when it sits where IDs put it; true when set holds it.
  bool MatchRecordAtItsId(std::int32_t id, TRecordSet& set);
  // Position id - 1 when the record there carries ID id, else -1.
  std::int32_t RecordAtItsId(std::int32_t id);
  bool RecordMatches(const TSearchOperation& condition, int options, const std::uint8_t* record);

  // ---- internals shared with fields, parser, table and database layers
  TVazuSession& Session();
  TVazuDatabase* Database() const { return database_; }
  TVazuDataManager* DataManager() const { return dm_; }
  TVazuDataManager& DataManagerForParser();
  bool GetFieldData(const TField& field, TETblValue& value);
  void SetFieldData(TField& field, const TETblValue* value);
  // The buffered copy of a large-value field of the current record
  // (dataset_blobs.cpp): nullptr when there is no current record. The copy
  // stays valid while BlobCopyValid(generation) holds.
  TMemoryStream* BlobCopy(const TField& field, TBlobStreamMode mode, std::uint64_t& generation);
  bool BlobCopyValid(std::uint64_t generation) const { return generation == blobGeneration_; }
  void BlobFieldChanged(const TField& field);
  // The close-BLOB step: the field's null bit follows its copy's emptiness.
  void CloseBlob(const TField& field);

  // TDatasetLink
  std::int32_t ExpectedRecordCount() const override { return expectedRecordCount_; }
  // Sizing hint for the record cache when the table is opened.
  void SetExpectedRecordCount(std::int32_t count) { expectedRecordCount_ = count; }
  bool CacheDisabled() const override { return !cacheEnabled_; }
  void ReportProgress(bool starting, bool finished, int percent) override;

  // ---- events
  TDataSetNotify BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotify BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotify BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotify BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotify BeforeRefresh, AfterRefresh, OnNewRecord;
  // Fills calculated fields; runs in the calculated-fields state.
  TDataSetNotify OnCalcFields;
  TFilterRecordEvent OnFilterRecord;
  // Called when Post, Edit or Delete fails with an engine error (EStorageError
  // or ETblException); the action starts as daFail.
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

 protected:
  friend class TVazuTable;
  // Name of the table to open; the table component supplies it.
  virtual std::string TableNameToOpen() const = 0;
  virtual void IndexBuildProgress(bool starting, bool finished, int percent);
  // True when the table must be opened for this dataset alone.
  virtual bool OpenExclusive() const { return false; }
  // Called when the table has been opened and the index selected.
  virtual void TableOpened() {}
  // The definitions of the open table's fields, in field order, the shown
  // record-ID field last.
  std::vector<FieldDef> TableFieldDefs() const;
  void CheckInactive(const char* operation);
  void MakeConsistent();
  void RebuildList();
  bool RecordIdsWritable() const { return keepRecordIds_; }
  void SetKeepRecordIds(bool keep) { keepRecordIds_ = keep; }
  void SelectIndexByName(const std::string& name);
  void SelectIndexByFields(const std::string& names);
  int FindIndexForFields(const std::string& names);

  std::string databaseName_;
  std::string databaseFileName_;
  std::int32_t expectedRecordCount_ = 1000;
  TVazuDataManager* dm_ = nullptr;

 private:
  void ConnectDatabase();
  void DisconnectDatabase();
  void OpenCursor();
  void CloseCursor();
  void BuildFields();
  void ApplyFieldList();
  void CheckActive() const;
  void CheckBrowseMode();
  bool Seek(std::int32_t from, int step);
  void LoadRecord(std::int32_t position);
  bool Accepts(const std::uint8_t* record);
  bool Conditional() const;
  bool MatchesConditions(const std::uint8_t* record);
  // The ID a filter of the form "[<record ID field>] = <ID>" names (the
  // way the SQL commands focus one record), answered without the parser.
  std::optional<std::int32_t> RecordIdFilter() const;
  std::int32_t VisiblePositionOfId(std::int32_t id);
  std::int32_t RecordNumberOfId(std::int32_t id);
  std::int32_t FindKey(int index, const std::uint8_t* record);
  std::int32_t VisibleInsertPosition(const std::uint8_t* record);
  void InternalPost();
  // Writes an edited record and puts it where it now belongs in the list.
  void WriteEditedRecord(std::uint8_t* record, std::int32_t number, std::int32_t editPosition);
  void InternalDelete();
  void PrepareNewRecord(std::uint8_t* buffer);
  std::uint8_t* CurrentBuffer();
  int CompareField(int fieldNo, const std::uint8_t* record, const std::uint8_t* value,
                   bool caseInsensitive);
  std::string FieldText(int fieldNo, const std::uint8_t* record);
  void ApplyDistinct(std::vector<std::uint8_t>& bits);
  TIndexKeyCache* KeyCacheFor(int index);
  bool MasterActive() const;
  void MasterChanged();
  void NotifyDetails();
  void NotifyFollowers();
  void CopyMasterValues();
  void SetFieldBytes(std::uint8_t* buffer, int fieldNo, const TETblValue& value);
  // Record buffer size: the storage manager's plus the calculated fields.
  std::size_t BufferSize() const;
  // Copies table record `recordNumber` into buffer with its bookmark part and
  // computes its calculated fields.
  void FillBuffer(std::vector<std::uint8_t>& buffer, std::int32_t recordNumber);
  void CalculateFields(std::uint8_t* buffer);
  bool ReadCalcField(const TField& field, const std::uint8_t* buffer, TETblValue& value);
  void WriteCalcField(const TField& field, const TETblValue* value);
  int LookupIndex(int fieldNo);
  void AddCalcFieldObjects();
  void CheckCalcFieldNames() const;
  bool LockTableExclusively(const std::string& table);
  void ReleaseExclusiveLock();
  // Runs operation; on an engine error asks handler what to do.
  template <typename Operation>
  void CheckOperation(Operation operation, const TDataSetErrorEvent& handler, const char* name);
  void ReadField(const std::uint8_t* buffer, int fieldNo, TETblValue& value, bool copy);
  // Large values (dataset_blobs.cpp).
  std::int64_t BlobOwnerKey();
  TMemoryStream* TableBlobStream(int fieldNo, TBlobStreamMode mode);
  void FreeBlobStreams();
  bool AnyBlobStreamOpen() const;
  void WriteBlobStreams(std::uint8_t* record, std::int32_t recordNumber);
  void ReadBlobField(const std::uint8_t* buffer, int fieldNo, TETblValue& value);
  void SetBlobField(std::uint8_t* buffer, int fieldNo, const TETblValue& value);

  std::string sessionName_;
  std::string password_;
  std::string filter_;
  std::string indexName_;
  std::string indexFieldNames_;
  bool inMemory_ = false;
  bool readOnly_ = false;
  bool cacheEnabled_ = true;
  bool filtered_ = false;
  bool bdeLikeFilter_ = false;
  int filterOptions_ = 0;
  TVazuOwner* owner_ = nullptr;

  TVazuDatabase* database_ = nullptr;
  TVazuDatabaseManager* dbManager_ = nullptr;
  TDataSetState state_ = TDataSetState::dsInactive;
  bool cursorOpen_ = false;
  std::vector<std::int32_t> visible_;
  std::int32_t pos_ = -1;
  // A bookmark to a record the list does not show: it becomes current as
  // soon as a rebuild shows it.
  std::optional<std::int32_t> pendingId_;
  // Set when the current record was deleted or hidden by another dataset:
  // the visible position where it was. Edit and Delete refuse; Next and
  // Prior go on from there.
  std::optional<std::int32_t> goneAt_;
  std::int32_t snapshot_ = 0;
  bool listBuilt_ = false;
  int suspend_ = 0;
  int currentIndex_ = 0;
  int idIndex_ = 0;
  // Record number RecordNumberOfId last found; checked before it is used.
  std::int32_t lastIdRecord_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  bool newRecord_ = false;
  bool fastAppend_ = false;
  bool modified_ = false;
  bool keepRecordIds_ = false;
  std::unique_ptr<TSearchParser> filterParser_;
  std::unique_ptr<TSearchParser> masterParser_;
  TVazuDataset* master_ = nullptr;
  std::string masterFields_;
  std::vector<TVazuDataset*> details_;
  std::vector<std::pair<int, std::function<void(TVazuDataset&)>>> followers_;
  int nextFollower_ = 0;
  std::string parsedFilter_;
  int parsedOptions_ = -1;
  bool filterParsed_ = false;
  TExtraCondition* extra_ = nullptr;
  std::int32_t offset_ = -1;  // -1: none
  std::int32_t limit_ = -1;
  std::string distinct_;
  std::vector<std::uint8_t> active_;
  std::vector<std::uint8_t> backup_;
  std::vector<std::uint8_t> fast_;
  std::vector<std::uint8_t> scratch_;
  const std::uint8_t* filterRecord_ = nullptr;
  const std::uint8_t* examined_ = nullptr;
  IndexHeaderType oneField_;
  std::array<TIndexKeyCache, 4> keyCaches_;
  std::size_t nextKeyCache_ = 0;
  std::vector<FieldDef> fieldDefs_;
  std::vector<int> fieldMap_;  // dataset field -> table field (-1 record ID)
  std::vector<std::string> projectionNames_;
  std::vector<std::string> projectionAliases_;
  bool projected_ = false;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<TCalcFieldDef> calcDefs_;
  std::vector<TVazuDataset*> lookupUsers_;  // datasets whose lookup fields use this one
  std::int32_t calcSize_ = 0;
  bool autoCalcFields_ = true;
  std::uint8_t* calcBuffer_ = nullptr;  // the buffer being calculated
  bool exclusiveHeld_ = false;
  // Buffered copies of the large values of one record (by table field
  // number), the record they belong to, and a count of their droppings.
  std::vector<std::unique_ptr<TMemoryStream>> blobStreams_;
  std::int64_t blobOwner_ = 0;
  std::uint64_t blobGeneration_ = 1;
};

}  // namespace velmora
