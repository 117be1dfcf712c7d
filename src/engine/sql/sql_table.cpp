/*
 * Keeps SQL tables in memory. Each table holds typed rows addressed by stable row numbers, a live
 * flag per number, the last AutoInc value and sorted multimap indexes, and a database maps
 * lowercased names to the tables it owns. Insert and Update first convert the row to the field
 * types, then check AutoInc and unique keys, and only then touch rows and indexes, so a row they
 * refuse leaves rows and indexes unchanged. A deleted row keeps its number with an empty row, and
 * index entries point at row numbers. LookupEqual lets a caller skip a scan when an index begins
 * with the searched field.
 */
#include "engine/sql/sql_table.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/sql/vazu_parser.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

// Text of at most `size` bytes, cut at a character boundary.
void TruncateText(TETblValue& v, int size) {
  // Only non-NULL String values are cut, and a size of 0 or less leaves the text whole.
  if (size <= 0 || v.IsNull() || v.DataType() != FieldType::ftString) return;
  std::string_view text = v.StringValue();
  if (text.size() <= static_cast<std::size_t>(size)) return;
  // The loop steps back over UTF-8 continuation bytes so a character is never split. With size 4
  // and "abcé" (5 bytes, é at bytes 3 and 4), byte 4 is a continuation, so the cut moves to 3 and
  // "abc" is kept.
  std::size_t cut = static_cast<std::size_t>(size);
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const std::string kept(text.substr(0, cut));
  v.SetString(kept);
}

// The same type, NULL state and bytes.
bool SameValue(const TETblValue& a, const TETblValue& b) {
  // Two NULLs match only when their types also match, and a NULL never matches a value.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull() && a.DataType() == b.DataType();
  if (a.DataType() != b.DataType() || a.DataSize() != b.DataSize()) return false;
  return a.DataSize() == 0 ||
         std::memcmp(a.Data(), b.Data(), static_cast<std::size_t>(a.DataSize())) == 0;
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
    default: {
      // A copy is converted so the caller's value is untouched, and a failed conversion shows as
      // empty text instead of throwing.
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
  // BothNull counts as equal and LeftNull as smaller, and any result not listed gives 1.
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

bool TSqlKeyLess::operator()(const TSqlRow& a, const TSqlRow& b) const {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // A missing Def, or a flag vector shorter than the key, means ascending and with case for that
    // part.
    const bool no_case =
        Def != nullptr && i < Def->CaseInsensitive.size() && Def->CaseInsensitive[i];
    int c = CompareForOrder(a[i], b[i], no_case);
    // Only this part's sign is flipped, so keys can mix ascending and descending parts.
    if (Def != nullptr && i < Def->Descending.size() && Def->Descending[i]) c = -c;
    if (c != 0) return c < 0;
  }
  // With an equal common prefix the shorter key sorts first, which LookupEqual relies on to reach
  // every key starting with one value.
  return a.size() < b.size();
}

TSqlTable::TSqlTable(std::string name, std::vector<TSqlFieldDef> fields)
    : name_(std::move(name)), fields_(std::move(fields)) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // If several fields are AutoInc, the last one is used.
    if (fields_[i].DataType == FieldType::ftAutoInc) autoinc_field_ = static_cast<int>(i);
  }
}

