#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "media/custom_string_list.h"
#include "media/file_utils.h"

namespace velmora {
namespace {

struct Counted {
  explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
  ~Counted() { --*alive_; }
  int* alive_;
};

TEST(CustomStringList, OwningListFreesObjectsOnDeleteClearAndDestruction) {
  int alive = 0;
  {
    TCustomStringList<Counted> list(true);
    list.AddObject("a", std::make_unique<Counted>(&alive));
    list.AddObject("b", std::make_unique<Counted>(&alive));
    list.AddObject("c", std::make_unique<Counted>(&alive));
    EXPECT_EQ(alive, 3);
    EXPECT_EQ(list.IndexOf("b"), 1);
    list.Delete(1);
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(list.Strings(1), "c");
    EXPECT_THROW(list.Delete(5), std::out_of_range);
  }
  EXPECT_EQ(alive, 0);
}

TEST(CustomStringList, NonOwningListLeavesObjectsAlone) {
  int alive = 0;
  Counted object(&alive);
  TCustomStringList<Counted> list(false);
  list.AddObject("x", &object);
  EXPECT_EQ(list.Objects(0), &object);
  list.Clear();
  EXPECT_EQ(alive, 1);
  EXPECT_THROW(list.AddObject("y", std::make_unique<Counted>(&alive)), std::logic_error);
}

class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora_fileutils_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FileUtilsTest, WriteReplacesWholeContentAndReadReturnsIt) {
  const std::string name = (dir_ / "f.txt").string();
  ASSERT_TRUE(TFileUtils::WriteFile(name, "a much longer first content"));
  ASSERT_TRUE(TFileUtils::WriteFile(name, std::string("ab\0c", 4)));
  EXPECT_EQ(TFileUtils::ReadFile(name), std::string("ab\0c", 4));
  ASSERT_TRUE(TFileUtils::WriteFile(name, ""));
  EXPECT_EQ(TFileUtils::ReadFile(name), "");
}

TEST_F(FileUtilsTest, FailuresGiveEmptyTextOrFalse) {
  EXPECT_EQ(TFileUtils::ReadFile((dir_ / "missing").string()), "");
  EXPECT_EQ(TFileUtils::ReadFile(dir_.string()), "");
  EXPECT_FALSE(TFileUtils::WriteFile((dir_ / "no" / "such" / "dir").string(), "x"));
  EXPECT_FALSE(TFileUtils::WriteFile(dir_.string(), "x"));
}

}  // namespace
}  // namespace velmora
