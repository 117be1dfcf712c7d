// The overlay half of the network core: one servent of the Gnutella 0.6
// network. It listens for and opens connections (handshake with ultrapeer/leaf
// negotiation, optional deflate), routes Ping/Pong, Query/QueryHit and Push
// messages, keeps the host caches and bootstraps from them (and from web
// caches when they run dry), and hands incoming HTTP/GIV connections to the
// transfer side. As an ultrapeer it exchanges routing tables with ultrapeers
// that negotiated it, queries dynamically for its leaves and relays pushes
// for them (push proxy); as a leaf it learns from a dial-back whether it is
// reachable. Vendor messages carry the last three.
//
// Threading: a GnutellaNode and everything it owns live on the thread that
// created it (the GUI thread in the desktop program); every call and every
// signal happens there. No locks.
// Ownership: the node owns its listener, connections, caches and timers. The
// ShareProvider and IncomingConnectionHandler are borrowed and must outlive the
// node or be reset to nullptr first. No call throws; failures are reported by
// return values and errorString().
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <map>
#include <memory>

#include "net/core/gnutella_connection.h"
#include "net/core/host_cache.h"
#include "net/core/message.h"
#include "net/core/servent_types.h"
#include "net/core/vendor_message.h"

class QTcpServer;
class QTcpSocket;

namespace velmora::netcore {

class GnutellaConnection;
class GuidRouteTable;
class PongCache;
class WebCacheClient;
struct GnutellaMessage;
struct HandshakeBlock;
struct Query;

enum class UltrapeerMode {
  Auto,       // a capable node (NodeSettings::ultrapeerCapable, listening, not
              // firewalled) offers itself as an ultrapeer and becomes a leaf when
              // an ultrapeer answers "X-Ultrapeer-Needed: False"; after
              // leafGuidanceLapseMs without any ultrapeer it offers itself again.
              // A node that is not capable is a leaf.
  Ultrapeer,  // always an ultrapeer (ignores guidance)
  Leaf,       // always a leaf
};

// Values of NodeInfo::state; NodeStateCode of the contract reports them.
enum class NodeState : int {
  Closed = 0,      // gone (or never existed)
  Connecting = 1,  // TCP connect or handshake in progress
  Connected = 2,   // handshake done, messages flow
};

struct NodeSettings {
  QHostAddress listenAddress = QHostAddress::AnyIPv4;
  quint16 listenPort = 0;  // 0: an ephemeral port chosen by the system
  UltrapeerMode mode = UltrapeerMode::Auto;
  // Ultrapeer-to-ultrapeer connections (a leaf keeps fewer); an ultrapeer
  // announces it as its degree, and leaves of today want 32 or more.
  int maxConnections = 32;
  int maxLeaves = 42;       // leaves an ultrapeer accepts
  QString clientName = QStringLiteral("Velmora");
  QString clientVersion = QStringLiteral("1.0.0");
  QByteArray vendorCode = QByteArrayLiteral("VELM");  // 4 letters in query hits
  // Private, link-local and loopback peers are refused unless this is set
  // (test networks on one machine set it).
  bool allowPrivateAddresses = false;
  bool compression = true;       // offer and accept deflate on connections
  bool forceFirewalled = false;  // announce "needs push" in our query hits
  // Auto mode only: whether this host may serve as an ultrapeer (a good link
  // that others can reach). False keeps an Auto node a leaf.
  bool ultrapeerCapable = true;
  // Auto mode: how long a node guided to be a leaf looks for ultrapeers
  // before it offers itself as one again.
  int leafGuidanceLapseMs = 5 * 60 * 1000;
  QByteArray serventId;  // 16 bytes; empty: random per node
  // Ultrapeer: the pause between widening steps of a leaf's query.
  int dynamicQueryStepMs = 2400;
  // Leaf: how long to wait for the dial-back asked of an ultrapeer before
  // taking ourselves for firewalled.
  int connectBackWaitMs = 20 * 1000;
};

struct NodeInfo {
  int id = 0;
  NodeState state = NodeState::Closed;
  QHostAddress address;
  quint16 port = 0;  // the peer's TCP port (its listening port when known)
  bool inbound = false;
  bool peerIsUltrapeer = false;
  bool peerIsLeaf = false;  // the peer is one of our leaves
  bool compressedIn = false;
  bool compressedOut = false;
  QString userAgent;
  quint64 bytesIn = 0;  // on the wire
  quint64 bytesOut = 0;
  quint64 messagesIn = 0;
  quint64 messagesOut = 0;
  quint64 messagesDropped = 0;  // rate-limited, flow-controlled or malformed
};

class GnutellaNode : public QObject {
  Q_OBJECT

