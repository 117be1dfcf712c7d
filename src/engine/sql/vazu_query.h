// TVazuQuery: runs SQL text against a database through the script
// processor. Open shows the rows of a query; ExecSQL runs statements that
// return none and reports the rows they changed. Parameters are written in
// the text as a colon followed by the name.
//
// The query borrows the database; while open it owns the processor that
// made its result, and the result stays valid until Close, a new Open or
// a change of SQL. Failures are ETblException (1088 when Open finds no
// rows to show) or what the commands throw; a failed Open leaves the query
// closed.
#pragma once

#include <memory>
#include <string>

#include "engine/sql/script_processor.h"
#include "engine/sql/sql_params.h"

namespace velmora {

class TVazuQuery {
 public:
  explicit TVazuQuery(TSqlDatabase& database) : database_(&database) {}

  const std::string& SQL() const noexcept { return sql_; }
  void SetSQL(std::string text);
  TSqlParams& Params() noexcept { return params_; }
  bool RequestLive = false;  // kept; it changes nothing

  void Open();
  void Close() noexcept;
  bool Active() const noexcept { return processor_ != nullptr; }
  // The rows of the open query; fails with 1088 semantics only in Open.
  const TSqlResult& Result() const;
  // Runs the text; returns the rows the last statement changed.
  std::int32_t ExecSQL();
  std::int32_t RowsAffected() const noexcept { return rows_affected_; }

 private:
  TSqlDatabase* database_;
  std::string sql_;
  TSqlParams params_;
  std::unique_ptr<TSQLScriptProcessor> processor_;
  std::int32_t rows_affected_ = 0;
};

}  // namespace velmora
