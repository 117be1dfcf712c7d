// TParams: an ordered name=value text list that carries a file's details between the
// analyzer, the library store and the pages, and reads fetched key=value start-up data.
// The object owns its lines; it is not thread-safe (one owner at a time). Names are
// trimmed of blanks and control characters and compared without ASCII letter case.
// Nothing here throws except std::bad_alloc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TParams {
 public:
  explicit TParams(char separator = '=') : separator_(separator) {}

  void Clear() { lines_.clear(); }

  // Adds name+separator+value, or replaces the value of the line with that name in
  // place (keeping the name as that line spells it); an empty value deletes the line.
  // A name that is empty after trimming or contains the separator is ignored.
  void SetValue(std::string_view name, std::string_view value);

  // The value stored under the name; empty when the name is absent.
  std::string GetValue(std::string_view name) const;

  // Clears the list and loads one pair per line (lines end with CR LF or LF); lines
  // without the separator are skipped.
  void SetText(std::string_view text);

  // All lines, each followed by CR LF; SetText of the result gives the same list.
  std::string Text() const;

  // Access in insertion order. Each line is name + separator + value.
  std::size_t Count() const { return lines_.size(); }
  const std::string& Line(std::size_t index) const { return lines_.at(index); }
  std::string Name(std::size_t index) const;
  std::string Value(std::size_t index) const;
  const std::vector<std::string>& Lines() const { return lines_; }
  char Separator() const { return separator_; }

 private:
  // Index of the line whose name equals `name` (already trimmed), or npos.
  std::size_t IndexOfName(std::string_view name) const;

  char separator_;
  std::vector<std::string> lines_;
};

}  // namespace velmora
