/*
 * Runs a file-sharing servent behind a dispatch-style interface. ensureStarted builds the share
 * index, overlay node, upload manager and download manager on first use, wires them to each other,
 * and turns node, download and upload signals into events posted on four connection points.
 * Searches get increasing IDs of their own, mapped to overlay IDs. Incoming hits are grouped per
 * search into results keyed by hash, or by name and size, with merged metadata and one hit per
 * host. Settings made before start are stored and fed into the parts when they are built; after
 * start the setters push them to the live parts.
 */
#include "net/gnuc_engine.h"

#include "net/shared_file_metadata.h"

#include "net/core/gnutella_node.h"
#include "net/core/transfer/download_manager.h"
#include "net/core/transfer/share_index.h"
#include "net/core/transfer/upload_manager.h"
#include "net/core/urn.h"

#include <QDir>

#include <algorithm>

namespace velmora::net {

using netcore::DownloadManager;
using netcore::GnutellaNode;
using netcore::SearchHit;
using netcore::ShareIndex;
using netcore::UploadManager;

namespace {

const QString kAudioSchema = QStringLiteral("audio");
const QString kVideoSchema = QStringLiteral("video");

// Attribute names by schema; the attribute ID is the position plus one, so
// title and artist are kAttributeTitle and kAttributeArtist in every schema.
const QStringList& attributeNames(int schemaId) {
  // The same ID can mean different attributes per schema: ID 3 is album for audio but genre for
  // video, and ID 7 is seconds for audio but height for video.
  static const QStringList audio = {"title", "artist",  "album",  "genre",
                                    "year",  "bitrate", "seconds"};
  static const QStringList video = {"title",   "artist", "genre", "year",
                                    "seconds", "width",  "height"};
  // Unknown schemas get this empty list, so callers see no attribute IDs and every name lookup
  // fails its range check.
  static const QStringList none;
  if (schemaId == kSchemaAudio) return audio;
  if (schemaId == kSchemaVideo) return video;
  return none;
}

int schemaIdOf(const QString& schema) {
  // Matched without regard to case, so "Audio" and "AUDIO" both map to kSchemaAudio; any other
  // text, empty included, gives kSchemaNone.
  if (schema.compare(kAudioSchema, Qt::CaseInsensitive) == 0) return kSchemaAudio;
  if (schema.compare(kVideoSchema, Qt::CaseInsensitive) == 0) return kSchemaVideo;
  return kSchemaNone;
}

// Hits with a full-size SHA-1 group by hash whatever their names. Other hits group by lower-cased
// name and size: "Song.MP3" of 4096 bytes gives "name:song.mp3|4096". The same name with a
// different size therefore starts a new result.
QString groupKey(const netcore::HitFile& file) {
  if (file.sha1.size() == netcore::kSha1Size) {
    return QStringLiteral("sha1:") + QString::fromLatin1(file.sha1.toHex());
  }
  return QStringLiteral("name:%1|%2").arg(file.name.toLower()).arg(file.size);
}

bool sameHost(const netcore::HitSource& a, const netcore::HitSource& b) {
  // When either side needs a push, the servent ID with the port decides; otherwise the address
  // with the port decides.
  if (a.needsPush || b.needsPush) return a.serventId == b.serventId && a.port == b.port;
  return a.address == b.address && a.port == b.port;
}

// Marked noreturn so result() can call it on its error paths without a return after it.
[[noreturn]] void badId(const char* what) {
  throw EDispatchError(QStringLiteral("Unknown %1 ID").arg(QLatin1String(what)), E_INVALIDARG);
}

}  // namespace

// Only the options and connection points are set up here; the servent parts wait for
// ensureStarted. An empty data root in the options falls back to GnucCore's default.
GnucEngine::GnucEngine(GnucCoreOptions options)
    : m_options(std::move(options)),
      m_networkEvents(std::make_shared<ConnectionPoint>(DIID_INetworkEvent)),
      m_searchEvents(std::make_shared<ConnectionPoint>(DIID_ISearchEvent)),
      m_downloadEvents(std::make_shared<ConnectionPoint>(DIID_IDownloadEvent)),
      m_uploadEvents(std::make_shared<ConnectionPoint>(DIID_IUploadEvent)) {
  m_dataRoot = m_options.dataRoot.isEmpty() ? GnucCore::defaultDataRoot() : m_options.dataRoot;
}

GnucEngine::~GnucEngine() {
  // Before start nothing was built or connected, so there is nothing to tear down.
  if (!m_node) return;
  // Nothing may call back into parts that are already gone.
  QObject::disconnect(m_node.get(), nullptr, this, nullptr);
  QObject::disconnect(m_shares.get(), nullptr, this, nullptr);
  QObject::disconnect(m_uploads.get(), nullptr, this, nullptr);
  QObject::disconnect(m_downloads.get(), nullptr, this, nullptr);
  // The node was given raw pointers to the share index and upload manager, so they are withdrawn
  // before those objects are destroyed.
  m_node->setShareProvider(nullptr);
  m_node->setIncomingHandler(nullptr);
  m_downloads.reset();  // saves the list; partial files stay
  m_uploads.reset();
  // Downloads were reset first, so the upload manager's callbacks, which check m_downloads, find
  // it null from then on; the node goes before the share index it was given.
  m_node.reset();
  m_shares.reset();
}

void GnucEngine::log(const QString& line) const {
  // Logging is off when no callback was given.
  if (m_options.log) m_options.log(line);
}

void GnucEngine::ensureStarted() {
  // Once the node exists, every later call returns here.
  if (m_node) return;
  const QDir root(m_dataRoot);
  // mkpath also makes missing parents; the share index is built over Downloads and keeps its hash
  // file under Data.
  QDir().mkpath(root.filePath(QStringLiteral("Downloads")));
  QDir().mkpath(root.filePath(QStringLiteral("Data")));

  m_shares = std::make_unique<ShareIndex>(root.filePath(QStringLiteral("Downloads")),
                                          root.filePath(QStringLiteral("Data/sharehashes.txt")));
  // Sharing, limits and identity come from the values stored so far, so setters called before
  // start take effect here.
  m_shares->setEnabled(!m_options.disableSharing);
  m_shares->setMetadataReader(ReadSharedFileMetadata);

  netcore::NodeSettings settings;
  settings.listenAddress = m_options.listenAddress;
  settings.listenPort = m_options.listenPort;
  settings.mode = m_options.mode;
  settings.maxConnections = m_maxConnections;
  settings.maxLeaves = m_maxLeaves;
  settings.clientName = m_clientName;
  settings.clientVersion = m_clientVersion;
  settings.vendorCode = m_vendorCode;
  settings.allowPrivateAddresses = m_options.allowPrivateAddresses;
  m_node = std::make_unique<GnutellaNode>(settings);

  // The upload manager needs the share index and the node's servent ID, so it is built after both.
  m_uploads = std::make_unique<UploadManager>(m_shares.get());
  m_uploads->setMaxUploads(m_maxUploads);
  m_uploads->setServentId(m_node->serventId());
  m_uploads->setServerName(m_clientName + QLatin1Char(' ') + m_clientVersion);
  // The download manager is built only after this, so each of these callbacks checks m_downloads
  // before using it.
  m_uploads->setAltLocationProvider([this](const QByteArray& sha1) {
    return m_downloads ? m_downloads->knownSources(sha1) : QList<netcore::HostPort>();
  });
  // GIV connections reaching the upload side are handed to the download manager together with the
  // bytes already read from them.
  m_uploads->setGivHandler([this](QTcpSocket* socket, const QByteArray& alreadyRead) {
    if (m_downloads) m_downloads->takeGivConnection(socket, alreadyRead);
  });

  m_downloads = std::make_unique<DownloadManager>(m_dataRoot);
  m_downloads->setMaxDownloads(m_maxDownloads);
  m_downloads->setUserAgent(m_clientName + QLatin1Char(' ') + m_clientVersion);
  m_downloads->setPushRequester([this](const netcore::HitSource& source, quint32 index) {
    if (m_node) m_node->sendPush(source, index);
  });

  m_node->setShareProvider(m_shares.get());
  m_node->setIncomingHandler(m_uploads.get());

  connect(m_node.get(), &GnutellaNode::nodeChanged, this, [this](int nodeId) {
    m_networkEvents->post(kNetworkEventOnChange, {Variant::fromInt32(nodeId)});
    // Downloads learn the own address only once the node listens on a nonzero port and has an
    // advertised address.
    if (m_node->listenPort() != 0 && !m_node->advertisedAddress().isNull()) {
      m_downloads->setOwnAddress({m_node->advertisedAddress(), m_node->listenPort()});
    }
  });
  connect(m_node.get(), &GnutellaNode::searchHit, this,
          [this](int searchId, const SearchHit& hit) { onHit(searchId, hit); });
  connect(m_node.get(), &GnutellaNode::pushRequested, this,
          [this](quint32 index, const QHostAddress& address, quint16 port) {
            m_uploads->pushRequested(index, {address, port});
          });
  connect(m_node.get(), &GnutellaNode::logMessage, this,
          [this](const QString& line) { log(line); });
  // Any change to the shared set is passed on to the node.
  connect(m_shares.get(), &ShareIndex::sharesChanged, this, [this] { m_node->sharesChanged(); });
  connect(m_shares.get(), &ShareIndex::hashingFinished, this, [this] {
    log(QStringLiteral("sharing %1 file(s), %2 KB")
            .arg(m_shares->sharedFileCount())
            .arg(m_shares->sharedKilobytes()));
  });
  connect(m_downloads.get(), &DownloadManager::downloadChanged, this, [this](int id) {
    m_downloadEvents->post(kDownloadEventOnUpdate, {Variant::fromInt32(id)});
  });
  connect(m_downloads.get(), &DownloadManager::downloadCompleted, this,
          [this](int id, const QString& path, const QByteArray& sha1) {
            log(QStringLiteral("download %1 complete: %2").arg(id).arg(path));
            // Each finished download is added to the share index with its hash.
            m_shares->addFile(path, sha1);
          });
  connect(m_downloads.get(), &DownloadManager::sourceHuntRequested, this,
          [this](int, const QByteArray& sha1, const QString& fileName) {
            // A hunt searches by the file's hash URN when one is known, otherwise by its name.
            const QString query = sha1.isEmpty() ? fileName : netcore::sha1ToUrn(sha1);
            const int overlayId = m_node->search(query);
            if (overlayId <= 0) return;
            // Hunts are not put in m_searchByOverlay, so their hits reach downloads only through
            // addSource in onHit and never land in a result list. At most kMaxSourceHunts stay
            // open: adding the seventeenth ends the oldest.
            m_huntSearches.push_back(overlayId);
            if (static_cast<int>(m_huntSearches.size()) > kMaxSourceHunts) {
              m_node->endSearch(m_huntSearches.front());
              m_huntSearches.erase(m_huntSearches.begin());
            }
          });
  connect(m_uploads.get(), &UploadManager::uploadChanged, this,
          [this](int id) { m_uploadEvents->post(kUploadEventOnUpdate, {Variant::fromInt32(id)}); });

  // Rescan and load run last, after every signal is connected, so the changes they cause are
  // already forwarded.
  m_shares->rescan();
  m_downloads->load();
  log(QStringLiteral("core started, data root %1").arg(m_dataRoot));
}

GnutellaNode& GnucEngine::node() {
  // Each accessor starts the servent if needed, so the returned reference is never to a missing
  // part.
  ensureStarted();
  return *m_node;
}
ShareIndex& GnucEngine::shares() {
  ensureStarted();
  return *m_shares;
}
DownloadManager& GnucEngine::downloads() {
  ensureStarted();
  return *m_downloads;
}
UploadManager& GnucEngine::uploads() {
  ensureStarted();
  return *m_uploads;
}

void GnucEngine::setRootText(const QString& text) {
  const QString trimmed = text.trimmed();
  // Blank text and "." leave the root unchanged.
  if (trimmed.isEmpty() || trimmed == QLatin1String(".")) return;
  // Once started the root is fixed; the new value is logged and dropped.
  if (m_node) {
    log(QStringLiteral("data root already in use; %1 ignored").arg(trimmed));
    return;
  }
  // Relative text is resolved against the current root and then cleaned: root /data/app with
  // "../cache" gives /data/cache.
  m_dataRoot = QDir::cleanPath(
      QDir::isAbsolutePath(trimmed) ? trimmed : QDir(m_dataRoot).absoluteFilePath(trimmed));
}

void GnucEngine::setClientName(const QString& text) {
  m_clientName = text;
  // After start, identity changes go straight to the node; before start they wait for
  // ensureStarted's settings.
  if (m_node) m_node->setIdentity(m_clientName, m_clientVersion, m_vendorCode);
}

void GnucEngine::setClientVersion(const QString& text) {
  m_clientVersion = text;
  if (m_node) m_node->setIdentity(m_clientName, m_clientVersion, m_vendorCode);
}

void GnucEngine::setVendorCode(const QString& text) {
  // Four letters travel in query hits; anything else would corrupt them.
  const QByteArray code = text.toLatin1().left(4);
  // The text is cut to four Latin-1 bytes first. "VELMORA" is stored as "VELM", while "AB" throws
  // and keeps the old code.
  if (code.size() != 4) {
    throw EDispatchError(QStringLiteral("A vendor code has four letters"), E_INVALIDARG);
  }
  m_vendorCode = code;
  if (m_node) m_node->setIdentity(m_clientName, m_clientVersion, m_vendorCode);
}

void GnucEngine::connectNetwork() {
  ensureStarted();
  // A failed listen is only logged; outgoing connections are still attempted.
  if (!m_node->isListening() && !m_node->listen()) {
    log(QStringLiteral("cannot listen: %1").arg(m_node->errorString()));
  }
  m_node->connectToNetwork();
  for (const auto& [address, port] : m_options.peers) {
    // A zero from connectTo is logged as a refusal, and the loop goes on with the other configured
    // peers.
    if (m_node->connectTo(address, port) == 0) {
      log(QStringLiteral("peer %1:%2 refused").arg(address.toString()).arg(port));
    }
  }
}

void GnucEngine::disconnectNetwork() {
  if (m_node) m_node->disconnectFromNetwork();
}

bool GnucEngine::connectedFlag() const {
  // False before start; afterwards true while the node is active or has at least one connection.
  return m_node && (m_node->isActive() || m_node->connectedCount() > 0);
}

void GnucEngine::applyLimits() {
  // Before start the values stay stored and reach the parts through ensureStarted.
  if (!m_node) return;
  m_node->setMaxConnections(m_maxConnections);
  m_node->setMaxLeaves(m_maxLeaves);
  m_downloads->setMaxDownloads(m_maxDownloads);
  m_uploads->setMaxUploads(m_maxUploads);
}

void GnucEngine::setMaxConnections(int value) {
  // Connections and downloads are kept at one or more, leaves and uploads at zero or more, so
  // setMaxUploads(-3) stores 0.
  m_maxConnections = std::max(1, value);
  applyLimits();
}
void GnucEngine::setMaxLeaves(int value) {
  m_maxLeaves = std::max(0, value);
  applyLimits();
}
void GnucEngine::setMaxDownloads(int value) {
  m_maxDownloads = std::max(1, value);
  applyLimits();
}
void GnucEngine::setMaxUploads(int value) {
  m_maxUploads = std::max(0, value);
  applyLimits();
}

void GnucEngine::setDisableSharing(bool value) {
  // Kept in the options as well, so a later ensureStarted builds the share index with it.
  m_options.disableSharing = value;
  if (m_shares) m_shares->setEnabled(!value);
  if (m_node) m_node->sharesChanged();
}

int GnucEngine::nodeStateCode(int nodeId) const {
  // Before start, every node ID reports Closed.
  if (!m_node) return static_cast<int>(netcore::NodeState::Closed);
  return static_cast<int>(m_node->nodeInfo(nodeId).state);
}

int GnucEngine::connectionTotal() const {
  return m_node ? m_node->connectedCount() : 0;
}

void GnucEngine::loadCache(Cache which, const QString& path) {
  ensureStarted();
  // Any Cache value other than Node and Ultra selects the web cache.
  const bool ok = which == Cache::Node    ? m_node->loadNodeCache(path)
                  : which == Cache::Ultra ? m_node->loadUltraCache(path)
                                          : m_node->loadWebCache(path);
  // A false return becomes EDispatchError with E_FAIL.
  if (!ok) throw EDispatchError(QStringLiteral("Cannot read %1").arg(path), E_FAIL);
}

void GnucEngine::saveCache(Cache which, const QString& path) {
  ensureStarted();
  const bool ok = which == Cache::Node    ? m_node->saveNodeCache(path)
                  : which == Cache::Ultra ? m_node->saveUltraCache(path)
                                          : m_node->saveWebCache(path);
  if (!ok) throw EDispatchError(QStringLiteral("Cannot write %1").arg(path), E_FAIL);
}

int GnucEngine::searchStart(const QString& query) {
  ensureStarted();
  // IDs are our own, counted up from zero and separate from the overlay's IDs.
  const int id = m_nextSearchId++;
  Search search;
  search.overlayId = m_node->search(query.trimmed());
  // An overlay ID of zero or less means no overlay search. The search is still recorded, so its ID
  // stays valid for result calls and searchEnd, but no hits will reach it.
  if (search.overlayId > 0) m_searchByOverlay.insert(search.overlayId, id);
  m_searches.emplace(id, std::move(search));
  // Searches nobody ended are dropped, oldest first.
  while (static_cast<int>(m_searches.size()) > kMaxOpenSearches) {
    // std::map orders by ID and IDs only grow, so begin() is the oldest; seventeen searches on a
    // fresh engine, none ended, drop ID 0.
    searchEnd(m_searches.begin()->first);
  }
  log(QStringLiteral("search %1: %2").arg(id).arg(query));
  return id;
}

void GnucEngine::searchEnd(int searchId) {
  // Unknown or already ended IDs are ignored.
  const auto it = m_searches.find(searchId);
  if (it == m_searches.end()) return;
  if (it->second.overlayId > 0) {
    m_node->endSearch(it->second.overlayId);
    m_searchByOverlay.remove(it->second.overlayId);
  }
  // Its results go too: late events for it find nothing and change nothing.
  m_searches.erase(it);
}

void GnucEngine::onHit(int overlaySearchId, const SearchHit& hit) {
  // Every hit with a hash may be one more source for a running download.
  if (!hit.file.sha1.isEmpty()) m_downloads->addSource(hit);
  // Hits without a usable name stay out of results, but may already have fed a download above.
  if (hit.file.name.trimmed().isEmpty()) return;
  const auto ours = m_searchByOverlay.constFind(overlaySearchId);
  // Hits for hunts or ended searches stop here.
  if (ours == m_searchByOverlay.constEnd()) return;
  const int searchId = ours.value();
  // at() finds the search, because searchEnd removes the overlay mapping together with the search.
  Search& search = m_searches.at(searchId);

  const QString key = groupKey(hit.file);
  const auto known = search.byKey.constFind(key);
  if (known == search.byKey.constEnd()) {
    // A new group past kMaxResultsPerSearch is dropped; hits for groups already known still merge
    // below.
    if (static_cast<int>(search.results.size()) >= kMaxResultsPerSearch) return;
    // The result ID is the vector index, so IDs run 0, 1, 2 in arrival order and stay stable
    // because results are only appended.
    const int resultId = static_cast<int>(search.results.size());
    search.results.push_back(Result{hit.file, {hit}});
    search.byKey.insert(key, resultId);
    m_searchEvents->post(kSearchEventOnResult,
                         {Variant::fromInt32(searchId), Variant::fromInt32(resultId)});
    return;
  }

  const int resultId = known.value();
  Result& result = search.results[static_cast<std::size_t>(resultId)];
  bool changed = false;
  // Metadata only some hosts sent (an artist, say) is merged in.
  if (result.file.schema.isEmpty() && !hit.file.schema.isEmpty()) {
    result.file.schema = hit.file.schema;
    changed = true;
  }
  for (auto it = hit.file.metadata.cbegin(); it != hit.file.metadata.cend(); ++it) {
    // Only empty values are filled, so the first non-empty value for a key wins and later hits
    // never overwrite it.
    if (result.file.metadata.value(it.key()).isEmpty() && !it.value().isEmpty()) {
      result.file.metadata.insert(it.key(), it.value());
      changed = true;
    }
  }
  // A host counts once per result, as judged by sameHost. A repeat hit from it adds nothing, and
  // past kMaxHostsPerResult new hosts are ignored.
  const bool newHost =
      std::none_of(result.hits.begin(), result.hits.end(),
                   [&](const SearchHit& h) { return sameHost(h.source, hit.source); });
  if (newHost && static_cast<int>(result.hits.size()) < kMaxHostsPerResult) {
    result.hits.push_back(hit);
    changed = true;
  }
  // OnUpdate is posted only when the schema, the metadata or the host list actually grew.
  if (changed) {
    m_searchEvents->post(kSearchEventOnUpdate,
                         {Variant::fromInt32(searchId), Variant::fromInt32(resultId)});
  }
}

const GnucEngine::Result& GnucEngine::result(int searchId, int resultId) const {
  const auto it = m_searches.find(searchId);
  if (it == m_searches.end()) badId("search");
  const auto& results = it->second.results;
  if (resultId < 0 || resultId >= static_cast<int>(results.size())) badId("result");
  return results[static_cast<std::size_t>(resultId)];
}

QString GnucEngine::resultFileName(int searchId, int resultId) const {
  return result(searchId, resultId).file.name;
}

qint64 GnucEngine::resultFileSize(int searchId, int resultId) const {
  return static_cast<qint64>(result(searchId, resultId).file.size);
}

int GnucEngine::resultHostTotal(int searchId, int resultId) const {
  return static_cast<int>(result(searchId, resultId).hits.size());
}

int GnucEngine::resultSchemaId(int searchId, int resultId) const {
  return schemaIdOf(result(searchId, resultId).file.schema);
}

QString GnucEngine::resultAttributeText(int searchId, int resultId, int attributeId) const {
  const Result& r = result(searchId, resultId);
  const QString name = schemaAttributeName(schemaIdOf(r.file.schema), attributeId);
  if (name.isEmpty()) return {};
  return r.file.metadata.value(name);
}

int GnucEngine::resultDownload(int searchId, int resultId) {
  const Result& r = result(searchId, resultId);
  int downloadId = -1;
  // Each hit is passed to start until one yields an ID of zero or more, carrying the result's name
  // from the group's first hit; the remaining hits are added as sources to that download.
  for (const SearchHit& hit : r.hits) {
    if (downloadId < 0) {
      SearchHit first = hit;
      first.file.name = r.file.name;
      downloadId = m_downloads->start(first);
    } else {
      m_downloads->addSource(hit);
    }
  }
  // Reached only if start gave no ID for any hit.
  if (downloadId < 0) {
    throw EDispatchError(QStringLiteral("This result cannot be downloaded"), E_INVALIDARG);
  }
  log(QStringLiteral("download %1: %2 from %3 host(s)")
          .arg(downloadId)
          .arg(r.file.name)
          .arg(r.hits.size()));
  return downloadId;
}

std::vector<std::int32_t> GnucEngine::schemaAttributeIds(int schemaId) {
  std::vector<std::int32_t> ids;
  const QStringList& names = attributeNames(schemaId);
  // IDs run from 1 to the list size: audio gives 1 through 7, and an unknown schema gives an empty
  // vector.
  for (int i = 0; i < names.size(); ++i) ids.push_back(i + 1);
  return ids;
}

QString GnucEngine::schemaAttributeName(int schemaId, int attributeId) {
  const QStringList& names = attributeNames(schemaId);
  // Out-of-range IDs, 0 included, give an empty string, which resultAttributeText passes on as
  // empty text.
  if (attributeId < 1 || attributeId > names.size()) return {};
  return names[attributeId - 1];
}

}  // namespace velmora::net
