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

 private:
  // Block holding position, and the position's index inside it.
  std::size_t Locate(std::int32_t position, std::int32_t& inside) const;
  void RenumberFrom(std::size_t block);

  std::vector<std::vector<std::int32_t>> blocks_;
  std::vector<std::int32_t> starts_;  // position of each block's first entry
  std::int32_t count_ = 0;
};

}  // namespace velmora
