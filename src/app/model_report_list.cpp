#include "app/model_report_list.h"

#include <QHeaderView>

#include "app/report_list_look.h"

namespace velmora {

TModelReportList::TModelReportList(QWidget* parent) : QTreeView(parent) {
  ApplyReportListLook(*this);
}

int TModelReportList::columnCount() const {
  return header()->count();
}

void TModelReportList::SetColumnMinWidth(int column, int width) {
  if (column < 0) return;
  const auto at = static_cast<std::size_t>(column);
  if (at >= min_widths_.size()) min_widths_.resize(at + 1, 0);
  min_widths_[at] = width;
}

int TModelReportList::ColumnMinWidth(int column) const {
  const auto at = static_cast<std::size_t>(column);
  return column >= 0 && at < min_widths_.size() ? min_widths_[at] : 0;
}

int TModelReportList::VisibleColumnWidth(int column) const {
  return isColumnHidden(column) ? 0 : columnWidth(column);
}

int TModelReportList::SelectedRow() const {
  if (selectionModel() == nullptr) return -1;
  // Any selected cell names its row: hidden columns need not be selected too.
  const QModelIndexList cells = selectionModel()->selectedIndexes();
  return cells.isEmpty() ? -1 : cells.first().row();
}

void TModelReportList::SelectRow(int row) {
  if (model() == nullptr || row < 0 || row >= model()->rowCount()) return;
  selectionModel()->setCurrentIndex(model()->index(row, 0),
                                    QItemSelectionModel::ClearAndSelect |
                                        QItemSelectionModel::Rows);
}

void FitListColumns(TModelReportList& list, const std::vector<double>& table, int list_width) {
  std::vector<int> min_widths;
  for (std::size_t i = 0; i < table.size(); ++i) {
    min_widths.push_back(list.ColumnMinWidth(static_cast<int>(i)));
  }
  FitViewColumns(list, table, min_widths, list_width);
}

}  // namespace velmora
