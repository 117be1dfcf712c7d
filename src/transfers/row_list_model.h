// The row keeping shared by the downloads and uploads models: rows of plain
// data in list order, each with an `id` and a `file`, looked up by ID (several
// rows may carry one ID; lookups answer the first). GUI thread only; nothing
// throws except std::bad_alloc.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "transfers/transfer_list_model.h"

namespace velmora::transfers {

template <typename Row>
class TRowListModel : public TTransferListModel {
 public:
  using TTransferListModel::TTransferListModel;

  // `row` must be in range; the reference lasts until the rows change.
  const Row& RowAt(int row) const { return rows_[static_cast<std::size_t>(row)]; }

  // The first row with this ID, or -1.
  int FindRow(std::int32_t id) const {
    const auto it =
        std::find_if(rows_.begin(), rows_.end(), [id](const Row& r) { return r.id == id; });
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
  }

  void Append(Row row) {
    const int at = RowTotal();
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(row));
    endInsertRows();
  }

  void Replace(int row, Row value) {
    rows_[static_cast<std::size_t>(row)] = std::move(value);
    RowChanged(row);
  }

  void Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
  }

 protected:
  int RowTotal() const override { return static_cast<int>(rows_.size()); }
  QString FileNameOf(int row) const override { return RowAt(row).file.name; }
  void ReorderRows(const std::vector<int>& order) override {
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    for (const int old : order) sorted.push_back(std::move(rows_[static_cast<std::size_t>(old)]));
    rows_ = std::move(sorted);
  }

 private:
  std::vector<Row> rows_;
};

}  // namespace velmora::transfers
