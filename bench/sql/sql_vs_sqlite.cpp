// Runs the same SQL text through Velmora's engine and through SQLite
// (synchronous=OFF, journal_mode=MEMORY, autocommit) on a table shaped like
// the media library, both with their tables in one temporary directory, and
// prints each CPU time with the ratio.
//
// usage: bench_sql_vs_sqlite [ROWS [STEPS]]   (default 100000, all steps)
// STEPS lists the step numbers to time, e.g. "47" (the table is filled
// anyway), for profiling one workload; VELMORA_BENCH_REPEAT=N runs each
// chosen step N times more on Velmora alone (untimed) so that a profile
// shows it above the filling, each time after a change to every table so
// that it starts from what the tables' first reading costs.
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/sql/script_processor.h"

namespace {

constexpr int kDefaultRows = 100'000;
constexpr int kIndexedSelects = 1000;
constexpr int kScanSelects = 100;
constexpr int kDistinctSelects = 100;
constexpr int kUpdates = 1000;
constexpr int kDeletes = 1000;
constexpr int kJoinRows = 10'000;
constexpr int kArtists = 500;

const char* const kColumns[] = {"fFileName", "fMediaType", "fArtist",  "fTitle",    "fAlbum",
                                "fGenre",    "fYear",      "fSize",    "fDuration", "fBitrate",
                                "fWidth",    "fHeight",    "fComment", "fDate",     "fPath"};
const char* const kTypes[] = {"Audio", "Video", "Image", "Document", "Software"};

std::string CreateTable(const std::string& name, bool velmora) {
  std::string sql = "CREATE TABLE " + name + " (";
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    sql += (i ? ", " : "") + std::string(kColumns[i]) + (velmora ? " STRING(255)" : " TEXT");
  }
  return sql + ")";
}

std::string InsertRow(const std::string& table, int i) {
  const std::string n = std::to_string(i);
  return "INSERT INTO " + table + " VALUES ('file" + n + ".mp3', '" + kTypes[i % 5] +
         "', 'Artist " + std::to_string(i % kArtists) + "', 'Title " + n + "', 'Album " +
         std::to_string(i % 1000) + "', 'Genre', '2004', '" + std::to_string(1000 + i) +
         "', '3:20', '128', '0', '0', 'comment', '2004-03-05', '/home/user/Downloads')";
}

class Engine {
 public:
  virtual ~Engine() = default;
  virtual void Exec(const std::string& sql) = 0;
};

class VelmoraEngine final : public Engine {
 public:
  explicit VelmoraEngine(const std::string& directory) : db_(directory) {}
  void Exec(const std::string& sql) override {
    velmora::TSQLScriptProcessor processor(sql, nullptr);
    processor.ExecuteAll(db_);
    if (const auto* result = processor.ResultDataset()) rows_ += result->Rows.size();
  }
  std::size_t rows_ = 0;

 private:
  velmora::TSqlDatabase db_;
};

class SqliteEngine final : public Engine {
 public:
  explicit SqliteEngine(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA journal_mode=MEMORY");
    rows_ = 0;  // the journal-mode pragma answers with a row
  }
  ~SqliteEngine() override { sqlite3_close(db_); }
  SqliteEngine(const SqliteEngine&) = delete;
  SqliteEngine& operator=(const SqliteEngine&) = delete;

  void Exec(const std::string& sql) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const int n = sqlite3_column_count(stmt);
      for (int c = 0; c < n; ++c) sqlite3_column_text(stmt, c);
      ++rows_;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  std::size_t rows_ = 0;

 private:
  sqlite3* db_ = nullptr;
};

// CPU time of this process: the machine is shared, so wall time says little.
double TimeIt(const std::function<void()>& work) {
  const auto cpu = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  const double start = cpu();
  work();
  return cpu() - start;
}

// On a virtual machine the host takes back memory the guest has left free for
// a while, and the first write into each such page waits for the host: after
// an idle spell the 100,000 inserts (about 400 MB of table file for Velmora's
// fixed-width records) took twice the CPU time. Writing and removing a file
// twice that size first backs the memory again, so the steps time the engines,
// not the host.
void WarmFileMemory(const std::filesystem::path& dir, std::size_t bytes) {
  const std::filesystem::path scratch = dir / "warm.scratch";
  std::FILE* file = std::fopen(scratch.c_str(), "wb");
  if (file == nullptr) return;
  const std::vector<char> block(1 << 20, 'w');
  for (std::size_t done = 0; done < bytes; done += block.size()) {
    if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) break;
  }
  std::fclose(file);
  std::error_code ignored;
  std::filesystem::remove(scratch, ignored);
}

