// GnucCore: the program's own network core. It implements the core contract
// (core_contract.h) over the servent in net/core: the Gnutella overlay
// (GnutellaNode), the share of the Downloads folder (ShareIndex), the upload
// server (UploadManager) and multi-source downloads (DownloadManager). It
// turns the servent's signals into the contract's events (posted through the
// connection points, so handlers run later on this thread), groups query hits
// into results by urn:sha1, and keeps search results and their IDs.
//
// Data root: `Downloads/` (shared, finished downloads), `Incomplete/`
// (partial files) and `Data/` (download list, hash cache) lie below it. Text
// property 2 may move it: "." keeps the configured root, another absolute or
// relative path replaces it. The servent starts on first use, so identity
// and the data root can be set first.
//
// Ownership: the core and its sub-objects share one engine that lives until
// the last of them is released. Threads: create and call on one thread with
// a Qt event loop (the GUI thread in the desktop program).
// Throws: contract operations throw EDispatchError for unknown IDs and
// impossible requests; the servent itself never throws.
#pragma once

#include "net/core_contract.h"

#include "net/core/gnutella_node.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

namespace velmora::netcore {
class DownloadManager;
class ShareIndex;
class UploadManager;
}  // namespace velmora::netcore

namespace velmora::net {

inline constexpr char kGnucCoreVersionText[] = "1.0.1.2";

struct GnucCoreOptions {
  // Empty: $VELMORA_HOME, else $XDG_DATA_HOME/velmora (~/.local/share/velmora).
  QString dataRoot;
  QHostAddress listenAddress = QHostAddress::AnyIPv4;
  quint16 listenPort = 6346;  // 0: ephemeral; when taken, an ephemeral one is used
  netcore::UltrapeerMode mode = netcore::UltrapeerMode::Auto;
  // Private and loopback peers (test networks, home networks) are usable.
  bool allowPrivateAddresses = false;
  // Connected to at NetworkConnect, besides the host caches.
  QList<QPair<QHostAddress, quint16>> peers;
  bool disableSharing = false;
  // Log lines (connections, transfers); none when empty.
  std::function<void(const QString&)> log;
};

class GnucEngine;

class GnucCore final : public IGnucDNA {
 public:
  explicit GnucCore(GnucCoreOptions options);
  ~GnucCore() override;

  // The options the registered factory gives new cores.
  static void setDefaultOptions(const GnucCoreOptions& options);
  static GnucCoreOptions defaultOptions();
  static QString defaultDataRoot();

  // Direct access for the headless node and tests; started on first call.
  netcore::GnutellaNode& node();
  netcore::ShareIndex& shares();
  netcore::DownloadManager& downloads();
  netcore::UploadManager& uploads();
  QString dataRoot() const;
  // The overlay's ID of one of our searches (0 when none): its hits arrive
  // under that ID.
  int overlaySearchId(int searchId) const;

  HResult QueryInterface(const Guid& iid, void** object) override;
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }

  QString CoreVersionText() override;
  void put_TextProperty2(const QString& value) override;
  void put_ClientNameText(const QString& value) override;
  void put_ClientVersionText(const QString& value) override;
  void put_ClientVendorCode(const QString& value) override;
  void NetworkConnect() override;
  void NetworkDisconnect() override;
  bool NetworkConnectedFlag() override;

  std::shared_ptr<IGnucDNANetwork> GetNetwork() override;
  std::shared_ptr<IGnucDNACache> GetCache() override;
  std::shared_ptr<IGnucDNAKept> GetObject7() override;
  std::shared_ptr<IGnucDNAPrefs> GetPrefs() override;
  std::shared_ptr<IGnucDNASearch> GetSearch() override;
  std::shared_ptr<IGnucDNADownload> GetDownload() override;
  std::shared_ptr<IGnucDNAUpload> GetUpload() override;
  std::shared_ptr<IGnucDNAKept> GetObject21() override;
  std::shared_ptr<IGnucDNAMeta> GetMeta() override;

 private:
  std::shared_ptr<GnucEngine> m_engine;
  std::shared_ptr<IGnucDNANetwork> m_network;
  std::shared_ptr<IGnucDNACache> m_cache;
  std::shared_ptr<IGnucDNAKept> m_object7;
  std::shared_ptr<IGnucDNAPrefs> m_prefs;
  std::shared_ptr<IGnucDNASearch> m_search;
  std::shared_ptr<IGnucDNADownload> m_download;
  std::shared_ptr<IGnucDNAUpload> m_upload;
  std::shared_ptr<IGnucDNAKept> m_object21;
  std::shared_ptr<IGnucDNAMeta> m_meta;
};

}  // namespace velmora::net
