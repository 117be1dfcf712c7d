#include "search/search_filter.h"

#include <algorithm>
#include <array>

namespace velmora {
namespace {

constexpr std::array<std::string_view, 9> kRiskyExtensions = {"bat", "com", "doc", "dot", "exe",
                                                              "htm", "url", "vbs", "xls"};

constexpr std::array<std::string_view, 25> kFamilyWords = {
    "anal", "ass",    "asshole",  "blowjob",   "bondage", "cock",  "cum",  "cunt",  "facial",
    "fuck", "incest", "kimberly", "masturbat", "nipple",  "penis", "porn", "pussy", "sex",
    "suck", "teen",   "tit",      "twat",      "vagina",  "whore", "xxx"};

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return AsciiLower(c); });
  return out;
}

void InsertSorted(std::vector<std::string>& list, std::string_view text) {
  if (text.empty()) return;
  auto it = std::lower_bound(list.begin(), list.end(), text);
  if (it != list.end() && *it == text) return;
  list.insert(it, std::string(text));
}

// Characters, not bytes: UTF-8 continuation bytes do not count.
std::size_t CharacterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool LimitHits(std::int32_t limit, bool below, std::int64_t value) {
  if (limit < 0) return false;
  return below ? value < limit : value > limit;
}

}  // namespace

TSearchFilter::TSearchFilter(std::int32_t min_name_length, std::int32_t max_name_length,
                             std::int32_t min_size, std::int32_t max_size)
    : min_name_length_(min_name_length),
      max_name_length_(max_name_length),
      min_size_(min_size),
      max_size_(max_size) {}

void TSearchFilter::AddFamilyWord(std::string_view word) {
  InsertSorted(family_words_, word);
}

void TSearchFilter::AddRiskyExtension(std::string_view extension) {
  InsertSorted(risky_extensions_, extension);
}

bool TSearchFilter::Accepts(std::string_view file_name, std::int32_t size) const {
  const auto length = static_cast<std::int64_t>(CharacterCount(file_name));
  if (LimitHits(min_name_length_, true, length)) return false;
  if (LimitHits(max_name_length_, false, length)) return false;
  if (LimitHits(min_size_, true, size)) return false;
  if (LimitHits(max_size_, false, size)) return false;
  if (ContainsAnyOf(family_words_, file_name)) return false;
  if (ContainsAnyOf(risky_extensions_, ExtensionOf(file_name))) return false;
  return true;
}

bool TSearchFilter::ContainsAnyOf(const std::vector<std::string>& list, std::string_view text) {
  const std::string haystack = AsciiLower(text);
  return std::any_of(list.begin(), list.end(), [&haystack](const std::string& entry) {
    return haystack.find(AsciiLower(entry)) != std::string::npos;
  });
}

std::string_view TSearchFilter::ExtensionOf(std::string_view file_name) {
  const auto dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  const auto separator = file_name.find_last_of("/\\");
  if (separator != std::string_view::npos && separator > dot) return {};
  return file_name.substr(dot);
}

void ApplyFilterOptions(TSearchFilter& filter, bool family_filter, bool filter_virus_files) {
  filter.ClearRiskyExtensions();
  filter.ClearFamilyWords();
  if (filter_virus_files) {
    for (auto extension : kRiskyExtensions) filter.AddRiskyExtension(extension);
  }
  if (family_filter) {
    for (auto word : kFamilyWords) filter.AddFamilyWord(word);
  }
}

}  // namespace velmora
