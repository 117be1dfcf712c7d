#include <cmath>
#include <cstring>
#include <functional>
#include <regex>

#include "engine/storage/storage_error.h"
#include "engine/storage/table_format.h"
#include "engine/storage/tbl_exception.h"
#include "storage_test_util.h"

namespace velmora {
namespace {

using testing::ReadAll;
using testing::TableFixture;
namespace tf = table_format;

template <typename T>
T At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

std::string Pascal(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return std::string(reinterpret_cast<const char*>(bytes.data() + offset + 1), bytes[offset]);
}

class CreateTableTest : public TableFixture {
 protected:
  std::string CreateMessage(const std::vector<FieldDef>& fields,
                            const std::vector<IndexDef>& indexes = {}) {
    try {
      Create(fields, indexes);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(created)";
  }
};

TEST_F(CreateTableTest, RefusesBadDefinitionsBeforeWritingAnything) {
  const std::string longName(254, 'n');
  const std::string advice =
      "Make sure that the name doen't contain a period (.),bracket ([]) leading or trailing "
      "space, or non-printable character such as a carriage return";
  const FieldDef ok{"A", FieldType::ftInteger, 0, false};
  const struct {
    std::vector<FieldDef> fields;
    std::vector<IndexDef> indexes;
    std::string message;
  } cases[] = {
      {{{longName, FieldType::ftInteger, 0, false}},
       {},
       "Field name must have <= 253 chars. Please shorten field name \"" + longName + "\""},
      {{ok},
       {{longName, "A"}},
       "Index name must have <= 253 chars. Please shorten index name \"" + longName + "\""},
      {{ok}, {{"", "A"}}, "Index name cannot be not blank. Please set non-blank index name."},
      {{{" lead", FieldType::ftInteger, 0, false}}, {}, "Invalid field name \" lead\". " + advice},
      {{{"cr\r", FieldType::ftInteger, 0, false}}, {}, "Invalid field name \"cr\r\". " + advice},
      {{ok}, {{"i.x", "A"}}, "Invalid index name \"i.x\". " + advice},
      {{{"", FieldType::ftInteger, 0, false}},
       {},
       "TVazuDataManager.CreateTable - field name is empty."},
      {{{"S", FieldType::ftString, -1, false}},
       {},
       "Error in TVazuDataManager.CreateTable - illegal string size !"},
      {{{"W", FieldType::ftWideString, -2, false}},
       {},
       "Error in TVazuDataManager.CreateTable - illegal wide string size !"},
      {{{"B", FieldType::ftBytes, 0, false}},
       {},
       "Error in TVazuDataManager.CreateTable - illegal ftBytes size !"},
      {{{"V", FieldType::ftVarBytes, 4, false}},
       {},
       "Error in TVazuDataManager.CreateTable - Unsupported DB type!"},
      {{{"X", static_cast<FieldType>(26), 4, false}},
       {},
       "Error in TVazuDataManager.CreateTable - Unsupported DB type!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateMessage(c.fields, c.indexes), c.message);
    EXPECT_FALSE(std::filesystem::exists(FilePath(".dat"))) << c.message;
  }
}

TEST_F(CreateTableTest, NameOf253CharactersIsAcceptedAndRecordBufferIsLimited) {
  EXPECT_EQ(CreateMessage({{std::string(253, 'f'), FieldType::ftInteger, 0, false}}), "(created)");
  EXPECT_NE(CreateMessage({{"A", FieldType::ftString, 40000, false},
                           {"B", FieldType::ftString, 30000, false}})
                .find("exceeds the limit"),
            std::string::npos);
}

TEST_F(CreateTableTest, IndexOnMissingFieldRaisesEngineError1067) {
  try {
    Create({{"A", FieldType::ftInteger, 0, false}}, {{"ix", "A;Nope"}});
    FAIL() << "no exception";
  } catch (const ETblException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 1067);
    EXPECT_TRUE(std::string(e.what()).starts_with("Cannot add index. Field 'Nope' not found"))
        << e.what();
  }
}

TEST_F(CreateTableTest, HeaderAndFieldHeadersAreLaidOutByteForByte) {
  Create({{"Title", FieldType::ftString, 10, true},
          {"Key", FieldType::ftAutoInc, 0, false},
          {"Size", FieldType::ftLargeint, 0, false},
          {"Other", FieldType::ftAutoInc, 0, false},
          {"Stamp", FieldType::ftDateTime, 0, false}});
  const auto dat = ReadAll(FilePath(".dat"));
  ASSERT_EQ(dat.size(), static_cast<std::size_t>(tf::kHeaderSize + 4 * tf::kFieldHeaderSize));
  EXPECT_EQ(At<std::int32_t>(dat, 0), 0);
  EXPECT_EQ(Pascal(dat, 4), "Key");
  EXPECT_EQ(At<std::int32_t>(dat, 260), 4);
  EXPECT_EQ(At<std::int32_t>(dat, 264), 0);
  EXPECT_EQ(At<double>(dat, 268), 4.5);
  EXPECT_EQ(dat[276], 0xF0);
  EXPECT_EQ(dat[277], 0);
  EXPECT_EQ(dat[278], 0);
  EXPECT_EQ(At<std::int32_t>(dat, 280), 0);

  const struct {
    const char* name;
    FieldType type;
    std::int32_t width;
    bool required;
  } expected[] = {{"Title", FieldType::ftString, 11, true},
                  {"Size", FieldType::ftLargeint, 8, false},
                  {"Other", FieldType::ftInteger, 4, false},
                  {"Stamp", FieldType::ftDateTime, 8, false}};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t at = 284 + i * 267;
    EXPECT_EQ(Pascal(dat, at), expected[i].name);
    EXPECT_EQ(dat[at + 256], static_cast<std::uint8_t>(expected[i].type));
    EXPECT_EQ(At<std::int32_t>(dat, at + 259), expected[i].width);
    EXPECT_EQ(dat[at + 263], expected[i].required ? 1 : 0);
  }
  EXPECT_FALSE(std::filesystem::exists(FilePath(".bif")));
  EXPECT_FALSE(std::filesystem::exists(FilePath(".bdf")));

