#include <gtest/gtest.h>

#include "dataset_test_util.h"
#include "engine/dataset/search_parser.h"

namespace velmora::testing {
namespace {

class SearchParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.SetAutoIndexes(false);
    MakeTable(table_, dir_.Path(), "P",
              {{"a", FieldType::ftInteger, 0, false},
               {"b", FieldType::ftInteger, 0, false},
               {"c", FieldType::ftInteger, 0, false},
               {"name", FieldType::ftString, 20, false},
               {"flag", FieldType::ftBoolean, 0, false},
               {"My Field", FieldType::ftInteger, 0, false},
               {"fMediaType", FieldType::ftString, 10, false}},
              {IndexDef("ixA", "a"), IndexDef("ixName", "name")});
    table_.Open();
    // a, b, c cycle through small values; some are NULL.
    for (int i = 0; i < 24; ++i) {
      table_.Append();
      if (i % 7 != 3) table_.FieldByName("a").SetAsInteger(i % 3);
      table_.FieldByName("b").SetAsInteger(i % 4);
      if (i % 5 != 0) table_.FieldByName("c").SetAsInteger(i % 5);
      if (i % 6 != 1)
        table_.FieldByName("name").SetAsString(i % 2 ? "Jo" + std::to_string(i) : "x");
      table_.FieldByName("flag").SetAsBoolean(i % 2 == 0);
      table_.FieldByName("fMediaType").SetAsString(i % 3 == 0 ? "Audio" : "Video");
      table_.Post();
    }
  }

  std::string ParseError(const std::string& text, int options = 0) {
    TSearchParser parser(table_);
    parser.SetOptions(options);
    try {
      parser.ParseFilter(text);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  TempDir dir_;
  TVazuTable table_;
};

std::string Shape(const TSearchParser& parser) {
  std::string shape;
  for (const TSearchOperation& op : parser.Operations()) {
    switch (op.Kind) {
      case TSearchKind::skComparison:
        shape += "C" + std::to_string(op.Operator) + (op.Partial ? "p" : "") + " ";
        break;
      case TSearchKind::skNot:
        shape += "NOT ";
        break;
      case TSearchKind::skAnd:
        shape += "AND ";
        break;
      case TSearchKind::skOr:
        shape += "OR ";
        break;
      case TSearchKind::skOpen:
        shape += "( ";
        break;
      case TSearchKind::skClose:
        shape += ") ";
        break;
    }
  }
  return shape;
}

TEST_F(SearchParserTest, GrammarGivesFlatOperationLists) {
  struct Case {
    const char* text;
    int options;
    const char* shape;
  };
  const Case cases[] = {
      {"[fMediaType] = 'Audio'", 0, "C0p "},
      {"[fMediaType] = 'Audio'", kFilterNoPartialCompare, "C0 "},
      {"not (a = 1 or b = 2)", 0, "NOT ( C0 OR C0 ) "},
      {"(a = 1)", 0, "C0 "},
      {"(name = 'Jo*')", 0, "C0p "},
      {"[My Field] >= 10", 0, "C3 "},
      {"a <> 1 and b <= 2 or c < 3 and a > -1", 0, "C1 AND C2 OR C4 AND C5 "},
      {"name like 'J%' and name not like '%9'", 0, "C6p AND C7p "},
      {"a is null or b is not null", 0, "C0 OR C1 "},  // rewritten to (not) equal NULL
      {"flag = TRUE and flag = false", 0, "C0 AND C0 "},
      {"a = 1)", 0, "C0 "},  // one trailing character is ignored
      {"   ", 0, ""},
  };
  for (const Case& c : cases) {
    TSearchParser parser(table_);
    parser.SetOptions(c.options);
    parser.ParseFilter(c.text);
    EXPECT_EQ(Shape(parser), c.shape) << c.text;
  }
}

TEST_F(SearchParserTest, StringConstantsAndPartialMarks) {
  TVazuDataManager& dm = *table_.DataManager();
  const int name = dm.InternalGetFieldNo("name", true);
  const auto constant = [&](const TSearchOperation& op) {
    return std::string(reinterpret_cast<const char*>(op.Value.data() + dm.FieldOffset(name)));
  };
  TSearchParser parser(table_);
  parser.ParseFilter("name = 'Jo*'");
  EXPECT_EQ(constant(parser.Operations()[0]), "Jo");
  EXPECT_EQ(parser.Operations()[0].Partial, 1);
  parser.SetOptions(kFilterNoPartialCompare);
  parser.ParseFilter("name = \"it\"\"s*\"");
  EXPECT_EQ(constant(parser.Operations()[0]), "it\"s*");
  EXPECT_EQ(parser.Operations()[0].Partial, 0);
  parser.SetOptions(0);
  parser.ParseFilter("name = ''");  // becomes "name is null"
  ASSERT_EQ(parser.OperationCount(), 1);
  EXPECT_EQ(parser.Operations()[0].Operator, soEqual);
  EXPECT_TRUE(dm.IsFieldNull(parser.Operations()[0].Value.data(), name));
}

TEST_F(SearchParserTest, BadTextsGiveTheirMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"a = 1 b", "End of line expected, but \" b\" found"},
      {"a = 1 )", "End of line expected, but \" )\" found"},
      {"a ~ 1", "Operator expected, but \" ~ 1\"  found"},
      {"[a = 1", "Closing square bracket \"]\" expected, but not found in \"a = 1\""},
      {"[ ] = 1", "Invalid field name \" \""},
      {"name = 'x", "Unterminated string x'x"},
      {"flag = tru", "Unexpected meet of \"tru\"  found"},
      {"flag = yes", "Number expected, but \"yes\"  found"},
      {"(a = 1", "Closing bracket \")\" expected, but \"\" found"},
      {"nosuch = 1", "Error in TVazuDataManager.InternalGetFieldNo - field \"nosuch\" not found!"},
      {"a like '1'",
       "Error in TVazuDataSet.PrepareValueBuffer - 'like / not like' operation call with not "
       "string field!"},
      {"a = 1x2", "End of line expected, but \"x2\" found"},
      {"a = 99999999999", "'99999999999' is not a valid integer value"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.text), c.message) << c.text;
  EXPECT_EQ(ParseError(std::string(2000, '(') + "a = 1"), "Filter expression is nested too deeply");
  std::string many = "a = 1";
  for (int i = 0; i < 40'000; ++i) many += " or a = 1";
  EXPECT_EQ(ParseError(many), "Filter expression is too long");

  TSearchParser parser(table_);
  parser.ParseFilter("");
  EXPECT_EQ(parser.OperationCount(), 0);
  try {
    parser.EvaluateAll();
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "TSearchParser.Parse - Expression is blank.");
  }
}

