// The record page cache of one open table. TRecordsPage holds a run of
// consecutive records (memory allocated in chunks as records arrive, so record
// addresses stay put while the page holds them). A page reads its records
// from the source when they are first asked for, a block of a few records at
// a time (the rest of the chunk once reads go in sequence), so a keyed access
// to a large table reads only the blocks it touches; TaaRecordsArray maps page
// numbers to a fixed number of page slots. Large mode keeps the whole table in
// 50 big pages when a third of the available memory allows; small mode keeps
// 25 single-record pages.
//
// Records the source can map (clear records the file holds and the write log
// does not) are read where the mapping has them, without a copy; a page takes
// a copy of such a block only when a record in it is changed.
//
// Address validity: a pointer from GetRecord stays valid until the
// next call that may choose a page (GetRecord of another page, Append,
// Delete), unless the caller locks the page (LockRecordPage) for as long as it
// keeps the pointer. Records in the cache are always in clear.
// Owned by the table manager and used under its lock. Throws EStorageError.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/growable_arrays.h"

namespace velmora {

// Where pages get their records from: the table manager reads the .dat file
// and lays the write log's newer versions over it.
class TRecordSource {
 public:
  virtual ~TRecordSource() = default;
  virtual std::int32_t RecordCount() const = 0;
  // Fills count records from record first into dest (record size each).
  virtual void LoadRecords(std::int32_t first, std::int32_t count, std::uint8_t* dest) = 0;
  // The records as the file holds them where they can be read in place,
  // read-only and valid while the cache holds pages, or nullptr: they must
  // then be loaded.
  virtual const std::uint8_t* MapRecords(std::int32_t /*first*/, std::int32_t /*count*/) {
    return nullptr;
  }
  // Whether any of these records is newer than the file's (those are loaded).
  virtual bool HasNewerRecords(std::int32_t /*first*/, std::int32_t /*count*/) const {
    return false;
  }
};

class TRecordsPage {
 public:
  explicit TRecordsPage(std::int32_t recordSize);

  void SetMaxRecordCount(std::int32_t capacity);
  // Resets the page to hold page number (first record given), empty.
  void Reset(std::int32_t pageNumber, std::int32_t firstRecord);
  // Makes the page hold count records of the source; each block is read
  // when first used. The source must give the records' current state
  // whenever a block is read (changes go through the page or the source).
  void ReadRecords(TRecordSource& source, std::int32_t count);
  const std::uint8_t* GetRecordPtr(std::int32_t recordNumber);
  // The record in memory of the page's own, for writing it whole: what it
  // held before may be left unread.
  std::uint8_t* RecordToOverwrite(std::int32_t recordNumber);
  // The record was changed and the source gives its new version from now on.
  void TakeChangedRecord(std::int32_t recordNumber, const std::uint8_t* record);
  void AppendRecord(const std::uint8_t* record);
  void DeleteLastRecord();
  // Whether the page holds the record with its block read.
  bool HoldsLoaded(std::int32_t recordNumber) const;
  // Copies the record recordNumber of this page to the given address.
  void CopyRecordTo(std::int32_t recordNumber, std::uint8_t* target);
  void Free();

  std::int32_t capacity = 0;
  std::int32_t recordSize;
  std::int32_t firstRecord = 0;
  std::int32_t count = 0;
  std::int32_t pageNumber = -1;
  std::int32_t useCount = 0;
  // When the cache last turned to this page (reads that stay on it do not
  // ask the clock).
  std::uint32_t lastAccess = 0;
  std::int32_t lockCount = 0;
  // Offset in a record of the bytes every read looks at (the NULL flags
  // after the field data); 0 when unknown.
  std::int32_t trailerOffset = 0;
  // Records this page has read from its source.
  std::int64_t recordsRead = 0;

 private:
  const std::uint8_t* Slot(std::int32_t index);
  // The record's place in the page's own memory; with `overwritten`, the
  // caller writes the whole record, so its old bytes need not be copied.
  std::uint8_t* WritableSlot(std::int32_t index, bool overwritten = false);
  std::uint8_t* Chunk(std::size_t chunk);
  // Room for one block's records among the copies of changed blocks.
  std::uint8_t* CopyBlockSpace();
  void ForgetViews();
  // Reads the chunk's records in place if the source can map them.
  bool MapChunk(std::int32_t index);
  std::int32_t Index(std::int32_t recordNumber) const;
  // Reads the block holding record index of the page unless it was read.
  void EnsureLoaded(std::int32_t index);
  bool BlockLoaded(std::int32_t index) const;

