// TModelReportList: a report-style list (the look of report_list_look.h) over an
// item model the page's logic owns, with per-column minimum widths for
// FitListColumns and the selected row by model row. The view never owns the
// model. Owned by its page frame through Qt parenting; GUI thread only;
// nothing throws.
#pragma once

#include <QTreeView>

#include <vector>

namespace velmora {

class TModelReportList : public QTreeView {
  Q_OBJECT
 public:
  explicit TModelReportList(QWidget* parent = nullptr);

  int columnCount() const;
  void SetColumnMinWidth(int column, int width);
  int ColumnMinWidth(int column) const;
  // Width of a column as the user sees it: 0 when hidden.
  int VisibleColumnWidth(int column) const;

  // The model row of the selected row, or -1.
  int SelectedRow() const;
  // Selects the whole row and makes it current.
  void SelectRow(int row);

 private:
  std::vector<int> min_widths_;
};

// Fits the list's columns as FitListColumns does for every list of the pages.
void FitListColumns(TModelReportList& list, const std::vector<double>& table,
                    int list_width = -1);

}  // namespace velmora
