#include "engine/sql/sql_store.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "engine/dataset/database.h"
#include "engine/dataset/session.h"
#include "engine/dataset/table.h"
#include "engine/sql/text_hash.h"
#include "engine/sql/vazu_parser.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

constexpr int kCannotOpenTable = 4;
// Sizing hint for the record cache of the tables the SQL engine opens: pages
// of about 10,000 records, so that scans read memory, not the file, for
// tables up to half a million records when memory allows.
constexpr std::int32_t kSqlExpectedRecords = 30'000;
// A field read for a 32nd of the records (at least 256 reads) since the
// table last changed is copied out of the records, so that the rest of the
// scan and later ones read the copy, which is cheaper than the records even
// for the one scan; not for tables beyond the size limit.
constexpr std::size_t kCopyDemandShare = 32;
constexpr std::size_t kCopyMinDemand = 256;
constexpr std::int32_t kMaxCopiedRecords = 1'000'000;
// Values all copies of one table may hold (some 50 MB).
constexpr std::size_t kMaxCopiedValues = 1'000'000;
// Likewise, a text field looked up by equality this often is given a hash
// lookup made from its copy.
constexpr std::size_t kLookupDemandShare = 16;
constexpr std::size_t kLookupMinDemand = 64;

// Text of at most `size` bytes, cut at a character boundary.
void TruncateText(TETblValue& v, int size) {
  if (size <= 0 || v.IsNull() || v.DataType() != FieldType::ftString) return;
  std::string_view text = v.StringValue();
  if (text.size() <= static_cast<std::size_t>(size)) return;
  std::size_t cut = static_cast<std::size_t>(size);
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const std::string kept(text.substr(0, cut));
  v.SetString(kept);
}

