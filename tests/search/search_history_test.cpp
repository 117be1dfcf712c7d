#include "search/search_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

class SearchHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("velmora_history_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "SearchKeys.txt";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string ReadAll() const {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteAll(const std::string& text) const {
    std::ofstream out(file_, std::ios::binary);
    out << text;
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(SearchHistoryTest, TwentyFirstEntryDropsTheOldestAndDuplicatesKeepOrder) {
  TSearchHistory history;
  for (int i = 1; i <= 20; ++i) EXPECT_TRUE(history.Add("query " + std::to_string(i)));
  EXPECT_EQ(history.Size(), 20u);
  EXPECT_EQ(history.Entries().front(), "query 20");
  EXPECT_EQ(history.Entries().back(), "query 1");

  EXPECT_TRUE(history.Add("query 21"));
  EXPECT_EQ(history.Size(), 20u);
  EXPECT_EQ(history.Entries().front(), "query 21");
  EXPECT_EQ(history.Entries().back(), "query 2");

  // An existing entry in another letter case stays where it is.
  const auto before = history.Entries();
  EXPECT_FALSE(history.Add("QUERY 5"));
  EXPECT_FALSE(history.Add("Query 21"));
  EXPECT_EQ(history.Entries(), before);
}

TEST_F(SearchHistoryTest, CaseComparisonCoversNonAsciiLetters) {
  TSearchHistory history;
  history.Add("\xc3\x84rger");                // "Ärger"
  EXPECT_FALSE(history.Add("\xc3\xa4rger"));  // "ärger"
  EXPECT_TRUE(history.Add(" spaced "));
  EXPECT_TRUE(history.Add("spaced"));  // spaces are kept as typed
  EXPECT_EQ(history.Entries().front(), "spaced");
}

TEST_F(SearchHistoryTest, SaveAndLoadRoundTripWithCrLf) {
  TSearchHistory history;
  history.Add("first");
  history.Add(" second with spaces ");
  history.Add("broken\r\nline");
  ASSERT_TRUE(history.Save(file_));
  EXPECT_EQ(ReadAll(), "broken  line\r\n second with spaces \r\nfirst\r\n");

  TSearchHistory loaded;
  ASSERT_TRUE(loaded.Load(file_));
  EXPECT_EQ(loaded.Entries(), history.Entries());
}

TEST_F(SearchHistoryTest, LoadAcceptsEveryLineEndingAndSkipsEmptyLines) {
  WriteAll("a\r\nb\rc\nd\r\n\r\n\n e \r\n");
  TSearchHistory history;
  ASSERT_TRUE(history.Load(file_));
  EXPECT_EQ(history.Entries(), (std::vector<std::string>{"a", "b", "c", "d", " e "}));
}

TEST_F(SearchHistoryTest, LoadKeepsTheNewestTwentyLines) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "line " + std::to_string(i) + "\r\n";
  TSearchHistory history;
  history.LoadText(text);
  ASSERT_EQ(history.Size(), TSearchHistory::kMaxEntries);
  EXPECT_EQ(history.Entries().front(), "line 0");
  EXPECT_EQ(history.Entries().back(), "line 19");
}

TEST_F(SearchHistoryTest, MissingOrUnreadableFileLeavesTheList) {
  TSearchHistory history;
  history.Add("kept");
  EXPECT_FALSE(history.Load(dir_ / "missing.txt"));
  EXPECT_FALSE(history.Load(dir_));  // a folder in place of the file
  EXPECT_EQ(history.Entries(), std::vector<std::string>{"kept"});
  // A folder that does not exist cannot be written: reported, nothing thrown.
  EXPECT_FALSE(history.Save(dir_ / "no" / "such" / "SearchKeys.txt"));
}

TEST_F(SearchHistoryTest, ClearEmptiesTheListAndDeletesTheFile) {
  TSearchHistory history;
  history.Add("x");
  ASSERT_TRUE(history.Save(file_));
  history.Clear(file_);
  EXPECT_TRUE(history.Empty());
  EXPECT_FALSE(fs::exists(file_));
  history.Clear(file_);  // a missing file is no error
  // An empty list saves an empty file.
  ASSERT_TRUE(history.Save(file_));
  EXPECT_EQ(fs::file_size(file_), 0u);
}

TEST_F(SearchHistoryTest, OversizedFileIsReadOnlyUpToTheBound) {
  WriteAll(std::string(TSearchHistory::kMaxFileBytes + 100, 'x'));
  TSearchHistory history;
  ASSERT_TRUE(history.Load(file_));
  ASSERT_EQ(history.Size(), 1u);
  EXPECT_EQ(history.Entries()[0].size(), TSearchHistory::kMaxFileBytes);
}

}  // namespace
}  // namespace velmora
