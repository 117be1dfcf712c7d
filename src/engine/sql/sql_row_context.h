// TSqlRowContext: the row source that expressions of a query are bound to:
// the columns of every table of the FROM clause, one slot per table, with a
// pointer to each slot's current row (none for the missing side of an outer
// join, which reads as NULL).
//
// The context borrows the tables and rows it points at; the executor keeps
// them alive and unchanged while expressions are evaluated. Not
// synchronised.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/row_source.h"
#include "engine/sql/sql_store.h"

namespace velmora {

class TSqlRowContext : public TETblRowSource, public TETblAutoIncLookup {
 public:
  struct Column {
    FieldType Type = FieldType::ftUnknown;
    int Size = 0;
    int Slot = 0;
    int Field = 0;
  };

  explicit TSqlRowContext(const TSqlDatabase* database = nullptr) : database_(database) {}

  // Adds a slot for `table` under `alias`; returns the slot number.
  int AddTable(TSqlStoredTable& table, std::string alias);

  int FindColumns(std::string_view field_name, std::string_view table_name,
                  int& index) const override;
  const TETblValue& ColumnValue(int index) const override;
  FieldType ColumnType(int index) const override;
  int ColumnSize(int index) const override;
  std::string ColumnName(int index) const override;
  const std::string& ColumnNameRef(int index) const;
  const std::string& ColumnAlias(int index) const;
  std::int32_t LastAutoInc(std::string_view table_name, bool in_memory) const override;

  const std::vector<Column>& Columns() const noexcept { return columns_; }
  int SlotCount() const noexcept { return static_cast<int>(rows_.size()); }
  const std::string& SlotAlias(int slot) const { return aliases_[static_cast<std::size_t>(slot)]; }
  const TSqlStoredTable& SlotTable(int slot) const {
    return *tables_[static_cast<std::size_t>(slot)];
  }
  // Whether `name` is the alias or table name of the slot.
  bool SlotMatches(int slot, std::string_view name) const;

  void SetRow(int slot, const TSqlRow* row) { rows_[static_cast<std::size_t>(slot)] = row; }
  const TSqlRow* GetRow(int slot) const { return rows_[static_cast<std::size_t>(slot)]; }
  std::vector<const TSqlRow*>& Rows() noexcept { return rows_; }

 private:
  const TSqlDatabase* database_;
  std::vector<Column> columns_;
  std::vector<const TSqlRow*> rows_;
  std::vector<TSqlStoredTable*> tables_;
  std::vector<std::string> aliases_;
  TETblValue null_;
};

}  // namespace velmora
