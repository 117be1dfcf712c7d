// TSearchHistory: the list of past search texts, newest first, kept in
// Data/SearchKeys.txt (one entry per line, CR LF line ends). The shared state owns
// the one instance; the Search page's query box shows it. Not thread-safe (GUI
// thread only). Nothing throws except std::bad_alloc: files that cannot be read or
// written are reported by return values and leave the list usable.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TSearchHistory {
 public:
  static constexpr std::size_t kMaxEntries = 20;
  // A history file larger than this is read only up to this size.
  static constexpr std::size_t kMaxFileBytes = 1 << 20;
  static constexpr std::string_view kFileName = "SearchKeys.txt";

  const std::vector<std::string>& Entries() const { return entries_; }
  std::size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }

  // Replaces the list by the file's lines (ended by CR LF, CR or LF; empty lines
  // skipped, at most kMaxEntries kept) when the file exists and can be read;
  // otherwise leaves the list as it is and answers false.
  bool Load(const std::filesystem::path& file);
  // Replaces the list by the lines of `text` (at most kMaxFileBytes of it).
  void LoadText(std::string_view text);
  // Writes every entry followed by CR LF, replacing the file as a whole.
  bool Save(const std::filesystem::path& file) const;
  // Inserts the text at the top unless an entry equals it without regard to case
  // (then the list keeps its order); keeps at most kMaxEntries. Line breaks inside
  // the text become spaces so the file keeps one entry per line. Answers whether
  // the list changed.
  bool Add(std::string_view text);
  // Empties the list and deletes the file when it exists.
  void Clear(const std::filesystem::path& file);

  // Case-insensitive equality of two UTF-8 texts (full Unicode case folding).
  static bool EqualIgnoringCase(std::string_view a, std::string_view b);

 private:
  std::vector<std::string> entries_;
};

}  // namespace velmora