 public:
  explicit GnutellaNode(NodeSettings settings, QObject* parent = nullptr);
  ~GnutellaNode() override;

  const NodeSettings& settings() const { return settings_; }
  void setMaxConnections(int value);
  void setMaxLeaves(int value);
  void setIdentity(const QString& clientName, const QString& clientVersion,
                   const QByteArray& vendorCode);
  void setAllowPrivateAddresses(bool allow);
  void setUltrapeerMode(UltrapeerMode mode);

  // Borrowed; nullptr detaches. With no provider nothing is shared.
  void setShareProvider(ShareProvider* provider);
  void setIncomingHandler(IncomingConnectionHandler* handler);
  // The shared files changed: rebuild our routing table and resend it.
  void sharesChanged();

  // Listening. listen() binds settings().listenAddress/listenPort; false with
  // errorString() when it cannot. listenPort() is the bound port.
  bool listen();
  void stopListening();
  bool isListening() const;
  quint16 listenPort() const;
  QString errorString() const { return error_; }

  // Lifecycle: connectToNetwork() starts listening when not yet listening and
  // keeps enough connections open, taking hosts from the ultra and node
  // caches, then the web caches when both run dry. disconnectFromNetwork()
  // says Bye to every peer and stops making connections.
  void connectToNetwork();
  void disconnectFromNetwork();
  bool isActive() const { return active_; }
  bool isConnected() const;  // at least one connection in state Connected

  // Opens one connection now (outside the automatic maintenance). Returns its
  // node id, or 0 when the address is not allowed.
  int connectTo(const QHostAddress& address, quint16 port);
  void closeNode(int nodeId);
  QList<int> nodeIds() const;
  NodeInfo nodeInfo(int nodeId) const;  // state Closed for an unknown id
  int connectedCount() const;
  bool isUltrapeer() const;

  // Search: `text` holds keywords, or "urn:sha1:<32 base32 letters>" (then the
  // query asks for that file only). Returns the search id (> 0), or 0 when the
  // text holds nothing to search for. Hits arrive as searchHit until
  // endSearch.
  int search(const QString& text);
  void endSearch(int searchId);

  // Asks a firewalled source to connect to us (GIV) for `fileIndex`: along the
  // route its hits came by, else through every ultrapeer. False when we are
  // not listening or no connection took the message.
  bool sendPush(const HitSource& source, quint32 fileIndex);

  // Host caches (files of one "ip:port" or URL per line).
  HostCache& hostCache() { return *hostCache_; }
  const HostCache& hostCache() const { return *hostCache_; }
  bool loadNodeCache(const QString& path) { return hostCache_->load(HostCache::Kind::Node, path); }
  bool loadUltraCache(const QString& path) {
    return hostCache_->load(HostCache::Kind::Ultra, path);
  }
  bool loadWebCache(const QString& path) { return hostCache_->load(HostCache::Kind::Web, path); }
  bool saveNodeCache(const QString& path) const {
    return hostCache_->save(HostCache::Kind::Node, path);
  }
  bool saveUltraCache(const QString& path) const {
    return hostCache_->save(HostCache::Kind::Ultra, path);
  }
  bool saveWebCache(const QString& path) const {
    return hostCache_->save(HostCache::Kind::Web, path);
  }

  // Our identity on the network.
  QByteArray serventId() const { return serventId_; }
  // The address peers see us at (their Remote-IP header), or null when unknown.
  QHostAddress externalAddress() const { return externalAddress_; }
  // The address to announce in query hits and pushes: the external one when
  // known, else the local address of a connected socket.
  QHostAddress advertisedAddress() const;
  // Announced in our hits as "needs push": forced by settings, not listening,
  // or no peer could dial us back when asked.
  bool isFirewalled() const;

