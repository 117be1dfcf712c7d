/*
 * Cuts a script at each ";" that lies outside quoted strings, bracketed names and comments, and
 * keeps every piece that holds more than blanks and comments. Walk finds the cuts in one
 * left-to-right scan. SplitStatements turns each piece into its text and its place in the script.
 * EndsWithTerminator asks only whether anything but comments follows the last cut.
 */
#include "engine/sql/statement_splitter.h"

#include <cctype>

namespace velmora {
namespace {

bool HasContent(std::string_view text) {
  // A statement of blanks and comments only is empty.
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      return true;
    }
  }
  return false;
}

// Walks the script; calls `cut` with the offset of every top-level ";".
template <typename Cut>
void Walk(std::string_view s, Cut cut) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // Inside quotes or brackets a doubled closing character, as in 'it''s', does not end the run,
    // so no ";" inside one is ever a cut.
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      ++i;
      while (i < s.size()) {
        if (s[i] == close) {
          if (i + 1 < s.size() && s[i + 1] == close) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      if (i < s.size()) ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const std::size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else {
      if (c == ';') cut(i);
      ++i;
    }
  }
}

}  // namespace

std::vector<TSqlStatementText> SplitStatements(std::string_view script) {
  std::vector<TSqlStatementText> out;
  std::size_t start = 0;
  int line = 1;
  int start_line = 1;
  std::size_t counted = 0;
  // Counts newlines only forward from where the last call stopped, so positions must never
  // decrease; start and start + first only grow from one emit to the next.
  auto line_at = [&](std::size_t pos) {
    for (; counted < pos; ++counted) {
      if (script[counted] == '\n') ++line;
    }
    return line;
  };
  auto emit = [&](std::size_t end) {
    const std::string_view piece = script.substr(start, end - start);
    if (HasContent(piece)) {
      std::size_t first = 0;
      while (first < piece.size() && std::isspace(static_cast<unsigned char>(piece[first]))) {
        ++first;
      }
      const std::size_t line_start =
          start == 0 ? std::string_view::npos : script.rfind('\n', start - 1);
      const std::size_t column_offset =
          start == 0 ? 0 : (line_start == std::string_view::npos ? start : start - line_start - 1);
      const int first_line = line_at(start);
      start_line = line_at(start + first);
      std::string text(piece);
      out.push_back(TSqlStatementText{std::move(text), start_line, first_line,
                                      static_cast<int>(column_offset) + 1});
    }
  };
  Walk(script, [&](std::size_t at) {
    emit(at);
    start = at + 1;
  });
  emit(script.size());
  return out;
}

bool EndsWithTerminator(std::string_view text) {
  std::size_t last_cut = std::string_view::npos;
  Walk(text, [&](std::size_t at) { last_cut = at; });
  if (last_cut == std::string_view::npos) return false;
  // So "select 1; -- done" counts as ended.
  return !HasContent(text.substr(last_cut + 1));
}

}  // namespace velmora
