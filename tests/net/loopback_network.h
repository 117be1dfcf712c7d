// Real cores on 127.0.0.1 for end-to-end tests: each with its own data root
// in a temporary folder, an ephemeral port, and the four event sinks
// connected and recording what they receive. Nothing leaves the loopback
// interface.
#pragma once

#include "net/gnuc_core.h"
#include "net/gnucdna_events.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace velmora::net::testing {

// Processes events until `done` holds or `timeoutMs` passed.
bool waitFor(const std::function<bool()>& done, int timeoutMs);

QByteArray sha1OfFile(const QString& path);
// Writes `size` bytes of a repeatable pattern seeded by `seed`.
void writePatternFile(const QString& path, qint64 size, int seed);

class LoopbackCore {
 public:
  struct Setup {
    netcore::UltrapeerMode mode = netcore::UltrapeerMode::Leaf;
    QList<quint16> peers;  // ports on 127.0.0.1
    bool disableSharing = false;
    QString dataRoot;  // empty: a fresh temporary folder
  };

  explicit LoopbackCore(const Setup& setup);
  ~LoopbackCore();

  GnucCore& gnuc() { return *m_core; }
  IGnucDNA& core() { return *m_core; }
  IGnucDNASearch& search() { return *m_search; }
  IGnucDNADownload& download() { return *m_download; }
  IGnucDNAUpload& upload() { return *m_upload; }
  IGnucDNANetwork& network() { return *m_network; }
  IGnucDNAPrefs& prefs() { return *m_prefs; }
  IGnucDNACache& cache() { return *m_cache; }
  quint16 port() { return m_core->node().listenPort(); }
  QString root() const { return m_root; }
  QString downloadsDir() const { return m_root + QStringLiteral("/Downloads"); }

  // Puts a file into Downloads and waits until it is hashed and shared.
  bool share(const QString& name, qint64 size, int seed);
  bool shareCopyOf(const QString& path, const QString& name);

  // Searches until a result appears (routing tables may still be on their
  // way), then waits `settleMs` for more hosts. Returns the search ID or -1.
  int searchUntilResult(const QString& text, int timeoutMs, int settleMs = 500);
  // Result IDs of the given search, in arrival order.
  std::vector<std::int32_t> resultsOf(int searchId) const;
  QString artistOf(int searchId, int resultId);
  // Waits until the download reaches `state`; false on timeout.
  bool waitForDownloadState(int downloadId, DownloadState state, int timeoutMs);

  // What the sinks saw.
  std::vector<std::pair<int, int>> resultEvents;
  std::vector<std::pair<int, int>> updateEvents;
  std::set<int> downloadEvents;
  std::set<int> uploadEvents;
  int connectedEvents = 0;  // OnChange events whose node was in state 2

 private:
  std::unique_ptr<QTemporaryDir> m_tempDir;
  QString m_root;
  std::shared_ptr<GnucCore> m_core;
  std::shared_ptr<IGnucDNASearch> m_search;
  std::shared_ptr<IGnucDNADownload> m_download;
  std::shared_ptr<IGnucDNAUpload> m_upload;
  std::shared_ptr<IGnucDNANetwork> m_network;
  std::shared_ptr<IGnucDNAPrefs> m_prefs;
  std::shared_ptr<IGnucDNACache> m_cache;
  TGnucDNAINetworkEvent m_networkSink;
  TGnucDNAISearchEvent m_searchSink;
  TGnucDNAIDownloadEvent m_downloadSink;
  TGnucDNAIUploadEvent m_uploadSink;
};

}  // namespace velmora::net::testing
