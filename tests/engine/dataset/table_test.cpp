#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dataset_test_util.h"

namespace velmora::testing {
namespace {

TEST_F(PeopleFixture, CreateReplacesAnExistingTableUnlessItIsBusy) {
  TVazuTable again;
  again.SetDatabaseName(dir_.Path());
  again.SetTableName("People");
  again.FieldDefs() = {{"fOnly", FieldType::ftInteger, 0, false}};
  EXPECT_EQ(MessageOf([&] { again.CreateTable(); }),
            "TVazuDataSet.InternalCreateTable - Table is busy, table People");
  table_.Close();
  again.CreateTable();
  again.Open();
  EXPECT_EQ(again.RecordCount(), 0);
  EXPECT_EQ(again.FieldCount(), 1);
  EXPECT_EQ(MessageOf([&] { again.CreateTable(); }),
            "TVazuDataSet.InternalCreateTable - Cannot perform this operation on an open "
            "DataSet.");
}

// A definition the engine refuses leaves the existing table as it was.
TEST_F(PeopleFixture, RefusedDefinitionsKeepTheExistingTable) {
  table_.Close();
  struct Case {
    const char* what;
    std::vector<FieldDef> fields;
    std::vector<IndexDef> indexes;
    std::int32_t blockSize;
  };
  const std::vector<Case> cases = {
      {"bad field name", {{"f.Name", FieldType::ftString, 10, false}}, {}, 512},
      {"empty field name", {{"", FieldType::ftString, 10, false}}, {}, 512},
      {"bad string size", {{"fName", FieldType::ftString, -1, false}}, {}, 512},
      {"bad wide string size", {{"fName", FieldType::ftWideString, -2, false}}, {}, 512},
      {"bad bytes size", {{"fRaw", FieldType::ftBytes, 0, false}}, {}, 512},
      {"unsupported type", {{"fName", static_cast<FieldType>(99), 0, false}}, {}, 512},
      {"record too large", {{"fName", FieldType::ftString, 70000, false}}, {}, 512},
      {"index on a missing field",
       {{"fName", FieldType::ftString, 10, false}},
       {IndexDef("ixMissing", "fNothing")},
       512},
      {"index on bytes",
       {{"fRaw", FieldType::ftBytes, 4, false}},
       {IndexDef("ixRaw", "fRaw")},
       512},
      {"duplicate index names",
       {{"fName", FieldType::ftString, 10, false}},
       {IndexDef("ixName", "fName"), IndexDef("IXNAME", "fName")},
       512},
      {"field names differing only in case (automatic indexes)",
       {{"fName", FieldType::ftString, 10, false}, {"FNAME", FieldType::ftInteger, 0, false}},
       {},
       512},
      {"bad block size", {{"fName", FieldType::ftString, 10, false}}, {}, 0},
  };
  for (const Case& c : cases) {
    TVazuTable again;
    again.SetDatabaseName(dir_.Path());
    again.SetTableName("People");
    again.FieldDefs() = c.fields;
    again.IndexDefs() = c.indexes;
    again.SetBLOBBlockSize(c.blockSize);
    EXPECT_NE(MessageOf([&] { again.CreateTable(); }), "") << c.what;
    table_.Open();
    EXPECT_EQ(table_.RecordCount(), 5) << c.what;
    table_.Close();
  }
}

// While open the component shows what the table is, not what it was told
// for creation; closed it shows the creation values again.
TEST_F(PeopleFixture, OpenTableReportsItsOwnStructureAndSettings) {
  TVazuTable packed;
  packed.SetBLOBCompression(TCompressionLevel::clFastest);
  packed.SetAutoIndexes(false);
  MakeTable(packed, dir_.Path(), "Packed", {{"fId", FieldType::ftAutoInc, 0, false},
                                            {"fWord", FieldType::ftString, 12, true}});

  TVazuTable view;
  view.SetDatabaseName(dir_.Path());
  view.SetTableName("Packed");
  view.SetEncrypted(true);
  view.SetBLOBBlockSize(4096);
  view.FieldDefs() = {{"fStale", FieldType::ftInteger, 0, false}};
  view.IndexDefs() = {IndexDef("ixStale", "fStale")};
  EXPECT_TRUE(view.AutoIndexes());
  view.Open();
  EXPECT_FALSE(view.AutoIndexes());
  EXPECT_FALSE(view.Encrypted());
  EXPECT_EQ(view.BLOBCompression(), TCompressionLevel::clFastest);
  EXPECT_EQ(view.BLOBBlockSize(), 512);  // no large-value file: the default
  ASSERT_EQ(view.FieldDefs().size(), 2u);
  EXPECT_EQ(view.FieldDefs()[0].Name, "fWord");
  EXPECT_EQ(view.FieldDefs()[0].Size, 12);
  EXPECT_TRUE(view.FieldDefs()[0].Required);
  EXPECT_EQ(view.FieldDefs()[1].Name, "fId");
  EXPECT_EQ(view.FieldDefs()[1].Type, FieldType::ftAutoInc);
  ASSERT_EQ(view.IndexDefs().size(), 1u);
  EXPECT_EQ(view.IndexDefs()[0].Name, "@fId");
  view.Close();
  EXPECT_TRUE(view.AutoIndexes());
  EXPECT_TRUE(view.Encrypted());
  EXPECT_EQ(view.BLOBBlockSize(), 4096);

  // The automatic indexes of People: more than one index named "@...".
  TVazuTable people;
  people.SetDatabaseName(dir_.Path());
  people.SetTableName("People");
  people.SetAutoIndexes(false);
  people.Open();
  EXPECT_TRUE(people.AutoIndexes());
  const auto& indexes = people.IndexDefs();
  EXPECT_TRUE(std::any_of(indexes.begin(), indexes.end(), [](const IndexDef& def) {
    return def.Name == "ixName" && def.Fields == "fName";
  }));
}

TEST_F(PeopleFixture, InsertsBehindAnOffsetLandInIndexOrder) {
  table_.SetIndexName("ixName");
  table_.SetOffsetLimit(2, -1);
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Carl", "Dora", "Emil"}));
  AddRow(table_, "Cleo", 6, "c");
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Carl", "Cleo", "Dora", "Emil"}));
}

TEST_F(PeopleFixture, RenameDeleteAndExists) {
  EXPECT_TRUE(table_.Exists());
  EXPECT_EQ(MessageOf([&] { table_.RenameTable("Folk"); }),
            "Error in TVazuDataset.InternalRenameTable - table is opened.");
  table_.Close();
  table_.RenameTable("Folk");
  EXPECT_EQ(table_.TableName(), "Folk");
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() + "/Folk.dat"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/People.dat"));
  table_.Open();
  EXPECT_EQ(table_.RecordCount(), 5);
  EXPECT_EQ(MessageOf([&] { table_.DeleteTable(); }),
            "Error in TVazuDataset.InternalDeleteTable - table is opened.");
  table_.Close();
  table_.DeleteTable();
  EXPECT_FALSE(table_.Exists());
}

TEST_F(PeopleFixture, RestructureKeepsRecordsAndIdsAndSkipsATakenBackupName) {
  table_.Last();
  table_.Delete();  // the highest ID is gone, but the table remembers it
  table_.Close();
  TVazuTable squatter;
  MakeTable(squatter, dir_.Path(), "People_backup", {{"x", FieldType::ftInteger, 0, false}});

  table_.RestructureFieldDefs() = {{"fName", FieldType::ftString, 60, true},
                                   {"fSize", FieldType::ftFloat, 0, false},
                                   {"fNew", FieldType::ftString, 5, false}};
  table_.RestructureIndexDefs() = {IndexDef("ixName", "fName")};
  std::vector<int> stages;
  table_.OnProgress = [&](TVazuTable&, int stage, int) { stages.push_back(stage); };
  table_.RestructureTable(false, "", TCompressionLevel::clNone, 512);
  EXPECT_FALSE(stages.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/People_backup0.dat"));
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() + "/People_backup.dat"));