// A table name from SQL text becomes a file name: it must stay a plain
// name inside the database.
bool IsSafeTableName(std::string_view name) {
  return IsValidName(name) &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string Lower(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

std::string ValueDisplayText(const TETblValue& value) {
  if (value.IsNull()) return {};
  switch (value.DataType()) {
    case FieldType::ftString:
      return std::string(value.StringValue());
    case FieldType::ftWideString:
      return Utf16ToUtf8(value.WideStringValue());
    case FieldType::ftBoolean:
      return value.BooleanValue() ? "True" : "False";
    case FieldType::ftMemo:
    case FieldType::ftFmtMemo:
      return std::string(reinterpret_cast<const char*>(value.Data()),
                         static_cast<std::size_t>(value.DataSize()));
    default: {
      TETblValue copy = value;
      try {
        ConvertValue(copy, FieldType::ftString);
      } catch (const ETblException&) {
        return {};
      }
      return copy.IsNull() ? std::string() : std::string(copy.StringValue());
    }
  }
}

int CompareForOrder(const TETblValue& a, const TETblValue& b, bool no_case) {
  switch (CompareValues(a, b, no_case, false)) {
    case TCompareResult::Equal:
    case TCompareResult::BothNull:
      return 0;
    case TCompareResult::Less:
    case TCompareResult::LeftNull:
      return -1;
    default:
      return 1;
  }
}

// ---------------------------------------------------------------- row cache

TSqlRow* TSqlRowCache::Find(std::size_t record) {
  if (record >= slot_of_.size() || slot_of_[record] < 0) return nullptr;
  return &pool_[static_cast<std::size_t>(slot_of_[record])];
}

TSqlRow& TSqlRowCache::Add(std::size_t record, std::size_t width) {
  if (record >= slot_of_.size()) slot_of_.resize(record + 1, -1);
  if (used_ == pool_.size()) pool_.emplace_back();
  TSqlRow& row = pool_[used_];
  if (row.size() == width) {
    for (TETblValue& v : row) v.SetNull(FieldType::ftUnknown);
  } else {
    row.assign(width, TETblValue());
  }
  slot_of_[record] = static_cast<std::int32_t>(used_++);
  touched_.push_back(record);
  return row;
}

void TSqlRowCache::Forget(std::size_t record) {
  if (record < slot_of_.size()) slot_of_[record] = -1;
}

void TSqlRowCache::Clear() {
  // The rows of common queries are kept (some megabytes); a large scan's
  // rows beyond those go.
  constexpr std::size_t kKeptRows = 32768;
  for (std::size_t record : touched_) slot_of_[record] = -1;
  touched_.clear();
  used_ = 0;
  if (pool_.size() > kKeptRows) {
    pool_.resize(kKeptRows);
    pool_.shrink_to_fit();
  }
}

// ---------------------------------------------------------------- table

TSqlStoredTable::TSqlStoredTable(std::unique_ptr<TVazuTable> component)
    : component_(std::move(component)), name_(component_->TableName()) {
  TVazuDataManager& dm = *component_->DataManager();
  for (int i = 0; i < dm.FieldCount(); ++i) {
    const FieldDef& def = component_->FieldDefList()[static_cast<std::size_t>(i)];
    fields_.push_back(TSqlFieldDef{def.Name, def.Type, def.Size, def.Required, i});
  }
  if (dm.RecordIdShown()) {
    autoinc_field_ = static_cast<int>(fields_.size());
    fields_.push_back(
        TSqlFieldDef{dm.RecordIdFieldName(), FieldType::ftAutoInc, 0, false, kRecordIdFieldNo});
  }
}

TSqlStoredTable::~TSqlStoredTable() {
  try {
    if (component_->State() == TDataSetState::dsEdit ||
        component_->State() == TDataSetState::dsInsert) {
      component_->Cancel();
    }
    component_->Close();
  } catch (const std::exception&) {
    // A close that fails (a full disk at the final flush) is reported by the
    // engine's error handler; a destructor has no one to tell.
  }
}

int TSqlStoredTable::FieldIndex(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (EqualsNoCase(fields_[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

void TSqlStoredTable::BeginStatement() {
  rows_.Clear();
  id_index_ = -1;
}

int TSqlStoredTable::IdIndex() {
  if (id_index_ >= 0) return id_index_;
  TVazuDataManager& dm = *component_->DataManager();
  const int at = dm.FindIndex("@" + dm.RecordIdFieldName());
  id_index_ = at < 0 ? 0 : at;
  return id_index_;
}

std::size_t TSqlStoredTable::ScanCount() {
  return static_cast<std::size_t>(component_->DataManager()->RecordCount());
}

std::size_t TSqlStoredTable::ScanAt(std::size_t position) {
  // The order is read out of the index once while the table stays as it
  // is: a positional read of the index searches its blocks each time.
  ForgetIfChanged();
  if (!scan_order_ready_) {
    scan_order_ = component_->DataManager()->IndexArray(IdIndex()).ToVector();
    scan_order_ready_ = true;
  }
  return static_cast<std::size_t>(scan_order_[position]);
}

std::size_t TSqlStoredTable::RowCount() {
  return ScanCount();
}

const TSqlRow& TSqlStoredTable::Row(std::size_t record) {
  const TSqlRow& row = LazyRow(record);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const TETblValue& value = LoadField(row, static_cast<int>(i));
    // A value served from a copy is not kept in the row: this row holds all.
    if (&value != &row[i]) const_cast<TETblValue&>(row[i]) = value;
  }
  return row;
}

const TSqlRow& TSqlStoredTable::LazyRow(std::size_t record) {
  if (TSqlRow* found = rows_.Find(record)) return *found;
  TSqlRow& row = rows_.Add(record, fields_.size() + 1);
  row.back().SetInteger(static_cast<std::int32_t>(record));
  return row;
}

const TSqlRow& TSqlStoredTable::TransientRow(std::size_t record, TSqlRow& scratch) {
  if (TSqlRow* found = rows_.Find(record)) return *found;
  // A scratch row none of whose fields were read from the records since it
  // was last cleared (copied fields are not kept in it) needs no clearing.
  if (&scratch != clean_scratch_ || scratch.size() != fields_.size() + 1) {
    scratch.resize(fields_.size() + 1);
    for (TETblValue& v : scratch) {
      if (v.DataType() != FieldType::ftUnknown || !v.IsNull()) v.SetNull(FieldType::ftUnknown);
    }
    clean_scratch_ = &scratch;
  }
  scratch.back().SetInteger(static_cast<std::int32_t>(record));
  return scratch;
}

const TETblValue& TSqlStoredTable::LoadField(const TSqlRow& row, int field) {
  const auto f = static_cast<std::size_t>(field);
  const TETblValue& value = row[f];
  if (value.DataType() != FieldType::ftUnknown || row.size() != fields_.size() + 1) return value;
  // The row belongs to rows_, which hands it out as const only to readers.
  auto& slot = const_cast<TETblValue&>(value);
  const auto record = static_cast<std::size_t>(row.back().IntegerValue());
  // A copied field is read from the copy each time instead of being
  // copied into the row: it stays valid for as long as the row may be read,
  // within the statement and while the table is unchanged.
  if (const TETblValue* copied = CopiedValue(field, record)) return *copied;
  if (&row == clean_scratch_) clean_scratch_ = nullptr;
  const std::uint8_t* data = component_->DataManager()->GetRecord(row.back().IntegerValue());
  component_->GetRecordFieldValue(data, fields_[f].TableField, slot);
  return slot;
}

const TSqlRow& TSqlStoredTable::Probe(std::size_t record, const std::vector<int>& fields) {
  if (TSqlRow* found = rows_.Find(record)) return *found;
  const std::uint8_t* data = nullptr;
  scratch_.resize(fields_.size());
  for (int f : fields) {
    const auto i = static_cast<std::size_t>(f);
    if (const TETblValue* copied = CopiedValue(f, record)) {
      if (copied->IsNull()) {
        scratch_[i].SetNull(copied->DataType());
      } else {
        scratch_[i].SetBorrowed(copied->DataType(), copied->Data(), copied->DataSize());
      }
      continue;
    }
    if (data == nullptr) {
      data = component_->DataManager()->GetRecord(static_cast<std::int32_t>(record));
    }
    component_->GetRecordFieldValue(data, fields_[i].TableField, scratch_[i], false);
  }
  return scratch_;
}

bool TSqlStoredTable::FollowChanges() {
  // Copies left half followed are dropped by the caller; a record that
  // cannot be read is reported to whoever reads it next.
  try {
    return ApplyChanges();
  } catch (const std::exception&) {
    return false;
  }
}

bool TSqlStoredTable::ApplyChanges() {
  if (copies_.size() != fields_.size()) return false;
  TVazuDataManager& dm = *component_->DataManager();
  if (!dm.RecordChangesSince(demand_change_, changes_)) return false;
  std::int32_t count = demand_count_;
  bool moved = false;  // records were added or deleted
  std::size_t held = 0;
  std::size_t copied_fields = 0;
  for (const TSqlFieldCopy& copy : copies_) {
    held += copy.Values.size();
    if (copy.Ready) ++copied_fields;
  }
  // Records are moved and sized as the changes say; the values of records
  // added or changed are read once, after the last change.
  stale_.clear();
  for (const TVazuDataManager::TRecordChange& change : changes_) {
    using Kind = TVazuDataManager::TRecordChange::Kind;
    switch (change.kind) {
      case Kind::kAdded:
        if (change.record != count) return false;
        held += copied_fields;
        if (held > kMaxCopiedValues) {
          // Grown past the budget: the copies go, with their memory.
          for (TSqlFieldCopy& copy : copies_) copy.Values.Release();
          return false;
        }
        for (TSqlFieldCopy& copy : copies_) {
          if (copy.Ready) copy.Values.emplace_back();
        }
        stale_.push_back(count++);
        moved = true;
        break;
      case Kind::kChanged:
        if (change.record < 0 || change.record >= count) return false;
        stale_.push_back(change.record);
        break;
      case Kind::kDeleted: {
        if (change.record < 0 || change.record >= count) return false;
        const std::int32_t last = --count;
        moved = true;
        const auto gone = static_cast<std::size_t>(change.record);
        for (TSqlFieldCopy& copy : copies_) {
          if (!copy.Ready) continue;
          if (change.record != last) copy.Values[gone] = std::move(copy.Values.back());
          copy.Values.pop_back();
        }
        for (std::int32_t& record : stale_) {
          if (record == change.record) {
            record = -1;
          } else if (record == last) {
            record = change.record;
          }
        }
        break;
      }
      case Kind::kNone:
        break;
    }
  }
  if (count != dm.RecordCount()) return false;
  if (copied_fields > 0) {
    std::sort(stale_.begin(), stale_.end());
    stale_.erase(std::unique(stale_.begin(), stale_.end()), stale_.end());
    // Records just written are read from the write log, not brought into
    // the cache for this one look.
    record_copy_.resize(static_cast<std::size_t>(dm.RecordSize()));
    for (std::int32_t record : stale_) {
      if (record < 0) continue;
      dm.CopyRecord(record, record_copy_.data());
      for (std::size_t f = 0; f < copies_.size(); ++f) {
        if (!copies_[f].Ready) continue;
        component_->GetRecordFieldValue(record_copy_.data(), fields_[f].TableField,
                                        copies_[f].Values[static_cast<std::size_t>(record)]);
      }
    }
  }
  // The lookups are made again from the copies once asked for often enough
  // again; the scan order follows the record-ID index, which records added
  // or moved change.
  for (TSqlTextLookup& lookup : lookups_) {
    lookup.Ready = false;
    lookup.Usable = false;
  }
  lookup_demand_.assign(fields_.size(), 0);
  search_demand_.assign(fields_.size(), 0);
  if (moved) scan_order_ready_ = false;
  demand_change_ = dm.ChangeCount();
  demand_count_ = dm.RecordCount();
  return true;
}

void TSqlStoredTable::Forget() {
  TVazuDataManager& dm = *component_->DataManager();
  const std::int32_t change = dm.ChangeCount();
  const std::int32_t count = dm.RecordCount();
  // Demand starts again, and what was made from the old state goes. The
  // memory stays for the next copies: giving back and faulting in again
  // megabytes after every change costs more than the copies' work.
  copies_.resize(fields_.size());
  for (TSqlFieldCopy& copy : copies_) {
    copy.Ready = false;
    copy.Values.clear();
  }
  lookups_.resize(fields_.size());
  for (TSqlTextLookup& lookup : lookups_) {
    lookup.Ready = false;
    lookup.Usable = false;
    lookup.Slots.clear();
    lookup.Next.clear();
  }
  scan_order_ready_ = false;
  demand_.assign(fields_.size(), 0);
  lookup_demand_.assign(fields_.size(), 0);
  search_demand_.assign(fields_.size(), 0);
  demand_change_ = change;
  demand_count_ = count;
}

void TSqlStoredTable::MakeCopies(const std::vector<int>& fields) {
  TVazuDataManager& dm = *component_->DataManager();
  const std::int32_t count = dm.RecordCount();
  std::size_t held = 0;
  for (const TSqlFieldCopy& copy : copies_) held += copy.Values.size();
  std::vector<int> wanted;
  for (int f : fields) {
    if (copies_[static_cast<std::size_t>(f)].Ready) continue;
    if (held + static_cast<std::size_t>(count) > kMaxCopiedValues) break;
    held += static_cast<std::size_t>(count);
    wanted.push_back(f);
  }
  if (wanted.empty()) return;
  // One pass over the records for all of them.
  for (int f : wanted) copies_[static_cast<std::size_t>(f)].Values.clear();
  try {
    for (std::int32_t r = 0; r < count; ++r) {
      const std::uint8_t* data = dm.GetRecord(r);
      for (int f : wanted) {
        const auto i = static_cast<std::size_t>(f);
        component_->GetRecordFieldValue(data, fields_[i].TableField,
                                        copies_[i].Values.emplace_back());
      }
    }
  } catch (const std::bad_alloc&) {
    // Without the memory the records are read as they are asked for.
    for (int f : wanted) copies_[static_cast<std::size_t>(f)].Values.Release();
    return;
  }
  for (int f : wanted) copies_[static_cast<std::size_t>(f)].Ready = true;
}

void TSqlStoredTable::MakeCopiesWith(int field, std::size_t wanted) {
  // The fields read alongside this one are copied in the same pass.
  std::vector<int> fields{field};
  for (std::size_t g = 0; g < demand_.size(); ++g) {
    if (static_cast<int>(g) != field && 2 * demand_[g] >= wanted) {
      fields.push_back(static_cast<int>(g));
    }
  }
  MakeCopies(fields);
}

const TETblValue* TSqlStoredTable::CopiedValue(int field, std::size_t record) {
  ForgetIfChanged();
  const auto f = static_cast<std::size_t>(field);
  TSqlFieldCopy& copy = copies_[f];
  if (!copy.Ready) {
    const std::size_t wanted =
        std::max(kCopyMinDemand, static_cast<std::size_t>(demand_count_) / kCopyDemandShare);
    if (++demand_[f] < wanted || demand_count_ > kMaxCopiedRecords) return nullptr;
    MakeCopiesWith(field, wanted);
    if (!copy.Ready) {
      demand_[f] = 0;  // over the budget: asked again only after as many reads
      return nullptr;
    }
  }
  return record < copy.Values.size() ? &copy.Values[record] : nullptr;
}

void TSqlStoredTable::ExpectReads(const std::vector<int>& fields, std::size_t count) {
  ForgetIfChanged();
  for (int f : fields) {
    if (f >= 0 && static_cast<std::size_t>(f) < demand_.size()) {
      demand_[static_cast<std::size_t>(f)] += count;
    }
  }
}

namespace {

// Printable ASCII without a blank at either end.
bool PlainText(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7E;
  });
}

}  // namespace

void TSqlStoredTable::ExpectLookups(int field, std::size_t count) {
  ForgetIfChanged();
  lookup_demand_[static_cast<std::size_t>(field)] += count;
}

bool TSqlStoredTable::LookupText(int field, std::string_view text,
                                 std::vector<std::size_t>& records) {
  ForgetIfChanged();
  const auto f = static_cast<std::size_t>(field);
  if (fields_[f].DataType != FieldType::ftString || !PlainText(text)) return false;
  TSqlTextLookup& lookup = lookups_[f];
  if (!lookup.Ready) {
    const std::size_t wanted =
        std::max(kLookupMinDemand, static_cast<std::size_t>(demand_count_) / kLookupDemandShare);
    if (++lookup_demand_[f] < wanted || demand_count_ > kMaxCopiedRecords) return false;
    MakeCopiesWith(
        field, std::max(kCopyMinDemand, static_cast<std::size_t>(demand_count_) / kCopyDemandShare));
    lookup.Ready = true;
    if (!copies_[f].Ready) return false;  // over the budget: Usable stays false
    BuildTextLookup(copies_[f].Values, lookup);
  }
  if (!lookup.Usable) return false;
  records.clear();
  const TSqlValueColumn& values = copies_[f].Values;
  const auto hash = static_cast<std::uint32_t>(TextHash(text));
  const std::size_t mask = lookup.Slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const TSqlTextLookup::Slot& slot = lookup.Slots[i];
    if (slot.Head < 0) return true;
    if (slot.Hash != hash || values[static_cast<std::size_t>(slot.Head)].StringValue() != text) {
      continue;
    }
    for (std::int32_t r = slot.Head; r >= 0; r = lookup.Next[static_cast<std::size_t>(r)]) {
      records.push_back(static_cast<std::size_t>(r));
    }
    return true;
  }
}

void TSqlStoredTable::BuildTextLookup(const TSqlValueColumn& values, TSqlTextLookup& lookup) {
  lookup.Usable = true;
  lookup.Next.assign(values.size(), -1);
  std::size_t size = 16;
  while (size < 2 * values.size()) size *= 2;
  lookup.Slots.assign(size, TSqlTextLookup::Slot{});
  const std::size_t mask = size - 1;
  // Walking record IDs downwards leaves each chain in ascending ID order.
  for (std::size_t position = ScanCount(); position-- > 0;) {
    const std::size_t record = ScanAt(position);
    const TETblValue& v = values[record];
    if (v.IsNull()) continue;
    const std::string_view stored = v.StringValue();
    if (!PlainText(stored)) {
      lookup.Usable = false;
      lookup.Slots.clear();
      lookup.Next.clear();
      return;
    }
    const auto hash = static_cast<std::uint32_t>(TextHash(stored));
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      TSqlTextLookup::Slot& slot = lookup.Slots[i];
      if (slot.Head < 0) {
        slot = {hash, static_cast<std::int32_t>(record)};
        break;
      }
      if (slot.Hash == hash && values[static_cast<std::size_t>(slot.Head)].StringValue() == stored) {
        lookup.Next[record] = slot.Head;
        slot.Head = static_cast<std::int32_t>(record);
        break;
      }
    }
  }
}

std::int32_t TSqlStoredTable::RecordOfId(std::int32_t id) {
  TVazuDataManager& dm = *component_->DataManager();
  const TaaIndexArray& order = dm.IndexArray(IdIndex());
  std::int32_t low = 0;
  std::int32_t high = order.Count();
  const auto wanted = static_cast<std::uint32_t>(id);
  while (low < high) {
    const std::int32_t middle = low + (high - low) / 2;
    if (static_cast<std::uint32_t>(dm.RecordIdOf(dm.GetRecord(order[middle]))) < wanted) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < order.Count() &&
      static_cast<std::uint32_t>(dm.RecordIdOf(dm.GetRecord(order[low]))) == wanted) {
    return order[low];
  }
  return -1;
}

void TSqlStoredTable::CheckAutoInc(const TSqlRow& row, std::int32_t own_id, int code) {
  if (autoinc_field_ < 0) return;
  const TETblValue& v = row[static_cast<std::size_t>(autoinc_field_)];
  if (v.IsNull()) return;
  const std::int32_t wanted = v.IntegerValue();
  if (wanted == own_id) return;
  if (RecordOfId(wanted) >= 0) throw ETblException(code, "", {wanted});
}

// Converts the values to the field types and writes them into the record
// being edited; `given` (insert) limits the write to the fields the caller
// set.
void TSqlStoredTable::WriteFields(TSqlRow& row, const std::vector<bool>* given) {
  row.resize(fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (given != nullptr && (i >= given->size() || !(*given)[i])) continue;
    TETblValue& v = row[i];
    const TSqlFieldDef& field = fields_[i];
    if (field.TableField == kRecordIdFieldNo && v.IsNull()) continue;
    if (!v.IsNull()) {
      const FieldType target =
          field.DataType == FieldType::ftAutoInc ? FieldType::ftInteger : field.DataType;
      // Texts and bytes go into large-value fields as they are.
      const bool raw =
          IsBlobType(target) &&
          (v.DataType() == FieldType::ftString || v.DataType() == FieldType::ftWideString ||
           v.DataType() == FieldType::ftBytes || IsBlobType(v.DataType()));
      if (v.DataType() != target && !raw) ConvertValue(v, target);
      if (target == FieldType::ftString) TruncateText(v, field.Size);
    }
    if (v.IsNull()) v.SetNull(field.DataType);
    component_->SetFieldValue(v, field.TableField);
  }
}

void TSqlStoredTable::CopyFieldsFromTheFirstRow() {
  ForgetIfChanged();
  if (demand_count_ != 0) return;
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    if (IsBlobType(fields_[f].DataType) || copies_[f].Ready) continue;
    copies_[f].Values.clear();
    copies_[f].Ready = true;
  }
}

