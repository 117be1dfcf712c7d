// What the window benchmarks share: waiting on the event loop, a velmora-node
// peer on 127.0.0.1 that shares a folder, and a client data root whose seed
// file points at it.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

#include "app/app_paths.h"
#include "app/shared_state.h"

namespace velmora::bench {

inline bool WaitFor(const std::function<bool()>& condition, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// A velmora-node on 127.0.0.1 with its data root; stopped when destroyed.
class BenchPeer {
 public:
  BenchPeer() {
    QObject::connect(&process_, &QProcess::readyReadStandardError,
                     [this] { log_ += process_.readAllStandardError(); });
  }
  ~BenchPeer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
  }
  BenchPeer(const BenchPeer&) = delete;
  BenchPeer& operator=(const BenchPeer&) = delete;

  // Starts the node on `root` (its Downloads/ is shared) and waits until it
  // shares `files` files; answers its port, or empty on failure.
  QString Start(const QString& node, const QString& root, const QStringList& extra, int files) {
    QDir().mkpath(root + QStringLiteral("/Downloads"));
    const QString port_file = root + QStringLiteral("/port");
    process_.start(node, QStringList{QStringLiteral("--root"), root, QStringLiteral("--listen"),
                                     QStringLiteral("127.0.0.1:0"), QStringLiteral("--port-file"),
                                     port_file, QStringLiteral("--run-seconds"),
                                     QStringLiteral("3600")} +
                             extra);
    const QByteArray sharing = "sharing " + QByteArray::number(files) + " file(s)";
    if (!process_.waitForStarted(10000) ||
        !WaitFor([&] { return log_.contains(sharing); }, 600000)) {
      std::fprintf(stderr, "a peer did not start sharing\n%s", log_.constData());
      return {};
    }
    QFile port(port_file);
    if (!port.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(port.readAll()).trimmed();
  }

 private:
  QProcess process_;
  QByteArray log_;
};

// The shared state of a client on `work`/client that joins 127.0.0.1:`port`
// through its seed file and fetches nothing.
inline void InitBenchClient(const QString& work, const QString& port) {
  TAppPaths paths;
  paths.data_root = work + QStringLiteral("/client/");
  paths.config_dir = work + QStringLiteral("/config");
  QDir().mkpath(paths.data_root + QStringLiteral("Data"));
  InitSharedState(paths, QCoreApplication::applicationFilePath());
  TAppOptions& options = *SharedState().options;
  options.UpdateServer.clear();
  options.AllowLocalPeers = true;
  options.ListenPort = 0;
  QFile seed(paths.data_root + QStringLiteral("Data/ultracachedefault.net"));
  if (seed.open(QIODevice::WriteOnly)) seed.write(QStringLiteral("127.0.0.1:%1\r\n").arg(port).toUtf8());
}

}  // namespace velmora::bench
