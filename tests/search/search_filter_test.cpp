#include "search/search_filter.h"

#include <gtest/gtest.h>

#include <climits>

namespace velmora {
namespace {

struct FilterCase {
  const char* name;
  std::int32_t size;
  bool family;
  bool virus;
  bool accepted;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.name << " " << c.size;
}

class SearchFilterJudgement : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SearchFilterJudgement, MatchesExpectedVerdict) {
  const FilterCase& c = GetParam();
  TSearchFilter filter(kFilterMinNameLength, kFilterMaxNameLength, kFilterMinSize, kFilterMaxSize);
  ApplyFilterOptions(filter, c.family, c.virus);
  EXPECT_EQ(filter.Accepts(c.name, c.size), c.accepted) << c.name << " size " << c.size;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchFilterJudgement,
    ::testing::Values(
        // Size and length limits with both word lists off.
        FilterCase{"song.mp3", 0, false, false, false},
        FilterCase{"song.mp3", 1, false, false, true}, FilterCase{"a.mp3", 1, false, false, true},
        FilterCase{"b.mp", 1, false, false, false},
        FilterCase{"big.iso", INT32_MIN, false, false, false},
        FilterCase{"big.iso", -1, false, false, false},
        FilterCase{"Document.pdf", 10, false, false, true},
        // Length counts characters, not UTF-8 bytes: four characters, eight bytes.
        FilterCase{"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", 10, false, false, false},
        // Family words anywhere in the name, any letter case.
        FilterCase{"Document.pdf", 10, true, false, false},
        FilterCase{"Class notes.txt", 10, true, false, false},
        FilterCase{"Title track.mp3", 10, true, false, false},
        FilterCase{"TITLE TRACK.MP3", 10, true, false, false},
        FilterCase{"holiday.jpg", 10, true, false, true},
        // Risky text anywhere in the extension only.
        FilterCase{"setup.EXE", 10, false, true, false},
        FilterCase{"page.html", 10, false, true, false},
        FilterCase{"letter.docx", 10, false, true, false},
        FilterCase{"setup.exe.zip", 10, false, true, true},
        FilterCase{"readme", 10, false, true, true},
        FilterCase{"exe.dir/readme", 10, false, true, true},
        FilterCase{"document.pdf", 10, false, true, true}));

TEST(SearchFilter, LimitsBelowZeroAreOffAndBoundsAreInclusive) {
  TSearchFilter filter(-7, 8, -2, 100);
  EXPECT_TRUE(filter.Accepts("", 0));
  EXPECT_TRUE(filter.Accepts("12345678", 100));
  EXPECT_FALSE(filter.Accepts("123456789", 100));
  EXPECT_FALSE(filter.Accepts("1234", 101));
}

TEST(SearchFilter, ListsStaySortedWithoutDuplicatesAndOptionsRefillThem) {
  TSearchFilter filter(5, -1, 1, -1);
  filter.AddFamilyWord("zeta");
  filter.AddFamilyWord("alpha");
  filter.AddFamilyWord("zeta");
  filter.AddFamilyWord("");
  EXPECT_EQ(filter.FamilyWords(), (std::vector<std::string>{"alpha", "zeta"}));

  ApplyFilterOptions(filter, true, true);
  EXPECT_EQ(filter.FamilyWords().size(), 25u);
  EXPECT_EQ(filter.RiskyExtensions().size(), 9u);
  EXPECT_TRUE(std::is_sorted(filter.FamilyWords().begin(), filter.FamilyWords().end()));
  // The personal first name sits between "incest" and "masturbat".
  EXPECT_EQ(filter.FamilyWords()[10], "incest");
  EXPECT_EQ(filter.FamilyWords()[12], "masturbat");

  // Turning the family filter off judges the next result without family words.
  EXPECT_FALSE(filter.Accepts("Document.pdf", 10));
  ApplyFilterOptions(filter, false, true);
  EXPECT_TRUE(filter.FamilyWords().empty());
  EXPECT_TRUE(filter.Accepts("Document.pdf", 10));
}

TEST(SearchFilter, ExtensionIsTakenFromTheLastComponent) {
  EXPECT_EQ(TSearchFilter::ExtensionOf("a.b.c"), ".c");
  EXPECT_EQ(TSearchFilter::ExtensionOf("noext"), "");
  EXPECT_EQ(TSearchFilter::ExtensionOf("dir.x/noext"), "");
  EXPECT_EQ(TSearchFilter::ExtensionOf("dir.x\\file.y"), ".y");
  EXPECT_EQ(TSearchFilter::ExtensionOf("trailing."), ".");
}

}  // namespace
}  // namespace velmora