int TSqlTable::FieldIndex(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (EqualsNoCase(fields_[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

void TSqlTable::ConvertRow(TSqlRow& row) const {
  // Short rows are padded with default-constructed values and long rows are cut to the field
  // count.
  row.resize(fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    TETblValue& v = row[i];
    const FieldType target = fields_[i].DataType;
    if (v.IsNull()) {
      // A NULL takes the field's type, and SameValue compares the types of NULLs.
      v.SetNull(target);
      continue;
    }
    // ConvertValue may throw, which stops the write before anything is stored.
    if (v.DataType() != target) ConvertValue(v, target);
    if (target == FieldType::ftString) TruncateText(v, fields_[i].Size);
  }
}

TSqlRow TSqlTable::KeyOf(const TSqlIndexDef& def, const TSqlRow& row) const {
  TSqlRow key;
  key.reserve(def.Fields.size());
  for (int f : def.Fields) key.push_back(row[static_cast<std::size_t>(f)]);
  return key;
}

void TSqlTable::CheckUnique(const TSqlRow& row, std::size_t self) const {
  for (const Index& index : indexes_) {
    if (!index.Def->Unique) continue;
    TSqlRow key = KeyOf(*index.Def, row);
    // A key with any NULL part is never a duplicate, so several such rows may share a unique
    // index.
    if (std::any_of(key.begin(), key.end(), [](const TETblValue& v) { return v.IsNull(); })) {
      continue;
    }
    // equal_range uses the index comparator, so under a case-insensitive part, keys that differ
    // only in case count as duplicates.
    auto range = index.Map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      // self lets a row match its own entry during Update, and Insert passes rows_.size(), which
      // no stored row has.
      if (it->second != self) throw ESqlKeyViolation("TVazuTable.Post - Key violation");
    }
  }
}

void TSqlTable::CheckAutoInc(const TSqlRow& row, std::size_t self, int code) const {
  if (autoinc_field_ < 0) return;
  const TETblValue& v = row[static_cast<std::size_t>(autoinc_field_)];
  if (v.IsNull()) return;
  const std::int32_t wanted = v.IntegerValue();
  // This is a linear scan over every live row, skipping deleted slots and the row itself.
  for (std::size_t id = 0; id < rows_.size(); ++id) {
    if (id == self || !live_[id]) continue;
    const TETblValue& other = rows_[id][static_cast<std::size_t>(autoinc_field_)];
    if (!other.IsNull() && other.IntegerValue() == wanted) {
      throw ETblException(code, "", {wanted});
    }
  }
}

std::size_t TSqlTable::Insert(TSqlRow row, const std::vector<bool>& given, int autoinc_code) {
  ConvertRow(row);
  if (autoinc_field_ >= 0) {
    const auto f = static_cast<std::size_t>(autoinc_field_);
    // The field counts as set only when given marks it and its value is not NULL; otherwise the
    // next number is generated.
    const bool has_value = f < given.size() && given[f] && !row[f].IsNull();
    if (has_value) {
      CheckAutoInc(row, rows_.size(), autoinc_code);
      // Raising the counter keeps generated numbers above explicit ones. With last 5, inserting 10
      // sets it to 10, and the next generated value is 11.
      last_autoinc_ = std::max(last_autoinc_, row[f].IntegerValue());
    } else {
      // The counter advances here, so a row that CheckUnique then refuses still consumes that
      // number.
      row[f].SetAutoInc(++last_autoinc_);
    }
  }
  CheckUnique(row, rows_.size());
  rows_.push_back(std::move(row));
  live_.push_back(true);
  ++live_count_;
  IndexRow(rows_.size() - 1);
  return rows_.size() - 1;
}

void TSqlTable::Update(std::size_t id, TSqlRow row, int autoinc_code) {
  ConvertRow(row);
  if (autoinc_field_ >= 0) {
    const auto f = static_cast<std::size_t>(autoinc_field_);
    // Only a changed value is checked, and a NULL passes CheckAutoInc at once.
    if (row[f].IsNull() || row[f].IntegerValue() != rows_[id][f].IntegerValue()) {
      CheckAutoInc(row, id, autoinc_code);
    }
  }
  // All checks finish before any index or the row changes.
  CheckUnique(row, id);
  // Only indexes whose key changed move the row.
  for (Index& index : indexes_) {
    bool same = true;
    for (int f : index.Def->Fields) {
      same = same &&
             SameValue(rows_[id][static_cast<std::size_t>(f)], row[static_cast<std::size_t>(f)]);
    }
    if (same) continue;
    // The old entry is found through the old row's key and matched by id, since a non-unique index
    // can hold several rows under one key.
    auto range = index.Map.equal_range(KeyOf(*index.Def, rows_[id]));
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == id) {
        index.Map.erase(it);
        break;
      }
    }
    index.Map.emplace(KeyOf(*index.Def, row), id);
  }
  // The row is replaced only after the index loop, which reads the old values.
  rows_[id] = std::move(row);
}

void TSqlTable::Delete(std::size_t id) {
  if (!IsLive(id)) return;
  // Unindexing comes first because it rebuilds each key from the row contents cleared below.
  UnindexRow(id);
  live_[id] = false;
  // The slot stays, so row numbers do not shift.
  rows_[id].clear();
  rows_[id].shrink_to_fit();
  --live_count_;
}

void TSqlTable::IndexRow(std::size_t id) {
  for (Index& index : indexes_) index.Map.emplace(KeyOf(*index.Def, rows_[id]), id);
}

void TSqlTable::UnindexRow(std::size_t id) {
  for (Index& index : indexes_) {
    auto range = index.Map.equal_range(KeyOf(*index.Def, rows_[id]));
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == id) {
        index.Map.erase(it);
        break;
      }
    }
  }
}

