#include "loopback_network.h"

#include "net/core/transfer/share_index.h"
#include "qt_app.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace velmora::net::testing {

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

QByteArray sha1OfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha1);
  hash.addData(&file);
  return hash.result();
}

void writePatternFile(const QString& path, qint64 size, int seed) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  QByteArray block(64 * 1024, '\0');
  quint32 state = static_cast<quint32>(seed) * 2654435761u + 1;
  for (qint64 written = 0; written < size;) {
    for (char& c : block) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    const qint64 n = std::min<qint64>(block.size(), size - written);
    file.write(block.constData(), n);
    written += n;
  }
}

LoopbackCore::LoopbackCore(const Setup& setup) {
  ensureApp();
  if (setup.dataRoot.isEmpty()) {
    m_tempDir = std::make_unique<QTemporaryDir>();
    m_root = m_tempDir->path();
  } else {
    m_root = setup.dataRoot;
  }
  GnucCoreOptions options;
  options.dataRoot = m_root;
  options.listenAddress = QHostAddress::LocalHost;
  options.listenPort = 0;
  options.mode = setup.mode;
  options.allowPrivateAddresses = true;
  options.disableSharing = setup.disableSharing;
  for (const quint16 peer : setup.peers) options.peers.append({QHostAddress::LocalHost, peer});
  m_core = std::make_shared<GnucCore>(options);
  m_search = m_core->GetSearch();
  m_download = m_core->GetDownload();
  m_upload = m_core->GetUpload();
  m_network = m_core->GetNetwork();
  m_prefs = m_core->GetPrefs();
  m_cache = m_core->GetCache();

  m_networkSink.OnChange = [this](auto, std::int32_t nodeId) {
    if (m_network->NodeStateCode(nodeId) == kNodeStateConnected) ++connectedEvents;
  };
  m_searchSink.OnResult = [this](auto, std::int32_t s, std::int32_t r) {
    resultEvents.emplace_back(s, r);
  };
  m_searchSink.OnUpdate = [this](auto, std::int32_t s, std::int32_t r) {
    updateEvents.emplace_back(s, r);
  };
  m_downloadSink.OnUpdate = [this](auto, std::int32_t id) { downloadEvents.insert(id); };
  m_uploadSink.OnUpdate = [this](auto, std::int32_t id) { uploadEvents.insert(id); };
  m_networkSink.Connect(m_network);
  m_searchSink.Connect(m_search);
  m_downloadSink.Connect(m_download);
  m_uploadSink.Connect(m_upload);

  m_core->put_TextProperty2(QStringLiteral("."));
  m_core->put_ClientNameText(QStringLiteral("Velmora"));
  m_core->put_ClientVersionText(QStringLiteral("1.0.0"));
  m_core->put_ClientVendorCode(QStringLiteral("VELM"));
  m_prefs->put_MaxConnections(30);
  m_prefs->put_MaxLeaves(42);
  m_prefs->put_MaxDownloads(4);
  m_prefs->put_MaxUploads(8);
  m_core->NetworkConnect();
}

LoopbackCore::~LoopbackCore() {
  m_networkSink.Disconnect();
  m_searchSink.Disconnect();
  m_downloadSink.Disconnect();
  m_uploadSink.Disconnect();
  m_search.reset();
  m_download.reset();
  m_upload.reset();
  m_network.reset();
  m_prefs.reset();
  m_cache.reset();
  m_core.reset();
}

bool LoopbackCore::share(const QString& name, qint64 size, int seed) {
  writePatternFile(QDir(downloadsDir()).filePath(name), size, seed);
  m_core->shares().rescan();
  const QString path = QDir(downloadsDir()).filePath(name);
  return waitFor(
      [&] {
        for (const auto& file : m_core->shares().files()) {
          if (file.path == path) return true;
        }
        return false;
      },
      10000);
}

bool LoopbackCore::shareCopyOf(const QString& source, const QString& name) {
  const QString path = QDir(downloadsDir()).filePath(name);
  if (!QFile::copy(source, path)) return false;
  m_core->shares().rescan();
  return waitFor(
      [&] {
        for (const auto& file : m_core->shares().files()) {
          if (file.path == path) return true;
        }
        return false;
      },
      10000);
}

int LoopbackCore::searchUntilResult(const QString& text, int timeoutMs, int settleMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    const int id = m_search->SearchStart(text);
    if (waitFor([&] { return !resultsOf(id).empty(); }, 1500)) {
      waitFor([] { return false; }, settleMs);
      return id;
    }
    m_search->SearchEnd(id);
  }
  return -1;
}

std::vector<std::int32_t> LoopbackCore::resultsOf(int searchId) const {
  std::vector<std::int32_t> ids;
  for (const auto& [s, r] : resultEvents) {
    if (s == searchId) ids.push_back(r);
  }
  return ids;
}

QString LoopbackCore::artistOf(int searchId, int resultId) {
  auto meta = m_core->GetMeta();
  const std::int32_t schema = m_search->ResultSchemaId(searchId, resultId);
  for (const std::int32_t attribute : meta->SchemaAttributeIdList(schema)) {
    if (meta->SchemaAttributeName(schema, attribute) == QLatin1String("artist")) {
      return m_search->ResultAttributeText(searchId, resultId, attribute);
    }
  }
  return {};
}

bool LoopbackCore::waitForDownloadState(int downloadId, DownloadState state, int timeoutMs) {
  return waitFor(
      [&] { return m_download->DownloadStateCode(downloadId) == static_cast<std::int32_t>(state); },
      timeoutMs);
}

}  // namespace velmora::net::testing
