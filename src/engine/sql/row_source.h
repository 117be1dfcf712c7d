// TETblRowSource: what expression nodes read field values from. The SQL
// executor's row contexts (one table, or the combined rows of a join) and
// the table store implement it; field nodes keep a non-owning pointer to the
// source they were bound to, which must outlive every evaluation.
//
// TETblSelectListItem: one select-list entry, shared by the planner and the
// alias rewrite of expressions.
//
// Nothing here locks; a source is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/storage/field_types.h"
#include "engine/storage/tbl_value.h"

namespace velmora {

class TETblExpression;

class TETblRowSource {
 public:
  virtual ~TETblRowSource() = default;
  // Number of columns named `field_name` (and belonging to `table_name`
  // when that is not empty, compared ignoring case); the first match's
  // index goes to `index`.
  virtual int FindColumns(std::string_view field_name, std::string_view table_name,
                          int& index) const = 0;
  // Value of column `index` in the current row; valid until the row moves.
  virtual const TETblValue& ColumnValue(int index) const = 0;
  virtual FieldType ColumnType(int index) const = 0;
  virtual int ColumnSize(int index) const = 0;
  virtual std::string ColumnName(int index) const = 0;
};

struct TETblSelectListItem {
  std::string TableName;
  bool AllFields = false;  // "t.*" or "*"
  std::string FieldName;
  bool IsExpression = false;
  std::shared_ptr<TETblExpression> Expression;  // the item's expression (fields too)
  std::string Alias;
};

}  // namespace velmora
