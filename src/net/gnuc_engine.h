// GnucEngine: the working part of GnucCore, shared by the core object and its
// sub-objects. It owns the servent (overlay node, share index, upload and
// download managers), wires them to each other, keeps the searches with their
// grouped results, and raises the contract's events through four connection
// points.
//
// Ownership: owned through std::shared_ptr by GnucCore and every sub-object;
// owns the servent parts (destroyed in a fixed order) and the connection
// points (shared with advised sinks).
// Threads: one thread with an event loop; nothing is locked.
// Throws: EDispatchError for unknown search, result, download or upload IDs
// and for results that cannot be downloaded.
#pragma once

#include "net/connection_point.h"
#include "net/core_contract.h"
#include "net/gnuc_core.h"

#include "net/core/servent_types.h"

#include <QHash>
#include <QObject>

#include <map>
#include <memory>
#include <vector>

namespace velmora::net {

class GnucEngine : public QObject {
 public:
  // Bounds that keep a flood of hits from growing memory without end.
  static constexpr int kMaxResultsPerSearch = 2000;
  static constexpr int kMaxHostsPerResult = 64;
  static constexpr int kMaxOpenSearches = 16;
  static constexpr int kMaxSourceHunts = 16;

  explicit GnucEngine(GnucCoreOptions options);
  ~GnucEngine() override;

  // Builds the servent on first use; later calls do nothing.
  void ensureStarted();
  bool started() const { return m_node != nullptr; }
  QString dataRoot() const { return m_dataRoot; }

  netcore::GnutellaNode& node();
  netcore::ShareIndex& shares();
  netcore::DownloadManager& downloads();
  netcore::UploadManager& uploads();

  // Core object.
  void setRootText(const QString& text);
  void setClientName(const QString& text);
  void setClientVersion(const QString& text);
  void setVendorCode(const QString& text);
  void connectNetwork();
  void disconnectNetwork();
  bool connectedFlag() const;

  // Preferences.
  void setMinConnections(int value) { m_minConnections = value; }
  void setMaxConnections(int value);
  void setMaxLeaves(int value);
  void setMaxDownloads(int value);
  void setMaxUploads(int value);
  void setDisableSharing(bool value);

  // Network.
  int nodeStateCode(int nodeId) const;
  int connectionTotal() const;

  // Host caches.
  enum class Cache { Node, Ultra, Web };
  void loadCache(Cache which, const QString& path);
  void saveCache(Cache which, const QString& path);

  // Search.
  int searchStart(const QString& query);
  void searchEnd(int searchId);
  QString resultFileName(int searchId, int resultId) const;
  qint64 resultFileSize(int searchId, int resultId) const;
  int resultHostTotal(int searchId, int resultId) const;
  int resultDownload(int searchId, int resultId);
  int resultSchemaId(int searchId, int resultId) const;
  QString resultAttributeText(int searchId, int resultId, int attributeId) const;
  int overlaySearchId(int searchId) const {
    const auto it = m_searches.find(searchId);
    return it == m_searches.end() ? 0 : it->second.overlayId;
  }

  // Metadata schemas.
  static std::vector<std::int32_t> schemaAttributeIds(int schemaId);
  static QString schemaAttributeName(int schemaId, int attributeId);

  ConnectionPoint& networkEvents() { return *m_networkEvents; }
  ConnectionPoint& searchEvents() { return *m_searchEvents; }
  ConnectionPoint& downloadEvents() { return *m_downloadEvents; }
  ConnectionPoint& uploadEvents() { return *m_uploadEvents; }
  std::shared_ptr<ConnectionPoint> networkEventsShared() const { return m_networkEvents; }
  std::shared_ptr<ConnectionPoint> searchEventsShared() const { return m_searchEvents; }
  std::shared_ptr<ConnectionPoint> downloadEventsShared() const { return m_downloadEvents; }
  std::shared_ptr<ConnectionPoint> uploadEventsShared() const { return m_uploadEvents; }

 private:
  struct Result {
    netcore::HitFile file;                 // from the first hit (metadata merged)
    std::vector<netcore::SearchHit> hits;  // one per host
  };
  struct Search {
    int overlayId = 0;
    std::vector<Result> results;  // the result ID is the index
    QHash<QString, int> byKey;
  };

  void onHit(int overlaySearchId, const netcore::SearchHit& hit);
  const Result& result(int searchId, int resultId) const;
  void log(const QString& line) const;
  void applyLimits();

  GnucCoreOptions m_options;
  QString m_dataRoot;
  QString m_clientName = QStringLiteral("Velmora");
  QString m_clientVersion = QStringLiteral("1.0.0");
  QByteArray m_vendorCode = QByteArrayLiteral("VELM");
  int m_minConnections = 0;  // kept: the overlay sizes its own connection set
  int m_maxConnections = 30;
  int m_maxLeaves = 42;
  int m_maxDownloads = 4;
  int m_maxUploads = 4;

  std::shared_ptr<ConnectionPoint> m_networkEvents;
  std::shared_ptr<ConnectionPoint> m_searchEvents;
  std::shared_ptr<ConnectionPoint> m_downloadEvents;
  std::shared_ptr<ConnectionPoint> m_uploadEvents;

  std::unique_ptr<netcore::ShareIndex> m_shares;
  std::unique_ptr<netcore::GnutellaNode> m_node;
  std::unique_ptr<netcore::UploadManager> m_uploads;
  std::unique_ptr<netcore::DownloadManager> m_downloads;

  std::map<int, Search> m_searches;
  QHash<int, int> m_searchByOverlay;  // overlay search id -> ours
  int m_nextSearchId = 0;
  std::vector<int> m_huntSearches;  // overlay ids of source hunts, oldest first
};

}  // namespace velmora::net
