#include <cmath>
#include <cstring>
#include <thread>

#include "engine/storage/storage_error.h"
#include "engine/storage/table_format.h"
#include "storage_test_util.h"

namespace velmora {
namespace {

using testing::ExpectIndexesMatchRecords;
using testing::ReadAll;
using testing::RecordBuilder;
using testing::TableFixture;
using testing::TextOf;
using testing::ValueOf;

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(none)";
}

class IndexTest : public TableFixture {
 protected:
  // Name (ftString 10), N (ftInteger), D (ftDateTime), W (ftWideString 6), B (ftBytes 2).
  TVazuDataManager& OpenTyped() {
    Create({{"Name", FieldType::ftString, 10, false},
            {"N", FieldType::ftInteger, 0, false},
            {"D", FieldType::ftDateTime, 0, false},
            {"W", FieldType::ftWideString, 6, false},
            {"B", FieldType::ftBytes, 2, false}});
    return Open();
  }

  std::vector<std::int32_t> Order(TVazuDataManager& manager, const std::string& index) {
    const int i = manager.FindIndex(index);
    EXPECT_GE(i, 0) << index;
    const TaaIndexArray& array = manager.IndexArray(i);
    std::vector<std::int32_t> ids;
    for (std::int32_t p = 0; p < array.Count(); ++p)
      ids.push_back(manager.RecordIdOf(manager.GetRecord(array[p])));
    return ids;
  }
};

TEST_F(IndexTest, KeyOrderByTypeCaseDirectionAndNulls) {
  TVazuDataManager& manager = OpenTyped();
  const auto wide = [](const std::u16string& text) { return text; };
  struct Row {
    std::int32_t id;
    const char* name;  // nullptr: NULL
    std::int32_t n;
    double day;
    std::u16string w;
  };
  const Row rows[] = {{1, "banana", 5, 738000.25, wide(u"b")},
                      {2, "Apple", -3, 738000.75, wide(u"a")},
                      {3, nullptr, 7, 737999.0, wide(u"c")},
                      {4, "apple", 5, 738001.0, wide(u"A")}};
  for (const Row& row : rows) {
    RecordBuilder record(manager);
    record.Id(row.id).Value<std::int32_t>(1, row.n).Value<double>(2, row.day * 86'400'000.0);
    if (row.name != nullptr)
      record.Text(0, row.name);
    else
      record.Null(0);
    std::uint8_t w[6] = {};
    std::memcpy(w, row.w.data(), row.w.size() * 2);
    std::memcpy(const_cast<std::uint8_t*>(record.Data()) + manager.FieldOffset(3), w, sizeof w);
    manager.aaAddRecord(record.Data(), 0);
  }
  manager.AddIndex("NameCi", "Name", true, "Name");
  manager.AddIndex("NameDesc", "Name", true, "", "", ToOptions(IndexOption::ixDescending));
  manager.AddIndex("NThenIdDesc", "N;" + manager.RecordIdFieldName(), true, "",
                   manager.RecordIdFieldName() + ",N");
  manager.AddIndex("Stamp", "D", true);
  manager.AddIndex("IdDesc", manager.RecordIdFieldName(), true, "", "",
                   ToOptions(IndexOption::ixDescending));
  const auto nameCi = Order(manager, "NameCi");
  EXPECT_EQ(nameCi.front(), 3);  // NULL first when ascending
  EXPECT_EQ(nameCi.back(), 1);
  const auto nameDesc = Order(manager, "NameDesc");
  EXPECT_EQ(nameDesc.front(), 1);
  EXPECT_EQ(nameDesc.back(), 3);  // and last when descending
  // N descending, then the record ID, which always orders ascending.
  EXPECT_EQ(Order(manager, "NThenIdDesc"), (std::vector<std::int32_t>{3, 1, 4, 2}));
  EXPECT_EQ(Order(manager, "Stamp"), (std::vector<std::int32_t>{3, 1, 2, 4}));
  EXPECT_EQ(Order(manager, "IdDesc"), (std::vector<std::int32_t>{1, 2, 3, 4}));
  ExpectIndexesMatchRecords(manager);
}

TEST_F(IndexTest, DefinitionErrors) {
  TVazuDataManager& manager = OpenTyped();
  manager.AddIndex("ByN", "N", true);
  const struct {
    std::function<void()> action;
    std::string message;
  } cases[] = {
      {[&] { manager.AddIndex("byn", "Name", true); },
       "Error in TVazuDataManager.InternalAddIndex - index \"byn\" already exists!"},
      {[&] { manager.AddIndex("", "Name", true); },
       "Error in TVazuDataManager.InternalAddIndex - name is empty."},
      {[&] { manager.AddIndex("x", " ;, ", true); },
       "Error in TVazuDataManager.InternalAddIndex - empty field name list"},
      {[&] { manager.AddIndex("Raw", "B", true); },
       "Error in TVazuDataManager.InternalAddIndex - unsupported field type!"},
      {[&] { manager.DeleteIndex("nope", true); },
       "Error in TVazuDataManager.DeleteIndex - index \"nope\" doesn't exist!"},
      {[&] { manager.DeleteIndex("", true); },
       "Error in TVazuDataManager.DeleteIndex - name is empty."},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.action), c.message);
  EXPECT_EQ(manager.DeleteIndex("BYN", false), 1);
  EXPECT_EQ(MessageOf([&] { manager.DeleteIndex(manager.IndexHeader(0).Name, true); }),
            "TVazuDataManager.DeleteIndex - last index deleted!");
}

