// Free-space maps: extents with their map pages, release, and reopening.
#include <gtest/gtest.h>

#include <set>

#include "sfs_test_util.h"

namespace velmora::testing {
namespace {

using namespace velmora::sfs;

TEST(SfsFreeSpace, FirstRequestAppendsExtentWithMapPages) {
  TempDir dir;
  auto store = MakeStore(dir.File("a.vsf"));
  std::vector<std::int32_t> got;
  ASSERT_TRUE(store->Space().GetPages(5, 1, false, got));
  EXPECT_EQ(got, (std::vector<std::int32_t>{4, 5, 6, 7, 8}));
  EXPECT_EQ(store->Pages().PageCount(), 9);
  EXPECT_EQ(store->Space().PfsPages(), std::vector<std::int32_t>{1});
  EXPECT_EQ(store->Space().GamPages(), std::vector<std::int32_t>{2});
  // The next page comes from a new extent without map pages.
  ASSERT_TRUE(store->Space().GetPages(1, 8, false, got));
  EXPECT_EQ(got, std::vector<std::int32_t>{9});
  EXPECT_EQ(store->Pages().PageCount(), 17);
}

TEST(SfsFreeSpace, ReleaseAndReopenAgree) {
  TempDir dir;
  const std::string path = dir.File("a.vsf");
  {
    auto store = MakeStore(path);
    std::vector<std::int32_t> got;
    ASSERT_TRUE(store->Space().GetPages(20, 1, false, got));
    // All non-map pages of extent 0 free again: still not wholly free.
    store->Space().FreePages({4, 5, 6, 7, 8, 12, 9999});
    EXPECT_TRUE(store->Space().IsFree(4));
    EXPECT_FALSE(store->Space().IsFree(1));
    // Map pages are never released.
    store->Space().FreePages({1, 2, 3});
    EXPECT_FALSE(store->Space().IsFree(2));
  }
  auto store = OpenStore(path);
  for (std::int32_t page = 1; page < store->Pages().PageCount(); ++page) {
    const bool free = (page >= 4 && page <= 8) || page == 12 || page > 23;
    EXPECT_EQ(store->Space().IsFree(page), free) << page;
  }
  EXPECT_EQ(store->Space().FreeExtentCount(), 0);
  // Whole-extent mode skips partly used extents found by the scan.
  std::vector<std::int32_t> got;
  ASSERT_TRUE(store->Space().GetPages(2, 100, true, got));
  EXPECT_GE(got[0], 24);
  ASSERT_TRUE(store->Space().GetPages(2, 100, false, got));
  EXPECT_EQ(got, (std::vector<std::int32_t>{4, 5}));
}

TEST(SfsFreeSpace, SmallPagesGetMoreMapPages) {
  TempDir dir;
  auto store = MakeStore(dir.File("a.vsf"), 600, 2);
  std::vector<std::int32_t> got;
  // One PFS page covers 2272 extents of 2 pages.
  ASSERT_TRUE(store->Space().GetPages(10000, 1, false, got));
  EXPECT_EQ(store->Space().PfsPages(), (std::vector<std::int32_t>{1, 4545, 9089}));
  std::set<std::int32_t> unique(got.begin(), got.end());
  EXPECT_EQ(unique.size(), got.size());
  for (std::int32_t page : got) EXPECT_FALSE(store->Space().IsMapPage(page)) << page;
}

}  // namespace
}  // namespace velmora::testing
