#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/storage/storage_error.h"
#include "engine/storage/table_format.h"
#include "storage_test_util.h"

namespace velmora {
namespace {

using testing::FakeDataset;
using testing::ReadAll;
using testing::RecordBuilder;
using testing::TableFixture;
using testing::TextOf;
using testing::ValueOf;
using testing::WriteAll;

template <typename T>
void Put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}
template <typename T>
T At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

void PutName(std::vector<std::uint8_t>& bytes, std::size_t offset, const std::string& name) {
  bytes[offset] = static_cast<std::uint8_t>(name.size());
  std::memcpy(bytes.data() + offset + 1, name.data(), name.size());
}

// A short-layout table of version `version`: fields Name (ftString 7) and
// N (ftInteger), records ("r<i>", i * 10) with record IDs i + 1.
std::vector<std::uint8_t> ShortLayoutTable(double version, int records) {
  std::vector<std::uint8_t> dat(56 + 2 * 32);
  Put<std::int32_t>(dat, 0, records);
  PutName(dat, 4, "RecId");
  Put<std::int32_t>(dat, 28, 2);
  Put<std::int32_t>(dat, 32, records);
  Put<double>(dat, 40, version);
  dat[48] = 0xFC;
  Put<std::int32_t>(dat, 52, 5);
  PutName(dat, 56, "Name");
  dat[56 + 21] = 1;
  Put<std::int32_t>(dat, 56 + 24, 8);
  PutName(dat, 88, "N");
  dat[88 + 21] = 3;
  Put<std::int32_t>(dat, 88 + 24, 4);
  // Record: 12 bytes of data, ID, null flags (8 bytes below 1.24, else 1), check text, padding.
  const std::size_t recordSize = 12 + 32;
  for (int i = 0; i < records; ++i) {
    std::vector<std::uint8_t> record(recordSize);
    const std::string name = "r" + std::to_string(i);
    std::memcpy(record.data(), name.data(), name.size());
    Put<std::int32_t>(record, 8, i * 10);
    Put<std::int32_t>(record, 12, i + 1);
    dat.insert(dat.end(), record.begin(), record.end());
  }
  return dat;
}

class TableOpenTest : public TableFixture {
 protected:
  void CreateSample(int records) {
    Create({{"Name", FieldType::ftString, 12, false}, {"N", FieldType::ftInteger, 0, false}},
           {{"ByN", "N"}});
    TVazuDataManager& manager = Open();
    for (int i = 0; i < records; ++i) {
      manager.aaAddRecord(RecordBuilder(manager)
                              .Id(i + 1)
                              .Text(0, "name" + std::to_string(i))
                              .Value<std::int32_t>(1, i)
                              .Data(),
                          0);
    }
    Close();
  }

  int Reopen() {
    FakeDataset dataset;
    const int status = Connect(dataset);
    if (status == 0) manager_->DisconnectDataset(&dataset);
    manager_ = nullptr;
    return status;
  }

