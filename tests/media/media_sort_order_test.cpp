// Sorting the My Media rows and the statements' quoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_columns.h"
#include "media/media_sort_order.h"
#include "media/media_statements.h"

namespace velmora {
namespace {

TMediaRow Row(std::string name, std::string title, std::string year, std::int64_t size) {
  TMediaRow row;
  row.mediaType = "Audio";
  row.fileName = std::move(name);
  row.size = size;
  row.filled = true;
  row.details[static_cast<std::size_t>(TMediaDetail::kTitle)] = std::move(title);
  row.details[static_cast<std::size_t>(TMediaDetail::kYear)] = std::move(year);
  return row;
}

std::vector<std::string> Names(const std::vector<TMediaRow>& rows) {
  std::vector<std::string> names;
  for (const TMediaRow& row : rows) names.push_back(row.fileName);
  return names;
}

class MediaSortOrderTest : public ::testing::Test {
 protected:
  std::vector<TMediaRow> rows_ = {Row("a", "beta", "10", 3000000000LL), Row("b", "Alpha", "9", 20),
                                  Row("c", "", "", 100), Row("d", "alpha", "1999", 5)};
  const std::vector<TMediaColumn>& audio_ = MediaColumns(1);
  TMediaSortOrder order_;
};

TEST_F(MediaSortOrderTest, ColumnsSortAsTheirKind) {
  struct Case {
    const char* column;
    std::vector<std::string> ascending;
  };
  const Case cases[] = {
      {"Year", {"c", "b", "a", "d"}},   // numbers: empty as 0, 9 before 10
      {"Title", {"c", "b", "d", "a"}},  // letter case ignored, equal rows keep order
      {"Size", {"d", "b", "c", "a"}},   // 64-bit sizes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    int index = 0;
    while (audio_[static_cast<std::size_t>(index)].name != c.column) ++index;
    TMediaSortOrder order;
    std::vector<TMediaRow> rows = rows_;
    order.Click(index);
    order.Apply(rows, audio_);
    EXPECT_EQ(Names(rows), c.ascending);
  }
}

TEST_F(MediaSortOrderTest, SecondClickReversesAndAnotherColumnStartsAscending) {
  order_.Click(2);
  EXPECT_FALSE(order_.Descending());
  order_.Click(2);
  EXPECT_TRUE(order_.Descending());
  order_.Apply(rows_, audio_);
  EXPECT_EQ(Names(rows_), (std::vector<std::string>{"a", "c", "b", "d"}));
  order_.Click(1);
  EXPECT_FALSE(order_.Descending());
  EXPECT_EQ(order_.Column(), 1);
}

TEST_F(MediaSortOrderTest, OnlyAsciiLettersAreLowered) {
  EXPECT_EQ(TMediaSortOrder::CompareTexts("ABC", "abc", false), 0);
  EXPECT_NE(TMediaSortOrder::CompareTexts("Ä", "ä", false), 0);
  EXPECT_LT(TMediaSortOrder::CompareTexts("9", "10", true), 0);
  EXPECT_GT(TMediaSortOrder::CompareTexts("9", "10", false), 0);  // as text
}

TEST(MediaStatements, ValuesAreQuotedWithDoubledQuotes) {
  EXPECT_EQ(SqlQuote("He said \"hi\""), "\"He said \"\"hi\"\"\"");
  EXPECT_EQ(SqlQuote("\"\""), "\"\"\"\"\"\"");  // quotes only
  EXPECT_EQ(SqlQuote(""), "\"\"");
  EXPECT_EQ(ListStatement("Audio"), "SELECT * FROM MediaFiles WHERE fMediaType = \"Audio\"");
  EXPECT_EQ(ListStatement(""), "SELECT * FROM MediaFiles");
  EXPECT_EQ(SyncFilter("a\"b", "12"), "fFileName = \"a\"\"b\" AND fFileSize = \"12\"");
  std::array<std::string, kMediaColumnCount> values{};
  values[1] = "x";
  values[14] = "\"";
  EXPECT_EQ(InsertStatement(values),
            "INSERT INTO MediaFiles VALUES (\"\", \"x\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", "
            "\"\", \"\", \"\", \"\", \"\", \"\"\"\")");
  EXPECT_EQ(DistinctStatement("fArtist", "Video"),
            "SELECT DISTINCT fArtist FROM MediaFiles WHERE fMediaType = \"Video\" ORDER BY fArtist");
}

}  // namespace
}  // namespace velmora
