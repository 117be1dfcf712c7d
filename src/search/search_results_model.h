// TSearchResultsModel: the search results as a flat item model for the page's
// list view. Rows are appended to a pending tail that views do not see until
// Flush, so a flood of results costs the view one insertion per batch instead
// of one per result. Row numbers in this class's own API (RowCount, Row,
// FindRow, SetArtist, SetHosts) count the pending rows too.
//
// Display texts are plain text (never markup). GUI thread only; nothing throws
// except std::bad_alloc.
#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "search/search_result_row.h"

namespace velmora {

class TSearchResultsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // A search keeps at most this many rows; later results are dropped, so a
  // hostile peer cannot make the list grow without bound.
  static constexpr int kMaxRows = 100000;

  explicit TSearchResultsModel(QObject* parent = nullptr);

  // The item model: only the rows already flushed.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Every row, pending ones included.
  int RowCount() const { return static_cast<int>(rows_.size()); }
  int PendingCount() const { return RowCount() - shown_; }
  // Precondition: 0 <= row < RowCount(). Valid until the next change.
  const TSearchResultRow& Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }

  // Adds the row at the end, pending; false (and nothing added) at kMaxRows.
  bool Append(TSearchResultRow row);
  // Makes the pending rows visible to views in one insertion.
  void Flush();
  void Clear();
  // The first row of the result, or -1.
  int FindRow(std::int32_t search_id, std::int32_t result_id) const;
  void SetArtist(int row, const QString& artist);
  void SetHosts(int row, std::int32_t hosts);
  // Flushes, then orders all rows by the column (stable: equal rows keep their
  // order); selections and other persistent indexes follow their rows.
  void Sort(int column, bool descending);

 private:
  static std::uint64_t Key(std::int32_t search_id, std::int32_t result_id);
  void RowChanged(int row, TResultColumn column);
  void RebuildIndex();

  std::vector<TSearchResultRow> rows_;
  int shown_ = 0;  // rows_[0, shown_) are known to views
  std::unordered_map<std::uint64_t, int> first_row_of_;
};

}  // namespace velmora
