// velmora-node: the network core without a window. Drives the core through
// the same contract and event sinks as the desktop program.
#include "net/core_factory.h"
#include "net/gnuc_core.h"
#include "net/gnucdna_events.h"
#include "net/core/transfer/browse_host_client.h"
#include "net/core/urn.h"
#include "node_options.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>

namespace velmora::node {
namespace {

using namespace velmora::net;

std::atomic<bool> g_interrupted{false};

void onSignal(int) {
  g_interrupted = true;
}

void logLine(const QString& line) {
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz"));
  std::fprintf(stderr, "%s %s\n", qPrintable(stamp), qPrintable(line));
  std::fflush(stderr);
}

constexpr int kLoopProbeMs = 10;
constexpr int kReportedStallMs = 50;
constexpr int kSearchDelayMs = 1000;  // lets leaves' routing tables reach the ultrapeers

class NodeApp : public QObject {
 public:
  explicit NodeApp(NodeOptions options) : m_options(std::move(options)) {}
  ~NodeApp() override { shutdown(); }

  // Returns false (with a message logged) when the core cannot start.
  bool start();

 private:
  void onNodeChange(std::int32_t nodeId);
  void startSearch();
  void finishSearch();
  void onDownloadUpdate(std::int32_t id);
  void onUploadUpdate(std::int32_t id);
  QString artistOf(std::int32_t resultId);
  QString cachePath(const char* name) const {
    return QDir(m_options.core.dataRoot).filePath(QStringLiteral("Data/") + QLatin1String(name));
  }
  void quit(int code);
  void shutdown();

