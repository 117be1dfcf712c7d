// TMediaSortOrder: the My Media list's sort state and its comparison. A click on
// a column sorts it ascending, a second click on the same column descending.
// Numeric columns compare as whole numbers (a text that is none counts as 0);
// the others compare their texts by bytes with only A to Z lowered. Equal rows
// keep their order. Plain value; nothing throws except std::bad_alloc.
#pragma once

#include <vector>

#include "media/media_columns.h"
#include "media/media_row.h"

namespace velmora {

class TMediaSortOrder {
 public:
  // Direction for a click on `column`; makes it the sort column.
  void Click(int column);
  int Column() const { return column_; }
  bool Descending() const { return descending_; }

  // Sorts the rows by the sort column of `columns`; no sort column, or one the
  // layout lacks, leaves them as they are.
  void Apply(std::vector<TMediaRow>& rows, const std::vector<TMediaColumn>& columns) const;

  // The comparison of two cell texts: negative, zero or positive.
  static int CompareTexts(const std::string& a, const std::string& b, bool numeric);

 private:
  int column_ = -1;
  bool descending_ = false;
};

}  // namespace velmora
