// Growable arrays used throughout the table engine: TaaIntArray (record
// numbers of an index, the BLOB map), TaaSortedIntArray (page number -> slot
// of the page cache) and TBitsArray (byte flags). Capacity follows one rule:
// growing doubles the grow step (up to a maximum) and takes the larger of the
// wanted count and capacity + step; shrinking below the count releases room
// once the spare room exceeds the shrink step. Not thread-safe; used under the
// table manager's lock. TaaSortedIntArray::Delete throws EStorageError.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora {

struct GrowthSteps {
  std::int32_t grow = 1000;
  std::int32_t shrink = 1000;
  std::int32_t maximum = 10'000;
};

class TaaIntArray {
 public:
  explicit TaaIntArray(GrowthSteps steps = {}, GrowthSteps resetSteps = {})
      : steps_(steps), resetSteps_(resetSteps) {}

  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  std::int32_t Capacity() const { return static_cast<std::int32_t>(items_.capacity()); }
  void SetCount(std::int32_t count);
  std::int32_t operator[](std::int32_t i) const { return items_[static_cast<std::size_t>(i)]; }
  std::int32_t& operator[](std::int32_t i) { return items_[static_cast<std::size_t>(i)]; }
  std::int32_t* Data() { return items_.data(); }
  const std::int32_t* Data() const { return items_.data(); }

  void Append(std::int32_t value);
  void Insert(std::int32_t position, std::int32_t value);
  void Delete(std::int32_t position);
  // Moves the item at from so that it ends up at position to (later items shift).
  void Move(std::int32_t from, std::int32_t to);
  std::vector<std::int32_t> CopyRange(std::int32_t start, std::int32_t count) const;
  bool Contains(std::int32_t value) const;

 private:
  void Reserve(std::int32_t count);

  std::vector<std::int32_t> items_;
  GrowthSteps steps_;
  GrowthSteps resetSteps_;
};

class TaaSortedIntArray {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(keys_.size()); }
  std::int32_t KeyAt(std::int32_t i) const { return keys_[static_cast<std::size_t>(i)]; }
  std::int32_t ValueAt(std::int32_t i) const { return values_[static_cast<std::size_t>(i)]; }
  // Position where key would be inserted to keep the keys ascending.
  std::int32_t InsertPosition(std::int32_t key) const;
  std::int32_t Find(std::int32_t key) const;   // position or -1
  std::int32_t Value(std::int32_t key) const;  // value or -1
  void Add(std::int32_t key, std::int32_t value);
  void DeleteAt(std::int32_t position);
  void Delete(std::int32_t key);
  void Clear();

 private:
  std::vector<std::int32_t> keys_;
  std::vector<std::int32_t> values_;
};

class TBitsArray {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(bits_.size()); }
  void SetCount(std::int32_t count) { bits_.resize(static_cast<std::size_t>(count), 0); }
  void Set(std::int32_t i, bool on) { bits_[static_cast<std::size_t>(i)] = on ? 1 : 0; }
  bool Get(std::int32_t i) const { return bits_[static_cast<std::size_t>(i)] != 0; }
  void Fill(bool on) { bits_.assign(bits_.size(), on ? 1 : 0); }
  void Insert(std::int32_t i, bool on) { bits_.insert(bits_.begin() + i, on ? 1 : 0); }
  void Delete(std::int32_t i) { bits_.erase(bits_.begin() + i); }

 private:
  std::vector<std::uint8_t> bits_;
};

}  // namespace velmora
