// The data-changing commands: INSERT (one row from VALUES, or the rows of a
// query), UPDATE (assignments over the rows that satisfy WHERE) and DELETE.
// UPDATE and DELETE pick their rows with the SELECT machinery over the one
// target table, so an index serves an equality on an indexed field.
//
// Commands own their expressions and sub-queries. Failures throw
// ETblException (parse codes 2067 to 2159, AutoInc codes 2157 to 2159) or
// ESqlKeyViolation; a failure part-way leaves earlier rows changed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expression.h"
#include "engine/sql/sql_command.h"
#include "engine/sql/sql_select.h"

namespace velmora {

class TVazuSQLInsert : public TVazuSQLCommand {
 public:
  using TVazuSQLCommand::TVazuSQLCommand;
  std::string TableName;
  std::string Password;
  std::vector<std::string> Columns;
  std::vector<std::unique_ptr<TETblExpression>> Values;
  std::unique_ptr<TVazuSQLSelect> SourceQuery;

  void ParseCommand() override;
  void Execute(TSqlDatabase& database) override;
};

class TVazuSQLUpdate : public TVazuSQLCommand {
 public:
  using TVazuSQLCommand::TVazuSQLCommand;
  std::string TableName;
  std::string Password;
  std::vector<std::string> Columns;
  std::vector<std::unique_ptr<TETblExpression>> Values;
  std::unique_ptr<TVazuSQLSelect> RowSource;

  void ParseCommand() override;
  void Execute(TSqlDatabase& database) override;
};

class TVazuSQLDelete : public TVazuSQLCommand {
 public:
  using TVazuSQLCommand::TVazuSQLCommand;
  std::unique_ptr<TVazuSQLSelect> RowSource;

  void ParseCommand() override;
  void Execute(TSqlDatabase& database) override;
};

}  // namespace velmora
