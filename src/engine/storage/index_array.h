// TaaIndexArray: the record numbers of one index in key order. Held in
// blocks of at most kBlock entries with the running start of each block, so
// inserting, deleting and moving an entry shifts one block instead of the
// whole array; positional reads find their block by binary search.
// Not thread-safe; used under the table manager's lock. Never throws except
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora {

class TaaIndexArray {
 public:
  static constexpr std::int32_t kBlock = 2048;

  std::int32_t Count() const { return count_; }
  std::int32_t operator[](std::int32_t position) const;
  void Set(std::int32_t position, std::int32_t value);
  void Insert(std::int32_t position, std::int32_t value);
  void Delete(std::int32_t position);
  // Moves the entry at from so that it ends up at position to.
  void Move(std::int32_t from, std::int32_t to);
  void Clear();
  // Replaces the content with count values.
  void Assign(const std::int32_t* values, std::int32_t count);
  // All entries in order.
  std::vector<std::int32_t> ToVector() const;
  // The first position whose entry `below` is false for, where it is true
  // for the entries before some position and false from there on: a binary
  // search over the blocks' last entries, then inside one block, that
  // reads the blocks directly instead of locating every position it tries.
  template <typename Below>
  std::int32_t PartitionPoint(Below below) const {
    std::size_t low = 0;
    std::size_t high = blocks_.size();
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      const auto& entries = blocks_[middle];
      if (entries.empty() || below(entries.back())) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low == blocks_.size()) return count_;
    const auto& entries = blocks_[low];
    std::size_t first = 0;
    std::size_t last = entries.size() - 1;  // its entry is known not to be below
    while (first < last) {
      const std::size_t middle = first + (last - first) / 2;
      if (below(entries[middle])) {
        first = middle + 1;
      } else {
        last = middle;
      }
    }
    return starts_[low] + static_cast<std::int32_t>(first);
  }

 private:
  // Block holding position, and the position's index inside it.
  std::size_t Locate(std::int32_t position, std::int32_t& inside) const;
  void RenumberFrom(std::size_t block);

  std::vector<std::vector<std::int32_t>> blocks_;
  std::vector<std::int32_t> starts_;  // position of each block's first entry
  std::int32_t count_ = 0;
};

}  // namespace velmora