void TSqlStoredTable::Insert(TSqlRow row, const std::vector<bool>& given, int autoinc_code) {
  row.resize(fields_.size());
  // A table filled from empty keeps copies of its fields from its first row
  // on, while they fit: what first reads it then reads no records.
  if (component_->DataManager()->RecordCount() == 0) CopyFieldsFromTheFirstRow();
  if (autoinc_field_ >= 0) {
    const auto f = static_cast<std::size_t>(autoinc_field_);
    if (f < given.size() && given[f] && !row[f].IsNull()) {
      ConvertValue(row[f], FieldType::ftInteger);
      CheckAutoInc(row, -1, autoinc_code);
    }
  }
  TVazuTable& t = *component_;
  t.Append();
  try {
    WriteFields(row, &given);
    t.Post();
  } catch (...) {
    t.Cancel();
    throw;
  }
  // Copies follow each change as it is made: a statement changing many
  // rows would leave more changes than the table keeps a note of.
  ForgetIfChanged();
}

void TSqlStoredTable::Update(std::size_t record, TSqlRow row, int autoinc_code,
                             const std::vector<bool>* assigned) {
  TVazuDataManager& dm = *component_->DataManager();
  const std::int32_t id = dm.RecordIdOf(dm.GetRecord(static_cast<std::int32_t>(record)));
  row.resize(fields_.size());
  if (autoinc_field_ >= 0) {
    const auto f = static_cast<std::size_t>(autoinc_field_);
    const bool given = assigned == nullptr || (f < assigned->size() && (*assigned)[f]);
    if (given && !row[f].IsNull()) {
      ConvertValue(row[f], FieldType::ftInteger);
      CheckAutoInc(row, id, autoinc_code);
    }
  }
  rows_.Forget(record);
  TVazuTable& t = *component_;
  // A new focus leaves the component on the record, freshly read.
  if (!FocusRecord(id) || t.GetBookmark() != id) t.GotoBookmark(id);
  t.Edit();
  try {
    WriteFields(row, assigned);
    t.Post();
  } catch (...) {
    t.Cancel();
    throw;
  }
  ForgetIfChanged();
}

