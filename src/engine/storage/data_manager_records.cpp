// TVazuDataManager: record reads, add, update and delete with index upkeep.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/storage/data_manager.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/system_info.h"

namespace velmora {

namespace {
constexpr std::int32_t kSmallTableRecords = 10;
constexpr std::uint32_t kBurstPauseMs = 1000;
constexpr std::int32_t kBurstLimit = 100;
}  // namespace

void TVazuDataManager::LoadRecords(std::int32_t first, std::int32_t count, std::uint8_t* dest) {
  // Records whose newest version the log holds come from the log alone: the
  // file is not asked for the ones at either end of the run (a record read
  // back right after its insert, a changed record read again).
  std::int32_t lead = 0;
  std::int32_t fromFile = count;
  if (log_) {
    while (fromFile > 0 && log_->FindRecord(first + fromFile - 1) != nullptr) --fromFile;
    while (lead < fromFile && log_->FindRecord(first + lead) != nullptr) ++lead;
  }
  const std::int64_t bytes = static_cast<std::int64_t>(fromFile - lead) * recordSize_;
  std::uint8_t* target =
      dest + static_cast<std::size_t>(lead) * static_cast<std::size_t>(recordSize_);
  dat_->SeekTo(dataStart_ + static_cast<std::int64_t>(first + lead) * recordSize_);
  const std::int64_t got = bytes > 0 ? dat_->Read(target, bytes) : 0;
  if (got < bytes) {
    // Records not yet written out exist only in the log; anything else is an error.
    std::memset(target + std::max<std::int64_t>(got, 0), 0,
                static_cast<std::size_t>(bytes - std::max<std::int64_t>(got, 0)));
    const std::int32_t firstMissing =
        first + lead + static_cast<std::int32_t>(std::max<std::int64_t>(got, 0) / recordSize_);
    for (std::int32_t r = firstMissing; r < first + fromFile; ++r) {
      if (log_ == nullptr || log_->FindRecord(r) == nullptr) {
        RaiseStorageError("TAbstractFile.ReadBuffer - Stream read error");
      }
    }
  }
  // The log holds records as they go to the file; both are deciphered here.
  if (log_) log_->Overlay(first, count, dest);
  DecipherLoaded(dest, count);
}

const std::uint8_t* TVazuDataManager::MapRecords(std::int32_t first, std::int32_t count) {
  // Only clear records that the file holds (the cache asks which of them
  // the log has newer versions of).
  if (encrypted_ || dat_ == nullptr || mappingRefused_ || first < 0 || count <= 0 ||
      first > diskRecordCount_ - count) {
    return nullptr;
  }
  // A file another process cut short under the mapping: reads of the file
  // from here on report what is missing instead of reading zeros.
  if (!mappings_.empty() && mappings_.back()->Damaged()) {
    mappingRefused_ = true;
    return nullptr;
  }
  const std::int64_t end = dataStart_ + static_cast<std::int64_t>(first + count) * recordSize_;
  if (mappings_.empty() || mappings_.back()->Length() < end) {
    // Room to grow, so that a table being appended to is not mapped again and again.
    const std::int64_t room = dataStart_ + static_cast<std::int64_t>(diskRecordCount_) * recordSize_;
    std::unique_ptr<TFileMapping> mapping = dat_->MapForReading(std::max(end, room + room / 2));
    if (!mapping) {
      mappingRefused_ = true;
      return nullptr;
    }
    mappings_.push_back(std::move(mapping));
  }
  return mappings_.back()->Data() + dataStart_ + static_cast<std::int64_t>(first) * recordSize_;
}

bool TVazuDataManager::HasNewerRecords(std::int32_t first, std::int32_t count) const {
  return log_ && log_->HoldsAnyRecord(first, count);
}

void TVazuDataManager::ReleaseRecordCache() {
  records_.reset();
  mappings_.clear();
  mappingRefused_ = false;
}

const std::uint8_t* TVazuDataManager::GetRecord(std::int32_t recordNumber) {
  std::lock_guard guard(lock_);
  return records_->GetRecord(recordNumber);
}

const std::uint8_t* TVazuDataManager::PeekRecord(std::int32_t recordNumber) {
  std::lock_guard guard(lock_);
  // Only records added since the last flush are looked for in the log (a
  // key comparison is asked often; the others are read as ever). The log
  // holds records as they go to the file: ciphered ones must be read
  // through the cache.
  if (recordNumber >= diskRecordCount_ && !encrypted_ && log_ &&
      !records_->HoldsLoaded(recordNumber)) {
    if (const std::uint8_t* logged = log_->FindRecord(recordNumber)) return logged;
  }
  return records_->GetRecord(recordNumber);
}

void TVazuDataManager::CopyRecord(std::int32_t recordNumber, std::uint8_t* dest) {
  std::lock_guard guard(lock_);
  records_->CopyRecord(recordNumber, dest);
}

void TVazuDataManager::SetLastId(std::int32_t lastId) {
  std::lock_guard guard(lock_);
  lastId_ = lastId;
  ++changeCount_;
  NoteRecordChange(TRecordChange::Kind::kNone, -1);
}

void TVazuDataManager::NoteRecordChange(TRecordChange::Kind kind, std::int32_t record) {
  recentChanges_[notedChanges_ % kKeptChanges] = {kind, record, changeCount_};
  ++notedChanges_;
}

bool TVazuDataManager::RecordChangesSince(std::int32_t since, std::vector<TRecordChange>& changes) {
  std::lock_guard guard(lock_);
  changes.clear();
  // Newest first, each one step after the one before, back to `since`.
  std::int32_t expected = changeCount_;
  std::size_t n = notedChanges_;
  while (expected != since) {
    if (n == 0 || notedChanges_ - n >= kKeptChanges) return false;
    --n;
    const TRecordChange& change = recentChanges_[n % kKeptChanges];
    if (change.changeCount != expected) return false;
    changes.push_back(change);
    --expected;
  }
  std::reverse(changes.begin(), changes.end());
  return true;
}

void TVazuDataManager::CheckRecordNumber(std::int32_t recordNumber, const char* operation) const {
  if (!open_)
    RaiseStorageError(std::string("TVazuDataManager.") + operation + " - table is not opened.");
  if (readOnly_)
    RaiseStorageError(std::string("TVazuDataManager.") + operation + " - table is read only.");
  if (recordNumber < 0 || recordNumber >= recordCount_) {
    RaiseStorageError(std::string("TVazuDataManager.") + operation +
                      " - invalid record Number, recPos = " + std::to_string(recordNumber));
  }
}

void TVazuDataManager::PrepareChange() {
  if (recordCount_ > kSmallTableRecords) EnsureIndexesBuilt();
}

bool TVazuDataManager::ShouldMaintainAllIndexes() {
  if (recordCount_ > kSmallTableRecords) return true;
  const std::uint32_t now = TickCount();
  bool answer = true;
  if (anyChangeYet_ && now - lastChangeTick_ < kBurstPauseMs) {
    ++burstCount_;
    answer = burstCount_ <= kBurstLimit;
  } else {
    burstCount_ = 0;
  }
  anyChangeYet_ = true;
  lastChangeTick_ = now;
  return answer;
}

// Decides which indexes this change keeps up to date; the others are marked
// not built and rebuilt before use.
void TVazuDataManager::UpkeepPlan(int currentIndex, std::vector<int>& kept) {
  const bool all = ShouldMaintainAllIndexes();
  kept.clear();
  if (currentIndex >= 0 && currentIndex < IndexCount() &&
      !indexes_[static_cast<std::size_t>(currentIndex)].built) {
    BuildIndex(currentIndex, false);
  }
  for (int i = 0; i < IndexCount(); ++i) {
    IndexState& index = indexes_[static_cast<std::size_t>(i)];
    if (index.built && (i == currentIndex || all)) {
      kept.push_back(i);
    } else {
      index.built = false;
    }
  }
}

std::int32_t TVazuDataManager::aaAddRecord(const std::uint8_t* record, int currentIndex) {
  std::lock_guard guard(lock_);
  if (!open_) RaiseStorageError("TVazuDataManager.aaAddRecord - table is not opened.");
  if (readOnly_) RaiseStorageError("TVazuDataManager.aaAddRecord - table is read only.");
  PrepareChange();
  const std::int32_t id = RecordIdOf(record);
  if (id >= lastId_) lastId_ = id;
  ++changeCount_;
  std::vector<int>& kept = kept_;
  UpkeepPlan(currentIndex, kept);
  const std::int32_t number = recordCount_;
  // The log first: the cache may leave the new record to be read from it.
  std::vector<std::uint8_t> scratch;
  log_->AddRecord(number, LogImage(record, scratch));
  records_->Append(record);
  ++recordCount_;
  std::int32_t result = number;
  for (int i : kept) {
    IndexState& index = indexes_[static_cast<std::size_t>(i)];
    const std::int32_t position = InsertPosition(i, record, number);
    TIndexKeyPrefix prefix;
    const bool known =
        index.records.KeepsPrefixesAt(position) && KeyPrefix(index.header, record, prefix);
    index.records.Insert(position, number, known ? &prefix : nullptr);
    if (i == currentIndex) result = position;
  }
  NoteRecordChange(TRecordChange::Kind::kAdded, number);
  AutoFlush();
  return result;
}

std::int32_t TVazuDataManager::aaUpdateRecord(const std::uint8_t* record, int currentIndex,
                                              std::int32_t recordNumber) {
  std::lock_guard guard(lock_);
  CheckRecordNumber(recordNumber, "aaUpdateRecord");
  PrepareChange();
  const std::int32_t id = RecordIdOf(record);
  if (id >= lastId_) lastId_ = id;
  ++changeCount_;
  std::vector<int>& kept = kept_;
  UpkeepPlan(currentIndex, kept);
  records_->LockRecordPage(recordNumber);
  std::int32_t result = recordNumber;
  try {
    const std::uint8_t* cached = records_->GetRecord(recordNumber);
    for (int i : kept) {
      IndexState& index = indexes_[static_cast<std::size_t>(i)];
      if (CompareRecords(index.header, cached, record) == 0) {
        if (i == currentIndex) result = FindRecordPosition(i, recordNumber);
        continue;
      }
      const std::int32_t from = FindRecordPosition(i, recordNumber);
      if (from < 0) {
        RaiseStorageError("TVazuDataManager.aaUpdateRecord - invalid record Number, recPos = " +
                          std::to_string(recordNumber));
      }
      const std::int32_t to = InsertPosition(i, record, index.records.Count());
      std::int32_t target = from;
      if (to < from) target = to;
      if (to > from + 1) target = to - 1;
      TIndexKeyPrefix prefix;
      const bool known =
          index.records.KeepsPrefixesAt(target) && KeyPrefix(index.header, record, prefix);
      index.records.Move(from, target, known ? &prefix : nullptr);
      if (i == currentIndex) result = target;
    }
    std::vector<std::uint8_t> scratch;
    log_->AddRecord(recordNumber, LogImage(record, scratch));
    records_->RecordChanged(recordNumber, record);
  } catch (...) {
    records_->UnlockRecordPage(recordNumber);
    throw;
  }
  records_->UnlockRecordPage(recordNumber);
  NoteRecordChange(TRecordChange::Kind::kChanged, recordNumber);
  AutoFlush();
  return result;
}

bool TVazuDataManager::StoredRecordEquals(const std::uint8_t* record,
                                          std::int32_t recordNumber) {
  std::lock_guard guard(lock_);
  CheckRecordNumber(recordNumber, "StoredRecordEquals");
  const std::uint8_t* stored = records_->GetRecord(recordNumber);
  return std::memcmp(stored, record, static_cast<std::size_t>(recordSize_)) == 0;
}

std::int32_t TVazuDataManager::aaDeleteRecord(int currentIndex, std::int32_t recordNumber) {
  std::lock_guard guard(lock_);
  CheckRecordNumber(recordNumber, "aaDeleteRecord");
  PrepareChange();
  ++changeCount_;
  std::vector<int>& kept = kept_;
  UpkeepPlan(currentIndex, kept);
  const std::int32_t last = recordCount_ - 1;
  std::int32_t result = 0;
  for (int i : kept) {
    IndexState& index = indexes_[static_cast<std::size_t>(i)];
    const std::int32_t position = FindRecordPosition(i, recordNumber);
    if (position < 0) {
      RaiseStorageError("TVazuDataManager.aaDeleteRecord - invalid record Number, recPos = " +
                        std::to_string(recordNumber));
    }
    if (recordNumber != last) {
      const std::int32_t lastPosition = FindRecordPosition(i, last);
      if (lastPosition < 0) {
        RaiseStorageError("TVazuDataManager.aaDeleteRecord - invalid record Number, last = " +
                          std::to_string(last));
      }
      index.records.Set(lastPosition, recordNumber);
      if (i == currentIndex) result = lastPosition;
    }
    index.records.Delete(position);
  }
  std::vector<std::uint8_t> moved;
  if (recordNumber != last) {
    const std::uint8_t* source = records_->GetRecord(last);
    moved.assign(source, source + recordSize_);
  }
  records_->PrepareAppendPage();
  recordCount_ = last;
  if (recordNumber != last) {
    std::vector<std::uint8_t> scratch;
    log_->AddRecord(recordNumber, LogImage(moved.data(), scratch));
  }
  records_->DeleteRecord(recordNumber);
  NoteRecordChange(TRecordChange::Kind::kDeleted, recordNumber);
  AutoFlush();
  return result;
}

}  // namespace velmora
