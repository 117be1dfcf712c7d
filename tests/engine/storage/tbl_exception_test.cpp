/*
 * Checks how ETblException turns a native error code into a template number and a formatted
 * message, and how MakeTempName builds names. Each exception is built from a native code, an
 * optional component name and a list of arguments. The tests read back the template number, the
 * native code and the what() text, which ends in " - Native error: " followed by the code padded
 * to five digits. TemplateForCode, TemplateText and FormatTemplate are also called directly, to
 * cover every code in the table and to cover mismatched arguments.
 */
#include "engine/storage/tbl_exception.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "engine/storage/make_temp_name.h"

namespace velmora {
namespace {

// One expected row: the native code given to the constructor, the template number ErrorCode must
// report, the arguments to fill in, and the full what() text.
struct CodeCase {
  int code;
  int template_no;
  std::vector<TblArg> args;
  std::string message;
};

// Codes from each block of the table, shared templates, both ends of ranges,
// and codes that are not in the table.
TEST(TblExceptionTest, CodeTableGivesTemplateAndMessage) {
  // Codes 47 and 54 share template 30. Codes 55, 1000 and 2160 fall just outside the blocks and
  // get template 0. The code 123456 is longer than five digits and is printed whole rather than
  // cut.
  const std::vector<CodeCase> cases = {
      {0, 0, {}, "Unknown error - Native error: 00000"},
      {1, 1, {3, 7}, "Missing right parenthesis at line 3, column 7 - Native error: 00001"},
      {50,
       4,
       {"T", "DB", "db.vdb", 1},
       "Cannot open table 'T'. DatabaseName = DB, DatabaseFileName = db.vdb, InMemory = 1. - "
       "Native error: 00050"},
      {19,
       8,
       {"MediaFiles"},
       "Record buffer is nil. Table name = 'MediaFiles'. - Native error: 00019"},
      {47, 30, {6}, "Filter expression should be Boolean. Filter type = 6 - Native error: 00047"},
      {54, 30, {1}, "Filter expression should be Boolean. Filter type = 1 - Native error: 00054"},
      {1051, 83, {"x"}, "Column 'x' from ORDER BY clause not found - Native error: 01051"},
      {1058,
       160,
       {"x", 1, 2},
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 2"
       " - Native error: 01058"},
      {1093, 113, {"a"}, "Duplicate table pseudonym 'a' - Native error: 01093"},
      {2000, 151, {}, "Non-insert SQL command - Native error: 02000"},
      {2092,
       177,
       {"Boolean", "Date"},
       "Can't convert data type from 'Boolean' to 'Date' - Native error: 02092"},
      {2159,
       188,
       {5},
       "AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (5) failed  - "
       "Native error: 02159"},
      {55, 0, {}, "Unknown error - Native error: 00055"},
      {1000, 0, {}, "Unknown error - Native error: 01000"},
      {2160, 0, {}, "Unknown error - Native error: 02160"},
      {123456, 0, {}, "Unknown error - Native error: 123456"},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    // An empty component name adds no "Name: " prefix, as each expected message shows.
    const ETblException e(c.code, {}, c.args);
    EXPECT_EQ(e.ErrorCode(), c.template_no);
    EXPECT_EQ(e.NativeErrorCode(), c.code);
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

TEST(TblExceptionTest, EveryKnownCodeHasANonEmptyTemplate) {
  // The code blocks are inclusive. Inside them, code 0 is the only one allowed to map to template
  // 0, the unknown-error template.
  const std::pair<int, int> blocks[] = {{0, 54}, {1001, 1093}, {2000, 2159}};
  for (const auto& [first, last] : blocks) {
    for (int code = first; code <= last; ++code) {
      const int templ = ETblException::TemplateForCode(code);
      EXPECT_FALSE(ETblException::TemplateText(templ).empty()) << code;
      if (code != 0) {
        EXPECT_NE(templ, 0) << code;
      }
    }
  }
  // These template numbers have no text. Together with -1 and 193, they show that TemplateText
  // returns an empty string for gaps and out-of-range numbers instead of failing.
  for (int unused : {33, 70, 114, 150, 189, 192}) {
    EXPECT_TRUE(ETblException::TemplateText(unused).empty()) << unused;
  }
  EXPECT_TRUE(ETblException::TemplateText(-1).empty());
  EXPECT_TRUE(ETblException::TemplateText(193).empty());
}

TEST(TblExceptionTest, ComponentNameAndMissingArguments) {
  const ETblException with_component(1051, "Query1", {"x"});
  EXPECT_STREQ(with_component.what(),
               "Query1: Column 'x' from ORDER BY clause not found - Native error: 01051");
  // Without arguments the placeholders stay as written.
  EXPECT_STREQ(ETblException(1075).what(), "Duplicate session name '%s' - Native error: 01075");
  // Too few arguments print as nothing; surplus ones and "%%" are harmless.
  EXPECT_STREQ(ETblException(1, {}, {9}).what(),
               "Missing right parenthesis at line 9, column  - Native error: 00001");
  // "%%" prints one percent sign and uses no argument. So 50 fills %d, "x" fills %s, and "extra"
  // is dropped.
  EXPECT_EQ(ETblException::FormatTemplate("%d%% of %s", {50, "x", "extra"}), "50% of x");
  // A text where a number is expected is printed, never misread.
  EXPECT_EQ(ETblException::FormatTemplate("n=%d", {"%s%n"}), "n=%s%n");
}

// ETblException derives from std::exception, so a handler for the standard base still gets the
// formatted message.
TEST(TblExceptionTest, CaughtAsStandardException) {
  try {
    throw ETblException(25);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid type cast. - Native error: 00025");
  }
}

TEST(MakeTempNameTest, PrefixAndOneToFiveDigits) {
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    const std::string name = MakeTempName("EXPR");
    // rfind starting at position 0 can only match at the start, so this checks the prefix.
    ASSERT_EQ(name.rfind("EXPR", 0), 0u) << name;
    const std::string digits = name.substr(4);
    ASSERT_GE(digits.size(), 1u);
    ASSERT_LE(digits.size(), 5u);
    for (char c : digits) ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << name;
    names.insert(name);
  }
  // At least 151 distinct names out of 200 are required, so the digit part must change between
  // calls.
  EXPECT_GT(names.size(), 150u);  // random, so names rarely repeat
}

}  // namespace
}  // namespace velmora
