// BLOB storage benchmarks: VELMORA_BENCH_BLOBS values (default 10,000) of
// 64 KB written to a table and read back, at level 0 beside SQLite storing the
// same BLOBs in one transaction, and at level 1 beside calling zlib directly
// with the same parameters (deflate level 1, window 15, memory level 8) on the
// same values. Files go to VELMORA_BENCH_DIR (default the temporary folder).
// A summary at the end prints each pair with its ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_manager.h"
#include "engine/storage/database_files.h"
#include "engine/storage/memory_stream.h"

namespace {

using namespace velmora;

constexpr std::size_t kValueSize = 64 * 1024;
constexpr int kDistinctValues = 16;

std::int32_t Values() {
  const char* value = std::getenv("VELMORA_BENCH_BLOBS");
  return value != nullptr ? std::atoi(value) : 10'000;
}

const std::string& BenchDir() {
  static const std::string path = [] {
    const char* dir = std::getenv("VELMORA_BENCH_DIR");
    const std::string base = dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
    std::string made = base + "/velmora-blob-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(made);
    return made;
  }();
  return path;
}

// Values of mixed content (runs and noise), so that level 1 packs them to
// about half. Value i starts with its number, so no two are equal.
const std::vector<std::vector<std::uint8_t>>& Samples() {
  static const std::vector<std::vector<std::uint8_t>> samples = [] {
    std::vector<std::vector<std::uint8_t>> made(kDistinctValues);
    std::mt19937 random(7);
    for (auto& value : made) {
      value.resize(kValueSize);
      for (std::size_t i = 0; i < kValueSize; ++i) {
        value[i] = (i / 128) % 2 ? static_cast<std::uint8_t>(random())
                                 : static_cast<std::uint8_t>(i / 128);
      }
    }
    return made;
  }();
  return samples;
}

std::vector<std::uint8_t> ValueOf(std::int32_t i) {
  std::vector<std::uint8_t> value = Samples()[static_cast<std::size_t>(i % kDistinctValues)];
  std::memcpy(value.data(), &i, sizeof i);
  return value;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::map<std::string, double>& Timings() {
  static std::map<std::string, double> timings;
  return timings;
}

class Dataset : public TDatasetLink {
 public:
  bool InMemory() const override { return false; }
  std::string Password() const override { return {}; }
  std::int32_t ExpectedRecordCount() const override { return Values(); }
  bool CacheDisabled() const override { return false; }
  bool ReadOnly() const override { return false; }
  void SetReadOnly(bool) override {}
};

// Writes every value (with its record), flushes, then reads every value back.
void RunVelmora(benchmark::State& state, int level, const char* name) {
  const std::int32_t n = Values();
  for (auto _ : state) {
    TDatabaseFiles database("bench-blobs", BenchDir(), StoreMode::kDirectory);
    const std::string table = std::string("Blobs") + std::to_string(level);
    {
      TVazuDataManager creator(table, &database);
      creator.SetBlobCompression(static_cast<std::uint8_t>(level));
      creator.CreateTable({{"Data", FieldType::ftBlob, 0, false}}, {}, n, false);
    }
    TVazuDataManager* manager = aaGetDataManager(table, &database);
    Dataset dataset;
    manager->ConnectDataset(&dataset);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(manager->RecordBufferSize()), 0);
    const auto start = std::chrono::steady_clock::now();
    for (std::int32_t i = 0; i < n; ++i) {
      TMemoryStream value(ValueOf(i));
      manager->SetRecordIdOf(record.data(), i + 1);
      manager->aaAddBLOBRecord();
      manager->aaWriteBLOBValue(&value, 0, i);
      manager->aaAddRecord(record.data(), 0);
    }
    manager->FlushBuffers();
    const double written = Seconds(start);
    const auto reading = std::chrono::steady_clock::now();
    TMemoryStream back;
    std::size_t bytes = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      manager->aaReadBLOBValue(&back, 0, i);
      bytes += static_cast<std::size_t>(back.Size());
    }
    const double read = Seconds(reading);
    benchmark::DoNotOptimize(bytes);
    manager->DisconnectDataset(&dataset);
    TVazuDataManager(table, &database).DeleteTable();
    state.SetIterationTime(written + read);
    state.counters["write_s"] = written;
    state.counters["read_s"] = read;
    Timings()[std::string(name) + " write"] = written;
    Timings()[std::string(name) + " read"] = read;
  }
}

