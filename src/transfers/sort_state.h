// A list's sort column and direction: a click on the column clicked last
// toggles the direction, a click on another column sorts it ascending. No
// column (-1) until the first click. Nothing throws.
#pragma once

#include <Qt>

namespace velmora::transfers {

class TSortState {
 public:
  // Records a click on `column` and answers the order to sort by.
  Qt::SortOrder Click(int column);
  void Reset();

  int Column() const { return column_; }
  bool Descending() const { return descending_; }

 private:
  int column_ = -1;
  bool descending_ = false;
};

}  // namespace velmora::transfers
