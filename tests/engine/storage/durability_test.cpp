// A child process changes a table in a loop and is killed with SIGKILL at a
// random moment; the table must then open, its indexes must match its
// records, and every record that was flushed and not deleted since must be
// there.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include "storage_test_util.h"

namespace velmora {
namespace {

using testing::ExpectIndexesMatchRecords;
using testing::FakeDataset;
using testing::RecordBuilder;
using testing::TableFixture;
using testing::TextOf;
using testing::ValueOf;

constexpr std::uint32_t kCheckpoint = 0x80000000u;
constexpr int kFlushEvery = 25;

struct Row {
  std::int32_t id;
  std::int32_t n;
};

// One step of the workload, the same in the child (against the table) and in
// the parent (against the model). Returns the ID updated or deleted, or 0.
std::int32_t Step(std::mt19937& random, std::vector<Row>& model, std::int32_t& nextId,
                  TVazuDataManager* manager) {
  const int action = static_cast<int>(random() % 10);
  const int current = static_cast<int>(random() % 2);
  if (model.size() < 5 || action < 5) {
    const Row row{nextId++, static_cast<std::int32_t>(random() % 1000)};
    if (manager != nullptr) {
      manager->aaAddRecord(RecordBuilder(*manager)
                               .Id(row.id)
                               .Text(0, "name" + std::to_string(row.id))
                               .Value<std::int32_t>(1, row.n)
                               .Data(),
                           current);
    }
    model.push_back(row);
    return 0;
  }
  const auto at = static_cast<std::int32_t>(random() % model.size());
  if (action < 8) {
    Row& row = model[static_cast<std::size_t>(at)];
    row.n = static_cast<std::int32_t>(random() % 1000);
    if (manager != nullptr) {
      manager->aaUpdateRecord(RecordBuilder(*manager)
                                  .Id(row.id)
                                  .Text(0, "name" + std::to_string(row.id))
                                  .Value<std::int32_t>(1, row.n)
                                  .Data(),
                              current, at);
    }
    return row.id;
  }
  const std::int32_t deleted = model[static_cast<std::size_t>(at)].id;
  if (manager != nullptr) manager->aaDeleteRecord(current, at);
  model[static_cast<std::size_t>(at)] = model.back();
  model.pop_back();
  return deleted;
}

class DurabilityTest : public TableFixture {
 protected:
  std::vector<Row> ReadModel(TVazuDataManager& manager, std::int32_t& nextId) {
    std::vector<Row> model;
    nextId = manager.LastId() + 1;
    for (std::int32_t r = 0; r < manager.RecordCount(); ++r) {
      const std::uint8_t* record = manager.GetRecord(r);
      model.push_back({manager.RecordIdOf(record), ValueOf<std::int32_t>(manager, record, 1)});
    }
    return model;
  }

  // Rounds of: a child changes the table and is killed at a random moment;
  // the table then opens with every flushed record.
  void KillRounds(int rounds);
  // Drops what this process keeps open of the table's store.
  virtual void ForgetStore() {}

  [[noreturn]] void RunChild(int fd, unsigned seed) {
    try {
      TVazuDataManager& manager = Open();
      std::int32_t nextId = 0;
      std::vector<Row> model = ReadModel(manager, nextId);
      std::mt19937 random(seed);
      for (std::uint32_t step = 1;; ++step) {
        Step(random, model, nextId, &manager);
        std::uint32_t message = step;
        if (step % kFlushEvery == 0) {
          manager.FlushBuffers();
          message |= kCheckpoint;
        }
        if (::write(fd, &message, sizeof message) != sizeof message) ::_exit(3);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
    }
    ::_exit(2);
  }
};

void DurabilityTest::KillRounds(int rounds) {
  Create({{"Name", FieldType::ftString, 20, false}, {"N", FieldType::ftInteger, 0, false}},
         {{"ByN", "N"}});
  std::mt19937 timing(12345);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The state the child starts from.
    std::vector<Row> start;
    std::int32_t startNextId = 0;
    {
      TVazuDataManager& manager = Open();
      start = ReadModel(manager, startNextId);
      Close();
    }
    ForgetStore();  // the child opens the store afresh
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const unsigned seed = 1000u + static_cast<unsigned>(round);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      RunChild(pipeFds[1], seed);
    }
    ::close(pipeFds[1]);
    std::uint32_t lastStep = 0;
    std::uint32_t lastCheckpoint = 0;
    std::uint32_t message = 0;
    const auto take = [&] {
      lastStep = message & ~kCheckpoint;
      if (message & kCheckpoint) lastCheckpoint = lastStep;
    };
    // Kill only after a first flush has finished, however slow the machine.
    while (lastCheckpoint == 0 && ::read(pipeFds[0], &message, sizeof message) == sizeof message) {
      take();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(timing() % 300));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself";
    while (::read(pipeFds[0], &message, sizeof message) == sizeof message) take();
    ::close(pipeFds[0]);
    ASSERT_GT(lastCheckpoint, 0u);

    // Replay: the IDs alive at the last checkpoint, less those deleted after it
    // (including the step that may have been running when the kill came).
    std::vector<Row> model = start;
    std::int32_t nextId = startNextId;
    std::mt19937 random(seed);
    std::map<std::int32_t, std::int32_t> mustHave;  // ID -> value, when known
    std::set<std::int32_t> changedLater;
    for (std::uint32_t step = 1; step <= lastStep + 1; ++step) {
      const std::size_t before = model.size();
      const std::int32_t touched = Step(random, model, nextId, nullptr);
      if (step == lastCheckpoint) {
        for (const Row& row : model) mustHave[row.id] = row.n;
      }
      if (step <= lastCheckpoint || touched == 0) continue;
      if (model.size() < before) mustHave.erase(touched);
      changedLater.insert(touched);
    }