  table_.SetIndexName("ixName");
  table_.Open();
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Anna", "Carl", "Dora", "Emil"}));
  table_.First();
  EXPECT_EQ(table_.GetBookmark(), 2);  // Anna kept her record ID
  EXPECT_DOUBLE_EQ(table_.FieldByName("fSize").AsFloat(), 1.0);
  EXPECT_TRUE(table_.FieldByName("fNew").IsNull());
  EXPECT_EQ(table_.LastAutoIncValue(), 5);
  table_.Append();
  table_.FieldByName("fName").SetAsString("Finn");
  table_.Post();
  EXPECT_EQ(table_.GetBookmark(), 6);
}

TEST_F(PeopleFixture, RestructureEnciphersTheTableAndOpenChecksThePassword) {
  table_.Close();
  table_.RestructureFieldDefs() = PeopleFields();
  table_.RestructureIndexDefs() = {IndexDef("ixName", "fName")};
  table_.RestructureTable(true, "opensesame", TCompressionLevel::clNone, 512);
  EXPECT_TRUE(table_.Encrypted());

  TVazuTable reader;
  reader.SetDatabaseName(dir_.Path());
  reader.SetTableName("People");
  reader.SetPassword("sesame");
  EXPECT_EQ(MessageOf([&] { reader.Open(); }), "TVazuDataset.OpenTable - invalid password.");
  reader.SetPassword("opensesame");
  reader.SetIndexName("ixName");
  reader.Open();
  EXPECT_TRUE(reader.Encrypted());
  EXPECT_EQ(Names(reader), (std::vector<std::string>{"Anna", "Bert", "Carl", "Dora", "Emil"}));
  reader.Close();

  // Back in clear: no password needed any more.
  table_.RestructureTable(false, "", TCompressionLevel::clNone, 512);
  reader.SetPassword("");
  reader.Open();
  EXPECT_FALSE(reader.Encrypted());
  EXPECT_EQ(reader.RecordCount(), 5);
}

TEST_F(PeopleFixture, FailedRestructureLeavesTheTableAsItWas) {
  table_.Close();
  table_.RestructureFieldDefs() = {{"fName", FieldType::ftString, 40, false},
                                   {"fSize", FieldType::ftString, 10, false}};
  // A unique index that the old records violate aborts the copy.
  table_.RestructureIndexDefs() = {IndexDef("ixKind", "fName", ToOptions(IndexOption::ixUnique)),
                                   IndexDef("ixBad", "fSize")};
  table_.RestructureFieldDefs().push_back({"fKind", FieldType::ftInteger, 0, false});
  const std::string message =
      MessageOf([&] { table_.RestructureTable(false, "", TCompressionLevel::clNone, 512); });
  EXPECT_EQ(message.rfind("Error in TVazuDataset.RestructureTable - error while saving data. "
                          "Restructure aborted. ",
                          0),
            0u)
      << message;
  table_.SetIndexName("");
  table_.Open();
  EXPECT_EQ(table_.RecordCount(), 5);
  EXPECT_EQ(table_.FieldByName("fKind").DataType(), FieldType::ftString);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/People_backup.dat"));
}

TEST_F(PeopleFixture, IndexesAddDeleteSelectAndReportProgress) {
  std::vector<std::tuple<bool, bool, int>> progress;
  table_.OnBuildIndexesProgress = [&](TVazuTable&, bool started, bool finished, int percent) {
    progress.emplace_back(started, finished, percent);
  };
  table_.AddIndex("ixKindName", "fKind;fName", "", "fName");
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::get<0>(progress.front()));
  EXPECT_TRUE(std::get<1>(progress.back()));
  EXPECT_EQ(std::get<2>(progress.back()), 100);