  std::string ConnectError() {
    FakeDataset dataset;
    try {
      const int status = Connect(dataset);
      if (status == 0) manager_->DisconnectDataset(&dataset);
      manager_ = nullptr;
      return "status " + std::to_string(status);
    } catch (const std::exception& e) {
      aaReleaseDataManager(manager_);
      manager_ = nullptr;
      return e.what();
    }
  }
};

TEST_F(TableOpenTest, MissingTableGivesMinusOneAndManagerGoesAway) {
  const std::size_t before = aaDataManagerCount();
  FakeDataset dataset;
  EXPECT_EQ(Connect(dataset), -1);
  EXPECT_EQ(aaDataManagerCount(), before);
  CreateSample(1);
  EXPECT_EQ(aaDataManagerCount(), before);
}

TEST_F(TableOpenTest, DamagedHeadersGiveMinusFour) {
  CreateSample(3);
  const auto good = ReadAll(FilePath(".dat"));
  const std::size_t fieldType1 = 284 + 267 + 256;
  const struct {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  } cases[] = {
      {"truncated header", [](auto& d) { d.resize(30); }},
      {"negative field count", [](auto& d) { Put<std::int32_t>(d, 260, -5); }},
      {"huge field count", [](auto& d) { Put<std::int32_t>(d, 260, 0x7FFFFFFF); }},
      {"negative record count", [](auto& d) { Put<std::int32_t>(d, 264, -1); }},
      {"record count beyond the file", [](auto& d) { Put<std::int32_t>(d, 264, 4); }},
      {"huge record count", [](auto& d) { Put<std::int32_t>(d, 264, 0x7FFFFFFF); }},
      {"field widths over 65535", [](auto& d) { Put<std::int32_t>(d, 284 + 259, 70000); }},
      {"negative field width", [](auto& d) { Put<std::int32_t>(d, 284 + 259, -3); }},
      {"fixed width that does not fit the type",
       [=](auto& d) { Put<std::int32_t>(d, fieldType1 + 3, 2); }},
      {"unknown type code", [=](auto& d) { d[fieldType1] = 13; }},
      {"newer version", [](auto& d) { Put<double>(d, 268, 4.5005); }},
  };
  for (const auto& c : cases) {
    auto damaged = good;
    c.damage(damaged);
    WriteAll(FilePath(".dat"), damaged);
    EXPECT_EQ(ConnectError(), "status -4") << c.what;
  }
  WriteAll(FilePath(".dat"), good);
  EXPECT_EQ(Reopen(), 0);
}

TEST_F(TableOpenTest, ExtraBytesAfterTheLastRecordAreCut) {
  CreateSample(2);
  auto dat = ReadAll(FilePath(".dat"));
  const std::size_t size = dat.size();
  dat.resize(size + 100, 0xAB);
  WriteAll(FilePath(".dat"), dat);
  TVazuDataManager& manager = Open();
  EXPECT_EQ(manager.RecordCount(), 2);
  EXPECT_EQ(std::filesystem::file_size(FilePath(".dat")), size);
}

TEST_F(TableOpenTest, ShortLayoutTableIsReadAndWrittenBackInItsLayout) {
  WriteAll(FilePath(".dat"), ShortLayoutTable(3.0, 2));
  TVazuDataManager& manager = Open();
  EXPECT_DOUBLE_EQ(manager.Version(), 3.0);
  EXPECT_EQ(manager.RecordIdFieldName(), "RecId");
  EXPECT_EQ(manager.DataStart(), 120);
  EXPECT_EQ(manager.RecordSize(), 44);
  EXPECT_EQ(TextOf(manager, manager.GetRecord(1), 0), "r1");
  ASSERT_EQ(manager.IndexCount(), 1);  // the index file was missing: defaults rebuilt
  manager.aaAddRecord(RecordBuilder(manager).Id(3).Text(0, "r2").Value<std::int32_t>(1, 20).Data(),
                      0);
  Close();
  const auto dat = ReadAll(FilePath(".dat"));
  ASSERT_EQ(dat.size(), 120u + 3 * 44);
  EXPECT_DOUBLE_EQ(At<double>(dat, 40), 3.0);
  EXPECT_EQ(At<std::int32_t>(dat, 32), 3);
  EXPECT_EQ(At<std::int32_t>(dat, 0), 3);  // last ID
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dat.data() + 120 + 2 * 44), 2), "r2");
  // Index names are 21 bytes in the index file of a short-layout table.
  const auto idx = ReadAll(FilePath(".idx"));
  EXPECT_EQ(idx.size(), 16u + 21 + 4 + 4 + 1 + 1 + 3 + 3 * 4);
}

