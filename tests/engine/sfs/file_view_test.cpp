// Files of a store read in place through a mapping of the store file
// (TESFSFile::Read and ViewForReading), and index builds that read only the
// keys' bytes of a store table that way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>

#include "engine/storage/esfs_file.h"
#include "engine/storage/storage_error.h"
#include "sfs_test_util.h"

namespace velmora::testing {
namespace {

using namespace velmora::sfs;

std::vector<std::uint8_t> Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

std::vector<std::uint8_t> ReadRange(TAbstractFile& file, std::int64_t offset, std::int64_t count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
  file.SeekTo(offset);
  bytes.resize(static_cast<std::size_t>(file.Read(bytes.data(), count)));
  return bytes;
}

struct StoreKind {
  const char* name;
  std::int32_t pageSize;
  std::string password;
  std::int64_t partSize;
  bool inPlace;  // pages are served from the mapping
};

TEST(StoreFileView, ReadsGiveWhatWasWrittenInEveryKindOfStore) {
  const StoreKind kinds[] = {
      {"plain", 4096, "", -1, true},
      {"small pages", 600, "", -1, true},
      {"enciphered", 4096, "secret", -1, false},
      {"parts", 4096, "", 64 * 1024, false},
  };
  for (const StoreKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    auto store = MakeStore(dir.File("s.vdb"), kind.pageSize, 8, kind.password, kind.partSize);
    std::recursive_mutex lock;
    TESFSFile file(nullptr, "T.dat", *store, lock);
    file.Open(true);
    std::vector<std::uint8_t> content = Noise(150'000, 1);
    file.WriteBuffer(content.data(), static_cast<std::int64_t>(content.size()));
    file.Flush();

    TFileView* view = file.ViewForReading();
    std::int64_t run = 0;
    EXPECT_EQ(view != nullptr && view->At(0, run) != nullptr, kind.inPlace);
    const std::int64_t usable = kind.pageSize - kPageHeaderSize;
    const std::int64_t slices[][2] = {{0, 150'000},      {0, 1},          {usable - 3, 7},
                                      {usable, usable},  {5 * usable - 1, 3 * usable + 2},
                                      {149'990, 10},     {149'990, 100},  {150'000, 5}};
    for (const auto& [offset, count] : slices) {
      const std::int64_t end = std::min<std::int64_t>(offset + count, 150'000);
      EXPECT_EQ(ReadRange(file, offset, count),
                std::vector<std::uint8_t>(content.begin() + offset, content.begin() + end))
          << offset << " +" << count;
      EXPECT_EQ(file.Position(), end);
    }

    // Changed pages are read as changed, committed or not; the pages kept
    // in memory are not served from the mapping meanwhile.
    const std::vector<std::uint8_t> patch = Noise(3 * usable, 2);
    const std::int64_t at = 7 * usable + 100;
    file.SeekTo(at);
    file.WriteBuffer(patch.data(), static_cast<std::int64_t>(patch.size()));
    std::copy(patch.begin(), patch.end(), content.begin() + at);
    EXPECT_EQ(ReadRange(file, 0, 150'000), content);
    if (kind.inPlace) {
      view = file.ViewForReading();
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(view->At(at, run), nullptr);
      EXPECT_NE(view->At(at + 4 * usable, run), nullptr);
    }
    file.Flush();
    EXPECT_EQ(ReadRange(file, 0, 150'000), content);
    file.SetSize(1000);
    EXPECT_EQ(ReadRange(file, 0, 5000),
              std::vector<std::uint8_t>(content.begin(), content.begin() + 1000));
  }
}

TEST(StoreFileView, DamagedPageIsReportedNotServed) {
  TempDir dir;
  const std::string path = dir.File("s.vdb");
  const std::vector<std::uint8_t> content = Noise(40'000, 3);
  std::int32_t damaged = 0;
  {
    auto store = MakeStore(path);
    PutFile(*store, "T.dat", std::string(content.begin(), content.end()));
    const TDirEntry& entry = store->Directory().ReadItem(store->Directory().FindPath("T.dat"));
    damaged = store->PageMaps().GetMaps(entry).dataPages[3];
  }
  Patch(path, kPartHeaderSize + 4096LL * damaged + kPageHeaderSize + 10,
        {static_cast<std::uint8_t>(content[3 * 4064 + 10] ^ 0x40)});
  auto store = OpenStore(path);
  std::recursive_mutex lock;
  TESFSFile file(nullptr, "T.dat", *store, lock);
  file.Open(false);
  TFileView* view = file.ViewForReading();
  ASSERT_NE(view, nullptr);
  std::int64_t run = 0;
  EXPECT_NE(view->At(2 * 4064, run), nullptr);
  EXPECT_EQ(view->At(3 * 4064 + 10, run), nullptr);
  EXPECT_EQ(ReadRange(file, 0, 3 * 4064).size(), 3u * 4064u);
  std::vector<std::uint8_t> buffer(content.size());
  file.SeekTo(0);
  EXPECT_THROW(file.ReadBuffer(buffer.data(), static_cast<std::int64_t>(buffer.size())),
               EStorageError);
  EXPECT_EQ(store->LastError(), kErrChecksum);
}

// A store table whose records straddle pages, with records the write log
// holds (updated, moved by deletes, appended) beside records only the file
// holds: indexes built on a text and an integer key follow the records.
TEST(StoreFileView, IndexBuildsReadKeysOfFileAndLog) {
  TempDir dir;
  const std::string path = dir.File("tables.vdb");
  TPFSManager::Instance().CreateDatabase(path, "", 1, false);
  {
    TDatabaseFiles database("db-" + path, path, StoreMode::kSingleFile);
    {
      TVazuDataManager creator("T", &database);
      creator.CreateTable({{"Name", FieldType::ftString, 700, false},
                           {"Pad", FieldType::ftString, 900, false},
                           {"Size", FieldType::ftInteger, 0, false}},
                          {}, 1000, false);
    }
    FakeDataset dataset;
    TVazuDataManager* manager = aaGetDataManager("T", &database);
    ASSERT_EQ(manager->ConnectDataset(&dataset), 0);
    std::mt19937 random(5);
    auto add = [&](std::int32_t id) {
      RecordBuilder record(*manager);
      record.Id(id).Text(0, "name " + std::to_string(random() % 1000)).Text(1, "pad");
      if (id % 7 == 0) {
        record.Null(2);
      } else {
        record.Value<std::int32_t>(2, static_cast<std::int32_t>(random() % 0x80000000u) - 0x40000000);
      }
      manager->aaAddRecord(record.Data(), -1);
    };
    for (std::int32_t id = 1; id <= 400; ++id) add(id);
    manager->FlushBuffers();
    for (std::int32_t k = 0; k < 30; ++k) {
      const auto r = static_cast<std::int32_t>(random() % 400);
      RecordBuilder record(*manager);
      record.Id(1000 + k).Text(0, "changed " + std::to_string(k)).Text(1, "pad").Value<std::int32_t>(2, k);
      manager->aaUpdateRecord(record.Data(), -1, r);
    }
    for (std::int32_t k = 0; k < 20; ++k) {
      manager->aaDeleteRecord(-1, static_cast<std::int32_t>(random() % 300));
    }
    for (std::int32_t id = 401; id <= 420; ++id) add(id);
    manager->AddIndex("ByName", "Name", true);
    manager->AddIndex("BySize", "Size", true);
    ExpectIndexesMatchRecords(*manager);
    manager->DisconnectDataset(&dataset);
  }
  TPFSManager::Instance().Release(path);
}

}  // namespace
}  // namespace velmora::testing
