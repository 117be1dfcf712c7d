// How long after "Search Now" the first result is on screen, on a small
// network on 127.0.0.1 shaped like the demo's: the window's core joins an
// ultrapeer whose leaf shares the files. Each round searches a fresh word and
// times the click up to the first row the results list shows.
//
// Usage: first_result_bench [--node PATH] [--rounds 10]
// Everything it starts stops before it ends; the work folder is removed.
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/main_form.h"
#include "app/search_frame.h"
#include "search/search_page.h"
#include "window_bench_support.h"

namespace velmora {
namespace {

constexpr int kGoalMs = 1000;
constexpr const char* kWords[] = {"amber",  "birch",  "cobalt", "delta",  "ember",
                                  "fjord",  "garnet", "harbor", "indigo", "juniper",
                                  "kestrel", "lumen"};
constexpr int kFilesPerWord = 3;

int Run(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QString node = QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-node");
  int rounds = 10;
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--node")) node = args[i + 1];
    if (args[i] == QLatin1String("--rounds")) rounds = std::clamp(args[i + 1].toInt(), 1, 12);
  }
  QTemporaryDir work(QDir::tempPath() + QStringLiteral("/first-result-bench"));
  if (!work.isValid()) return 2;

  const QString leaf_root = work.filePath(QStringLiteral("leaf"));
  QDir().mkpath(leaf_root + QStringLiteral("/Downloads"));
  int files = 0;
  for (const char* word : kWords) {
    for (int n = 1; n <= kFilesPerWord; ++n) {
      QFile file(QStringLiteral("%1/Downloads/%2 track %3.mp3").arg(leaf_root).arg(word).arg(n));
      if (!file.open(QIODevice::WriteOnly)) return 2;
      file.write(QByteArray(4096 * n, static_cast<char>(files)));
      ++files;
    }
  }
  bench::BenchPeer ultrapeer;
  const QString hub = ultrapeer.Start(node, work.filePath(QStringLiteral("ultrapeer")),
                                      {QStringLiteral("--ultrapeer"), QStringLiteral("--no-share")},
                                      /*files=*/0);
  if (hub.isEmpty()) return 2;
  bench::BenchPeer leaf;
  if (leaf.Start(node, leaf_root,
                 {QStringLiteral("--leaf"), QStringLiteral("--peer"),
                  QStringLiteral("127.0.0.1:") + hub},
                 files)
          .isEmpty()) {
    return 2;
  }
  bench::InitBenchClient(work.path(), hub);

  int code = 0;
  {
    auto window = std::make_unique<TfrmMain>();
    window->show();
    window->tmrInitGnucDNA.start(1);
    TfraSearch& search = *window->fraSearch;
    if (!bench::WaitFor([&] { return search.cmdSearch->isEnabled(); }, 30000)) {
      std::fprintf(stderr, "the window's core did not connect\n");
      code = 2;
    }
    // The leaf's route table reaches the ultrapeer shortly after it joins.
    bench::WaitFor([] { return false; }, 2000);
    window->ChangePage(static_cast<int>(Page::Search));
    std::vector<qint64> times;
    for (int round = 0; code == 0 && round < rounds; ++round) {
      search.cmbSearchKeys->setEditText(QString::fromLatin1(kWords[round]));
      QElapsedTimer clock;
      clock.start();
      search.cmdSearch->click();
      if (!bench::WaitFor([&] { return search.Page().Model().rowCount() > 0; }, 10000)) {
        std::fprintf(stderr, "no result for \"%s\" within 10 s\n", kWords[round]);
        code = 1;
        break;
      }
      times.push_back(clock.elapsed());
      std::printf("round %d (\"%s\"): first result shown after %lld ms\n", round + 1,
                  kWords[round], static_cast<long long>(times.back()));
    }
    if (!times.empty()) {
      std::sort(times.begin(), times.end());
      std::printf("first result on screen: median %lld ms, worst %lld ms over %zu rounds (goal <= %d ms)\n",
                  static_cast<long long>(times[times.size() / 2]),
                  static_cast<long long>(times.back()), times.size(), kGoalMs);
    }
    window->RequestExit();
    bench::WaitFor([&] { return !window->isVisible() && !window->tmrDisconnect.isActive(); },
                   10000);
  }
  DoneSharedState();
  return code;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  return velmora::Run(argc, argv);
}