  table_.SetIndexFieldNames("fKind;fName");
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Emil", "Bert", "Anna", "Dora", "Carl"}));
  EXPECT_EQ(MessageOf([&] { table_.SetIndexFieldNames("fSize;fKind"); }),
            "Index for fields \"fSize;fKind\" does not exist.");
  EXPECT_EQ(MessageOf([&] { table_.SetIndexName("nope"); }),
            "Error in TVazuDataSet.OpenIndex - index \"nope\" not found!");
  const std::vector<IndexDef> defs = table_.CurrentIndexDefs();
  const auto it = std::find_if(defs.begin(), defs.end(),
                               [](const IndexDef& d) { return d.Name == "ixKindName"; });
  ASSERT_NE(it, defs.end());
  EXPECT_EQ(it->Fields, "fKind;fName");
  EXPECT_EQ(it->DescFields, "fName");
  table_.DeleteIndex("ixKindName");
  EXPECT_EQ(table_.CurrentIndex(), 0);
  EXPECT_EQ(table_.RecordCount(), 5);
}

TEST_F(PeopleFixture, ImportCopiesStructureAndRecords) {
  TVazuTable copy;
  copy.SetDatabaseName(dir_.Path());
  copy.SetTableName("Copy");
  std::string report;
  EXPECT_TRUE(copy.ImportTable(&table_, {IndexDef("ixName", "fName")}, report));
  EXPECT_EQ(report, "");
  copy.SetIndexName("ixName");
  copy.Open();
  EXPECT_EQ(Names(copy), (std::vector<std::string>{"Anna", "Bert", "Carl", "Dora", "Emil"}));
  EXPECT_EQ(copy.FieldByName("fSize").DataType(), FieldType::ftInteger);
}

