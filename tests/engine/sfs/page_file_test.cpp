// The page file: header bytes, page checksums, ciphers and damaged headers.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/sfs/checksums.h"
#include "engine/sfs/sfs_cipher.h"
#include "engine/sfs/sfs_error.h"
#include "sfs_test_util.h"

namespace velmora::testing {
namespace {

using namespace velmora::sfs;

std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

TEST(SfsChecksums, PublishedValues) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc16Arc(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xBB3D);
  const std::uint8_t six[] = {1, 2, 3, 4, 9, 9};
  EXPECT_EQ(XorWords(six, 6), 0x04030201u);  // the trailing two bytes do not count
}

TEST(SfsCipher, RoundTripsWholeBlocksAndTails) {
  for (std::size_t length : {0u, 6u, 16u, 20u, 4064u}) {
    std::vector<std::uint8_t> data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const auto plain = data;
    ASSERT_TRUE(TSfsCipher::Encrypt("secret", data.data(), length));
    if (length >= 16) {
      EXPECT_NE(data, plain);
    }
    ASSERT_TRUE(TSfsCipher::Decrypt("secret", data.data(), length));
    EXPECT_EQ(data, plain) << length;
  }
  std::uint8_t byte = 0;
  EXPECT_FALSE(TSfsCipher::Encrypt("", &byte, 1));
}

TEST(SfsPageFile, NewStoreHeaderBytes) {
  TempDir dir;
  const std::string path = dir.File("a.vsf");
  { auto store = MakeStore(path); }
  const auto bytes = ReadAll(path);
  // A part header, then page 0 and nothing else.
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kPartHeaderSize + 4096));
  const std::vector<std::uint8_t> page0(bytes.begin() + kPartHeaderSize, bytes.end());
  EXPECT_EQ(std::string(page0.begin(), page0.begin() + 8), "AASFSSGN");
  EXPECT_EQ(Word(page0, 12), 0x4007AE14u);
  float version;
  std::memcpy(&version, page0.data() + 12, 4);
  EXPECT_FLOAT_EQ(version, 2.12f);
  EXPECT_EQ(Word(page0, 16), 4096u);
  EXPECT_EQ(Word(page0, 20), 8u);
  EXPECT_EQ(Word(page0, 24), 1u);
  EXPECT_EQ(Word(page0, 48), 1u);
  std::uint32_t sum = 0;
  for (std::size_t at = 12; at < 256; at += 4) sum ^= Word(page0, at);
  EXPECT_EQ(Word(page0, 8), sum);
}

TEST(SfsPageFile, CreateRefusesBadSizes) {
  TempDir dir;
  try {
    MakeStore(dir.File("a.vsf"), 599);
    FAIL();
  } catch (const ESfsError& error) {
    EXPECT_STREQ(error.what(), "TPageFileManager.Create - page size should be >= 600bytes .");
  }
  try {
    MakeStore(dir.File("b.vsf"), 4096, 0);
    FAIL();
  } catch (const ESfsError& error) {
    EXPECT_STREQ(error.what(), "TPageFileManager.Create - extent page count should be >= 1 Page.");
  }
  try {
    OpenStore(dir.File("none.vsf"));
    FAIL();
  } catch (const ESfsError& error) {
    EXPECT_EQ(std::string(error.what()), "File '" + dir.File("none.vsf") + "' not found");
  }
}

TEST(SfsPageFile, DamagedHeaderIsRefused) {
  TempDir dir;
  const std::string path = dir.File("a.vsf");
  { auto store = MakeStore(path); }
  // Any header byte from 12 on, and the signature.
  for (std::int64_t at : {0, 12, 47, 200, 255}) {
    const auto saved = ReadAll(path);
    Patch(path, kPartHeaderSize + at, {static_cast<std::uint8_t>(saved[kPartHeaderSize + at] ^ 0x5A)});
    try {
      OpenStore(path);
      ADD_FAILURE() << at;
    } catch (const ESfsError& error) {
      EXPECT_STREQ(error.what(),
                   "TESingleFileSystem.LoadHeader - Invalid ESFS file, header is corrupted.");
    }
    Patch(path, 0, saved);
  }
  EXPECT_NO_THROW(OpenStore(path));
}

