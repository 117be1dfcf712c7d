// Part files and passwords.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/sfs/esfs_huge_file.h"
#include "engine/sfs/sfs_error.h"
#include "sfs_test_util.h"

namespace velmora::testing {
namespace {

using namespace velmora::sfs;

TEST(SfsParts, GrowthSpreadsOverParts) {
  TempDir dir;
  const std::string path = dir.File("h.bin");
  TESFSHugeFile file(path, 1000, false, false, false);
  file.InternalOpen(true);
  std::vector<std::uint8_t> data(2000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
  file.WriteBuffer(data.data(), 2000);
  file.Flush();
  EXPECT_EQ(file.PartCount(), 3u);
  EXPECT_EQ(std::filesystem::file_size(path), 1000u);
  EXPECT_EQ(std::filesystem::file_size(path + "1"), 1000u);
  EXPECT_EQ(std::filesystem::file_size(path + "2"), 280u + 560u);
  file.Seek(0, 700);
  std::vector<std::uint8_t> back(100);
  file.ReadBuffer(back.data(), 100);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 700));
  ASSERT_TRUE(file.SetSize(800));
  EXPECT_EQ(file.PartCount(), 2u);
  EXPECT_FALSE(std::filesystem::exists(path + "2"));
  EXPECT_THROW(TESFSHugeFile(path, 379, false, false, false), ESfsError);
}

TEST(SfsParts, StoreOverSeveralParts) {
  TempDir dir;
  const std::string path = dir.File("a.vsf");
  const std::string text(100'000, 'p');
  {
    auto store = MakeStore(path, 4096, 8, {}, 30'000);
    PutFile(*store, "big.dat", text);
    EXPECT_GE(store->Pages().HostFile().PartCount(), 4u);
  }
  {
    auto store = OpenStore(path);
    EXPECT_EQ(GetFile(*store, "big.dat"), text);
  }
  // A store behind other bytes is found at its offset.
  const std::string moved = dir.File("b.vsf");
  {
    auto store = MakeStore(dir.File("small.vsf"));
    PutFile(*store, "s.dat", "small");
  }
  const auto small = ReadAll(dir.File("small.vsf"));
  std::vector<std::uint8_t> shifted(777 + small.size(), 'J');
  std::copy(small.begin(), small.end(), shifted.begin() + 777);
  {
    std::ofstream out(moved, std::ios::binary);
    out.write(reinterpret_cast<const char*>(shifted.data()), static_cast<std::streamsize>(shifted.size()));
  }
  {
    auto store = OpenStore(moved);
    EXPECT_EQ(store->Pages().HostFile().DataOffset(), 777);
    EXPECT_EQ(GetFile(*store, "s.dat"), "small");
  }
  // Without its second part the store does not open.
  std::filesystem::remove(path + "1");
  try {
    OpenStore(path);
    FAIL();
  } catch (const ESfsError& error) {
    EXPECT_STREQ(error.what(), "File a.vsf has corrupted header.");
  }
}

TEST(SfsPassword, RightWrongMissing) {
  TempDir dir;
  const std::string path = dir.File("a.vsf");
  {
    auto store = MakeStore(path, 4096, 8, "opensesame");
    EXPECT_TRUE(store->IsEncrypted());
    PutFile(*store, "secret.dat", "the plain words");
  }
  // Nothing readable in the host file.
  const auto bytes = ReadAll(path);
  const std::string raw(bytes.begin(), bytes.end());
  EXPECT_EQ(raw.find("plain words"), std::string::npos);
  EXPECT_EQ(raw.find("secret.dat"), std::string::npos);
  {
    auto store = OpenStore(path, 2, "opensesame");
    EXPECT_EQ(GetFile(*store, "secret.dat"), "the plain words");
  }
  for (const std::string& wrong : {std::string("OpenSesame"), std::string()}) {
    try {
      OpenStore(path, 2, wrong);
      ADD_FAILURE() << wrong;
    } catch (const ESfsError& error) {
      EXPECT_EQ(std::string(error.what()),
                "TESingleFileSystem.Create - invalid password specified, file name = \"" + path + "\"");
    }
  }
  try {
    MakeStore(dir.File("b.vsf"), 4096, 8, std::string(33, 'x'));
    FAIL();
  } catch (const ESfsError& error) {
    EXPECT_STREQ(error.what(), "Password length should be shorter then 32");
  }
}

TEST(SfsPassword, FileOfItsOwn) {
  TempDir dir;
  auto store = MakeStore(dir.File("a.vsf"));
  const int handle = store->FileOpen("own.dat", kModeCreate, "filepass");
  ASSERT_GT(handle, 0);
  ASSERT_EQ(store->FileWrite(handle, "hidden", 6), 6);
  store->FileClose(handle);
  EXPECT_EQ(store->FileOpen("own.dat", 0), kErrNotFound);  // no password, nobody to ask
  int asked = 0;
  store->OnPassword = [&](TESingleFileSystem&, const std::string&, std::string& password) {
    password = ++asked == 1 ? "wrong" : "filepass";
    return true;
  };
  const int again = store->FileOpen("own.dat", 0);
  ASSERT_GT(again, 0);
  EXPECT_EQ(asked, 2);
  std::string text(6, '?');
  EXPECT_EQ(store->FileRead(again, text.data(), 6), 6);
  EXPECT_EQ(text, "hidden");
}

}  // namespace
}  // namespace velmora::testing
