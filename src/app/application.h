// The program entry: single-instance refusal, shared state, splash, main window
// and the orderly way out, also taken on SIGTERM and SIGINT. TVelmoraApplication
// drops any exception that escapes an event handler, so one failing action never
// ends the program. GUI thread only.
#pragma once

#include <QApplication>

namespace velmora {

class TVelmoraApplication : public QApplication {
  Q_OBJECT
 public:
  TVelmoraApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

inline constexpr const char* kAlreadyRunningText = "Velmora is already running.";

// Runs the program; answers the process exit code.
int RunVelmora(int argc, char** argv);

}  // namespace velmora
