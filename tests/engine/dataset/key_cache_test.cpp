#include <gtest/gtest.h>

#include "dataset_test_util.h"
#include "engine/dataset/key_cache.h"

namespace velmora::testing {
namespace {

// Repeated lookups on a table large enough for the key copy must answer as
// the index does, also after the table changes under the copy.
TEST(KeyCache, RepeatedLookupsAgreeWithAPlainScan) {
  TempDir dir;
  TVazuTable table;
  MakeTable(table, dir.Path(), "Big", {{"fName", FieldType::ftString, 12, false}});
  table.Open();
  const int rows = TIndexKeyCache::kMinRecords + 500;
  for (int i = 0; i < rows; ++i) {
    table.BeginFastAppend();
    TETblValue value;
    if (i % 50 != 0) value.SetString(((i / 700) % 2 ? "N" : "n") + std::to_string(i % 700));
    table.SetFieldValue(value, 0);
    table.EndFastAppend();
  }
  const auto scan = [&](const auto& keep) {
    table.SetFiltered(false);
    int count = 0;
    for (table.First(); !table.Eof(); table.Next())
      count += keep(table.FieldByName("fName")) ? 1 : 0;
    return count;
  };
  const auto filtered = [&](const std::string& filter, int options) {
    table.SetFilterOptions(options);
    table.SetFilter(filter);
    table.SetFiltered(true);
    return table.RecordCount();
  };
  const int n5 = scan([](TField& f) { return f.AsString() == "n5"; });
  const int anyCase5 = scan([](TField& f) { return f.AsString() == "n5" || f.AsString() == "N5"; });
  const int nulls = scan([](TField& f) { return f.IsNull(); });
  ASSERT_GT(n5, 0);
  ASSERT_GT(anyCase5, n5);
  for (int round = 0; round < 2 * TIndexKeyCache::kUsesBeforeCopy; ++round) {
    EXPECT_EQ(filtered("fName = 'n5'", 0), n5) << round;
    EXPECT_EQ(filtered("fName = 'n5'", kFilterCaseInsensitive), anyCase5) << round;
    EXPECT_EQ(filtered("fName is null", 0), nulls) << round;
    EXPECT_EQ(filtered("fName = 'missing'", 0), 0) << round;
  }
  // A change makes the copy stale; the next lookups see the new record.
  table.SetFiltered(false);
  table.Append();
  table.FieldByName("fName").SetAsString("n5");
  table.Post();
  for (int round = 0; round < 2 * TIndexKeyCache::kUsesBeforeCopy; ++round) {
    EXPECT_EQ(filtered("fName = 'n5'", 0), n5 + 1) << round;
  }
}

}  // namespace
}  // namespace velmora::testing
