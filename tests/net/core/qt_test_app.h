// A QCoreApplication for socket tests (gtest_main creates none) and a helper
// that runs the event loop until a condition holds or a time limit passes.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <functional>

namespace velmora::netcore::test {

inline void ensureQtApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "netcore_tests";
  static char* argv[] = {name, nullptr};
  // Deliberately never destroyed: tearing Qt down during static destruction is fragile.
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  Q_UNUSED(app);
}

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QTest::qWait(5);
  }
  return true;
}

// Lets queued work run for a while (for checks that something does NOT happen).
inline void settle(int ms = 200) {
  QTest::qWait(ms);
}

}  // namespace velmora::netcore::test
