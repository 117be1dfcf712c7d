#include <gtest/gtest.h>

#include "dataset_test_util.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/tbl_exception.h"

namespace velmora::testing {
namespace {

constexpr char kCalcOnlyMessage[] =
    "Field 'cDouble' is calculated: its value can be set only while the calculated fields are "
    "computed (OnCalcFields).";

// Each record read into a buffer gets fresh values: cleared, then set by the
// handler, which may only write calculated fields.
TEST_F(PeopleFixture, CalculatedFieldsFollowEveryRecordRead) {
  table_.Close();
  table_.AddCalculatedField("cDouble", FieldType::ftInteger);
  table_.AddCalculatedField("cLabel", FieldType::ftString, 12);
  int dataWritesRefused = 0;
  table_.OnCalcFields = [&](TVazuDataset& ds) {
    EXPECT_EQ(ds.State(), TDataSetState::dsCalcFields);
    EXPECT_TRUE(ds.FieldByName("cDouble").IsNull());
    EXPECT_TRUE(ds.FieldByName("cLabel").IsNull());
    ds.FieldByName("cDouble").SetAsInteger(ds.FieldByName("fSize").AsInteger() * 2);
    if (ds.FieldByName("fKind").AsString() == "a") {
      ds.FieldByName("cLabel").SetAsString(ds.FieldByName("fName").AsString() + "!");
    }
    try {
      ds.FieldByName("fSize").SetAsInteger(0);
    } catch (const ETblException& e) {
      dataWritesRefused += e.NativeErrorCode() == 1085 ? 1 : 0;
    }
  };
  table_.SetIndexName("ixSize");
  table_.Open();
  EXPECT_EQ(table_.FieldByName("cLabel").FieldKind(), TFieldKind::fkCalculated);
  EXPECT_EQ(table_.FieldByName("fName").FieldKind(), TFieldKind::fkData);
  std::vector<std::string> seen;
  for (table_.First(); !table_.Eof(); table_.Next()) {
    seen.push_back(table_.FieldByName("fName").AsString() + ":" +
                   table_.FieldByName("cDouble").AsString() + ":" +
                   table_.FieldByName("cLabel").AsString());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Anna:2:Anna!", "Bert:4:Bert!",
                                            "Carl:6:", "Dora:8:", "Emil:10:Emil!"}));
  EXPECT_GT(dataWritesRefused, 0);

  // OnFilterRecord sees the candidate's own calculated values.
  table_.OnFilterRecord = [](TVazuDataset& ds, bool& accept) {
    accept = ds.FieldByName("cDouble").AsInteger() > 4;
  };
  table_.SetFiltered(true);
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Carl", "Dora", "Emil"}));
  table_.SetFiltered(false);

  // Outside OnCalcFields they cannot be set; data changes recompute them.
  table_.Last();
  EXPECT_EQ(MessageOf([&] { table_.FieldByName("cDouble").SetAsInteger(3); }), kCalcOnlyMessage);
  table_.Edit();
  EXPECT_EQ(MessageOf([&] { table_.FieldByName("cDouble").SetAsInteger(3); }), kCalcOnlyMessage);
  table_.FieldByName("fSize").SetAsInteger(50);
  EXPECT_EQ(table_.FieldByName("cDouble").AsInteger(), 100);
  table_.Cancel();
  EXPECT_EQ(table_.FieldByName("cDouble").AsInteger(), 10);
  table_.SetAutoCalcFields(false);
  table_.Edit();
  table_.FieldByName("fSize").SetAsInteger(7);
  EXPECT_EQ(table_.FieldByName("cDouble").AsInteger(), 10);  // not until the record is read
  table_.Post();
  EXPECT_EQ(table_.FieldByName("cDouble").AsInteger(), 14);
  EXPECT_EQ(MessageOf([&] { table_.AddCalculatedField("cLate", FieldType::ftInteger); }),
            "Cannot perform this operation on an open dataset");
}

TEST_F(PeopleFixture, CalculatedFieldsOnANewRecordAndDeclarationErrors) {
  table_.Close();
  table_.AddCalculatedField("cDouble", FieldType::ftFloat);
  table_.OnCalcFields = [](TVazuDataset& ds) {
    if (!ds.FieldByName("fSize").IsNull()) {
      ds.FieldByName("cDouble").SetAsFloat(ds.FieldByName("fSize").AsInteger() * 2.5);
    }
  };
  table_.Open();
  table_.Insert();
  EXPECT_TRUE(table_.FieldByName("cDouble").IsNull());
  table_.FieldByName("fSize").SetAsInteger(4);
  EXPECT_DOUBLE_EQ(table_.FieldByName("cDouble").AsFloat(), 10.0);
  table_.Cancel();
  table_.Close();

  EXPECT_EQ(MessageOf([&] { table_.AddCalculatedField("cDOUBLE", FieldType::ftInteger); }),
            "Duplicate field name 'cDOUBLE'");
  EXPECT_EQ(MessageOf([&] { table_.AddCalculatedField("cBlob", FieldType::ftMemo); }),
            "TVazuDataSet.AddCalculatedField - field 'cBlob' of type Memo cannot be calculated.");
  table_.ClearCalculatedFields();
  table_.AddCalculatedField("fName", FieldType::ftString, 5);  // clashes with a data field
  EXPECT_EQ(MessageOf([&] { table_.Open(); }), "Duplicate field name 'fName'");
  EXPECT_FALSE(table_.Active());
}