void BM_BlobsVelmoraLevel0(benchmark::State& state) {
  RunVelmora(state, 0, "velmora level 0");
}

void BM_BlobsVelmoraLevel1(benchmark::State& state) {
  RunVelmora(state, 1, "velmora level 1");
}

void BM_BlobsSqlite(benchmark::State& state) {
  const std::int32_t n = Values();
  for (auto _ : state) {
    const std::string path = BenchDir() + "/blobs.sqlite";
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE Blobs (id INTEGER PRIMARY KEY, data BLOB)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Blobs VALUES (?, ?)", -1, &insert, nullptr);
    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (std::int32_t i = 0; i < n; ++i) {
      const std::vector<std::uint8_t> value = ValueOf(i);
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_bind_blob(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double written = Seconds(start);
    sqlite3_finalize(insert);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM Blobs WHERE id = ?", -1, &select, nullptr);
    const auto reading = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> back;
    std::size_t bytes = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      sqlite3_bind_int(select, 1, i + 1);
      if (sqlite3_step(select) == SQLITE_ROW) {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(select, 0));
        back.assign(data, data + sqlite3_column_bytes(select, 0));
        bytes += back.size();
      }
      sqlite3_reset(select);
    }
    const double read = Seconds(reading);
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(select);
    sqlite3_close(db);
    std::filesystem::remove(path);
    state.SetIterationTime(written + read);
    state.counters["write_s"] = written;
    state.counters["read_s"] = read;
    Timings()["sqlite write"] = written;
    Timings()["sqlite read"] = read;
  }
}

// zlib alone: each value packed and unpacked with the engine's parameters.
void BM_BlobsZlibDirect(benchmark::State& state) {
  const std::int32_t n = Values();
  for (auto _ : state) {
    std::vector<std::vector<std::uint8_t>> packed(static_cast<std::size_t>(n));
    const auto start = std::chrono::steady_clock::now();
    for (std::int32_t i = 0; i < n; ++i) {
      const std::vector<std::uint8_t> value = ValueOf(i);
      z_stream z{};
      deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
      std::vector<std::uint8_t>& out = packed[static_cast<std::size_t>(i)];
      out.resize(deflateBound(&z, value.size()));
      z.next_in = const_cast<Bytef*>(value.data());
      z.avail_in = static_cast<uInt>(value.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, Z_FINISH);
      out.resize(z.total_out);
      deflateEnd(&z);
    }
    const double written = Seconds(start);
    const auto reading = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> back(kValueSize);
    std::size_t bytes = 0;
    for (const auto& one : packed) {
      uLongf size = back.size();
      uncompress(back.data(), &size, one.data(), one.size());
      bytes += size;
    }
    const double read = Seconds(reading);
    benchmark::DoNotOptimize(bytes);
    state.SetIterationTime(written + read);
    state.counters["write_s"] = written;
    state.counters["read_s"] = read;
    Timings()["zlib write"] = written;
    Timings()["zlib read"] = read;
  }
}

void PrintSummary() {
  const auto pair = [](const char* what, const std::string& a, const std::string& b) {
    auto& t = Timings();
    if (!t.count(a + " write") || !t.count(b + " write")) return;
    const double first = t[a + " write"] + t[a + " read"];
    const double second = t[b + " write"] + t[b + " read"];
    std::printf(
        "%-28s %s %.2f s (write %.2f, read %.2f)  %s %.2f s (write %.2f, read %.2f)  "
        "ratio %.2f\n",
        what, a.c_str(), first, t[a + " write"], t[a + " read"], b.c_str(), second, t[b + " write"],
        t[b + " read"], first / second);
  };
  std::printf("\n%d values of %zu bytes\n", Values(), kValueSize);
  pair("level 0 / sqlite", "velmora level 0", "sqlite");
  pair("level 1 / zlib alone", "velmora level 1", "zlib");
}

}  // namespace

BENCHMARK(BM_BlobsVelmoraLevel0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobsSqlite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobsVelmoraLevel1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobsZlibDirect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  std::filesystem::remove_all(BenchDir());
  return 0;
}
