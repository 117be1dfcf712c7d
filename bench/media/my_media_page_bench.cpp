// The My Media page with 10,000 library rows: listing them into the page (a
// media type change), sorting by a column (a header click) and a rescan of the
// unchanged folder (the library's walk plus the page showing the rows), offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "app/app_paths.h"
#include "app/my_media_frame.h"
#include "app/report_list.h"
#include "app/shared_state.h"
#include "media/media_library.h"
#include "media_files.h"

namespace velmora {
namespace {

bench::TMediaRoot& Root() {
  static bench::TMediaRoot root;
  return root;
}

TfraMyMedia& Page() {
  static TfraMyMedia* page = [] {
    static QTemporaryDir config;
    TAppPaths paths;
    paths.data_root = QString::fromStdString(Root().Path().string()) + u'/';
    paths.config_dir = config.path();
    InitSharedState(paths, QStringLiteral("velmora"));
    auto* made = new TfraMyMedia();
    made->resize(1200, 700);
    made->Library().SetLog([](const std::string&) {});
    made->InitMyMediaPage();  // first display: scan and first synchronisation
    return made;
  }();
  return *page;
}

void BM_ListIntoPage(benchmark::State& state) {
  TfraMyMedia& page = Page();
  int type = 0;
  for (auto _ : state) {
    // Alternate All and Audio so every round rebuilds columns and rows.
    page.SetMediaType(type);
    type = type == 0 ? 1 : 0;
  }
  page.SetMediaType(0);
  state.counters["rows"] = page.lvwMyMedia->topLevelItemCount();
}

void BM_SortPageByTitle(benchmark::State& state) {
  TfraMyMedia& page = Page();
  page.SetMediaType(0);
  for (auto _ : state) page.lvwMyMediaColumnClick(1);
  state.counters["rows"] = page.lvwMyMedia->topLevelItemCount();
}

void BM_SortPageBySize(benchmark::State& state) {
  TfraMyMedia& page = Page();
  page.SetMediaType(0);
  for (auto _ : state) page.lvwMyMediaColumnClick(2);
  state.counters["rows"] = page.lvwMyMedia->topLevelItemCount();
}

// Set against BM_UnchangedRescan of bench_media_library, the difference is the
// page's own share: building the list items.
void BM_PageUnchangedRescan(benchmark::State& state) {
  TfraMyMedia& page = Page();
  page.SetMediaType(0);
  for (auto _ : state) page.RescanDownloads();
  state.counters["rows"] = page.lvwMyMedia->topLevelItemCount();
}

BENCHMARK(BM_ListIntoPage)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_SortPageByTitle)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_SortPageBySize)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_PageUnchangedRescan)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