void TSqlTable::RebuildIndexes() {
  for (Index& index : indexes_) {
    index.Map.clear();
    for (std::size_t id = 0; id < rows_.size(); ++id) {
      if (live_[id]) index.Map.emplace(KeyOf(*index.Def, rows_[id]), id);
    }
  }
}

void TSqlTable::SyncDefs() {
  index_defs_.clear();
  // The definitions are copied so Indexes() can return a plain vector, and this must run after
  // every change to indexes_.
  for (const Index& index : indexes_) index_defs_.push_back(*index.Def);
}

void TSqlTable::AddIndex(TSqlIndexDef def) {
  // The comparator needs the address of the definition, which exists only once index is built, so
  // the map is replaced on the next line. The unique_ptr keeps that address fixed when the Index
  // moves into indexes_.
  Index index{std::make_unique<TSqlIndexDef>(std::move(def)), IndexMap(TSqlKeyLess{})};
  index.Map = IndexMap(TSqlKeyLess{index.Def.get()});
  for (std::size_t id = 0; id < rows_.size(); ++id) {
    if (!live_[id]) continue;
    TSqlRow key = KeyOf(*index.Def, rows_[id]);
    // A duplicate among fully non-NULL keys throws before the index is added, leaving indexes_
    // unchanged.
    if (index.Def->Unique &&
        std::none_of(key.begin(), key.end(), [](const TETblValue& v) { return v.IsNull(); }) &&
        index.Map.find(key) != index.Map.end()) {
      throw ESqlKeyViolation("TVazuTable.AddIndex - Key violation");
    }
    index.Map.emplace(std::move(key), id);
  }
  indexes_.push_back(std::move(index));
  SyncDefs();
}

bool TSqlTable::DropIndex(std::string_view name) {
  for (auto it = indexes_.begin(); it != indexes_.end(); ++it) {
    // Names match ignoring case, and only the first match is removed.
    if (EqualsNoCase(it->Def->Name, name)) {
      indexes_.erase(it);
      SyncDefs();
      return true;
    }
  }
  return false;
}

bool TSqlTable::LookupEqual(int field, const TETblValue& value,
                            std::vector<std::size_t>& ids) const {
  for (const Index& index : indexes_) {
    const TSqlIndexDef& def = *index.Def;
    if (def.Fields.empty() || def.Fields.front() != field) continue;
    // A case-insensitive first part would also match values differing in case, which an exact
    // comparison would not.
    if (!def.CaseInsensitive.empty() && def.CaseInsensitive.front()) continue;
    ids.clear();
    // NULL equals nothing, so the answer is no rows.
    if (value.IsNull()) return true;
    TETblValue probe = value;
    const FieldType type = fields_[static_cast<std::size_t>(field)].DataType;
    if (probe.DataType() != type) {
      try {
        ConvertValue(probe, type);
      } catch (const ETblException&) {
        return false;  // let the scan decide how the comparison fails
      }
      // A conversion that loses information would change the answer.
      if (CompareForOrder(probe, value) != 0) return false;
    }
    // A key made of the first part alone sorts before every longer key
    // that starts with it.
    auto it = index.Map.lower_bound(TSqlRow{probe});
    // The loop stops at the first key whose first part differs from probe, and the ids are then
    // sorted from key order into row order.
    for (; it != index.Map.end() && CompareForOrder(it->first.front(), probe) == 0; ++it) {
      ids.push_back(it->second);
    }
    std::sort(ids.begin(), ids.end());
    return true;
  }
  return false;
}