struct Step {
  std::string name;
  std::function<void(Engine&)> run;
};

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::max(1000, std::atoi(argv[1])) : kDefaultRows;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velmora_bench_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  struct Cleanup {
    std::filesystem::path Dir;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(Dir, ignored);
    }
  } cleanup{dir};
  WarmFileMemory(dir, static_cast<std::size_t>(rows) * 8192 + (256 << 20));
  VelmoraEngine velmora(dir.string() + "/");
  SqliteEngine sqlite((dir / "sqlite.db").string());
  for (Engine* e : {static_cast<Engine*>(&velmora), static_cast<Engine*>(&sqlite)}) {
    const bool is_velmora = e == &velmora;
    e->Exec(CreateTable("MediaFiles", is_velmora));
    e->Exec("CREATE INDEX ixFile ON MediaFiles (fFileName)");
    e->Exec(CreateTable("J1", is_velmora));
    e->Exec(CreateTable("J2", is_velmora));
    e->Exec("CREATE INDEX ixJ2 ON J2 (fFileName)");
    for (int i = 0; i < kJoinRows; ++i) {
      e->Exec(InsertRow("J1", i));
      e->Exec(InsertRow("J2", i));
    }
  }
  const std::vector<Step> steps = {
      {"1. " + std::to_string(rows) + " INSERT statements",
       [&](Engine& e) {
         for (int i = 0; i < rows; ++i) e.Exec(InsertRow("MediaFiles", i));
       }},
      {"2. SELECT * WHERE indexed = v, x1000",
       [&](Engine& e) {
         for (int i = 0; i < kIndexedSelects; ++i) {
           e.Exec("SELECT * FROM MediaFiles WHERE fFileName = 'file" +
                  std::to_string((i * 7919) % rows) + ".mp3'");
         }
       }},
      {"3. SELECT * WHERE unindexed = v, x100",
       [&](Engine& e) {
         for (int i = 0; i < kScanSelects; ++i) {
           e.Exec("SELECT * FROM MediaFiles WHERE fTitle = 'Title " +
                  std::to_string((i * 7919) % rows) + "'");
         }
       }},
      {"4. SELECT DISTINCT ... ORDER BY, x100",
       [&](Engine& e) {
         for (int i = 0; i < kDistinctSelects; ++i) {
           e.Exec(std::string("SELECT DISTINCT fArtist FROM MediaFiles WHERE fMediaType = '") +
                  kTypes[i % 5] + "' ORDER BY fArtist");
         }
       }},
      {"5. 1000 UPDATE WHERE key = v",
       [&](Engine& e) {
         for (int i = 0; i < kUpdates; ++i) {
           e.Exec(
               "UPDATE MediaFiles SET fTitle = 'New', fComment = 'changed' WHERE fFileName = "
               "'file" +
               std::to_string((i * 104729) % rows) + ".mp3'");
         }
       }},
      {"6. 1000 DELETE WHERE key = v",
       [&](Engine& e) {
         for (int i = 0; i < kDeletes; ++i) {
           e.Exec("DELETE FROM MediaFiles WHERE fFileName = 'file" +
                  std::to_string((i * 15485863LL) % rows) + ".mp3'");
         }
       }},
      {"7. GROUP BY with COUNT and MAX",
       [&](Engine& e) {
         e.Exec("SELECT fArtist, COUNT(*), MAX(fSize) FROM MediaFiles GROUP BY fArtist");
       }},
      {"8. inner join 10000 x 10000 on indexed",
       [&](Engine& e) {
         e.Exec(
             "SELECT J1.fFileName, J2.fTitle FROM J1 INNER JOIN J2 ON J1.fFileName = "
             "J2.fFileName");
       }},
  };
  std::printf("%-42s %12s %12s %8s\n", "workload", "Velmora s", "SQLite s", "ratio");
  const std::string only = argc > 2 ? argv[2] : std::string();
  const char* repeat_text = std::getenv("VELMORA_BENCH_REPEAT");
  const int repeat = repeat_text != nullptr ? std::max(0, std::atoi(repeat_text)) : 0;
  for (std::size_t n = 0; n < steps.size(); ++n) {
    const auto& step = steps[n];
    if (n > 0 && !only.empty() && only.find(static_cast<char>('1' + n)) == std::string::npos) {
      continue;
    }
    const double v = TimeIt([&] { step.run(velmora); });
    const bool chosen = only.find(static_cast<char>('1' + n)) != std::string::npos;
    if (chosen && repeat > 0) {
      double again = 0;
      for (int extra = repeat; extra > 0; --extra) {
        for (const char* table : {"MediaFiles", "J1", "J2"}) {
          velmora.Exec(std::string("UPDATE ") + table +
                       " SET fGenre = 'Genre' WHERE fFileName = 'file1.mp3'");
        }
        again += TimeIt([&] { step.run(velmora); });
      }
      std::printf("%-42s %12.4f (Velmora, mean of %d more)\n", "", again / repeat, repeat);
    }
    const double s = TimeIt([&] { step.run(sqlite); });
    std::printf("%-42s %12.4f %12.4f %8.2f\n", step.name.c_str(), v, s, s > 0 ? v / s : 0.0);
    std::fflush(stdout);
  }
  std::printf("rows returned: Velmora %zu, SQLite %zu\n", velmora.rows_, sqlite.rows_);
  return 0;
}
