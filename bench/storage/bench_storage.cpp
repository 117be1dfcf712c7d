// Storage engine benchmarks beside SQLite on the same data: appends of a
// media-library shaped table (15 text fields of 255 characters and one
// integer), index builds on a text and an integer key, random keyed lookups
// through a text index, and random updates and deletes with three indexes
// kept up to date. Velmora runs each twice: with
// its tables in a directory and inside one single-file database.
//
// Sizes come from the environment: VELMORA_BENCH_RECORDS (default 1,000,000)
// and VELMORA_BENCH_CHANGES (default 100,000; the update/delete table has
// VELMORA_BENCH_CHANGE_TABLE records, default 200,000); VELMORA_BENCH_LOOKUPS
// lookups (default 100,000). Files go to
// VELMORA_BENCH_DIR (default the temporary folder). After the benchmarks a
// summary prints each pair of timings with the ratio SQLite / Velmora.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "engine/storage/data_manager.h"
#include "engine/storage/database_files.h"
#include "engine/storage/pfs_manager.h"

namespace {

using namespace velmora;

constexpr int kTextFields = 15;
constexpr int kTextSize = 255;
constexpr const char* kFieldNames[kTextFields] = {
    "fFileName",  "fTitle",  "fArtist",  "fAlbum",    "fGenre", "fYear",   "fComment", "fPath",
    "fMediaType", "fFormat", "fBitrate", "fDuration", "fWidth", "fHeight", "fVersion"};

long EnvLong(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atol(value) : fallback;
}

std::int32_t Records() {
  return static_cast<std::int32_t>(EnvLong("VELMORA_BENCH_RECORDS", 1'000'000));
}
std::int32_t Changes() {
  return static_cast<std::int32_t>(EnvLong("VELMORA_BENCH_CHANGES", 100'000));
}
std::int32_t Lookups() {
  return static_cast<std::int32_t>(EnvLong("VELMORA_BENCH_LOOKUPS", 100'000));
}
std::int32_t ChangeTable() {
  return static_cast<std::int32_t>(EnvLong("VELMORA_BENCH_CHANGE_TABLE", 200'000));
}

std::string Dir() {
  const char* dir = std::getenv("VELMORA_BENCH_DIR");
  const std::string base = dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
  const std::string path = base + "/velmora-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(path);
  return path;
}

const std::string& BenchDir() {
  static const std::string dir = Dir();
  return dir;
}

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

// Text of field f of record i: 8 to 55 characters, the same for both engines.
int MakeText(std::int32_t i, int f, char* out) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t h = Mix(static_cast<std::uint64_t>(i) * 131 + static_cast<std::uint64_t>(f));
  const int length = 8 + static_cast<int>(h % 48);
  for (int k = 0; k < length; ++k) {
    if (k % 10 == 0) h = Mix(h + static_cast<std::uint64_t>(k));
    out[k] = kAlphabet[(h >> ((k % 10) * 6)) % (sizeof kAlphabet - 1)];
  }
  out[length] = 0;
  return length;
}

std::int32_t MakeSize(std::int32_t i) {
  return static_cast<std::int32_t>(Mix(static_cast<std::uint64_t>(i) + 7) % 1'000'000'000);
}

// Wall and processor seconds of one measured phase. The machine that runs
// these may be shared, so processor time is printed beside wall time.
struct Phase {
  double wall = 0;
  double cpu = 0;
};

double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class Stopwatch {
 public:
  Stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(ThreadCpuSeconds()) {}
  Phase Elapsed() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(),
            ThreadCpuSeconds() - cpu_};
  }

 private:
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

double& AppendWritesPer1000() {
  static double writes = -1;
  return writes;
}

std::map<std::string, Phase>& Timings() {
  static std::map<std::string, Phase> timings;
  return timings;
}

class Dataset : public TDatasetLink {
 public:
  explicit Dataset(std::int32_t expected) : expected_(expected) {}
  bool InMemory() const override { return false; }
  std::string Password() const override { return {}; }
  std::int32_t ExpectedRecordCount() const override { return expected_; }
  bool CacheDisabled() const override { return false; }
  bool ReadOnly() const override { return false; }
  void SetReadOnly(bool) override {}

 private:
  std::int32_t expected_;
};

std::vector<FieldDef> Fields() {
  std::vector<FieldDef> fields;
  for (const char* name : kFieldNames)
    fields.push_back({name, FieldType::ftString, kTextSize, false});
  fields.push_back({"fSize", FieldType::ftInteger, 0, false});
  return fields;
}

TDatabaseFiles& DirectoryDatabase() {
  static TDatabaseFiles database("bench", BenchDir(), StoreMode::kDirectory);
  return database;
}

TDatabaseFiles& StoreDatabase() {
  static TDatabaseFiles database = [] {
    const std::string path = BenchDir() + "/bench.vdb";
    TPFSManager::Instance().CreateDatabase(path, "", 1, false);
    return TDatabaseFiles("bench-store", path, StoreMode::kSingleFile);
  }();
  return database;
}

// "velmora" runs on the directory database, "store" on the single-file one.
TDatabaseFiles& Database(const std::string& engine) {
  return engine == "store" ? StoreDatabase() : DirectoryDatabase();
}

void FillRecord(TVazuDataManager& manager, std::vector<std::uint8_t>& buffer, std::int32_t i) {
  std::memset(buffer.data(), 0, buffer.size());
  for (int f = 0; f < kTextFields; ++f) {
    MakeText(i, f, reinterpret_cast<char*>(buffer.data() + manager.FieldOffset(f)));
  }
  const std::int32_t size = MakeSize(i);
  std::memcpy(buffer.data() + manager.FieldOffset(kTextFields), &size, 4);
  manager.SetRecordIdOf(buffer.data(), i + 1);
}

// Creates table `name` with n records; returns seconds spent appending and the
// write calls made per 1,000 records.
std::pair<Phase, double> FillVelmora(const std::string& engine, const std::string& name,
                                     std::int32_t n) {
  TVazuDataManager* manager = aaGetDataManager(name, &Database(engine));
  manager->DeleteTable();
  manager->CreateTable(Fields(), {}, n, false);
  Dataset dataset(n);
  manager->ConnectDataset(&dataset);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(manager->RecordBufferSize()));
  const Stopwatch start;
  for (std::int32_t i = 0; i < n; ++i) {
    FillRecord(*manager, buffer, i);
    manager->aaAddRecord(buffer.data(), 0);
  }
  manager->FlushBuffers();
  const Phase seconds = start.Elapsed();
  const double writesPer1000 = static_cast<double>(manager->WriteLog()->WriteCalls()) * 1000.0 / n;
  manager->DisconnectDataset(&dataset);
  return {seconds, writesPer1000};
}

sqlite3* OpenSqlite(const std::string& name, bool fresh) {
  const std::string path = BenchDir() + "/" + name + ".sqlite";
  if (fresh) std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  return db;
}

Phase FillSqlite(const std::string& name, std::int32_t n) {
  sqlite3* db = OpenSqlite(name, true);
  std::string create = "CREATE TABLE MediaFiles (id INTEGER PRIMARY KEY";
  std::string insert = "INSERT INTO MediaFiles VALUES (?";
  for (const char* field : kFieldNames) {
    create += std::string(", ") + field + " VARCHAR(255)";
    insert += ", ?";
  }
  create += ", fSize INTEGER)";
  insert += ", ?)";
  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr);
  char text[kTextFields][64];
  const Stopwatch start;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (std::int32_t i = 0; i < n; ++i) {
    sqlite3_bind_int(statement, 1, i + 1);
    for (int f = 0; f < kTextFields; ++f) {
      const int length = MakeText(i, f, text[f]);
      sqlite3_bind_text(statement, f + 2, text[f], length, SQLITE_STATIC);
    }
    sqlite3_bind_int(statement, kTextFields + 2, MakeSize(i));
    sqlite3_step(statement);
    sqlite3_reset(statement);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const Phase seconds = start.Elapsed();
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return seconds;
}

void BM_AppendVelmora(benchmark::State& state, std::string engine) {
  for (auto _ : state) {
    const auto [seconds, writes] = FillVelmora(engine, "Media", Records());
    state.SetIterationTime(seconds.wall);
    state.counters["write_calls_per_1000"] = writes;
    if (engine == "velmora") AppendWritesPer1000() = writes;
    Timings()["append " + engine] = seconds;
  }
  state.counters["records"] = Records();
}

void BM_AppendSqlite(benchmark::State& state) {
  for (auto _ : state) {
    const Phase seconds = FillSqlite("Media", Records());
    state.SetIterationTime(seconds.wall);
    Timings()["append sqlite"] = seconds;
  }
  state.counters["records"] = Records();
}

Phase IndexVelmora(const std::string& engine, const std::string& field) {
  TVazuDataManager* manager = aaGetDataManager("Media", &Database(engine));
  Dataset dataset(Records());
  manager->ConnectDataset(&dataset);
  // The table is in memory before timing, as an open table's records are.
  for (std::int32_t r = 0; r < manager->RecordCount(); r += 1000) manager->GetRecord(r);
  const Stopwatch start;
  manager->AddIndex("By" + field, field, true);
  const Phase seconds = start.Elapsed();
  manager->DeleteIndex("By" + field, true);
  manager->DisconnectDataset(&dataset);
  return seconds;
}

Phase IndexSqlite(const std::string& field) {
  sqlite3* db = OpenSqlite("Media", false);
  sqlite3_exec(db, "SELECT count(*) FROM MediaFiles", nullptr, nullptr, nullptr);
  const Stopwatch start;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_exec(db, ("CREATE INDEX By" + field + " ON MediaFiles(" + field + ")").c_str(), nullptr,
               nullptr, nullptr);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const Phase seconds = start.Elapsed();
  sqlite3_exec(db, ("DROP INDEX By" + field).c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return seconds;
}

void BM_IndexVelmora(benchmark::State& state, std::string engine, std::string field,
                     std::string key) {
  for (auto _ : state) {
    const Phase seconds = IndexVelmora(engine, field);
    state.SetIterationTime(seconds.wall);
    Timings()["index " + key + " " + engine] = seconds;
  }
}

void BM_IndexSqlite(benchmark::State& state, std::string field, std::string key) {
  for (auto _ : state) {
    const Phase seconds = IndexSqlite(field);
    state.SetIterationTime(seconds.wall);
    Timings()["index " + key + " sqlite"] = seconds;
  }
}

// Random keyed lookups of a title through an index on it; each must find its
// record. The table and index are in memory before timing.
Phase LookupVelmora(const std::string& engine) {
  TVazuDataManager* manager = aaGetDataManager("Media", &Database(engine));
  Dataset dataset(Records());
  manager->ConnectDataset(&dataset);
  manager->AddIndex("ByTitleKey", "fTitle", true);
  const int index = manager->FindIndex("ByTitleKey");
  const TaaIndexArray& order = manager->IndexArray(index);
  const IndexHeaderType& header = manager->IndexHeader(index);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(manager->RecordBufferSize()));
  // Lookups run on a table whose records were all read once, as an open
  // table's are after its first scan (an index build reads only the keys).
  for (std::int32_t r = 0; r < manager->RecordCount(); ++r) manager->GetRecord(r);
  std::mt19937 random(7);
  std::int32_t found = 0;
  const Stopwatch start;
  for (std::int32_t k = 0; k < Lookups(); ++k) {
    const auto i = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(Records()));
    std::memset(key.data() + manager->FieldOffset(1), 0, kTextSize + 1);
    MakeText(i, 1, reinterpret_cast<char*>(key.data() + manager->FieldOffset(1)));
    std::int32_t low = 0;
    std::int32_t high = order.Count();
    while (low < high) {
      const std::int32_t middle = low + (high - low) / 2;
      if (manager->CompareRecords(header, manager->GetRecord(order[middle]), key.data()) < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low < order.Count() &&
        manager->CompareRecords(header, manager->GetRecord(order[low]), key.data()) == 0) {
      ++found;
    }
  }
  const Phase seconds = start.Elapsed();
  if (found != Lookups()) std::fprintf(stderr, "lookups: %d of %d found\n", found, Lookups());
  manager->DeleteIndex("ByTitleKey", true);
  manager->DisconnectDataset(&dataset);
  return seconds;
}

Phase LookupSqlite() {
  sqlite3* db = OpenSqlite("Media", false);
  sqlite3_exec(db, "CREATE INDEX ByTitleKey ON MediaFiles(fTitle)", nullptr, nullptr, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT fSize FROM MediaFiles WHERE fTitle = ?", -1, &select, nullptr);
  std::mt19937 random(7);
  char text[64];
  std::int32_t found = 0;
  const Stopwatch start;
  for (std::int32_t k = 0; k < Lookups(); ++k) {
    const auto i = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(Records()));
    const int length = MakeText(i, 1, text);
    sqlite3_bind_text(select, 1, text, length, SQLITE_STATIC);
    if (sqlite3_step(select) == SQLITE_ROW) ++found;
    sqlite3_reset(select);
  }
  const Phase seconds = start.Elapsed();
  if (found != Lookups()) std::fprintf(stderr, "sqlite lookups: %d of %d found\n", found, Lookups());
  sqlite3_finalize(select);
  sqlite3_exec(db, "DROP INDEX ByTitleKey", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return seconds;
}

void BM_LookupVelmora(benchmark::State& state, std::string engine) {
  for (auto _ : state) {
    const Phase seconds = LookupVelmora(engine);
    state.SetIterationTime(seconds.wall);
    Timings()["lookup " + engine] = seconds;
  }
  state.counters["lookups"] = Lookups();
}

void BM_LookupSqlite(benchmark::State& state) {
  for (auto _ : state) {
    const Phase seconds = LookupSqlite();
    state.SetIterationTime(seconds.wall);
    Timings()["lookup sqlite"] = seconds;
  }
  state.counters["lookups"] = Lookups();
}

// Random updates and deletes on a table with three indexes (text, text,
// integer) kept up to date.
void BM_UpdateDeleteVelmora(benchmark::State& state, std::string engine) {
  const std::int32_t n = ChangeTable();
  const std::int32_t changes = Changes();
  FillVelmora(engine, "Changes", n);
  for (auto _ : state) {
    TVazuDataManager* manager = aaGetDataManager("Changes", &Database(engine));
    Dataset dataset(n);
    manager->ConnectDataset(&dataset);
    manager->AddIndex("ByTitle", "fTitle", false);
    manager->AddIndex("ByArtist", "fArtist", false);
    manager->AddIndex("BySize", "fSize", false);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(manager->RecordBufferSize()));
    std::mt19937 random(42);
    const Stopwatch start;
    for (std::int32_t k = 0; k < changes; ++k) {
      const auto r =
          static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(manager->RecordCount()));
      std::memcpy(buffer.data(), manager->GetRecord(r),
                  static_cast<std::size_t>(manager->RecordSize()));
      MakeText(n + k, 1, reinterpret_cast<char*>(buffer.data() + manager->FieldOffset(1)));
      const std::int32_t size = MakeSize(n + k);
      std::memcpy(buffer.data() + manager->FieldOffset(kTextFields), &size, 4);
      manager->aaUpdateRecord(buffer.data(), 1, r);
    }
    const Phase updateSeconds = start.Elapsed();
    const Stopwatch deleteStart;
    for (std::int32_t k = 0; k < changes && manager->RecordCount() > 0; ++k) {
      const auto r =
          static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(manager->RecordCount()));
      manager->aaDeleteRecord(1, r);
    }
    manager->FlushBuffers();
    const Phase deleteSeconds = deleteStart.Elapsed();
    manager->DisconnectDataset(&dataset);
    state.SetIterationTime(updateSeconds.wall + deleteSeconds.wall);
    state.counters["update_s"] = updateSeconds.wall;
    state.counters["delete_s"] = deleteSeconds.wall;
    Timings()["update " + engine] = updateSeconds;
    Timings()["delete " + engine] = deleteSeconds;
  }
}

void BM_UpdateDeleteSqlite(benchmark::State& state) {
  const std::int32_t n = ChangeTable();
  const std::int32_t changes = Changes();
  FillSqlite("Changes", n);
  for (auto _ : state) {
    sqlite3* db = OpenSqlite("Changes", false);
    sqlite3_exec(db,
                 "CREATE INDEX ByTitle ON MediaFiles(fTitle); CREATE INDEX ByArtist ON "
                 "MediaFiles(fArtist); CREATE INDEX BySize ON MediaFiles(fSize)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE MediaFiles SET fTitle = ?, fSize = ? WHERE id = ?", -1, &update,
                       nullptr);
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM MediaFiles WHERE id = ?", -1, &remove, nullptr);
    std::mt19937 random(42);
    char text[64];
    const Stopwatch start;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (std::int32_t k = 0; k < changes; ++k) {
      const int id = static_cast<int>(random() % static_cast<std::uint32_t>(n)) + 1;
      const int length = MakeText(n + k, 1, text);
      sqlite3_bind_text(update, 1, text, length, SQLITE_STATIC);
      sqlite3_bind_int(update, 2, MakeSize(n + k));
      sqlite3_bind_int(update, 3, id);
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const Phase updateSeconds = start.Elapsed();
    const Stopwatch deleteStart;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (std::int32_t k = 0; k < changes; ++k) {
      sqlite3_bind_int(remove, 1, static_cast<int>(random() % static_cast<std::uint32_t>(n)) + 1);
      sqlite3_step(remove);
      sqlite3_reset(remove);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const Phase deleteSeconds = deleteStart.Elapsed();
    sqlite3_finalize(update);
    sqlite3_finalize(remove);
    sqlite3_close(db);
    state.SetIterationTime(updateSeconds.wall + deleteSeconds.wall);
    state.counters["update_s"] = updateSeconds.wall;
    state.counters["delete_s"] = deleteSeconds.wall;
    Timings()["update sqlite"] = updateSeconds;
    Timings()["delete sqlite"] = deleteSeconds;
  }
}

BENCHMARK_CAPTURE(BM_AppendVelmora, directory, std::string("velmora"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AppendVelmora, store, std::string("store"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendSqlite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IndexVelmora, text, std::string("velmora"), std::string("fTitle"),
                  std::string("text"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IndexVelmora, text_store, std::string("store"), std::string("fTitle"),
                  std::string("text"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IndexSqlite, text, std::string("fTitle"), std::string("text"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IndexVelmora, integer, std::string("velmora"), std::string("fSize"),
                  std::string("integer"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IndexVelmora, integer_store, std::string("store"), std::string("fSize"),
                  std::string("integer"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IndexSqlite, integer, std::string("fSize"), std::string("integer"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LookupVelmora, directory, std::string("velmora"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LookupVelmora, store, std::string("store"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupSqlite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UpdateDeleteVelmora, directory, std::string("velmora"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UpdateDeleteVelmora, store, std::string("store"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateDeleteSqlite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-14s %10s %10s %8s   %10s %10s %8s\n", "operation", "velmora s", "sqlite s",
              "ratio", "velmora cpu", "sqlite cpu", "ratio");
  for (const char* engine : {"velmora", "store"}) {
    for (const char* what : {"append", "index text", "index integer", "lookup", "update", "delete"}) {
      const auto ours = Timings().find(std::string(what) + " " + engine);
      const auto theirs = Timings().find(std::string(what) + " sqlite");
      if (ours == Timings().end() || theirs == Timings().end()) continue;
      const std::string label = std::string(what) + (engine == std::string("store") ? " (store)" : "");
      std::printf("%-22s %10.3f %10.3f %8.2f   %10.3f %10.3f %8.2f\n", label.c_str(),
                  ours->second.wall, theirs->second.wall, theirs->second.wall / ours->second.wall,
                  ours->second.cpu, theirs->second.cpu, theirs->second.cpu / ours->second.cpu);
    }
  }
  std::printf("\n%-22s %10s %10s %8s\n", "store vs directory", "store s", "dir s", "ratio");
  for (const char* what : {"append", "index text", "index integer", "lookup", "update", "delete"}) {
    const auto store = Timings().find(std::string(what) + " store");
    const auto directory = Timings().find(std::string(what) + " velmora");
    if (store == Timings().end() || directory == Timings().end()) continue;
    std::printf("%-22s %10.3f %10.3f %8.2f\n", what, store->second.wall, directory->second.wall,
                store->second.wall / directory->second.wall);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("ratio: SQLite time / Velmora time (above 1: Velmora is faster); store vs "
              "directory: store time / directory time (goal: at most 1.2)\n");
  if (AppendWritesPer1000() >= 0) {
    std::printf("write calls per 1,000 appended records: %.2f\n", AppendWritesPer1000());
  }
  std::printf("peak resident memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::error_code ignored;
  std::filesystem::remove_all(BenchDir(), ignored);
  return 0;
}
