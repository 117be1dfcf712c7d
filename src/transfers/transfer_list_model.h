// The common part of the downloads and uploads list models: a flat table with
// fixed column captions, text cells, and the lists' sort rules (lower-cased
// text by character codes, integer difference for counts, IDs never reorder).
// Subclasses hold the rows. Owned by its controller; GUI thread only; nothing
// throws except std::bad_alloc.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

namespace velmora::transfers {

enum class TSortKind { Text, Number, None };

class TTransferListModel : public QAbstractTableModel {
 public:
  // The file name as the core gave it (for icons), on every column.
  static constexpr int kFileNameRole = Qt::UserRole + 1;
  // The progress percent as an int on the progress column, else nothing.
  static constexpr int kProgressRole = Qt::UserRole + 2;

  TTransferListModel(QStringList captions, std::vector<TSortKind> kinds, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // Sorts the rows once; rows added later go to the end.
  void sort(int column, Qt::SortOrder order) override;

  // The text of a cell as the list shows it. `row` and `column` must be valid.
  virtual QString CellText(int row, int column) const = 0;

 protected:
  virtual int RowTotal() const = 0;
  // Puts the rows in this order: new row i is old row order[i].
  virtual void ReorderRows(const std::vector<int>& order) = 0;
  virtual QString FileNameOf(int row) const = 0;
  // Progress percent of a row when `column` is a progress column.
  virtual QVariant ProgressOf(int row, int column) const;
  // Tells the views that a row's cells changed.
  void RowChanged(int row);

 private:
  std::vector<int> SortedOrder(int column, bool descending) const;

  QStringList captions_;
  std::vector<TSortKind> kinds_;
};

}  // namespace velmora::transfers
