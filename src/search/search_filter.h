// TSearchFilter: judges a search result by its file name and size before the
// Search page lists it. Plain value object: no locks, not thread-safe, nothing
// throws except std::bad_alloc. The shared instance lives in the shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TSearchFilter {
 public:
  // A limit below 0 turns its check off; the program uses -1.
  static constexpr std::int32_t kNoLimit = -1;

  TSearchFilter(std::int32_t min_name_length, std::int32_t max_name_length, std::int32_t min_size,
                std::int32_t max_size);

  void ClearFamilyWords() { family_words_.clear(); }
  void ClearRiskyExtensions() { risky_extensions_.clear(); }
  // Both lists stay sorted without duplicates; an empty text is ignored.
  void AddFamilyWord(std::string_view word);
  void AddRiskyExtension(std::string_view extension);

  // True when the result may be shown. `size` is the 32-bit size the core reports,
  // so files of 2 GB or more arrive negative and fail the minimum size.
  bool Accepts(std::string_view file_name, std::int32_t size) const;

  // True when some entry occurs in `text`, comparing ASCII letters without case.
  static bool ContainsAnyOf(const std::vector<std::string>& list, std::string_view text);
  // The name's text from its last "." on, the point included; empty when the last
  // path component has no point.
  static std::string_view ExtensionOf(std::string_view file_name);

  const std::vector<std::string>& FamilyWords() const { return family_words_; }
  const std::vector<std::string>& RiskyExtensions() const { return risky_extensions_; }
  std::int32_t MinNameLength() const { return min_name_length_; }
  std::int32_t MaxNameLength() const { return max_name_length_; }
  std::int32_t MinSize() const { return min_size_; }
  std::int32_t MaxSize() const { return max_size_; }

 private:
  std::int32_t min_name_length_;
  std::int32_t max_name_length_;
  std::int32_t min_size_;
  std::int32_t max_size_;
  std::vector<std::string> family_words_;
  std::vector<std::string> risky_extensions_;
};

// Limits of the program's shared filter.
inline constexpr std::int32_t kFilterMinNameLength = 5;
inline constexpr std::int32_t kFilterMaxNameLength = TSearchFilter::kNoLimit;
inline constexpr std::int32_t kFilterMinSize = 1;
inline constexpr std::int32_t kFilterMaxSize = TSearchFilter::kNoLimit;

// Refills both word lists from the two filter options.
void ApplyFilterOptions(TSearchFilter& filter, bool family_filter, bool filter_virus_files);

}  // namespace velmora
