#include "app/report_list_look.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

#include "app/shell_helpers.h"

namespace velmora {

void ApplyReportListLook(QTreeView& view) {
  view.setRootIsDecorated(false);
  view.setItemsExpandable(false);
  // Rows of one height let the view place long lists without measuring each row.
  view.setUniformRowHeights(true);
  view.setSelectionMode(QAbstractItemView::SingleSelection);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setEditTriggers(QAbstractItemView::NoEditTriggers);
  view.setFrameShape(QFrame::NoFrame);
  view.setAlternatingRowColors(true);
  view.setAllColumnsShowFocus(true);
  view.setSortingEnabled(false);  // pages sort with their own comparison rules
  view.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QPalette colours = view.palette();
  colours.setColor(QPalette::AlternateBase, ColourFromValue(kOddRowColourValue));
  // Keep the selection visible when the list loses the focus.
  for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
    colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
  }
  view.setPalette(colours);
  QHeaderView* top = view.header();
  top->setStretchLastSection(false);
  top->setSectionsMovable(false);
  top->setSectionsClickable(true);  // every page sorts by a click on a caption
  top->setHighlightSections(false);
  top->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  top->setMinimumSectionSize(0);
  AttachSystemImageList(view);
}

void FitViewColumns(QTreeView& view, const std::vector<double>& table,
                    const std::vector<int>& min_widths, int list_width) {
  if (list_width < 0) {
    list_width = view.viewport()->width();
  } else if (view.verticalScrollBar()->maximum() > 0) {
    list_width -= view.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &view);
  }
  const std::vector<int> widths = ComputeColumnWidths(list_width, table, min_widths);
  const int columns = std::min(view.header()->count(), static_cast<int>(widths.size()));
  for (int column = 0; column < columns; ++column) {
    const int width = widths[static_cast<std::size_t>(column)];
    view.setColumnHidden(column, width == 0);
    if (width > 0) view.setColumnWidth(column, width);
  }
}

}  // namespace velmora
