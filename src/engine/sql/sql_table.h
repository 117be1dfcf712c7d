// TSqlTable and TSqlDatabase: the row store the SQL commands run against
// while the dataset layer is being built. A table keeps typed fields, rows
// in insertion order with stable row numbers, the last AutoInc value and
// sorted indexes (multi-field, descending and case-insensitive parts,
// unique). A database is a case-insensitive catalog of tables.
//
// The database owns its tables; a table owns its rows and indexes. Row
// references stay valid until that row is changed or deleted. Not
// synchronised: the script processor runs one statement at a time.
// Failures throw ETblException (codes 4, 2117, 2158 and the key violation
// raised as code 2014's family) or std::runtime_error for key violations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expr_nodes.h"
#include "engine/storage/tbl_value.h"

namespace velmora {

using TSqlRow = std::vector<TETblValue>;

struct TSqlFieldDef {
  std::string Name;
  FieldType DataType = FieldType::ftString;
  int Size = 0;
  bool Required = false;
};

struct TSqlIndexDef {
  std::string Name;
  std::vector<int> Fields;
  std::vector<bool> Descending;
  std::vector<bool> CaseInsensitive;
  bool Unique = false;
  bool Primary = false;
};

// A unique index refused a row.
class ESqlKeyViolation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Orders index keys: NULL first, then CompareValues, per part descending
// or without case as the index says.
struct TSqlKeyLess {
  const TSqlIndexDef* Def = nullptr;
  bool operator()(const TSqlRow& a, const TSqlRow& b) const;
};

// The text a value shows in results: NULL as empty text, wide text as
// UTF-8, other types through conversion to String.
std::string ValueDisplayText(const TETblValue& value);

// -1, 0 or 1 for two values, NULL before any value and equal to NULL.
int CompareForOrder(const TETblValue& a, const TETblValue& b, bool no_case = false);

class TSqlTable {
 public:
  TSqlTable(std::string name, std::vector<TSqlFieldDef> fields);

  const std::string& Name() const noexcept { return name_; }
  const std::vector<TSqlFieldDef>& Fields() const noexcept { return fields_; }
  // Field number by name ignoring case; -1 when absent.
  int FieldIndex(std::string_view name) const;

  // Row numbers run from 0 to Capacity() - 1; deleted numbers are not live.
  std::size_t Capacity() const noexcept { return rows_.size(); }
  bool IsLive(std::size_t id) const noexcept { return id < live_.size() && live_[id]; }
  const TSqlRow& Row(std::size_t id) const { return rows_[id]; }
  std::size_t RowCount() const noexcept { return live_count_; }

  // Converts the values to the field types, fills AutoInc fields without a
  // value, checks AutoInc (`autoinc_code`) and unique keys, and stores the
  // row. `given` marks the fields the caller set.
  std::size_t Insert(TSqlRow row, const std::vector<bool>& given, int autoinc_code);
  void Update(std::size_t id, TSqlRow row, int autoinc_code);
  void Delete(std::size_t id);

  std::int32_t LastAutoInc() const noexcept { return last_autoinc_; }
  void SetLastAutoInc(std::int32_t value) noexcept { last_autoinc_ = value; }

  const std::vector<TSqlIndexDef>& Indexes() const noexcept { return index_defs_; }
  // Builds the index; a unique one over duplicate keys fails.
  void AddIndex(TSqlIndexDef def);
  // False when there is no such index.
  bool DropIndex(std::string_view name);
  // Ids (ascending) of rows whose field `field` equals `value`, through an
  // index that starts with that field and compares with case; false when no
  // such index exists.
  bool LookupEqual(int field, const TETblValue& value, std::vector<std::size_t>& ids) const;

  // Replaces the field list; `source` gives, per new field, the old field
  // number to copy from (-1: empty). Indexes over dropped fields go.
  void Restructure(std::vector<TSqlFieldDef> fields, const std::vector<int>& source);

 private:
  using IndexMap = std::multimap<TSqlRow, std::size_t, TSqlKeyLess>;
  struct Index {
    std::unique_ptr<TSqlIndexDef> Def;
    IndexMap Map;
  };

  void ConvertRow(TSqlRow& row) const;
  TSqlRow KeyOf(const TSqlIndexDef& def, const TSqlRow& row) const;
  void CheckUnique(const TSqlRow& row, std::size_t self) const;
  void CheckAutoInc(const TSqlRow& row, std::size_t self, int code) const;
  void IndexRow(std::size_t id);
  void UnindexRow(std::size_t id);
  void RebuildIndexes();
  void SyncDefs();

  std::string name_;
  std::vector<TSqlFieldDef> fields_;
  std::vector<TSqlRow> rows_;
  std::vector<bool> live_;
  std::size_t live_count_ = 0;
  std::int32_t last_autoinc_ = 0;
  std::vector<Index> indexes_;
  std::vector<TSqlIndexDef> index_defs_;
  int autoinc_field_ = -1;
};

class TSqlDatabase : public TETblAutoIncLookup {
 public:
  TSqlDatabase() = default;
  // The table of that name, or nullptr.
  TSqlTable* Find(std::string_view name) const;
  // The table of that name; fails with code 4 when there is none.
  TSqlTable& Open(std::string_view name) const;
  // Fails with code 2117 when the name is taken.
  TSqlTable& Create(std::string_view name, std::vector<TSqlFieldDef> fields);
  // False when there is no such table.
  bool Drop(std::string_view name);
  std::vector<std::string> TableNames() const;
  std::int32_t LastAutoInc(std::string_view table_name, bool in_memory) const override;

 private:
  static std::string Key(std::string_view name);
  std::map<std::string, std::unique_ptr<TSqlTable>> tables_;
};

}  // namespace velmora
