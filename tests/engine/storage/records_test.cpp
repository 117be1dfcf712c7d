#include <unistd.h>

#include <cstring>
#include <random>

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

class RecordsTest : public TableFixture {
 protected:
  // Name (ftString 15), N (ftInteger), Score (ftFloat); indexes on N and Name.
  TVazuDataManager& OpenSample() {
    Create({{"Name", FieldType::ftString, 15, false},
            {"N", FieldType::ftInteger, 0, false},
            {"Score", FieldType::ftFloat, 0, false}},
           {{"ByN", "N"}, {"ByName", "Name", 0, "", "Name"}});
    return Open();
  }

  std::int32_t Add(TVazuDataManager& manager, std::int32_t id, const std::string& name,
                   std::int32_t n, int currentIndex = 0) {
    return manager.aaAddRecord(RecordBuilder(manager)
                                   .Id(id)
                                   .Text(0, name)
                                   .Value<std::int32_t>(1, n)
                                   .Value<double>(2, n * 0.5)
                                   .Data(),
                               currentIndex);
  }
};

TEST_F(RecordsTest, RecordLayoutInTheFile) {
  Create({{"Name", FieldType::ftString, 4, false},
          {"N", FieldType::ftSmallint, 0, false},
          {"W", FieldType::ftWideString, 4, false}});
  TVazuDataManager& manager = Open();
  // Data width 5 + 2 + 6 = 13; record size 13 + 32.
  ASSERT_EQ(manager.RecordSize(), 45);
  RecordBuilder record(manager);
  record.Id(0x01020304).Text(0, "abcd").Value<std::int16_t>(1, -2).Null(2);
  manager.aaAddRecord(record.Data(), 0);
  manager.FlushBuffers();
  const auto dat = ReadAll(FilePath(".dat"));
  ASSERT_EQ(dat.size(), static_cast<std::size_t>(manager.DataStart() + 45));
  const std::uint8_t* r = dat.data() + manager.DataStart();
  EXPECT_EQ(std::memcmp(r, "abcd\0", 5), 0);
  EXPECT_EQ(r[5], 0xFE);
  EXPECT_EQ(r[6], 0xFF);
  EXPECT_EQ(std::memcmp(r + 13, "\x04\x03\x02\x01", 4), 0);  // record ID
  EXPECT_EQ(r[17], 0x04);                                    // null flags: field 2
  for (int i = 18; i < 45; ++i) EXPECT_EQ(r[i], 0) << i;     // check text and padding
  EXPECT_EQ(manager.LastId(), 0x01020304);
}

TEST_F(RecordsTest, DeletingMovesTheLastRecordAndIndexesFollow) {
  TVazuDataManager& manager = OpenSample();
  Add(manager, 1, "a", 30);
  Add(manager, 2, "b", 10);
  Add(manager, 3, "c", 20);
  // Current index ByN (1): record 2 (N 20) sits at position 1 and moves to number 0.
  EXPECT_EQ(manager.aaDeleteRecord(1, 0), 1);
  ASSERT_EQ(manager.RecordCount(), 2);
  EXPECT_EQ(TextOf(manager, manager.GetRecord(0), 0), "c");
  EXPECT_EQ(manager.IndexArray(1)[0], 1);
  EXPECT_EQ(manager.IndexArray(1)[1], 0);
  ExpectIndexesMatchRecords(manager);
  EXPECT_EQ(manager.aaDeleteRecord(1, 1), 0);  // the last record: nothing moves
  EXPECT_EQ(TextOf(manager, manager.GetRecord(0), 0), "c");
  Close();
  TVazuDataManager& reopened = Open();
  ASSERT_EQ(reopened.RecordCount(), 1);
  EXPECT_EQ(TextOf(reopened, reopened.GetRecord(0), 0), "c");
  ExpectIndexesMatchRecords(reopened);
}

