// Splits a script into its statements at ";" outside quoted strings,
// bracketed names and comments, so that a tool can run (and report) each
// statement on its own. Pure function of its input; never throws except
// std::bad_alloc. An unterminated string or comment runs to the end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct TSqlStatementText {
  std::string Text;  // without the ";"
  int Line = 1;      // line of the statement's first visible character
  int TextLine = 1;  // line and column in the script of Text's first character
  int TextColumn = 1;
};

// The statements of `script`; empty ones (blanks and comments only) are left out.
std::vector<TSqlStatementText> SplitStatements(std::string_view script);

// True when `text` ends with a ";" outside strings and comments (an
// interactive reader has a whole statement).
bool EndsWithTerminator(std::string_view text);

}  // namespace velmora
