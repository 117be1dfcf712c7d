// A child process changes a table with a BLOB field in a loop and is killed
// with SIGKILL at a random moment. The table must then open, every record's
// BLOB must read back and belong to that record's own version, and every
// record flushed and not touched since must be there with its value.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "engine/storage/memory_stream.h"
#include "storage_test_util.h"

namespace velmora {
namespace {

using testing::RecordBuilder;
using testing::TableFixture;
using testing::ValueOf;

constexpr std::uint32_t kCheckpoint = 0x80000000u;
constexpr int kFlushEvery = 25;
constexpr int kBlobField = 2;

struct Row {
  std::int32_t id;
  std::int32_t n;
};

// The BLOB of a record version: its ID and version, then bytes made from them.
std::vector<std::uint8_t> ValueFor(std::int32_t id, std::int32_t n) {
  const auto size = static_cast<std::size_t>(8 + (id * 37 + n * 11) % 3000);
  std::vector<std::uint8_t> bytes(size);
  std::memcpy(bytes.data(), &id, 4);
  std::memcpy(bytes.data() + 4, &n, 4);
  std::mt19937 random(static_cast<unsigned>(id * 7919 + n));
  for (std::size_t i = 8; i < size; ++i) {
    bytes[i] = i % 3 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(id);
  }
  return bytes;
}

void WriteBlob(TVazuDataManager& manager, std::int32_t record, const Row& row) {
  TMemoryStream stream(ValueFor(row.id, row.n));
  manager.aaWriteBLOBValue(&stream, kBlobField, record);
}

std::vector<std::uint8_t> Record(TVazuDataManager& manager, const Row& row) {
  RecordBuilder builder(manager);
  builder.Id(row.id).Text(0, "name" + std::to_string(row.id)).Value<std::int32_t>(1, row.n);
  return {builder.Data(), builder.Data() + manager.RecordBufferSize()};
}

// One step, the same in the child (against the table) and in the parent
// (against the model). A record and its BLOB change together, as a dataset's
// post changes them. Returns the ID updated or deleted, or 0.
std::int32_t Step(std::mt19937& random, std::vector<Row>& model, std::int32_t& nextId,
                  TVazuDataManager* manager) {
  const int action = static_cast<int>(random() % 10);
  if (model.size() < 5 || action < 5) {
    const Row row{nextId++, static_cast<std::int32_t>(random() % 1000)};
    if (manager != nullptr) {
      manager->DisableAutoFlush();
      manager->aaAddBLOBRecord();
      WriteBlob(*manager, manager->RecordCount(), row);
      manager->aaAddRecord(Record(*manager, row).data(), 0);
      manager->EnableAutoFlush(true);
    }
    model.push_back(row);
    return 0;
  }
  const auto at = static_cast<std::int32_t>(random() % model.size());
  if (action < 8) {
    Row& row = model[static_cast<std::size_t>(at)];
    row.n = static_cast<std::int32_t>(random() % 1000);
    if (manager != nullptr) {
      manager->DisableAutoFlush();
      WriteBlob(*manager, at, row);
      manager->aaUpdateRecord(Record(*manager, row).data(), 0, at);
      manager->EnableAutoFlush(true);
    }
    return row.id;
  }
  const std::int32_t deleted = model[static_cast<std::size_t>(at)].id;
  if (manager != nullptr) {
    manager->DisableAutoFlush();
    manager->aaDeleteBLOBRecord(at);
    manager->aaDeleteRecord(0, at);
    manager->EnableAutoFlush(true);
  }
  model[static_cast<std::size_t>(at)] = model.back();
  model.pop_back();
  return deleted;
}

class BlobDurabilityTest : public TableFixture {
 protected:
  void CreateTable() {
    TVazuDataManager creator("T", &database_);
    creator.SetBlobCompression(1);
    creator.SetBlobBlockSize(64);
    creator.CreateTable({{"Name", FieldType::ftString, 20, false},
                         {"N", FieldType::ftInteger, 0, false},
                         {"Data", FieldType::ftBlob, 0, false}},
                        {{"ByN", "N"}}, 1000, false);
  }

