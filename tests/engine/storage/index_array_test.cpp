#include "engine/storage/index_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/storage/growable_arrays.h"

namespace velmora {
namespace {

// Random inserts, deletes, moves and writes against a plain vector, across
// many block splits and block removals.
TEST(TaaIndexArrayTest, MatchesAVectorUnderRandomChanges) {
  TaaIndexArray array;
  std::vector<std::int32_t> model;
  std::mt19937 random(3);
  const auto check = [&] {
    ASSERT_EQ(array.Count(), static_cast<std::int32_t>(model.size()));
    ASSERT_EQ(array.ToVector(), model);
  };
  std::vector<std::int32_t> initial(5000);
  for (std::int32_t i = 0; i < 5000; ++i) initial[static_cast<std::size_t>(i)] = i;
  array.Assign(initial.data(), 5000);
  model = initial;
  for (int step = 0; step < 40'000; ++step) {
    const auto size = static_cast<std::int32_t>(model.size());
    const int action = static_cast<int>(random() % 10);
    if (size == 0 || action < 4) {
      const auto at = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(size + 1));
      array.Insert(at, step);
      model.insert(model.begin() + at, step);
    } else if (action < 8) {
      const auto at = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(size));
      array.Delete(at);
      model.erase(model.begin() + at);
    } else if (action < 9) {
      const auto from = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(size));
      const auto to = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(size));
      array.Move(from, to);
      const std::int32_t value = model[static_cast<std::size_t>(from)];
      model.erase(model.begin() + from);
      model.insert(model.begin() + to, value);
    } else {
      const auto at = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(size));
      array.Set(at, -step);
      model[static_cast<std::size_t>(at)] = -step;
    }
    if (step % 997 == 0) check();
    if (!model.empty()) {
      const auto probe = static_cast<std::int32_t>(random() % model.size());
      ASSERT_EQ(array[probe], model[static_cast<std::size_t>(probe)]);
    }
  }
  check();
  while (!model.empty()) {
    array.Delete(0);
    model.erase(model.begin());
  }
  check();
  array.Insert(0, 7);
  EXPECT_EQ(array[0], 7);
}

// The block-wise search must give what a search of the plain sequence
// gives, for every cut: before the first entry, inside and at the edges of
// blocks (split ones and freshly assigned ones), and past the last.
TEST(TaaIndexArrayTest, PartitionPointAgreesWithThePlainSequence) {
  constexpr std::int32_t kValues = 3 * TaaIndexArray::kBlock + 17;
  std::vector<std::int32_t> sorted;
  for (std::int32_t v = 0; v < kValues; ++v) sorted.push_back(2 * v);
  TaaIndexArray assigned;
  assigned.Assign(sorted.data(), kValues);
  TaaIndexArray grown;  // inserted out of order, so blocks split
  for (std::int32_t v = 0; v < kValues; ++v) {
    const std::int32_t value = 2 * ((v * 7919) % kValues);
    grown.Insert(grown.PartitionPoint([&](std::int32_t e) { return e < value; }), value);
  }
  ASSERT_EQ(grown.ToVector(), sorted);
  TaaIndexArray empty;
  EXPECT_EQ(empty.PartitionPoint([](std::int32_t) { return true; }), 0);
  for (const TaaIndexArray* array : {&assigned, &grown}) {
    for (std::int32_t cut = -1; cut <= 2 * kValues + 1; ++cut) {
      const auto expected = std::partition_point(sorted.begin(), sorted.end(),
                                                 [&](std::int32_t e) { return e < cut; }) -
                            sorted.begin();
      ASSERT_EQ(array->PartitionPoint([&](std::int32_t e) { return e < cut; }), expected) << cut;
    }
  }
}

