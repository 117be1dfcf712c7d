/*
 * Builds the flat column list that query expressions bind to. Each AddTable call appends one slot
 * (table, alias, current-row pointer) and one Column per field recording that slot and the field's
 * position, so column indexes run across all slots in the order tables were added. A value read
 * goes from column to slot to the slot's current row. Name lookups ignore case and accept either a
 * slot's alias or its table name.
 */
#include "engine/sql/sql_row_context.h"

#include "engine/sql/vazu_parser.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {

// The new slot starts with no row, so its columns read as NULL until SetRow is called. Example:
// adding a 3-field table after a 2-field one returns slot 1 and appends columns 2 to 4.
int TSqlRowContext::AddTable(TSqlStoredTable& table, std::string alias) {
  const int slot = static_cast<int>(rows_.size());
  rows_.push_back(nullptr);
  tables_.push_back(&table);
  if (alias.empty()) alias = table.Name();
  aliases_.push_back(alias);
  const auto& fields = table.Fields();
  columns_.reserve(columns_.size() + fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    columns_.push_back(Column{fields[i].DataType, fields[i].Size, slot, static_cast<int>(i)});
  }
  return slot;
}

bool TSqlRowContext::SlotMatches(int slot, std::string_view name) const {
  return EqualsNoCase(aliases_[static_cast<std::size_t>(slot)], name) ||
         EqualsNoCase(tables_[static_cast<std::size_t>(slot)]->Name(), name);
}

// Returns how many columns match and sets index to the first one, leaving it untouched on zero
// matches. An empty table_name searches every slot, so a count above one marks a name that several
// tables share.
int TSqlRowContext::FindColumns(std::string_view field_name, std::string_view table_name,
                                int& index) const {
  int count = 0;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    if (!EqualsNoCase(ColumnNameRef(static_cast<int>(i)), field_name)) continue;
    if (!table_name.empty() && !SlotMatches(c.Slot, table_name)) continue;
    if (count == 0) index = static_cast<int>(i);
    ++count;
  }
  return count;
}

const TETblValue& TSqlRowContext::ColumnValue(int index) const {
  const Column& c = columns_[static_cast<std::size_t>(index)];
  const TSqlRow* row = rows_[static_cast<std::size_t>(c.Slot)];
  // A slot without a row (the missing side of an outer join) or a field past the row's end reads
  // as the shared NULL member.
  if (row == nullptr || static_cast<std::size_t>(c.Field) >= row->size()) return null_;
  const TETblValue& value = (*row)[static_cast<std::size_t>(c.Field)];
  if (value.DataType() != FieldType::ftUnknown) return value;
  // A stored table's row reads its fields when first asked for.
  return tables_[static_cast<std::size_t>(c.Slot)]->LoadField(*row, c.Field);
}

FieldType TSqlRowContext::ColumnType(int index) const {
  return columns_[static_cast<std::size_t>(index)].Type;
}

int TSqlRowContext::ColumnSize(int index) const {
  return columns_[static_cast<std::size_t>(index)].Size;
}

std::string TSqlRowContext::ColumnName(int index) const {
  return ColumnNameRef(index);
}

const std::string& TSqlRowContext::ColumnNameRef(int index) const {
  const Column& c = columns_[static_cast<std::size_t>(index)];
  return tables_[static_cast<std::size_t>(c.Slot)]
      ->Fields()[static_cast<std::size_t>(c.Field)]
      .Name;
}

const std::string& TSqlRowContext::ColumnAlias(int index) const {
  return aliases_[static_cast<std::size_t>(columns_[static_cast<std::size_t>(index)].Slot)];
}

std::int32_t TSqlRowContext::LastAutoInc(std::string_view table_name, bool in_memory) const {
  // The last AutoInc value is asked of the database, so a context built without one cannot answer.
  if (database_ == nullptr) {
    throw std::runtime_error("Internal Error: GetDbInfo: can't find TVazuTable in AOTree");
  }
  return database_->LastAutoInc(table_name, in_memory);
}

}  // namespace velmora
