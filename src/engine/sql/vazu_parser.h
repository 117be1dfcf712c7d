// TVazuParser: base of the expression parser and of every SQL command
// parser. Reads tokens of the lexer's current command by position, saves and
// restores positions for backtracking, and raises the engine's parse errors
// with the offending token's text, line and column.
//
// The lexer is not owned and must outlive the parser. A parse budget shared
// by everything parsed from one lexer bounds nesting depth and total work,
// so hostile text fails with an error instead of exhausting the stack.
// Every failing call throws ETblException.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/vazu_lexer.h"

namespace velmora {

// Deepest nesting of parentheses, subqueries and set operations accepted.
constexpr int kMaxParseNesting = 150;
// Longest chain of OR, "*" or "/" operators (they nest one level each), of
// set operations, and most tables in one SELECT.
constexpr int kMaxOperatorChain = 1000;
constexpr int kMaxSetOperations = 200;
constexpr int kMaxTableReferences = 64;
// Grammar steps allowed for one command before it is refused.
constexpr std::int64_t kMaxParseSteps = 2'000'000;

// Keeps one nesting level for the life of a scope.
class TNestingScope {
 public:
  explicit TNestingScope(TParseBudget& budget) : budget_(budget) { ++budget_.Depth; }
  ~TNestingScope() { --budget_.Depth; }
  TNestingScope(const TNestingScope&) = delete;
  TNestingScope& operator=(const TNestingScope&) = delete;

 private:
  TParseBudget& budget_;
};

class TVazuParser {
 public:
  explicit TVazuParser(TVazuLexer& lexer);
  virtual ~TVazuParser() = default;
  TVazuParser(const TVazuParser&) = delete;
  TVazuParser& operator=(const TVazuParser&) = delete;

  TVazuLexer& Lexer() const noexcept { return *lexer_; }
  const TToken& Current() const noexcept { return *current_; }

 protected:
  // Re-reads the token at the lexer position; false past the end.
  bool ReadCurrent();
  // Gives an absent current token the line and column after the last one.
  void PlaceAtEnd();
  bool HasToken() const noexcept { return current_->TokenType != TTokenType::tktNone; }
  // Reads the next token; false when there is none.
  bool NextToken();
  // As NextToken; fails with `code` when there is none.
  void NextTokenOrFail(int code);
  // Reads the next token; a missing one fails with 1008 when `fail`; a token
  // whose kind is not in `kinds` (when given) fails with `code` when `fail`
  // or returns false.
  bool ExpectNextToken(std::initializer_list<TTokenType> kinds, int code, bool fail);
  std::int32_t SavePosition() const noexcept { return lexer_->GetPosition(); }
  void RestorePosition(std::int32_t position);

  bool Is(std::uint8_t word) const noexcept { return TVazuLexer::IsReservedWord(*current_, word); }
  bool IsText(std::string_view text) const noexcept;
  bool IsKind(TTokenType kind) const noexcept { return current_->TokenType == kind; }
  // A word, quoted string, bracketed name or reserved word.
  bool IsNameToken(bool allow_quoted = true, bool allow_reserved = true) const noexcept;

  // Fails with `code` at the current token (text, line, column), or with
  // the line only when the code's message is the unexpected-end one.
  [[noreturn]] void Fail(int code) const;
  // Fails with a message of the form "Token '%s' expected, but '%s' found".
  [[noreturn]] void FailExpected(int code, std::string_view expected) const;
  // Fails with a message that names a function before the token.
  [[noreturn]] void FailFunction(int code, std::string_view function) const;
  // Fills the code's message: `texts` first, the token's text for further
  // "%s", then its line and column for the "%d" places.
  [[noreturn]] void FailWith(int code, std::vector<std::string> texts) const;

  // Fails with code 1090 past kMaxParseNesting; the scope keeps the level.
  [[nodiscard]] TNestingScope EnterNesting();
  // Fails with code 1090 past kMaxParseSteps.
  void CountStep();

  // The lexer's token at its position, or end_ past the last one. Tokens
  // are not copied: the lexer keeps them unchanged while parsers read it.
  const TToken* current_ = &end_;

 private:
  TVazuLexer* lexer_;
  TToken end_;
};

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;

}  // namespace velmora
