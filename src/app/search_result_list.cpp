#include "app/search_result_list.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

#include "app/report_list.h"
#include "app/search_result_icons.h"
#include "app/shell_helpers.h"

namespace velmora {

TSearchResultList::TSearchResultList(QWidget* parent) : QTreeView(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  // Rows of one height let the view place 10,000 rows without measuring each.
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setAlternatingRowColors(true);
  setAllColumnsShowFocus(true);
  setSortingEnabled(false);  // the page sorts with its own comparison rules
  setTextElideMode(Qt::ElideRight);
  setContextMenuPolicy(Qt::CustomContextMenu);
  QPalette pal = palette();
  pal.setColor(QPalette::AlternateBase, ColourFromValue(kOddRowColourValue));
  pal.setColor(QPalette::Inactive, QPalette::Highlight,
               pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(pal);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setSectionsClickable(true);
  header()->setHighlightSections(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header()->setMinimumSectionSize(0);
  header()->setSectionResizeMode(QHeaderView::Interactive);
  setItemDelegate(new TSearchResultIcons(this));
  AttachSystemImageList(*this);
}

int TSearchResultList::columnCount() const {
  return header()->count();
}

void TSearchResultList::SetColumnMinWidth(int column, int width) {
  if (column < 0) return;
  const auto at = static_cast<std::size_t>(column);
  if (at >= min_widths_.size()) min_widths_.resize(at + 1, 0);
  min_widths_[at] = width;
}

int TSearchResultList::ColumnMinWidth(int column) const {
  if (column < 0 || static_cast<std::size_t>(column) >= min_widths_.size()) return 0;
  return min_widths_[static_cast<std::size_t>(column)];
}

int TSearchResultList::VisibleColumnWidth(int column) const {
  return isColumnHidden(column) ? 0 : columnWidth(column);
}

void TSearchResultList::FitColumns(const std::vector<double>& table, int list_width) {
  if (list_width < 0) {
    list_width = viewport()->width();
  } else if (verticalScrollBar()->maximum() > 0) {
    list_width -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  }
  const std::vector<int> widths = ComputeColumnWidths(list_width, table, min_widths_);
  const int columns = std::min(columnCount(), static_cast<int>(widths.size()));
  for (int i = 0; i < columns; ++i) {
    const int width = widths[static_cast<std::size_t>(i)];
    setColumnHidden(i, width == 0);
    if (width > 0) setColumnWidth(i, width);
  }
}

int TSearchResultList::SelectedRow() const {
  if (selectionModel() == nullptr) return -1;
  // Any selected cell names its row: the hidden "Tag" column may be left out
  // of a row selected with the mouse.
  const QModelIndexList cells = selectionModel()->selectedIndexes();
  return cells.isEmpty() ? -1 : cells.first().row();
}

void TSearchResultList::SelectRow(int row) {
  if (model() == nullptr || row < 0 || row >= model()->rowCount()) return;
  const QModelIndex index = model()->index(row, 0);
  selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FitListColumns(TSearchResultList& list, const std::vector<double>& table, int list_width) {
  list.FitColumns(table, list_width);
}

}  // namespace velmora