  NodeOptions m_options;
  std::unique_ptr<TGnucDNACore> m_core;
  GnucCore* m_gnuc = nullptr;
  TGnucDNAINetworkEvent m_networkSink;
  TGnucDNAISearchEvent m_searchSink;
  TGnucDNAIDownloadEvent m_downloadSink;
  TGnucDNAIUploadEvent m_uploadSink;
  bool m_searchScheduled = false;
  std::int32_t m_searchId = -1;
  QElapsedTimer m_searchClock;
  QElapsedTimer m_downloadClock;
  std::vector<std::int32_t> m_resultIds;
  std::int32_t m_downloadId = -1;
  std::map<std::int32_t, std::int32_t> m_uploadStates;
  QTimer m_loopProbe;
  QElapsedTimer m_loopClock;
  qint64 m_loopLast = 0;
  qint64 m_loopWorst = 0;
};

bool NodeApp::start() {
  GnucCoreOptions coreOptions = m_options.core;
  coreOptions.log = logLine;
  GnucCore::setDefaultOptions(coreOptions);
  try {
    m_core = CreateCore();
    m_gnuc = dynamic_cast<GnucCore*>(m_core->Core.get());
    if (m_gnuc == nullptr) throw EDispatchError(QStringLiteral("not the program's own core"));
    IGnucDNA& core = *m_core->Core;
    core.put_TextProperty2(QStringLiteral("."));
    core.put_ClientNameText(QStringLiteral("Velmora"));
    core.put_ClientVersionText(QStringLiteral("1.0.0"));
    core.put_ClientVendorCode(QStringLiteral("VELM"));
    m_networkSink.setObjectName(QStringLiteral("dnaINetworkEvent"));
    m_searchSink.setObjectName(QStringLiteral("dnaISearchEvent"));
    m_downloadSink.setObjectName(QStringLiteral("dnaIDownloadEvent"));
    m_uploadSink.setObjectName(QStringLiteral("dnaIUploadEvent"));
    m_networkSink.OnChange = [this](auto, std::int32_t id) { onNodeChange(id); };
    m_searchSink.OnResult = [this](auto, std::int32_t s, std::int32_t r) {
      if (s != m_searchId) return;
      if (m_resultIds.empty()) {
        logLine(QStringLiteral("first result after %1 ms").arg(m_searchClock.elapsed()));
      }
      m_resultIds.push_back(r);
    };
    m_downloadSink.OnUpdate = [this](auto, std::int32_t id) { onDownloadUpdate(id); };
    m_uploadSink.OnUpdate = [this](auto, std::int32_t id) { onUploadUpdate(id); };
    m_networkSink.Connect(m_core->Network);
    m_searchSink.Connect(m_core->Search);
    m_downloadSink.Connect(m_core->Download);
    m_uploadSink.Connect(m_core->Upload);
    m_core->Meta->SchemaSetup(QStringLiteral("Meta"));
    // Missing cache files count as empty.
    if (QFile::exists(cachePath("cache.net"))) m_core->Cache->NodeCacheLoad(cachePath("cache.net"));
    if (QFile::exists(cachePath("ultracache.net"))) {
      m_core->Cache->UltraCacheLoad(cachePath("ultracache.net"));
    }
    if (QFile::exists(cachePath("webcache.net"))) {
      m_core->Cache->WebCacheLoad(cachePath("webcache.net"));
    }
    m_core->Prefs->put_MinConnections(10);
    m_core->Prefs->put_MaxConnections(32);
    m_core->Prefs->put_MaxLeaves(42);
    m_core->Prefs->put_MaxDownloads(4);
    m_core->Prefs->put_MaxUploads(8);
    m_core->Prefs->put_DisableSharing(m_options.core.disableSharing);
    core.NetworkConnect();
  } catch (const std::exception& error) {
    logLine(QStringLiteral("cannot start the core: %1").arg(QString::fromUtf8(error.what())));
    return false;
  }
  const quint16 port = m_gnuc->node().listenPort();
  logLine(QStringLiteral("listening on %1:%2, data root %3")
              .arg(m_options.core.listenAddress.toString())
              .arg(port)
              .arg(m_gnuc->dataRoot()));
  if (!m_options.portFile.isEmpty()) {
    QFile file(m_options.portFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QByteArray::number(port));
  }

  if (m_options.measureLoop) {
    m_loopClock.start();
    m_loopProbe.setInterval(kLoopProbeMs);
    connect(&m_loopProbe, &QTimer::timeout, this, [this] {
      const qint64 now = m_loopClock.elapsed();
      const qint64 stall = now - m_loopLast - kLoopProbeMs;
      if (stall > kReportedStallMs) logLine(QStringLiteral("event loop stalled %1 ms").arg(stall));
      m_loopWorst = std::max(m_loopWorst, stall);
      m_loopLast = now;
    });
    m_loopProbe.start();
  }
  if (m_options.runSeconds > 0) {
    QTimer::singleShot(m_options.runSeconds * 1000, this, [this] {
      logLine(QStringLiteral("run time over"));
      quit(m_options.searchText.isEmpty() ? 0 : 1);
    });
  }
  auto* interruptPoll = new QTimer(this);
  connect(interruptPoll, &QTimer::timeout, this, [this] {
    if (g_interrupted) quit(0);
  });
  interruptPoll->start(200);
  return true;
}

void NodeApp::onNodeChange(std::int32_t nodeId) {
  if (!m_core) return;
  const std::int32_t state = m_core->Network->NodeStateCode(nodeId);
  logLine(QStringLiteral("node %1: state %2, %3 connection(s)")
              .arg(nodeId)
              .arg(state)
              .arg(m_core->Network->ConnectionTotal()));
  if (state != kNodeStateConnected || m_options.searchText.isEmpty() || m_searchScheduled) return;
  m_searchScheduled = true;
  QTimer::singleShot(kSearchDelayMs, this, [this] { startSearch(); });
}

void NodeApp::startSearch() {
  m_searchClock.start();
  m_searchId = m_core->Search->SearchStart(m_options.searchText);
  logLine(QStringLiteral("searching for \"%1\"").arg(m_options.searchText));
  QTimer::singleShot(m_options.waitSeconds * 1000, this, [this] { finishSearch(); });
}

QString NodeApp::artistOf(std::int32_t resultId) {
  const std::int32_t schema = m_core->Search->ResultSchemaId(m_searchId, resultId);
  for (const std::int32_t attribute : m_core->Meta->SchemaAttributeIdList(schema)) {
    if (m_core->Meta->SchemaAttributeName(schema, attribute)
            .compare(QLatin1String("artist"), Qt::CaseInsensitive) == 0) {
      return m_core->Search->ResultAttributeText(m_searchId, resultId, attribute);
    }
  }
  return {};
}

void NodeApp::finishSearch() {
  std::printf("# id\tname\tsize\thosts\tartist\n");
  std::int32_t best = -1;
  std::int32_t bestHosts = 0;
  for (const std::int32_t id : m_resultIds) {
    const QString name = m_core->Search->ResultFileName(m_searchId, id);
    const std::int32_t size = m_core->Search->ResultFileSize(m_searchId, id);
    const std::int32_t hosts = m_core->Search->ResultHostTotal(m_searchId, id);
    QString artist = artistOf(id);
    if (artist.isEmpty()) artist = QStringLiteral("unknown");
    std::printf("%d\t%s\t%d\t%d\t%s\n", id, qPrintable(name), size, hosts, qPrintable(artist));
    if (hosts > bestHosts) {
      best = id;
      bestHosts = hosts;
    }
  }
  std::fflush(stdout);
  logLine(QStringLiteral("%1 result(s)").arg(m_resultIds.size()));
  if (m_options.downloadChoice.isEmpty()) {
    quit(0);
    return;
  }
  const std::int32_t chosen =
      m_options.downloadChoice == QLatin1String("best") ? best : m_options.downloadChoice.toInt();
  try {
    m_downloadClock.start();
    m_downloadId = m_core->Search->ResultDownload(m_searchId, chosen);
  } catch (const std::exception& error) {
    logLine(QStringLiteral("cannot download result %1: %2")
                .arg(chosen)
                .arg(QString::fromUtf8(error.what())));
    quit(1);
    return;
  }
  QTimer::singleShot(m_options.downloadTimeoutSeconds * 1000, this, [this] {
    logLine(QStringLiteral("download timed out"));
    quit(1);
  });
}

void NodeApp::onDownloadUpdate(std::int32_t id) {
  IGnucDNADownload& d = *m_core->Download;
  const std::int32_t state = d.DownloadStateCode(id);
  logLine(QStringLiteral("download %1 \"%2\": state %3, %4 of %5 bytes, %6 of %7 hosts, %8 B/s")
              .arg(id)
              .arg(d.DownloadFileName(id))
              .arg(state)
              .arg(d.DownloadBytesDone(id))
              .arg(d.DownloadBytesTotal(id))
              .arg(d.DownloadActiveHostTotal(id))
              .arg(d.DownloadHostTotal(id))
              .arg(d.DownloadByteRate(id)));
  if (id != m_downloadId) return;
  if (state == static_cast<std::int32_t>(DownloadState::Complete)) {
    const QString path =
        QDir(m_gnuc->dataRoot()).filePath(QStringLiteral("Downloads/") + d.DownloadFileName(id));
    const qint64 ms = std::max<qint64>(1, m_downloadClock.elapsed());
    logLine(QStringLiteral("download finished in %1 ms (%2 MB/s)")
                .arg(ms)
                .arg(static_cast<double>(d.DownloadBytesTotal(id)) / 1048576.0 * 1000.0 /
                         static_cast<double>(ms),
                     0, 'f', 1));
    std::printf("downloaded\t%s\n", qPrintable(path));
    std::fflush(stdout);
    quit(0);
  } else if (state >= static_cast<std::int32_t>(DownloadState::Cancelled)) {
    quit(1);
  }
}

void NodeApp::onUploadUpdate(std::int32_t id) {
  IGnucDNAUpload& u = *m_core->Upload;
  const std::int32_t state = u.UploadStateCode(id);
  // One line per state change: bytes flow too often to log each step.
  auto [it, inserted] = m_uploadStates.emplace(id, state);
  if (!inserted && it->second == state) return;
  it->second = state;
  logLine(QStringLiteral("upload %1 \"%2\": state %3, %4 of %5 bytes")
              .arg(id)
              .arg(u.UploadFilePath(id))
              .arg(state)
              .arg(u.UploadBytesDone(id))
              .arg(u.UploadBytesTotal(id)));
}

void NodeApp::quit(int code) {
  QCoreApplication::exit(code);
}

void NodeApp::shutdown() {
  if (!m_core) return;
  if (m_options.measureLoop) {
    logLine(QStringLiteral("event loop: longest stall %1 ms").arg(m_loopWorst));
  }
  try {
    if (m_searchId >= 0) m_core->Search->SearchEnd(m_searchId);
    m_core->Core->NetworkDisconnect();
    QDir().mkpath(QDir(m_gnuc->dataRoot()).filePath(QStringLiteral("Data")));
    m_core->Cache->NodeCacheSave(cachePath("cache.net"));
    m_core->Cache->UltraCacheSave(cachePath("ultracache.net"));
    m_core->Cache->WebCacheSave(cachePath("webcache.net"));
  } catch (const std::exception& error) {
    logLine(QStringLiteral("while stopping: %1").arg(QString::fromUtf8(error.what())));
  }
  m_networkSink.Disconnect();
  m_searchSink.Disconnect();
  m_downloadSink.Disconnect();
  m_uploadSink.Disconnect();
  m_gnuc = nullptr;
  ReleaseCore(m_core);
}

}  // namespace
}  // namespace velmora::node

