// TVazuQuery: the dataset that shows the result of SQL text. Open runs the
// text through the script processor against the query's database (a
// directory, "MEMORY" or a database object's name, as any dataset names it)
// and shows the last statement's rows as a dataset: a simple selection from
// one stored table (no join, grouping, computed column or set operation) is
// a live view of that table, narrowed by the WHERE condition as the dataset's
// extra condition, TOP as its offset and limit, the select list as its field
// list (DISTINCT as its distinct fields) and ordered by an index that gives
// the ORDER BY order (made when the table has none), so records other
// datasets add are seen
// at the next move or count; any other result is copied into a temporary
// in-memory table that Close drops. ExecSQL runs statements that return no
// rows and reports the rows they changed. Parameters are written in the text
// as a colon followed by the name; those without a value take the field of
// the same name of DataSource, and follow its moves.
//
// The query owns its processor, condition and temporary table while open;
// DataSource is borrowed. Locking as for every dataset (the session lock).
// Failures are ETblException (1088 when Open finds no rows to show, 1056 for
// a data source that leads back to the query) or what the commands throw; a
// failed Open leaves the query closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/table.h"
#include "engine/sql/script_processor.h"
#include "engine/sql/sql_params.h"

namespace velmora {

class TQueryCondition;
class TVazuSQLSelect;

class TVazuQuery : public TVazuTable {
 public:
  TVazuQuery();
  ~TVazuQuery() override;
  TVazuQuery(const TVazuQuery&) = delete;
  TVazuQuery& operator=(const TVazuQuery&) = delete;

  const std::string& SQL() const noexcept { return sql_; }
  // Changing the text closes the query.
  void SetSQL(std::string text);
  TSqlParams& Params() noexcept { return params_; }
  bool ParamCheck = true;
  bool RequestLive = false;  // kept; it changes nothing

  TVazuDataset* DataSource() const noexcept { return data_source_; }
  // Fails with 1056 when the source leads back to this query. While linked,
  // an open query opens again when the source opens or moves, so that the
  // parameters it supplies follow its current record. The source must
  // outlive the link (SetDataSource(nullptr) ends it).
  void SetDataSource(TVazuDataset* source);

  void Open();
  void Close();
  void SetActive(bool active) { active ? Open() : Close(); }
  // Runs the text; returns the rows the last statement changed.
  std::int32_t ExecSQL();
  std::int32_t RowsAffected() const noexcept { return rows_affected_; }
  // Whether the open result is the stored table itself.
  bool IsLiveResult() const noexcept { return live_; }

 private:
  void BindSourceParams();
  // Shows the simple selection as its stored table; false (the view reset)
  // when it cannot.
  bool TryShowStoredTable(const std::string& database);
  bool ShowStoredTable(const std::string& database);
  // Undoes what showing a result set up.
  void ResetView();
  bool UseOrderIndex(const TVazuSQLSelect& select);
  void ShowCopy(const TSqlResult& result);

  std::string sql_;
  TSqlParams params_;
  void SourceMoved();

  TVazuDataset* data_source_ = nullptr;
  int follower_ = 0;
  bool reopening_ = false;
  std::vector<std::string> source_params_;  // parameters the source supplies
  std::unique_ptr<TSQLScriptProcessor> processor_;
  std::unique_ptr<TQueryCondition> condition_;
  std::string own_database_;
  bool own_in_memory_ = false;
  bool opened_ = false;
  bool live_ = false;
  std::int32_t rows_affected_ = 0;
};

}  // namespace velmora