 signals:
  void nodeChanged(int nodeId);
  void searchHit(int searchId, const velmora::netcore::SearchHit& hit);
  // A Push addressed to us: connect to address:port and send GIV for fileIndex.
  void pushRequested(quint32 fileIndex, const QHostAddress& address, quint16 port);
  // One line for the log (connections, drops, bootstrap); no trailing newline.
  void logMessage(const QString& line);

 private:
  struct Search {
    QByteArray guid;
    int results = 0;  // files reported, for the ultrapeers' status requests
  };
  // A leaf's query on its way through the ultrapeers.
  struct DynamicQuery {
    GnutellaMessage query;  // as relayed (hops counted), TTL set per send
    int leafId = 0;
    QString keywords;
    QStringList urns;
    QSet<int> queried;  // ultrapeer connections it went to
    int results = 0;    // files in the hits routed back to the leaf (or as it reports)
    bool leafReports = false;  // the leaf answers status requests
    qint64 startedMs = 0;
    qint64 nextStepMs = 0;
  };

  void onNewConnection();
  void onSniffReadyRead(QTcpSocket* socket);
  void endSniff(QTcpSocket* socket, bool drop);
  GnutellaConnection::Hooks makeHooks();
  void addCommonHeaders(HandshakeBlock* block, GnutellaConnection* c) const;
  HandshakeBlock buildRequest(GnutellaConnection* c);
  HandshakeBlock buildResponse(GnutellaConnection* c, const HandshakeBlock& request);
  bool confirmResponse(GnutellaConnection* c, const HandshakeBlock& response, HandshakeBlock* final,
                       QString* why);
  bool acceptFinal(GnutellaConnection* c, const HandshakeBlock& final, QString* why);
  bool ultrapeerCapable() const;
  // Auto mode: the role this node takes while it has no established link.
  void reviewRole();
  void followLeafGuidance(GnutellaConnection* guide);
  bool shouldGuideToLeaf() const;
  void rememberPeerHeaders(GnutellaConnection* c, const HandshakeBlock& block);
  void onEstablished(GnutellaConnection* c);
  void onConnectionClosed(GnutellaConnection* c, const QString& reason);
  void onMessage(GnutellaConnection* from, const GnutellaMessage& message);
  void handlePing(GnutellaConnection* from, const GnutellaMessage& message);
  void handlePong(GnutellaConnection* from, const GnutellaMessage& message);
  void handleQuery(GnutellaConnection* from, const GnutellaMessage& message);
  void handleQueryHit(GnutellaConnection* from, const GnutellaMessage& message);
  void handlePush(GnutellaConnection* from, const GnutellaMessage& message);
  void handleRouteTableUpdate(GnutellaConnection* from, const GnutellaMessage& message);
  void handleVendorMessage(GnutellaConnection* from, const GnutellaMessage& message);
  void sendVendorMessage(GnutellaConnection* to, const VendorMessage& vendor,
                         const QByteArray& guid = {});
  static bool peerSupports(const GnutellaConnection* c, const VendorMessageId& id);
  // A leaf asks its ultrapeer to dial it back (reachability) and, behind a
  // firewall, to relay pushes for it.
  void askUltrapeerForHelp(GnutellaConnection* c);
  // Dials `to`, sends `text` and forgets the connection (bounded by *inFlight).
  void sendShortLived(const HostAddress& to, const QByteArray& text, int* inFlight,
                      bool closeAfterWrite);
  void connectBack(const QHostAddress& address, quint16 port);
  // An HTTP push proxy request for one of our leaves: relay a Push to it.
  void answerPushProxyRequest(QTcpSocket* socket, const QByteArray& request);
  void requestPushThroughProxy(const HostAddress& proxy, const QByteArray& serventId,
                               quint32 fileIndex, const HostAddress& self);
  void markReachable();
  void reviewReachability();
  static bool tableMayMatch(const GnutellaConnection* c, const QString& keywords,
                            const QStringList& urns);
  void startDynamicQuery(GnutellaConnection* leaf, const GnutellaMessage& forward,
                         const QString& keywords, const QStringList& urns);
  void sendDynamicQuery(DynamicQuery* dq, GnutellaConnection* to, quint8 ttl);
  void stepDynamicQueries();
  // Counts and drops a message whose payload cannot be read; closes the link
  // when they come too often.
  void dropMalformed(GnutellaConnection* from, const QString& what);
  void answerQuery(GnutellaConnection* from, const GnutellaMessage& message, const Query& query);
  // Our table: our shared files, and our leaves' tables while we are an ultrapeer.
  QList<QByteArray> routingTablePayloads() const;
  // Whether `c` wants our routing table (a leaf's ultrapeer, or an ultrapeer
  // that exchanges tables with ultrapeers).
  bool takesOurTable(const GnutellaConnection* c) const;
  void sendRoutingTable(GnutellaConnection* to, const QList<QByteArray>& payloads);
  void refreshMergedTable();
  void maintain();
  void startWebCacheFetch();
  void announceToWebCache();
  void learnExternalAddress(const QHostAddress& address);
  bool addressAllowed(const QHostAddress& address) const;
  QByteArray pongPayload() const;
  QByteArray vendorCodeExtension() const;  // GGEP "VC"
  QList<GnutellaConnection*> connections(NodeState state) const;
  GnutellaConnection* connectionById(int id) const;
  int ultrapeerConnectionCount() const;
  int leafConnectionCount() const;
  int leafUltrapeerLimit() const;
  QByteArray tryUltrapeersHeader() const;
  void log(const QString& line);

