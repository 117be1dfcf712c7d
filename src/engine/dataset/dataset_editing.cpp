// TVazuDataset: insert, edit, post, cancel, delete, the fast append, and the
// matching services of the filter parser.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/dataset/dataset.h"
#include "engine/dataset/session.h"
#include "engine/storage/byte_io.h"
#include "engine/storage/collation.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {

namespace {

// The error code thrown when the extra condition yields a non-NULL value that is not boolean.
constexpr int kCodeNotBoolean = 54;

// Empty text also counts as blank, so an empty filter is treated like none.
bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::string Trimmed(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Trims the text, allows one leading '+', and requires from_chars to consume the rest. For
// example, " +42 " gives 42, while "42x", "" or a value outside [low, high] raise an error, such
// as "40000" for a small integer.
std::int64_t ParseWhole(const std::string& text, std::int64_t low, std::int64_t high) {
  const std::string value = Trimmed(text);
  std::int64_t result = 0;
  const char* begin = value.data();
  if (!value.empty() && value.front() == '+') ++begin;
  const auto [end, error] = std::from_chars(begin, value.data() + value.size(), result);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || result < low ||
      result > high) {
    RaiseStorageError("'" + text + "' is not a valid integer value");
  }
  return result;
}

// The whole trimmed text must parse, and infinity and NaN are refused.
double ParseReal(const std::string& text) {
  const std::string value = Trimmed(text);
  char* end = nullptr;
  const double result = std::strtod(value.c_str(), &end);
  if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(result)) {
    RaiseStorageError("'" + text + "' is not a valid floating point value");
  }
  return result;
}

