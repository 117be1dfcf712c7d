// TaaIndexArray: the record numbers of one index in key order. Held in
// blocks of at most kBlock entries with the running start of each block, so
// inserting, deleting and moving an entry shifts one block instead of the
// whole array; positional reads find their block by binary search.
// Each block may keep short sort-key prefixes of its entries' keys
// (TIndexKeyPrefix, ordered as the keys are), so that a search compares
// records only among entries of equal prefix; a block's prefixes are filled
// when a search first needs them and stay known while every entry added to
// the block comes with its prefix.
// Not thread-safe; used under the table manager's lock. Never throws except
// std::bad_alloc.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <vector>

namespace velmora {

// The first bytes of a key's sort key: a key below another never has a
// greater prefix, so prefixes that differ decide the order.
struct TIndexKeyPrefix {
  std::uint64_t High = 0;
  std::uint64_t Low = 0;
  auto operator<=>(const TIndexKeyPrefix&) const = default;
};

class TaaIndexArray {
 public:
  static constexpr std::int32_t kBlock = 2048;
  static constexpr std::uint8_t kDefaultSearchesBeforeFilling = 128;

  std::int32_t Count() const { return count_; }
  std::int32_t operator[](std::int32_t position) const;
  // Another record number for the entry, whose key stays the same.
  void Set(std::int32_t position, std::int32_t value);
  // `prefix`: the new entry key's prefix; nullptr (unknown) makes the
  // block's prefixes be filled again when next needed.
  void Insert(std::int32_t position, std::int32_t value, const TIndexKeyPrefix* prefix = nullptr);
  // Whether an entry inserted at position joins a block that keeps its
  // entries' prefixes (only then is the new key's prefix worth working out).
  bool KeepsPrefixesAt(std::int32_t position) const;
  void Delete(std::int32_t position);
  // Moves the entry at from so that it ends up at position to (its key,
  // with the prefix given, may have changed).
  void Move(std::int32_t from, std::int32_t to, const TIndexKeyPrefix* prefix = nullptr);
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
    const std::size_t low = FindBlock(below);
    if (low == blocks_.size()) return count_;
    return InsideBlock(low, 0, blocks_[low].size() - 1, below);
  }
  // How many searches a block with unknown prefixes takes before they are
  // filled (at most 253).
  void SetSearchesBeforeFilling(std::uint8_t searches) {
    searchesBeforeFilling_ = std::min<std::uint8_t>(searches, kPrefixesKnown - 1);
  }
  // As PartitionPoint, for a `below` that compares with a key whose prefix
  // `probe_of` (prefix) gives, false when the key has none; `prefix_of`
  // (entry, prefix) gives an entry's prefix, false when its key has none
  // (the block is then searched as PartitionPoint does until it changes).
  // The probe's prefix is asked for only where a block's prefixes serve.
  template <typename Below, typename ProbeOf, typename PrefixOf>
  std::int32_t PartitionPointPrefixed(Below below, ProbeOf probe_of, PrefixOf prefix_of) const {
    const std::size_t low = FindBlock(below);
    if (low == blocks_.size()) return count_;
    const auto& entries = blocks_[low];
    std::size_t first = 0;
    std::size_t last = entries.size() - 1;  // its entry is known not to be below
    // Filling reads every record of the block: worth it for a block searched
    // often, not for the few searches of a table just opened.
    if (prefixState_[low] < searchesBeforeFilling_) {
      ++prefixState_[low];
      return InsideBlock(low, first, last, below);
    }
    TIndexKeyPrefix probe;
    if (prefixState_[low] == kPrefixesNone || !probe_of(probe)) {
      return InsideBlock(low, first, last, below);
    }
    if (prefixState_[low] < kPrefixesKnown) {
      std::vector<TIndexKeyPrefix>& filled = prefixes_[low];
      filled.resize(entries.size());
      prefixState_[low] = kPrefixesKnown;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!prefix_of(entries[i], filled[i])) {
          prefixState_[low] = kPrefixesNone;
          filled.clear();
          return InsideBlock(low, first, last, below);
        }
      }
    }
    // Entries of a smaller prefix are below, those of a greater one not.
    const auto begin = prefixes_[low].begin();
    first = static_cast<std::size_t>(
        std::lower_bound(begin, begin + static_cast<std::ptrdiff_t>(last), probe) - begin);
    last = static_cast<std::size_t>(std::upper_bound(begin + static_cast<std::ptrdiff_t>(first),
                                                     begin + static_cast<std::ptrdiff_t>(last),
                                                     probe) -
                                    begin);
    return InsideBlock(low, first, last, below);
  }

 private:
  // Block holding position, and the position's index inside it.
  std::size_t Locate(std::int32_t position, std::int32_t& inside) const;
  void RenumberFrom(std::size_t block);
  // The first block whose last entry `below` is false for (past the last
  // block: none).
  template <typename Below>
  std::size_t FindBlock(Below below) const {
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
    return low;
  }
  // The first position in [first, last] of the block that `below` is
  // false for, where the entry at last is known not to be below.
  template <typename Below>
  std::int32_t InsideBlock(std::size_t block, std::size_t first, std::size_t last,
                           Below below) const {
    const auto& entries = blocks_[block];
    while (first < last) {
      const std::size_t middle = first + (last - first) / 2;
      if (below(entries[middle])) {
        first = middle + 1;
      } else {
        last = middle;
      }
    }
    return starts_[block] + static_cast<std::int32_t>(first);
  }
  // The block lost its prefixes (an entry came without one).
  void ForgetPrefixes(std::size_t block);

  // A block's prefix state: unknown, counting the searches since (from 0);
  // known; or none (some key has no prefix).
  static constexpr std::uint8_t kPrefixesUnknown = 0;
  static constexpr std::uint8_t kPrefixesKnown = 254;
  static constexpr std::uint8_t kPrefixesNone = 255;
  std::uint8_t searchesBeforeFilling_ = kDefaultSearchesBeforeFilling;

  std::vector<std::vector<std::int32_t>> blocks_;
  std::vector<std::int32_t> starts_;  // position of each block's first entry
  std::int32_t count_ = 0;
  // By block: the entries' prefixes while prefixState_ is kPrefixesKnown.
  mutable std::vector<std::vector<TIndexKeyPrefix>> prefixes_;
  mutable std::vector<std::uint8_t> prefixState_;
};

}  // namespace velmora
