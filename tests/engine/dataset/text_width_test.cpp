// Text fields too narrow for any character (String of size 0, WideString of
// size -1, both allowed): every way of writing a value stays inside the field.
#include <gtest/gtest.h>

#include "dataset_test_util.h"

namespace velmora::testing {
namespace {

class NarrowTextFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTable(table_, dir_.Path(), "Narrow",
              {{"fBefore", FieldType::ftString, 8, false},
               {"fWide", FieldType::ftWideString, -1, false},
               {"fNarrow", FieldType::ftString, 0, false},
               {"fAfter", FieldType::ftString, 8, false}});
    table_.Open();
  }

  void ExpectNeighboursKept() {
    EXPECT_EQ(table_.FieldByName("fBefore").AsString(), "before");
    EXPECT_EQ(table_.FieldByName("fAfter").AsString(), "after");
  }

  TempDir dir_;
  TVazuTable table_;
};

TEST_F(NarrowTextFixture, FieldObjectsAndSqlValuesStayInsideTheField) {
  table_.Append();
  table_.FieldByName("fBefore").SetAsString("before");
  table_.FieldByName("fAfter").SetAsString("after");
  table_.FieldByName("fWide").SetAsString("a long wide text");
  table_.FieldByName("fNarrow").SetAsString("a long text");
  table_.Post();
  ExpectNeighboursKept();
  EXPECT_EQ(table_.FieldByName("fWide").AsString(), "");
  EXPECT_EQ(table_.FieldByName("fNarrow").AsString(), "");

  table_.Edit();
  TETblValue wide;
  wide.SetWideString(u"another wide text");
  table_.SetFieldValue(wide, 1);
  TETblValue text;
  text.SetString("another text");
  table_.SetFieldValue(text, 2);
  table_.Post();
  ExpectNeighboursKept();
}

TEST_F(NarrowTextFixture, FilterConstantsStayInsideTheField) {
  table_.Append();
  table_.FieldByName("fBefore").SetAsString("before");
  table_.FieldByName("fAfter").SetAsString("after");
  table_.Post();
  // Constants far longer than the record: writing them whole into the
  // comparison record would run past its end (the sanitizer build sees it).
  const std::string constant(600, 'x');
  for (const std::string field : {"fWide", "fNarrow"}) {
    const std::string filter = "[" + field + "] = '" + constant + "'";
    table_.SetFilter(filter);
    table_.SetFiltered(true);
    EXPECT_EQ(table_.RecordCount(), 0) << filter;
  }
  table_.SetFiltered(false);
  table_.First();
  ExpectNeighboursKept();
}

}  // namespace
}  // namespace velmora::testing