TEST_F(TableOpenTest, OldTableIsConvertedToTheCurrentLayout) {
  WriteAll(FilePath(".dat"), ShortLayoutTable(1.2, 3));
  {
    TVazuDataManager& manager = Open();
    EXPECT_DOUBLE_EQ(manager.Version(), 4.5);
    EXPECT_EQ(manager.DataStart(), 284 + 2 * 267);
    // Below 2.099 every text field gets a case-insensitive index.
    EXPECT_GE(manager.FindIndex("@@Name"), 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(TextOf(manager, manager.GetRecord(i), 0), "r" + std::to_string(i));
      EXPECT_EQ(ValueOf<std::int32_t>(manager, manager.GetRecord(i), 1), i * 10);
      EXPECT_EQ(manager.RecordIdOf(manager.GetRecord(i)), i + 1);
    }
    testing::ExpectIndexesMatchRecords(manager);
    Close();
  }
  const auto dat = ReadAll(FilePath(".dat"));
  EXPECT_DOUBLE_EQ(At<double>(dat, 268), 4.5);
  EXPECT_EQ(dat.size(), 284u + 2 * 267 + 3 * 44);
  EXPECT_EQ(Reopen(), 0);

  // Read-only opening of an old table is refused: it would have to be converted.
  WriteAll(FilePath(".dat"), ShortLayoutTable(1.2, 1));
  FakeDataset readOnly;
  readOnly.readOnly = true;
  EXPECT_THROW(Connect(readOnly), EStorageError);
  aaReleaseDataManager(manager_);
  manager_ = nullptr;
}

// The index file of ShortLayoutTable at a version below 2.199 (no option
// byte): one user index "ByN" over N, descending, with no arrays.
std::vector<std::uint8_t> OldIndexFile(double version) {
  std::vector<std::uint8_t> idx(16);
  Put<std::int32_t>(idx, 0, -7);  // a stale change count: arrays rebuilt
  Put<std::int32_t>(idx, 4, 1);
  Put<double>(idx, 8, version);
  std::vector<std::uint8_t> definition(21 + 4 + 4 + 1 + 1 + 2);
  PutName(definition, 0, "ByN");
  Put<std::int32_t>(definition, 21, 1);
  Put<std::int32_t>(definition, 25, 1);  // field N
  definition[29] = 0x00;  // not ascending
  definition[30] = 0x00;
  idx.insert(idx.end(), definition.begin(), definition.end());
  return idx;
}

// The conversion writes new files beside the old ones and replaces them only
// when both are complete: a crash at any step leaves a table that opens with
// every record and its own index.
TEST_F(TableOpenTest, ConversionInterruptedAtAnyStepLosesNothing) {
  const auto oldDat = ShortLayoutTable(2.1, 5);
  const auto oldIdx = OldIndexFile(2.1);
  WriteAll(FilePath(".dat"), oldDat);
  WriteAll(FilePath(".idx"), oldIdx);
  std::vector<std::string> snapshots;
  TVazuDataManager::SetFlushStepHook([&](int step) {
    const std::string copy = dir_.Path() + "/step" + std::to_string(step);
    std::filesystem::create_directory(copy);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      if (entry.is_regular_file()) {
        std::filesystem::copy_file(entry.path(), copy + "/" + entry.path().filename().string());
      }
    }
    snapshots.push_back(copy);
  });
  // A crash before any step: the old files as they were.
  std::filesystem::create_directory(dir_.Path() + "/step0");
  WriteAll(dir_.Path() + "/step0/T.dat", oldDat);
  WriteAll(dir_.Path() + "/step0/T.idx", oldIdx);
  snapshots.push_back(dir_.Path() + "/step0");
  Open();
  Close();
  TVazuDataManager::SetFlushStepHook(nullptr);
  ASSERT_GE(snapshots.size(), 3u);
  for (const std::string& snapshot : snapshots) {
    SCOPED_TRACE(snapshot);
    TDatabaseFiles copy("copy" + snapshot, snapshot, StoreMode::kDirectory);
    TVazuDataManager* reopened = aaGetDataManager("T", &copy);
    FakeDataset dataset;
    ASSERT_EQ(reopened->ConnectDataset(&dataset), 0);
    EXPECT_DOUBLE_EQ(reopened->Version(), 4.5);
    ASSERT_EQ(reopened->RecordCount(), 5);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(TextOf(*reopened, reopened->GetRecord(i), 0), "r" + std::to_string(i));
      EXPECT_EQ(ValueOf<std::int32_t>(*reopened, reopened->GetRecord(i), 1), i * 10);
    }
    const int byN = reopened->FindIndex("ByN");
    ASSERT_GE(byN, 0);
    EXPECT_EQ(reopened->IndexArray(byN)[0], 4);  // descending
    testing::ExpectIndexesMatchRecords(*reopened);
    reopened->DisconnectDataset(&dataset);
    // Only the table's own files are left.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(snapshot)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"T.dat", "T.idx"}));
  }
}