  static std::vector<Row> ReadModel(TVazuDataManager& manager, std::int32_t& nextId) {
    std::vector<Row> model;
    nextId = manager.LastId() + 1;
    for (std::int32_t r = 0; r < manager.RecordCount(); ++r) {
      const std::uint8_t* record = manager.GetRecord(r);
      model.push_back({manager.RecordIdOf(record), ValueOf<std::int32_t>(manager, record, 1)});
    }
    return model;
  }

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

TEST_F(BlobDurabilityTest, RecordsAndTheirBlobsSurviveSigkillTogether) {
  CreateTable();
  std::mt19937 timing(54321);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Row> start;
    std::int32_t startNextId = 0;
    {
      TVazuDataManager& manager = Open();
      start = ReadModel(manager, startNextId);
      Close();
    }
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const unsigned seed = 2000u + static_cast<unsigned>(round);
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

    std::vector<Row> model = start;
    std::int32_t nextId = startNextId;
    std::mt19937 random(seed);
    std::map<std::int32_t, std::int32_t> mustHave;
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

    TVazuDataManager& manager = Open();
    EXPECT_EQ(manager.BLOBRecordCount(), manager.RecordCount());
    std::set<std::int32_t> present;
    TMemoryStream value;
    for (std::int32_t r = 0; r < manager.RecordCount(); ++r) {
      const std::uint8_t* record = manager.GetRecord(r);
      const std::int32_t id = manager.RecordIdOf(record);
      const auto n = ValueOf<std::int32_t>(manager, record, 1);
      EXPECT_TRUE(present.insert(id).second) << "record ID " << id << " appears twice";
      ASSERT_NO_THROW(manager.aaReadBLOBValue(&value, kBlobField, r)) << "record " << id;
      EXPECT_EQ(value.Bytes(), ValueFor(id, n)) << "the BLOB of record " << id;
      const auto known = mustHave.find(id);
      if (known != mustHave.end() && !changedLater.count(id)) {
        EXPECT_EQ(n, known->second) << "record " << id;
      }
    }
    for (const auto& [id, n] : mustHave) EXPECT_TRUE(present.count(id)) << "lost record " << id;
    Close();
  }
}

// The files as they are at each step of one flush that appends, updates and
// deletes records with BLOBs: opened again, each copy shows the table wholly
// before or wholly after the flush, every BLOB with its own record.
TEST_F(BlobDurabilityTest, EveryStepOfAFlushOpensAsBeforeOrAfter) {
  CreateTable();
  TVazuDataManager& manager = Open();
  std::vector<Row> model;
  for (std::int32_t id = 1; id <= 8; ++id) {
    const Row row{id, id * 10};
    manager.aaAddBLOBRecord();
    WriteBlob(manager, manager.RecordCount(), row);
    manager.aaAddRecord(Record(manager, row).data(), 0);
  }
  manager.FlushBuffers();
  WriteBlob(manager, 2, {3, 300});
  manager.aaUpdateRecord(Record(manager, {3, 300}).data(), 0, 2);
  manager.aaDeleteBLOBRecord(0);  // record 8 and its BLOB move into place 0
  manager.aaDeleteRecord(0, 0);
  manager.aaAddBLOBRecord();
  WriteBlob(manager, manager.RecordCount(), {9, 90});
  manager.aaAddRecord(Record(manager, {9, 90}).data(), 0);

  std::vector<std::pair<int, std::string>> snapshots;
  TVazuDataManager::SetFlushStepHook([&](int step) {
    const std::string copy = dir_.Path() + "/step" + std::to_string(step);
    std::filesystem::create_directory(copy);
    for (const char* suffix : {".dat", ".idx", ".bif", ".bdf", ".bif.new"}) {
      if (std::filesystem::exists(FilePath(suffix))) {
        std::filesystem::copy_file(FilePath(suffix), copy + "/T" + suffix);
      }
    }
    snapshots.emplace_back(step, copy);
  });
  manager.FlushBuffers();
  TVazuDataManager::SetFlushStepHook(nullptr);
  ASSERT_EQ(snapshots.size(), 5u);

  const auto state = [](TVazuDataManager& m) {
    std::map<std::int32_t, std::int32_t> rows;
    TMemoryStream value;
    for (std::int32_t r = 0; r < m.RecordCount(); ++r) {
      const std::int32_t id = m.RecordIdOf(m.GetRecord(r));
      const auto n = ValueOf<std::int32_t>(m, m.GetRecord(r), 1);
      rows[id] = n;
      m.aaReadBLOBValue(&value, kBlobField, r);
      EXPECT_EQ(value.Bytes(), ValueFor(id, n)) << "the BLOB of record " << id;
    }
    return rows;
  };
  std::map<std::int32_t, std::int32_t> before;
  for (std::int32_t id = 1; id <= 8; ++id) before[id] = id * 10;
  std::map<std::int32_t, std::int32_t> after = before;
  after.erase(1);
  after[3] = 300;
  after[9] = 90;
  EXPECT_EQ(state(manager), after);
  for (const auto& [step, path] : snapshots) {
    SCOPED_TRACE("after step " + std::to_string(step));
    const bool committed = step == 2 || step == 3 || step == 4;
    // Read-only first: it cannot repair the files and must still show one state.
    for (bool readOnly : {true, false}) {
      SCOPED_TRACE(readOnly ? "read-only" : "writable");
      TDatabaseFiles copy("copy" + path, path, StoreMode::kDirectory);
      TVazuDataManager* reopened = aaGetDataManager("T", &copy);
      testing::FakeDataset dataset;
      dataset.readOnly = readOnly;
      ASSERT_EQ(reopened->ConnectDataset(&dataset), 0);
      EXPECT_EQ(state(*reopened), committed ? after : before);
      reopened->DisconnectDataset(&dataset);
    }
    EXPECT_FALSE(std::filesystem::exists(path + "/T.bif.new"));
  }
}

// Tables of one single-file database share its commits: while one table's
// flush has written its new BLOB header file in place but not yet the
// journal of the records it describes, another table's flush must wait
// instead of committing the store in between.
class StoreBlobFlushTest : public BlobDurabilityTest {
 protected:
  StoreBlobFlushTest() : store_(dir_.File("tables.vdb")) {
    TPFSManager::Instance().CreateDatabase(store_, "", 1, false);
    database_ = TDatabaseFiles("db-" + store_, store_, StoreMode::kSingleFile);
  }
  ~StoreBlobFlushTest() override {
    if (manager_ != nullptr) Close();
    TPFSManager::Instance().Release(store_);
  }

