// Feeds arbitrary bytes to the history file reader, the history rules and the
// search filter: no input may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/search_filter.h"
#include "search/search_history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velmora::TSearchHistory history;
  history.LoadText(text);
  velmora::TSearchFilter filter(velmora::kFilterMinNameLength, velmora::kFilterMaxNameLength,
                                velmora::kFilterMinSize, velmora::kFilterMaxSize);
  velmora::ApplyFilterOptions(filter, true, true);
  velmora::TSearchHistory added;
  std::int32_t size_value = 0;
  for (const auto& line : history.Entries()) {
    (void)filter.Accepts(line, size_value++);
    added.Add(line);
    if (!added.Entries().empty()) {
      (void)velmora::TSearchHistory::EqualIgnoringCase(line, added.Entries().back());
    }
  }
  return 0;
}