TEST_F(IndexTest, IndexFileHoldsDefinitionsButNotTemporaryIndexes) {
  TVazuDataManager& manager = OpenTyped();
  for (int i = 0; i < 3; ++i)
    manager.aaAddRecord(RecordBuilder(manager).Id(i + 1).Value<std::int32_t>(1, 3 - i).Data(), 0);
  manager.AddIndex("ByN", "N", false);
  const std::string temporary = manager.AddTemporaryIndex("Name", "", "");
  EXPECT_TRUE(temporary.starts_with("$_IDX_"));
  EXPECT_EQ(manager.IndexCount(), 3);
  Close();
  const auto idx = ReadAll(FilePath(".idx"));
  std::int32_t changeCount = 0;
  std::int32_t definitions = 0;
  double version = 0;
  std::memcpy(&changeCount, idx.data(), 4);
  std::memcpy(&definitions, idx.data() + 4, 4);
  std::memcpy(&version, idx.data() + 8, 8);
  EXPECT_EQ(definitions, 2);
  EXPECT_EQ(version, 4.5);
  // header, two definitions of one key field (256 + 4 + 4 + 1 + 1 + 3), two arrays of 3.
  ASSERT_EQ(idx.size(), 16u + 2 * 269 + 2 * 12);
  std::int32_t sorted[3];
  std::memcpy(sorted, idx.data() + idx.size() - 12, 12);
  EXPECT_EQ(sorted[0], 2);
  EXPECT_EQ(sorted[2], 0);
  TVazuDataManager& reopened = Open();
  EXPECT_EQ(reopened.IndexCount(), 2);
  EXPECT_EQ(reopened.ChangeCount(), changeCount);
  EXPECT_TRUE(reopened.IndexBuilt(1));
}

TEST_F(IndexTest, SmallBusyTableKeepsOnlyTheCurrentIndex) {
  TVazuDataManager& manager = OpenTyped();
  manager.AddIndex("ByN", "N", true);
  manager.AddIndex("ByName", "Name", true);
  for (int i = 0; i < 10; ++i)
    manager.aaAddRecord(RecordBuilder(manager).Id(i + 1).Value<std::int32_t>(1, i).Data(), 1);
  // The adds above were a burst too; within 101 rapid operations all indexes are kept.
  for (int i = 0; i < 90; ++i) {
    manager.aaUpdateRecord(RecordBuilder(manager).Id(1).Value<std::int32_t>(1, i).Data(), 1, 0);
  }
  EXPECT_TRUE(manager.IndexBuilt(2));
  for (int i = 0; i < 5; ++i) {
    manager.aaUpdateRecord(RecordBuilder(manager).Id(1).Value<std::int32_t>(1, 100 + i).Data(), 1,
                           0);
  }
  EXPECT_TRUE(manager.IndexBuilt(1));
  EXPECT_FALSE(manager.IndexBuilt(0));
  EXPECT_FALSE(manager.IndexBuilt(2));
  // After the table has grown to 11 records, the next change builds every index first.
  manager.aaAddRecord(RecordBuilder(manager).Id(11).Value<std::int32_t>(1, -1).Data(), 1);
  EXPECT_FALSE(manager.IndexBuilt(2));
  manager.aaUpdateRecord(RecordBuilder(manager).Id(11).Value<std::int32_t>(1, -2).Data(), 1, 10);
  for (int i = 0; i < manager.IndexCount(); ++i) EXPECT_TRUE(manager.IndexBuilt(i)) << i;
  ExpectIndexesMatchRecords(manager);
}

TEST_F(IndexTest, BuildingReportsProgressToDatasets) {
  TVazuDataManager& manager = OpenTyped();
  for (int i = 0; i < 50; ++i)
    manager.aaAddRecord(
        RecordBuilder(manager).Id(i + 1).Value<std::int32_t>(1, (i * 37) % 50).Data(), 0);
  dataset_.progress.clear();
  manager.AddIndex("ByN", "N", true);
  ASSERT_GE(dataset_.progress.size(), 2u);
  EXPECT_EQ(dataset_.progress.front(), std::make_tuple(true, false, 0));
  EXPECT_EQ(dataset_.progress.back(), std::make_tuple(false, true, 100));
  const TaaIndexArray& order = manager.IndexArray(manager.FindIndex("ByN"));
  for (std::int32_t p = 0; p < 50; ++p)
    EXPECT_EQ(ValueOf<std::int32_t>(manager, manager.GetRecord(order[p]), 1), p);
}

TEST_F(IndexTest, FindRecordPositionAmongEqualKeys) {
  TVazuDataManager& manager = OpenTyped();
  manager.AddIndex("ByN", "N", true);
  for (int i = 0; i < 40; ++i)
    manager.aaAddRecord(RecordBuilder(manager).Id(i + 1).Value<std::int32_t>(1, i % 3).Data(), 0);
  const int byN = manager.FindIndex("ByN");
  for (std::int32_t r = 0; r < 40; ++r) {
    const std::int32_t position = manager.FindRecordPosition(byN, r);
    ASSERT_GE(position, 0);
    EXPECT_EQ(manager.IndexArray(byN)[position], r);
  }
  EXPECT_EQ(manager.FindRecordPosition(byN, 40), -1);
}

}  // namespace
}  // namespace velmora
