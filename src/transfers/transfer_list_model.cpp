#include "transfers/transfer_list_model.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace velmora::transfers {

TTransferListModel::TTransferListModel(QStringList captions, std::vector<TSortKind> kinds,
                                       QObject* parent)
    : QAbstractTableModel(parent), captions_(std::move(captions)), kinds_(std::move(kinds)) {
  kinds_.resize(static_cast<std::size_t>(captions_.size()), TSortKind::None);
}

int TTransferListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : RowTotal();
}

int TTransferListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant TTransferListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= captions_.size()) return {};
  return captions_[section];
}

QVariant TTransferListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  switch (role) {
    case Qt::DisplayRole: return CellText(index.row(), index.column());
    case kFileNameRole: return FileNameOf(index.row());
    case kProgressRole: return ProgressOf(index.row(), index.column());
    default: return {};
  }
}

QVariant TTransferListModel::ProgressOf(int /*row*/, int /*column*/) const { return {}; }

void TTransferListModel::RowChanged(int row) {
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

std::vector<int> TTransferListModel::SortedOrder(int column, bool descending) const {
  const int rows = RowTotal();
  std::vector<int> order(static_cast<std::size_t>(rows));
  std::iota(order.begin(), order.end(), 0);
  const TSortKind kind = kinds_[static_cast<std::size_t>(column)];
  if (kind == TSortKind::None) return order;

  // Keys once per row, so a long list sorts without rebuilding texts.
  std::vector<QString> texts;
  std::vector<std::int64_t> numbers;
  for (int row = 0; row < rows; ++row) {
    const QString text = CellText(row, column);
    if (kind == TSortKind::Text) {
      texts.push_back(text.toLower());
    } else {
      numbers.push_back(text.toLongLong());  // not a number counts as 0
    }
  }
  auto compare = [&](int a, int b) -> int {
    const auto ia = static_cast<std::size_t>(a);
    const auto ib = static_cast<std::size_t>(b);
    if (kind == TSortKind::Text) return QString::compare(texts[ia], texts[ib], Qt::CaseSensitive);
    return numbers[ia] < numbers[ib] ? -1 : (numbers[ia] > numbers[ib] ? 1 : 0);
  };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const int result = compare(a, b);
    return descending ? result > 0 : result < 0;
  });
  return order;
}

void TTransferListModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= columnCount()) return;
  const std::vector<int> sorted = SortedOrder(column, order == Qt::DescendingOrder);
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> new_row_of(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    new_row_of[static_cast<std::size_t>(sorted[i])] = static_cast<int>(i);
  }
  ReorderRows(sorted);
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& old : before) {
    after.append(index(new_row_of[static_cast<std::size_t>(old.row())], old.column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace velmora::transfers
