// SELECT and set operations: TVazuSQLSelect parses one SELECT and runs it
// (tables and joins, WHERE, GROUP BY with aggregates, HAVING, the select
// list, DISTINCT, ORDER BY, TOP, INTO); TVazuSQLUnion parses a query
// expression of SELECTs joined by UNION, EXCEPT/MINUS and INTERSECT.
//
// Running a SELECT builds a tree of relational operators (relational_operator.h):
// scans of the tables, joins, grouping and computed columns; WHERE is split
// into conjuncts pushed down to the lowest scan or join that can test them,
// and the root's materialised rows are the result. Set operations combine
// the results of their SELECTs in a union operator. The command owns its
// parsed parts and result. Every failure throws ETblException with the codes
// of the grammar, the planner and the operators (1004 to 1093, 4, 14, 20,
// 33, 36, 46, 48, 49, 2108 ...).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expression.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/sql_command.h"
#include "engine/sql/sql_row_context.h"

namespace velmora {

struct TETblTableReference {
  int Kind = 0;  // 0 a table, 1 a join
  std::string DatabaseName;
  std::string TableName;
  std::string Alias;
  std::string Password;
  bool InMemory = false;
  bool Natural = false;
  int JoinKind = 0;  // 0 cross, 1 inner, 3 left, 4 right, 5 full
  std::unique_ptr<TETblTableReference> LeftRef;
  std::unique_ptr<TETblTableReference> RightRef;
  std::vector<std::string> UsingColumns;
  std::unique_ptr<TETblExpression> OnCondition;
};

struct TETblSortSpecification {
  std::string TableName;
  std::string FieldName;
  bool Descending = false;
};

class TVazuSQLSelect : public TVazuSQLCommand {
 public:
  using TVazuSQLCommand::TVazuSQLCommand;

  bool Distinct = false;
  std::int32_t TopCount = -1;
  std::int32_t TopStart = -1;
  std::vector<TETblSelectListItem> SelectItems;
  bool SelectAll = false;
  std::vector<std::unique_ptr<TETblTableReference>> TableRefs;
  std::unique_ptr<TETblExpression> Where;
  bool HasGroupBy = false;
  std::vector<TETblSelectListItem> GroupFields;
  std::unique_ptr<TETblExpression> Having;
  std::vector<TETblSortSpecification> SortSpecs;
  std::string IntoDatabase;
  std::string IntoTable;
  bool IntoMemory = false;

  // Parses from SELECT to the end of the query (not past a set operator or
  // a closing parenthesis).
  void ParseCommand() override;
  // Parses FROM, one table and an optional WHERE, as if "SELECT *" stood
  // before them (DELETE): a second table fails with code 2088, and what
  // follows WHERE is left to the caller.
  void ParseSingleTableRows();
  // Whether a token after a table starts a second one: "," or a join.
  static bool StartsSecondTable(const TToken& token);
  // A DELETE or UPDATE naming a second table.
  static constexpr int kOneTableCode = 2088;
  void Execute(TSqlDatabase& database) override;
  const TSqlResult* ResultDataset() const override { return &result_; }
  bool IsQuery() const override { return true; }
  // Caps the rows the queries of this thread may visit from now on (0: no
  // cap); past it they throw std::length_error. For bounded runs (fuzzing).
  static void SetRowBudget(std::size_t rows) noexcept;
  // Runs the query and returns its rows.
  TSqlResult Run(TSqlDatabase& database);
  // For UPDATE and DELETE: the single table of the FROM clause and the row
  // numbers that satisfy WHERE; `context` is set up over that table.
  TSqlStoredTable& MatchRows(TSqlDatabase& database, TSqlRowContext& context,
                             std::vector<std::size_t>& ids);

 private:
  std::unique_ptr<TETblTableReference> ParseTableReference(bool required, int code);
  std::unique_ptr<TETblTableReference> ParseSimpleReference();
  void ParseSelectList();
  void ParseTail();
  TSqlResult result_;
  int table_count_ = 0;
};

struct TETblQueryExprNode {
  int Kind = 0;  // 0 a SELECT, 1 UNION, 2 EXCEPT or MINUS, 3 INTERSECT
  std::unique_ptr<TETblQueryExprNode> LeftNode;
  std::unique_ptr<TETblQueryExprNode> RightNode;
  bool All = false;
  bool Corresponding = false;
  std::vector<std::string> CorrespondingColumns;
  std::unique_ptr<TVazuSQLSelect> Select;
};

class TVazuSQLUnion : public TVazuSQLCommand {
 public:
  using TVazuSQLCommand::TVazuSQLCommand;
  std::unique_ptr<TETblQueryExprNode> QueryTree;
  std::string IntoDatabase;
  std::string IntoTable;
  bool IntoMemory = false;

  void ParseCommand() override;
  void Execute(TSqlDatabase& database) override;
  const TSqlResult* ResultDataset() const override { return &result_; }
  bool IsQuery() const override { return true; }

 private:
  std::unique_ptr<TETblQueryExprNode> QueryExpression();
  std::unique_ptr<TETblQueryExprNode> QueryTerm();
  std::unique_ptr<TETblQueryExprNode> QueryPrimary();
  void ParseSetOptions(TETblQueryExprNode& node);
  TSqlResult Run(TETblQueryExprNode& node, TSqlDatabase& database);
  TSqlResult result_;
  int set_operations_ = 0;
};

// Widest row a table made from a result is given declared text sizes for.
inline constexpr std::int64_t kMaxResultRecord = 60'000;

// Field definitions for a table that holds a result's rows: text fields as
// wide as their declared size and their longest value, or, when that makes
// the row too wide, as their longest value; never narrower, so no value is
// cut.
std::vector<FieldDef> ResultFieldDefs(const TSqlResult& result);

// Copies a result into a new table (SELECT ... INTO): of `into_database`
// when given, else of the query's database; on "MEMORY" when `in_memory`.
void StoreResultAsTable(const TSqlResult& result, TSqlDatabase& query_database,
                        const std::string& into_database, const std::string& table_name,
                        bool in_memory);

}  // namespace velmora
