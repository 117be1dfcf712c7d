// TSearchResultList: the Search page's results list, a report-style view over
// TSearchResultsModel (whole-row selection, read-only, no border, small file
// icons, pale blue odd rows, selection kept when unfocused) with per-column
// minimum widths for FitListColumns. The view never owns the model. Owned by
// its page frame through Qt parenting. GUI thread only; nothing throws.
#pragma once

#include <QTreeView>

#include <vector>

namespace velmora {

class TSearchResultList : public QTreeView {
  Q_OBJECT
 public:
  explicit TSearchResultList(QWidget* parent = nullptr);

  int columnCount() const;
  void SetColumnMinWidth(int column, int width);
  int ColumnMinWidth(int column) const;
  // Width of a column as the user sees it: 0 when hidden.
  int VisibleColumnWidth(int column) const;
  // Applies ComputeColumnWidths (shell_helpers.h) as FitListColumns does for
  // the other lists.
  void FitColumns(const std::vector<double>& table, int list_width = -1);

  // The selected row, or -1.
  int SelectedRow() const;
  // Selects the whole row and makes it current.
  void SelectRow(int row);

 private:
  std::vector<int> min_widths_;
};

// FitListColumns for the results list, so callers fit every list alike.
void FitListColumns(TSearchResultList& list, const std::vector<double>& table,
                    int list_width = -1);

}  // namespace velmora
