#include "app/report_list.h"

#include "app/report_list_look.h"

namespace velmora {

TReportList::TReportList(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("TReportList"));
  ApplyReportListLook(*this);
}

void TReportList::SetColumns(const QStringList& captions) {
  clear();
  setColumnCount(static_cast<int>(captions.size()));
  setHeaderLabels(captions);
  min_widths_.assign(static_cast<std::size_t>(captions.size()), 0);
}

void TReportList::SetColumnMinWidth(int column, int width) {
  if (column < 0) return;
  if (static_cast<std::size_t>(column) >= min_widths_.size()) {
    min_widths_.resize(static_cast<std::size_t>(column) + 1, 0);
  }
  min_widths_[static_cast<std::size_t>(column)] = width;
}

int TReportList::ColumnMinWidth(int column) const {
  if (column < 0 || static_cast<std::size_t>(column) >= min_widths_.size()) return 0;
  return min_widths_[static_cast<std::size_t>(column)];
}

int TReportList::VisibleColumnWidth(int column) const {
  return isColumnHidden(column) ? 0 : columnWidth(column);
}

}  // namespace velmora