// In memory the conversion replaces the memory copies; the directory keeps
// the old files until the table is saved.
TEST_F(TableOpenTest, OldTableOpenedInMemoryIsConvertedThere) {
  const auto oldDat = ShortLayoutTable(2.1, 3);
  WriteAll(FilePath(".dat"), oldDat);
  WriteAll(FilePath(".idx"), OldIndexFile(2.1));
  FakeDataset memory;
  memory.inMemory = true;
  ASSERT_EQ(Connect(memory), 0);
  EXPECT_DOUBLE_EQ(manager_->Version(), 4.5);
  ASSERT_EQ(manager_->RecordCount(), 3);
  EXPECT_EQ(TextOf(*manager_, manager_->GetRecord(2), 0), "r2");
  EXPECT_GE(manager_->FindIndex("ByN"), 0);
  testing::ExpectIndexesMatchRecords(*manager_);
  EXPECT_EQ(ReadAll(FilePath(".dat")), oldDat);
  manager_->DisconnectDataset(&memory);
  manager_ = nullptr;
  TPFSManager::Instance().Release(dir_.Path());
}

// A directory store is case-sensitive: "T" and "t" are two tables there, each
// with its own manager; a memory store ignores case, so one manager serves both.
TEST_F(TableOpenTest, ManagersAreFoundByNameAsTheStoreComparesNames) {
  Create({{"Upper", FieldType::ftInteger, 0, false}}, {}, false, "T");
  Create({{"Lower", FieldType::ftString, 5, false}, {"Two", FieldType::ftInteger, 0, false}}, {},
         false, "t");
  FakeDataset upper;
  FakeDataset lower;
  TVazuDataManager* first = aaGetDataManager("T", &database_);
  TVazuDataManager* second = aaGetDataManager("t", &database_);
  ASSERT_EQ(first->ConnectDataset(&upper), 0);
  ASSERT_EQ(second->ConnectDataset(&lower), 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->FieldCount(), 1);
  EXPECT_EQ(second->FieldCount(), 2);
  first->DisconnectDataset(&upper);
  second->DisconnectDataset(&lower);

  // Held in memory, the two tables stay apart as well.
  upper.inMemory = lower.inMemory = true;
  first = aaGetDataManager("T", &database_);
  second = aaGetDataManager("t", &database_);
  ASSERT_EQ(first->ConnectDataset(&upper), 0);
  ASSERT_EQ(second->ConnectDataset(&lower), 0);
  EXPECT_EQ(first->FieldCount(), 1);
  EXPECT_EQ(second->FieldCount(), 2);
  first->DisconnectDataset(&upper);
  second->DisconnectDataset(&lower);
  TPFSManager::Instance().Release(dir_.Path());

  TDatabaseFiles memory("MEMORY", "MEMORY", StoreMode::kMemory);
  TVazuDataManager* a = aaGetDataManager("M", &memory);
  TVazuDataManager* b = aaGetDataManager("m", &memory);
  EXPECT_EQ(a, b);
  aaReleaseDataManager(a);
}