TEST(TemporaryTables, LiveInMemoryUntilDropped) {
  TVazuTable result;
  result.FieldDefs() = {{"v", FieldType::ftInteger, 0, false}};
  result.CreateTemporaryTable(1000);
  EXPECT_TRUE(result.TableName().starts_with("@TABLE"));
  result.Open();
  result.Append();
  result.FieldByName("v").SetAsInteger(1);
  result.Post();
  EXPECT_EQ(result.RecordCount(), 1);
  result.DropTemporaryTable();
  EXPECT_FALSE(result.Active());
  EXPECT_FALSE(result.Exists());
}

TEST(InMemoryTables, SaveCopiesToTheDirectory) {
  TempDir dir;
  TVazuTable table;
  MakeTable(table, dir.Path(), "Saved");
  table.SetInMemory(true);
  table.Open();
  AddRow(table, "m", 1, "a");
  table.SaveTable();
  table.Close();
  table.SetInMemory(false);
  table.Open();
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_EQ(MessageOf([&] { table.SaveTable(); }),
            "TVazuDataset.InternalSaveTable - table is not in in-memory mode.");
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

TEST_F(PeopleFixture, MasterLinkFollowsTheMasterIncludingNull) {
  AddRow(table_, "Nils", 6, "");  // no kind
  TVazuTable kinds;
  MakeTable(kinds, dir_.Path(), "Kinds", {{"fKind", FieldType::ftString, 10, false}});
  kinds.Open();
  for (const char* kind : {"a", "b", ""}) {
    kinds.Append();
    kinds.FieldByName("fKind").SetAsString(kind);
    kinds.Post();
  }
  EXPECT_EQ(MessageOf([&] { table_.SetMasterSource(&table_); }),
            "TVazuDataSet.SetDataSource - Invalid DataSource");
  table_.AddIndex("ixKindName", "fKind;fName");
  table_.SetIndexFieldNames("fKind;fName");
  table_.SetMasterSource(&kinds);
  table_.SetMasterFields("fKind");
  kinds.First();
  EXPECT_EQ(table_.MasterConditionText(), "([fKind] = 'a')");
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Anna", "Bert", "Emil"}));
  kinds.Next();
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Carl", "Dora"}));
  kinds.Next();
  EXPECT_EQ(table_.MasterConditionText(), "([fKind] IS NULL )");
  EXPECT_EQ(Names(table_), (std::vector<std::string>{"Nils"}));
  kinds.First();
  table_.Append();  // a new detail record takes the master's value
  table_.FieldByName("fName").SetAsString("Olga");
  table_.Post();
  EXPECT_EQ(table_.FieldByName("fKind").AsString(), "a");
  EXPECT_EQ(table_.RecordCount(), 4);
  kinds.Close();
  EXPECT_EQ(table_.RecordCount(), 7);  // an inactive master shows everything
}

}  // namespace
}  // namespace velmora::testing
