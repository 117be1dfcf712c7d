#include "engine/storage/schema.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(IsValidNameTest, Cases) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"Title", true}, {"two words", true}, {"", true},    {" lead", false}, {"trail\r", false},
      {"a.b", false},  {"a[b", false},      {"a]", false}, {"\tTab", false}, {"x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidName(c.name), c.valid) << '"' << c.name << '"';
}

TEST(SplitNameListTest, SplitsTrimsAndMergesSeparators) {
  EXPECT_EQ(SplitNameList(" a ,b;;\tc ; "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitNameList("").empty());
  EXPECT_TRUE(SplitNameList(",;,").empty());
  EXPECT_EQ(SplitNameList("Name With Space"), (std::vector<std::string>{"Name With Space"}));
}

TEST(StoredFieldWidthTest, WidthsFollowTheTypeTable) {
  EXPECT_EQ(StoredFieldWidth(FieldType::ftString, 0), 1);
  EXPECT_EQ(StoredFieldWidth(FieldType::ftString, -1), -1);
  EXPECT_EQ(StoredFieldWidth(FieldType::ftString, 255), 256);
  EXPECT_EQ(StoredFieldWidth(FieldType::ftWideString, -1), 1);
  EXPECT_EQ(StoredFieldWidth(FieldType::ftWideString, -2), -1);
  EXPECT_EQ(StoredFieldWidth(FieldType::ftBytes, 0), -1);
  EXPECT_EQ(StoredFieldWidth(FieldType::ftBytes, 7), 7);
  EXPECT_EQ(StoredFieldWidth(FieldType::ftInteger, 99), 4);
  EXPECT_EQ(StoredFieldWidth(FieldType::ftDateTime, 0), 8);
  EXPECT_EQ(StoredFieldWidth(FieldType::ftBoolean, 0), 2);
  EXPECT_EQ(StoredFieldWidth(FieldType::ftMemo, 10), 0);
  EXPECT_EQ(StoredFieldWidth(FieldType::ftVarBytes, 10), -2);
  EXPECT_EQ(StoredFieldWidth(FieldType::ftString, 2'147'483'647), -1);
}

TEST(SameNameTest, IgnoresAsciiCaseOnly) {
  EXPECT_TRUE(SameName("MediaFiles", "mEDIAfILES"));
  EXPECT_FALSE(SameName("a", "ab"));
  EXPECT_FALSE(SameName("\xC3\xA4", "\xC3\x84"));  // not ASCII letters
}

}  // namespace
}  // namespace velmora