TEST_F(TableOpenTest, VersionProbeAtOffset40WinsOverOffset268) {
  CreateSample(0);
  auto dat = ReadAll(FilePath(".dat"));
  // Offset 40 lies in the record-ID name of a current header; a name whose bytes
  // spell a double between 1.11 and 4.501 makes the file read as short layout.
  Put<double>(dat, 40, 3.25);
  WriteAll(FilePath(".dat"), dat);
  TVazuDataManager& manager = Open();
  EXPECT_DOUBLE_EQ(manager.Version(), 3.25);
  EXPECT_EQ(manager.FieldCount(), 0);  // the short layout's counts are name bytes here
}

TEST_F(TableOpenTest, MissingIndexFileIsRebuiltUnlessReadOnly) {
  CreateSample(20);
  std::filesystem::remove(FilePath(".idx"));
  FakeDataset readOnly;
  readOnly.readOnly = true;
  EXPECT_EQ(Connect(readOnly), -4);
  TVazuDataManager& manager = Open();
  ASSERT_EQ(manager.IndexCount(), 1);  // user definitions are lost with the file
  testing::ExpectIndexesMatchRecords(manager);
  Close();
  EXPECT_TRUE(std::filesystem::exists(FilePath(".idx")));
}

TEST_F(TableOpenTest, StaleOrDamagedIndexFileIsRebuilt) {
  CreateSample(50);
  auto idx = ReadAll(FilePath(".idx"));
  // A stale change count: definitions kept, arrays rebuilt.
  auto stale = idx;
  Put<std::int32_t>(stale, 0, 12345);
  std::fill(stale.end() - 50 * 4, stale.end(), 0);  // arrays of nonsense
  WriteAll(FilePath(".idx"), stale);
  {
    TVazuDataManager& manager = Open();
    EXPECT_EQ(manager.IndexCount(), 2);
    testing::ExpectIndexesMatchRecords(manager);
    Close();
  }
  // Nonsense counts: the file is unusable and the automatic indexes come back.
  for (std::int32_t count : {0, -7, 1000000}) {
    auto broken = ReadAll(FilePath(".idx"));
    Put<std::int32_t>(broken, 4, count);
    WriteAll(FilePath(".idx"), broken);
    TVazuDataManager& manager = Open();
    EXPECT_GE(manager.IndexCount(), 1) << count;
    testing::ExpectIndexesMatchRecords(manager);
    Close();
  }
  // An array entry out of range with a matching change count is not trusted.
  Open();
  Close();
  auto wrongEntry = ReadAll(FilePath(".idx"));
  Put<std::int32_t>(wrongEntry, wrongEntry.size() - 4, 999);
  WriteAll(FilePath(".idx"), wrongEntry);
  TVazuDataManager& manager = Open();
  testing::ExpectIndexesMatchRecords(manager);
}

TEST_F(TableOpenTest, FlushRightAfterFlushWritesNothing) {
  CreateSample(5);
  TVazuDataManager& manager = Open();
  manager.aaAddRecord(RecordBuilder(manager).Id(6).Data(), 0);
  manager.FlushBuffers();
  auto dat = ReadAll(FilePath(".dat"));
  EXPECT_EQ(At<std::int32_t>(dat, 264), 6);
  // Scribble on the last ID in the file: a second flush must not rewrite the header.
  Put<std::int32_t>(dat, 0, 777);
  WriteAll(FilePath(".dat"), dat);
  manager.FlushBuffers();
  EXPECT_EQ(At<std::int32_t>(ReadAll(FilePath(".dat")), 0), 777);
}

