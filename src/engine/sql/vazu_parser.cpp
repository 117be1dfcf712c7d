#include "engine/sql/vazu_parser.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "engine/storage/tbl_exception.h"

namespace velmora {

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

TVazuParser::TVazuParser(TVazuLexer& lexer) : lexer_(&lexer) {
  ReadCurrent();
}

bool TVazuParser::ReadCurrent() {
  current_ = lexer_->TokenAtPosition(lexer_->GetPosition());
  if (current_ != nullptr) return true;
  PlaceAtEnd();
  return false;
}

void TVazuParser::PlaceAtEnd() {
  // Past the last token: report the place just after it.
  end_ = TToken{};
  current_ = &end_;
  const auto& commands = lexer_->Commands();
  const std::int32_t cmd = lexer_->CurrentCommand();
  if (cmd < 0 || cmd >= static_cast<std::int32_t>(commands.size())) return;
  const auto& tokens = commands[static_cast<std::size_t>(cmd)].Tokens;
  if (tokens.empty()) return;
  const TToken& last = tokens.back();
  end_.Line = last.Line;
  end_.Column = last.Column + static_cast<std::int32_t>(last.Text.size());
}

bool TVazuParser::NextToken() {
  lexer_->Advance();
  return ReadCurrent();
}

void TVazuParser::NextTokenOrFail(int code) {
  if (!NextToken()) Fail(code);
}

bool TVazuParser::ExpectNextToken(std::initializer_list<TTokenType> kinds, int code, bool fail) {
  if (!NextToken()) {
    if (fail) Fail(1008);
    return false;
  }
  if (kinds.size() == 0 || code == -1) return true;
  if (std::find(kinds.begin(), kinds.end(), current_->TokenType) != kinds.end()) return true;
  if (fail) Fail(code);
  return false;
}

void TVazuParser::RestorePosition(std::int32_t position) {
  lexer_->SetPosition(position);
  ReadCurrent();
}

bool TVazuParser::IsText(std::string_view text) const noexcept {
  return current_->TokenType == TTokenType::tktString && current_->Text == text;
}

bool TVazuParser::IsNameToken(bool allow_quoted, bool allow_reserved) const noexcept {
  switch (current_->TokenType) {
    case TTokenType::tktString:
    case TTokenType::tktBracketedString:
      return true;
    case TTokenType::tktQuotedString:
      return allow_quoted;
    case TTokenType::tktReservedWord:
      return allow_reserved;
    default:
      return false;
  }
}

void TVazuParser::Fail(int code) const {
  FailWith(code, {});
}

void TVazuParser::FailExpected(int code, std::string_view expected) const {
  FailWith(code, {std::string(expected)});
}

void TVazuParser::FailFunction(int code, std::string_view function) const {
  FailWith(code, {std::string(function)});
}

void TVazuParser::FailWith(int code, std::vector<std::string> texts) const {
  const std::string_view templ = ETblException::TemplateText(ETblException::TemplateForCode(code));
  auto count = [&](std::string_view what) {
    int n = 0;
    for (std::size_t at = templ.find(what); at != std::string_view::npos;
         at = templ.find(what, at + what.size())) {
      ++n;
    }
    return n;
  };
  const int texts_wanted = count("%s");
  const int numbers_wanted = count("%d");
  std::vector<TblArg> args;
  for (int i = 0; i < texts_wanted; ++i) {
    if (static_cast<std::size_t>(i) < texts.size()) {
      args.emplace_back(texts[static_cast<std::size_t>(i)]);
    } else {
      args.emplace_back(current_->Text);
    }
  }
  if (numbers_wanted >= 1) args.emplace_back(current_->Line);
  if (numbers_wanted >= 2) args.emplace_back(current_->Column);
  throw ETblException(code, "", std::move(args));
}

TNestingScope TVazuParser::EnterNesting() {
  TParseBudget& budget = lexer_->Budget();
  if (budget.Depth >= kMaxParseNesting) Fail(1090);
  return TNestingScope(budget);
}

void TVazuParser::CountStep() {
  if (++lexer_->Budget().Steps > kMaxParseSteps) Fail(1090);
}

}  // namespace velmora
