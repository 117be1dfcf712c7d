// Encrypted tables against the same table in clear: the cost of opening
// (the password check) and of reading every record once from the file into
// the page cache (each record deciphered and its check text tested).
//
// VELMORA_BENCH_RECORDS (default 50,000) records of a media-library shaped
// table (15 text fields of 255 characters and one integer, about 3.9 KB a
// record); files go to VELMORA_BENCH_DIR (default the temporary folder).
// BM_ReadAll reads the file from the operating system's cache, so its ratio
// is the cipher's share of a read that costs no disk time: the worst case.
// BM_ReadAllCold first drops the table's file from that cache, as for the
// first read of a table after start-up. BM_ScanTable reads the table as
// programs do, through a table component, one text field per record.
// BM_DecipherRecord and BM_CheckRecord time the two kernels alone over one
// record's bytes at each kernel level (0 portable, 1 AES-NI and PCLMULQDQ,
// 2 VAES and VPCLMULQDQ on 256-bit registers, 3 the same on 512-bit ones);
// levels the processor lacks are skipped.
// VELMORA_BENCH_SIMD_LEVEL (0 to 3) caps the level for the table reads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/dataset/table.h"
#include "engine/storage/check_text.h"
#include "engine/storage/data_manager.h"
#include "engine/storage/database_files.h"
#include "engine/storage/simd_level.h"
#include "engine/storage/table_cipher.h"

namespace {

using namespace velmora;

constexpr int kTextFields = 15;
constexpr int kTextSize = 255;
constexpr const char* kPassword = "correct horse battery staple";

std::int32_t Records() {
  const char* value = std::getenv("VELMORA_BENCH_RECORDS");
  return value != nullptr ? static_cast<std::int32_t>(std::atol(value)) : 50'000;
}

const std::string& BenchDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("VELMORA_BENCH_DIR");
    const std::string path =
        (base != nullptr ? std::string(base) : std::filesystem::temp_directory_path().string()) +
        "/velmora-bench-crypt-" + std::to_string(::getpid());
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

TDatabaseFiles& Database() {
  static TDatabaseFiles database("bench-crypt", BenchDir(), StoreMode::kDirectory);
  return database;
}

class Dataset : public TDatasetLink {
 public:
  explicit Dataset(std::string password) : password_(std::move(password)) {}
  bool InMemory() const override { return false; }
  std::string Password() const override { return password_; }
  std::int32_t ExpectedRecordCount() const override { return Records(); }
  bool CacheDisabled() const override { return false; }
  bool ReadOnly() const override { return false; }
  void SetReadOnly(bool) override {}

 private:
  std::string password_;
};

std::string TableName(bool encrypted) {
  return encrypted ? "Enciphered" : "Clear";
}

// Both tables once, with the same records: texts of 8 to 55 characters.
void MakeTables() {
  static bool made = false;
  if (made) return;
  made = true;
  std::vector<FieldDef> fields;
  for (int f = 0; f < kTextFields; ++f) {
    fields.push_back({"fText" + std::to_string(f), FieldType::ftString, kTextSize, false});
  }
  fields.push_back({"fSize", FieldType::ftInteger, 0, false});
  for (bool encrypted : {false, true}) {
    {
      TVazuDataManager creator(TableName(encrypted), &Database());
      creator.SetEncrypted(encrypted);
      creator.SetPassword(kPassword);
      creator.CreateTable(fields, {}, Records(), false);
    }
    TVazuDataManager* manager = aaGetDataManager(TableName(encrypted), &Database());
    Dataset dataset(kPassword);
    manager->ConnectDataset(&dataset);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(manager->RecordBufferSize()));
    std::uint64_t h = 88172645463325252ULL;
    for (std::int32_t i = 0; i < Records(); ++i) {
      std::memset(record.data(), 0, record.size());
      for (int f = 0; f < kTextFields; ++f) {
        h ^= h << 13;
        h ^= h >> 7;
        h ^= h << 17;
        char* text = reinterpret_cast<char*>(record.data() + manager->FieldOffset(f));
        const int length = 8 + static_cast<int>(h % 48);
        for (int k = 0; k < length; ++k) text[k] = static_cast<char>('a' + (h >> (k % 40)) % 26);
      }
      std::memcpy(record.data() + manager->FieldOffset(kTextFields), &i, sizeof i);
      manager->SetRecordIdOf(record.data(), i + 1);
      manager->aaAddRecord(record.data(), 0);
    }
    manager->DisconnectDataset(&dataset);
  }
}