  std::string store_;
};

TEST_F(StoreBlobFlushTest, AnotherTablesFlushWaitsUntilAFlushEnds) {
  CreateTable();
  Create({{"N", FieldType::ftInteger, 0, false}}, {}, false, "U");
  TVazuDataManager& manager = Open();
  testing::FakeDataset otherDataset;
  TVazuDataManager* other = aaGetDataManager("U", &database_);
  ASSERT_EQ(other->ConnectDataset(&otherDataset), 0);
  other->aaAddRecord(RecordBuilder(*other).Id(1).Value<std::int32_t>(0, 1).Data(), 0);
  manager.aaAddBLOBRecord();
  WriteBlob(manager, manager.RecordCount(), {1, 10});
  manager.aaAddRecord(Record(manager, {1, 10}).data(), 0);

  std::atomic<bool> midFlush{false};
  std::atomic<bool> otherFlushed{false};
  std::thread otherFlush;
  TVazuDataManager::SetFlushStepHook([&](int step) {
    // Step 5: the new BLOB header file is written, the journal is not.
    if (step != 5 || midFlush.exchange(true)) return;
    otherFlush = std::thread([&] {
      other->FlushBuffers();
      otherFlushed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(otherFlushed.load()) << "another table committed the store mid-flush";
  });
  manager.FlushBuffers();
  ASSERT_TRUE(midFlush.load());
  otherFlush.join();
  TVazuDataManager::SetFlushStepHook(nullptr);
  EXPECT_TRUE(otherFlushed.load());
  EXPECT_EQ(other->RecordCount(), 1);
  other->DisconnectDataset(&otherDataset);
}

}  // namespace
}  // namespace velmora