// A lookup field takes the result field of the lookup dataset's record whose
// key equals this record's key; no match, a NULL key or a closed lookup
// dataset give no value. OnCalcFields runs after the lookups.
TEST_F(PeopleFixture, LookupFieldsResolveThroughTheLookupDataset) {
  AddRow(table_, "Finn", 6, "z");  // no such kind
  AddRow(table_, "Gus", 7, "");    // no kind at all
  TVazuTable kinds;
  MakeTable(
      kinds, dir_.Path(), "Kinds",
      {{"fKind", FieldType::ftString, 10, false}, {"fTitle", FieldType::ftString, 20, false}});
  kinds.Open();
  for (const auto& [kind, title] : {std::pair{"a", "Alpha"}, std::pair{"b", "Beta"}}) {
    kinds.Append();
    kinds.FieldByName("fKind").SetAsString(kind);
    kinds.FieldByName("fTitle").SetAsString(title);
    kinds.Post();
  }
  kinds.Last();

  table_.Close();
  table_.AddLookupField("cKindTitle", FieldType::ftString, 20, &kinds, "fKind", "fKind", "fTitle");
  table_.AddCalculatedField("cShout", FieldType::ftString, 30);
  table_.OnCalcFields = [](TVazuDataset& ds) {
    ds.FieldByName("cShout").SetAsString(ds.FieldByName("cKindTitle").AsString() + "?");
  };
  table_.SetIndexName("ixSize");
  table_.Open();
  EXPECT_EQ(table_.FieldByName("cKindTitle").FieldKind(), TFieldKind::fkLookup);
  std::vector<std::string> seen;
  for (table_.First(); !table_.Eof(); table_.Next()) {
    seen.push_back(table_.FieldByName("cKindTitle").AsString() + "/" +
                   table_.FieldByName("cShout").AsString());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Alpha/Alpha?", "Alpha/Alpha?", "Beta/Beta?",
                                            "Beta/Beta?", "Alpha/Alpha?", "/?", "/?"}));
  EXPECT_EQ(kinds.FieldByName("fKind").AsString(), "b");  // the lookup did not move it

  // Only the lookup dataset's visible records count.
  kinds.SetFilter("fKind = 'a'");
  kinds.SetFiltered(true);
  table_.First();  // Anna, kind a
  EXPECT_EQ(table_.FieldByName("cKindTitle").AsString(), "Alpha");
  table_.Next();
  table_.Next();  // Carl, kind b
  EXPECT_TRUE(table_.FieldByName("cKindTitle").IsNull());
  EXPECT_EQ(kinds.Lookup("fKind;fTitle", {TETblValue(), TETblValue()}, "fTitle").IsNull(), true);

  kinds.Close();
  table_.First();
  EXPECT_TRUE(table_.FieldByName("cKindTitle").IsNull());

  // Declaration errors.
  table_.Close();
  EXPECT_EQ(MessageOf([&] {
              table_.AddLookupField("cSelf", FieldType::ftString, 5, &table_, "fKind", "fKind",
                                    "fKind");
            }),
            "Circular datalinks are not allowed");
  table_.ClearCalculatedFields();
  table_.AddLookupField("cBad", FieldType::ftString, 5, &kinds, "fNope", "fKind", "fTitle");
  EXPECT_EQ(MessageOf([&] { table_.Open(); }), "Field 'fNope' not found");
}

TEST_F(PeopleFixture, LookupDatasetDestroyedFirstLeavesNoDanglingLink) {
  table_.Close();
  {
    TVazuTable kinds;
    MakeTable(kinds, dir_.Path(), "Kinds2", {{"fKind", FieldType::ftString, 10, false}});
    table_.AddLookupField("cKind", FieldType::ftString, 10, &kinds, "fKind", "fKind", "fKind");
  }
  EXPECT_EQ(table_.CalcFieldDefs().front().LookupDataSet, nullptr);
  table_.Open();
  table_.First();
  EXPECT_TRUE(table_.FieldByName("cKind").IsNull());
}

}  // namespace
}  // namespace velmora::testing
