#include "search/search_history.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace velmora {
namespace {

// Empty lines carry no search and are skipped; the program never keeps more than
// kMaxEntries, so further lines of an edited or damaged file are ignored.
std::vector<std::string> SplitLines(std::string_view text, std::size_t max_lines) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size() && lines.size() < max_lines) {
    auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') {
      ++start;
    }
  }
  return lines;
}

}  // namespace

bool TSearchHistory::Load(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string text(kMaxFileBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return false;
  text.resize(static_cast<std::size_t>(in.gcount()));
  LoadText(text);
  return true;
}

void TSearchHistory::LoadText(std::string_view text) {
  entries_ = SplitLines(text.substr(0, std::min(text.size(), kMaxFileBytes)), kMaxEntries);
}

bool TSearchHistory::Save(const std::filesystem::path& file) const {
  // Write beside the target and rename, so a failed write never leaves half a file.
  std::filesystem::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const auto& entry : entries_) out << entry << "\r\n";
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

bool TSearchHistory::Add(std::string_view text) {
  std::string entry(text);
  std::replace_if(
      entry.begin(), entry.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  const bool present =
      std::any_of(entries_.begin(), entries_.end(),
                  [&entry](const std::string& e) { return EqualIgnoringCase(e, entry); });
  if (present) return false;
  entries_.insert(entries_.begin(), std::move(entry));
  if (entries_.size() > kMaxEntries) entries_.resize(kMaxEntries);
  return true;
}

void TSearchHistory::Clear(const std::filesystem::path& file) {
  entries_.clear();
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

bool TSearchHistory::EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin())) return true;
  const auto ua =
      icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
  const auto ub =
      icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
  return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace velmora
