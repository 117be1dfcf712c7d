// TTransferList: the report-style view of one transfer list (whole-row
// selection kept when unfocused, read-only, no border, small file icons, pale
// blue odd rows) over a model of the transfers library, with per-column
// minimum widths for FitListColumns. Owned by the Transfers page through Qt
// parenting; GUI thread only; nothing throws.
#pragma once

#include <QTreeView>

#include <vector>

namespace velmora {

class TTransferList : public QTreeView {
  Q_OBJECT
 public:
  explicit TTransferList(QWidget* parent = nullptr);

  void SetColumnMinWidth(int column, int width);
  int ColumnMinWidth(int column) const;
  // The model row of the selected row, or -1.
  int SelectedRow() const;

 private:
  std::vector<int> min_widths_;
};

// Column widths from a table of entries, as for the other report lists: above 1
// pixels (raised to the column's minimum), 1 or less a fraction of what the
// fixed columns leave; a column that comes out at 0 is hidden. `list_width`
// below 0 takes the list's own client width.
void FitListColumns(TTransferList& list, const std::vector<double>& table, int list_width = -1);

}  // namespace velmora