// Searches through key prefixes give what a search of the plain sequence
// gives while entries come with or without their prefixes, move to new
// keys, change record numbers and go, across splits, block removals and a
// fresh assignment; some keys have no prefix.
TEST(TaaIndexArrayTest, PrefixedSearchAgreesWithThePlainSequenceUnderChanges) {
  std::vector<std::int32_t> key_of(1, 0);  // by record number
  const auto prefix_of = [&](std::int32_t record, TIndexKeyPrefix& prefix) {
    const std::int32_t key = key_of[static_cast<std::size_t>(record)];
    if (key % 97 == 13) return false;  // a key without a prefix
    prefix = TIndexKeyPrefix{static_cast<std::uint64_t>(key / 8), 0};
    return true;
  };
  TaaIndexArray array;
  array.SetSearchesBeforeFilling(0);
  std::vector<std::int32_t> model;  // record numbers in key order
  std::mt19937 random(5);
  const auto first_not_below = [&](std::int32_t key) {
    return static_cast<std::int32_t>(
        std::partition_point(model.begin(), model.end(),
                             [&](std::int32_t r) { return key_of[static_cast<std::size_t>(r)] < key; }) -
        model.begin());
  };
  const auto search = [&](std::int32_t key) {
    return array.PartitionPointPrefixed(
        [&](std::int32_t r) { return key_of[static_cast<std::size_t>(r)] < key; },
        [&](TIndexKeyPrefix& probe) {
          probe = TIndexKeyPrefix{static_cast<std::uint64_t>(key / 8), 0};
          return true;
        },
        prefix_of);
  };
  const auto add = [&](std::int32_t key, bool with_prefix) {
    const auto record = static_cast<std::int32_t>(key_of.size());
    key_of.push_back(key);
    const std::int32_t at = first_not_below(key);
    TIndexKeyPrefix prefix;
    const bool known = with_prefix && prefix_of(record, prefix);
    array.Insert(at, record, known ? &prefix : nullptr);
    model.insert(model.begin() + at, record);
  };
  for (int step = 0; step < 30'000; ++step) {
    const int action = static_cast<int>(random() % 10);
    const auto key = static_cast<std::int32_t>(random() % 20'000);
    if (model.empty() || action < 5) {
      add(key, action != 0);
    } else if (action < 7) {
      const auto at = static_cast<std::int32_t>(random() % model.size());
      array.Delete(at);
      model.erase(model.begin() + at);
    } else if (action < 9) {
      // The entry's record takes a new key and moves to its place.
      const auto from = static_cast<std::int32_t>(random() % model.size());
      const std::int32_t record = model[static_cast<std::size_t>(from)];
      model.erase(model.begin() + from);
      key_of[static_cast<std::size_t>(record)] = key;
      const std::int32_t to = first_not_below(key);
      model.insert(model.begin() + to, record);
      TIndexKeyPrefix prefix;
      array.Move(from, to, prefix_of(record, prefix) ? &prefix : nullptr);
    } else {
      // Another record number with the same key.
      const auto at = static_cast<std::int32_t>(random() % model.size());
      const auto record = static_cast<std::int32_t>(key_of.size());
      key_of.push_back(key_of[static_cast<std::size_t>(model[static_cast<std::size_t>(at)])]);
      array.Set(at, record);
      model[static_cast<std::size_t>(at)] = record;
    }
    const auto probe = static_cast<std::int32_t>(random() % 20'002) - 1;
    ASSERT_EQ(search(probe), first_not_below(probe)) << step;
  }
  ASSERT_EQ(array.ToVector(), model);
  array.Assign(model.data(), static_cast<std::int32_t>(model.size()));
  for (std::int32_t probe = -1; probe <= 20'000; probe += 7) {
    ASSERT_EQ(search(probe), first_not_below(probe)) << probe;
  }
}

// A block's prefixes are read from its records only once it has been
// searched often: a table just opened answers its first searches without
// reading whole blocks.
TEST(TaaIndexArrayTest, PrefixesAreFilledOnlyForBlocksSearchedOften) {
  std::vector<std::int32_t> values(3 * TaaIndexArray::kBlock);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i);
  TaaIndexArray array;
  array.Assign(values.data(), static_cast<std::int32_t>(values.size()));
  int prefixReads = 0;
  int probeReads = 0;  // the searched key's prefix is not worked out either
  const auto search = [&](std::int32_t key) {
    return array.PartitionPointPrefixed(
        [&](std::int32_t r) { return r < key; },
        [&](TIndexKeyPrefix& probe) {
          ++probeReads;
          probe = TIndexKeyPrefix{static_cast<std::uint64_t>(key), 0};
          return true;
        },
        [&](std::int32_t r, TIndexKeyPrefix& prefix) {
          ++prefixReads;
          prefix = TIndexKeyPrefix{static_cast<std::uint64_t>(r), 0};
          return true;
        });
  };
  for (int i = 0; i < TaaIndexArray::kDefaultSearchesBeforeFilling; ++i) {
    ASSERT_EQ(search(100 + i), 100 + i);
  }
  EXPECT_EQ(prefixReads, 0);
  EXPECT_EQ(probeReads, 0);
  EXPECT_EQ(search(5), 5);
  const int filled = prefixReads;  // the first block only
  EXPECT_GT(filled, 0);
  EXPECT_LE(filled, TaaIndexArray::kBlock);
  EXPECT_EQ(search(7), 7);
  EXPECT_EQ(prefixReads, filled);
}

TEST(TaaIntArrayTest, GrowsShrinksAndMoves) {
  TaaIntArray array;
  for (std::int32_t i = 0; i < 5; ++i) array.Append(i);
  EXPECT_GE(array.Capacity(), 2000);  // the first growth adds twice the step
  array.Move(0, 4);
  array.Insert(1, 9);
  array.Delete(0);
  EXPECT_EQ(array.CopyRange(0, 5), (std::vector<std::int32_t>{9, 2, 3, 4, 0}));
  EXPECT_TRUE(array.Contains(4));
  array.SetCount(0);
  EXPECT_EQ(array.Capacity(), 0);
}

}  // namespace
}  // namespace velmora
