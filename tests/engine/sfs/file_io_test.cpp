// File I/O inside the store: sparse writes, page boundaries, sizes, seeks,
// handles and a full volume.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cstring>

#include "engine/sfs/sfs_error.h"
#include "sfs_test_util.h"

namespace velmora::testing {
namespace {

using namespace velmora::sfs;

std::int64_t DataPages(TESingleFileSystem& store, const std::string& path) {
  const TDirEntry& entry = store.Directory().ReadItem(store.Directory().FindPath(path));
  if (entry.firstMapPage == kNoPage) return 0;
  return static_cast<std::int64_t>(store.PageMaps().GetMaps(entry).dataPages.size());
}

TEST(SfsFileIo, SparseWriteAndBoundaries) {
  TempDir dir;
  const std::string path = dir.File("a.vsf");
  {
    auto store = MakeStore(path);
    const int handle = store->FileOpen("f.dat", kModeCreate);
    ASSERT_EQ(store->FileSeek(handle, 5000, 0), 5000);
    ASSERT_EQ(store->FileWrite(handle, "0123456789", 10), 10);
    EXPECT_EQ(store->FileSize(handle), 5010);
    EXPECT_EQ(DataPages(*store, "f.dat"), 2);
    store->FileClose(handle);
  }
  auto store = OpenStore(path);
  const int handle = store->FileOpen("f.dat", 0);
  std::string all(5010, '?');
  ASSERT_EQ(store->FileRead(handle, all.data(), 6000), 5010);
  EXPECT_EQ(all.substr(0, 5000), std::string(5000, '\0'));
  EXPECT_EQ(all.substr(5000), "0123456789");
  // Across the boundary of the first page (4064 usable bytes).
  store->FileSeek(handle, 4060, 0);
  std::string across(8, '?');
  ASSERT_EQ(store->FileRead(handle, across.data(), 8), 8);
  EXPECT_EQ(across, std::string(8, '\0'));
  EXPECT_EQ(store->FileSeek(handle, -10, 2), 5000);
  EXPECT_EQ(store->FileRead(handle, across.data(), 8), 8);
  EXPECT_EQ(across, "01234567");
  EXPECT_EQ(store->FileRead(handle, across.data(), 8), 2);
  EXPECT_EQ(store->FileRead(handle, across.data(), 8), 0);
  EXPECT_EQ(store->FileWrite(handle, "x", 1), 0);  // opened read-only
}

// Reads of any slice give what was written: in a plain store, an
// enciphered one and one over several parts, from pages on disk and from
// pages changed since the last commit.
TEST(SfsFileIo, SlicesReadBackAsWritten) {
  std::string text(60'000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  struct Layout {
    std::string password;
    std::int64_t partSize;
  };
  const std::pair<std::int64_t, std::int64_t> slices[] = {
      {0, 60'000}, {1, 4064}, {4063, 2}, {4064, 4064}, {100, 20'000}, {8127, 30'000}, {59'990, 10}};
  for (const Layout& layout : {Layout{"", -1}, Layout{"secret", -1}, Layout{"", 30'000}}) {
    SCOPED_TRACE(layout.password + " " + std::to_string(layout.partSize));
    TempDir dir;
    const std::string path = dir.File("a.vsf");
    MakeStore(path, 4096, 8, layout.password, layout.partSize);
    auto store = OpenStore(path, 2, layout.password);
    PutFile(*store, "f.dat", text);
    store->FlushStore();
    const int handle = store->FileOpen("f.dat", 2);
    for (const bool changed : {false, true}) {
      if (changed) {
        // Page 2 of the file now lives in memory only.
        text[9000] = '#';
        store->FileSeek(handle, 9000, 0);
        ASSERT_EQ(store->FileWrite(handle, "#", 1), 1);
      }
      for (const auto& [offset, length] : slices) {
        std::string got(static_cast<std::size_t>(length), '?');
        store->FileSeek(handle, offset, 0);
        ASSERT_EQ(store->FileRead(handle, got.data(), length), length) << offset;
        EXPECT_EQ(got, text.substr(static_cast<std::size_t>(offset), got.size())) << offset;
      }
    }
    store->FileClose(handle);
  }
}

TEST(SfsFileIo, SetSizeReleasesPagesAndZeroesRegrowth) {
  TempDir dir;
  auto store = MakeStore(dir.File("a.vsf"));
  const int handle = store->FileOpen("f.dat", kModeCreate);
  const std::string text(10000, 'q');
  ASSERT_EQ(store->FileWrite(handle, text.data(), 10000), 10000);
  EXPECT_EQ(DataPages(*store, "f.dat"), 3);
  const std::int32_t count = store->Pages().PageCount();
  std::int32_t usedBefore = 0;
  for (std::int32_t page = 1; page < count; ++page) usedBefore += store->Space().IsFree(page) ? 0 : 1;
  // Cut inside a page, then grow: the cut bytes read back as zeros.
  ASSERT_EQ(store->FileSetSize(handle, 100), 100);
  EXPECT_EQ(DataPages(*store, "f.dat"), 1);
  ASSERT_EQ(store->FileSetSize(handle, 200), 200);
  std::string back(200, '?');
  store->FileSeek(handle, 0, 0);
  ASSERT_EQ(store->FileRead(handle, back.data(), 200), 200);
  EXPECT_EQ(back, std::string(100, 'q') + std::string(100, '\0'));
  ASSERT_EQ(store->FileSetSize(handle, 0), 0);
  EXPECT_EQ(store->Directory().ReadItem(store->Directory().FindPath("f.dat")).firstMapPage, kNoPage);
  std::int32_t usedAfter = 0;
  for (std::int32_t page = 1; page < count; ++page) usedAfter += store->Space().IsFree(page) ? 0 : 1;
  EXPECT_EQ(usedBefore - usedAfter, 4);  // three data pages and the map page
  EXPECT_EQ(store->FileSetSize(99, 0), kErrUnknownHandle);
}

TEST(SfsFileIo, HandlesAndOpenRules) {
  TempDir dir;
  const std::string path = dir.File("a.vsf");
  {
    auto store = MakeStore(path);
    const int first = store->FileOpen("a.dat", kModeCreate);
    store->FileClose(first);
    const int second = store->FileOpen("a.dat", 2);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(store->FileOpen("a.dat", kModeCreate), kErrFileOpen);
    store->FileClose(second);
    store->FileClose(second);  // unknown now: ignored
    EXPECT_EQ(store->FileOpen("b.dat", 2), kErrNotFound);
    EXPECT_EQ(store->FileOpen("", kModeCreate), kErrNotFound);
    EXPECT_EQ(store->FileSeek(77, 5, 0), 0);
  }
  // Read-only opens keep access times.
  std::uint64_t accessed;
  {
    auto store = OpenStore(path, 2);
    const int handle = store->FileOpen("a.dat", 2);
    store->FileClose(handle);
    accessed = store->Directory().ReadItem(store->Directory().FindPath("a.dat")).accessed;
  }
  auto store = OpenStore(path, 0);
  EXPECT_TRUE(store->ReadOnly());
  store->FileClose(store->FileOpen("a.dat", 0));
  EXPECT_EQ(store->Directory().ReadItem(store->Directory().FindPath("a.dat")).accessed, accessed);
  EXPECT_LT(store->FileOpen("c.dat", kModeCreate), 0);
  EXPECT_FALSE(store->DeleteFile("a.dat"));
}

TEST(SfsFileIo, FullVolumeGivesNoSpace) {
  TempDir dir;
  auto store = MakeStore(dir.File("a.vsf"));
  int fired = 0;
  store->OnDiskFull = [&](TESingleFileSystem&) { ++fired; };
  const int handle = store->FileOpen("f.dat", kModeCreate);
  const std::string text(100'000, 'x');
  // The process may not grow files beyond 60 kB: the store cannot grow.
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = 60'000;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const auto written = store->FileWrite(handle, text.data(), 100'000);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(store->LastError(), kErrNoSpace);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(store->FileSize(handle), 0);
  // Nothing was taken for the failed write; a smaller one fits.
  EXPECT_EQ(store->FileWrite(handle, text.data(), 1000), 1000);
  store->FileClose(handle);
  EXPECT_EQ(GetFile(*store, "f.dat"), text.substr(0, 1000));
}

// A damaged map or entry gives the map's error; nothing outside the store
// is read.
TEST(SfsFileIo, DamagedMapsAreRefused) {
  TempDir dir;
  const std::string path = dir.File("a.vsf");
  std::int32_t mapPage = 0;
  {
    auto store = MakeStore(path);
    PutFile(*store, "f.dat", std::string(5000, 'f'));
    mapPage = store->Directory().ReadItem(store->Directory().FindPath("f.dat")).firstMapPage;
  }
  // The map's first data page number becomes one far outside the store; the
  // page checksum (XOR of words) is kept right.
  const std::int64_t at = kPartHeaderSize + 4096LL * mapPage;
  auto bytes = ReadAll(path);
  std::uint32_t checksum;
  std::uint32_t number;
  std::memcpy(&checksum, bytes.data() + at + kPhChecksum, 4);
  std::memcpy(&number, bytes.data() + at + kPageHeaderSize, 4);
  const std::uint32_t outside = 999'999;
  checksum ^= number ^ outside;
  std::vector<std::uint8_t> patch(4);
  std::memcpy(patch.data(), &checksum, 4);
  Patch(path, at + kPhChecksum, patch);
  std::memcpy(patch.data(), &outside, 4);
  Patch(path, at + kPageHeaderSize, patch);
  auto store = OpenStore(path);
  const int handle = store->FileOpen("f.dat", 0);
  ASSERT_GT(handle, 0);
  char buffer[16];
  try {
    store->FileRead(handle, buffer, sizeof buffer);
    FAIL();
  } catch (const ESfsError& error) {
    EXPECT_STREQ(error.what(), "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
  }
}

}  // namespace
}  // namespace velmora::testing