std::int32_t TSqlStoredTable::Delete(const std::vector<std::size_t>& records) {
  TVazuDataManager& dm = *component_->DataManager();
  std::vector<std::int32_t> ids;
  ids.reserve(records.size());
  for (std::size_t r : records)
    ids.push_back(dm.RecordIdOf(dm.GetRecord(static_cast<std::int32_t>(r))));
  rows_.Clear();
  std::int32_t count = 0;
  for (std::int32_t id : ids) {
    if (!FocusRecord(id) || component_->GetBookmark() != id) {
      if (!component_->BookmarkValid(id)) continue;
      component_->GotoBookmark(id);
    }
    component_->Delete();
    ForgetIfChanged();
    ++count;
  }
  return count;
}

// Narrows the component to one record, so that moving to it and posting it
// cost a search of the record-ID index instead of a walk of the whole table.
// True when the component was filtered anew (and so moved to its first record).
bool TSqlStoredTable::FocusRecord(std::int32_t id) {
  TVazuTable& t = *component_;
  const std::string filter =
      "[" + t.DataManager()->RecordIdFieldName() + "] = " + std::to_string(id);
  const bool anew =
      filter != t.Filter() || !t.Filtered() || t.FilterOptions() != kFilterNoPartialCompare;
  t.SetFilter(filter);
  t.SetFilterOptions(kFilterNoPartialCompare);
  t.SetFiltered(true);
  return anew;
}

