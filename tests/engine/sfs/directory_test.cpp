// The directory: paths, searches, renames and deletes, checked against a
// model over a few hundred entries and after reopening.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "sfs_test_util.h"

namespace velmora::testing {
namespace {

using namespace velmora::sfs;

std::vector<std::string> List(TESingleFileSystem& store, const std::string& pattern,
                              std::int32_t attributes) {
  std::vector<std::string> names;
  TSearchRec record;
  for (int rc = store.FindFirst(pattern, attributes, record); rc == 0; rc = store.FindNext(record)) {
    names.push_back(record.name);
  }
  store.FindClose(record);
  return names;
}

TEST(SfsDirectory, PathsAndSearches) {
  TempDir dir;
  auto store = MakeStore(dir.File("a.vsf"));
  ASSERT_TRUE(store->CreateDir("Tables"));
  PutFile(*store, "\\Tables\\a.dat", "x");
  const std::int32_t index = store->Directory().FindPath("tables/A.DAT");
  ASSERT_GE(index, 0);
  EXPECT_EQ(store->Directory().ReadItem(index).parent, store->Directory().FindPath("Tables"));
  EXPECT_LT(store->Directory().FindPath("Tables//a.dat"), -1);
  EXPECT_EQ(store->Directory().FindPath("nothing"), -2);
  EXPECT_EQ(store->Directory().FindPath("Tables/nothing/x"), -2);
  PutFile(*store, "b.dat", "1");
  PutFile(*store, "c.idx", "2");
  PutFile(*store, "a.dat", "3");
  EXPECT_EQ(store->Directory().FindPath("a.dat") == index, false);
  EXPECT_EQ(List(*store, "\\*.dat", 63), (std::vector<std::string>{"b.dat", "a.dat"}));
  EXPECT_EQ(List(*store, "*.*", 0), (std::vector<std::string>{"b.dat", "c.idx", "a.dat"}));
  EXPECT_EQ(List(*store, "*", 16), (std::vector<std::string>{"Tables", "b.dat", "c.idx", "a.dat"}));
  EXPECT_EQ(List(*store, "Tables/?.DAT", 0), std::vector<std::string>{"a.dat"});
  TSearchRec record;
  EXPECT_NE(store->FindFirst("missing/*", 63, record), 0);
  store->FindClose(record);
  EXPECT_EQ(store->FindNext(record), kErrNoMoreEntries);
  EXPECT_TRUE(TDIRManager::MatchName("*a*b", "xxaxxb"));
  EXPECT_FALSE(TDIRManager::MatchName("*a*b", "xxaxxbc"));
  EXPECT_FALSE(TDIRManager::MatchName("abc", "ab"));
}

TEST(SfsDirectory, RenameDeleteAndReuse) {
  TempDir dir;
  auto store = MakeStore(dir.File("a.vsf"), 600, 2);  // one entry per directory page
  PutFile(*store, "a.dat", "a");
  PutFile(*store, "b.dat", "b");
  const int handle = store->FileOpen("a.dat", 2);
  EXPECT_FALSE(store->RenameFile("a.dat", "z.dat"));  // open
  store->FileClose(handle);
  EXPECT_TRUE(store->RenameFile("a.dat", "A.DAT"));
  EXPECT_FALSE(store->RenameFile("A.DAT", "b.dat"));  // taken
  EXPECT_TRUE(store->RenameFile("A.DAT", "new/deep/a.dat"));  // makes the folders
  EXPECT_TRUE(store->DirectoryExists("new/deep"));
  EXPECT_FALSE(store->RenameFile("new", "new/deep/inner"));  // below itself
  EXPECT_FALSE(store->DeleteFile("new"));                    // not empty
  EXPECT_EQ(GetFile(*store, "new/deep/A.DAT"), "a");
  const std::int32_t pages = store->Pages().HeaderInt(kHdrDirPages);
  const std::int32_t deleted = store->Directory().FindPath("b.dat");
  ASSERT_TRUE(store->DeleteFile("b.dat"));
  EXPECT_FALSE(store->FileExists("b.dat"));
  PutFile(*store, "c.dat", "c");
  EXPECT_EQ(store->Directory().FindPath("c.dat"), deleted);
  EXPECT_EQ(store->Pages().HeaderInt(kHdrDirPages), pages);
}

// Random creates, folders, renames and deletes against a model; the store
// and the model must agree, before and after reopening.
TEST(SfsDirectory, AgreesWithModel) {
  TempDir dir;
  const std::string path = dir.File("a.vsf");
  std::map<std::string, std::string> files;  // lower-cased path -> content
  std::vector<std::string> folders{""};
  std::mt19937 random(16);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto check = [&](TESingleFileSystem& store) {
    for (const auto& [name, content] : files) ASSERT_EQ(GetFile(store, name), content) << name;
    std::size_t listed = 0;
    for (const std::string& folder : folders) {
      for (const std::string& name : List(store, folder + "/*.*", 0)) {
        const std::string full = folder.empty() ? name : folder + "/" + name;
        EXPECT_TRUE(files.count(full)) << full;
        ++listed;
      }
    }
    EXPECT_EQ(listed, files.size());
  };
  {
    auto store = MakeStore(path, 600, 2);
    for (int step = 0; step < 400; ++step) {
      const int what = static_cast<int>(pick(10));
      if (what == 0 && folders.size() < 20) {
        const std::string folder = folders[pick(folders.size())];
        const std::string made = (folder.empty() ? "" : folder + "/") + "d" + std::to_string(step);
        ASSERT_TRUE(store->CreateDir(made));
        folders.push_back(made);
      } else if (what <= 5 || files.empty()) {
        const std::string folder = folders[pick(folders.size())];
        const std::string name = (folder.empty() ? "" : folder + "/") + "f" + std::to_string(step);
        const std::string content(pick(1500), static_cast<char>('a' + step % 26));
        PutFile(*store, name, content);
        files[name] = content;
      } else {
        auto it = files.begin();
        std::advance(it, static_cast<long>(pick(files.size())));
        if (what <= 7) {
          ASSERT_TRUE(store->DeleteFile(it->first));
          files.erase(it);
        } else {
          const std::string folder = folders[pick(folders.size())];
          const std::string name = (folder.empty() ? "" : folder + "/") + "r" + std::to_string(step);
          ASSERT_TRUE(store->RenameFile(it->first, name));
          files[name] = it->second;
          files.erase(it);
        }
      }
    }
    check(*store);
  }
  auto store = OpenStore(path);
  check(*store);
}

}  // namespace
}  // namespace velmora::testing
