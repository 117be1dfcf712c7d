// Two datasets on one table: a dataset keeps its current record by record ID
// when the other one moves records about (a delete fills the freed slot with
// the table's last record).
#include <gtest/gtest.h>

#include "dataset_test_util.h"

namespace velmora::testing {
namespace {

// Stored order (record ID order): Dora, Anna, Emil, Carl, Bert.
class SharedTableFixture : public PeopleFixture {
 protected:
  void SetUp() override {
    PeopleFixture::SetUp();
    other_.SetDatabaseName(dir_.Path());
    other_.SetTableName("People");
    other_.Open();
  }

  // Deletes the record named `name` through the other dataset.
  void DeleteElsewhere(const std::string& name) {
    for (other_.First(); !other_.Eof(); other_.Next()) {
      if (other_.FieldByName("fName").AsString() == name) {
        other_.Delete();
        return;
      }
    }
    FAIL() << name << " not found";
  }

  std::string Current() { return table_.FieldByName("fName").AsString(); }

  TVazuTable other_;
};

TEST_F(SharedTableFixture, MovesAfterAnotherDatasetMovedTheCurrentRecord) {
  table_.Last();  // Bert, the last record stored
  DeleteElsewhere("Anna");  // Bert moves into Anna's slot
  EXPECT_EQ(table_.RecNo(), 4);
  table_.Prior();
  EXPECT_FALSE(table_.Bof());
  EXPECT_EQ(Current(), "Carl");
  table_.Next();
  EXPECT_EQ(Current(), "Bert");
}

TEST_F(SharedTableFixture, DeleteAndEditActOnTheCurrentRecordAfterItMoved) {
  table_.Last();  // Bert
  DeleteElsewhere("Anna");
  table_.Delete();
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Dora", "Emil", "Carl"}));

  // Slots now: Dora, Carl, Emil.
  table_.First();
  table_.Next();  // Emil, stored last
  DeleteElsewhere("Dora");  // Emil moves into slot 0
  table_.Edit();
  table_.FieldByName("fKind").SetAsString("z");
  table_.Post();
  EXPECT_EQ(table_.RecordCount(), 2);
  other_.Refresh();
  other_.First();
  EXPECT_EQ(other_.FieldByName("fName").AsString(), "Emil");
  EXPECT_EQ(other_.FieldByName("fKind").AsString(), "z");
  other_.Next();
  EXPECT_EQ(other_.FieldByName("fName").AsString(), "Carl");
  EXPECT_EQ(other_.FieldByName("fKind").AsString(), "b");
}

TEST_F(SharedTableFixture, ACurrentRecordDeletedElsewhereIsReportedGone) {
  table_.First();
  table_.Next();  // Anna
  DeleteElsewhere("Anna");
  EXPECT_EQ(MessageOf([&] { table_.Delete(); }),
            "Error in TVazuDataSet.InternalDelete - the record no longer exists.");
  EXPECT_EQ(MessageOf([&] { table_.Edit(); }),
            "Error in TVazuDataSet.InternalEdit - the record no longer exists.");
  EXPECT_EQ(table_.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(table_.RecordCount(), 4);  // nothing else was deleted
  // Moving goes on from where the record was.
  table_.Next();
  EXPECT_EQ(Current(), "Emil");

  table_.Next();  // Carl
  DeleteElsewhere("Carl");
  table_.Prior();
  EXPECT_EQ(Current(), "Emil");

  table_.Last();  // Bert
  DeleteElsewhere("Bert");
  table_.Next();
  EXPECT_TRUE(table_.Eof());
  table_.Prior();
  EXPECT_EQ(Current(), "Emil");
}

TEST_F(SharedTableFixture, ABookmarkToAHiddenRecordWaitsUntilItIsVisible) {
  table_.Last();
  const TBookmark bert = table_.GetBookmark();
  table_.SetFilter("[fKind] = 'b'");  // Dora and Carl
  table_.SetFiltered(true);
  table_.GotoBookmark(bert);  // hidden: no error, no current record
  EXPECT_EQ(table_.RecNo(), 0);
  EXPECT_TRUE(table_.FieldByName("fName").IsNull());
  EXPECT_EQ(table_.RecordCount(), 2);
  EXPECT_EQ(MessageOf([&] { table_.Edit(); }),
            "Error in TVazuDataSet.InternalEdit - no current record.");
  EXPECT_EQ(MessageOf([&] { table_.Delete(); }),
            "Error in TVazuDataSet.InternalDelete - no current record.");
  EXPECT_EQ(table_.State(), TDataSetState::dsBrowse);

  // The other dataset makes Bert match the filter: it becomes current.
  other_.Last();
  ASSERT_EQ(other_.FieldByName("fName").AsString(), "Bert");
  other_.Edit();
  other_.FieldByName("fKind").SetAsString("b");
  other_.Post();
  EXPECT_EQ(table_.RecordCount(), 3);
  EXPECT_EQ(table_.RecNo(), 3);
  EXPECT_EQ(Current(), "Bert");
  table_.Prior();
  EXPECT_EQ(Current(), "Carl");

  // From a pending bookmark the next record is the first one.
  table_.SetFilter("[fKind] = 'a'");  // Anna, Emil
  EXPECT_EQ(table_.RecordCount(), 2);
  EXPECT_EQ(Current(), "Anna");
  table_.GotoBookmark(bert);
  EXPECT_EQ(table_.RecNo(), 0);
  table_.Next();
  EXPECT_EQ(Current(), "Anna");
}

TEST_F(SharedTableFixture, APostThatChangesNothingWritesNothingAndKeepsItsPlace) {
  TVazuDataManager& dm = *table_.DataManager();
  table_.SetIndexName("ixName");
  table_.First();
  table_.Next();
  table_.Next();  // Carl
  const std::int32_t before = dm.ChangeCount();
  table_.Edit();
  table_.FieldByName("fKind").SetAsString("z");
  table_.FieldByName("fKind").SetAsString("b");  // back to what is stored
  table_.FieldByName("fSize").SetAsInteger(3);
  table_.Post();
  EXPECT_EQ(dm.ChangeCount(), before);
  EXPECT_EQ(table_.RecNo(), 3);
  EXPECT_EQ(Current(), "Carl");

  // The same through a filtered view.
  table_.SetFilter("[fKind] = 'b'");
  table_.SetFiltered(true);
  table_.Last();  // Dora
  table_.Edit();
  table_.FieldByName("fSize").SetAsInteger(4);
  table_.Post();
  EXPECT_EQ(dm.ChangeCount(), before);
  EXPECT_EQ(table_.RecNo(), 2);
  EXPECT_EQ(Current(), "Dora");

  // A change is written, and the other dataset sees it.
  table_.Edit();
  table_.FieldByName("fSize").SetAsInteger(40);
  table_.Post();
  EXPECT_NE(dm.ChangeCount(), before);
  other_.Refresh();
  other_.First();
  EXPECT_EQ(other_.FieldByName("fName").AsString(), "Dora");
  EXPECT_EQ(other_.FieldByName("fSize").AsInteger(), 40);
}

}  // namespace
}  // namespace velmora::testing