std::int32_t TSqlStoredTable::LastAutoInc() {
  return component_->LastAutoIncValue();
}

// The engine takes the next value to hand out.
void TSqlStoredTable::SetLastAutoInc(std::int32_t value) {
  component_->SetLastRecordID(value + 1);
}

std::vector<TSqlIndexDef> TSqlStoredTable::Indexes() {
  std::vector<TSqlIndexDef> out;
  TVazuDataManager& dm = *component_->DataManager();
  for (int i = 0; i < dm.IndexCount(); ++i) {
    const IndexHeaderType& h = dm.IndexHeader(i);
    TSqlIndexDef def;
    def.Name = h.Name;
    def.Unique = HasOption(h.Options, IndexOption::ixUnique);
    def.Primary = HasOption(h.Options, IndexOption::ixPrimary);
    for (int k = 0; k < h.FieldCount; ++k) {
      const std::int32_t f = h.FieldNumbers[static_cast<std::size_t>(k)];
      def.Fields.push_back(f < 0 || f >= dm.FieldCount() ? dm.RecordIdFieldName()
                                                         : dm.FieldHeader(f).Name);
      def.Descending.push_back(!h.Ascending(k) || h.AllDescending);
      def.CaseInsensitive.push_back(h.CaseInsensitive(k) || h.AllCaseInsensitive);
    }
    out.push_back(std::move(def));
  }
  return out;
}

