// One QCoreApplication for every test of the binary: queued events need an
// event loop on the test thread.
#pragma once

#include <QCoreApplication>

namespace velmora::net::testing {

inline QCoreApplication& ensureApp() {
  static int argc = 1;
  static char name[] = "net_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() != nullptr ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  return *QCoreApplication::instance();
}

}  // namespace velmora::net::testing
