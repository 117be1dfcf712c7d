#include "net/gnuc_core.h"

#include "net/core_factory.h"
#include "net/event_source.h"
#include "net/gnuc_engine.h"

#include "net/core/transfer/download_manager.h"
#include "net/core/transfer/upload_manager.h"

#include <QDir>
#include <QMutex>

#include <limits>

namespace velmora::net {

namespace {

using EnginePtr = std::shared_ptr<GnucEngine>;

QMutex g_defaultsMutex;
GnucCoreOptions& defaults() {
  static GnucCoreOptions options;
  return options;
}

// The contract's numbers are 32-bit: larger values stop at the top.
std::int32_t clampInt(qint64 value) {
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

std::vector<std::int32_t> toVector(const QList<int>& ids) {
  return std::vector<std::int32_t>(ids.begin(), ids.end());
}

// Base of the plain sub-objects: IUnknown only, no reference counting.
template <typename Interface>
class Plain : public Interface {
 public:
  explicit Plain(EnginePtr engine) : m_engine(std::move(engine)) {}
  HResult QueryInterface(const Guid& iid, void** object) override {
    return queryPlain(this, iid, object);
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }

 protected:
  GnucEngine& engine() { return *m_engine; }

 private:
  EnginePtr m_engine;
};

// Base of the sub-objects that raise events through the engine's point.
template <typename Interface>
class Raising : public Interface {
 public:
  Raising(EnginePtr engine, std::shared_ptr<ConnectionPoint> point)
      : m_engine(std::move(engine)), m_events(this, std::move(point)) {}
  HResult QueryInterface(const Guid& iid, void** object) override {
    return m_events.query(iid, object);
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }

 protected:
  GnucEngine& engine() { return *m_engine; }

 private:
  EnginePtr m_engine;
  EventSource m_events;
};

class GnucPrefs final : public Plain<IGnucDNAPrefs> {
 public:
  using Plain::Plain;
  void put_MinConnections(std::int32_t v) override { engine().setMinConnections(v); }
  void put_MaxConnections(std::int32_t v) override { engine().setMaxConnections(v); }
  void put_MaxLeaves(std::int32_t v) override { engine().setMaxLeaves(v); }
  void put_MaxDownloads(std::int32_t v) override { engine().setMaxDownloads(v); }
  void put_MaxUploads(std::int32_t v) override { engine().setMaxUploads(v); }
  void put_DisableSharing(bool v) override { engine().setDisableSharing(v); }
};

class GnucNetwork final : public Raising<IGnucDNANetwork> {
 public:
  explicit GnucNetwork(const EnginePtr& engine) : Raising(engine, engine->networkEventsShared()) {}
  std::int32_t NodeStateCode(std::int32_t nodeId) override {
    return engine().nodeStateCode(nodeId);
  }
  std::int32_t ConnectionTotal() override { return engine().connectionTotal(); }
};

class GnucCache final : public Plain<IGnucDNACache> {
 public:
  using Plain::Plain;
  void NodeCacheLoad(const QString& p) override { engine().loadCache(GnucEngine::Cache::Node, p); }
  void UltraCacheLoad(const QString& p) override {
    engine().loadCache(GnucEngine::Cache::Ultra, p);
  }
  void WebCacheLoad(const QString& p) override { engine().loadCache(GnucEngine::Cache::Web, p); }
  void NodeCacheSave(const QString& p) override { engine().saveCache(GnucEngine::Cache::Node, p); }
  void UltraCacheSave(const QString& p) override {
    engine().saveCache(GnucEngine::Cache::Ultra, p);
  }
  void WebCacheSave(const QString& p) override { engine().saveCache(GnucEngine::Cache::Web, p); }
};

class GnucKept final : public Plain<IGnucDNAKept> {
 public:
  using Plain::Plain;
};

class GnucSearch final : public Raising<IGnucDNASearch> {
 public:
  explicit GnucSearch(const EnginePtr& engine) : Raising(engine, engine->searchEventsShared()) {}
  std::int32_t SearchStart(const QString& query) override { return engine().searchStart(query); }
  void SearchEnd(std::int32_t id) override { engine().searchEnd(id); }
  QString ResultFileName(std::int32_t s, std::int32_t r) override {
    return engine().resultFileName(s, r);
  }
  std::int32_t ResultFileSize(std::int32_t s, std::int32_t r) override {
    return clampInt(engine().resultFileSize(s, r));
  }
  std::int32_t ResultHostTotal(std::int32_t s, std::int32_t r) override {
    return engine().resultHostTotal(s, r);
  }
  std::int32_t ResultDownload(std::int32_t s, std::int32_t r) override {
    return engine().resultDownload(s, r);
  }
  std::int32_t ResultSchemaId(std::int32_t s, std::int32_t r) override {
    return engine().resultSchemaId(s, r);
  }
  QString ResultAttributeText(std::int32_t s, std::int32_t r, std::int32_t a) override {
    return engine().resultAttributeText(s, r, a);
  }
};

class GnucDownload final : public Raising<IGnucDNADownload> {
 public:
  explicit GnucDownload(const EnginePtr& engine)
      : Raising(engine, engine->downloadEventsShared()) {}
  std::vector<std::int32_t> DownloadIdList() override {
    return toVector(engine().downloads().downloadIds());
  }
  std::int32_t DownloadStateCode(std::int32_t id) override {
    return static_cast<std::int32_t>(info(id).state);
  }
  QString DownloadFileName(std::int32_t id) override { return info(id).fileName; }
  std::int32_t DownloadBytesDone(std::int32_t id) override {
    return clampInt(static_cast<qint64>(info(id).bytesDone));
  }
  std::int32_t DownloadBytesTotal(std::int32_t id) override {
    return clampInt(static_cast<qint64>(info(id).bytesTotal));
  }
  std::int32_t DownloadHostTotal(std::int32_t id) override { return info(id).hostTotal; }
  std::int32_t DownloadActiveHostTotal(std::int32_t id) override {
    return info(id).activeHostTotal;
  }
  std::int32_t DownloadByteRate(std::int32_t id) override {
    return clampInt(static_cast<qint64>(info(id).byteRate));
  }
  std::int32_t DownloadSecondsToGo(std::int32_t id) override { return info(id).secondsToGo; }
  void DownloadListPurge() override { engine().downloads().purge(); }
  void DownloadResume(std::int32_t id) override {
    info(id);
    engine().downloads().resume(id);
  }
  void DownloadPause(std::int32_t id) override {
    info(id);
    engine().downloads().pause(id);
  }
  void DownloadCancel(std::int32_t id) override {
    info(id);
    engine().downloads().cancel(id);
  }
  void DownloadSourceHunt(std::int32_t id) override {
    info(id);
    engine().downloads().sourceHunt(id);
  }

 private:
  netcore::DownloadInfo info(std::int32_t id) {
    auto found = engine().downloads().info(id);
    if (!found) throw EDispatchError(QStringLiteral("Unknown download ID"), E_INVALIDARG);
    return *found;
  }
};

class GnucUpload final : public Raising<IGnucDNAUpload> {
 public:
  explicit GnucUpload(const EnginePtr& engine) : Raising(engine, engine->uploadEventsShared()) {}
  std::vector<std::int32_t> UploadIdList() override {
    return toVector(engine().uploads().uploadIds());
  }
  std::int32_t UploadStateCode(std::int32_t id) override {
    return static_cast<std::int32_t>(info(id).state);
  }
  std::int32_t UploadBytesDone(std::int32_t id) override {
    return clampInt(static_cast<qint64>(info(id).bytesDone));
  }
  std::int32_t UploadBytesTotal(std::int32_t id) override {
    return clampInt(static_cast<qint64>(info(id).bytesTotal));
  }
  std::int32_t UploadByteRate(std::int32_t id) override {
    return clampInt(static_cast<qint64>(info(id).byteRate));
  }
  std::int32_t UploadSecondsToGo(std::int32_t id) override { return info(id).secondsToGo; }
  QString UploadFilePath(std::int32_t id) override { return info(id).filePath; }
  void UploadCancel(std::int32_t id) override {
    info(id);
    engine().uploads().cancel(id);
  }

 private:
  netcore::UploadInfo info(std::int32_t id) {
    auto found = engine().uploads().upload(id);
    if (!found) throw EDispatchError(QStringLiteral("Unknown upload ID"), E_INVALIDARG);
    return *found;
  }
};

class GnucMeta final : public Plain<IGnucDNAMeta> {
 public:
  using Plain::Plain;
  // The schemas are built in; the text names where others would load them.
  void SchemaSetup(const QString&) override {}
  std::vector<std::int32_t> SchemaAttributeIdList(std::int32_t schemaId) override {
    return GnucEngine::schemaAttributeIds(schemaId);
  }
  QString SchemaAttributeName(std::int32_t schemaId, std::int32_t attributeId) override {
    return GnucEngine::schemaAttributeName(schemaId, attributeId);
  }
};

}  // namespace

GnucCore::GnucCore(GnucCoreOptions options)
    : m_engine(std::make_shared<GnucEngine>(std::move(options))),
      m_network(std::make_shared<GnucNetwork>(m_engine)),
      m_cache(std::make_shared<GnucCache>(m_engine)),
      m_object7(std::make_shared<GnucKept>(m_engine)),
      m_prefs(std::make_shared<GnucPrefs>(m_engine)),
      m_search(std::make_shared<GnucSearch>(m_engine)),
      m_download(std::make_shared<GnucDownload>(m_engine)),
      m_upload(std::make_shared<GnucUpload>(m_engine)),
      m_object21(std::make_shared<GnucKept>(m_engine)),
      m_meta(std::make_shared<GnucMeta>(m_engine)) {}

GnucCore::~GnucCore() = default;

void GnucCore::setDefaultOptions(const GnucCoreOptions& options) {
  QMutexLocker lock(&g_defaultsMutex);
  defaults() = options;
}

GnucCoreOptions GnucCore::defaultOptions() {
  QMutexLocker lock(&g_defaultsMutex);
  return defaults();
}

QString GnucCore::defaultDataRoot() {
  const QString home = qEnvironmentVariable("VELMORA_HOME");
  if (!home.isEmpty()) return QDir::cleanPath(home);
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
  return QDir::cleanPath(base + QStringLiteral("/velmora"));
}

netcore::GnutellaNode& GnucCore::node() {
  return m_engine->node();
}
netcore::ShareIndex& GnucCore::shares() {
  return m_engine->shares();
}
netcore::DownloadManager& GnucCore::downloads() {
  return m_engine->downloads();
}
netcore::UploadManager& GnucCore::uploads() {
  return m_engine->uploads();
}
QString GnucCore::dataRoot() const {
  return m_engine->dataRoot();
}
int GnucCore::overlaySearchId(int searchId) const {
  return m_engine->overlaySearchId(searchId);
}

HResult GnucCore::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IGnucDNA) {
    *object = static_cast<IGnucDNA*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

QString GnucCore::CoreVersionText() {
  return QString::fromLatin1(kGnucCoreVersionText);
}
void GnucCore::put_TextProperty2(const QString& value) {
  m_engine->setRootText(value);
}
void GnucCore::put_ClientNameText(const QString& value) {
  m_engine->setClientName(value);
}
void GnucCore::put_ClientVersionText(const QString& value) {
  m_engine->setClientVersion(value);
}
void GnucCore::put_ClientVendorCode(const QString& value) {
  m_engine->setVendorCode(value);
}
void GnucCore::NetworkConnect() {
  m_engine->connectNetwork();
}
void GnucCore::NetworkDisconnect() {
  m_engine->disconnectNetwork();
}
bool GnucCore::NetworkConnectedFlag() {
  return m_engine->connectedFlag();
}

std::shared_ptr<IGnucDNANetwork> GnucCore::GetNetwork() {
  return m_network;
}
std::shared_ptr<IGnucDNACache> GnucCore::GetCache() {
  return m_cache;
}
std::shared_ptr<IGnucDNAKept> GnucCore::GetObject7() {
  return m_object7;
}
std::shared_ptr<IGnucDNAPrefs> GnucCore::GetPrefs() {
  return m_prefs;
}
std::shared_ptr<IGnucDNASearch> GnucCore::GetSearch() {
  return m_search;
}
std::shared_ptr<IGnucDNADownload> GnucCore::GetDownload() {
  return m_download;
}
std::shared_ptr<IGnucDNAUpload> GnucCore::GetUpload() {
  return m_upload;
}
std::shared_ptr<IGnucDNAKept> GnucCore::GetObject21() {
  return m_object21;
}
std::shared_ptr<IGnucDNAMeta> GnucCore::GetMeta() {
  return m_meta;
}

void registerBuiltInCores(CoreRegistry& registry) {
  registry.add(QString::fromLatin1(kGnucDNAClassIdText),
               CoreFactory([](const CoreHostSettings& settings) {
                 GnucCoreOptions options = GnucCore::defaultOptions();
                 if (!settings.dataRoot.isEmpty()) options.dataRoot = settings.dataRoot;
                 if (settings.listenPort) options.listenPort = *settings.listenPort;
                 if (settings.allowPrivateAddresses) {
                   options.allowPrivateAddresses = *settings.allowPrivateAddresses;
                 }
                 return std::make_shared<GnucCore>(std::move(options));
               }));
}

}  // namespace velmora::net

namespace velmora::net {
// The contract reports the servent's state codes unchanged.
static_assert(static_cast<int>(DownloadState::Complete) ==
              static_cast<int>(netcore::DownloadState::Complete));
static_assert(static_cast<int>(DownloadState::HashMismatch) ==
              static_cast<int>(netcore::DownloadState::HashMismatch));
static_assert(static_cast<int>(DownloadState::Paused) ==
              static_cast<int>(netcore::DownloadState::Paused));
static_assert(static_cast<int>(DownloadState::Cancelled) ==
              static_cast<int>(netcore::DownloadState::Cancelled));
static_assert(static_cast<int>(UploadState::Complete) ==
              static_cast<int>(netcore::UploadState::Complete));
static_assert(static_cast<int>(UploadState::Sending) ==
              static_cast<int>(netcore::UploadState::Sending));
}  // namespace velmora::net
