#include "search/search_results_model.h"

#include <algorithm>
#include <numeric>

namespace velmora {
namespace {

const char* const kCaptions[kResultColumnCount] = {"Media Type", "File Name", "Artist",
                                                   "Size",       "Hosts",     "Tag"};

// Lower-cased sort keys, made once per sort instead of once per comparison.
std::vector<QString> LowerKeys(const std::vector<TSearchResultRow>& rows, int column) {
  std::vector<QString> keys;
  keys.reserve(rows.size());
  for (const auto& row : rows) keys.push_back(row.ColumnText(column).toLower());
  return keys;
}

}  // namespace

TSearchResultsModel::TSearchResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

int TSearchResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shown_;
}

int TSearchResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kResultColumnCount;
}

QVariant TSearchResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_ || role != Qt::DisplayRole) return {};
  return Row(index.row()).ColumnText(index.column());
}

QVariant TSearchResultsModel::headerData(int section, Qt::Orientation orientation,
                                         int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kResultColumnCount) {
    return {};
  }
  return QString::fromLatin1(kCaptions[section]);
}

Qt::ItemFlags TSearchResultsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

std::uint64_t TSearchResultsModel::Key(std::int32_t search_id, std::int32_t result_id) {
  return (std::uint64_t{static_cast<std::uint32_t>(search_id)} << 32) |
         static_cast<std::uint32_t>(result_id);
}

bool TSearchResultsModel::Append(TSearchResultRow row) {
  if (RowCount() >= kMaxRows) return false;
  first_row_of_.emplace(Key(row.search_id, row.result_id), RowCount());
  rows_.push_back(std::move(row));
  return true;
}

void TSearchResultsModel::Flush() {
  if (PendingCount() == 0) return;
  beginInsertRows(QModelIndex(), shown_, RowCount() - 1);
  shown_ = RowCount();
  endInsertRows();
}

void TSearchResultsModel::Clear() {
  beginResetModel();
  rows_.clear();
  shown_ = 0;
  first_row_of_.clear();
  endResetModel();
}

int TSearchResultsModel::FindRow(std::int32_t search_id, std::int32_t result_id) const {
  const auto it = first_row_of_.find(Key(search_id, result_id));
  return it == first_row_of_.end() ? -1 : it->second;
}

void TSearchResultsModel::SetArtist(int row, const QString& artist) {
  rows_[static_cast<std::size_t>(row)].artist = artist;
  RowChanged(row, TResultColumn::kArtist);
}

void TSearchResultsModel::SetHosts(int row, std::int32_t hosts) {
  rows_[static_cast<std::size_t>(row)].hosts = hosts;
  RowChanged(row, TResultColumn::kHosts);
}

void TSearchResultsModel::RowChanged(int row, TResultColumn column) {
  if (row >= shown_) return;  // views learn of it when the row is flushed
  const QModelIndex cell = index(row, static_cast<int>(column));
  emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void TSearchResultsModel::Sort(int column, bool descending) {
  Flush();
  if (column < 0 || column >= kResultColumnCount || rows_.size() < 2) return;
  std::vector<int> order(rows_.size());
  std::iota(order.begin(), order.end(), 0);
  const bool by_text = column <= static_cast<int>(TResultColumn::kArtist);
  const std::vector<QString> keys = by_text ? LowerKeys(rows_, column) : std::vector<QString>{};
  auto compare = [&](int a, int b) {
    const auto ua = static_cast<std::size_t>(a);
    const auto ub = static_cast<std::size_t>(b);
    int result = by_text ? keys[ua].compare(keys[ub])
                         : CompareResultRows(rows_[ua], rows_[ub], column);
    if (descending) result = -result;
    return result < 0;
  };
  std::stable_sort(order.begin(), order.end(), compare);

  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<TSearchResultRow> sorted;
  sorted.reserve(rows_.size());
  std::vector<int> new_row_of(rows_.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto old_row = static_cast<std::size_t>(order[i]);
    sorted.push_back(std::move(rows_[old_row]));
    new_row_of[old_row] = static_cast<int>(i);
  }
  rows_ = std::move(sorted);
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& old_index : from) {
    to.append(index(new_row_of[static_cast<std::size_t>(old_index.row())], old_index.column()));
  }
  changePersistentIndexList(from, to);
  RebuildIndex();
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TSearchResultsModel::RebuildIndex() {
  first_row_of_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    first_row_of_.emplace(Key(rows_[i].search_id, rows_[i].result_id), static_cast<int>(i));
  }
}

}  // namespace velmora
