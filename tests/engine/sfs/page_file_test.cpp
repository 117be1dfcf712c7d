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

}  // namespace
}  // namespace velmora::testing
