#include "net/scripted_core.h"

#include "net/event_source.h"

namespace velmora::net {

namespace {

using StatePtr = std::shared_ptr<ScriptedCoreState>;

QString argText(const QString& value) {
  return value;
}
QString argText(std::int32_t value) {
  return QString::number(value);
}
QString argText(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Records the call and throws when the test marked it as failing.
template <typename... Args>
void record(ScriptedCoreState& state, const char* name, const Args&... args) {
  QStringList parts;
  (parts.append(argText(args)), ...);
  const QString op = QString::fromLatin1(name);
  state.calls.append(op + QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')'));
  if (state.failing.contains(op)) {
    throw EDispatchError(QStringLiteral("%1 failed").arg(op), E_FAIL);
  }
}

const ScriptedCoreState::Result& resultOf(ScriptedCoreState& state, std::int32_t search,
                                          std::int32_t result) {
  const auto it = state.results.find({search, result});
  if (it == state.results.end()) throw EDispatchError(hresultMessage(E_INVALIDARG), E_INVALIDARG);
  return it->second;
}

ScriptedCoreState::Transfer& transferOf(std::map<std::int32_t, ScriptedCoreState::Transfer>& list,
                                        std::int32_t id) {
  const auto it = list.find(id);
  if (it == list.end()) throw EDispatchError(hresultMessage(E_INVALIDARG), E_INVALIDARG);
  return it->second;
}

std::vector<std::int32_t> idsOf(const std::map<std::int32_t, ScriptedCoreState::Transfer>& list) {
  std::vector<std::int32_t> ids;
  for (const auto& entry : list) ids.push_back(entry.first);
  return ids;
}

class ScriptedPrefs final : public IGnucDNAPrefs {
 public:
  explicit ScriptedPrefs(StatePtr state) : m_state(std::move(state)) {}
  HResult QueryInterface(const Guid& iid, void** object) override {
    return queryPlain(this, iid, object);
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  void put_MinConnections(std::int32_t v) override { put(kPrefsMinConnections, v); }
  void put_MaxConnections(std::int32_t v) override { put(kPrefsMaxConnections, v); }
  void put_MaxLeaves(std::int32_t v) override { put(kPrefsMaxLeaves, v); }
  void put_MaxDownloads(std::int32_t v) override { put(kPrefsMaxDownloads, v); }
  void put_MaxUploads(std::int32_t v) override { put(kPrefsMaxUploads, v); }
  void put_DisableSharing(bool v) override {
    record(*m_state, "DisableSharing", v);
    m_state->disableSharing = v;
  }

 private:
  void put(DispId id, std::int32_t value) {
    record(*m_state, "Pref", static_cast<std::int32_t>(id), value);
    m_state->prefs[id] = value;
  }
  StatePtr m_state;
};

class ScriptedNetwork final : public IGnucDNANetwork {
 public:
  explicit ScriptedNetwork(StatePtr state)
      : m_state(std::move(state)), m_events(this, DIID_INetworkEvent) {}
  HResult QueryInterface(const Guid& iid, void** object) override {
    return m_events.query(iid, object);
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  std::int32_t NodeStateCode(std::int32_t nodeId) override {
    record(*m_state, "NodeStateCode", nodeId);
    const auto it = m_state->nodeStates.find(nodeId);
    return it == m_state->nodeStates.end() ? 0 : it->second;
  }
  std::int32_t ConnectionTotal() override {
    record(*m_state, "ConnectionTotal");
    return m_state->connectionTotal;
  }
  ConnectionPoint& events() { return m_events.events(); }

 private:
  StatePtr m_state;
  EventSource m_events;
};

class ScriptedCache final : public IGnucDNACache {
 public:
  explicit ScriptedCache(StatePtr state) : m_state(std::move(state)) {}
  HResult QueryInterface(const Guid& iid, void** object) override {
    return queryPlain(this, iid, object);
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  void NodeCacheLoad(const QString& p) override { record(*m_state, "NodeCacheLoad", p); }
  void UltraCacheLoad(const QString& p) override { record(*m_state, "UltraCacheLoad", p); }
  void WebCacheLoad(const QString& p) override { record(*m_state, "WebCacheLoad", p); }
  void NodeCacheSave(const QString& p) override { record(*m_state, "NodeCacheSave", p); }
  void UltraCacheSave(const QString& p) override { record(*m_state, "UltraCacheSave", p); }
  void WebCacheSave(const QString& p) override { record(*m_state, "WebCacheSave", p); }

 private:
  StatePtr m_state;
};

class ScriptedKept final : public IGnucDNAKept {
 public:
  HResult QueryInterface(const Guid& iid, void** object) override {
    return queryPlain(this, iid, object);
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
};

class ScriptedSearch final : public IGnucDNASearch {
 public:
  explicit ScriptedSearch(StatePtr state)
      : m_state(std::move(state)), m_events(this, DIID_ISearchEvent) {}
  HResult QueryInterface(const Guid& iid, void** object) override {
    return m_events.query(iid, object);
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  std::int32_t SearchStart(const QString& query) override {
    record(*m_state, "SearchStart", query);
    return m_state->nextSearchId++;
  }
  void SearchEnd(std::int32_t id) override { record(*m_state, "SearchEnd", id); }
  QString ResultFileName(std::int32_t s, std::int32_t r) override {
    record(*m_state, "ResultFileName", s, r);
    return resultOf(*m_state, s, r).name;
  }
  std::int32_t ResultFileSize(std::int32_t s, std::int32_t r) override {
    record(*m_state, "ResultFileSize", s, r);
    return resultOf(*m_state, s, r).size;
  }
  std::int32_t ResultHostTotal(std::int32_t s, std::int32_t r) override {
    record(*m_state, "ResultHostTotal", s, r);
    return resultOf(*m_state, s, r).hosts;
  }
  std::int32_t ResultDownload(std::int32_t s, std::int32_t r) override {
    record(*m_state, "ResultDownload", s, r);
    const auto& result = resultOf(*m_state, s, r);
    const std::int32_t id = m_state->nextDownloadId++;
    ScriptedCoreState::Transfer download;
    download.name = result.name;
    download.total = result.size;
    download.hosts = result.hosts;
    m_state->downloads[id] = download;
    return id;
  }
  std::int32_t ResultSchemaId(std::int32_t s, std::int32_t r) override {
    record(*m_state, "ResultSchemaId", s, r);
    return resultOf(*m_state, s, r).schema;
  }
  QString ResultAttributeText(std::int32_t s, std::int32_t r, std::int32_t a) override {
    record(*m_state, "ResultAttributeText", s, r, a);
    const auto& attributes = resultOf(*m_state, s, r).attributes;
    const auto it = attributes.find(a);
    return it == attributes.end() ? QString() : it->second;
  }
  ConnectionPoint& events() { return m_events.events(); }

 private:
  StatePtr m_state;
  EventSource m_events;
};

class ScriptedDownload final : public IGnucDNADownload {
 public:
  explicit ScriptedDownload(StatePtr state)
      : m_state(std::move(state)), m_events(this, DIID_IDownloadEvent) {}
  HResult QueryInterface(const Guid& iid, void** object) override {
    return m_events.query(iid, object);
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  std::vector<std::int32_t> DownloadIdList() override {
    record(*m_state, "DownloadIdList");
    return idsOf(m_state->downloads);
  }
  std::int32_t DownloadStateCode(std::int32_t id) override {
    record(*m_state, "DownloadStateCode", id);
    return get(id).state;
  }
  QString DownloadFileName(std::int32_t id) override {
    record(*m_state, "DownloadFileName", id);
    return get(id).name;
  }
  std::int32_t DownloadBytesDone(std::int32_t id) override {
    record(*m_state, "DownloadBytesDone", id);
    return get(id).done;
  }
  std::int32_t DownloadBytesTotal(std::int32_t id) override {
    record(*m_state, "DownloadBytesTotal", id);
    return get(id).total;
  }
  std::int32_t DownloadHostTotal(std::int32_t id) override {
    record(*m_state, "DownloadHostTotal", id);
    return get(id).hosts;
  }
  std::int32_t DownloadActiveHostTotal(std::int32_t id) override {
    record(*m_state, "DownloadActiveHostTotal", id);
    return get(id).activeHosts;
  }
  std::int32_t DownloadByteRate(std::int32_t id) override {
    record(*m_state, "DownloadByteRate", id);
    return get(id).rate;
  }
  std::int32_t DownloadSecondsToGo(std::int32_t id) override {
    record(*m_state, "DownloadSecondsToGo", id);
    return get(id).secondsToGo;
  }
  void DownloadListPurge() override {
    record(*m_state, "DownloadListPurge");
    std::erase_if(m_state->downloads, [](const auto& entry) {
      const auto state = static_cast<DownloadState>(entry.second.state);
      return state == DownloadState::Complete || state == DownloadState::Cancelled ||
             state == DownloadState::FileError || state == DownloadState::HashMismatch;
    });
  }
  void DownloadResume(std::int32_t id) override {
    record(*m_state, "DownloadResume", id);
    get(id).state = static_cast<std::int32_t>(DownloadState::Connecting);
  }
  void DownloadPause(std::int32_t id) override {
    record(*m_state, "DownloadPause", id);
    get(id).state = static_cast<std::int32_t>(DownloadState::Paused);
  }
  void DownloadCancel(std::int32_t id) override {
    record(*m_state, "DownloadCancel", id);
    get(id).state = static_cast<std::int32_t>(DownloadState::Cancelled);
  }
  void DownloadSourceHunt(std::int32_t id) override {
    record(*m_state, "DownloadSourceHunt", id);
    get(id);
  }
  ConnectionPoint& events() { return m_events.events(); }

 private:
  ScriptedCoreState::Transfer& get(std::int32_t id) { return transferOf(m_state->downloads, id); }
  StatePtr m_state;
  EventSource m_events;
};

class ScriptedUpload final : public IGnucDNAUpload {
 public:
  explicit ScriptedUpload(StatePtr state)
      : m_state(std::move(state)), m_events(this, DIID_IUploadEvent) {}
  HResult QueryInterface(const Guid& iid, void** object) override {
    if (!m_state->uploadEventsOffered) return queryPlain(this, iid, object);
    return m_events.query(iid, object);
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  std::vector<std::int32_t> UploadIdList() override {
    record(*m_state, "UploadIdList");
    return idsOf(m_state->uploads);
  }
  std::int32_t UploadStateCode(std::int32_t id) override {
    record(*m_state, "UploadStateCode", id);
    return get(id).state;
  }
  std::int32_t UploadBytesDone(std::int32_t id) override {
    record(*m_state, "UploadBytesDone", id);
    return get(id).done;
  }
  std::int32_t UploadBytesTotal(std::int32_t id) override {
    record(*m_state, "UploadBytesTotal", id);
    return get(id).total;
  }
  std::int32_t UploadByteRate(std::int32_t id) override {
    record(*m_state, "UploadByteRate", id);
    return get(id).rate;
  }
  std::int32_t UploadSecondsToGo(std::int32_t id) override {
    record(*m_state, "UploadSecondsToGo", id);
    return get(id).secondsToGo;
  }
  QString UploadFilePath(std::int32_t id) override {
    record(*m_state, "UploadFilePath", id);
    return get(id).name;
  }
  void UploadCancel(std::int32_t id) override {
    record(*m_state, "UploadCancel", id);
    get(id).state = static_cast<std::int32_t>(UploadState::Cancelled);
  }
  ConnectionPoint* events() { return m_state->uploadEventsOffered ? &m_events.events() : nullptr; }

 private:
  ScriptedCoreState::Transfer& get(std::int32_t id) { return transferOf(m_state->uploads, id); }
  StatePtr m_state;
  EventSource m_events;
};

class ScriptedMeta final : public IGnucDNAMeta {
 public:
  explicit ScriptedMeta(StatePtr state) : m_state(std::move(state)) {}
  HResult QueryInterface(const Guid& iid, void** object) override {
    return queryPlain(this, iid, object);
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  void SchemaSetup(const QString& text) override { record(*m_state, "SchemaSetup", text); }
  std::vector<std::int32_t> SchemaAttributeIdList(std::int32_t schema) override {
    record(*m_state, "SchemaAttributeIdList", schema);
    std::vector<std::int32_t> ids;
    const auto it = m_state->schemas.find(schema);
    if (it == m_state->schemas.end()) return ids;
    for (const auto& attribute : it->second) ids.push_back(attribute.first);
    return ids;
  }
  QString SchemaAttributeName(std::int32_t schema, std::int32_t attribute) override {
    record(*m_state, "SchemaAttributeName", schema, attribute);
    const auto it = m_state->schemas.find(schema);
    if (it == m_state->schemas.end()) return {};
    for (const auto& [id, name] : it->second) {
      if (id == attribute) return name;
    }
    return {};
  }

 private:
  StatePtr m_state;
};

}  // namespace

class ScriptedCore::Objects {
 public:
  explicit Objects(const StatePtr& state)
      : prefs(std::make_shared<ScriptedPrefs>(state)),
        network(std::make_shared<ScriptedNetwork>(state)),
        cache(std::make_shared<ScriptedCache>(state)),
        object7(std::make_shared<ScriptedKept>()),
        search(std::make_shared<ScriptedSearch>(state)),
        download(std::make_shared<ScriptedDownload>(state)),
        upload(std::make_shared<ScriptedUpload>(state)),
        object21(std::make_shared<ScriptedKept>()),
        meta(std::make_shared<ScriptedMeta>(state)) {}
  std::shared_ptr<ScriptedPrefs> prefs;
  std::shared_ptr<ScriptedNetwork> network;
  std::shared_ptr<ScriptedCache> cache;
  std::shared_ptr<ScriptedKept> object7;
  std::shared_ptr<ScriptedSearch> search;
  std::shared_ptr<ScriptedDownload> download;
  std::shared_ptr<ScriptedUpload> upload;
  std::shared_ptr<ScriptedKept> object21;
  std::shared_ptr<ScriptedMeta> meta;
};

std::shared_ptr<ScriptedCore> makeScriptedCore(std::shared_ptr<ScriptedCoreState> state) {
  if (!state) state = std::make_shared<ScriptedCoreState>();
  const std::vector<std::pair<std::int32_t, QString>> attributes = {{1, QStringLiteral("title")},
                                                                    {2, QStringLiteral("artist")}};
  state->schemas.emplace(kSchemaAudio, attributes);
  state->schemas.emplace(kSchemaVideo, attributes);
  return std::make_shared<ScriptedCore>(std::move(state));
}

ScriptedCore::ScriptedCore(std::shared_ptr<ScriptedCoreState> state)
    : m_state(std::move(state)), m_objects(std::make_unique<Objects>(m_state)) {}

ScriptedCore::~ScriptedCore() = default;

ConnectionPoint* ScriptedCore::networkEvents() {
  return &m_objects->network->events();
}
ConnectionPoint* ScriptedCore::searchEvents() {
  return &m_objects->search->events();
}
ConnectionPoint* ScriptedCore::downloadEvents() {
  return &m_objects->download->events();
}
ConnectionPoint* ScriptedCore::uploadEvents() {
  return m_objects->upload->events();
}

HResult ScriptedCore::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IGnucDNA) {
    *object = static_cast<IGnucDNA*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

QString ScriptedCore::CoreVersionText() {
  record(*m_state, "CoreVersionText");
  return m_state->versionText;
}
void ScriptedCore::put_TextProperty2(const QString& value) {
  record(*m_state, "TextProperty2", value);
  m_state->textProperty2 = value;
}
void ScriptedCore::put_ClientNameText(const QString& value) {
  record(*m_state, "ClientNameText", value);
  m_state->clientName = value;
}
void ScriptedCore::put_ClientVersionText(const QString& value) {
  record(*m_state, "ClientVersionText", value);
  m_state->clientVersion = value;
}
void ScriptedCore::put_ClientVendorCode(const QString& value) {
  record(*m_state, "ClientVendorCode", value);
  m_state->vendorCode = value;
}
void ScriptedCore::NetworkConnect() {
  record(*m_state, "NetworkConnect");
  m_state->connected = true;
}
void ScriptedCore::NetworkDisconnect() {
  record(*m_state, "NetworkDisconnect");
  m_state->connected = false;
}
bool ScriptedCore::NetworkConnectedFlag() {
  record(*m_state, "NetworkConnectedFlag");
  return m_state->connected;
}

template <typename T>
std::shared_ptr<T> ScriptedCore::give(DispId dispId, const char* name,
                                      const std::shared_ptr<T>& object) {
  record(*m_state, name);
  if (m_state->missingObjects.count(dispId) != 0) return nullptr;
  return object;
}

std::shared_ptr<IGnucDNANetwork> ScriptedCore::GetNetwork() {
  return give<IGnucDNANetwork>(kCoreGetNetwork, "GetNetwork", m_objects->network);
}
std::shared_ptr<IGnucDNACache> ScriptedCore::GetCache() {
  return give<IGnucDNACache>(kCoreGetCache, "GetCache", m_objects->cache);
}
std::shared_ptr<IGnucDNAKept> ScriptedCore::GetObject7() {
  return give<IGnucDNAKept>(kCoreGetObject7, "GetObject7", m_objects->object7);
}
std::shared_ptr<IGnucDNAPrefs> ScriptedCore::GetPrefs() {
  return give<IGnucDNAPrefs>(kCoreGetPrefs, "GetPrefs", m_objects->prefs);
}
std::shared_ptr<IGnucDNASearch> ScriptedCore::GetSearch() {
  return give<IGnucDNASearch>(kCoreGetSearch, "GetSearch", m_objects->search);
}
std::shared_ptr<IGnucDNADownload> ScriptedCore::GetDownload() {
  return give<IGnucDNADownload>(kCoreGetDownload, "GetDownload", m_objects->download);
}
std::shared_ptr<IGnucDNAUpload> ScriptedCore::GetUpload() {
  return give<IGnucDNAUpload>(kCoreGetUpload, "GetUpload", m_objects->upload);
}
std::shared_ptr<IGnucDNAKept> ScriptedCore::GetObject21() {
  return give<IGnucDNAKept>(kCoreGetObject21, "GetObject21", m_objects->object21);
}
std::shared_ptr<IGnucDNAMeta> ScriptedCore::GetMeta() {
  return give<IGnucDNAMeta>(kCoreGetMeta, "GetMeta", m_objects->meta);
}

}  // namespace velmora::net