TEST_F(RecordsTest, ChangesAreReadBackFromTheLogBeforeAnyFlush) {
  dataset_.cacheDisabled = true;
  TVazuDataManager& manager = OpenSample();
  for (int i = 0; i < 60; ++i) Add(manager, i + 1, "n" + std::to_string(i), i);
  manager.FlushBuffers();
  manager.DisableAutoFlush();
  manager.aaUpdateRecord(
      RecordBuilder(manager).Id(6).Text(0, "changed").Value<std::int32_t>(1, 5).Data(), 0, 5);
  for (int i = 0; i < 60; ++i) manager.GetRecord(i);  // evicts record 5 from the small cache
  EXPECT_LE(manager.Records()->CachedRecords(), 25);
  EXPECT_EQ(TextOf(manager, manager.GetRecord(5), 0), "changed");
  const auto dat = ReadAll(FilePath(".dat"));
  const std::size_t at = static_cast<std::size_t>(manager.DataStart() + 5 * manager.RecordSize());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dat.data() + at)), "n5");  // file still stale
  manager.EnableAutoFlush(false);
  manager.FlushBuffers();
  const auto flushed = ReadAll(FilePath(".dat"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(flushed.data() + at)), "changed");
}

TEST_F(RecordsTest, PagesAcrossAppendsAndDeletesInLargeMode) {
  dataset_.expected = 11;  // 4 records per page
  TVazuDataManager& manager = OpenSample();
  ASSERT_TRUE(manager.Records()->LargeMode());
  ASSERT_EQ(manager.Records()->RecordsPerPage(), 4);
  for (int i = 0; i < 9; ++i) Add(manager, i + 1, "p" + std::to_string(i), i);
  // Record 8 is alone on page 2; deleting it makes page 1 the append page again.
  manager.aaDeleteRecord(0, 8);
  Add(manager, 10, "again", 99);
  EXPECT_EQ(TextOf(manager, manager.GetRecord(8), 0), "again");
  manager.aaDeleteRecord(0, 2);
  EXPECT_EQ(TextOf(manager, manager.GetRecord(2), 0), "again");
  for (int i : {0, 1, 3, 7})
    EXPECT_EQ(TextOf(manager, manager.GetRecord(i), 0), "p" + std::to_string(i));
  ExpectIndexesMatchRecords(manager);
}

TEST_F(RecordsTest, ManyRecordsDropLargeModeForSmallPages) {
  dataset_.expected = 2;  // 1 record per page, 50 slots
  TVazuDataManager& manager = OpenSample();
  for (int i = 0; i < 120; ++i) Add(manager, i + 1, "x", i);
  // Reading them all needs more pages than the slots hold; the next change
  // drops the large pages.
  for (int i = 0; i < 120; ++i)
    ASSERT_EQ(ValueOf<std::int32_t>(manager, manager.GetRecord(i), 1), i);
  Add(manager, 121, "x", 120);
  EXPECT_FALSE(manager.Records()->LargeMode());
  EXPECT_EQ(manager.Records()->SlotCount(), 25);
  for (int i = 0; i < 121; ++i)
    ASSERT_EQ(ValueOf<std::int32_t>(manager, manager.GetRecord(i), 1), i);
  ExpectIndexesMatchRecords(manager);
}

TEST_F(RecordsTest, WideRecordsAcrossMemoryChunksReadBackInAnyOrder) {
  // About five hundred 2 KB records fill one memory chunk of a large page: the
  // records here span three chunks, and sequential reads look ahead of the
  // record they return.
  dataset_.expected = 9000;  // 3001 records per page
  Create({{"Text", FieldType::ftString, 2000, false}, {"N", FieldType::ftInteger, 0, false}},
         {{"ByN", "N"}});
  TVazuDataManager& manager = Open();
  ASSERT_TRUE(manager.Records()->LargeMode());
  constexpr int kCount = 1200;
  for (int i = 0; i < kCount; ++i) {
    RecordBuilder record(manager);
    record.Id(i + 1).Text(0, std::string(static_cast<std::size_t>(i % 1999), 'a') + "z");
    record.Value<std::int32_t>(1, i);
    if (i % 7 == 0) record.Null(1);
    manager.aaAddRecord(record.Data(), 0);
  }
  const auto check = [&](int i) {
    const std::uint8_t* record = manager.GetRecord(i);
    ASSERT_EQ(manager.RecordIdOf(record), i + 1);
    ASSERT_EQ(TextOf(manager, record, 0).size(), static_cast<std::size_t>(i % 1999 + 1));
    ASSERT_EQ(manager.IsFieldNull(record, 1), i % 7 == 0) << i;
    if (i % 7 != 0) {
      ASSERT_EQ(ValueOf<std::int32_t>(manager, record, 1), i);
    }
  };
  for (int i = 0; i < kCount; ++i) check(i);
  for (int i = kCount - 1; i >= 0; --i) check(i);
  for (int i = 0; i < kCount; i += 3) check(i);
}