int TSqlStoredTable::OrderIndex(const std::vector<int>& fields,
                                const std::vector<bool>& descending) {
  TVazuDataManager& dm = *component_->DataManager();
  for (int i = 0; i < dm.IndexCount(); ++i) {
    const IndexHeaderType& h = dm.IndexHeader(i);
    if (h.FieldCount < static_cast<int>(fields.size())) continue;
    bool fits = true;
    for (std::size_t k = 0; k < fields.size() && fits; ++k) {
      const int at = static_cast<int>(k);
      const TSqlFieldDef& def = fields_[static_cast<std::size_t>(fields[k])];
      std::int32_t own = h.FieldNumbers[k];
      if (own >= dm.FieldCount()) own = kRecordIdFieldNo;
      const bool down = !h.Ascending(at) || h.AllDescending;
      const bool caseless = h.CaseInsensitive(at) || h.AllCaseInsensitive;
      fits = own == def.TableField && down == descending[k] &&
             !(caseless && IsStringType(def.DataType));
    }
    if (fits) return i;
  }
  return -1;
}

std::size_t TSqlStoredTable::ScanIndexAt(int index, std::size_t position) {
  const TaaIndexArray& order = component_->DataManager()->IndexArray(index);
  return static_cast<std::size_t>(order[static_cast<std::int32_t>(position)]);
}

int TSqlStoredTable::EqualityIndex(int field) {
  if (field < 0 || static_cast<std::size_t>(field) >= fields_.size()) return -1;
  TVazuDataManager& dm = *component_->DataManager();
  const TSqlFieldDef& def = fields_[static_cast<std::size_t>(field)];
  for (int i = 0; i < dm.IndexCount(); ++i) {
    const IndexHeaderType& h = dm.IndexHeader(i);
    if (h.FieldCount < 1) continue;
    std::int32_t first = h.FieldNumbers[0];
    if (first >= dm.FieldCount()) first = kRecordIdFieldNo;
    if (first != def.TableField || !h.Ascending(0) || h.AllDescending) continue;
    if (IsStringType(def.DataType) && (h.CaseInsensitive(0) || h.AllCaseInsensitive)) continue;
    return i;
  }
  return -1;
}

bool TSqlStoredTable::HasEqualityIndex(int field) {
  return EqualityIndex(field) >= 0;
}

bool TSqlStoredTable::EqualityIndexPlaces(int field, std::vector<std::int32_t>& place_of_record) {
  const int index = EqualityIndex(field);
  if (index < 0) return false;
  TVazuDataManager& dm = *component_->DataManager();
  const std::vector<std::int32_t> order = dm.IndexArray(index).ToVector();
  place_of_record.assign(static_cast<std::size_t>(dm.RecordCount()), -1);
  for (std::size_t p = 0; p < order.size(); ++p) {
    const std::int32_t record = order[p];
    if (record >= 0 && static_cast<std::size_t>(record) < place_of_record.size()) {
      place_of_record[static_cast<std::size_t>(record)] = static_cast<std::int32_t>(p);
    }
  }
  return true;
}

void TSqlStoredTable::SearchIndex(int index, int table_field, const std::vector<std::uint8_t>& value,
                                  std::vector<std::size_t>& records) {
  TVazuDataManager& dm = *component_->DataManager();
  // The index's first field alone, ascending and with letter case.
  IndexHeaderType& key = search_key_;
  key.FieldCount = 1;
  key.FieldNumbers.assign(1, table_field);
  key.AscendingBits.assign(1, 0xFF);
  key.CaseInsensitiveBits.assign(1, 0);
  key.AllCaseInsensitive = false;
  key.AllDescending = false;
  const TaaIndexArray& order = dm.IndexArray(index);
  const std::int32_t count = order.Count();
  const auto compare = [&](std::int32_t position) {
    return dm.CompareRecords(key, dm.GetRecord(order[position]), value.data());
  };
  // The first position whose key is not below the value; the index's key
  // prefixes spare most of the records a search would read.
  const auto below = [&](std::int32_t record) {
    return dm.CompareRecords(key, dm.GetRecord(record), value.data()) < 0;
  };
  const IndexHeaderType& header = dm.IndexHeader(index);
  const std::int32_t first = order.PartitionPointPrefixed(
      below, [&](TIndexKeyPrefix& probe) { return dm.KeyPrefix(header, value.data(), probe); },
      [&](std::int32_t record, TIndexKeyPrefix& prefix) {
        return dm.KeyPrefix(header, dm.GetRecord(record), prefix);
      });
  for (std::int32_t p = first; p < count && compare(p) == 0; ++p) {
    records.push_back(static_cast<std::size_t>(order[p]));
  }
  // An UPDATE or DELETE of the record found changes the index there next.
  if (!records.empty()) dm.NoteRecordPosition(index, first);
}

