// TVazuSQLCommand: base of every SQL command object. A command is created on
// the lexer positioned at its command, parsed by ParseCommand, and carried
// out by Execute against a database. Commands with rows hand out a
// TSqlResult that lives as long as the command.
//
// Commands own their parsed parts (expressions, sub-selects); the database
// and lexer are borrowed. Parse and execution failures throw ETblException
// (key violations throw ESqlKeyViolation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/sql_store.h"
#include "engine/sql/vazu_parser.h"

namespace velmora {

// The rows a query produced, with its columns' names, types and sizes.
struct TSqlResult {
  std::vector<std::string> ColumnNames;
  std::vector<FieldType> ColumnTypes;
  std::vector<int> ColumnSizes;
  std::vector<TSqlRow> Rows;
};

class TVazuSQLCommand : public TVazuParser {
 public:
  using TVazuParser::TVazuParser;

  bool InMemory = false;
  // Rows changed by INSERT, UPDATE and DELETE (-1 after an AutoInc failure).
  std::int32_t RowsAffected = 0;

  virtual void ParseCommand() = 0;
  virtual void Execute(TSqlDatabase& database) = 0;
  // The rows of a query; nullptr for other commands.
  virtual const TSqlResult* ResultDataset() const { return nullptr; }
  // Whether the command is a query (SELECT or a set operation).
  virtual bool IsQuery() const { return false; }
};

}  // namespace velmora
