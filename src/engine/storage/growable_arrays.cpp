#include "engine/storage/growable_arrays.h"

#include <algorithm>
#include <string>

#include "engine/storage/storage_error.h"

namespace velmora {

void TaaIntArray::Reserve(std::int32_t count) {
  const auto capacity = static_cast<std::int32_t>(items_.capacity());
  if (count > capacity) {
    steps_.grow = std::min(steps_.grow * 2, steps_.maximum);
    items_.reserve(static_cast<std::size_t>(std::max(count, capacity + steps_.grow)));
  } else if (count < Count() && capacity - count > steps_.shrink) {
    steps_.shrink = std::min(steps_.shrink * 2, steps_.maximum);
    std::vector<std::int32_t> smaller(items_.begin(), items_.begin() + count);
    items_.swap(smaller);
  }
}

void TaaIntArray::SetCount(std::int32_t count) {
  if (count <= 0) {
    std::vector<std::int32_t>().swap(items_);
    steps_ = resetSteps_;
    return;
  }
  Reserve(count);
  items_.resize(static_cast<std::size_t>(count), 0);
}

void TaaIntArray::Append(std::int32_t value) {
  Reserve(Count() + 1);
  items_.push_back(value);
}

void TaaIntArray::Insert(std::int32_t position, std::int32_t value) {
  Reserve(Count() + 1);
  items_.insert(items_.begin() + position, value);
}

void TaaIntArray::Delete(std::int32_t position) {
  items_.erase(items_.begin() + position);
  Reserve(Count());
}

void TaaIntArray::Move(std::int32_t from, std::int32_t to) {
  if (from == to) return;
  auto first = items_.begin();
  if (from < to) {
    std::rotate(first + from, first + from + 1, first + to + 1);
  } else {
    std::rotate(first + to, first + from, first + from + 1);
  }
}

std::vector<std::int32_t> TaaIntArray::CopyRange(std::int32_t start, std::int32_t count) const {
  return {items_.begin() + start, items_.begin() + start + count};
}

bool TaaIntArray::Contains(std::int32_t value) const {
  return std::find(items_.begin(), items_.end(), value) != items_.end();
}

std::int32_t TaaSortedIntArray::InsertPosition(std::int32_t key) const {
  return static_cast<std::int32_t>(std::lower_bound(keys_.begin(), keys_.end(), key) -
                                   keys_.begin());
}

std::int32_t TaaSortedIntArray::Find(std::int32_t key) const {
  const std::int32_t pos = InsertPosition(key);
  return pos < Count() && keys_[static_cast<std::size_t>(pos)] == key ? pos : -1;
}

std::int32_t TaaSortedIntArray::Value(std::int32_t key) const {
  const std::int32_t pos = Find(key);
  return pos < 0 ? -1 : values_[static_cast<std::size_t>(pos)];
}

void TaaSortedIntArray::Add(std::int32_t key, std::int32_t value) {
  const std::int32_t pos = InsertPosition(key);
  keys_.insert(keys_.begin() + pos, key);
  values_.insert(values_.begin() + pos, value);
}

void TaaSortedIntArray::DeleteAt(std::int32_t position) {
  keys_.erase(keys_.begin() + position);
  values_.erase(values_.begin() + position);
}

void TaaSortedIntArray::Delete(std::int32_t key) {
  if (keys_.empty()) RaiseStorageError("TaaSortedIntArray.Delete - no elements in array!");
  const std::int32_t pos = Find(key);
  if (pos < 0) {
    RaiseStorageError("TaaSortedIntArray.Delete - element not found, key = " + std::to_string(key) +
                      ", itemCount = " + std::to_string(Count()) + "!");
  }
  DeleteAt(pos);
}

void TaaSortedIntArray::Clear() {
  keys_.clear();
  values_.clear();
}

}  // namespace velmora
