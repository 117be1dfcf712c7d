// velmora-transfer-pair: runs the transfer side alone on loopback. One or
// more upload servers share a folder; a download manager fetches one file of
// it (by urn:sha1, from every server at once), verifies it and moves it into
// its own Downloads folder. Prints the throughput and the longest time the
// event loop was blocked, beside that of an idle event loop on a thread of its
// own (the machine's scheduling noise). For benchmarks and trying things by hand.
//
//   velmora-transfer-pair --share DIR --file NAME [--sources N] [--root DIR]
//                         [--hash-cache FILE]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net/core/transfer/download_manager.h"
#include "net/core/transfer/share_index.h"
#include "net/core/transfer/upload_manager.h"

using namespace velmora::netcore;

namespace {

constexpr int kStallProbeMs = 5;

// The sharing side runs on a thread of its own, as it would in another
// process, so that the downloader's event loop is measured alone.
class ServerThread : public QThread {
 public:
  ServerThread(QString folder, QString name, QString cacheFile, int servers)
      : folder_(std::move(folder)),
        name_(std::move(name)),
        cache_(std::move(cacheFile)),
        count_(servers) {}

  // Blocks until the servers listen; empty file when the name is not shared.
  void startAndWait() {
    start();
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  std::optional<SharedFile> file() const { return file_; }
  QList<quint16> ports() const { return ports_; }
  qint64 hashMs() const { return hashMs_; }

 protected:
  void run() override {
    ShareIndex shares(folder_, cache_);
    QElapsedTimer clock;
    clock.start();
    shares.rescan();
    while (shares.pendingHashCount() > 0) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    hashMs_ = clock.elapsed();
    for (const SharedFile& f : shares.files()) {
      if (f.name == name_) file_ = f;
    }
    std::vector<std::unique_ptr<UploadManager>> uploads;
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    for (int i = 0; file_ && i < count_; ++i) {
      uploads.push_back(std::make_unique<UploadManager>(&shares));
      listeners.push_back(std::make_unique<QTcpServer>());
      UploadManager* u = uploads.back().get();
      QTcpServer* l = listeners.back().get();
      QObject::connect(l, &QTcpServer::newConnection, l, [l, u] {
        while (QTcpSocket* c = l->nextPendingConnection()) u->takeHttpConnection(c, {});
      });
      if (l->listen(QHostAddress::LocalHost, 0)) ports_.append(l->serverPort());
    }
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_one();
    exec();
  }

 private:
  QString folder_;
  QString name_;
  QString cache_;
  int count_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::optional<SharedFile> file_;
  QList<quint16> ports_;
  qint64 hashMs_ = 0;
};

// Longest gap between two ticks of a short timer on an event loop with
// nothing else to do: the machine's own scheduling delay, the floor under the
// downloader's figure when other programs keep the cores busy.
class IdleProbe : public QThread {
 public:
  qint64 worstStallMs() const { return worst_.load(); }

 protected:
  void run() override {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      worst_.store(std::max(worst_.load(), now - last - kStallProbeMs));
      last = now;
    });
    probe.start(kStallProbeMs);
    exec();
  }

 private:
  std::atomic<qint64> worst_{0};
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser cli;
  cli.setApplicationDescription(
      QStringLiteral("Downloads a shared file over loopback between the transfer parts."));
  cli.addHelpOption();
  cli.addOption(
      {QStringLiteral("share"), QStringLiteral("Folder to share."), QStringLiteral("dir")});
  cli.addOption({QStringLiteral("file"), QStringLiteral("File name in that folder."),
                 QStringLiteral("name")});
  cli.addOption({QStringLiteral("sources"), QStringLiteral("Upload servers (default 1)."),
                 QStringLiteral("n"), QStringLiteral("1")});
  cli.addOption({QStringLiteral("hash-cache"),
                 QStringLiteral("Hash cache of the shared folder, kept between runs (default: "
                                "a temporary file, so the folder is hashed every time)."),
                 QStringLiteral("file")});
  cli.addOption({QStringLiteral("root"),
                 QStringLiteral("Data root of the downloader (default: a temporary folder)."),
                 QStringLiteral("dir")});
  cli.process(app);
  if (!cli.isSet(QStringLiteral("share")) || !cli.isSet(QStringLiteral("file"))) {
    std::fprintf(stderr, "--share and --file are required\n");
    return 2;
  }

