// Exclusive opens (across processes too) and switching InMemory on an open
// table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include "dataset_test_util.h"
#include "engine/storage/storage_error.h"

namespace velmora::testing {
namespace {

std::string LockedMessage(const std::string& table) {
  return "TVazuDataset.OpenTable - table \"" + table +
         "\" does not exist or some files of table are missed or locked.";
}

// What a second process of the program sees when it opens the table:
// "opened <record count>" or the error message.
std::string OpenInAnotherProcess(const std::string& dir, bool exclusive) {
  const std::string command = std::string(VELMORA_BIN_DIR) + "/dataset_open_probe '" + dir +
                              "' Locked " + (exclusive ? "1" : "0");
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run the probe";
  std::string output;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  const int status = ::pclose(pipe);
  return status == 0 ? output : "probe failed: " + output;
}

class ExclusiveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TVazuTable maker;
    MakeTable(maker, dir_.Path(), "Locked");
    maker.Open();
    AddRow(maker, "one", 1, "a");
    AddRow(maker, "two", 2, "b");
  }

  TempDir dir_;
};

TEST_F(ExclusiveFixture, ExclusiveOpenKeepsOtherOpenersOutHereAndInOtherProcesses) {
  TVazuTable owner;
  owner.SetDatabaseName(dir_.Path());
  owner.SetTableName("Locked");
  owner.SetExclusive(true);
  owner.Open();
  EXPECT_EQ(MessageOf([&] { owner.SetExclusive(false); }),
            "Cannot perform this operation on an open dataset");

  TVazuTable second;
  second.SetDatabaseName(dir_.Path());
  second.SetTableName("Locked");
  EXPECT_EQ(MessageOf([&] { second.Open(); }), LockedMessage("Locked"));
  EXPECT_EQ(OpenInAnotherProcess(dir_.Path(), false), LockedMessage("Locked"));

  AddRow(owner, "three", 3, "c");  // the owner still works
  owner.Close();
  EXPECT_EQ(OpenInAnotherProcess(dir_.Path(), true), "opened 3");
}

TEST_F(ExclusiveFixture, ExclusiveOpenFailsWhileOthersHaveTheTable) {
  TVazuTable shared;
  shared.SetDatabaseName(dir_.Path());
  shared.SetTableName("Locked");
  shared.Open();
  TVazuTable wanting;
  wanting.SetDatabaseName(dir_.Path());
  wanting.SetTableName("Locked");
  wanting.SetExclusive(true);
  EXPECT_EQ(MessageOf([&] { wanting.Open(); }), LockedMessage("Locked"));
  EXPECT_EQ(OpenInAnotherProcess(dir_.Path(), true), LockedMessage("Locked"));
  EXPECT_EQ(shared.RecordCount(), 2);
}

// A lock held through another descriptor makes the exclusive open fail after
// the table's files were opened; they are shared again and nothing is lost.
TEST_F(ExclusiveFixture, FailedRelockLeavesTheTableUsable) {
  const std::string dat = dir_.Path() + "/Locked.dat";
  const int fd = ::open(dat.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
  TVazuTable wanting;
  wanting.SetDatabaseName(dir_.Path());
  wanting.SetTableName("Locked");
  wanting.SetExclusive(true);
  EXPECT_EQ(MessageOf([&] { wanting.Open(); }), LockedMessage("Locked"));
  EXPECT_FALSE(wanting.Active());
  ::close(fd);
  wanting.Open();
  EXPECT_EQ(Names(wanting), (std::vector<std::string>{"one", "two"}));
}

TEST(InMemoryTables, SwitchingWhileOpenSavesOrLoadsAndKeepsTheCurrentRecord) {
  TempDir dir;
  TVazuTable table;
  MakeTable(table, dir.Path(), "Switch");
  table.Open();
  AddRow(table, "a", 1, "x");
  AddRow(table, "b", 2, "x");
  table.SetInMemory(true);
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.FieldByName("fName").AsString(), "b");
  AddRow(table, "c", 3, "x");
  table.SetInMemory(false);  // saved to the directory, the memory copy dropped
  EXPECT_TRUE(table.Active());
  EXPECT_FALSE(table.InMemory());
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_EQ(table.FieldByName("fName").AsString(), "c");
  AddRow(table, "d", 4, "x");  // on disk only
  table.SetInMemory(true);     // loaded afresh, not from a stale copy
  EXPECT_EQ(table.RecordCount(), 4);

  TVazuTable other;
  other.SetDatabaseName(dir.Path());
  other.SetTableName("Switch");
  other.SetInMemory(true);
  other.Open();
  EXPECT_EQ(MessageOf([&] { table.SetInMemory(false); }),
            "TVazuDataSet.SetInMemory - Table is busy, table Switch");
  EXPECT_TRUE(table.InMemory());
  other.Close();

  TVazuTable memoryOnly;
  MakeTable(memoryOnly, "MEMORY", "SwitchMem");
  memoryOnly.SetInMemory(true);
  memoryOnly.Open();
  EXPECT_EQ(MessageOf([&] { memoryOnly.SetInMemory(false); }),
            "TVazuDataSet.SetInMemory - table SwitchMem belongs to the memory database and "
            "cannot leave memory.");
}

}  // namespace
}  // namespace velmora::testing
