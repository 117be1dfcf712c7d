#include "media/media_sort_order.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>

namespace velmora {
namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

std::int64_t NumberOrZero(const std::string& text) {
  std::int64_t value = 0;
  return ParseSizeText(text, value) ? value : 0;
}

int Sign(std::int64_t a, std::int64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

void TMediaSortOrder::Click(int column) {
  descending_ = column == column_ ? !descending_ : false;
  column_ = column;
}

int TMediaSortOrder::CompareTexts(const std::string& a, const std::string& b, bool numeric) {
  if (numeric) return Sign(NumberOrZero(a), NumberOrZero(b));
  const int c = LowerAscii(a).compare(LowerAscii(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void TMediaSortOrder::Apply(std::vector<TMediaRow>& rows,
                            const std::vector<TMediaColumn>& columns) const {
  if (column_ < 0 || column_ >= static_cast<int>(columns.size())) return;
  const TMediaColumn& column = columns[static_cast<std::size_t>(column_)];
  // Keys once per row, not per comparison.
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (column.numeric) {
    std::vector<std::int64_t> keys(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) keys[i] = NumberOrZero(MediaCellText(rows[i], column));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return descending_ ? keys[b] < keys[a] : keys[a] < keys[b];
    });
  } else {
    std::vector<std::string> keys(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) keys[i] = LowerAscii(MediaCellText(rows[i], column));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return descending_ ? keys[b] < keys[a] : keys[a] < keys[b];
    });
  }
  std::vector<TMediaRow> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

}  // namespace velmora
