// Four threads, each with its own session, insert into and filter two shared
// tables and one private table each. Run under ThreadSanitizer as well: the
// session locks must serialise every dataset operation.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "dataset_test_util.h"
#include "engine/dataset/session.h"

namespace velmora::testing {
namespace {

constexpr int kThreads = 4;
constexpr int kRowsPerThread = 60;

// Every index holds each record once, in key order.
void ExpectIndexesMatchRecords(TVazuDataManager& dm) {
  for (int i = 0; i < dm.IndexCount(); ++i) {
    const TaaIndexArray& order = dm.IndexArray(i);
    ASSERT_EQ(order.Count(), dm.RecordCount()) << dm.IndexHeader(i).Name;
    std::vector<bool> seen(static_cast<std::size_t>(dm.RecordCount()));
    std::vector<std::uint8_t> previous(static_cast<std::size_t>(dm.RecordSize()));
    for (std::int32_t p = 0; p < order.Count(); ++p) {
      ASSERT_FALSE(seen[static_cast<std::size_t>(order[p])]) << dm.IndexHeader(i).Name;
      seen[static_cast<std::size_t>(order[p])] = true;
      if (p > 0) {
        ASSERT_LE(dm.CompareRecords(dm.IndexHeader(i), previous.data(), dm.GetRecord(order[p])), 0)
            << dm.IndexHeader(i).Name;
      }
      std::memcpy(previous.data(), dm.GetRecord(order[p]), previous.size());
    }
  }
}

void Worker(const std::string& directory, int number, std::vector<std::string>& failures) {
  const std::string kind = "k" + std::to_string(number);
  TVazuSession session;
  session.SetSessionName("Worker" + std::to_string(number));
  TVazuTable shared[2];
  TVazuTable own;
  const auto bind = [&](TVazuTable& table, const std::string& name) {
    table.SetSessionName(session.SessionName());
    table.SetDatabaseName(directory);
    table.SetTableName(name);
  };
  bind(shared[0], "SharedA");
  bind(shared[1], "SharedB");
  bind(own, "Own" + std::to_string(number));
  own.FieldDefs() = PeopleFields();
  own.CreateTable();
  own.SetExclusive(true);  // private: no other dataset may open it meanwhile
  shared[1].AddCalculatedField("cTwice", FieldType::ftInteger);
  shared[1].OnCalcFields = [](TVazuDataset& ds) {
    ds.FieldByName("cTwice").SetAsInteger(2 * ds.FieldByName("fSize").AsInteger());
  };
  for (TVazuTable* table : {&shared[0], &shared[1], &own}) table->Open();
  for (int i = 0; i < kRowsPerThread; ++i) {
    for (TVazuTable* table : {&shared[0], &shared[1], &own}) {
      AddRow(*table, kind + "-" + std::to_string(i), i, kind);
    }
    if (i % 10 != 9) continue;
    for (TVazuTable* table : {&shared[0], &shared[1], &own}) {
      table->SetFilter("fKind = '" + kind + "' and fSize >= 0");
      table->SetFiltered(true);
      if (table->RecordCount() != i + 1) {
        failures.push_back(table->TableName() + " of " + kind + " sees " +
                           std::to_string(table->RecordCount()) + " rows, wanted " +
                           std::to_string(i + 1));
      }
      table->SetFiltered(false);
    }
  }
  // Edit this thread's rows in one shared table while others insert.
  shared[0].SetFilter("fKind = '" + kind + "'");
  shared[0].SetFiltered(true);
  for (shared[0].First(); !shared[0].Eof(); shared[0].Next()) {
    shared[0].Edit();
    shared[0].FieldByName("fSize").SetAsInteger(shared[0].FieldByName("fSize").AsInteger() + 1000);
    shared[0].Post();
  }
  // Calculated values belong to the record read, whoever inserts meanwhile.
  shared[1].SetFilter("fKind = '" + kind + "'");
  shared[1].SetFiltered(true);
  for (shared[1].First(); !shared[1].Eof(); shared[1].Next()) {
    if (shared[1].FieldByName("cTwice").AsInteger() !=
        2 * shared[1].FieldByName("fSize").AsInteger()) {
      failures.push_back("cTwice of " + shared[1].FieldByName("fName").AsString());
    }
  }
}

TEST(Concurrency, SessionsInParallelKeepTablesConsistent) {
  TempDir dir;
  for (const char* name : {"SharedA", "SharedB"}) {
    TVazuTable maker;
    MakeTable(maker, dir.Path(), name, PeopleFields(), {IndexDef("ixName", "fName")});
  }
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(Worker, dir.Path(), t, std::ref(failures[static_cast<std::size_t>(t)]));
  }
  for (auto& thread : threads) thread.join();
  for (const auto& list : failures) {
    for (const auto& failure : list) ADD_FAILURE() << failure;
  }
  for (const char* name : {"SharedA", "SharedB"}) {
    TVazuTable check;
    check.SetDatabaseName(dir.Path());
    check.SetTableName(name);
    check.Open();
    EXPECT_EQ(check.RecordCount(), kThreads * kRowsPerThread) << name;
    for (int t = 0; t < kThreads; ++t) {
      check.SetFilter("fKind = 'k" + std::to_string(t) + "'");
      check.SetFiltered(true);
      EXPECT_EQ(check.RecordCount(), kRowsPerThread) << name << " k" << t;
    }
    check.SetFilter("fSize >= 1000");
    EXPECT_EQ(check.RecordCount(), std::string(name) == "SharedA" ? kThreads * kRowsPerThread : 0);
    ExpectIndexesMatchRecords(*check.DataManager());
    // Record IDs are unique.
    check.SetFiltered(false);
    std::vector<TBookmark> ids;
    for (check.First(); !check.Eof(); check.Next()) ids.push_back(check.GetBookmark());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << name;
  }
}

}  // namespace
}  // namespace velmora::testing