void TSqlTable::Restructure(std::vector<TSqlFieldDef> fields, const std::vector<int>& source) {
  // The vector has the same size as rows_ so row numbers survive, and deleted slots stay empty.
  std::vector<TSqlRow> rows(rows_.size());
  for (std::size_t id = 0; id < rows_.size(); ++id) {
    if (!live_[id]) continue;
    TSqlRow row(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // A source of -1 leaves a default-constructed value.
      if (source[i] >= 0) row[i] = rows_[id][static_cast<std::size_t>(source[i])];
    }
    rows[id] = std::move(row);
  }
  std::vector<Index> kept;
  for (Index& index : indexes_) {
    bool ok = true;
    // Each index field is remapped to its new position, and an index drops out when any of its
    // fields has no source. With source {2, -1, 0}, old field 0 becomes new field 2.
    for (int& f : index.Def->Fields) {
      auto at = std::find(source.begin(), source.end(), f);
      if (at == source.end()) {
        ok = false;
        break;
      }
      f = static_cast<int>(at - source.begin());
    }
    if (ok) kept.push_back(std::move(index));
  }
  // The old list is saved so a failed conversion can restore it before rethrowing, and rows_ is
  // replaced only after every row converts.
  const auto old_fields = fields_;
  fields_ = std::move(fields);
  autoinc_field_ = -1;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].DataType == FieldType::ftAutoInc) autoinc_field_ = static_cast<int>(i);
  }
  try {
    for (std::size_t id = 0; id < rows.size(); ++id) {
      if (live_[id]) ConvertRow(rows[id]);
    }
  } catch (...) {
    fields_ = old_fields;
    throw;
  }
  rows_ = std::move(rows);
  indexes_ = std::move(kept);
  // Indexes are rebuilt because conversion may have changed key values.
  RebuildIndexes();
  SyncDefs();
}

std::string TSqlDatabase::Key(std::string_view name) {
  std::string key(name);
  // Lowercasing here is what makes Find, Create and Drop ignore case.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

TSqlTable* TSqlDatabase::Find(std::string_view name) const {
  auto it = tables_.find(Key(name));
  return it == tables_.end() ? nullptr : it->second.get();
}

TSqlTable& TSqlDatabase::Open(std::string_view name) const {
  TSqlTable* table = Find(name);
  if (table == nullptr) throw ETblException(4, "", {name, "MEMORY", "", 1});
  return *table;
}

TSqlTable& TSqlDatabase::Create(std::string_view name, std::vector<TSqlFieldDef> fields) {
  if (Find(name) != nullptr) throw ETblException(2117, "", {name});
  auto table = std::make_unique<TSqlTable>(std::string(name), std::move(fields));
  TSqlTable& ref = *table;
  // ref is taken before the move because table is empty afterwards.
  tables_[Key(name)] = std::move(table);
  return ref;
}

bool TSqlDatabase::Drop(std::string_view name) {
  return tables_.erase(Key(name)) > 0;
}

std::vector<std::string> TSqlDatabase::TableNames() const {
  std::vector<std::string> names;
  // Names come in lowercase-key order but keep the case given at Create.
  for (const auto& [key, table] : tables_) names.push_back(table->Name());
  return names;
}

std::int32_t TSqlDatabase::LastAutoInc(std::string_view table_name, bool) const {
  // The second argument is not used, and a missing table throws through Open.
  return Open(table_name).LastAutoInc();
}

}  // namespace velmora
