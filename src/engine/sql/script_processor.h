// TSQLScriptProcessor: the entry point of the SQL engine. Splits the text of
// a request into commands with the lexer, creates and parses one command
// object per command by its first keywords (all before anything runs),
// executes them in order and keeps the last command with its result.
//
// The processor owns the lexer and the commands; the parameter list and the
// database are borrowed. The constructor throws the parse errors
// (ETblException 1001 to 1006, 1059, 2001 to 2069 and every command's
// codes); ExecuteAll throws the first execution failure, after which the
// commands before it keep their effects.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/sql/sql_command.h"
#include "engine/sql/sql_params.h"
#include "engine/sql/vazu_lexer.h"

namespace velmora {

class TSQLScriptProcessor {
 public:
  // `first_line` and `first_column` place the text inside a longer script.
  TSQLScriptProcessor(std::string_view sql_text, const TSqlParams* params,
                      std::int32_t first_line = 1, std::int32_t first_column = 1);
  ~TSQLScriptProcessor();
  TSQLScriptProcessor(const TSQLScriptProcessor&) = delete;
  TSQLScriptProcessor& operator=(const TSQLScriptProcessor&) = delete;

  std::int32_t CommandCount() const noexcept { return static_cast<std::int32_t>(commands_.size()); }
  // Runs every command; only the last one is kept afterwards.
  void ExecuteAll(TSqlDatabase& database);
  // ExecuteAll in two steps: every command but the last, then the last.
  void ExecuteLeading(TSqlDatabase& database);
  void ExecuteLast(TSqlDatabase& database);
  // The last command, parsed (and run once ExecuteLast ran); nullptr
  // after a failed run.
  const TVazuSQLCommand* LastCommand() const;
  // The last command's rows; nullptr when it has none.
  const TSqlResult* ResultDataset() const;
  // Rows changed by the last command.
  std::int32_t RowsAffected() const;
  // Fails with 1068 when the last command is no query.
  const TVazuSQLCommand& ResultOperator() const;

 private:
  std::unique_ptr<TVazuSQLCommand> CreateCommand();
  void Execute(TSqlDatabase& database, std::size_t from, std::size_t to);
  std::unique_ptr<TVazuLexer> lexer_;
  std::vector<std::unique_ptr<TVazuSQLCommand>> commands_;
};

}  // namespace velmora