    ForgetStore();
    TVazuDataManager& manager = Open();
    ExpectIndexesMatchRecords(manager);
    std::set<std::int32_t> present;
    for (std::int32_t r = 0; r < manager.RecordCount(); ++r) {
      const std::uint8_t* record = manager.GetRecord(r);
      const std::int32_t id = manager.RecordIdOf(record);
      EXPECT_TRUE(present.insert(id).second) << "record ID " << id << " appears twice";
      EXPECT_EQ(TextOf(manager, record, 0), "name" + std::to_string(id));
      const auto known = mustHave.find(id);
      if (known != mustHave.end() && !changedLater.count(id)) {
        EXPECT_EQ(ValueOf<std::int32_t>(manager, record, 1), known->second) << "record " << id;
      }
    }
    for (const auto& [id, n] : mustHave) EXPECT_TRUE(present.count(id)) << "lost record " << id;
    EXPECT_GE(manager.LastId(), mustHave.empty() ? 0 : mustHave.rbegin()->first);
    Close();
  }
}

TEST_F(DurabilityTest, SurvivesSigkillAtRandomMoments) { KillRounds(6); }

// The same table inside a single-file database.
class StoreDurabilityTest : public DurabilityTest {
 protected:
  StoreDurabilityTest() : store_(dir_.File("tables.vdb")) {
    TPFSManager::Instance().CreateDatabase(store_, "", 1, false);
    database_ = TDatabaseFiles("db-" + store_, store_, StoreMode::kSingleFile);
  }
  ~StoreDurabilityTest() override {
    if (manager_ != nullptr) Close();
    TPFSManager::Instance().Release(store_);
  }
  void ForgetStore() override { TPFSManager::Instance().Release(store_); }

  std::string store_;
};

TEST_F(StoreDurabilityTest, SurvivesSigkillAtRandomMoments) {
  KillRounds(6);
  // Every table file lives in the store; nothing else is beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The files as they are on disk at each step of one flush that appends,
// updates and deletes: opened again, each copy shows the table either wholly
// before or wholly after the flush.
TEST_F(DurabilityTest, EveryStepOfAFlushOpensAsBeforeOrAfter) {
  Create({{"Name", FieldType::ftString, 20, false}, {"N", FieldType::ftInteger, 0, false}},
         {{"ByN", "N"}});
  TVazuDataManager& manager = Open();
  for (int i = 0; i < 8; ++i) {
    manager.aaAddRecord(RecordBuilder(manager)
                            .Id(i + 1)
                            .Text(0, "name" + std::to_string(i + 1))
                            .Value<std::int32_t>(1, i)
                            .Data(),
                        0);
  }
  manager.FlushBuffers();
  manager.aaUpdateRecord(
      RecordBuilder(manager).Id(3).Text(0, "name3").Value<std::int32_t>(1, 300).Data(), 1, 2);
  manager.aaDeleteRecord(1, 0);  // record 8 moves into place 0
  manager.aaAddRecord(
      RecordBuilder(manager).Id(9).Text(0, "name9").Value<std::int32_t>(1, 9).Data(), 1);

  std::vector<std::string> snapshots;
  TVazuDataManager::SetFlushStepHook([&](int step) {
    const std::string copy = dir_.Path() + "/step" + std::to_string(step);
    std::filesystem::create_directory(copy);
    for (const char* suffix : {".dat", ".idx"}) {
      std::filesystem::copy_file(FilePath(suffix), copy + "/T" + suffix);
    }
    snapshots.push_back(copy);
  });
  manager.FlushBuffers();
  TVazuDataManager::SetFlushStepHook(nullptr);
  ASSERT_EQ(snapshots.size(), 4u);

  const auto state = [](TVazuDataManager& m) {
    std::map<std::int32_t, std::int32_t> rows;
    for (std::int32_t r = 0; r < m.RecordCount(); ++r) {
      rows[m.RecordIdOf(m.GetRecord(r))] = ValueOf<std::int32_t>(m, m.GetRecord(r), 1);
    }
    return rows;
  };
  const std::map<std::int32_t, std::int32_t> before = {{1, 0}, {2, 1}, {3, 2}, {4, 3},
                                                       {5, 4}, {6, 5}, {7, 6}, {8, 7}};
  const std::map<std::int32_t, std::int32_t> after = {{2, 1}, {3, 300}, {4, 3}, {5, 4},
                                                      {6, 5}, {7, 6},   {8, 7}, {9, 9}};
  EXPECT_EQ(state(manager), after);
  for (std::size_t s = 0; s < snapshots.size(); ++s) {
    SCOPED_TRACE("after step " + std::to_string(s + 1));
    TDatabaseFiles copy("copy" + snapshots[s], snapshots[s], StoreMode::kDirectory);
    // Read-only first: it cannot repair the files and must still show one state.
    for (bool readOnly : {true, false}) {
      SCOPED_TRACE(readOnly ? "read-only" : "writable");
      TVazuDataManager* reopened = aaGetDataManager("T", &copy);
      FakeDataset dataset;
      dataset.readOnly = readOnly;
      ASSERT_EQ(reopened->ConnectDataset(&dataset), 0);
      EXPECT_EQ(state(*reopened), s == 0 ? before : after);
      ExpectIndexesMatchRecords(*reopened);
      if (!readOnly) {
        EXPECT_EQ(std::filesystem::file_size(snapshots[s] + "/T.dat"),
                  static_cast<std::uintmax_t>(reopened->DataStart() +
                                              reopened->RecordCount() * reopened->RecordSize()));
      }
      reopened->DisconnectDataset(&dataset);
    }
  }
}

}  // namespace
}  // namespace velmora
