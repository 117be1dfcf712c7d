// The look every report-style list of the pages shares (whole-row selection
// kept visible when unfocused, read-only, no border, pale blue odd rows, left
// captions, small file icons) and the one way their columns are fitted.
// GUI thread only; nothing throws.
#pragma once

#include <vector>

class QTreeView;

namespace velmora {

// Windows colour value 16775408 (0x00BBGGRR): the background of odd rows.
inline constexpr unsigned kOddRowColourValue = 16775408;

void ApplyReportListLook(QTreeView& view);

// Column widths from a table of entries: above 1 pixels (raised to the
// column's minimum), 1 or less a fraction of what the fixed columns leave; a
// column that comes out at 0 is hidden. `list_width` below 0 takes the view's
// own client width; otherwise a vertical scroll bar's width is taken off it.
void FitViewColumns(QTreeView& view, const std::vector<double>& table,
                    const std::vector<int>& min_widths, int list_width);

}  // namespace velmora