// A large page reads its records when they are first asked for: a keyed
// access to a reopened table reads a few blocks, not the table, and records
// changed while their blocks were still unread are read in their new state.
TEST_F(RecordsTest, LargePagesReadOnlyTheRecordsAskedFor) {
  dataset_.expected = 30000;  // one page holds the whole table
  Create({{"Text", FieldType::ftString, 1000, false}, {"N", FieldType::ftInteger, 0, false}},
         {{"ByN", "N"}});
  constexpr int kCount = 3000;
  {
    TVazuDataManager& manager = Open();
    for (int i = 0; i < kCount; ++i) {
      manager.aaAddRecord(RecordBuilder(manager)
                              .Id(i + 1)
                              .Text(0, "t" + std::to_string(i))
                              .Value<std::int32_t>(1, i)
                              .Data(),
                          0);
    }
    Close();
  }
  TVazuDataManager& manager = Open();
  ASSERT_TRUE(manager.Records()->LargeMode());
  const std::int64_t atOpen = manager.Records()->RecordsRead();
  EXPECT_EQ(TextOf(manager, manager.GetRecord(1500), 0), "t1500");
  EXPECT_LE(manager.Records()->RecordsRead() - atOpen, 64);
  EXPECT_LT(manager.Records()->RecordsRead(), kCount / 10);
  // Changes to records in unread blocks: an update, a delete that moves the
  // last record into the gap, an append.
  manager.aaUpdateRecord(
      RecordBuilder(manager).Id(101).Text(0, "updated").Value<std::int32_t>(1, 100).Data(), 0, 100);
  manager.aaDeleteRecord(0, 2000);
  manager.aaAddRecord(
      RecordBuilder(manager).Id(kCount + 1).Text(0, "added").Value<std::int32_t>(1, kCount).Data(),
      0);
  for (int i = 0; i < manager.RecordCount(); ++i) {
    const std::uint8_t* record = manager.GetRecord(i);
    const std::int32_t id = manager.RecordIdOf(record);
    const std::string expected = id == 101          ? "updated"
                                 : id == kCount + 1 ? "added"
                                                    : "t" + std::to_string(id - 1);
    ASSERT_EQ(TextOf(manager, record, 0), expected) << i;
  }
  EXPECT_EQ(manager.RecordIdOf(manager.GetRecord(2000)), kCount);  // the old last record
  ExpectIndexesMatchRecords(manager);
  Close();
  TVazuDataManager& reopened = Open();
  EXPECT_EQ(reopened.RecordCount(), kCount);
  EXPECT_EQ(TextOf(reopened, reopened.GetRecord(100), 0), "updated");
  EXPECT_EQ(TextOf(reopened, reopened.GetRecord(kCount - 1), 0), "added");
  ExpectIndexesMatchRecords(reopened);
}

// A reopened table on disk is read where the system's file cache holds it:
// a whole scan copies no record, changes take the changed chunk's own copy,
// and records only the log holds are never read from the file.
// Records added since the last flush live in the write log. Placing the next
// ones in the indexes and reading one back copy from there: the page cache
// takes none of them until a reader asks for a record's address.
TEST_F(RecordsTest, AddedRecordsStayInTheLogUntilAReaderNeedsThem) {
  TVazuDataManager& manager = OpenSample();
  std::mt19937 random(3);
  for (int i = 0; i < 400; ++i) {
    Add(manager, i + 1, "k" + std::to_string(random() % 1000), i % 2 ? i : 1000 - i,
        static_cast<int>(random() % manager.IndexCount()));
  }
  EXPECT_EQ(manager.Records()->RecordsRead(), 0);
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(manager.RecordSize()));
  manager.CopyRecord(7, copy.data());
  EXPECT_EQ(ValueOf<std::int32_t>(manager, copy.data(), 1), 7);
  EXPECT_EQ(manager.Records()->RecordsRead(), 0);
  ExpectIndexesMatchRecords(manager);
  EXPECT_GT(manager.Records()->RecordsRead(), 0);
  manager.FlushBuffers();
  ExpectIndexesMatchRecords(manager);
}

