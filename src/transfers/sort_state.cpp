#include "transfers/sort_state.h"

namespace velmora::transfers {

Qt::SortOrder TSortState::Click(int column) {
  descending_ = column == column_ ? !descending_ : false;
  column_ = column;
  return descending_ ? Qt::DescendingOrder : Qt::AscendingOrder;
}

void TSortState::Reset() {
  column_ = -1;
  descending_ = false;
}

}  // namespace velmora::transfers
