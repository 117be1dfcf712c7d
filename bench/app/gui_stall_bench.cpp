// The longest stall of the desktop program's GUI event loop while its own
// network core downloads a large file (1 GB by default) from a velmora-node
// peer on 127.0.0.1. The main window runs as in the program (offscreen unless
// a display is chosen); a 10 ms timer measures how late the loop gets around.
//
// Usage: gui_stall_bench [--node PATH] [--size-mb 1024] [--work DIR]
// Everything it starts stops before it ends; the work folder is removed.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/app_paths.h"
#include "app/main_form.h"
#include "app/page_routes.h"
#include "app/shared_state.h"
#include "net/core_contract.h"
#include "net/core_factory.h"
#include "window_bench_support.h"

namespace velmora {
namespace {

using bench::WaitFor;

constexpr int kProbeMs = 10;
constexpr int kGoalMs = 50;
const QString kPayloadName = QStringLiteral("gui bench payload.bin");

struct Measure {
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 worst = 0;
  int over_goal = 0;
  bool running = false;
};

// Starts the download of the first result and notices when it is complete.
class BenchRoutes : public TPageRoutes {
 public:
  BenchRoutes(TfrmMain& window, Measure& measure, QElapsedTimer& download_clock)
      : TPageRoutes(*window.fraMyMedia, *window.fraSearch, *window.fraTransfers),
        window_(window),
        measure_(measure),
        download_clock_(download_clock) {}
  void AddResult(std::int32_t search_id, std::int32_t result_id) override {
    if (download_id_ >= 0) return;
    download_id_ = window_.Core()->Search->ResultDownload(search_id, result_id);
    download_clock_.start();
    measure_.last = measure_.clock.elapsed();
    measure_.running = true;
  }
  void UpdateResult(std::int32_t, std::int32_t) override {}
  bool UpdateDownloadRow(std::int32_t id) override {
    if (id != download_id_) return false;
    const std::int32_t state = window_.Core()->Download->DownloadStateCode(id);
    if (state == static_cast<std::int32_t>(net::DownloadState::Complete)) {
      measure_.running = false;
      QCoreApplication::exit(0);
      return true;
    }
    if (state >= static_cast<std::int32_t>(net::DownloadState::Cancelled)) {
      std::fprintf(stderr, "download ended in state %d\n", state);
      QCoreApplication::exit(1);
    }
    return false;
  }
  void UpdateUploadRow(std::int32_t) override {}
  void ReloadDownloads() override {}
  void RescanDownloads() override {}

 private:
  TfrmMain& window_;
  Measure& measure_;
  QElapsedTimer& download_clock_;
  std::int32_t download_id_ = -1;
};

bool WritePayload(const QString& path, qint64 size_mb) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QByteArray block(1 << 20, '\0');
  QRandomGenerator random(7);
  random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
  for (qint64 i = 0; i < size_mb; ++i) {
    block.replace(0, 8, QByteArray::number(i).rightJustified(8, '0'));
    if (file.write(block) != block.size()) return false;
  }
  return true;
}

int Run(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QString node = QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-node");
  qint64 size_mb = 1024;
  QString work_base;
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--node")) node = args[i + 1];
    if (args[i] == QLatin1String("--size-mb"))
      size_mb = std::max<qint64>(1, args[i + 1].toLongLong());
    if (args[i] == QLatin1String("--work")) work_base = args[i + 1];
  }
  QTemporaryDir work(work_base.isEmpty() ? QDir::tempPath() + QStringLiteral("/gui-bench")
                                         : work_base + QStringLiteral("/gui-bench"));
  if (!work.isValid()) return 2;
  const QString seeder_root = work.filePath(QStringLiteral("seeder"));
  QDir().mkpath(seeder_root + QStringLiteral("/Downloads"));
  std::printf("writing a %lld MB file...\n", static_cast<long long>(size_mb));
  std::fflush(stdout);
  if (!WritePayload(seeder_root + QStringLiteral("/Downloads/") + kPayloadName, size_mb)) return 2;

  bench::BenchPeer seeder;
  const QString port =
      seeder.Start(node, seeder_root, {QStringLiteral("--ultrapeer")}, /*files=*/1);
  if (port.isEmpty()) return 2;
  bench::InitBenchClient(work.path(), port);

  Measure measure;
  QElapsedTimer download_clock;
  int code = 0;
  {
    auto window = std::make_unique<TfrmMain>();
    window->SetPageRoutes(std::make_unique<BenchRoutes>(*window, measure, download_clock));
    window->show();
    window->tmrInitGnucDNA.start(1);
    if (!WaitFor([&] { return window->StatusText(0).startsWith(" Connections: "); }, 30000)) {
      std::fprintf(stderr, "the window's core did not connect\n");
      code = 2;
    } else {
      QTimer probe;
      probe.setInterval(kProbeMs);
      measure.clock.start();
      QObject::connect(&probe, &QTimer::timeout, [&measure] {
        const qint64 now = measure.clock.elapsed();
        if (measure.running) {
          const qint64 stall = now - measure.last - kProbeMs;
          measure.worst = std::max(measure.worst, stall);
          if (stall > kGoalMs) ++measure.over_goal;
        }
        measure.last = now;
      });
      probe.start();
      SharedState().current_search_id =
          window->Core()->Search->SearchStart(QStringLiteral("gui bench payload"));
      code = QApplication::exec();
    }
    if (code == 0) {
      const double seconds = static_cast<double>(download_clock.elapsed()) / 1000.0;
      std::printf("downloaded %lld MB in %.1f s (%.1f MB/s) inside the window process\n",
                  static_cast<long long>(size_mb), seconds,
                  static_cast<double>(size_mb) / std::max(0.001, seconds));
      std::printf(
          "longest GUI event-loop stall meanwhile: %lld ms (goal <= %d ms); "
          "stalls over the goal: %d\n",
          static_cast<long long>(measure.worst), kGoalMs, measure.over_goal);
    }
    window->RequestExit();
    WaitFor([&] { return !window->isVisible() && !window->tmrDisconnect.isActive(); }, 10000);
  }
  DoneSharedState();
  return code;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  return velmora::Run(argc, argv);
}
