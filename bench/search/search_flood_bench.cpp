// Measures how long the GUI event loop can go without running while search
// results pour in: 10,000 results (default) arrive within a few seconds
// through TfraSearch from the scripted core, each followed by one pass of the
// event loop as the main window's result handler does. A 1 ms timer ticks all
// along; the longest gap between two ticks is the longest stall. Then the
// same list is sorted, searched and updated, each timed as one stall.
//
// Usage: bench_search_flood [--results N] [--seconds S] [--rounds R]
// Runs on the offscreen platform unless QT_QPA_PLATFORM is set.
#include <QApplication>
#include <QElapsedTimer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/search_frame.h"
#include "scripted_search_setup.h"

namespace {

using velmora::TfraSearch;
using velmora::TResultColumn;

struct Options {
  int results = 10000;
  double seconds = 2.0;
  int rounds = 3;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--results") options.results = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--seconds") options.seconds = std::max(0.1, std::atof(argv[i + 1]));
    if (name == "--rounds") options.rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  return options;
}

// Results as a busy network gives them: mostly audio with artists, some video
// and documents, a few names the filter drops.
void FillResults(velmora::net::ScriptedCoreState& state, std::int32_t search, int count) {
  static const char* const kExtensions[] = {".mp3", ".mp3", ".mp3", ".avi", ".pdf", ".ogg", ".jpg"};
  for (int i = 0; i < count; ++i) {
    velmora::net::ScriptedCoreState::Result result;
    result.name = QStringLiteral("Artist %1 - Some Track Title %2%3")
                      .arg(i % 97)
                      .arg(i)
                      .arg(QLatin1String(kExtensions[i % 7]));
    result.size = 1000 + (i * 7919) % 9000000;
    result.hosts = 1 + i % 13;
    result.schema = velmora::net::kSchemaAudio;
    if (i % 2 == 0) {
      result.attributes[velmora::net::kAttributeArtist] = QStringLiteral("Band %1").arg(i % 97);
    }
    state.results[{search, i}] = result;
  }
}

// Longest gap between ticks of a 1 ms timer while it runs.
class StallProbe {
 public:
  StallProbe() {
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(1);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
  }
  void Start() {
    clock_.start();
    last_ = 0;
    longest_ = 0;
    tick_.start();
  }
  double LongestMs() const { return static_cast<double>(longest_) / 1e6; }

 private:
  QTimer tick_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

double TimeMs(const std::function<void()>& work) {
  QElapsedTimer clock;
  clock.start();
  work();
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const Options options = ParseOptions(argc, argv);
  QApplication app(argc, argv);
  velmora::bench::ScriptedSearchSetup setup;
  velmora::SharedState().options->UseSearchHistory = false;
  velmora::net::ScriptedCoreState* state = setup.state.get();

  // The page as the main window holds it, with its status panel.
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* frame = new TfraSearch(&window);
  auto* panel = new QLabel(QStringLiteral(" Search results: 0"), &window);
  layout->addWidget(frame, 1);
  layout->addWidget(panel);
  QObject::connect(frame, &TfraSearch::statusTextChanged,
                   [panel](int, const QString& text) { panel->setText(text); });
  window.resize(1000, 700);
  window.show();
  frame->InitSearchPage();
  frame->SetCore(&setup.core);
  frame->cmdSearch->setEnabled(true);
  QCoreApplication::processEvents();
  velmora::FitListColumns(*frame->lvwSearchResults, TfraSearch::ResultColumnWidths());

  std::printf("results per round: %d within %.1f s, %d rounds, platform %s\n", options.results,
              options.seconds, options.rounds, qPrintable(QGuiApplication::platformName()));
  StallProbe probe;
  // The scheduler's own noise: the same probe over an idle event loop. On a
  // busy machine this alone can exceed the goal.
  probe.Start();
  QElapsedTimer idle;
  idle.start();
  while (idle.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  const double idle_ms = probe.LongestMs();
  std::printf("idle event loop, longest gap: %.1f ms\n", idle_ms);

  double worst_flood = 0;
  for (int round = 0; round < options.rounds; ++round) {
    // Each round is a new search: the list starts empty.
    frame->cmbSearchKeys->setEditText(QStringLiteral("track"));
    const double new_search_ms = TimeMs([&] {
      frame->cmdSearch->click();
      QCoreApplication::processEvents();
    });
    if (round > 0) std::printf("new search emptying the list: %.1f ms\n", new_search_ms);
    const std::int32_t search = velmora::SharedState().current_search_id;
    state->calls.clear();
    FillResults(*state, search, options.results);

    probe.Start();
    QElapsedTimer clock;
    clock.start();
    int delivered = 0;
    qint64 longest_step = 0;  // one result handled: AddResult and one event-loop pass
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    feed.setInterval(1);
    QObject::connect(&feed, &QTimer::timeout, [&] {
      const double due = clock.nsecsElapsed() / 1e9 / options.seconds * options.results;
      const int until = std::min(options.results, static_cast<int>(due) + 1);
      while (delivered < until) {
        QElapsedTimer step;
        step.start();
        frame->AddResult(search, delivered++);
        QCoreApplication::processEvents();  // as the main window's handler does
        longest_step = std::max(longest_step, step.nsecsElapsed());
      }
      if (delivered >= options.results) feed.stop();
    });
    feed.start();
    while (feed.isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double arrival_s = clock.nsecsElapsed() / 1e9;
    // Let the last batch reach the list and be painted.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double flood_ms = probe.LongestMs();
    worst_flood = std::max(worst_flood, flood_ms);
    std::printf(
        "round %d: %d rows shown, arrival %.2f s, longest stall %.1f ms, longest result step "
        "%.1f ms\n",
        round + 1, frame->lvwSearchResults->model()->rowCount(), arrival_s, flood_ms,
        static_cast<double>(longest_step) / 1e6);
    std::fflush(stdout);
  }

  // One user action on the full list is one uninterrupted piece of work.
  const int rows = frame->lvwSearchResults->model()->rowCount();
  const double sort_size = TimeMs([&] {
    frame->lvwSearchResultsColumnClick(static_cast<int>(TResultColumn::kSize));
    QCoreApplication::processEvents();
  });
  const double sort_name = TimeMs([&] {
    frame->lvwSearchResultsColumnClick(static_cast<int>(TResultColumn::kFileName));
    QCoreApplication::processEvents();
  });
  const double find_all = TimeMs([&] {
    frame->txtFindInResults->setText(QStringLiteral("no such text"));
    frame->cmdFindInResultsClick();
    QCoreApplication::processEvents();
  });
  probe.Start();
  const std::int32_t search = velmora::SharedState().current_search_id;
  for (int id = 0; id < options.results; ++id) {
    frame->UpdateResult(search, id);
    QCoreApplication::processEvents();
  }
  const double update_ms = probe.LongestMs();

  std::printf("sort %d rows by size: %.1f ms, by name: %.1f ms\n", rows, sort_size, sort_name);
  std::printf("find through %d rows without a match: %.1f ms\n", rows, find_all);
  std::printf("%d result updates: longest stall %.1f ms\n", options.results, update_ms);
  std::printf("worst stall while results arrive: %.1f ms (goal: at most 50 ms)\n", worst_flood);
  return worst_flood <= 50.0 ? 0 : 1;
}
