#include "app/transfers_list.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>

#include "app/report_list.h"
#include "app/shell_helpers.h"

namespace velmora {

TTransferList::TTransferList(QWidget* parent) : QTreeView(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);  // rows are laid out without asking every row: long lists stay fast
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setAlternatingRowColors(true);
  setAllColumnsShowFocus(true);
  setSortingEnabled(false);  // the page sorts once per header click, by its own rules
  QPalette colours = palette();
  colours.setColor(QPalette::AlternateBase, ColourFromValue(kOddRowColourValue));
  for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
    colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
  }
  setPalette(colours);
  QHeaderView* top = header();
  top->setStretchLastSection(false);
  top->setSectionsMovable(false);
  top->setSectionsClickable(true);
  top->setHighlightSections(false);
  top->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  top->setMinimumSectionSize(0);
  AttachSystemImageList(*this);
}

void TTransferList::SetColumnMinWidth(int column, int width) {
  if (column < 0) return;
  const auto at = static_cast<std::size_t>(column);
  if (at >= min_widths_.size()) min_widths_.resize(at + 1, 0);
  min_widths_[at] = width;
}

int TTransferList::ColumnMinWidth(int column) const {
  const auto at = static_cast<std::size_t>(column);
  return column >= 0 && at < min_widths_.size() ? min_widths_[at] : 0;
}

int TTransferList::SelectedRow() const {
  if (selectionModel() == nullptr) return -1;
  // Any selected cell names its row: hidden columns need not be selected too.
  const QModelIndexList cells = selectionModel()->selectedIndexes();
  return cells.isEmpty() ? -1 : cells.first().row();
}

void FitListColumns(TTransferList& list, const std::vector<double>& table, int list_width) {
  if (list_width < 0) {
    list_width = list.viewport()->width();
  } else if (list.verticalScrollBar()->maximum() > 0) {
    list_width -= list.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &list);
  }
  std::vector<int> minimum(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    minimum[i] = list.ColumnMinWidth(static_cast<int>(i));
  }
  const std::vector<int> widths = ComputeColumnWidths(list_width, table, minimum);
  const int count = list.model() != nullptr ? list.model()->columnCount() : 0;
  for (int column = 0; column < std::min(count, static_cast<int>(widths.size())); ++column) {
    const int width = widths[static_cast<std::size_t>(column)];
    list.setColumnHidden(column, width == 0);
    if (width > 0) list.setColumnWidth(column, width);
  }
}

}  // namespace velmora