// Turns a three-way comparison into the operator's truth; an unknown operator gives false.
bool Apply(int op, int order) {
  switch (op) {
    case soEqual:
      return order == 0;
    case soNotEqual:
      return order != 0;
    case soLessEqual:
      return order <= 0;
    case soGreaterEqual:
      return order >= 0;
    case soLess:
      return order < 0;
    case soGreater:
      return order > 0;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- error events

template <typename Operation>
void TVazuDataset::CheckOperation(Operation operation, const TDataSetErrorEvent& handler,
                                  const char* name) {
  // Only storage and table errors reach the handler, and only when one is set; the action starts
  // as daFail. daFail rethrows, daAbort throws EAbort, and any other action runs the operation
  // again. kMaxErrorRetries runs are allowed in all, and the last one's failure raises a new error
  // carrying its message.
  for (int retries = 0;; ++retries) {
    try {
      operation();
      return;
    } catch (const std::exception& error) {
      const bool engineError = dynamic_cast<const EStorageError*>(&error) != nullptr ||
                               dynamic_cast<const ETblException*>(&error) != nullptr;
      if (!handler || !engineError) throw;
      TDataAction action = TDataAction::daFail;
      handler(*this, error, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw EAbort();
      if (retries + 1 >= kMaxErrorRetries) {
        RaiseStorageError(std::string("Error in TVazuDataSet.") + name + " - gave up after " +
                          std::to_string(kMaxErrorRetries) +
                          " retries asked by the error handler: " + error.what());
      }
    }
  }
}

// ---------------------------------------------------------------- editing

void TVazuDataset::CheckBrowseMode() {
  // Ends an edit in progress: a modified record or a fast append is posted, and an untouched one
  // is cancelled.
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  if (modified_ || fastAppend_) {
    Post();
  } else {
    Cancel();
  }
}

void TVazuDataset::PrepareNewRecord(std::uint8_t* buffer) {
  // Every field starts NULL, and the record gets the next record ID; InternalPost replaces that ID
  // if the record-ID index already holds it.
  std::memset(buffer, 0, static_cast<std::size_t>(dm_->RecordBufferSize()));
  for (int i = 0; i < dm_->FieldCount(); ++i) dm_->SetFieldNull(buffer, i, true);
  dm_->SetRecordIdOf(buffer, dm_->LastId() + 1);
}

void TVazuDataset::Insert() {
  CheckActive();
  TSessionLock lock(Session());
  // A pending edit is finished before the new record replaces the active buffer.
  CheckBrowseMode();
  if (!CanModify()) RaiseStorageError("Cannot modify a read-only dataset");
  if (BeforeInsert) BeforeInsert(*this);
  // The previous current record is kept in backup_, and its large-value copies are freed.
  backup_ = active_;
  FreeBlobStreams();
  active_.assign(BufferSize(), 0);
  PrepareNewRecord(active_.data());
  newRecord_ = true;
  modified_ = false;
  // The state is set before CopyMasterValues and OnNewRecord, which fill fields of the new record.
  // Calculated fields are computed after them so they see those values.
  state_ = TDataSetState::dsInsert;
  CopyMasterValues();
  if (OnNewRecord) OnNewRecord(*this);
  CalculateFields(active_.data());
  if (AfterInsert) AfterInsert(*this);
}

// The same as Insert: the record's place is decided by the index when it is posted.
void TVazuDataset::Append() {
  Insert();
}

void TVazuDataset::Edit() {
  CheckActive();
  TSessionLock lock(Session());
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  MakeConsistent();
  // With no current record and no marker of a pending or vanished one, editing starts an insert
  // instead.
  if (!goneAt_ && !pendingId_ && (visible_.empty() || pos_ < 0)) {
    Insert();
    return;
  }
  if (BeforeEdit) BeforeEdit(*this);
  // The checks repeat inside the operation because the error handler may let it run again after
  // the table changed. LoadRecord then reads the current record afresh, with the position clamped
  // into the list.
  CheckOperation(
      [&] {
        if (!CanModify()) RaiseStorageError("Cannot modify a read-only dataset");
        MakeConsistent();
        if (pendingId_) {
          RaiseStorageError("Error in TVazuDataSet.InternalEdit - no current record.");
        }
        if (goneAt_ || visible_.empty() || pos_ < 0) {
          RaiseStorageError("Error in TVazuDataSet.InternalEdit - the record no longer exists.");
        }
        LoadRecord(std::min(pos_, static_cast<std::int32_t>(visible_.size()) - 1));
      },
      OnEditError, "InternalEdit");
  // InternalPost compares the record ID in backup_ with the edited record's to decide whether the
  // unique keys need searching.
  backup_ = active_;
  modified_ = false;
  state_ = TDataSetState::dsEdit;
  if (AfterEdit) AfterEdit(*this);
}

void TVazuDataset::Post() {
  CheckActive();
  TSessionLock lock(Session());
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  if (BeforePost) BeforePost(*this);
  CheckOperation(
      [&] {
        // Required dataset fields are checked here, except in a fast append; InternalPost checks
        // the table's required fields in every case.
        if (!fastAppend_) {
          for (const auto& field : fields_) {
            if (field->Required() && !field->Calculated() && field->TableFieldNo() >= 0 &&
                field->IsNull()) {
              RaiseStorageError("Field '" + field->FieldName() + "' must have a value");
            }
          }
        }
        InternalPost();
      },
      OnPostError, "InternalPost");
  // Reached only when the post succeeded; a thrown error leaves the dataset in edit or insert
  // state.
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  bof_ = eof_ = false;
  if (AfterPost) AfterPost(*this);
  NotifyDetails();
}

bool TVazuDataset::Conditional() const {
  // An offset shifts the visible list against the index: a new record's
  // place in the index is not its place in the list.
  return (filtered_ && !IsBlank(filter_)) || extra_ != nullptr || limit_ >= 0 || offset_ >= 0 ||
         MasterActive();
}

// Conditions are tried in order: the master link, then either a record-ID filter or the parsed
// filter, then the extra expression. The first that fails rejects the record.
bool TVazuDataset::MatchesConditions(const std::uint8_t* record) {
  if (MasterActive() && masterParser_ && masterParser_->OperationCount() > 0 &&
      !masterParser_->EvaluateRecord(record)) {
    return false;
  }
  if (const std::optional<std::int32_t> id = filtered_ ? RecordIdFilter() : std::nullopt) {
    if (dm_->RecordIdOf(record) != *id) return false;
  } else if (filtered_ && !IsBlank(filter_) && filterParser_ && filterParsed_ &&
             !filterParser_->EvaluateRecord(record)) {
    return false;
  }
  if (extra_ != nullptr) {
    // examined_ points at the record only while the extra expression runs, and is cleared even
    // when it throws.
    examined_ = record;
    TETblValue result;
    try {
      result = extra_->Evaluate(*this);
    } catch (...) {
      examined_ = nullptr;
      throw;
    }
    examined_ = nullptr;
    if (!result.IsNull() && result.DataType() != FieldType::ftBoolean) {
      throw ETblException(kCodeNotBoolean, {}, {static_cast<int>(result.DataType())});
    }
    // A NULL result rejects the record, as false does.
    if (result.IsNull() || !result.BooleanValue()) return false;
  }
  return true;
}

// Returns the number of the record whose key in this index equals the given record's, or -1.
std::int32_t TVazuDataset::FindKey(int index, const std::uint8_t* record) {
  const TaaIndexArray& order = dm_->IndexArray(index);
  const IndexHeaderType& header = dm_->IndexHeader(index);
  std::int32_t low = 0;
  std::int32_t high = order.Count();
  // A new record usually carries the largest key (its new record ID).
  if (high > 0 && dm_->CompareRecords(header, dm_->PeekRecord(order[high - 1]), record) < 0) {
    return -1;
  }
  while (low < high) {
    const std::int32_t middle = low + (high - low) / 2;
    if (dm_->CompareRecords(header, dm_->PeekRecord(order[middle]), record) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // After the lower-bound search, only an entry with an equal key is a match; a larger key means
  // there is none.
  if (low < order.Count() && dm_->CompareRecords(header, dm_->GetRecord(order[low]), record) == 0) {
    return order[low];
  }
  return -1;
}

std::int32_t TVazuDataset::VisibleInsertPosition(const std::uint8_t* record) {
  // Lower bound in the visible list under the current index order, so a record goes before the
  // first equal key. Used where the list is conditional and the storage manager's reported
  // position does not apply.
  const IndexHeaderType& header = dm_->IndexHeader(currentIndex_);
  std::int32_t low = 0;
  std::int32_t high = static_cast<std::int32_t>(visible_.size());
  while (low < high) {
    const std::int32_t middle = low + (high - low) / 2;
    if (dm_->CompareRecords(header, dm_->GetRecord(visible_[static_cast<std::size_t>(middle)]),
                            record) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

void TVazuDataset::InternalPost() {
  if (readOnly_) RaiseStorageError("Error in TVazuDataSet.InternalPost - table is read only.");
  if (!cursorOpen_) RaiseStorageError("Error in TVazuDataSet.InternalPost - table is not open.");
  const bool inserting = state_ == TDataSetState::dsInsert;
  if (!inserting && state_ != TDataSetState::dsEdit) {
    RaiseStorageError("Error in TVazuDataSet.InternalPost - invalid state.");
  }
  std::uint8_t* record = fastAppend_ ? fast_.data() : active_.data();
  if (record == nullptr || (fastAppend_ ? fast_.empty() : active_.empty())) {
    RaiseStorageError("Error in TVazuDataSet.InternalPost - 0 pointer to buffer.");
  }
  MakeConsistent();
  const auto visibleCount = static_cast<std::int32_t>(visible_.size());
  // Clamped into the list: with 5 visible records, -1 becomes 0 and 9 becomes 4, and an empty list
  // leaves -1.
  pos_ = std::min(std::max(pos_, 0), visibleCount - 1);

  // Table-level required fields are checked even in a fast append, where Post skips its own check.
  for (int i = 0; i < dm_->FieldCount(); ++i) {
    if (dm_->FieldHeader(i).Required && dm_->IsFieldNull(record, i)) {
      RaiseStorageError("Field '" + dm_->FieldHeader(i).Name + "' must have a value");
    }
  }
  // An edit that keeps a unique key cannot collide: the stored record holds
  // it. (Only while the edit keeps the record ID, which names the record.)
  const bool sameId = !inserting && backup_.size() >= static_cast<std::size_t>(dm_->RecordSize()) &&
                      dm_->RecordIdOf(backup_.data()) == dm_->RecordIdOf(record);
  const std::int32_t editedNumber = sameId ? RecordNumberOfId(dm_->RecordIdOf(record)) : -1;
  for (int i = 0; i < dm_->IndexCount(); ++i) {
    const IndexHeaderType& header = dm_->IndexHeader(i);
    if (!HasOption(header.Options, IndexOption::ixUnique) &&
        !HasOption(header.Options, IndexOption::ixPrimary)) {
      continue;
    }
    // When the edited record's stored key equals its new key, the record already holds that key,
    // so it cannot collide.
    if (editedNumber >= 0 &&
        dm_->CompareRecords(header, dm_->GetRecord(editedNumber), record) == 0) {
      continue;
    }
    const std::int32_t found = FindKey(i, record);
    if (found < 0) continue;
    // A single key field numbered outside the data fields is the record-ID index. A new record
    // colliding there is given the next ID instead of being refused.
    const bool idIndex = header.FieldCount == 1 && (header.FieldNumbers[0] < 0 ||
                                                    header.FieldNumbers[0] >= dm_->FieldCount());
    if (idIndex && inserting) {
      dm_->SetRecordIdOf(record, dm_->LastId() + 1);
      continue;
    }
    // A record with the same ID is the record itself; any other holder of the key is a violation.
    if (dm_->RecordIdOf(dm_->GetRecord(found)) != dm_->RecordIdOf(record)) {
      RaiseStorageError("TVazuDataSet.InternalPost - key violation.\r\nTable name = \"" +
                        dm_->TableName() + "\".\r\nUnique index name = \"" + header.Name + "\".");
    }
  }

  // The edited record is found by its ID: another dataset may have moved it.
  std::int32_t editPosition = -1;
  if (!inserting) {
    // A position of -1 means the record was deleted or hidden meanwhile, and the post fails before
    // anything is written.
    editPosition = VisiblePositionOfId(dm_->RecordIdOf(record));
    if (editPosition < 0) {
      RaiseStorageError(
          "Error in TVazuDataSet.InternalPost - the record being edited no longer exists.");
    }
  }

  // Automatic flushing is held off for all writes of the post and turned back on whether they
  // succeed or throw.
  dm_->DisableAutoFlush();
  try {
    if (inserting) {
      // The record's slots come first; they go again if the record is refused.
      const bool blobs = dm_->HasBlobs();
      std::int32_t reported = 0;
      if (blobs) {
        dm_->aaAddBLOBRecord();
        try {
          // The new large-value slot is numbered RecordCount(), the number the record is about to
          // get. If adding fails, the slot is removed when large-value slots outnumber records,
          // that is, when the record was not added.
          WriteBlobStreams(record, dm_->RecordCount());
          reported = dm_->aaAddRecord(record, currentIndex_);
        } catch (...) {
          if (dm_->BLOBRecordCount() > dm_->RecordCount()) {
            dm_->aaDeleteBLOBRecord(dm_->BLOBRecordCount() - 1);
          }
          throw;
        }
      } else {
        reported = dm_->aaAddRecord(record, currentIndex_);
      }
      const std::int32_t number = dm_->RecordCount() - 1;
      // An unconditional list follows the index, so the position the storage manager reports is
      // used, clamped into the list. A conditional list takes the record only when it matches;
      // otherwise the record is stored but not shown, and pos_ stays.
      if (!Conditional()) {
        const std::int32_t at =
            std::min(std::max(reported, 0), static_cast<std::int32_t>(visible_.size()));
        visible_.insert(visible_.begin() + at, number);
        pos_ = at;
      } else if (MatchesConditions(record)) {
        const std::int32_t at = VisibleInsertPosition(record);
        visible_.insert(visible_.begin() + at, number);
        pos_ = at;
      }
    } else {
      const std::int32_t number = visible_[static_cast<std::size_t>(editPosition)];
      // Written when any large-value copy is open or when the stored bytes differ.
      if (AnyBlobStreamOpen() || !dm_->StoredRecordEquals(record, number)) {
        WriteEditedRecord(record, number, editPosition);
      } else {
        // Posted unchanged: nothing is written and the table's change count
        // stays, as a reread would find nothing new; the record keeps its place.
        pos_ = editPosition;
      }
    }
  } catch (...) {
    dm_->EnableAutoFlush(true);
    throw;
  }
  dm_->EnableAutoFlush(true);
  // After success, the copies and the pending and gone markers are cleared. The change count is
  // recorded so the list just updated is not rebuilt, and the current record is reloaded except
  // during a fast append.
  FreeBlobStreams();
  newRecord_ = false;
  pendingId_.reset();
  goneAt_.reset();
  snapshot_ = dm_->ChangeCount();
  listBuilt_ = true;
  if (!fastAppend_ && pos_ >= 0 && pos_ < static_cast<std::int32_t>(visible_.size())) {
    LoadRecord(pos_);
  }
}

void TVazuDataset::WriteEditedRecord(std::uint8_t* record, std::int32_t number,
                                     std::int32_t editPosition) {
  // Large values are written before the record itself.
  if (dm_->HasBlobs()) WriteBlobStreams(record, number);
  // A filtered list places the record itself: the index position the
  // manager would search for is not needed.
  const std::int32_t reported =
      dm_->aaUpdateRecord(record, Conditional() ? -1 : currentIndex_, number);
  // The record leaves the list and comes back at its new place. A record that no longer matches a
  // conditional list stays out, and the position moves to the entry now at its old place, or to
  // the last one.
  visible_.erase(visible_.begin() + editPosition);
  if (!Conditional()) {
    const std::int32_t at =
        std::min(std::max(reported, 0), static_cast<std::int32_t>(visible_.size()));
    visible_.insert(visible_.begin() + at, number);
    pos_ = std::min(at, dm_->RecordCount() - 1);
  } else if (MatchesConditions(record)) {
    const std::int32_t at = VisibleInsertPosition(record);
    visible_.insert(visible_.begin() + at, number);
    pos_ = at;
  } else {
    pos_ = std::min(editPosition, static_cast<std::int32_t>(visible_.size()) - 1);
  }
}

void TVazuDataset::Cancel() {
  CheckActive();
  TSessionLock lock(Session());
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  if (BeforeCancel) BeforeCancel(*this);
  FreeBlobStreams();
  if (fastAppend_) {
    fast_.clear();
    fastAppend_ = false;
  }
  state_ = TDataSetState::dsBrowse;
  newRecord_ = false;
  modified_ = false;
  const auto count = static_cast<std::int32_t>(visible_.size());
  // The current record is reloaded from the table at pos_, which drops the unposted values; with
  // no valid position, the active buffer is zeroed.
  if (pos_ >= 0 && pos_ < count) {
    LoadRecord(pos_);
  } else {
    std::fill(active_.begin(), active_.end(), 0);
  }
  if (AfterCancel) AfterCancel(*this);
  NotifyDetails();
}

void TVazuDataset::InternalDelete() {
  if (readOnly_) RaiseStorageError("Error in TVazuDataSet.InternalDelete - table is read only.");
  if (!cursorOpen_) RaiseStorageError("Error in TVazuDataSet.InternalDelete - table is not open.");
  MakeConsistent();
  if (visible_.empty()) {
    RaiseStorageError("Error in TVazuDataSet.InternalDelete - no records in table.");
  }
  // The list was rebuilt by record ID: a current record that another dataset
  // deleted or hid is reported, never swapped for whatever sits in its slot.
  if (goneAt_) {
    RaiseStorageError("Error in TVazuDataSet.InternalDelete - the record no longer exists.");
  }
  if (pos_ < 0) RaiseStorageError("Error in TVazuDataSet.InternalDelete - no current record.");
  const auto count = static_cast<std::int32_t>(visible_.size());
  pos_ = std::min(pos_, count - 1);
  const std::int32_t number = visible_[static_cast<std::size_t>(pos_)];
  // Deleting moves the last stored record into the freed number, so its list entry, if any, is
  // found first and renamed afterwards. With 10 records, deleting number 3 while number 9 sits at
  // list position 7 leaves position 7 holding 3.
  const std::int32_t last = dm_->RecordCount() - 1;
  std::int32_t lastPosition = -1;
  if (number != last) {
    auto it = std::find(visible_.begin(), visible_.end(), last);
    if (it != visible_.end()) lastPosition = static_cast<std::int32_t>(it - visible_.begin());
  }
  // The large-value slot goes first, then the record under the current index.
  if (dm_->HasBlobs()) dm_->aaDeleteBLOBRecord(number);
  dm_->aaDeleteRecord(currentIndex_, number);
  FreeBlobStreams();
  if (lastPosition >= 0) visible_[static_cast<std::size_t>(lastPosition)] = number;
  visible_.erase(visible_.begin() + pos_);
  // The position stays on the entry that followed the deleted one, or on the last entry; an empty
  // list gives -1.
  pos_ = visible_.empty() ? -1 : std::min(pos_, static_cast<std::int32_t>(visible_.size()) - 1);
  // The list was adjusted by hand, so recording the change count keeps it from being rebuilt.
  snapshot_ = dm_->ChangeCount();
  listBuilt_ = true;
}

void TVazuDataset::Delete() {
  CheckActive();
  TSessionLock lock(Session());
  // Deleting a record that was never posted just cancels it.
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (BeforeDelete) BeforeDelete(*this);
  CheckOperation([&] { InternalDelete(); }, OnDeleteError, "InternalDelete");
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  if (pos_ < 0) {
    bof_ = eof_ = true;
    std::fill(active_.begin(), active_.end(), 0);
  } else if (!Seek(pos_, 1) && !Seek(pos_ - 1, -1)) {
    // Both seeks failed, so no record is current and the dataset is at both ends.
    pos_ = -1;
    bof_ = eof_ = true;
  } else {
    bof_ = eof_ = false;
  }
  if (AfterDelete) AfterDelete(*this);
  NotifyDetails();
}

// ---------------------------------------------------------------- fast append

void TVazuDataset::BeginFastAppend() {
  CheckActive();
  TSessionLock lock(Session());
  if (readOnly_) RaiseStorageError("Error in TVazuDataSet.InternalPost - table is read only.");
  // The fast buffer starts zeroed, and no events or calculated fields run. While fastAppend_ is
  // set, ReadBlobField, CloseBlob and InternalPost use fast_.
  fast_.assign(BufferSize(), 0);
  newRecord_ = true;
  fastAppend_ = true;
  state_ = TDataSetState::dsInsert;
}

void TVazuDataset::EndFastAppend() {
  CheckActive();
  TSessionLock lock(Session());
  if (!fastAppend_) return;
  try {
    // A failed post drops the fast record and returns to browse state before the error goes on.
    InternalPost();
  } catch (...) {
    fast_.clear();
    fastAppend_ = false;
    newRecord_ = false;
    state_ = TDataSetState::dsBrowse;
    throw;
  }
  state_ = TDataSetState::dsBrowse;
  fast_.clear();
  fastAppend_ = false;
}

// ---------------------------------------------------------------- matching

TIndexKeyCache* TVazuDataset::KeyCacheFor(int index) {
  // A cache already bound to the index is reused; otherwise the next slot in turn is rebound. A
  // cache that cannot serve the index gives nullptr, and the caller then compares records.
  for (TIndexKeyCache& cache : keyCaches_) {
    if (cache.Index() == index) return cache.Use(*dm_, index) ? &cache : nullptr;
  }
  TIndexKeyCache& slot = keyCaches_[nextKeyCache_];
  nextKeyCache_ = (nextKeyCache_ + 1) % keyCaches_.size();
  return slot.Use(*dm_, index) ? &slot : nullptr;
}

// Builds a record-shaped buffer holding a filter's comparison value in field fieldNo, which
// RecordMatches and MatchRecords compare records against. A negative fieldNo puts the value in the
// record ID.
void TVazuDataset::PrepareValueBuffer(int fieldNo, int& op, std::vector<std::uint8_t>& buffer,
                                      const std::string& text) {
  if (dm_ == nullptr) {
    RaiseStorageError("Error in TVazuDataSet.PrepareValueBuffer - valueBuffer 0 pointer!");
  }
  const auto size = static_cast<std::size_t>(dm_->RecordBufferSize());
  if (buffer.size() < size) buffer.assign(size, 0);
  std::uint8_t* record = buffer.data();
  const bool hasText = !text.empty();
  const FieldType type = fieldNo < 0 ? FieldType::ftAutoInc : dm_->FieldHeader(fieldNo).Type;
  // LIKE compares text, so only string fields may use it.
  if ((op == soLike || op == soNotLike) && !IsStringType(type)) {
    RaiseStorageError(
        "Error in TVazuDataSet.PrepareValueBuffer - 'like / not like' operation call with not "
        "string field!");
  }
  PrepareNewRecord(record);  // also clears what a reused buffer held
  bool allNull = false;
  // IS NULL, and equality with empty text, become equality against NULL; IS NOT NULL, and
  // inequality with empty text, become inequality against NULL. For example, soEqual with "" stays
  // soEqual with every field NULL, and op is passed back changed.
  if (op == soIsNull || (op == soEqual && !hasText)) {
    op = soEqual;
    allNull = true;
  } else if (op == soIsNotNull || (op == soNotEqual && !hasText)) {
    op = soNotEqual;
    allNull = true;
  }
  // Otherwise every null flag is cleared, so the value field counts as set.
  for (int i = 0; i < dm_->FieldCount(); ++i) dm_->SetFieldNull(record, i, allNull);
  if (!hasText) return;
  if (fieldNo < 0) {
    dm_->SetRecordIdOf(record, static_cast<std::int32_t>(ParseWhole(text, INT32_MIN, INT32_MAX)));
    return;
  }
  const FieldHeaderType& header = dm_->FieldHeader(fieldNo);
  std::uint8_t* at = record + dm_->FieldOffset(fieldNo);
  const auto width = static_cast<std::size_t>(header.Size);
  switch (header.Type) {
    case FieldType::ftString:
      std::memset(at, 0, width);
      // The field is zeroed, then the text is cut to TextCapacity.
      std::memcpy(at, text.data(), std::min(text.size(), TextCapacity(header.Type, header.Size)));
      return;
    case FieldType::ftWideString: {
      const std::u16string wide = Utf8ToUtf16(text);
      std::memset(at, 0, width);
      std::memcpy(at, wide.data(), std::min(wide.size(), TextCapacity(header.Type, header.Size)) * 2);
      return;
    }
    case FieldType::ftSmallint:
      byte_io::Put<std::int16_t>(at, static_cast<std::int16_t>(ParseWhole(text, -32768, 32767)));
      return;
    case FieldType::ftWord:
      byte_io::Put<std::uint16_t>(at, static_cast<std::uint16_t>(ParseWhole(text, 0, 65535)));
      return;
    case FieldType::ftInteger:
    case FieldType::ftAutoInc:
      byte_io::Put<std::int32_t>(at,
                                 static_cast<std::int32_t>(ParseWhole(text, INT32_MIN, INT32_MAX)));
      return;
    case FieldType::ftLargeint:
      byte_io::Put<std::int64_t>(at, ParseWhole(text, INT64_MIN, INT64_MAX));
      return;
    // Only "true", trimmed and in any letter case, counts as true; every other text is false.
    case FieldType::ftBoolean: {
      std::string lower = Trimmed(text);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::memset(at, 0, width);
      at[0] = lower == "true" ? 1 : 0;
      return;
    }
    case FieldType::ftFloat:
    case FieldType::ftCurrency:
      byte_io::Put<double>(at, ParseReal(text));
      return;
    case FieldType::ftDate:
    case FieldType::ftTime:
    case FieldType::ftDateTime: {
      double dateTime = 0;
      bool hasDate = false;
      bool hasTime = false;
      if (!TextToDateTime(text, dateTime, hasDate, hasTime)) {
        RaiseStorageError("'" + text + "' is not a valid date and time");
      }
      std::int32_t day = 0;
      std::int32_t ms = 0;
      if (!SplitDateTime(dateTime, day, ms)) {
        RaiseStorageError("'" + text + "' is not a valid date and time");
      }
      if (header.Type == FieldType::ftDate) {
        byte_io::Put<std::int32_t>(at, day);
      } else if (header.Type == FieldType::ftTime) {
        byte_io::Put<std::int32_t>(at, ms);
      } else {
        // A date-time is stored as milliseconds: day 2 and 500 ms give 2 * kMillisecondsPerDay +
        // 500.
        byte_io::Put<double>(at, static_cast<double>(day) * kMillisecondsPerDay + ms);
      }
      return;
    }
    default:
      RaiseStorageError("Error in TVazuDataSet.PrepareValueBuffer - field \"" + header.Name +
                        "\" cannot be compared in a filter.");
  }
}

int TVazuDataset::CompareField(int fieldNo, const std::uint8_t* record, const std::uint8_t* value,
                               bool caseInsensitive) {
  // One ascending key field; kept between calls so comparisons do not allocate.
  if (oneField_.FieldCount != 1) {
    oneField_.FieldCount = 1;
    oneField_.FieldNumbers.assign(1, 0);
    oneField_.AscendingBits.assign(1, 0xFF);
    oneField_.CaseInsensitiveBits.assign(1, 0);
  }
  // Only the key field and the case rule change per call; the ascending bits set once stay.
  oneField_.FieldNumbers[0] = fieldNo;
  oneField_.CaseInsensitiveBits[0] = caseInsensitive ? 1 : 0;
  return dm_->CompareRecords(oneField_, record, value);
}

// Wide text is read up to its first zero character and returned as UTF-8; narrow text ends at its
// first zero within the field size.
std::string TVazuDataset::FieldText(int fieldNo, const std::uint8_t* record) {
  const FieldHeaderType& header = dm_->FieldHeader(fieldNo);
  const std::uint8_t* at = record + dm_->FieldOffset(fieldNo);
  const auto width = static_cast<std::size_t>(header.Size);
  if (header.Type == FieldType::ftWideString) {
    std::u16string text(width / 2, u'\0');
    std::memcpy(text.data(), at, (width / 2) * 2);
    const std::size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    return Utf16ToUtf8(text);
  }
  return std::string(reinterpret_cast<const char*>(at),
                     strnlen(reinterpret_cast<const char*>(at), width));
}

bool TVazuDataset::RecordMatches(const TSearchOperation& condition, int options,
                                 const std::uint8_t* record) {
  const bool caseInsensitive = (options & kFilterCaseInsensitive) != 0;
  const int fieldNo = condition.FieldNo;
  if (condition.Operator == soLike || condition.Operator == soNotLike) {
    // NULL satisfies neither LIKE nor NOT LIKE, as in the whole-table evaluation.
    if (fieldNo < 0 || dm_->IsFieldNull(record, fieldNo)) return false;
    const bool like = LikeMatch(FieldText(fieldNo, record),
                                FieldText(fieldNo, condition.Value.data()), caseInsensitive);
    return condition.Operator == soLike ? like : !like;
  }
  // Other operators compare the one field against the value buffer and map the result through
  // Apply.
  return Apply(condition.Operator,
               CompareField(fieldNo, record, condition.Value.data(), caseInsensitive));
}

// Record IDs are handed out in order and a record keeps its place unless a
// delete moves the last one into the gap, so the record with ID n is usually
// at position n - 1: one look there spares a search of the ID index, which
// reads a record for every probe.
std::int32_t TVazuDataset::RecordAtItsId(std::int32_t id) {
  // An ID outside 1..RecordCount(), or one whose record sits elsewhere, gives -1, and the caller
  // searches instead. For example, ID 5 is looked for at record 4 only.
  if (id < 1 || id > dm_->RecordCount() || dm_->RecordIdOf(dm_->GetRecord(id - 1)) != id) {
    return -1;
  }
  return id - 1;
}

bool TVazuDataset::MatchRecordAtItsId(std::int32_t id, TRecordSet& set) {
  if (RecordAtItsId(id) < 0) return false;
  // Above 16 records the set holds a one-number list; smaller tables use the dense byte form.
  if (dm_->RecordCount() > 16) {
    set.SetList({id - 1});
  } else {
    set.MakeDense();
    set.Bytes()[static_cast<std::size_t>(id - 1)] = 1;
  }
  return true;
}

void TVazuDataset::MatchRecords(const TSearchOperation& condition, int options, TRecordSet& set) {
  const std::int32_t records = dm_->RecordCount();
  // The set is reset for all records; with none, the result is empty.
  set.Reset(records);
  if (records == 0) return;
  const bool caseInsensitive = (options & kFilterCaseInsensitive) != 0;
  const int fieldNo = condition.FieldNo;
  // Fallback: every record is tested and marked in the dense byte form.
  const auto scan = [&]() {
    set.MakeDense();
    std::vector<std::uint8_t>& bits = set.Bytes();
    for (std::int32_t r = 0; r < records; ++r) {
      bits[static_cast<std::size_t>(r)] =
          RecordMatches(condition, options, dm_->GetRecord(r)) ? 1 : 0;
    }
  };
  if (condition.Operator == soLike || condition.Operator == soNotLike) {
    scan();
    return;
  }
  const bool text = fieldNo >= 0 && IsStringType(dm_->FieldHeader(fieldNo).Type);
  int index = -1;
  // The first index whose leading key is the field, ascending, is used; a leading field numbered
  // beyond the data fields stands for the record ID. For a text field, the index must also share
  // the condition's case rule, since the binary search relies on its order.
  for (int i = 0; i < dm_->IndexCount() && index < 0; ++i) {
    const IndexHeaderType& header = dm_->IndexHeader(i);
    if (header.FieldCount < 1) continue;
    std::int32_t first = header.FieldNumbers[0];
    if (first >= dm_->FieldCount()) first = kRecordIdFieldNo;
    if (first != fieldNo || !header.Ascending(0) || header.AllDescending) continue;
    const bool caseless = header.CaseInsensitive(0) || header.AllCaseInsensitive;
    if (text && caseless != caseInsensitive) continue;
    index = i;
  }
  if (index < 0) {
    scan();
    return;
  }
  const TaaIndexArray& order = dm_->IndexArray(index);
  const std::uint8_t* value = condition.Value.data();
  TIndexKeyCache* cache = nullptr;
  // The key cache serves narrow-text fields of tables with at least TIndexKeyCache::kMinRecords
  // records, and its entries then stand in for index entries in the searches.
  if (fieldNo >= 0 && dm_->FieldHeader(fieldNo).Type == FieldType::ftString &&
      records >= TIndexKeyCache::kMinRecords) {
    cache = KeyCacheFor(index);
  }
  const std::int32_t count = cache != nullptr ? cache->Count() : order.Count();
  const bool valueNull = dm_->IsFieldNull(value, fieldNo < 0 ? 0 : fieldNo);
  // Record-ID equality first tries the record at its own ID, skipping the search.
  if (fieldNo == kRecordIdFieldNo && condition.Operator == soEqual && !valueNull &&
      MatchRecordAtItsId(dm_->RecordIdOf(value), set)) {
    return;
  }
  std::string_view valueText;
  if (cache != nullptr) {
    const char* at = reinterpret_cast<const char*>(value + dm_->FieldOffset(fieldNo));
    valueText =
        std::string_view(at, strnlen(at, static_cast<std::size_t>(dm_->FieldHeader(fieldNo).Size)));
  }
  const auto compareAt = [&](std::int32_t p) {
    if (cache != nullptr) return cache->Compare(p, valueNull, valueText);
    return CompareField(fieldNo, dm_->GetRecord(order[p]), value, caseInsensitive);
  };
  const auto recordAt = [&](std::int32_t p) {
    return cache != nullptr ? cache->RecordAt(p) : order[p];
  };
  // start ends as the first entry not below the value.
  std::int32_t low = 0;
  std::int32_t high = count;
  while (low < high) {
    const std::int32_t middle = low + (high - low) / 2;
    if (compareAt(middle) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  const std::int32_t start = low;
  std::int32_t end = start;
  if (condition.Operator == soEqual) {
    // The equal run is the answer anyway: walk it instead of a second search.
    while (end < count && compareAt(end) == 0) ++end;
  } else {
    // For operators other than equality, a second search finds end, the first entry above the
    // value.
    high = count;
    while (low < high) {
      const std::int32_t middle = low + (high - low) / 2;
      if (compareAt(middle) <= 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    end = low;
  }
  // Positions from start up to end hold equal keys. With 10 entries and an equal run [3, 5),
  // soNotEqual takes [0, 3) and [5, 10), soLessEqual takes [0, 5), and soGreater takes [5, 10).
  std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
  switch (condition.Operator) {
    case soEqual:
      ranges = {{start, end}};
      break;
    case soNotEqual:
      ranges = {{0, start}, {end, count}};
      break;
    case soLess:
      ranges = {{0, start}};
      break;
    case soLessEqual:
      ranges = {{0, end}};
      break;
    case soGreater:
      ranges = {{end, count}};
      break;
    case soGreaterEqual:
      ranges = {{start, count}};
      break;
    default:
      // Other operators leave the set empty.
      return;
  }
  std::int64_t total = 0;
  for (const auto& [from, to] : ranges) total += to - from;
  // Fewer than one match per 16 records keeps the result as a list in index order. With 1000
  // records, 50 matches make a list (800 < 1000), but 70 make a dense set (1120).
  if (total * 16 < records) {
    std::vector<std::int32_t> members;
    members.reserve(static_cast<std::size_t>(total));
    for (const auto& [from, to] : ranges) {
      for (std::int32_t p = from; p < to; ++p) members.push_back(recordAt(p));
    }
    set.SetList(std::move(members));
    return;
  }
  set.MakeDense();
  std::vector<std::uint8_t>& bits = set.Bytes();
  for (const auto& [from, to] : ranges) {
    for (std::int32_t p = from; p < to; ++p) bits[static_cast<std::size_t>(recordAt(p))] = 1;
  }
}

}  // namespace velmora
