// TReportList: the report-style list the pages use (whole-row selection,
// read-only, no border, small file icons, pale blue odd rows) with per-column
// minimum widths for FitListColumns. Owned by its page frame through Qt
// parenting. GUI thread only; nothing throws.
#pragma once

#include <QStringList>
#include <QTreeWidget>

#include <vector>

#include "app/report_list_look.h"

namespace velmora {

class TReportList : public QTreeWidget {
  Q_OBJECT
 public:
  explicit TReportList(QWidget* parent = nullptr);

  // Replaces the columns by these captions; all minimum widths become 0.
  void SetColumns(const QStringList& captions);
  void SetColumnMinWidth(int column, int width);
  int ColumnMinWidth(int column) const;
  // Width of a column as the user sees it: 0 when hidden.
  int VisibleColumnWidth(int column) const;

 private:
  std::vector<int> min_widths_;
};

}  // namespace velmora