  TVazuDataManager& manager = Open();
  EXPECT_TRUE(manager.RecordIdShown());
  EXPECT_EQ(manager.InternalGetFieldNo("kEY", false), kRecordIdFieldNo);
  EXPECT_EQ(manager.InternalGetFieldNo("stamp", false), 3);
  EXPECT_EQ(manager.InternalGetFieldNo("none", false), kFieldNotFound);
  EXPECT_EQ(manager.GetFieldType(-1), FieldType::ftAutoInc);
  EXPECT_EQ(manager.GetFieldType(4), FieldType::ftAutoInc);
  EXPECT_EQ(manager.GetFieldType(2), FieldType::ftInteger);
  try {
    manager.InternalGetFieldNo("none", true);
    FAIL();
  } catch (const EStorageError& e) {
    EXPECT_STREQ(e.what(),
                 "Error in TVazuDataManager.InternalGetFieldNo - field \"none\" not found!");
  }
  // Offsets, data width and record size: 11 + 8 + 4 + 8 = 31; 4 fields -> 1 null byte,
  // trailer max(1 + 17, 32) = 32.
  EXPECT_EQ(manager.FieldOffset(2), 19);
  EXPECT_EQ(manager.DataWidth(), 31);
  EXPECT_EQ(manager.RecordSize(), 63);
  EXPECT_EQ(manager.RecordBufferSize(), 71);
}

TEST_F(CreateTableTest, HiddenRecordIdGetsGeneratedName) {
  Create({{"A", FieldType::ftInteger, 0, false}});
  TVazuDataManager& manager = Open();
  EXPECT_FALSE(manager.RecordIdShown());
  EXPECT_TRUE(std::regex_match(manager.RecordIdFieldName(), std::regex("id[0-9]{1,5}")));
  ASSERT_EQ(manager.IndexCount(), 1);
  EXPECT_EQ(manager.IndexHeader(0).Name, "@" + manager.RecordIdFieldName());
  EXPECT_EQ(manager.IndexHeader(0).FieldNumbers, std::vector<std::int32_t>{-1});
  EXPECT_EQ(manager.IndexHeader(0).Options, ToOptions(IndexOption::ixUnique));
}

TEST_F(CreateTableTest, AutomaticIndexesAndDefinitionsInOrder) {
  Create({{"ID", FieldType::ftAutoInc, 0, false},
          {"Name", FieldType::ftString, 20, false},
          {"Size", FieldType::ftInteger, 0, false},
          {"Raw", FieldType::ftBytes, 4, false}},
         {{"@skipped", "Name"},
          {"ByNameDesc", "Name;Size", ToOptions(IndexOption::ixPrimary), "size", "NAME"}},
         true);
  TVazuDataManager& manager = Open();
  std::vector<std::string> names;
  for (int i = 0; i < manager.IndexCount(); ++i) names.push_back(manager.IndexHeader(i).Name);
  EXPECT_EQ(names, (std::vector<std::string>{"@ID", "@@Name", "@Name", "@Size", "ByNameDesc"}));
  const IndexHeaderType& byName = manager.IndexHeader(4);
  EXPECT_TRUE(byName.Ascending(0));
  EXPECT_FALSE(byName.Ascending(1));
  EXPECT_TRUE(byName.CaseInsensitive(0));
  EXPECT_FALSE(byName.CaseInsensitive(1));
  EXPECT_EQ(byName.Options, ToOptions(IndexOption::ixPrimary));
  EXPECT_TRUE(manager.IndexHeader(1).AllCaseInsensitive);
}

}  // namespace
}  // namespace velmora
