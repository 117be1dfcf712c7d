// The My Media list's columns for each media type: caption, width entry (above 1
// pixels, 1 or less a fraction of the remaining width), whether the column sorts
// as numbers, and what fills it. Also the text a row shows in a column and the
// status text of the page. Plain tables; nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/media_row.h"

namespace velmora {

enum class TMediaCellSource { kMediaType, kSize, kFileName, kDetail, kResolution };

struct TMediaColumn {
  std::string_view name;
  double width = 0;
  bool numeric = false;
  TMediaCellSource source = TMediaCellSource::kDetail;
  TMediaDetail detail = TMediaDetail::kTitle;  // for kDetail
};

// The layout of media type 0 (All) to 5 (Software); other indexes give All.
const std::vector<TMediaColumn>& MediaColumns(int mediaType);

// What the row shows in the column: a blank and the media type in the first
// column, the size, the file name, a detail, or width " x " height. Details show
// only on a row filled for the listed type.
std::string MediaCellText(const TMediaRow& row, const TMediaColumn& column);

// " Media files: " + listed + " of " + found.
std::string MediaStatusText(std::int64_t listed, std::int64_t found);

}  // namespace velmora
