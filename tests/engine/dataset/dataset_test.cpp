#include <gtest/gtest.h>

#include <map>

#include "dataset_test_util.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/tbl_exception.h"

namespace velmora::testing {
namespace {

TEST_F(PeopleFixture, StatesFollowInsertEditPostCancelAndClose) {
  EXPECT_EQ(table_.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(MessageOf([&] { table_.FieldByName("fName").SetAsString("x"); }),
            "Dataset not in edit or insert mode - Native error: 01085");
  table_.First();
  table_.Edit();
  EXPECT_EQ(table_.State(), TDataSetState::dsEdit);
  table_.FieldByName("fName").SetAsString("Changed");
  table_.Cancel();
  EXPECT_EQ(table_.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(table_.FieldByName("fName").AsString(), "Dora");
  table_.Insert();
  EXPECT_EQ(table_.State(), TDataSetState::dsInsert);
  EXPECT_EQ(table_.RecNo(), 6);  // a new record: the table's count plus one
  table_.FieldByName("fName").SetAsString("Finn");
  table_.Next();  // moving posts a modified record
  EXPECT_EQ(table_.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(table_.RecordCount(), 6);
  table_.Close();
  EXPECT_EQ(table_.State(), TDataSetState::dsInactive);
  EXPECT_EQ(table_.RecordCount(), 0);
}

TEST_F(PeopleFixture, FilterAndOnFilterRecordInIndexOrder) {
  table_.SetIndexName("ixName");
  table_.SetFilter("[fSize] >= 2");
  table_.SetFiltered(true);
  EXPECT_EQ(table_.RecordCount(), 4);
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Bert", "Carl", "Dora", "Emil"}));
  // OnFilterRecord hides records while moving but not from the count.
  table_.OnFilterRecord = [](TVazuDataset& ds, bool& accept) {
    accept = ds.FieldByName("fName").AsString() != "Carl";
  };
  EXPECT_EQ(table_.RecordCount(), 4);
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Bert", "Dora", "Emil"}));
  table_.Last();
  EXPECT_EQ(table_.FieldByName("fName").AsString(), "Emil");
  table_.Prior();
  table_.Prior();
  EXPECT_EQ(table_.FieldByName("fName").AsString(), "Bert");
  table_.Prior();
  EXPECT_TRUE(table_.Bof());
}

TEST_F(PeopleFixture, OtherDatasetsChangesAreSeenAtTheNextCall) {
  TVazuTable other;
  other.SetDatabaseName(dir_.Path());
  other.SetTableName("People");
  other.Open();
  AddRow(other, "Gina", 7, "c");
  EXPECT_EQ(table_.RecordCount(), 6);
  other.First();
  other.Delete();
  EXPECT_EQ(table_.RecordCount(), 5);
  EXPECT_EQ(table_.DataManager(), other.DataManager());
}

TEST_F(PeopleFixture, BookmarksSurviveDeletesThatMoveRecords) {
  table_.SetIndexName("ixName");
  table_.Last();  // Emil, the third record stored
  const TBookmark emil = table_.GetBookmark();
  table_.First();  // Anna
  const TBookmark anna = table_.GetBookmark();
  EXPECT_EQ(table_.CompareBookmarks(anna, emil), -1);
  table_.Next();  // Bert is the last record stored; deleting Anna moves Bert into its slot
  const TBookmark bert = table_.GetBookmark();
  table_.First();
  table_.Delete();
  EXPECT_EQ(table_.FieldByName("fName").AsString(), "Bert");
  EXPECT_FALSE(table_.BookmarkValid(anna));
  table_.GotoBookmark(emil);
  EXPECT_EQ(table_.FieldByName("fName").AsString(), "Emil");
  table_.GotoBookmark(bert);
  EXPECT_EQ(table_.FieldByName("fName").AsString(), "Bert");
  EXPECT_EQ(MessageOf([&] { table_.GotoBookmark(anna); }), "TVazuDataSet.GetRecord - No records");
}

// A filter on the record ID finds each record whether or not a delete moved
// it away from the place its ID suggests, in small and large tables.
TEST_F(PeopleFixture, RecordIdFilterFindsMovedRecords) {
  for (int n = 6; n <= 40; ++n) AddRow(table_, "P" + std::to_string(n), n, "c");
  // Deleting Anna (ID 2) and every seventh record moves the last records into their places.
  std::map<std::int32_t, std::string> names;
  table_.First();
  while (!table_.Eof()) {
    names[table_.GetBookmark()] = table_.FieldByName("fName").AsString();
    table_.Next();
  }
  for (std::int32_t gone : {2, 7, 14, 21, 28, 35}) {
    table_.GotoBookmark(gone);
    table_.Delete();
    names.erase(gone);
  }
  const std::string idField = "[" + table_.DataManager()->RecordIdFieldName() + "] = ";
  for (bool small : {false, true}) {
    if (small) {  // down to a table of a few records
      while (names.size() > 5) {
        table_.GotoBookmark(names.begin()->first);
        table_.Delete();
        names.erase(names.begin());
      }
    }
    for (std::int32_t id = 1; id <= 40; ++id) {
      // The plain form is answered from the ID index; in parentheses it goes
      // through the filter parser. Both must agree.
      for (const std::string& filter :
           {idField + std::to_string(id), "(" + idField + std::to_string(id) + ")"}) {
        table_.SetFilter(filter);
        table_.SetFiltered(true);
        const auto kept = names.find(id);
        ASSERT_EQ(table_.RecordCount(), kept == names.end() ? 0 : 1) << filter;
        if (kept == names.end()) continue;
        table_.First();
        EXPECT_EQ(table_.FieldByName("fName").AsString(), kept->second) << filter;
        // An edit that keeps the ID keeps the record in the view.
        table_.Edit();
        table_.FieldByName("fKind").SetAsString("e");
        table_.Post();
        EXPECT_EQ(table_.RecordCount(), 1) << filter;
        EXPECT_EQ(table_.FieldByName("fName").AsString(), kept->second) << filter;
      }
    }
    table_.SetFiltered(false);
  }
}

TEST_F(PeopleFixture, RecordIdsAreAssignedInOrderAndShownByAnAutoIncField) {
  table_.First();
  EXPECT_EQ(table_.GetBookmark(), 1);
  table_.Last();
  EXPECT_EQ(table_.GetBookmark(), 5);
  table_.Close();

  TVazuTable counted;
  MakeTable(counted, dir_.Path(), "Counted",
            {{"ID", FieldType::ftAutoInc, 0, false}, {"fName", FieldType::ftString, 10, false}});
  counted.Open();
  for (const char* name : {"a", "b", "c"}) {
    counted.Append();
    counted.FieldByName("fName").SetAsString(name);
    counted.Post();
  }
  EXPECT_EQ(counted.FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(counted.LastAutoIncValue(), 3);
  counted.Edit();
  EXPECT_EQ(MessageOf([&] { counted.FieldByName("ID").SetAsInteger(9); }),
            "Field 'ID' cannot be modified");
}

TEST(DatasetPosting, RequiredFieldsAndKeyViolations) {
  TempDir dir;
  TVazuTable table;
  MakeTable(table, dir.Path(), "Keys",
            {{"fCode", FieldType::ftString, 8, true}, {"fNote", FieldType::ftString, 8, false}},
            {IndexDef("ixCode", "fCode", ToOptions(IndexOption::ixUnique))});
  table.Open();
  table.Insert();
  table.FieldByName("fNote").SetAsString("n");
  EXPECT_EQ(MessageOf([&] { table.Post(); }), "Field 'fCode' must have a value");
  EXPECT_EQ(table.State(), TDataSetState::dsInsert);
  table.FieldByName("fCode").SetAsString("A1");
  table.Post();
  table.Insert();
  table.FieldByName("fCode").SetAsString("A1");
  EXPECT_EQ(MessageOf([&] { table.Post(); }),
            "TVazuDataSet.InternalPost - key violation.\r\nTable name = \"Keys\".\r\n"
            "Unique index name = \"ixCode\".");
  EXPECT_EQ(table.State(), TDataSetState::dsInsert);
  table.FieldByName("fCode").SetAsString("B2");
  table.Post();
  EXPECT_EQ(table.RecordCount(), 2);
  // Editing a record keeps its own key without a violation.
  table.Edit();
  table.FieldByName("fNote").SetAsString("edited");
  table.Post();
  EXPECT_EQ(table.FieldByName("fNote").AsString(), "edited");
}

TEST(DatasetPosting, FastAppendNumbersFromZero) {
  TempDir dir;
  TVazuTable table;
  MakeTable(table, dir.Path(), "Result", {{"fValue", FieldType::ftInteger, 0, false}});
  table.Open();
  for (int v : {10, 20}) {
    table.BeginFastAppend();
    TETblValue value;
    value.SetInteger(v);
    table.SetFieldValue(value, 0);
    table.EndFastAppend();
  }
  ASSERT_EQ(table.RecordCount(), 2);
  table.First();
  EXPECT_EQ(table.GetBookmark(), 0);
  table.Next();
  EXPECT_EQ(table.GetBookmark(), 1);
  TETblValue read;
  table.GetFieldValue(read, 0, true);
  EXPECT_EQ(read.IntegerValue(), 20);
  table.GetFieldValue(read, 1, true);  // the record-ID field
  EXPECT_EQ(read.DataType(), FieldType::ftAutoInc);
  EXPECT_EQ(read.IntegerValue(), 1);
  EXPECT_EQ(MessageOf([&] { table.GetFieldValue(read, 2, true); }),
            "Invalid field number. Table name = 'Result', FieldNo = 2 - Native error: 00009");
}

// Values the SQL engine writes pass the field's validation like any other.
TEST_F(PeopleFixture, SqlValuesAreValidatedAndTheVersionIsShown) {
  EXPECT_EQ(table_.CurrentVersion(), "4.50");
  std::vector<std::string> validated;
  table_.FieldByName("fSize").OnValidate = [&](TField& field) {
    validated.push_back(field.FieldName());
    throw std::runtime_error("fSize is fixed");
  };
  table_.FieldByName("fName").OnValidate = [&](TField& field) {
    validated.push_back(field.FieldName());
  };
  table_.First();
  table_.Edit();
  TETblValue size;
  size.SetInteger(99);
  EXPECT_EQ(MessageOf([&] { table_.SetFieldValue(size, 1); }), "fSize is fixed");
  TETblValue name;
  name.SetString("Doris");
  table_.SetFieldValue(name, 0);
  table_.Post();
  EXPECT_EQ(validated, (std::vector<std::string>{"fSize", "fName"}));
  EXPECT_EQ(table_.FieldByName("fSize").AsInteger(), 4);
  EXPECT_EQ(table_.FieldByName("fName").AsString(), "Doris");
}

TEST_F(PeopleFixture, EmptyTextIsStoredAsNull) {
  table_.First();
  table_.Edit();
  table_.FieldByName("fKind").SetAsString("");
  table_.Post();
  EXPECT_TRUE(table_.FieldByName("fKind").IsNull());
  table_.SetFilter("fKind is null");
  table_.SetFiltered(true);
  EXPECT_EQ(table_.RecordCount(), 1);
}

TEST_F(PeopleFixture, RecNoWritesOutsideTheRangeChangeNothing) {
  table_.SetRecNo(3);
  EXPECT_EQ(table_.RecNo(), 3);
  EXPECT_EQ(table_.FieldByName("fName").AsString(), "Emil");
  for (int bad : {0, 3, 6, -1}) {
    table_.SetRecNo(bad);
    EXPECT_EQ(table_.RecNo(), 3) << bad;
  }
  table_.Close();
  EXPECT_EQ(MessageOf([&] { table_.SetRecNo(1); }),
            "Error in TVazuDataSet.SetRecNo - no table was opened.");
}

TEST_F(PeopleFixture, OffsetAndLimitKeepAWindowInIndexOrder) {
  table_.SetIndexName("ixSize");
  table_.SetOffsetLimit(1, 3);
  table_.Refresh();
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Bert", "Carl", "Dora"}));
  // Only the first record of each run of equal kinds stays.
  table_.SetOffsetLimit(-1, -1);
  table_.SetDistinctFields("fKind");
  EXPECT_EQ(table_.RecordCount(), 2);
}

TEST(DatasetOpening, MissingTableAndIndexLeaveItClosed) {
  TempDir dir;
  TVazuTable table;
  table.SetDatabaseName(dir.Path());
  table.SetTableName("Nothing");
  EXPECT_EQ(MessageOf([&] { table.Open(); }),
            "TVazuDataset.OpenTable - table \"Nothing\" does not exist.");
  EXPECT_FALSE(table.Active());
  TVazuTable made;
  made.SetAutoIndexes(false);
  MakeTable(made, dir.Path(), "Made");
  made.SetIndexName("NoSuchIndex");
  EXPECT_EQ(MessageOf([&] { made.Open(); }),
            "TVazuDataSet.InternalOpen - Invalid index name 'NoSuchIndex'");
  EXPECT_FALSE(made.Active());
  made.SetIndexFieldNames("fKind");
  EXPECT_EQ(MessageOf([&] { made.Open(); }),
            "TVazuDataSet.InternalOpen - Invalid index field names 'fKind'");
}

TEST_F(PeopleFixture, EditingTheKeyMovesTheRecordAndKeepsItCurrent) {
  table_.SetIndexName("ixName");
  table_.First();  // Anna
  table_.Edit();
  table_.FieldByName("fName").SetAsString("Zoe");
  table_.Post();
  EXPECT_EQ(table_.FieldByName("fName").AsString(), "Zoe");
  EXPECT_EQ(table_.RecNo(), 5);
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Bert", "Carl", "Dora", "Emil", "Zoe"}));
}

TEST_F(PeopleFixture, InsertsIntoAFilteredViewAndDeletingTheLastVisible) {
  table_.SetFilter("fKind = 'b'");
  table_.SetFiltered(true);
  ASSERT_EQ(table_.RecordCount(), 2);
  AddRow(table_, "Hugo", 9, "a");  // fails the filter: stored, not visible
  EXPECT_EQ(table_.RecordCount(), 2);
  AddRow(table_, "Ida", 0, "b");
  EXPECT_EQ(table_.RecordCount(), 3);
  table_.SetFiltered(false);
  EXPECT_EQ(table_.RecordCount(), 7);
  table_.SetFilter("fName = 'Hugo'");
  table_.SetFiltered(true);
  ASSERT_EQ(table_.RecordCount(), 1);
  table_.Delete();
  EXPECT_EQ(table_.RecordCount(), 0);
  EXPECT_TRUE(table_.Eof());
  EXPECT_EQ(table_.RecNo(), 0);
  EXPECT_EQ(MessageOf([&] { table_.Delete(); }),
            "Error in TVazuDataSet.InternalDelete - no records in table.");
}

TEST_F(PeopleFixture, EventsRunInModelOrder) {
  std::vector<std::string> seen;
  const auto note = [&](const char* name) {
    return [&seen, name](TVazuDataset&) { seen.push_back(name); };
  };
  table_.BeforeInsert = note("BeforeInsert");
  table_.OnNewRecord = note("OnNewRecord");
  table_.AfterInsert = note("AfterInsert");
  table_.BeforePost = note("BeforePost");
  table_.AfterPost = note("AfterPost");
  table_.BeforeDelete = note("BeforeDelete");
  table_.AfterDelete = note("AfterDelete");
  AddRow(table_, "Jan", 6, "c");
  table_.Delete();
  EXPECT_EQ(seen,
            (std::vector<std::string>{"BeforeInsert", "OnNewRecord", "AfterInsert", "BeforePost",
                                      "AfterPost", "BeforeDelete", "AfterDelete"}));
}

TEST_F(PeopleFixture, TypedFieldAccess) {
  TVazuTable typed;
  MakeTable(typed, dir_.Path(), "Typed",
            {{"fDate", FieldType::ftDate, 0, false},
             {"fFlag", FieldType::ftBoolean, 0, false},
             {"fReal", FieldType::ftFloat, 0, false},
             {"fWide", FieldType::ftWideString, 8, false}});
  typed.Open();
  typed.Append();
  typed.FieldByName("fDate").SetAsString("2004-03-05");
  typed.FieldByName("fFlag").SetAsBoolean(true);
  typed.FieldByName("fReal").SetAsString("2.5");
  typed.FieldByName("fWide").SetAsString("Grüße aus");
  typed.Post();
  EXPECT_EQ(typed.FieldByName("fDate").AsString(), "2004-03-05");
  EXPECT_TRUE(typed.FieldByName("fFlag").AsBoolean());
  EXPECT_DOUBLE_EQ(typed.FieldByName("fReal").AsFloat(), 2.5);
  // The size of a wide field counts bytes: 8 hold four characters.
  EXPECT_EQ(typed.FieldByName("fWide").AsString(), "Grüß");
  typed.SetFilter("fDate = '2004-03-05' and fFlag = true and fReal > 2");
  typed.SetFiltered(true);
  EXPECT_EQ(typed.RecordCount(), 1);
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

TEST_F(PeopleFixture, FieldListNarrowsAndRenamesFields) {
  table_.SetFieldList({"fKind", "fName", "FKIND"}, {"", "Who", ""}, false);
  ASSERT_EQ(table_.FieldCount(), 3);
  EXPECT_EQ(table_.Fields(0).FieldName(), "fKind");
  EXPECT_EQ(table_.Fields(1).FieldName(), "Who");
  EXPECT_EQ(table_.Fields(2).FieldName(), "FKIND_1");
  table_.First();
  EXPECT_EQ(table_.FieldByName("Who").AsString(), "Dora");
  EXPECT_EQ(MessageOf([&] { table_.SetFieldList({"nope"}, {}, false); }),
            "Field not found. Table name = 'People', Field name = 'nope' - Native error: 00013");
  EXPECT_EQ(table_.FieldCount(), 3);
}

}  // namespace
}  // namespace velmora::testing