bool TSqlStoredTable::LookupEqual(int field, const TETblValue& value,
                                  std::vector<std::size_t>& records) {
  if (!HasEqualityIndex(field)) return false;
  TVazuDataManager& dm = *component_->DataManager();
  const TSqlFieldDef& def = fields_[static_cast<std::size_t>(field)];
  const int table_field = def.TableField;
  records.clear();
  if (value.IsNull()) return true;
  // A text that fits the field needs neither conversion nor cutting.
  const bool plain_text = value.DataType() == FieldType::ftString &&
                          def.DataType == FieldType::ftString &&
                          value.StringValue().size() <= static_cast<std::size_t>(def.Size);
  if (plain_text) {
    const std::string_view text = value.StringValue();
    if (text.empty()) return true;  // empty texts are stored as NULL
    if (LookupText(field, text, records)) return true;
  }
  TETblValue probe = value;
  const FieldType type = def.DataType == FieldType::ftAutoInc ? FieldType::ftInteger : def.DataType;
  if (probe.DataType() != type) {
    try {
      ConvertValue(probe, type);
    } catch (const ETblException&) {
      return false;  // let the scan decide how the comparison fails
    }
    // A conversion that loses information would change the answer.
    if (CompareForOrder(probe, value) != 0) return false;
  }
  if (type == FieldType::ftString) TruncateText(probe, def.Size);
  const std::string text = ValueDisplayText(probe);
  if (text.empty()) return true;  // empty texts are stored as NULL
  if (!plain_text && LookupText(field, text, records)) return true;
  // The condition keeps its record-sized buffer from one lookup to the next.
  TSearchOperation& condition = lookup_;
  condition.FieldNo = table_field;
  int op = soEqual;
  component_->PrepareValueBuffer(table_field, op, condition.Value, text);
  condition.Operator = static_cast<std::uint8_t>(op);
  // While lookups of this state are few, a search of the index that reads
  // the records it compares costs least; past as many as make a copy of
  // the keys worth its pass over the table, the dataset's search keeps one.
  ForgetIfChanged();
  const auto f = static_cast<std::size_t>(field);
  const std::size_t few =
      std::max(kLookupMinDemand, static_cast<std::size_t>(demand_count_) / kLookupDemandShare);
  if (search_demand_[f] < few) {
    ++search_demand_[f];
    SearchIndex(EqualityIndex(field), table_field, condition.Value, records);
  } else {
    TRecordSet& set = lookup_set_;
    component_->MatchRecords(condition, kFilterNoPartialCompare, set);
    if (set.Dense()) {
      const auto& bits = set.Bytes();
      for (std::size_t r = 0; r < bits.size(); ++r) {
        if (bits[r] != 0) records.push_back(r);
      }
    } else {
      for (std::int32_t r : set.List()) records.push_back(static_cast<std::size_t>(r));
    }
  }
  if (records.size() > 1) {
    std::vector<std::pair<std::uint32_t, std::size_t>> by_id;
    by_id.reserve(records.size());
    for (std::size_t r : records) {
      by_id.emplace_back(
          static_cast<std::uint32_t>(dm.RecordIdOf(dm.GetRecord(static_cast<std::int32_t>(r)))), r);
    }
    std::sort(by_id.begin(), by_id.end());
    for (std::size_t i = 0; i < by_id.size(); ++i) records[i] = by_id[i].second;
  }
  return true;
}

// ---------------------------------------------------------------- database

TSqlDatabase::TSqlDatabase(std::string database_name, std::string session_name)
    : database_name_(std::move(database_name)), session_name_(std::move(session_name)) {}

TSqlDatabase::~TSqlDatabase() {
  ReleaseAll();
}

TVazuSession& TSqlDatabase::Session() const {
  TVazuSessionList& sessions = TVazuSessionList::Instance();
  return session_name_.empty() ? sessions.DefaultSession() : sessions.GetSession(session_name_);
}

bool TSqlDatabase::IsMemory() const {
  return EqualsNoCase(database_name_, kMemoryDatabaseName);
}

std::string TSqlDatabase::Key(std::string_view name, bool in_memory) const {
  return (in_memory && !IsMemory() ? "memory:" : "") + Lower(name);
}

std::unique_ptr<TVazuTable> TSqlDatabase::NewComponent(std::string_view name, bool in_memory,
                                                       const std::string& password) const {
  if (!IsSafeTableName(name)) {
    throw std::runtime_error("Invalid table name '" + std::string(name) + "'");
  }
  auto table = std::make_unique<TVazuTable>();
  if (!session_name_.empty()) table->SetSessionName(session_name_);
  table->SetDatabaseName(in_memory ? std::string(kMemoryDatabaseName) : database_name_);
  table->SetTableName(std::string(name));
  table->SetExpectedRecordCount(kSqlExpectedRecords);
  if (!password.empty()) table->SetPassword(password);
  return table;
}