TEST_F(RecordsTest, FileRecordsAreReadInPlaceUntilChanged) {
  dataset_.expected = 30000;
  Create({{"Text", FieldType::ftString, 1000, false}, {"N", FieldType::ftInteger, 0, false}},
         {{"ByN", "N"}});
  constexpr int kCount = 3000;
  auto add = [](TVazuDataManager& manager, int i, const std::string& text) {
    manager.aaAddRecord(
        RecordBuilder(manager).Id(i + 1).Text(0, text).Value<std::int32_t>(1, i).Data(), 0);
  };
  {
    TVazuDataManager& manager = Open();
    for (int i = 0; i < kCount; ++i) add(manager, i, "t" + std::to_string(i));
    Close();
  }
  TVazuDataManager& manager = Open();
  const std::int64_t atOpen = manager.Records()->RecordsRead();
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(TextOf(manager, manager.GetRecord(i), 0), "t" + std::to_string(i));
  }
  EXPECT_EQ(manager.Records()->RecordsRead(), atOpen);
  manager.aaUpdateRecord(
      RecordBuilder(manager).Id(11).Text(0, "changed").Value<std::int32_t>(1, 10).Data(), 0, 10);
  // Read again from scratch: only the block with the changed record is read
  // from the file and the log, the rest of the table in place.
  manager.Records()->Invalidate();
  const std::int64_t beforeScan = manager.Records()->RecordsRead();
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(TextOf(manager, manager.GetRecord(i), 0),
              i == 10 ? "changed" : "t" + std::to_string(i));
  }
  EXPECT_LT(manager.Records()->RecordsRead() - beforeScan, 10);
  add(manager, kCount, "appended");
  EXPECT_EQ(TextOf(manager, manager.GetRecord(10), 0), "changed");
  EXPECT_EQ(TextOf(manager, manager.GetRecord(9), 0), "t9");
  EXPECT_EQ(TextOf(manager, manager.GetRecord(kCount), 0), "appended");
  // Before the flush the file still has the old text; the cache must not.
  EXPECT_EQ(TextOf(manager, manager.GetRecord(10), 0), "changed");
  manager.FlushBuffers();
  EXPECT_EQ(TextOf(manager, manager.GetRecord(10), 0), "changed");
  ExpectIndexesMatchRecords(manager);
}

// Another process may shorten a table file that this one reads in place: the
// vanished records read as zeros instead of killing the process, and records
// not mapped yet are read from the file, which reports them missing.
TEST_F(RecordsTest, FileShortenedUnderAMappedTableDoesNotKillTheReader) {
  dataset_.expected = 30000;
  Create({{"Text", FieldType::ftString, 1000, false}});
  constexpr int kCount = 3000;
  {
    TVazuDataManager& manager = Open();
    for (int i = 0; i < kCount; ++i) {
      manager.aaAddRecord(RecordBuilder(manager).Id(i + 1).Text(0, "t").Data(), 0);
    }
    Close();
  }
  TVazuDataManager& manager = Open();
  EXPECT_EQ(manager.RecordIdOf(manager.GetRecord(0)), 1);
  ASSERT_EQ(::truncate(FilePath(".dat").c_str(), 8192), 0);
  EXPECT_EQ(manager.RecordIdOf(manager.GetRecord(kCount - 1)), 0);
  EXPECT_THROW(manager.GetRecord(kCount / 2), EStorageError);
}

