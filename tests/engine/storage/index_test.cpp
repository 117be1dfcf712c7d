#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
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

// The index file is rewritten only where it differs from what is saved; it
// must still come out whole when the table grows, changes inside and shrinks
// (a 20,000-record table's file spans several 64 KB pieces).
TEST_F(IndexTest, IndexFileStaysWholeWhenRewrittenWhereItDiffers) {
  TVazuDataManager* manager = &OpenTyped();
  manager->AddIndex("ByN", "N", false);
  const auto reopenAndCheck = [&](std::int32_t records) {
    Close();
    EXPECT_EQ(ReadAll(FilePath(".idx")).size(), 16u + 2 * 269 + 2 * 4 * records);
    TVazuDataManager& reopened = Open();
    EXPECT_EQ(reopened.RecordCount(), records);
    for (int i = 0; i < reopened.IndexCount(); ++i) EXPECT_TRUE(reopened.IndexBuilt(i)) << i;
    ExpectIndexesMatchRecords(reopened);
    return &reopened;
  };
  for (int i = 0; i < 20000; ++i) {
    manager->aaAddRecord(RecordBuilder(*manager).Id(i + 1).Value<std::int32_t>(1, i).Data(), 0);
  }
  manager = reopenAndCheck(20000);
  // One key moves from the middle of the order to its end.
  manager->aaUpdateRecord(RecordBuilder(*manager).Id(10001).Value<std::int32_t>(1, 99999).Data(),
                          0, 10000);
  manager = reopenAndCheck(20000);
  for (int i = 0; i < 15000; ++i) manager->aaDeleteRecord(0, manager->RecordCount() - 1);
  reopenAndCheck(5000);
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

// The record-ID index is searched from where an even spread of the IDs puts
// an ID: it must find every record however unevenly the IDs are spread (a
// run deleted, a far jump, IDs at both ends of the unsigned range), and a
// noted position is only a hint, right or wrong.
TEST_F(IndexTest, FindRecordPositionInTheIdIndexWithUnevenIds) {
  TVazuDataManager& manager = OpenTyped();
  std::vector<std::int32_t> ids;
  for (std::int32_t id = 1; id <= 400; ++id) ids.push_back(id);
  for (std::int32_t id = 90'000; id < 90'050; ++id) ids.push_back(id);
  ids.push_back(INT32_MAX);
  ids.push_back(-5);  // compares as a huge unsigned ID
  for (std::int32_t id : ids)
    manager.aaAddRecord(RecordBuilder(manager).Id(id).Value<std::int32_t>(1, id % 7).Data(), 0);
  // Deletes move the last record into each gap.
  for (std::int32_t id = 40; id < 300; id += (id < 100 ? 1 : 3)) {
    for (std::int32_t r = 0; r < manager.RecordCount(); ++r) {
      if (manager.RecordIdOf(manager.GetRecord(r)) == id) {
        manager.aaDeleteRecord(0, r);
        break;
      }
    }
  }
  ExpectIndexesMatchRecords(manager);
  const TaaIndexArray& order = manager.IndexArray(0);
  for (const std::int32_t hint : {-1, 0, 7}) {
    SCOPED_TRACE(hint);
    for (std::int32_t r = 0; r < manager.RecordCount(); ++r) {
      manager.NoteRecordPosition(0, hint);
      const std::int32_t position = manager.FindRecordPosition(0, r);
      ASSERT_GE(position, 0) << r;
      EXPECT_EQ(order[position], r);
    }
  }
  for (std::int32_t p = 0; p < order.Count(); p += 11) {
    manager.NoteRecordPosition(0, p);
    EXPECT_EQ(manager.FindRecordPosition(0, order[p]), p);
  }
}

// Index builds compare ready-made byte keys when every key part allows it;
// the order must be exactly the one record comparisons give, for texts that
// differ by case, accents, punctuation, length and prefix, with NULLs and
// negative numbers, in each direction, and also when a non-ASCII text
// forces the general comparison.
TEST_F(IndexTest, BuiltOrderAgreesWithRecordComparison) {
  const std::vector<std::string> texts = {
      "a",  "A", "ab",     "aB", "Ab",  "a b", "a-b", "a_b", "ab1", "ab10", "ab9",
      "b",  "",  "  ",     "zZ", "Zz",  "~",   "!",   "0",   "9a",  "a.b",  "A.B",
      "ba", "B", "abcdef", "ab", "xyz", "XYZ", "x",   "aa",  "AA",  "Aa"};
  for (const bool withNonAscii : {false, true}) {
    SCOPED_TRACE(withNonAscii ? "with a non-ASCII text" : "ASCII only");
    const std::string table = withNonAscii ? "Mixed" : "Ascii";
    Create({{"Name", FieldType::ftString, 10, false}, {"N", FieldType::ftInteger, 0, false}}, {},
           false, table);
    TVazuDataManager& manager = Open(table);
    std::int32_t id = 0;
    for (std::size_t i = 0; i < texts.size() * 3; ++i) {
      RecordBuilder record(manager);
      record.Id(++id).Value<std::int32_t>(1, static_cast<std::int32_t>(i % 7) - 3);
      if (i % 11 == 5)
        record.Null(0);
      else
        record.Text(0, texts[(i * 7) % texts.size()]);
      manager.aaAddRecord(record.Data(), 0);
    }
    if (withNonAscii)
      manager.aaAddRecord(RecordBuilder(manager).Id(++id).Text(0, "\xC3\xA9t\xC3\xA9").Data(), 0);
    manager.AddIndex("Name", "Name", true);
    manager.AddIndex("NameCi", "Name", true, "Name");
    manager.AddIndex("NameDesc", "Name", true, "", "", ToOptions(IndexOption::ixDescending));
    manager.AddIndex("NDescName", "N;Name", true, "Name", "N");
    manager.AddIndex("NameId", "Name;" + manager.RecordIdFieldName(), true);
    ExpectIndexesMatchRecords(manager);
    Close();
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Key order of every indexable type, checked against orders written out here
// rather than against the engine's own comparison.
class KeyOrderTest : public testing::TableFixture {
 protected:
  using Value = std::optional<std::vector<std::uint8_t>>;  // nullopt: NULL

  template <typename T>
  static Value Raw(T value) {
    std::vector<std::uint8_t> bytes(8, 0);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
  }
  static Value Text(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.resize(11, 0);
    return bytes;
  }
  static Value Wide(const std::u16string& text) {
    std::vector<std::uint8_t> bytes(8, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
  }
  static Value Stamp(std::int64_t day, std::int64_t ms) {
    return Raw(static_cast<double>(day * 86'400'000 + ms));
  }

  struct Column {
    FieldDef def;
    // Ascending order, NULL first; neighbours that the rule makes equal are
    // marked in `sameAsPrevious`.
    std::vector<Value> values;
    std::vector<bool> sameAsPrevious;
  };

  static std::vector<Column> Columns() {
    const auto distinct = std::vector<bool>(8, false);
    return {
        {{"S", FieldType::ftString, 10, false},
         {std::nullopt, Text("0"), Text("9"), Text("a"), Text("ab"), Text("b"), Text("ba"),
          Text("c")},
         distinct},
        {{"I16", FieldType::ftSmallint, 0, false},
         {std::nullopt, Raw<std::int16_t>(-32768), Raw<std::int16_t>(-2), Raw<std::int16_t>(-1),
          Raw<std::int16_t>(0), Raw<std::int16_t>(1), Raw<std::int16_t>(300),
          Raw<std::int16_t>(32767)},
         distinct},
        {{"I32", FieldType::ftInteger, 0, false},
         {std::nullopt, Raw<std::int32_t>(INT32_MIN), Raw<std::int32_t>(-70000),
          Raw<std::int32_t>(-1), Raw<std::int32_t>(0), Raw<std::int32_t>(1),
          Raw<std::int32_t>(70000), Raw<std::int32_t>(INT32_MAX)},
         distinct},
        {{"U16", FieldType::ftWord, 0, false},
         {std::nullopt, Raw<std::uint16_t>(0), Raw<std::uint16_t>(1), Raw<std::uint16_t>(255),
          Raw<std::uint16_t>(256), Raw<std::uint16_t>(32767), Raw<std::uint16_t>(32768),
          Raw<std::uint16_t>(65535)},
         distinct},
        {{"Flag", FieldType::ftBoolean, 0, false},
         {std::nullopt, Raw<std::uint8_t>(0), Raw<std::uint8_t>(0), Raw<std::uint8_t>(0),
          Raw<std::uint8_t>(1), Raw<std::uint8_t>(1), Raw<std::uint8_t>(1), Raw<std::uint8_t>(1)},
         {false, false, true, true, false, true, true, true}},
        {{"F", FieldType::ftFloat, 0, false},
         {std::nullopt, Raw(-1e300), Raw(-2.5), Raw(0.0), Raw(1e-300), Raw(2.5), Raw(3.0),
          Raw(1e300)},
         distinct},
        {{"Cur", FieldType::ftCurrency, 0, false},
         {std::nullopt, Raw(-1000.5), Raw(-0.01), Raw(0.0), Raw(0.01), Raw(1.0), Raw(99.99),
          Raw(1e12)},
         distinct},
        // Opaque: NULL first, every value equal to every other.
        {{"Bcd", FieldType::ftBCD, 0, false},
         {std::nullopt, Raw<std::int64_t>(9), Raw<std::int64_t>(-3), Raw<std::int64_t>(7),
          Raw<std::int64_t>(0), Raw<std::int64_t>(1), Raw<std::int64_t>(100),
          Raw<std::int64_t>(-100)},
         {false, false, true, true, true, true, true, true}},
        // A day number below 1 counts as day 1.
        {{"Day", FieldType::ftDate, 0, false},
         {std::nullopt, Raw<std::int32_t>(-5), Raw<std::int32_t>(1), Raw<std::int32_t>(2),
          Raw<std::int32_t>(693596), Raw<std::int32_t>(738000), Raw<std::int32_t>(738001),
          Raw<std::int32_t>(3'000'000)},
         {false, false, true, false, false, false, false, false}},
        {{"Clock", FieldType::ftTime, 0, false},
         {std::nullopt, Raw<std::int32_t>(-1000), Raw<std::int32_t>(0), Raw<std::int32_t>(1),
          Raw<std::int32_t>(999), Raw<std::int32_t>(60000), Raw<std::int32_t>(3'600'000),
          Raw<std::int32_t>(86'399'999)},
         distinct},
        {{"At", FieldType::ftDateTime, 0, false},
         {std::nullopt, Stamp(737999, 0), Stamp(738000, 0), Stamp(738000, 1),
          Stamp(738000, 43'200'000), Stamp(738000, 86'399'999), Stamp(738001, 0),
          Stamp(800000, 0)},
         distinct},
        {{"W", FieldType::ftWideString, 6, false},
         {std::nullopt, Wide(u"0"), Wide(u"9"), Wide(u"a"), Wide(u"ab"), Wide(u"b"), Wide(u"ba"),
          Wide(u"c")},
         distinct},
        {{"I64", FieldType::ftLargeint, 0, false},
         {std::nullopt, Raw<std::int64_t>(INT64_MIN), Raw<std::int64_t>(-5'000'000'000),
          Raw<std::int64_t>(-1), Raw<std::int64_t>(0), Raw<std::int64_t>(1),
          Raw<std::int64_t>(5'000'000'000), Raw<std::int64_t>(INT64_MAX)},
         distinct},
    };
  }

  static constexpr std::int32_t kRecords = 24;
  // Record r holds, in column c, the value at this place of the column's list.
  static std::size_t Place(std::int32_t r, std::size_t c) {
    return (static_cast<std::size_t>(r) * 3 + c) % 8;
  }
};

TEST_F(KeyOrderTest, EveryIndexableTypeOrdersAsItsRuleSays) {
  const std::vector<Column> columns = Columns();
  std::vector<FieldDef> defs;
  for (const Column& column : columns) {
    ASSERT_TRUE(IsIndexableType(column.def.Type)) << column.def.Name;
    defs.push_back(column.def);
  }
  Create(defs);
  TVazuDataManager& manager = Open();
  // Indexes made before the records are kept up by insertion; those made
  // after are built by sorting. Both must give the same order.
  for (const Column& column : columns) {
    manager.AddIndex("Up" + column.def.Name, column.def.Name, true);
  }
  for (std::int32_t r = 0; r < kRecords; ++r) {
    testing::RecordBuilder record(manager);
    record.Id(r + 1);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const Value& value = columns[c].values[Place(r, c)];
      const int field = static_cast<int>(c);
      if (!value) {
        record.Null(field);
        continue;
      }
      record.Value<std::uint8_t>(field, 0);
      std::memcpy(const_cast<std::uint8_t*>(record.Data()) + manager.FieldOffset(field),
                  value->data(),
                  std::min<std::size_t>(value->size(),
                                        static_cast<std::size_t>(manager.FieldHeader(field).Size)));
    }
    manager.aaAddRecord(record.Data(), 0);
  }
  for (const Column& column : columns) {
    manager.AddIndex("Sort" + column.def.Name, column.def.Name, true);
    manager.AddIndex("Down" + column.def.Name, column.def.Name, true, "", "",
                     ToOptions(IndexOption::ixDescending));
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const Column& column = columns[c];
    // The rank of a place: equal values share the rank of the first of them.
    std::vector<int> rank(8);
    for (std::size_t p = 0; p < 8; ++p) {
      rank[p] = p > 0 && column.sameAsPrevious[p] ? rank[p - 1] : static_cast<int>(p);
    }
    for (const std::string prefix : {"Up", "Sort", "Down"}) {
      const std::string name = prefix + column.def.Name;
      SCOPED_TRACE(name);
      const TaaIndexArray& order = manager.IndexArray(manager.FindIndex(name));
      ASSERT_EQ(order.Count(), kRecords);
      std::vector<int> ranks;
      for (std::int32_t p = 0; p < order.Count(); ++p) ranks.push_back(rank[Place(order[p], c)]);
      std::vector<int> expected = ranks;
      std::sort(expected.begin(), expected.end());
      if (prefix == "Down") std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(ranks, expected);
    }
  }
}

}  // namespace
}  // namespace velmora
