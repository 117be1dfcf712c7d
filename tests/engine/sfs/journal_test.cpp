// Crash safety: the store file and its journal as a dead process leaves
// them open as of the last commit, with maps and directory agreeing.
#include <gtest/gtest.h>

#include <filesystem>

#include "sfs_test_util.h"

namespace velmora::testing {
namespace {

using namespace velmora::sfs;

// Copies the store and its journal as they are on disk now: what a process
// killed at this moment leaves behind.
void CopyAsCrashed(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to);
  if (std::filesystem::exists(from + "-journal")) {
    std::filesystem::copy_file(from + "-journal", to + "-journal");
  }
}

TEST(SfsJournal, CrashBetweenCommitsOpensAsLastCommit) {
  TempDir dir;
  const std::string path = dir.File("a.vsf");
  TESingleFileSystem::Options options;
  options.maxDirtyBytes = 4 << 20;
  auto store = std::make_unique<TESingleFileSystem>(path, options);
  PutFile(*store, "a.dat", std::string(10'000, 'a'));
  PutFile(*store, "b.dat", std::string(3'000, 'b'));
  // Pages free at the commit are taken again below without saved images.
  PutFile(*store, "gone.dat", std::string(200'000, 'g'));
  ASSERT_TRUE(store->DeleteFile("gone.dat"));
  store->FlushStore();
  // Enough changes that pages reach the store file before the next commit.
  PutFile(*store, "a.dat", std::string(6'000'000, 'x'));
  ASSERT_TRUE(store->DeleteFile("b.dat"));
  PutFile(*store, "c.dat", "new");
  ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
  CopyAsCrashed(path, dir.File("crashed.vsf"));
  store->FlushStore();
  CopyAsCrashed(path, dir.File("committed.vsf"));
  store.reset();
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));

  auto crashed = OpenStore(dir.File("crashed.vsf"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("crashed.vsf-journal")));
  EXPECT_EQ(GetFile(*crashed, "a.dat"), std::string(10'000, 'a'));
  EXPECT_EQ(GetFile(*crashed, "b.dat"), std::string(3'000, 'b'));
  EXPECT_FALSE(crashed->FileExists("c.dat"));
  ExpectMapsAgree(*crashed);
  // The store goes on from there.
  PutFile(*crashed, "d.dat", "after");
  ExpectMapsAgree(*crashed);

  auto committed = OpenStore(dir.File("committed.vsf"));
  EXPECT_EQ(GetFile(*committed, "a.dat"), std::string(6'000'000, 'x'));
  EXPECT_FALSE(committed->FileExists("b.dat"));
  EXPECT_EQ(GetFile(*committed, "c.dat"), "new");
  ExpectMapsAgree(*committed);
}

TEST(SfsJournal, TornJournalTailIsIgnored) {
  TempDir dir;
  const std::string path = dir.File("a.vsf");
  auto store = MakeStore(path);
  PutFile(*store, "a.dat", std::string(5'000, 'a'));
  store->FlushStore();
  PutFile(*store, "a.dat", std::string(6'000'000, 'y'));
  CopyAsCrashed(path, dir.File("crashed.vsf"));
  store.reset();
  // A record whose writing was cut short (its page was never overwritten)
  // ends the journal; the records before it still apply.
  const std::string journal = dir.File("crashed.vsf-journal");
  {
    std::ofstream out(journal, std::ios::binary | std::ios::app);
    const std::int32_t head[2] = {5, 4096};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    out.write("partial", 7);
  }
  auto crashed = OpenStore(dir.File("crashed.vsf"));
  EXPECT_EQ(GetFile(*crashed, "a.dat"), std::string(5'000, 'a'));
  ExpectMapsAgree(*crashed);
}

}  // namespace
}  // namespace velmora::testing
