// The library's walks on 10,000 files: what the first synchronisation costs next
// to the analysis alone, what an unchanged rescan costs (and that it opens no
// media file) next to the bare folder walk, and listing and sorting the rows.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "media/file_analyzer.h"
#include "media/media_columns.h"
#include "media/media_library.h"
#include "media/media_sort_order.h"
#include "media_files.h"

namespace velmora {
namespace {

bench::TMediaRoot& Root() {
  static bench::TMediaRoot root;
  return root;
}

// A library whose analyzer counts the files it opens.
struct TCountingLibrary {
  TCountingLibrary() : library(Root().Path()) {
    library.SetLog([](const std::string&) {});
    library.SetAnalyzer([this](const std::string& path, TParams& details) {
      ++opened;
      TFileAnalyzer().Analyze(path, details);
    });
  }
  TMediaLibrary library;
  std::int64_t opened = 0;
};

void BM_AnalyzeOnly(benchmark::State& state) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(Root().Path() / "Downloads"))
    paths.push_back(entry.path().string());
  const TFileAnalyzer analyzer;
  TParams details('=');
  for (auto _ : state) {
    for (const std::string& path : paths) {
      try {
        analyzer.Analyze(path, details);
      } catch (const std::exception&) {
      }
    }
  }
  state.counters["files"] = static_cast<double>(paths.size());
}

void BM_FirstSync(benchmark::State& state) {
  std::int64_t opened = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Root().DropTable();
    TCountingLibrary counting;
    counting.library.EnsureTable();
    state.ResumeTiming();
    const TRescanResult result = counting.library.Rescan(0);
    benchmark::DoNotOptimize(result.added);
    opened = counting.opened;
  }
  state.counters["opened"] = static_cast<double>(opened);
}

void BM_UnchangedRescan(benchmark::State& state) {
  Root().DropTable();
  TCountingLibrary counting;
  counting.library.EnsureTable();
  counting.library.Rescan(0);
  counting.opened = 0;
  for (auto _ : state) {
    const TRescanResult result = counting.library.Rescan(0);
    benchmark::DoNotOptimize(result.known);
  }
  state.counters["opened"] = static_cast<double>(counting.opened);
}

// What any rescan must spend before the table is touched: reading the folder
// and one stat per entry for the size that identifies a file. The unchanged
// rescan cannot cost less than this.
void BM_FolderWalkOnly(benchmark::State& state) {
  const std::string folder = (Root().Path() / "Downloads").string();
  std::int64_t files = 0;
  for (auto _ : state) {
    files = 0;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) break;
    while (const dirent* entry = ::readdir(dir.get())) {
      struct stat info {};
      if (entry->d_name[0] != '.' && ::fstatat(::dirfd(dir.get()), entry->d_name, &info, 0) == 0)
        ++files;
    }
  }
  state.counters["files"] = static_cast<double>(files);
}

void BM_ListAll(benchmark::State& state) {
  TMediaLibrary library(Root().Path());
  if (library.ListRecords(0).empty()) library.Rescan(0);
  std::size_t rows = 0;
  for (auto _ : state) rows = library.List(0).size();
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_SortByTitle(benchmark::State& state) {
  TMediaLibrary library(Root().Path());
  if (library.ListRecords(0).empty()) library.Rescan(0);
  const std::vector<TMediaRow> listed = library.List(1);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TMediaRow> rows = listed;
    TMediaSortOrder order;
    order.Click(1);
    state.ResumeTiming();
    order.Apply(rows, MediaColumns(1));
  }
  state.counters["rows"] = static_cast<double>(listed.size());
}

BENCHMARK(BM_AnalyzeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstSync)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnchangedRescan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FolderWalkOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ListAll)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SortByTitle)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