TEST_F(TableOpenTest, SecondDatasetSharesTheManagerAndReadOnlyFollows) {
  CreateSample(2);
  FakeDataset first;
  first.readOnly = true;
  ASSERT_EQ(Connect(first), 0);
  TVazuDataManager* manager = manager_;
  FakeDataset second;
  EXPECT_EQ(aaGetDataManager("T", &database_), manager);
  EXPECT_EQ(manager->ConnectDataset(&second), 0);
  EXPECT_TRUE(second.readOnly);
  FakeDataset third;
  third.inMemory = true;
  EXPECT_THROW(manager->ConnectDataset(&third), EStorageError);
  manager->DisconnectDataset(&second);
  manager->DisconnectDataset(&first);
  manager_ = nullptr;
}

TEST_F(TableOpenTest, RenameAndDelete) {
  CreateSample(3);
  {
    TVazuDataManager manager("T", &database_);
    manager.RenameTable("t");  // another letter case: nothing is deleted
  }
  EXPECT_TRUE(std::filesystem::exists(FilePath(".dat", "t")));
  CreateSample(1);  // "T" again, then rename "t" over it
  {
    TVazuDataManager manager("t", &database_);
    manager.RenameTable("U");
    manager.RenameTable("T");
    EXPECT_EQ(manager.TableName(), "T");
  }
  EXPECT_EQ(Reopen(), 0);
  TVazuDataManager manager("T", &database_);
  manager.DeleteTable();
  EXPECT_FALSE(std::filesystem::exists(FilePath(".dat")));
  EXPECT_FALSE(std::filesystem::exists(FilePath(".idx")));
}

TEST_F(TableOpenTest, MemoryTableIsFilledFromDiskAndSavedBack) {
  CreateSample(4);
  FakeDataset memory;
  memory.inMemory = true;
  ASSERT_EQ(Connect(memory), 0);
  manager_->aaAddRecord(RecordBuilder(*manager_).Id(5).Text(0, "mem").Data(), 0);
  manager_->FlushBuffers();
  EXPECT_EQ(At<std::int32_t>(ReadAll(FilePath(".dat")), 264), 4);  // disk untouched
  manager_->SaveTable();
  EXPECT_EQ(At<std::int32_t>(ReadAll(FilePath(".dat")), 264), 5);
  manager_->DisconnectDataset(&memory);
  manager_ = nullptr;
  TPFSManager::Instance().Release(dir_.Path());
  TVazuDataManager& manager = Open();
  EXPECT_EQ(TextOf(manager, manager.GetRecord(4), 0), "mem");
  testing::ExpectIndexesMatchRecords(manager);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A flush that fails at close goes to the installed error handler, and
// closing goes on.
TEST(CloseTableTest, FlushFailureAtCloseGoesToTheErrorHandler) {
  const std::string root = "close-failure-memory";
  TDatabaseFiles database("close-failure", root, StoreMode::kMemory);
  {
    TVazuDataManager creator("T", &database);
    creator.CreateTable({{"N", FieldType::ftInteger, 0, false}}, {}, 10, false);
  }
  testing::FakeDataset dataset;
  TVazuDataManager* manager = aaGetDataManager("T", &database);
  ASSERT_EQ(manager->ConnectDataset(&dataset), 0);
  manager->aaAddRecord(RecordBuilder(*manager).Id(1).Value<std::int32_t>(0, 5).Data(), 0);
  bool readOnly = false;
  TAbstractPlainFileSystem* store =
      TPFSManager::Instance().GetPFSHandle(root, "", true, readOnly, StoreMode::kMemory);
  store->FindFile("T.dat")->SetReadOnly(true);  // every write now fails
  std::vector<std::string> reported;
  TVazuDataManager::SetErrorHandler(
      [&](const std::string& message) { reported.push_back(message); });
  manager->DisconnectDataset(&dataset);
  TVazuDataManager::SetErrorHandler(nullptr);
  EXPECT_EQ(reported,
            std::vector<std::string>{
                "TVazuDataManager.CloseTable - Cannot flush changes. Probably the table is "
                "opened by other application."});
  TPFSManager::Instance().Release(root);
}

}  // namespace
}  // namespace velmora