  NodeSettings settings_;
  QByteArray serventId_;
  QString error_;
  bool active_ = false;
  // Set by disconnectFromNetwork: peers that dial in are refused until the next connect,
  // so the node can reach the unconnected state an exit waits for.
  bool leftNetwork_ = false;
  bool actingUltrapeer_ = false;
  qint64 leafGuidedAtMs_ = -1;      // Auto: when an ultrapeer last told us to be a leaf
  qint64 lastUltrapeerLinkMs_ = 0;  // Auto, guided: when we last had an ultrapeer
  QHostAddress externalAddress_;
  int sniffing_ = 0;  // accepted sockets whose first line is not read yet

  QTcpServer* server_ = nullptr;  // child QObject
  std::map<int, std::unique_ptr<GnutellaConnection>> connections_;
  int nextNodeId_ = 1;
  std::unique_ptr<HostCache> hostCache_;
  std::unique_ptr<GuidRouteTable> queryRoutes_;  // query GUID -> node id
  std::unique_ptr<GuidRouteTable> pingRoutes_;   // ping GUID -> node id
  std::unique_ptr<GuidRouteTable> pushRoutes_;   // servent id -> node id
  std::unique_ptr<PongCache> pongCache_;
  std::unique_ptr<WebCacheClient> webCache_;
  QHash<int, Search> searches_;  // search id -> our query
  int nextSearchId_ = 1;
  QHash<QByteArray, int> searchByGuid_;
  ShareProvider* shares_ = nullptr;
  IncomingConnectionHandler* incoming_ = nullptr;
  QTimer maintenanceTimer_;
  QTimer routingTableTimer_;            // debounces sharesChanged()
  QTimer dynamicQueryTimer_;            // runs while dynamicQueries_ is not empty
  QHash<QByteArray, DynamicQuery> dynamicQueries_;  // by query GUID
  // Learnt from peers dialling in: unknown until then (or until a dial-back
  // we asked for does not come).
  enum class Reachability { Unknown, Reachable, Unreachable };
  Reachability reachability_ = Reachability::Unknown;
  qint64 connectBackDeadlineMs_ = -1;
  int connectBacks_ = 0;                    // dial-backs in progress
  int proxyRequests_ = 0;                   // push proxy requests in progress
  QMap<int, HostAddress> pushProxies_;      // connection id -> ultrapeer relaying our pushes
  QHash<QString, qint64> lastAttempt_;  // "ip:port" -> ms since start, for back-off
  QElapsedTimer clock_;
  qint64 lastAnnounceMs_ = -1;
  int nextAnnounce_ = 0;
};

}  // namespace velmora::netcore

Q_DECLARE_METATYPE(velmora::netcore::SearchHit)
