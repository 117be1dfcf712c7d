// TSqlValueColumn: one value for each record of a table, as the SQL layer
// keeps a copy of a field. The values lie side by side in address space
// set aside for as many as a copy may hold, so that adding one never moves
// the others (readers may keep referring to a value while the table grows)
// and reading one costs no more than an array's element.
#pragma once

#include <cstddef>

#include "engine/storage/tbl_value.h"

namespace velmora {

class TSqlValueColumn {
 public:
  // The most values a column holds.
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;

  TSqlValueColumn() = default;
  ~TSqlValueColumn();
  TSqlValueColumn(TSqlValueColumn&& other) noexcept;
  TSqlValueColumn& operator=(TSqlValueColumn&& other) noexcept;
  TSqlValueColumn(const TSqlValueColumn&) = delete;
  TSqlValueColumn& operator=(const TSqlValueColumn&) = delete;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  TETblValue& operator[](std::size_t i) noexcept { return values_[i]; }
  const TETblValue& operator[](std::size_t i) const noexcept { return values_[i]; }
  TETblValue& back() noexcept { return values_[size_ - 1]; }

  // A NULL value added at the end; std::bad_alloc when there is no room.
  TETblValue& emplace_back();
  void pop_back() noexcept;
  // Every value goes; the memory stays for the next copy.
  void clear() noexcept;
  // Every value goes, with the memory.
  void Release() noexcept;

 private:
  void Reserve();
  void Grow();

  TETblValue* values_ = nullptr;  // kCapacity values of address space
  std::size_t size_ = 0;
  std::size_t opened_ = 0;  // bytes from values_ open for use
};

}  // namespace velmora
