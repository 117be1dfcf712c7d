#include "dataset_test_util.h"

namespace velmora::testing {
namespace {

TEST_F(PeopleFixture, Smoke) {
  EXPECT_EQ(table_.RecordCount(), 5);
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Dora", "Anna", "Emil", "Carl", "Bert"}));
  table_.SetIndexName("ixName");
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Anna", "Bert", "Carl", "Dora", "Emil"}));
  table_.SetFilter("fKind = 'a'");
  table_.SetFiltered(true);
  EXPECT_EQ(table_.RecordCount(), 3);
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Anna", "Bert", "Emil"}));
}

}  // namespace
}  // namespace velmora::testing
