// The media library's synchronisation lookup: on a table of 100,000 rows with
// 15 text fields, set the filter fFileName = "x" AND fFileSize = "y" and ask
// whether exactly one row passes; 10,000 lookups of existing and 10,000 of
// missing names. The same lookups run against SQLite (one prepared
// SELECT count(*) with an index on fFileName) in the same process.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/dataset/table.h"

namespace {

constexpr int kRows = 100'000;
constexpr int kLookups = 10'000;
const char* const kColumns[] = {"fMediaType", "fFileName", "fFileSize", "fTitle",   "fArtist",
                                "fAlbum",     "fCategory", "fDuration", "fQuality", "fWidth",
                                "fHeight",    "fLanguage", "fYear",     "fOS",      "fVersion"};

std::string FileName(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "Track %06d - Some Artist.mp3", i);
  return text;
}

std::string SizeText(int i) {
  return std::to_string(1'000'000 + (i * 7919) % 9'000'000);
}

std::string Value(int column, int i) {
  switch (column) {
    case 0:
      return i % 3 == 0 ? "Audio" : (i % 3 == 1 ? "Video" : "Image");
    case 1:
      return FileName(i);
    case 2:
      return SizeText(i);
    default:
      return std::string(kColumns[column]).substr(1) + " " + std::to_string(i % 997);
  }
}

class Fixture {
 public:
  Fixture() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    BuildVelmora();
    BuildSqlite();
    std::mt19937 random(42);
    for (int k = 0; k < kLookups; ++k) {
      const int i = static_cast<int>(random() % kRows);
      existing_.push_back({FileName(i), SizeText(i)});
      missing_.push_back({"Missing " + FileName(i), SizeText(i)});
    }
  }
  ~Fixture() {
    table_.reset();
    sqlite3_finalize(count_);
    sqlite3_close(db_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  velmora::TVazuTable& Table() { return *table_; }
  sqlite3_stmt* Count() { return count_; }
  const std::vector<std::pair<std::string, std::string>>& Existing() const { return existing_; }
  const std::vector<std::pair<std::string, std::string>>& Missing() const { return missing_; }

 private:
  void BuildVelmora() {
    table_ = std::make_unique<velmora::TVazuTable>();
    velmora::TVazuTable& table = *table_;
    table.SetDatabaseName(dir_);
    table.SetTableName("MediaFiles");
    for (int c = 0; c < 15; ++c) {
      const int size = c == 1 ? 128 : (c == 2 ? 16 : 40);
      table.FieldDefs().push_back({kColumns[c], velmora::FieldType::ftString, size, false});
    }
    // Filled without the automatic indexes, which are then built once each
    // (the same indexes the table would have when created with them).
    table.SetAutoIndexes(false);
    table.CreateTable();
    table.SetExpectedRecordCount(kRows);
    table.Open();
    for (int i = 0; i < kRows; ++i) {
      table.BeginFastAppend();
      velmora::TETblValue value;
      for (int c = 0; c < 15; ++c) {
        value.SetString(Value(c, i));
        table.SetFieldValue(value, c);
      }
      table.EndFastAppend();
    }
    for (int c = 0; c < 15; ++c) {
      const std::string name = kColumns[c];
      table.AddIndex("@@" + name, name, "", "",
                     velmora::ToOptions(velmora::IndexOption::ixCaseInsensitive));
      table.AddIndex("@" + name, name);
    }
  }

  void BuildSqlite() {
    const std::string path = dir_ + "/media.sqlite";
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
    std::string create = "CREATE TABLE MediaFiles (";
    for (int c = 0; c < 15; ++c) create += std::string(c ? ", " : "") + kColumns[c] + " TEXT";
    create += ")";
    Exec("PRAGMA cache_size = -400000");
    Exec("PRAGMA journal_mode = OFF");
    Exec("PRAGMA synchronous = OFF");
    Exec(create);
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO MediaFiles VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1,
                       &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
      for (int c = 0; c < 15; ++c) {
        const std::string text = Value(c, i);
        sqlite3_bind_text(insert, c + 1, text.c_str(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
      }
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Exec("CREATE INDEX ixFileName ON MediaFiles (fFileName)");
    sqlite3_prepare_v2(db_, "SELECT count(*) FROM MediaFiles WHERE fFileName = ? AND fFileSize = ?",
                       -1, &count_, nullptr);
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error != nullptr ? error : "sqlite error";
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }

  std::string dir_;
  std::unique_ptr<velmora::TVazuTable> table_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  std::vector<std::pair<std::string, std::string>> existing_;
  std::vector<std::pair<std::string, std::string>> missing_;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void VelmoraLookups(benchmark::State& state, bool existing) {
  Fixture& fixture = Shared();
  velmora::TVazuTable& table = fixture.Table();
  const auto& lookups = existing ? fixture.Existing() : fixture.Missing();
  table.SetFiltered(true);
  std::size_t k = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    const auto& [name, size] = lookups[k++ % lookups.size()];
    table.SetFilter("fFileName = \"" + name + "\" AND fFileSize = \"" + size + "\"");
    found += table.RecordCount() == 1 ? 1 : 0;
  }
  state.counters["found"] = static_cast<double>(found);
  state.counters["whole_table_cached"] = table.DataManager()->Records()->LargeMode() ? 1 : 0;
}

void SqliteLookups(benchmark::State& state, bool existing) {
  Fixture& fixture = Shared();
  sqlite3_stmt* count = fixture.Count();
  const auto& lookups = existing ? fixture.Existing() : fixture.Missing();
  std::size_t k = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    const auto& [name, size] = lookups[k++ % lookups.size()];
    sqlite3_bind_text(count, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(count, 2, size.c_str(), static_cast<int>(size.size()), SQLITE_STATIC);
    sqlite3_step(count);
    found += sqlite3_column_int(count, 0) == 1 ? 1 : 0;
    sqlite3_reset(count);
  }
  state.counters["found"] = static_cast<double>(found);
}

BENCHMARK_CAPTURE(VelmoraLookups, existing, true)
    ->Iterations(kLookups)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SqliteLookups, existing, true)
    ->Iterations(kLookups)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(VelmoraLookups, missing, false)
    ->Iterations(kLookups)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SqliteLookups, missing, false)
    ->Iterations(kLookups)
    ->Unit(benchmark::kMicrosecond);
// The first run above includes making the key copy once; these show the steady state.
BENCHMARK_CAPTURE(VelmoraLookups, existing_again, true)
    ->Iterations(kLookups)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SqliteLookups, existing_again, true)
    ->Iterations(kLookups)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