bool TSqlDatabase::Exists(std::string_view name, bool in_memory) {
  if (open_.count(Key(name, in_memory)) != 0) return true;
  if (!IsSafeTableName(name)) return false;
  return NewComponent(name, in_memory)->Exists();
}

TSqlStoredTable* TSqlDatabase::Find(std::string_view name, bool in_memory,
                                    const std::string& password) {
  if (open_.count(Key(name, in_memory)) == 0 && !Exists(name, in_memory)) return nullptr;
  return &Open(name, in_memory, password);
}

TSqlStoredTable& TSqlDatabase::Open(std::string_view name, bool in_memory,
                                    const std::string& password) {
  const std::string key = Key(name, in_memory);
  auto it = open_.find(key);
  try {
    if (it != open_.end()) {
      // An encrypted table kept open answers only to its own password, as a
      // second opener of the table would.
      TVazuTable& open = it->second->Component();
      if (open.Encrypted() && open.Password() != password) {
        throw std::runtime_error("TVazuDataset.OpenTable - invalid password.");
      }
      return *it->second;
    }
    auto component = NewComponent(name, in_memory, password);
    component->Open();
    auto stored = std::make_unique<TSqlStoredTable>(std::move(component));
    TSqlStoredTable& ref = *stored;
    open_.emplace(key, std::move(stored));
    return ref;
  } catch (const std::exception&) {
    throw ETblException(
        kCannotOpenTable, "",
        {std::string(name), in_memory ? std::string(kMemoryDatabaseName) : database_name_, "",
         (in_memory || IsMemory()) ? 1 : 0});
  }
}

void TSqlDatabase::Create(std::string_view name, bool in_memory,
                          const std::vector<FieldDef>& fields, const std::vector<IndexDef>& indexes,
                          bool auto_indexes, const std::string& password) {
  if (Exists(name, in_memory)) throw ETblException(2117, "", {std::string(name)});
  auto component = NewComponent(name, in_memory, password);
  component->FieldDefs() = fields;
  component->IndexDefs() = indexes;
  component->SetAutoIndexes(auto_indexes);
  component->SetEncrypted(!password.empty());
  component->CreateTable();
}

void TSqlDatabase::Drop(std::string_view name, bool in_memory, const std::string& password) {
  Release(name, in_memory);
  if (in_memory) Other(kMemoryDatabaseName).Release(name, false);
  if (!Exists(name, in_memory)) {
    throw ETblException(
        kCannotOpenTable, "",
        {std::string(name), in_memory ? std::string(kMemoryDatabaseName) : database_name_, "",
         (in_memory || IsMemory()) ? 1 : 0});
  }
  NewComponent(name, in_memory, password)->DeleteTable();
}

void TSqlDatabase::DropAll() {
  ReleaseAll();
  for (const std::string& name : TableNames()) NewComponent(name)->DeleteTable();
}

void TSqlDatabase::BeginStatement() {
  for (auto& [key, table] : open_) table->BeginStatement();
  for (auto& [key, other] : others_) other->BeginStatement();
}

TSqlDatabase& TSqlDatabase::Other(std::string_view database_name) {
  if (database_name == database_name_ ||
      (EqualsNoCase(database_name, kMemoryDatabaseName) && IsMemory())) {
    return *this;
  }
  const std::string key(database_name);
  // SQL text names other databases of the session, not places on disk.
  if (key.find('/') != std::string::npos) {
    throw ETblException(kCannotOpenTable, "", {key, key, "", 0});
  }
  auto it = others_.find(key);
  if (it != others_.end()) return *it->second;
  auto other = std::make_unique<TSqlDatabase>(key, session_name_);
  TSqlDatabase& ref = *other;
  others_.emplace(key, std::move(other));
  return ref;
}

void TSqlDatabase::Release(std::string_view name, bool in_memory) {
  open_.erase(Key(name, in_memory));
  // The same table may be open through a qualified name.
  for (auto& [key, other] : others_) {
    other->Release(name, false);
    other->Release(name, true);
  }
  if (!in_memory && IsMemory()) open_.erase(Key(name, true));
}

void TSqlDatabase::ReleaseAll() {
  open_.clear();
}

std::vector<std::string> TSqlDatabase::TableNames() {
  std::vector<std::string> names;
  // The session makes the database object on first use of a table.
  auto probe = NewComponent("x");
  probe->Exists();
  TVazuSession& session = Session();
  TSessionLock lock(session);
  TVazuDatabase* database = session.FindDatabase(database_name_, "", nullptr);
  if (database == nullptr || database->Manager() == nullptr) return names;
  TAbstractPlainFileSystem* files = database->Manager()->Files().Resolve(StoreMode::kDatabase);
  if (files == nullptr) return names;
  std::vector<std::string> list;
  files->ListFiles(".dat", list);
  for (std::string& file : list) {
    if (file.size() > 4 && EqualsNoCase(std::string_view(file).substr(file.size() - 4), ".dat")) {
      file.resize(file.size() - 4);
    }
    if (!file.empty()) names.push_back(std::move(file));
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  return names;
}

std::int32_t TSqlDatabase::LastAutoInc(std::string_view table_name, bool in_memory) const {
  return const_cast<TSqlDatabase*>(this)->Open(table_name, in_memory).LastAutoInc();
}

}  // namespace velmora
