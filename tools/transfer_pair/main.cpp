// velmora-transfer-pair: runs the transfer side alone on loopback. One or
// more upload servers share a folder; a download manager fetches one file of
// it (by urn:sha1, from every server at once), verifies it and moves it into
// its own Downloads folder. Prints the throughput and the longest time the
// event loop was blocked. For benchmarks and for trying things by hand.
//
//   velmora-transfer-pair --share DIR --file NAME [--sources N] [--root DIR]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

#include "net/core/transfer/download_manager.h"
#include "net/core/transfer/share_index.h"
#include "net/core/transfer/upload_manager.h"

using namespace velmora::netcore;

namespace {

constexpr int kStallProbeMs = 5;

struct Server {
  std::unique_ptr<UploadManager> uploads;
  std::unique_ptr<QTcpServer> listener;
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
  ShareIndex shares(cli.value(QStringLiteral("share")),
                    scratch.filePath(QStringLiteral("hashes.txt")));
  QElapsedTimer clock;
  clock.start();
  shares.rescan();
  while (shares.pendingHashCount() > 0)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::optional<SharedFile> file;
  for (const SharedFile& f : shares.files()) {
    if (f.name == cli.value(QStringLiteral("file"))) file = f;
  }
  if (!file) {
    std::fprintf(stderr, "the file is not in the shared folder\n");
    return 2;
  }
  std::fprintf(stderr, "hashed the shared folder in %lld ms\n",
               static_cast<long long>(clock.elapsed()));

  const int sourceCount = std::max(1, cli.value(QStringLiteral("sources")).toInt());
  std::vector<Server> servers;
  for (int i = 0; i < sourceCount; ++i) {
    Server s;
    s.uploads = std::make_unique<UploadManager>(&shares);
    s.listener = std::make_unique<QTcpServer>();
    UploadManager* uploads = s.uploads.get();
    QTcpServer* listener = s.listener.get();
    QObject::connect(listener, &QTcpServer::newConnection, listener, [listener, uploads] {
      while (QTcpSocket* c = listener->nextPendingConnection()) uploads->takeHttpConnection(c, {});
    });
    if (!listener->listen(QHostAddress::LocalHost, 0)) return 1;
    servers.push_back(std::move(s));
  }

  DownloadManager downloads(root);
  int id = -1;
  for (const Server& s : servers) {
    SearchHit hit;
    hit.source.address = QHostAddress(QHostAddress::LocalHost);
    hit.source.port = s.listener->serverPort();
    hit.file = file->toHitFile();
    id = downloads.start(hit);
  }
  if (id < 0) return 1;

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

  clock.restart();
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
  const qint64 wireMs = std::max<qint64>(1, transferredAt < 0 ? totalMs : transferredAt);
  const auto info = downloads.info(id);
  const double mb = static_cast<double>(file->size) / (1024.0 * 1024.0);
  std::printf(
      "{\"state\": %d, \"bytes\": %llu, \"sources\": %d, \"transfer_ms\": %lld, "
      "\"total_ms\": %lld, \"transfer_mib_s\": %.1f, \"max_loop_stall_ms\": %lld, "
      "\"path\": \"%s\"}\n",
      static_cast<int>(info->state), static_cast<unsigned long long>(file->size), sourceCount,
      static_cast<long long>(wireMs), static_cast<long long>(totalMs), mb * 1000.0 / wireMs,
      static_cast<long long>(worstStallMs), qPrintable(info->completedPath));
  return rc;
}