TEST_F(RecordsTest, FailuresNameTheOperation) {
  TVazuDataManager& manager = OpenSample();
  Add(manager, 1, "a", 1);
  const auto message = [&](const std::function<void()>& action) -> std::string {
    try {
      action();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(none)";
  };
  EXPECT_EQ(message([&] { manager.aaDeleteRecord(0, 1); }),
            "TVazuDataManager.aaDeleteRecord - invalid record Number, recPos = 1");
  EXPECT_EQ(message([&] { manager.GetRecord(3); }),
            "TRecordsPage.GetRecordPtr - Cannot find record");
  EXPECT_EQ(message([&] { manager.Records()->UnlockRecordPage(500); }),
            "TaaRecordsArray.UnlockRecordPage - Page is already unloaded.");
  TaaSortedIntArray sorted;
  EXPECT_EQ(message([&] { sorted.Delete(1); }), "TaaSortedIntArray.Delete - no elements in array!");
  sorted.Add(5, 50);
  EXPECT_EQ(message([&] { sorted.Delete(4); }),
            "TaaSortedIntArray.Delete - element not found, key = 4, itemCount = 1!");
}

TEST_F(RecordsTest, AllCacheSlotsLockedLeavesNoPageToUse) {
  dataset_.cacheDisabled = true;
  TVazuDataManager& manager = OpenSample();
  for (int i = 0; i < 30; ++i) Add(manager, i + 1, "l", i);
  for (int i = 0; i < 24; ++i) manager.Records()->LockRecordPage(i);
  EXPECT_THROW(manager.GetRecord(28), EStorageError);
  for (int i = 0; i < 24; ++i) manager.Records()->UnlockRecordPage(i);
  EXPECT_EQ(ValueOf<std::int32_t>(manager, manager.GetRecord(28), 1), 28);
}

TEST_F(RecordsTest, WriteLogBatchesNeighbouringRecords) {
  TVazuDataManager& manager = OpenSample();
  manager.DisableAutoFlush();
  for (int i = 0; i < 1000; ++i) Add(manager, i + 1, "b", i);
  const std::int64_t before = manager.WriteLog()->WriteCalls();
  manager.FlushBuffers();
  EXPECT_LE(manager.WriteLog()->WriteCalls() - before, 2);
}

// Random adds, updates and deletes against a plain model, in both cache modes,
// then again after reopening.
TEST_F(RecordsTest, RandomChangesMatchAModel) {
  for (bool small : {false, true}) {
    SCOPED_TRACE(small ? "small cache" : "large cache");
    dataset_.cacheDisabled = small;
    dataset_.expected = small ? 1000 : 30;
    const std::string name = small ? "S" : "L";
    Create({{"Name", FieldType::ftString, 15, false},
            {"N", FieldType::ftInteger, 0, false},
            {"Score", FieldType::ftFloat, 0, false}},
           {{"ByN", "N"}, {"ByNameDesc", "Name", ToOptions(IndexOption::ixDescending)}}, true,
           name);
    TVazuDataManager& manager = Open(name);
    std::mt19937 random(small ? 7 : 8);
    struct Row {
      std::int32_t id;
      std::string name;
      std::int32_t n;
    };
    std::vector<Row> model;
    std::int32_t nextId = 1;
    const auto check = [&](TVazuDataManager& m) {
      ASSERT_EQ(m.RecordCount(), static_cast<std::int32_t>(model.size()));
      for (std::size_t i = 0; i < model.size(); ++i) {
        const std::uint8_t* record = m.GetRecord(static_cast<std::int32_t>(i));
        ASSERT_EQ(m.RecordIdOf(record), model[i].id);
        ASSERT_EQ(TextOf(m, record, 0), model[i].name);
        ASSERT_EQ(ValueOf<std::int32_t>(m, record, 1), model[i].n);
      }
      ExpectIndexesMatchRecords(m);
    };
    for (int step = 0; step < 1500; ++step) {
      if (step % 150 == 149) {
        // From here on the records are read in place from the file, so the
        // next changes meet blocks that must first move into memory.
        manager.FlushBuffers();
        manager.Records()->Invalidate();
        check(manager);
      }
      const int action = static_cast<int>(random() % 10);
      const int current = static_cast<int>(random() % manager.IndexCount());
      if (model.empty() || action < 5) {
        Row row{nextId++, "k" + std::to_string(random() % 50),
                static_cast<std::int32_t>(random() % 100)};
        manager.aaAddRecord(RecordBuilder(manager)
                                .Id(row.id)
                                .Text(0, row.name)
                                .Value<std::int32_t>(1, row.n)
                                .Data(),
                            current);
        model.push_back(row);
      } else if (action < 8) {
        const auto at = static_cast<std::int32_t>(random() % model.size());
        Row& row = model[static_cast<std::size_t>(at)];
        row.n = static_cast<std::int32_t>(random() % 100);
        if (random() % 2) row.name = "u" + std::to_string(random() % 50);
        RecordBuilder record(manager);
        record.Id(row.id).Text(0, row.name).Value<std::int32_t>(1, row.n);
        if (random() % 5 == 0) record.Null(0);  // the text bytes stay, the flag says NULL
        manager.aaUpdateRecord(record.Data(), current, at);
      } else {
        const auto at = static_cast<std::int32_t>(random() % model.size());
        manager.aaDeleteRecord(current, at);
        model[static_cast<std::size_t>(at)] = model.back();
        model.pop_back();
      }
    }
    check(manager);
    Close();
    check(Open(name));
    Close();
  }
}

}  // namespace
}  // namespace velmora
