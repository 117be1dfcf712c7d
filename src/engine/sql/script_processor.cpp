#include "engine/sql/script_processor.h"

#include "engine/dataset/session.h"
#include "engine/sql/sql_ddl.h"
#include "engine/sql/sql_modify.h"
#include "engine/sql/sql_select.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

[[noreturn]] void FailAt(int code, const TToken& token) {
  throw ETblException(code, "", {token.Text, token.Line, token.Column});
}

}  // namespace

TSQLScriptProcessor::TSQLScriptProcessor(std::string_view sql_text, const TSqlParams* params,
                                         std::int32_t first_line, std::int32_t first_column)
    : lexer_(std::make_unique<TVazuLexer>(sql_text, params, first_line, first_column)) {
  if (lexer_->CommandCount() == 0) throw ETblException(1001);
  while (lexer_->NextCommand()) commands_.push_back(CreateCommand());
}

TSQLScriptProcessor::~TSQLScriptProcessor() = default;

std::unique_ptr<TVazuSQLCommand> TSQLScriptProcessor::CreateCommand() {
  TToken first;
  if (!lexer_->CurrentToken(first)) throw ETblException(1002);
  std::unique_ptr<TVazuSQLCommand> command;
  auto second = [&](int end_code) {
    TToken next;
    if (!lexer_->NextToken(next)) throw ETblException(end_code, "", {first.Line});
    return next;
  };
  if (TVazuLexer::IsReservedWord(first, rw::kSelect) ||
      first.TokenType == TTokenType::tktLeftParenthesis) {
    command = std::make_unique<TVazuSQLUnion>(*lexer_);
  } else if (TVazuLexer::IsReservedWord(first, rw::kInsert)) {
    command = std::make_unique<TVazuSQLInsert>(*lexer_);
  } else if (TVazuLexer::IsReservedWord(first, rw::kUpdate)) {
    command = std::make_unique<TVazuSQLUpdate>(*lexer_);
  } else if (TVazuLexer::IsReservedWord(first, rw::kDelete)) {
    command = std::make_unique<TVazuSQLDelete>(*lexer_);
  } else if (TVazuLexer::IsReservedWord(first, rw::kCreate)) {
    const TToken next = second(2001);
    if (TVazuLexer::IsReservedWord(next, rw::kTable)) {
      command = std::make_unique<TVazuDDLCreateTable>(*lexer_);
    } else if (TVazuLexer::IsReservedWord(next, rw::kUnique) ||
               TVazuLexer::IsReservedWord(next, rw::kIndex)) {
      command = std::make_unique<TVazuDDLCreateIndex>(*lexer_);
    } else {
      FailAt(2002, next);
    }
  } else if (TVazuLexer::IsReservedWord(first, rw::kDrop)) {
    const TToken next = second(2036);
    if (TVazuLexer::IsReservedWord(next, rw::kTable)) {
      command = std::make_unique<TVazuDDLDropTable>(*lexer_);
    } else if (TVazuLexer::IsReservedWord(next, rw::kIndex)) {
      command = std::make_unique<TVazuDDLDropIndex>(*lexer_);
    } else {
      FailAt(2035, next);
    }
  } else if (TVazuLexer::IsReservedWord(first, rw::kAlter)) {
    const TToken next = second(2036);
    if (!TVazuLexer::IsReservedWord(next, rw::kTable)) FailAt(2035, next);
    command = std::make_unique<TVazuDDLAlterTable>(*lexer_);
  } else if (first.TokenType == TTokenType::tktReservedWord) {
    FailAt(1003, first);
  } else {
    FailAt(1059, first);
  }
  command->ParseCommand();
  if (command->IsQuery()) {
    TToken rest;
    if (lexer_->CurrentToken(rest)) FailAt(1006, rest);
  }
  return command;
}

void TSQLScriptProcessor::ExecuteAll(TSqlDatabase& database) {
  Execute(database, 0, commands_.size());
}

void TSQLScriptProcessor::ExecuteLeading(TSqlDatabase& database) {
  Execute(database, 0, commands_.size() - 1);
}

void TSQLScriptProcessor::ExecuteLast(TSqlDatabase& database) {
  Execute(database, commands_.size() - 1, commands_.size());
}

void TSQLScriptProcessor::Execute(TSqlDatabase& database, std::size_t from, std::size_t to) {
  // A statement reads the tables' records directly: no other thread may
  // change them meanwhile.
  TSessionLock lock(database.Session());
  for (std::size_t i = from; i < to; ++i) {
    database.BeginStatement();
    commands_[i]->Execute(database);
    if (i + 1 < commands_.size()) commands_[i].reset();
  }
}

const TVazuSQLCommand* TSQLScriptProcessor::LastCommand() const {
  return commands_.empty() ? nullptr : commands_.back().get();
}

const TSqlResult* TSQLScriptProcessor::ResultDataset() const {
  if (commands_.empty() || !commands_.back()) return nullptr;
  return commands_.back()->ResultDataset();
}

std::int32_t TSQLScriptProcessor::RowsAffected() const {
  if (commands_.empty() || !commands_.back()) return 0;
  return commands_.back()->RowsAffected;
}

const TVazuSQLCommand& TSQLScriptProcessor::ResultOperator() const {
  if (commands_.empty() || !commands_.back() || !commands_.back()->IsQuery()) {
    throw ETblException(1068);
  }
  return *commands_.back();
}

}  // namespace velmora