  QTemporaryDir scratch;
  const QString root =
      cli.isSet(QStringLiteral("root")) ? cli.value(QStringLiteral("root")) : scratch.path();
  const int sourceCount = std::max(1, cli.value(QStringLiteral("sources")).toInt());
  const QString hashCache = cli.isSet(QStringLiteral("hash-cache"))
                                ? cli.value(QStringLiteral("hash-cache"))
                                : scratch.filePath(QStringLiteral("hashes.txt"));
  ServerThread server(cli.value(QStringLiteral("share")), cli.value(QStringLiteral("file")),
                      hashCache, sourceCount);
  server.startAndWait();
  const auto file = server.file();
  if (!file) {
    std::fprintf(stderr, "the file is not in the shared folder\n");
    server.quit();
    server.wait();
    return 2;
  }
  std::fprintf(stderr, "hashed the shared folder in %lld ms\n",
               static_cast<long long>(server.hashMs()));

  DownloadManager downloads(root);
  int id = -1;
  for (quint16 port : server.ports()) {
    SearchHit hit;
    hit.source.address = QHostAddress(QHostAddress::LocalHost);
    hit.source.port = port;
    hit.file = file->toHitFile();
    id = downloads.start(hit);
  }
  if (id < 0) {
    server.quit();
    server.wait();
    return 1;
  }

  // Longest gap between two ticks of a short timer: how long the loop was blocked.
  qint64 worstStallMs = 0;
  QElapsedTimer probeClock;
  probeClock.start();
  qint64 lastProbe = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = probeClock.elapsed();
    worstStallMs = std::max(worstStallMs, now - lastProbe - kStallProbeMs);
    lastProbe = now;
  });
  probe.start(kStallProbeMs);
  IdleProbe idleProbe;
  idleProbe.start();

  QElapsedTimer clock;
  clock.start();
  qint64 transferredAt = -1;
  QObject::connect(&downloads, &DownloadManager::downloadChanged, [&](int changed) {
    const auto info = downloads.info(changed);
    if (!info) return;
    if (info->state == DownloadState::Verifying && transferredAt < 0)
      transferredAt = clock.elapsed();
    if (isFinished(info->state)) app.exit(info->state == DownloadState::Complete ? 0 : 1);
  });
  const int rc = QCoreApplication::exec();
  const qint64 totalMs = std::max<qint64>(1, clock.elapsed());
  idleProbe.quit();
  idleProbe.wait();
  server.quit();
  server.wait();
  const qint64 wireMs = std::max<qint64>(1, transferredAt < 0 ? totalMs : transferredAt);
  const auto info = downloads.info(id);
  const double mb = static_cast<double>(file->size) / (1024.0 * 1024.0);
  std::printf(
      "{\"state\": %d, \"bytes\": %llu, \"sources\": %d, \"transfer_ms\": %lld, "
      "\"total_ms\": %lld, \"transfer_mib_s\": %.1f, \"max_loop_stall_ms\": %lld, "
      "\"idle_loop_stall_ms\": %lld, \"path\": \"%s\"}\n",
      static_cast<int>(info->state), static_cast<unsigned long long>(file->size), sourceCount,
      static_cast<long long>(wireMs), static_cast<long long>(totalMs), mb * 1000.0 / wireMs,
      static_cast<long long>(worstStallMs), static_cast<long long>(idleProbe.worstStallMs()),
      qPrintable(info->completedPath));
  return rc;
}
