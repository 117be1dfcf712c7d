#include "app/application.h"

#include <QPointer>
#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/app_artwork.h"
#include "app/app_paths.h"
#include "app/dialogs.h"
#include "app/main_form.h"
#include "app/shared_state.h"
#include "app/single_instance.h"
#include "app/splash_form.h"

namespace velmora {
namespace {

std::array<int, 2> signal_pipe = {-1, -1};

extern "C" void OnTerminationSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here: the GUI thread does the rest.
  [[maybe_unused]] const auto written = ::write(signal_pipe[0], &byte, 1);
}

// Turns SIGTERM and SIGINT into a call of `on_signal` on the GUI thread.
class TSignalBridge {
 public:
  explicit TSignalBridge(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe.data()) != 0) return;
    // The handler must never block, even when signals pile up unread.
    ::fcntl(signal_pipe[0], F_SETFL, ::fcntl(signal_pipe[0], F_GETFL) | O_NONBLOCK);
    notifier_ = std::make_unique<QSocketNotifier>(signal_pipe[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      char buffer[16];
      [[maybe_unused]] const auto got = ::read(signal_pipe[1], buffer, sizeof buffer);
      if (on_signal_) on_signal_();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
  }
  ~TSignalBridge() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    notifier_.reset();
    for (int& fd : signal_pipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  TSignalBridge(const TSignalBridge&) = delete;
  TSignalBridge& operator=(const TSignalBridge&) = delete;

 private:
  std::function<void()> on_signal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

TVelmoraApplication::TVelmoraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TVelmoraApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // A failed action leaves the window as it was; the program goes on.
    return false;
  }
}

int RunVelmora(int argc, char** argv) {
  TVelmoraApplication app(argc, argv);
  TSingleInstance instance;
  if (instance.IsAlreadyRunning()) {
    ShowMessageBox(nullptr, QLatin1String(kAlreadyRunningText), QStringLiteral("Velmora"),
                   QMessageBox::Information, QMessageBox::Ok);
    return 0;
  }
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  QApplication::setDesktopFileName(QStringLiteral("velmora"));
  QApplication::setWindowIcon(MakeAppIcon());
  QApplication::setQuitOnLastWindowClosed(false);

  bool quit_requested = false;
  QPointer<TfrmSplash> splash_window;
  QPointer<TfrmMain> main_window;
  TSignalBridge signals_bridge([&] {
    quit_requested = true;
    if (splash_window) splash_window->accept();
    if (main_window) main_window->RequestExit();
  });

  const QStringList arguments = QCoreApplication::arguments();
  InitSharedState(ResolveAppPaths(arguments), QCoreApplication::applicationFilePath());

  {
    TfrmSplash splash;
    splash_window = &splash;
    RunModal(splash);
  }

  int code = 0;
  if (!quit_requested) {
    TfrmMain window(HasMinimizeSwitch(arguments));
    main_window = &window;
    QApplication::setWindowIcon(window.windowIcon());
    // The loop ends when the window really closes (an exit request).
    QObject::connect(&window, &TfrmMain::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.show();
    code = QApplication::exec();
  }
  DoneSharedState();
  return code;
}

}  // namespace velmora