  std::int32_t recordsPerChunk_ = 1;
  std::int32_t recordsPerBlock_ = 1;
  std::int32_t lastIndex_ = -2;
  TRecordSource* source_ = nullptr;
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;  // nullptr until used
  std::vector<std::uint8_t> unfaulted_;                  // by chunk: never prefaulted
  // By block: where the source's mapping holds its records, or nullptr when
  // they are (to be) loaded into the chunk's own memory.
  std::vector<const std::uint8_t*> views_;
  // By block: the page's own copy of a block that was read in place and
  // then changed (views_ points there too), or nullptr.
  std::vector<std::uint8_t*> copied_;
  struct CopySlab {
    std::unique_ptr<std::uint8_t[]> Memory;
    std::size_t Size = 0;
  };
  std::vector<CopySlab> copySlabs_;
  std::size_t copySlab_ = 0;      // the slab taking copies now
  std::size_t copySlabUsed_ = 0;  // bytes of it taken
  std::vector<std::uint8_t> mapTried_;  // by chunk: MapRecords was asked
  std::vector<std::uint8_t> revisited_;  // by chunk: a block of it was read
  std::vector<std::uint8_t> loaded_;                     // by block: 1 read
};

class TaaRecordsArray {
 public:
  static constexpr std::int32_t kLargeSlots = 50;
  static constexpr std::int32_t kSmallSlots = 25;
  static constexpr std::int32_t kDefaultLargePage = 1000;
  static constexpr std::uint32_t kIdleMs = 100;

  TaaRecordsArray(TRecordSource& source, std::int32_t recordSize, std::int32_t expectedCount,
                  bool cacheDisabled);

  const std::uint8_t* GetRecord(std::int32_t recordNumber);
  // Copies the record to dest. One the source holds a newer version of
  // than its file (one just added or changed) is copied from the source
  // unless the cache holds it already, and is not brought into the cache.
  void CopyRecord(std::int32_t recordNumber, std::uint8_t* dest);
  // Whether the cache holds the record read.
  bool HoldsLoaded(std::int32_t recordNumber);
  // Call after the record was changed in the write log (the source gives
  // the new version from then on).
  void RecordChanged(std::int32_t recordNumber, const std::uint8_t* record);
  // The source must give the record from then on (it is in the write log).
  void Append(const std::uint8_t* record);
  // Call after the record count was lowered: the old last record moves into
  // recordNumber's place.
  void DeleteRecord(std::int32_t recordNumber);
  // See TRecordsPage::trailerOffset; set once after construction.
  void SetTrailerOffset(std::int32_t offset) { trailerOffset_ = offset; }
  void LockRecordPage(std::int32_t recordNumber);
  void UnlockRecordPage(std::int32_t recordNumber);
  // Makes sure the page of the last record is known; call before the record
  // count is lowered for a delete.
  void PrepareAppendPage();
  // Forgets every page (after the file was rewritten under the cache).
  void Invalidate();

  bool LargeMode() const { return large_; }
  std::int32_t RecordsPerPage() const { return recordsPerPage_; }
  std::int32_t SlotCount() const { return static_cast<std::int32_t>(slots_.size()); }
  // Records held by all pages now (for tests and memory figures).
  std::int64_t CachedRecords() const;
  // Records read from the source so far (for tests).
  std::int64_t RecordsRead() const;

 private:
  void Size(bool allowLarge);
  void EnsureAppendPage();
  void DropLargeModeIfNeeded();
  TRecordsPage* ChoosePage(std::int32_t pageNumber, std::int32_t* slotOut);
  TRecordsPage* PageInCache(std::int32_t pageNumber, std::int32_t* slotOut);
  TRecordsPage* LoadPage(std::int32_t pageNumber, std::int32_t* slotOut);
  bool AnyLocked() const;

  TRecordSource& source_;
  std::int32_t recordSize_;
  std::int32_t expectedCount_;
  bool cacheDisabled_;
  bool large_ = false;
  bool largeDropped_ = false;
  bool unloadNeeded_ = false;
  std::int32_t recordsPerPage_ = 1;
  std::int32_t trailerOffset_ = 0;
  std::int32_t appendSlot_ = -1;
  std::int64_t recordsRead_ = 0;  // by pages no longer in use
  // The page of the last GetRecord while no page has been chosen since.
  TRecordsPage* lastPage_ = nullptr;
  std::vector<std::unique_ptr<TRecordsPage>> slots_;
  TaaSortedIntArray map_;
};

}  // namespace velmora