void BM_Open(benchmark::State& state) {
  MakeTables();
  const bool encrypted = state.range(0) != 0;
  for (auto _ : state) {
    TVazuDataManager* manager = aaGetDataManager(TableName(encrypted), &Database());
    Dataset dataset(kPassword);
    if (manager->ConnectDataset(&dataset) != 0) state.SkipWithError("open failed");
    manager->DisconnectDataset(&dataset);
  }
  state.SetLabel(encrypted ? "encrypted" : "clear");
}
BENCHMARK(BM_Open)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);

// Drops the table's .dat file from the operating system's cache.
void DropFromCache(const std::string& table) {
  const std::string path = BenchDir() + "/" + table + ".dat";
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Every record read once after a fresh open; the open is not timed.
void ReadAll(benchmark::State& state, bool cold) {
  MakeTables();
  const bool encrypted = state.range(0) != 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) DropFromCache(TableName(encrypted));
    TVazuDataManager* manager = aaGetDataManager(TableName(encrypted), &Database());
    Dataset dataset(kPassword);
    if (manager->ConnectDataset(&dataset) != 0) state.SkipWithError("open failed");
    state.ResumeTiming();
    std::uint64_t sum = 0;
    for (std::int32_t i = 0; i < manager->RecordCount(); ++i) sum += manager->GetRecord(i)[0];
    benchmark::DoNotOptimize(sum);
    bytes += static_cast<std::int64_t>(manager->RecordCount()) * manager->RecordSize();
    state.PauseTiming();
    manager->DisconnectDataset(&dataset);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
  state.SetLabel(encrypted ? "encrypted" : "clear");
}

void BM_ReadAll(benchmark::State& state) {
  ReadAll(state, false);
}
BENCHMARK(BM_ReadAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadAllCold(benchmark::State& state) {
  ReadAll(state, true);
}
BENCHMARK(BM_ReadAllCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ScanTable(benchmark::State& state) {
  MakeTables();
  const bool encrypted = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    TVazuTable table;
    table.SetDatabaseName(BenchDir());
    table.SetTableName(TableName(encrypted));
    table.SetPassword(kPassword);
    table.Open();
    state.ResumeTiming();
    std::size_t length = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      length += table.FieldByName("fText3").AsString().size();
    }
    benchmark::DoNotOptimize(length);
    state.PauseTiming();
    table.Close();
    state.ResumeTiming();
  }
  state.SetLabel(encrypted ? "encrypted" : "clear");
}
BENCHMARK(BM_ScanTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

constexpr int kTopLevel = static_cast<int>(SimdLevel::kAvx512);

// The field bytes of one record of the tables above.
constexpr std::size_t kRecordBytes = 3844;

// Runs the body at the level given as the benchmark's argument.
template <typename Body>
void AtLevel(benchmark::State& state, Body body) {
  const auto level = static_cast<SimdLevel>(state.range(0));
  if (level > DetectedSimdLevel()) {
    state.SkipWithError("this processor lacks that level");
    return;
  }
  const SimdLevel tableReadLevel = ActiveSimdLevel();
  LimitSimdLevel(level);
  std::vector<std::uint8_t> record(kRecordBytes, 0x5A);
  for (auto _ : state) body(record);
  LimitSimdLevel(tableReadLevel);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRecordBytes));
}

void BM_DecipherRecord(benchmark::State& state) {
  const TTableCipher cipher(kPassword);
  AtLevel(state, [&](std::vector<std::uint8_t>& record) {
    cipher.Decipher(record.data(), record.size());
    benchmark::DoNotOptimize(record.data());
  });
}
BENCHMARK(BM_DecipherRecord)->DenseRange(0, kTopLevel);

void BM_CheckRecord(benchmark::State& state) {
  const CheckTextSlot stored = MakeCheckText({});  // a text that does not match
  AtLevel(state, [&](std::vector<std::uint8_t>& record) {
    benchmark::DoNotOptimize(CheckTextMatches(record, stored.data()));
  });
}
BENCHMARK(BM_CheckRecord)->DenseRange(0, kTopLevel);

}  // namespace

int main(int argc, char** argv) {
  if (const char* level = std::getenv("VELMORA_BENCH_SIMD_LEVEL")) {
    LimitSimdLevel(static_cast<SimdLevel>(std::clamp(std::atoi(level), 0, kTopLevel)));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(BenchDir(), ignored);
  return 0;
}