TEST(SfsPageFile, AlteredPageFailsItsChecksum) {
  TempDir dir;
  const std::string path = dir.File("a.vsf");
  {
    auto store = MakeStore(path);
    PutFile(*store, "f.dat", std::string(100, 'x'));
  }
  auto store = OpenStore(path);
  std::vector<std::uint8_t> data(4064);
  PageHeader header;
  // Find the data page: the file's one data page is the highest page.
  const std::int32_t last = store->Pages().PageCount() - 1;
  std::int32_t dataPage = -1;
  for (std::int32_t page = 1; page <= last; ++page) {
    if (store->Pages().ReadPage(page, header, data.data()) && header.type == PageType::kFileData) {
      dataPage = page;
    }
  }
  ASSERT_GT(dataPage, 0);
  store.reset();
  Patch(path, kPartHeaderSize + 4096LL * dataPage + kPageHeaderSize + 5, {'y'});
  store = OpenStore(path);
  EXPECT_FALSE(store->Pages().ReadPage(dataPage, header, data.data()));
  EXPECT_EQ(store->Pages().LastError(), kErrChecksum);
  // Pages outside the store are refused, never read.
  EXPECT_FALSE(store->Pages().ReadPage(0, header, data.data()));
  EXPECT_FALSE(store->Pages().ReadPage(last + 1, header, data.data()));
  EXPECT_EQ(store->Pages().LastError(), kErrHeaderRead);
}

// A page's checksum is checked once while the store is open and the page
// unchanged: changed pages read back as changed, pages not read yet and
// pages of an earlier session are still checked.
TEST(SfsPageFile, ChecksumsAreCheckedAgainWhenTheyCouldFail) {
  TempDir dir;
  const std::string path = dir.File("a.vsf");
  std::string f(40'000, 'f');
  {
    auto store = MakeStore(path);
    PutFile(*store, "f.dat", f);
    PutFile(*store, "g.dat", std::string(40'000, 'g'));
  }
  // Where byte 5 of the data of a file's page k lies in the host file.
  auto byteOf = [](TESingleFileSystem& store, const std::string& name, std::size_t k) {
    const TDirEntry& entry = store.Directory().ReadItem(store.Directory().FindPath(name));
    const std::int32_t page = store.PageMaps().GetMaps(entry).dataPages.at(k);
    return kPartHeaderSize + 4096LL * page + kPageHeaderSize + 5;
  };
  std::int64_t damageF = 0;
  {
    TESingleFileSystem::Options options;
    options.mode = 2;
    options.maxDirtyBytes = 8192;  // changed pages reach the file before the commit
    TESingleFileSystem store(path, options);
    ASSERT_EQ(GetFile(store, "f.dat"), f);
    const int handle = store.FileOpen("f.dat", 2);
    store.FileSeek(handle, 3000, 0);
    ASSERT_EQ(store.FileWrite(handle, std::string(20'000, 'z').data(), 20'000), 20'000);
    store.FileClose(handle);
    f.replace(3000, 20'000, std::string(20'000, 'z'));
    EXPECT_EQ(GetFile(store, "f.dat"), f);
    store.FlushStore();
    EXPECT_EQ(GetFile(store, "f.dat"), f);
    Patch(path, byteOf(store, "g.dat", 2), {'!'});
    EXPECT_LT(GetFile(store, "g.dat").size(), 40'000u);
    EXPECT_EQ(store.LastError(), kErrChecksum);
    damageF = byteOf(store, "f.dat", 1);
  }
  Patch(path, damageF, {'!'});
  auto store = OpenStore(path);
  EXPECT_LT(GetFile(*store, "f.dat").size(), f.size());
  EXPECT_EQ(store->LastError(), kErrChecksum);
}

}  // namespace
}  // namespace velmora::testing