// Whole-table evaluation (through indexes where they exist) and single-record
// evaluation must agree on every record.
TEST_F(SearchParserTest, AllRecordsAndOneRecordAgree) {
  const char* filters[] = {
      "a = 1",
      "not a = 1",
      "(a = 1 or b = 2) and c = 3",
      "a = 2 and b = 2 or c = 3",
      "a <> 1",
      "a < 1",
      "a <= 1",
      "a > 0 and a >= 1",
      "a is null or c is null",
      "a is not null and not (b > 1)",
      "name = 'x'",
      "name > 'Jo2'",
      "name like 'jo1%'",
      "name not like '%1%'",
      "fMediaType = 'audio' or flag = true",
      "b >= 2 and b < 3",
  };
  TVazuDataManager& dm = *table_.DataManager();
  for (int options : {0, kFilterCaseInsensitive}) {
    for (const char* filter : filters) {
      TSearchParser parser(table_);
      parser.SetOptions(options);
      parser.ParseFilter(filter);
      parser.EvaluateAll();
      TRecordSet all = parser.Result();
      int members = 0;
      for (std::int32_t r = 0; r < dm.RecordCount(); ++r) {
        std::vector<std::uint8_t> record(dm.GetRecord(r), dm.GetRecord(r) + dm.RecordSize());
        const bool one = parser.EvaluateRecord(record.data());
        EXPECT_EQ(all.Contains(r), one) << filter << " options " << options << " record " << r;
        members += one ? 1 : 0;
      }
      EXPECT_EQ(all.Size(), members) << filter;
    }
  }
  // A few exact answers, so agreement is not agreement on nothing.
  const auto count = [&](const char* filter, int options = 0) {
    table_.SetFilterOptions(options);
    table_.SetFilter(filter);
    table_.SetFiltered(true);
    return table_.RecordCount();
  };
  EXPECT_EQ(count("a = 1"), 7);
  EXPECT_EQ(count("a is null"), 3);
  EXPECT_EQ(count("not a = 1"), 17);  // NULL counts as "not 1"
  EXPECT_EQ(count("fMediaType = 'audio'"), 0);
  EXPECT_EQ(count("fMediaType = 'audio'", kFilterCaseInsensitive), 8);
  EXPECT_EQ(count("name like 'Jo1%'"), 3);  // Jo11, Jo15, Jo17
}

}  // namespace
}  // namespace velmora::testing