namespace velmora::node {
namespace {

// --browse: one line per shared file on standard output ("browsed", size, URN, name).
int browseHost(const QPair<QHostAddress, quint16>& host) {
  netcore::BrowseHostClient client;
  client.setUserAgent(QStringLiteral("Velmora/1.0.0"));
  int code = 1;
  QObject::connect(&client, &netcore::BrowseHostClient::finished,
                   [&](const QList<netcore::SearchHit>& files, const QString& error) {
                     if (!error.isEmpty()) {
                       logLine(QStringLiteral("browse failed: %1").arg(error));
                     } else {
                       for (const netcore::SearchHit& hit : files) {
                         std::printf("browsed\t%llu\t%s\t%s\n",
                                     static_cast<unsigned long long>(hit.file.size),
                                     qPrintable(netcore::sha1ToUrn(hit.file.sha1)),
                                     qPrintable(hit.file.name));
                       }
                       std::fflush(stdout);
                       logLine(QStringLiteral("%1 file(s) shared by %2:%3")
                                   .arg(files.size())
                                   .arg(host.first.toString())
                                   .arg(host.second));
                       code = 0;
                     }
                     QCoreApplication::exit(code);
                   });
  if (!client.browse({host.first, host.second})) return 1;
  return QCoreApplication::exec() == 0 ? code : 1;
}

}  // namespace
}  // namespace velmora::node

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("velmora-node"));
  velmora::node::NodeOptions options;
  QString error;
  bool helpShown = false;
  if (!velmora::node::parseNodeOptions(QCoreApplication::arguments(), options, error, helpShown)) {
    std::fprintf(helpShown ? stdout : stderr, "%s\n", qPrintable(error));
    return helpShown ? 0 : 2;
  }
  if (options.browseHost) return velmora::node::browseHost(*options.browseHost);
  std::signal(SIGINT, velmora::node::onSignal);
  std::signal(SIGTERM, velmora::node::onSignal);
  velmora::node::NodeApp node(options);
  if (!node.start()) return 1;
  return QCoreApplication::exec();
}
