// Large-value fields through the dataset: field access, streams and their
// messages, post and cancel, delete, and a restructure that changes the
// compression and block size.
#include "dataset_test_util.h"
#include "engine/dataset/blob_stream.h"
#include "engine/storage/memory_stream.h"

namespace velmora {
namespace {

using testing::MessageOf;
using testing::TempDir;

std::vector<std::uint8_t> Binary(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 300);
  return bytes;
}

class BlobFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.SetBLOBCompression(TCompressionLevel::clFastest);
    table_.SetBLOBBlockSize(64);
    testing::MakeTable(table_, dir_.Path(), "Notes",
                       {{"fName", FieldType::ftString, 20, false},
                        {"fNote", FieldType::ftMemo, 0, false},
                        {"fData", FieldType::ftBlob, 0, false}},
                       {IndexDef("ixName", "fName")});
    table_.SetIndexName("ixName");
    table_.Open();
    for (const char* name : {"a", "b", "c"}) {
      table_.Append();
      table_.FieldByName("fName").SetAsString(name);
      table_.FieldByName("fNote").SetAsString(std::string("note of ") + name);
      table_.FieldByName("fData").SetAsBytes(Binary(1000 + name[0]));
      table_.Post();
    }
  }

  std::string NoteOf(const std::string& name) {
    for (table_.First(); !table_.Eof(); table_.Next()) {
      if (table_.FieldByName("fName").AsString() == name) {
        return table_.FieldByName("fNote").AsString();
      }
    }
    return "(missing)";
  }

  TempDir dir_;
  TVazuTable table_;
};

TEST_F(BlobFieldsTest, ValuesSurvivePostReopenAndEditsOfOtherFields) {
  EXPECT_EQ(NoteOf("b"), "note of b");
  table_.First();
  // A stream opened for reading is written back unchanged by the post.
  {
    auto reading = table_.CreateBlobStream(table_.FieldByName("fNote"), TBlobStreamMode::bmRead);
    EXPECT_EQ(reading->Size(), 9);
  }
  table_.Edit();
  table_.FieldByName("fName").SetAsString("a2");
  table_.Post();
  table_.Close();
  table_.SetBLOBCompression(TCompressionLevel::clNone);  // the open table's level wins
  table_.Open();
  EXPECT_EQ(table_.BLOBCompression(), TCompressionLevel::clFastest);
  EXPECT_EQ(table_.BLOBBlockSize(), 64);
  EXPECT_EQ(NoteOf("a2"), "note of a");
  EXPECT_EQ(NoteOf("c"), "note of c");
  table_.Last();
  EXPECT_EQ(table_.FieldByName("fData").AsBytes(), Binary(1000 + 'c'));
}

TEST_F(BlobFieldsTest, AnEditOfOnlyALargeValueIsWritten) {
  table_.First();  // a
  const std::int32_t before = table_.DataManager()->ChangeCount();
  table_.Edit();
  table_.FieldByName("fNote").SetAsString("note of A");  // as long as the old one
  table_.Post();
  EXPECT_NE(table_.DataManager()->ChangeCount(), before);
  table_.Close();
  table_.Open();
  EXPECT_EQ(NoteOf("a"), "note of A");
  EXPECT_EQ(NoteOf("b"), "note of b");
}

TEST_F(BlobFieldsTest, StreamsWriteThroughTheBufferedCopyUntilPost) {
  table_.First();
  table_.Edit();
  {
    auto writing = table_.CreateBlobStream(table_.FieldByName("fNote"), TBlobStreamMode::bmWrite);
    EXPECT_EQ(writing->Size(), 0);  // cut at once
    writing->Write("new text", 8);
  }
  EXPECT_EQ(table_.FieldByName("fNote").AsString(), "new text");
  {
    auto appending =
        table_.CreateBlobStream(table_.FieldByName("fNote"), TBlobStreamMode::bmReadWrite);
    appending->Seek(0, 2);
    appending->Write("!", 1);
    char first[3] = {};
    appending->Seek(0, 0);
    EXPECT_EQ(appending->Read(first, 3), 3);
    EXPECT_EQ(std::string(first, 3), "new");
  }
  table_.Cancel();
  EXPECT_EQ(table_.FieldByName("fNote").AsString(), "note of a");

  table_.Edit();
  {
    auto writing = table_.CreateBlobStream(table_.FieldByName("fNote"), TBlobStreamMode::bmWrite);
    writing->Write("kept", 4);
  }
  table_.FieldByName("fData").Clear();
  table_.Post();
  EXPECT_EQ(table_.FieldByName("fNote").AsString(), "kept");
  EXPECT_TRUE(table_.FieldByName("fData").IsNull());
  table_.Close();
  table_.Open();
  table_.First();
  EXPECT_EQ(table_.FieldByName("fNote").AsString(), "kept");
  EXPECT_TRUE(table_.FieldByName("fData").IsNull());
}

TEST_F(BlobFieldsTest, StreamMessagesAndDroppedCopies) {
  table_.First();
  auto reading = table_.CreateBlobStream(table_.FieldByName("fNote"), TBlobStreamMode::bmRead);
  EXPECT_EQ(MessageOf([&] { reading->Write("x", 1); }),
            "Error in TVazuBlobStream.Write - blob stream is read only!");
  table_.Next();  // another record: the old stream reads nothing
  char byte = 0;
  EXPECT_EQ(reading->Read(&byte, 1), 0);
  reading.reset();

  table_.Close();
  table_.SetReadOnly(true);
  table_.Open();
  table_.First();
  EXPECT_EQ(MessageOf([&] {
              (void)table_.CreateBlobStream(table_.FieldByName("fNote"), TBlobStreamMode::bmWrite);
            }),
            "Error in TVazuDataset.CreateBlobStream - Dataset is read only!");
  EXPECT_EQ(table_.CreateBlobStream(table_.FieldByName("fNote"), TBlobStreamMode::bmRead)->Size(),
            9);
}

TEST_F(BlobFieldsTest, DeletingRecordsKeepsEveryOtherValue) {
  table_.First();
  table_.Delete();  // "a": the last record ("c") moves into its place
  EXPECT_EQ(NoteOf("b"), "note of b");
  EXPECT_EQ(NoteOf("c"), "note of c");
  table_.Append();
  table_.FieldByName("fName").SetAsString("d");
  table_.FieldByName("fNote").SetAsString("note of d");
  table_.Post();
  table_.Close();
  table_.Open();
  EXPECT_EQ(table_.RecordCount(), 3);
  EXPECT_EQ(NoteOf("c"), "note of c");
  EXPECT_EQ(NoteOf("d"), "note of d");
  table_.Last();
  EXPECT_TRUE(table_.FieldByName("fData").IsNull());
}

TEST_F(BlobFieldsTest, RestructureCarriesValuesToANewLevelAndBlockSize) {
  table_.Close();
  table_.RestructureFieldDefs() = {{"fName", FieldType::ftString, 20, false},
                                   {"fNote", FieldType::ftMemo, 0, false},
                                   {"fData", FieldType::ftBlob, 0, false}};
  table_.RestructureIndexDefs() = {IndexDef("ixName", "fName")};
  table_.RestructureTable(false, "", TCompressionLevel::clNone, 4096);
  table_.Open();
  EXPECT_EQ(table_.BLOBCompression(), TCompressionLevel::clNone);
  EXPECT_EQ(table_.BLOBBlockSize(), 4096);
  EXPECT_EQ(NoteOf("b"), "note of b");
  table_.Last();
  EXPECT_EQ(table_.FieldByName("fData").AsBytes(), Binary(1000 + 'c'));
}

}  // namespace
}  // namespace velmora
