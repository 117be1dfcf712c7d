#include "net/core/gnutella_node.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <utility>

#include "net/core/gnutella_connection.h"
#include "net/core/query.h"
#include "net/core/route_table.h"
#include "net/core/urn.h"
#include "net/core/transfer/http_message.h"
#include "net/core/vendor_message.h"
#include "net/core/web_cache_client.h"

namespace velmora::netcore {

namespace {
constexpr quint8 kQueryTtl = 4;
// Queries arriving with a larger TTL are cut down to this (announced as X-Max-TTL).
constexpr quint8 kMaxQueryTtl = 4;
constexpr quint8 kPushTtl = kMaxTtl;
constexpr int kLeafUltrapeerTarget = 3;
constexpr int kUltrapeerPeerTarget = 8;
constexpr int kMaxConcurrentAttempts = 4;
constexpr qint64 kRetryBackoffMs = 60 * 1000;
constexpr qint64 kWebCacheBackoffMs = 5 * 60 * 1000;
constexpr qint64 kAnnounceIntervalMs = 60 * 60 * 1000;
constexpr qint64 kPingIntervalMs = 30 * 1000;
constexpr qint64 kIdleTimeoutMs = 3 * 60 * 1000;
constexpr int kMaintenanceIntervalMs = 1000;
constexpr int kRoutingTableDelayMs = 1000;
constexpr int kMaxResultsPerQuery = 50;
constexpr int kFilesPerHit = 10;
constexpr int kMaxSniffing = 64;
constexpr int kSniffTimeoutMs = 10000;
constexpr int kSniffMaxBytes = 4096;
constexpr int kPongsPerPing = 6;
constexpr int kTryUltrapeers = 10;
constexpr int kExtraConnectionSlack = 16;
constexpr int kSelfRoute = -2;
constexpr double kLeafQueriesPerSecond = 10.0;
constexpr double kLeafQueryBurst = 30.0;
constexpr qint64 kQueryRouteLifetimeMs = 10 * 60 * 1000;
constexpr qint64 kPushRouteLifetimeMs = 30 * 60 * 1000;
constexpr int kRoutesPerGeneration = 50000;
// Dynamic querying of our leaves' searches: probe, then widen until this many
// results have gone back to the leaf.
constexpr int kDynamicQueryProbes = 3;
constexpr int kDynamicQueryTarget = 150;
constexpr qint64 kDynamicQueryLifetimeMs = 3 * 60 * 1000;
constexpr qsizetype kMaxDynamicQueries = 512;
// Reachability: how many dial-backs an ultrapeer makes at once.
constexpr int kMaxConnectBacks = 8;
constexpr int kMaxPushProxies = 4;
const QByteArray kPushProxyPath = QByteArrayLiteral("/gnutella/push-proxy");
constexpr int kMaxProxyRequests = 16;
constexpr int kProxyRequestTimeoutMs = 15 * 1000;
constexpr int kShortLivedTimeoutMs = 15 * 1000;  // dial-backs and push proxy requests
constexpr int kProxiesPerPush = 3;
constexpr quint32 kAdvertisedSpeedKbps = 1000;
constexpr quint16 kByeShutdown = 200;

QHostAddress plainIPv4(const QHostAddress& address) {
  bool ok = false;
  const quint32 ip = address.toIPv4Address(&ok);
  return ok ? QHostAddress(ip) : address;
}

// "ip:port" from headers such as Listen-IP; the port alone when the address
// part is missing or unspecified.
std::optional<HostAddress> parseListenHeader(const QByteArray& value) {
  const QByteArray first = splitHeaderList(value, 1).value(0);
  if (first.isEmpty()) return std::nullopt;
  const qsizetype colon = first.lastIndexOf(':');
  if (colon < 0) return std::nullopt;
  bool ok = false;
  const uint port = first.mid(colon + 1).toUInt(&ok);
  if (!ok || port == 0 || port > 65535) return std::nullopt;
  QHostAddress address;
  address.setAddress(QString::fromLatin1(first.left(colon)));
  return HostAddress{address, static_cast<quint16>(port)};
}
}  // namespace

GnutellaNode::GnutellaNode(NodeSettings settings, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      hostCache_(std::make_unique<HostCache>(settings_.allowPrivateAddresses)),
      queryRoutes_(std::make_unique<GuidRouteTable>(kQueryRouteLifetimeMs, kRoutesPerGeneration)),
      pingRoutes_(std::make_unique<GuidRouteTable>(kQueryRouteLifetimeMs, kRoutesPerGeneration)),
      pushRoutes_(std::make_unique<GuidRouteTable>(kPushRouteLifetimeMs, kRoutesPerGeneration)),
      pongCache_(std::make_unique<PongCache>()),
      webCache_(std::make_unique<WebCacheClient>()) {
  qRegisterMetaType<velmora::netcore::SearchHit>();
  serventId_ = settings_.serventId.size() == kGuidSize ? settings_.serventId : newGuid();
  actingUltrapeer_ = settings_.mode == UltrapeerMode::Ultrapeer;
  clock_.start();
  maintenanceTimer_.setInterval(kMaintenanceIntervalMs);
  connect(&maintenanceTimer_, &QTimer::timeout, this, &GnutellaNode::maintain);
  routingTableTimer_.setSingleShot(true);
  routingTableTimer_.setInterval(kRoutingTableDelayMs);
  connect(&routingTableTimer_, &QTimer::timeout, this, [this] {
    // A leaf tells its ultrapeers what it shares; an ultrapeer tells its
    // neighbour ultrapeers what it and its leaves share.
    QList<QByteArray> payloads;
    for (GnutellaConnection* c : connections(NodeState::Connected)) {
      if (!takesOurTable(c)) continue;
      if (payloads.isEmpty()) payloads = routingTablePayloads();
      sendRoutingTable(c, payloads);
    }
  });
  connect(&dynamicQueryTimer_, &QTimer::timeout, this, &GnutellaNode::stepDynamicQueries);
  maintenanceTimer_.start();
}

GnutellaNode::~GnutellaNode() {
  maintenanceTimer_.stop();
  for (auto& [id, connection] : connections_) {
    // The node is going away: no hook may call back into it.
    connection->clearHooks();
    connection->closeWithBye(kByeShutdown, QStringLiteral("Shutting down"));
  }
  connections_.clear();
}

void GnutellaNode::setMaxConnections(int value) {
  settings_.maxConnections = std::max(1, value);
}
void GnutellaNode::setMaxLeaves(int value) {
  settings_.maxLeaves = std::max(0, value);
}

void GnutellaNode::setIdentity(const QString& clientName, const QString& clientVersion,
                               const QByteArray& vendorCode) {
  if (!clientName.isEmpty()) settings_.clientName = clientName;
  if (!clientVersion.isEmpty()) settings_.clientVersion = clientVersion;
  if (vendorCode.size() == 4) settings_.vendorCode = vendorCode;
}

void GnutellaNode::setAllowPrivateAddresses(bool allow) {
  settings_.allowPrivateAddresses = allow;
  hostCache_->setAllowPrivateAddresses(allow);
}

void GnutellaNode::setUltrapeerMode(UltrapeerMode mode) {
  settings_.mode = mode;
  if (mode == UltrapeerMode::Ultrapeer) actingUltrapeer_ = true;
  if (mode == UltrapeerMode::Leaf) actingUltrapeer_ = false;
  reviewRole();
}

void GnutellaNode::setShareProvider(ShareProvider* provider) {
  shares_ = provider;
  sharesChanged();
}

void GnutellaNode::setIncomingHandler(IncomingConnectionHandler* handler) {
  incoming_ = handler;
}

void GnutellaNode::sharesChanged() {
  routingTableTimer_.start();
}

void GnutellaNode::log(const QString& line) {
  emit logMessage(line);
}

// ---- listening -------------------------------------------------------------

bool GnutellaNode::listen() {
  if (server_ && server_->isListening()) return true;
  if (!server_) {
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &GnutellaNode::onNewConnection);
  }
  if (!server_->listen(settings_.listenAddress, settings_.listenPort)) {
    error_ = server_->errorString();
    log(QStringLiteral("cannot listen on %1:%2: %3")
            .arg(settings_.listenAddress.toString())
            .arg(settings_.listenPort)
            .arg(error_));
    return false;
  }
  error_.clear();
  reviewRole();
  log(QStringLiteral("listening on %1:%2")
          .arg(settings_.listenAddress.toString())
          .arg(server_->serverPort()));
  return true;
}

void GnutellaNode::stopListening() {
  if (server_) server_->close();
}

bool GnutellaNode::isListening() const {
  return server_ && server_->isListening();
}

quint16 GnutellaNode::listenPort() const {
  return isListening() ? server_->serverPort() : 0;
}

void GnutellaNode::onNewConnection() {
  while (server_->hasPendingConnections()) {
    QTcpSocket* socket = server_->nextPendingConnection();
    const QHostAddress peer = plainIPv4(socket->peerAddress());
    const int total = static_cast<int>(connections_.size());
    if (!addressAllowed(peer) || sniffing_ >= kMaxSniffing ||
        total > settings_.maxConnections + settings_.maxLeaves + kExtraConnectionSlack) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++sniffing_;
    socket->setProperty("velmora.sniffing", true);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onSniffReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { endSniff(socket, true); });
    QTimer::singleShot(kSniffTimeoutMs, socket, [this, socket] { endSniff(socket, true); });
  }
}

void GnutellaNode::endSniff(QTcpSocket* socket, bool drop) {
  if (!socket->property("velmora.sniffing").toBool()) return;
  socket->setProperty("velmora.sniffing", false);
  --sniffing_;
  QObject::disconnect(socket, nullptr, this, nullptr);
  if (drop) {
    socket->abort();
    socket->deleteLater();
  }
}

void GnutellaNode::onSniffReadyRead(QTcpSocket* socket) {
  static const QByteArray kGnutella = QByteArrayLiteral("GNUTELLA CONNECT/");
  static const QList<QByteArray> kHttp = {QByteArrayLiteral("GET "), QByteArrayLiteral("HEAD ")};
  static const QByteArray kGiv = QByteArrayLiteral("GIV ");
  static const QByteArray kConnectBack = QByteArrayLiteral("CONNECT BACK");
  const QByteArray head = socket->peek(kGnutella.size());
  // A peer we asked dialled us back: we can be reached from outside.
  if (head.startsWith(kConnectBack) || head.startsWith("\n\n") || head.startsWith("\r\n\r\n")) {
    markReachable();
    endSniff(socket, true);
    return;
  }
  auto isPrefixOf = [&](const QByteArray& word) {
    return word.startsWith(head.left(word.size())) || head.startsWith(word);
  };
  const bool complete = [&] {
    if (head.startsWith(kGnutella) || head.startsWith(kGiv)) return true;
    for (const QByteArray& verb : kHttp) {
      if (head.startsWith(verb)) return true;
    }
    return false;
  }();
  if (!complete) {
    bool possible = isPrefixOf(kGnutella) || isPrefixOf(kGiv) || isPrefixOf(kConnectBack) ||
                    isPrefixOf("\r\n\r\n");
    for (const QByteArray& verb : kHttp) possible = possible || isPrefixOf(verb);
    if (!possible || socket->bytesAvailable() > kSniffMaxBytes) endSniff(socket, true);
    return;
  }
  // Push proxy requests (for our leaves) are ours; other HTTP goes to the transfer side.
  bool pushProxyRequest = false;
  for (const QByteArray& verb : kHttp) {
    if (!head.startsWith(verb)) continue;
    const QByteArray peeked = socket->peek(kMaxHttpHeadBytes + 1);
    const QByteArray path = peeked.mid(verb.size(), kPushProxyPath.size());
    if (!kPushProxyPath.startsWith(path)) break;  // another request
    if (!peeked.contains("\r\n\r\n") && !peeked.contains("\n\n")) {
      if (peeked.size() > kMaxHttpHeadBytes) endSniff(socket, true);
      return;  // wait for the whole head
    }
    pushProxyRequest = true;
  }
  endSniff(socket, false);
  markReachable();  // someone outside reached our listener
  const QByteArray already = socket->readAll();
  if (pushProxyRequest) {
    answerPushProxyRequest(socket, already);
    return;
  }
  if (head.startsWith(kGnutella)) {
    const int id = nextNodeId_++;
    auto connection = std::make_unique<GnutellaConnection>(
        id, GnutellaConnection::Direction::Inbound, socket, makeHooks());
    GnutellaConnection* raw = connection.get();
    connections_.emplace(id, std::move(connection));
    emit nodeChanged(id);
    raw->startInbound(already);
    return;
  }
  if (!incoming_) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  if (head.startsWith(kGiv)) {
    incoming_->takeGivConnection(socket, already);
  } else {
    incoming_->takeHttpConnection(socket, already);
  }
}

// ---- connections -----------------------------------------------------------

GnutellaConnection::Hooks GnutellaNode::makeHooks() {
  GnutellaConnection::Hooks hooks;
  hooks.request = [this](GnutellaConnection* c) { return buildRequest(c); };
  hooks.respond = [this](GnutellaConnection* c, const HandshakeBlock& request) {
    return buildResponse(c, request);
  };
  hooks.confirm = [this](GnutellaConnection* c, const HandshakeBlock& response,
                         HandshakeBlock* final,
                         QString* why) { return confirmResponse(c, response, final, why); };
  hooks.accept = [this](GnutellaConnection* c, const HandshakeBlock& final, QString* why) {
    return acceptFinal(c, final, why);
  };
  hooks.established = [this](GnutellaConnection* c) { onEstablished(c); };
  hooks.message = [this](GnutellaConnection* c, const GnutellaMessage& m) { onMessage(c, m); };
  hooks.closed = [this](GnutellaConnection* c, const QString& reason) {
    onConnectionClosed(c, reason);
  };
  return hooks;
}

void GnutellaNode::addCommonHeaders(HandshakeBlock* block, GnutellaConnection* c) const {
  block->addHeader("User-Agent",
                   (settings_.clientName + QLatin1Char('/') + settings_.clientVersion).toUtf8());
  block->addHeader("X-Ultrapeer", actingUltrapeer_ ? "True" : "False");
  block->addHeader("X-Query-Routing", "0.1");
  if (actingUltrapeer_) {
    // What leaves of today expect of an ultrapeer: many ultrapeer links,
    // dynamic querying and routing tables exchanged between ultrapeers.
    block->addHeader("X-Ultrapeer-Query-Routing", "0.1");
    block->addHeader("X-Degree", QByteArray::number(settings_.maxConnections));
    block->addHeader("X-Dynamic-Querying", "0.1");
  }
  // Searches are sent once, when the user asks: peers need not throttle
  // automatic requeries from us. The servent ID lets an ultrapeer route
  // pushes for us before our first hit passes through it.
  block->addHeader("X-Requeries", "False");
  block->addHeader("GUID", serventId_.toHex());
  block->addHeader("Pong-Caching", "0.1");
  block->addHeader("GGEP", "0.5");
  block->addHeader("Bye-Packet", "0.1");
  block->addHeader("Vendor-Message", "0.2");
  block->addHeader("X-Max-TTL", QByteArray::number(kMaxQueryTtl));
  if (settings_.compression) block->addHeader("Accept-Encoding", "deflate");
  if (isListening()) {
    const QHostAddress address = externalAddress_.isNull() ? c->localAddress() : externalAddress_;
    block->addHeader(
        "Listen-IP",
        (address.toString() + QLatin1Char(':') + QString::number(listenPort())).toLatin1());
  }
  block->addHeader("Remote-IP", c->peerAddress().toString().toLatin1());
}

HandshakeBlock GnutellaNode::buildRequest(GnutellaConnection* c) {
  HandshakeBlock block;
  block.startLine = "GNUTELLA CONNECT/0.6";
  addCommonHeaders(&block, c);
  return block;
}

HandshakeBlock GnutellaNode::buildResponse(GnutellaConnection* c, const HandshakeBlock& request) {
  rememberPeerHeaders(c, request);
  const bool peerUltra = request.headerIsTrue("X-Ultrapeer", true);
  QByteArray refusal;
  bool peerBecomesLeaf = false;
  bool guide = false;
  if (leftNetwork_) {
    refusal = "503 Shutting down";
  } else if (actingUltrapeer_) {
    if (!peerUltra) {
      if (leafConnectionCount() >= settings_.maxLeaves) refusal = "503 Leaf slots full";
      peerBecomesLeaf = true;
    } else if (shouldGuideToLeaf()) {
      // The candidate decides in its final block whether it joins as our leaf.
      guide = true;
    } else if (ultrapeerConnectionCount() >= settings_.maxConnections) {
      refusal = "503 Ultrapeer slots full";
    }
  } else {
    if (!peerUltra) {
      refusal = "503 I am a leaf";
    } else if (ultrapeerConnectionCount() >= leafUltrapeerLimit()) {
      refusal = "503 Enough ultrapeers";
    }
  }
  HandshakeBlock block;
  if (!refusal.isEmpty()) {
    block.startLine = "GNUTELLA/0.6 " + refusal;
    block.addHeader("User-Agent",
                    (settings_.clientName + QLatin1Char('/') + settings_.clientVersion).toUtf8());
    const QByteArray tries = tryUltrapeersHeader();
    if (!tries.isEmpty()) block.addHeader("X-Try-Ultrapeers", tries);
    return block;
  }
  c->peer().ultrapeer = peerUltra && !peerBecomesLeaf && !guide;
  c->peer().leaf = peerBecomesLeaf;
  c->peer().guidedToLeaf = guide;
  block.startLine = "GNUTELLA/0.6 200 OK";
  addCommonHeaders(&block, c);
  if (actingUltrapeer_ && peerUltra)
    block.addHeader("X-Ultrapeer-Needed", guide ? "False" : "True");
  if (settings_.compression && request.headerHasToken("Accept-Encoding", "deflate")) {
    block.addHeader("Content-Encoding", "deflate");
  }
  const QByteArray tries = tryUltrapeersHeader();
  if (!tries.isEmpty()) block.addHeader("X-Try-Ultrapeers", tries);
  return block;
}

bool GnutellaNode::confirmResponse(GnutellaConnection* c, const HandshakeBlock& response,
                                   HandshakeBlock* final, QString* why) {
  const QByteArray tries = response.header("X-Try-Ultrapeers") + ',' + response.header("X-Try");
  for (const QByteArray& entry : splitHeaderList(tries, 40)) {
    if (const auto host = HostCache::parseHost(QString::fromLatin1(entry))) {
      hostCache_->addHost(HostCache::Kind::Ultra, *host, false);
    }
  }
  if (response.statusCode() != 200) {
    *why = QStringLiteral("refused: ") + QString::fromLatin1(response.startLine);
    return false;
  }
  rememberPeerHeaders(c, response);
  const QByteArray remoteIp = response.header("Remote-IP").trimmed();
  if (!remoteIp.isEmpty()) learnExternalAddress(QHostAddress(QString::fromLatin1(remoteIp)));
  const bool peerUltra = response.headerIsTrue("X-Ultrapeer", true);
  if (actingUltrapeer_ && peerUltra && settings_.mode == UltrapeerMode::Auto &&
      !response.headerIsTrue("X-Ultrapeer-Needed", true) && leafConnectionCount() == 0) {
    followLeafGuidance(c);  // no leaf depends on us: join as a leaf
  }
  if (actingUltrapeer_) {
    if (peerUltra) {
      if (ultrapeerConnectionCount() >= settings_.maxConnections) {
        *why = QStringLiteral("ultrapeer slots full");
        return false;
      }
      c->peer().ultrapeer = true;
    } else {
      if (leafConnectionCount() >= settings_.maxLeaves) {
        *why = QStringLiteral("leaf slots full");
        return false;
      }
      c->peer().leaf = true;
    }
  } else {
    if (!peerUltra) {
      *why = QStringLiteral("peer is not an ultrapeer");
      return false;
    }
    if (ultrapeerConnectionCount() >= leafUltrapeerLimit()) {
      *why = QStringLiteral("enough ultrapeers");
      return false;
    }
    c->peer().ultrapeer = true;
  }
  final->startLine = "GNUTELLA/0.6 200 OK";
  if (!actingUltrapeer_) final->addHeader("X-Ultrapeer", "False");
  if (settings_.compression && response.headerHasToken("Accept-Encoding", "deflate")) {
    final->addHeader("Content-Encoding", "deflate");
  }
  return true;
}

bool GnutellaNode::acceptFinal(GnutellaConnection* c, const HandshakeBlock& final, QString* why) {
  GnutellaConnection::PeerState& peer = c->peer();
  const bool guided = std::exchange(peer.guidedToLeaf, false);
  const bool saysLeaf = !final.headerIsTrue("X-Ultrapeer", true);
  if (actingUltrapeer_ && saysLeaf && (guided || peer.ultrapeer)) {
    if (leafConnectionCount() >= settings_.maxLeaves) {
      *why = QStringLiteral("Leaf slots full");
      return false;
    }
    peer.ultrapeer = false;
    peer.leaf = true;
    return true;
  }
  if (guided) {
    // It keeps offering itself as an ultrapeer.
    if (ultrapeerConnectionCount() >= settings_.maxConnections) {
      *why = QStringLiteral("Ultrapeer slots full");
      return false;
    }
    peer.ultrapeer = true;
  }
  return true;
}

bool GnutellaNode::shouldGuideToLeaf() const {
  const int leaves = leafConnectionCount();
  if (leaves >= settings_.maxLeaves) return false;
  const int ultrapeers = ultrapeerConnectionCount();
  if (ultrapeers >= settings_.maxConnections) return true;  // only a leaf slot is left
  // Enough ultrapeer links, and fewer leaves than half our slots.
  const int enough = std::min(settings_.maxConnections, kUltrapeerPeerTarget);
  return ultrapeers >= enough && leaves * 2 < settings_.maxLeaves;
}

bool GnutellaNode::ultrapeerCapable() const {
  return settings_.ultrapeerCapable && !isFirewalled();
}

void GnutellaNode::reviewRole() {
  if (settings_.mode != UltrapeerMode::Auto) return;
  for (const auto& [id, c] : connections_) {
    if (c->isConnected()) return;  // our peers know us in the role we have
  }
  actingUltrapeer_ = ultrapeerCapable() && leafGuidedAtMs_ < 0;
}

void GnutellaNode::followLeafGuidance(GnutellaConnection* guide) {
  actingUltrapeer_ = false;
  leafGuidedAtMs_ = clock_.elapsed();
  lastUltrapeerLinkMs_ = leafGuidedAtMs_;
  log(QStringLiteral("%1:%2 does not need another ultrapeer: joining it as a leaf")
          .arg(guide->peerAddress().toString())
          .arg(guide->peerPort()));
  // Links made while we offered ourselves as an ultrapeer expect one.
  for (const auto& [id, other] : connections_) {
    if (other.get() != guide && other->phase() != GnutellaConnection::Phase::Closed) {
      other->closeWithBye(kByeShutdown, QStringLiteral("Becoming a leaf"));
    }
  }
}

void GnutellaNode::rememberPeerHeaders(GnutellaConnection* c, const HandshakeBlock& block) {
  GnutellaConnection::PeerState& peer = c->peer();
  peer.userAgent = QString::fromUtf8(block.header("User-Agent").left(256)).trimmed();
  peer.sendsBye = block.hasHeader("Bye-Packet");
  peer.routesQueries = block.hasHeader("X-Query-Routing");
  peer.ultrapeerRouting = block.hasHeader("X-Ultrapeer-Query-Routing");
  peer.vendorMessages = block.hasHeader("Vendor-Message");
  // Where an inbound peer listens; without it we would dial it again.
  QByteArray listen = block.header("Listen-IP");
  for (const char* name : {"Node", "X-My-Address", "X-Node"}) {
    if (listen.isNull()) listen = block.header(name);
  }
  if (const auto host = parseListenHeader(listen)) peer.listenPort = host->port;
  if (c->direction() == GnutellaConnection::Direction::Outbound) peer.listenPort = c->peerPort();
}

int GnutellaNode::leafUltrapeerLimit() const {
  return std::min(kLeafUltrapeerTarget, settings_.maxConnections);
}

void GnutellaNode::onEstablished(GnutellaConnection* c) {
  GnutellaConnection::PeerState& peer = c->peer();
  log(QStringLiteral("connected to %1:%2 (%3, %4%5)")
          .arg(c->peerAddress().toString())
          .arg(peer.listenPort ? peer.listenPort : c->peerPort())
          .arg(peer.leaf ? QStringLiteral("our leaf")
                         : (peer.ultrapeer ? QStringLiteral("ultrapeer") : QStringLiteral("peer")))
          .arg(peer.userAgent.isEmpty() ? QStringLiteral("unknown") : peer.userAgent)
          .arg(c->compressedIn() ? QStringLiteral(", deflate") : QString()));
  if (peer.listenPort != 0) {
    const HostAddress host{c->peerAddress(), peer.listenPort};
    hostCache_->addHost(peer.ultrapeer ? HostCache::Kind::Ultra : HostCache::Kind::Node, host);
  }
  if (peer.leaf || (actingUltrapeer_ && peer.ultrapeer && peer.ultrapeerRouting)) {
    peer.routeTable = std::make_unique<QrpTable>();
  }
  // A leaf only sends its own user's queries: a tighter budget than relays.
  if (peer.leaf) peer.queryBudget = TokenBucket(kLeafQueriesPerSecond, kLeafQueryBurst);
  // A handshake ping learns the peer's pong (shared files, ultrapeer flag).
  c->send(makeMessage(MessageType::Ping, 1, {}));
  peer.lastPingSentMs = clock_.elapsed();
  if (takesOurTable(c)) sendRoutingTable(c, routingTablePayloads());
  if (peer.vendorMessages) {
    QList<VendorMessageId> ours = {hopsFlowId(), tcpConnectBackId(), pushProxyAckId()};
    if (actingUltrapeer_) {
      ours.append({pushProxyRequestId(), queryStatusResponseId()});
    } else {
      ours.append(queryStatusRequestId());
    }
    sendVendorMessage(c, {messagesSupportedId(), encodeMessagesSupported(ours)});
    // None of the named features (TLS, feature queries, HSEP...) is ours yet;
    // the empty list still tells the peer we read theirs.
    sendVendorMessage(c, {capabilitiesId(), encodeCapabilities({})});
  }
  emit nodeChanged(c->id());
}

void GnutellaNode::onConnectionClosed(GnutellaConnection* c, const QString& reason) {
  const int id = c->id();
  log(QStringLiteral("connection %1 to %2:%3 closed: %4")
          .arg(id)
          .arg(c->peerAddress().toString())
          .arg(c->peer().listenPort ? c->peer().listenPort : c->peerPort())
          .arg(reason));
  if (c->direction() == GnutellaConnection::Direction::Outbound && !c->wasEstablished()) {
    // Unreachable or refusing: keep it, but try the others first next time.
    const HostAddress host{c->peerAddress(), c->peerPort()};
    hostCache_->demoteHost(HostCache::Kind::Ultra, host);
    hostCache_->demoteHost(HostCache::Kind::Node, host);
  }
  if (c->peer().leaf && c->peer().routeTable && c->peer().routeTable->isReady()) {
    refreshMergedTable();  // its files no longer count in ours
  }
  queryRoutes_->removeNode(id);
  pingRoutes_->removeNode(id);
  pushRoutes_->removeNode(id);
  pongCache_->removeNode(id);
  pushProxies_.remove(id);
  // Removal waits for the event loop: the connection may still be on the stack.
  QMetaObject::invokeMethod(
      this,
      [this, id] {
        connections_.erase(id);
        reviewRole();
        emit nodeChanged(id);
      },
      Qt::QueuedConnection);
}

int GnutellaNode::connectTo(const QHostAddress& address, quint16 port) {
  const QHostAddress target = plainIPv4(address);
  if (port == 0 || !addressAllowed(target)) return 0;
  const int id = nextNodeId_++;
  auto socket = new QTcpSocket();
  auto connection = std::make_unique<GnutellaConnection>(
      id, GnutellaConnection::Direction::Outbound, socket, makeHooks());
  GnutellaConnection* raw = connection.get();
  connections_.emplace(id, std::move(connection));
  lastAttempt_.insert(HostAddress{target, port}.toString(), clock_.elapsed());
  log(QStringLiteral("connecting to %1:%2").arg(target.toString()).arg(port));
  raw->connectTo(target, port);
  emit nodeChanged(id);
  return id;
}

void GnutellaNode::closeNode(int nodeId) {
  if (GnutellaConnection* c = connectionById(nodeId)) {
    c->closeWithBye(kByeShutdown, QStringLiteral("Closed by user"));
  }
}

QList<int> GnutellaNode::nodeIds() const {
  QList<int> ids;
  for (const auto& [id, c] : connections_) {
    if (c->phase() != GnutellaConnection::Phase::Closed) ids.append(id);
  }
  return ids;
}

NodeInfo GnutellaNode::nodeInfo(int nodeId) const {
  NodeInfo info;
  info.id = nodeId;
  const GnutellaConnection* c = connectionById(nodeId);
  if (!c) return info;
  switch (c->phase()) {
    case GnutellaConnection::Phase::Connecting:
    case GnutellaConnection::Phase::Handshaking:
      info.state = NodeState::Connecting;
      break;
    case GnutellaConnection::Phase::Connected:
      info.state = NodeState::Connected;
      break;
    case GnutellaConnection::Phase::Closed:
      info.state = NodeState::Closed;
      break;
  }
  info.address = c->peerAddress();
  info.port = c->peer().listenPort ? c->peer().listenPort : c->peerPort();
  info.inbound = c->direction() == GnutellaConnection::Direction::Inbound;
  info.peerIsUltrapeer = c->peer().ultrapeer;
  info.peerIsLeaf = c->peer().leaf;
  info.compressedIn = c->compressedIn();
  info.compressedOut = c->compressedOut();
  info.userAgent = c->peer().userAgent;
  info.bytesIn = c->bytesIn();
  info.bytesOut = c->bytesOut();
  info.messagesIn = c->messagesIn();
  info.messagesOut = c->messagesOut();
  info.messagesDropped = c->messagesDropped();
  return info;
}

GnutellaConnection* GnutellaNode::connectionById(int id) const {
  const auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

QList<GnutellaConnection*> GnutellaNode::connections(NodeState state) const {
  QList<GnutellaConnection*> list;
  for (const auto& [id, c] : connections_) {
    const bool connected = c->phase() == GnutellaConnection::Phase::Connected;
    const bool connecting = c->phase() == GnutellaConnection::Phase::Connecting ||
                            c->phase() == GnutellaConnection::Phase::Handshaking;
    if ((state == NodeState::Connected && connected) ||
        (state == NodeState::Connecting && connecting)) {
      list.append(c.get());
    }
  }
  return list;
}

int GnutellaNode::connectedCount() const {
  return static_cast<int>(connections(NodeState::Connected).size());
}

bool GnutellaNode::isConnected() const {
  return connectedCount() > 0;
}

bool GnutellaNode::isUltrapeer() const {
  return actingUltrapeer_;
}

int GnutellaNode::ultrapeerConnectionCount() const {
  int count = 0;
  for (const auto& [id, c] : connections_) {
    if (c->phase() != GnutellaConnection::Phase::Closed && c->peer().ultrapeer) ++count;
  }
  return count;
}

int GnutellaNode::leafConnectionCount() const {
  int count = 0;
  for (const auto& [id, c] : connections_) {
    if (c->phase() != GnutellaConnection::Phase::Closed && c->peer().leaf) ++count;
  }
  return count;
}

QByteArray GnutellaNode::tryUltrapeersHeader() const {
  QList<QByteArray> entries;
  for (const auto& [id, c] : connections_) {
    if (!c->isConnected() || !c->peer().ultrapeer || c->peer().listenPort == 0) continue;
    entries.append(HostAddress{c->peerAddress(), c->peer().listenPort}.toString().toLatin1());
    if (entries.size() >= kTryUltrapeers) break;
  }
  for (const HostAddress& host : hostCache_->hosts(HostCache::Kind::Ultra)) {
    if (entries.size() >= kTryUltrapeers) break;
    const QByteArray text = host.toString().toLatin1();
    if (!entries.contains(text)) entries.append(text);
  }
  return entries.join(',');
}

bool GnutellaNode::addressAllowed(const QHostAddress& address) const {
  return HostCache::isUsableAddress(plainIPv4(address), settings_.allowPrivateAddresses);
}

void GnutellaNode::learnExternalAddress(const QHostAddress& address) {
  const QHostAddress plain = plainIPv4(address);
  if (plain.protocol() != QAbstractSocket::IPv4Protocol || !addressAllowed(plain)) return;
  if (plain == externalAddress_) return;
  externalAddress_ = plain;
  log(QStringLiteral("our address as seen by peers: %1").arg(plain.toString()));
}

QHostAddress GnutellaNode::advertisedAddress() const {
  if (!externalAddress_.isNull()) return externalAddress_;
  for (const auto& [id, c] : connections_) {
    if (c->isConnected()) return c->localAddress();
  }
  if (isListening() && server_->serverAddress() != QHostAddress::AnyIPv4 &&
      server_->serverAddress() != QHostAddress::Any) {
    return plainIPv4(server_->serverAddress());
  }
  return {};
}

bool GnutellaNode::isFirewalled() const {
  return settings_.forceFirewalled || !isListening() ||
         reachability_ == Reachability::Unreachable;
}

// ---- lifecycle -------------------------------------------------------------

void GnutellaNode::connectToNetwork() {
  if (!isListening()) listen();
  active_ = true;
  leftNetwork_ = false;
  log(QStringLiteral("connecting to the network"));
  maintain();
}

void GnutellaNode::disconnectFromNetwork() {
  active_ = false;
  leftNetwork_ = true;
  for (GnutellaConnection* c : connections(NodeState::Connected)) {
    c->closeWithBye(kByeShutdown, QStringLiteral("Shutting down"));
  }
  for (GnutellaConnection* c : connections(NodeState::Connecting)) {
    c->close(QStringLiteral("disconnecting"));
  }
  log(QStringLiteral("disconnected from the network"));
}

void GnutellaNode::maintain() {
  const qint64 now = clock_.elapsed();
  reviewReachability();
  announceToWebCache();
  if (settings_.mode == UltrapeerMode::Auto && leafGuidedAtMs_ >= 0) {
    if (connectedCount() > 0) {
      lastUltrapeerLinkMs_ = now;  // a leaf's links are all to ultrapeers
    } else if (now - lastUltrapeerLinkMs_ >= settings_.leafGuidanceLapseMs) {
      leafGuidedAtMs_ = -1;
      log(QStringLiteral("no ultrapeer found since being guided to be a leaf: offering to be one"));
      for (GnutellaConnection* c : connections(NodeState::Connecting)) {
        c->close(QStringLiteral("changing role"));
      }
      reviewRole();
    }
  }
  for (GnutellaConnection* c : connections(NodeState::Connected)) {
    if (c->msSinceReceive() > kIdleTimeoutMs) {
      c->closeWithBye(405, QStringLiteral("Idle"));
      continue;
    }
    if (now - c->peer().lastPingSentMs > kPingIntervalMs) {
      c->send(makeMessage(MessageType::Ping, 1, {}));
      c->peer().lastPingSentMs = now;
    }
  }
  if (!active_) return;
  const int target = actingUltrapeer_ ? std::min(settings_.maxConnections, kUltrapeerPeerTarget)
                                      : leafUltrapeerLimit();
  const int connecting = static_cast<int>(
      std::count_if(connections_.begin(), connections_.end(), [](const auto& entry) {
        return entry.second->direction() == GnutellaConnection::Direction::Outbound &&
               (entry.second->phase() == GnutellaConnection::Phase::Connecting ||
                entry.second->phase() == GnutellaConnection::Phase::Handshaking);
      }));
  int missing = target - ultrapeerConnectionCount() - connecting;
  if (missing <= 0) return;
  int budget = std::min(missing, kMaxConcurrentAttempts - connecting);
  if (budget <= 0) return;
  QSet<QString> busy;
  for (const auto& [id, c] : connections_) {
    busy.insert(
        HostAddress{c->peerAddress(), c->peer().listenPort ? c->peer().listenPort : c->peerPort()}
            .toString());
  }
  const QHostAddress self = advertisedAddress();
  bool anyCandidate = false;
  for (const HostCache::Kind kind : {HostCache::Kind::Ultra, HostCache::Kind::Node}) {
    for (const HostAddress& host : hostCache_->hosts(kind)) {
      if (budget <= 0) return;
      const QString key = host.toString();
      if (busy.contains(key)) continue;
      if (host.port == listenPort() && (host.address == self || host.address.isLoopback())) {
        continue;
      }
      const auto last = lastAttempt_.constFind(key);
      if (last != lastAttempt_.constEnd() && now - last.value() < kRetryBackoffMs) continue;
      anyCandidate = true;
      busy.insert(key);
      connectTo(host.address, host.port);
      --budget;
    }
  }
  if (!anyCandidate && connectedCount() == 0 && connecting == 0) startWebCacheFetch();
}

void GnutellaNode::announceToWebCache() {
  // Only an ultrapeer that others can reach is worth telling new hosts about.
  if (!active_ || !actingUltrapeer_ || isFirewalled() || externalAddress_.isNull()) return;
  const QStringList caches = hostCache_->webCaches();
  if (caches.isEmpty() || webCache_->isBusy()) return;
  const qint64 now = clock_.elapsed();
  if (lastAnnounceMs_ >= 0 && now - lastAnnounceMs_ < kAnnounceIntervalMs) return;
  lastAnnounceMs_ = now;
  const QString url = caches.at(nextAnnounce_++ % caches.size());
  const HostAddress self{externalAddress_, listenPort()};
  webCache_->announce(
      url, self, QString::fromLatin1(settings_.vendorCode), settings_.clientVersion,
      [this, self](const QString& to, bool ok, const WebCacheClient::Result&) {
        log(QStringLiteral("announced %1 to web cache %2: %3")
                .arg(self.toString(), to, ok ? QStringLiteral("ok") : QStringLiteral("failed")));
      });
}

void GnutellaNode::startWebCacheFetch() {
  if (webCache_->isBusy()) return;
  const qint64 now = clock_.elapsed();
  for (const QString& url : hostCache_->webCaches()) {
    const auto last = lastAttempt_.constFind(url);
    if (last != lastAttempt_.constEnd() && now - last.value() < kWebCacheBackoffMs) continue;
    lastAttempt_.insert(url, now);
    log(QStringLiteral("asking web cache %1 for hosts").arg(url));
    webCache_->fetch(url, QString::fromLatin1(settings_.vendorCode), settings_.clientVersion,
                     [this](const QString& from, bool ok, const WebCacheClient::Result& result) {
                       if (!ok) {
                         log(QStringLiteral("web cache %1 failed").arg(from));
                         return;
                       }
                       int added = 0;
                       for (const HostAddress& host : result.hosts) {
                         if (hostCache_->addHost(HostCache::Kind::Ultra, host)) ++added;
                       }
                       for (const QString& cache : result.caches) hostCache_->addWebCache(cache);
                       log(QStringLiteral("web cache %1 gave %2 hosts").arg(from).arg(added));
                       if (added > 0) maintain();
                     });
    return;
  }
}

// ---- messages --------------------------------------------------------------

void GnutellaNode::onMessage(GnutellaConnection* from, const GnutellaMessage& incoming) {
  const qint64 now = clock_.elapsed();
  GnutellaConnection::PeerState& peer = from->peer();
  if (!peer.messageBudget.take(now)) return;  // flood: drop silently
  GnutellaMessage message = incoming;
  if (message.hops > 2 * kMaxTtl) return;
  if (message.ttl + message.hops > kMaxTtl) {
    message.ttl = message.hops >= kMaxTtl ? 0 : static_cast<quint8>(kMaxTtl - message.hops);
  }
  switch (message.messageType()) {
    case MessageType::Ping:
      if (peer.pingBudget.take(now)) handlePing(from, message);
      return;
    case MessageType::Pong:
      handlePong(from, message);
      return;
    case MessageType::Query:
      message.ttl = std::min(message.ttl, kMaxQueryTtl);
      if (peer.queryBudget.take(now)) handleQuery(from, message);
      return;
    case MessageType::QueryHit:
      handleQueryHit(from, message);
      return;
    case MessageType::Push:
      handlePush(from, message);
      return;
    case MessageType::Bye: {
      const auto bye = parseBye(message.payload);
      from->close(QStringLiteral("Bye %1 %2")
                      .arg(bye ? bye->code : 0)
                      .arg(bye ? bye->reason : QStringLiteral("(malformed)")));
      return;
    }
    case MessageType::RouteTableUpdate:
      handleRouteTableUpdate(from, message);
      return;
    case MessageType::VendorMessage:
    case MessageType::StandardVendorMessage:
      handleVendorMessage(from, message);
      return;
    default:
      return;  // unknown messages are ignored
  }
}

void GnutellaNode::dropMalformed(GnutellaConnection* from, const QString& what) {
  // One broken message costs only itself; a peer that keeps sending them goes.
  from->countDropped();
  if (!from->peer().malformedBudget.take(clock_.elapsed())) {
    from->closeWithBye(400, QStringLiteral("Too many malformed messages"));
    return;
  }
  log(QStringLiteral("dropped a malformed %1 from %2:%3")
          .arg(what, from->peerAddress().toString())
          .arg(from->peer().listenPort ? from->peer().listenPort : from->peerPort()));
}

void GnutellaNode::sendVendorMessage(GnutellaConnection* to, const VendorMessage& vendor,
                                     const QByteArray& guid) {
  to->send(makeMessage(MessageType::VendorMessage, 1, encodeVendorMessage(vendor), guid));
}

void GnutellaNode::handleVendorMessage(GnutellaConnection* from, const GnutellaMessage& message) {
  const auto vendor = parseVendorMessage(message.payload);
  if (!vendor) {
    dropMalformed(from, QStringLiteral("vendor message"));
    return;
  }
  GnutellaConnection::PeerState& peer = from->peer();
  const VendorMessageId& id = vendor->id;
  if (id.sameKind(messagesSupportedId())) {
    const auto supported = parseMessagesSupported(vendor->data);
    if (!supported) {
      dropMalformed(from, QStringLiteral("messages supported"));
      return;
    }
    peer.supported = *supported;
    askUltrapeerForHelp(from);
  } else if (id.sameKind(capabilitiesId())) {
    const auto capabilities = parseCapabilities(vendor->data);
    if (!capabilities) {
      dropMalformed(from, QStringLiteral("capabilities"));
      return;
    }
    peer.capabilities = *capabilities;
  } else if (id.sameKind(hopsFlowId())) {
    if (!vendor->data.isEmpty()) peer.hopsFlow = static_cast<quint8>(vendor->data[0]);
  } else if (id.sameKind(tcpConnectBackId())) {
    const auto port = parseConnectBackPort(vendor->data);
    if (port && !std::exchange(peer.connectBackDone, true)) connectBack(from->peerAddress(), *port);
  } else if (id.sameKind(pushProxyRequestId())) {
    if (!actingUltrapeer_ || !peer.leaf || message.guid.size() != kGuidSize) return;
    // Pushes for this leaf come to us; we route them to it.
    pushRoutes_->set(message.guid, from->id(), clock_.elapsed());
    if (!isListening() || isFirewalled()) return;
    sendVendorMessage(from, {pushProxyAckId(), encodePushProxyAck({advertisedAddress(), listenPort()})},
                      message.guid);
  } else if (id.sameKind(queryStatusRequestId())) {
    if (actingUltrapeer_ || !peer.ultrapeer) return;
    const auto ours = searchByGuid_.constFind(message.guid);
    const quint16 kept =
        ours == searchByGuid_.constEnd()
            ? kQueryStatusOver
            : static_cast<quint16>(std::min(searches_.value(ours.value()).results, 0xFFFE));
    sendVendorMessage(from, {queryStatusResponseId(), encodeQueryStatus(kept)}, message.guid);
  } else if (id.sameKind(queryStatusResponseId())) {
    const auto kept = parseQueryStatus(vendor->data);
    const auto dq = dynamicQueries_.find(message.guid);
    if (!kept || dq == dynamicQueries_.end() || dq->leafId != from->id()) return;
    // The leaf knows best what it kept; 0xFFFF: its user ended the search.
    dq->leafReports = true;
    dq->results = *kept == kQueryStatusOver ? kDynamicQueryTarget : *kept;
  } else if (id.sameKind(pushProxyAckId())) {
    const auto proxy = parsePushProxyAck(vendor->data);
    if (!proxy || !peer.ultrapeer || actingUltrapeer_) return;
    HostAddress host{proxy->address, proxy->port};
    // A proxy that names no usable address is the connection's own address.
    if (!addressAllowed(host.address)) host.address = from->peerAddress();
    pushProxies_.insert(from->id(), host);
    log(QStringLiteral("%1 relays pushes for us").arg(host.toString()));
  }
}

bool GnutellaNode::peerSupports(const GnutellaConnection* c, const VendorMessageId& id) {
  for (const VendorMessageId& theirs : c->peer().supported) {
    if (theirs.sameKind(id)) return true;
  }
  return false;
}

void GnutellaNode::askUltrapeerForHelp(GnutellaConnection* c) {
  if (actingUltrapeer_ || !c->peer().ultrapeer || !c->isConnected()) return;
  // Whether we are reachable, learnt from a peer dialling us back.
  if (isListening() && !settings_.forceFirewalled && reachability_ == Reachability::Unknown &&
      connectBackDeadlineMs_ < 0 &&
      peerSupports(c, tcpConnectBackId())) {
    sendVendorMessage(c, {tcpConnectBackId(), encodeConnectBackPort(listenPort())});
    connectBackDeadlineMs_ = clock_.elapsed() + settings_.connectBackWaitMs;
  }
  if (isFirewalled() && !c->peer().pushProxyAsked && peerSupports(c, pushProxyRequestId()) &&
      pushProxies_.size() < kMaxPushProxies) {
    c->peer().pushProxyAsked = true;
    sendVendorMessage(c, {pushProxyRequestId(), {}}, serventId_);
  }
}

void GnutellaNode::sendShortLived(const HostAddress& to, const QByteArray& text, int* inFlight,
                                  bool closeAfterWrite) {
  ++*inFlight;
  auto* socket = new QTcpSocket(this);
  auto done = [this, socket, inFlight] {
    if (socket->property("velmora.done").toBool()) return;
    socket->setProperty("velmora.done", true);
    --*inFlight;
    socket->abort();
    socket->deleteLater();
  };
  connect(socket, &QTcpSocket::connected, socket, [socket, text, closeAfterWrite] {
    socket->write(text);
    if (closeAfterWrite) socket->disconnectFromHost();
  });
  // Any answer is read and dropped: what matters happens elsewhere.
  connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
  connect(socket, &QTcpSocket::disconnected, this, done);
  connect(socket, &QTcpSocket::errorOccurred, this, done);
  QTimer::singleShot(kShortLivedTimeoutMs, socket, done);
  socket->connectToHost(to.address, to.port);
}

void GnutellaNode::connectBack(const QHostAddress& address, quint16 port) {
  if (connectBacks_ >= kMaxConnectBacks || !addressAllowed(address)) return;
  sendShortLived({address, port}, "CONNECT BACK\r\n\r\n", &connectBacks_, true);
}

void GnutellaNode::markReachable() {
  if (reachability_ == Reachability::Reachable) return;
  reachability_ = Reachability::Reachable;
  connectBackDeadlineMs_ = -1;
  if (isFirewalled()) return;  // forced by settings
  pushProxies_.clear();
  log(QStringLiteral("peers can connect to us: not firewalled"));
}

void GnutellaNode::reviewReachability() {
  if (reachability_ != Reachability::Unknown || connectBackDeadlineMs_ < 0 ||
      clock_.elapsed() < connectBackDeadlineMs_) {
    return;
  }
  reachability_ = Reachability::Unreachable;
  log(QStringLiteral("no peer could connect back to us: firewalled"));
  for (GnutellaConnection* c : connections(NodeState::Connected)) askUltrapeerForHelp(c);
}

QByteArray GnutellaNode::vendorCodeExtension() const {
  // Vendor code, then the version as major and minor nibbles.
  const QStringList parts = settings_.clientVersion.split(QLatin1Char('.'));
  const int major = parts.value(0).toInt();
  const int minor = parts.value(1).toInt();
  QByteArray vc = settings_.vendorCode.left(4);
  vc.resize(4, ' ');
  vc.append(static_cast<char>(((major & 0x0F) << 4) | (minor & 0x0F)));
  return vc;
}

QByteArray GnutellaNode::pongPayload() const {
  Pong pong;
  pong.port = listenPort();
  pong.address = advertisedAddress();
  pong.files = shares_ ? shares_->sharedFileCount() : 0;
  pong.kilobytes = shares_ ? shares_->sharedKilobytes() : 0;
  pong.ultrapeer = actingUltrapeer_;
  pong.ggep.append({QByteArrayLiteral("VC"), vendorCodeExtension()});
  if (actingUltrapeer_) {
    // Hosts looking for a place pick ultrapeers with room.
    const auto freeSlots = [](int limit, int used) {
      return static_cast<quint8>(std::clamp(limit - used, 0, 255));
    };
    pong.freeLeafSlots = freeSlots(settings_.maxLeaves, leafConnectionCount());
    pong.freeUltrapeerSlots = freeSlots(settings_.maxConnections, ultrapeerConnectionCount());
  }
  return encodePong(pong);
}

void GnutellaNode::handlePing(GnutellaConnection* from, const GnutellaMessage& message) {
  if (!pingRoutes_->add(message.guid, from->id(), clock_.elapsed())) return;
  const quint8 replyTtl = static_cast<quint8>(std::min<int>(message.hops + 1, kMaxTtl));
  if (isListening()) {
    from->send(makeMessage(MessageType::Pong, replyTtl, pongPayload(), message.guid));
  }
  // Pings are answered from the cache instead of being flooded.
  if (message.ttl <= 1 && message.hops == 0 && !actingUltrapeer_) return;
  for (const Pong& pong : pongCache_->pick(kPongsPerPing, from->id(), clock_.elapsed())) {
    GnutellaMessage reply =
        makeMessage(MessageType::Pong, replyTtl, encodePong(pong), message.guid);
    reply.hops = 1;
    from->send(reply);
  }
}

void GnutellaNode::handlePong(GnutellaConnection* from, const GnutellaMessage& message) {
  const auto pong = parsePong(message.payload);
  if (!pong) {
    dropMalformed(from, QStringLiteral("pong"));
    return;
  }
  const HostAddress host{pong->address, pong->port};
  if (pong->port != 0 && addressAllowed(pong->address)) {
    hostCache_->addHost(pong->ultrapeer ? HostCache::Kind::Ultra : HostCache::Kind::Node, host);
    if (actingUltrapeer_) pongCache_->add(*pong, from->id(), clock_.elapsed());
  }
}

void GnutellaNode::handleQuery(GnutellaConnection* from, const GnutellaMessage& message) {
  if (!queryRoutes_->add(message.guid, from->id(), clock_.elapsed())) return;  // duplicate
  const auto query = parseQuery(message.payload);
  if (!query) {
    dropMalformed(from, QStringLiteral("query"));
    return;
  }
  const QString keywords = query->keywords();
  answerQuery(from, message, *query);
  if (!actingUltrapeer_) return;  // leaves never relay
  QStringList urns;
  for (const QByteArray& sha1 : query->sha1s) urns.append(sha1ToUrn(sha1));
  GnutellaMessage forward = message;
  forward.hops = static_cast<quint8>(message.hops + 1);
  forward.ttl = message.ttl > 0 ? static_cast<quint8>(message.ttl - 1) : 0;
  // A leaf's query reaches the other ultrapeers step by step, as far as needed.
  const bool dynamic = from->peer().leaf;
  for (GnutellaConnection* c : connections(NodeState::Connected)) {
    if (c == from) continue;
    if (c->peer().leaf) {
      // The last hop: leaves get the query only when their table may match.
      if (c->peer().routeTable && c->peer().routeTable->mayMatch(keywords, urns) &&
          forward.hops < c->peer().hopsFlow) {
        GnutellaMessage toLeaf = forward;
        toLeaf.ttl = std::max<quint8>(forward.ttl, 1);
        c->send(toLeaf);
      }
      continue;
    }
    if (dynamic || !c->peer().ultrapeer || forward.ttl == 0) continue;
    // The last hop to an ultrapeer: only when its table (its own files and
    // its leaves') may match. Without a table it gets every query.
    const QrpTable* table = c->peer().routeTable.get();
    if (forward.ttl == 1 && table && table->isReady() && !table->mayMatch(keywords, urns)) {
      continue;
    }
    c->send(forward);
  }
  if (dynamic) startDynamicQuery(from, forward, keywords, urns);
}

bool GnutellaNode::tableMayMatch(const GnutellaConnection* c, const QString& keywords,
                                 const QStringList& urns) {
  const QrpTable* table = c->peer().routeTable.get();
  return !table || !table->isReady() || table->mayMatch(keywords, urns);
}

void GnutellaNode::startDynamicQuery(GnutellaConnection* leaf, const GnutellaMessage& forward,
                                     const QString& keywords, const QStringList& urns) {
  DynamicQuery dq;
  dq.query = forward;
  dq.leafId = leaf->id();
  dq.keywords = keywords;
  dq.urns = urns;
  dq.startedMs = clock_.elapsed();
  dq.nextStepMs = dq.startedMs + settings_.dynamicQueryStepMs;
  // The probe: one hop to a few ultrapeers whose clusters may hold a match.
  int probes = 0;
  for (GnutellaConnection* c : connections(NodeState::Connected)) {
    if (probes >= kDynamicQueryProbes) break;
    if (!c->peer().ultrapeer || !tableMayMatch(c, keywords, urns)) continue;
    sendDynamicQuery(&dq, c, 1);
    ++probes;
  }
  if (dynamicQueries_.size() >= kMaxDynamicQueries) return;  // the probe is all it gets
  dynamicQueries_.insert(forward.guid, dq);
  if (!dynamicQueryTimer_.isActive()) dynamicQueryTimer_.start(settings_.dynamicQueryStepMs);
}

void GnutellaNode::sendDynamicQuery(DynamicQuery* dq, GnutellaConnection* to, quint8 ttl) {
  GnutellaMessage message = dq->query;
  message.ttl = ttl;
  to->send(message);
  dq->queried.insert(to->id());
}

void GnutellaNode::stepDynamicQueries() {
  const qint64 now = clock_.elapsed();
  for (auto it = dynamicQueries_.begin(); it != dynamicQueries_.end();) {
    DynamicQuery& dq = it.value();
    GnutellaConnection* leaf = connectionById(dq.leafId);
    const bool over = !leaf || !leaf->isConnected() || dq.results >= kDynamicQueryTarget ||
                      now - dq.startedMs > kDynamicQueryLifetimeMs;
    if (over) {
      it = dynamicQueries_.erase(it);
      continue;
    }
    if (now < dq.nextStepMs) {
      ++it;
      continue;
    }
    // Its answer arrives before the next step.
    if (peerSupports(leaf, queryStatusRequestId())) {
      sendVendorMessage(leaf, {queryStatusRequestId(), {}}, dq.query.guid);
    }
    // Widen by one ultrapeer at a time; the fewer results so far, the further it goes.
    GnutellaConnection* next = nullptr;
    for (GnutellaConnection* c : connections(NodeState::Connected)) {
      if (c->peer().ultrapeer && !dq.queried.contains(c->id())) {
        next = c;
        break;
      }
    }
    if (!next) {
      it = dynamicQueries_.erase(it);
      continue;
    }
    const quint8 ttl = dq.results < kDynamicQueryTarget / 10 ? kMaxQueryTtl - 1 : 2;
    if (ttl > 1 || tableMayMatch(next, dq.keywords, dq.urns)) {
      sendDynamicQuery(&dq, next, ttl);
    } else {
      dq.queried.insert(next->id());
    }
    dq.nextStepMs = now + settings_.dynamicQueryStepMs;
    ++it;
  }
  if (dynamicQueries_.isEmpty()) dynamicQueryTimer_.stop();
}

void GnutellaNode::answerQuery(GnutellaConnection* from, const GnutellaMessage& message,
                               const Query& query) {
  if (!shares_ || !isListening()) return;
  const QString keywords = query.keywords();
  if (keywords.isEmpty() && query.sha1s.isEmpty()) return;
  // Two firewalled hosts cannot reach each other: no point answering.
  if (isFirewalled() && query.senderFirewalled()) return;
  const QList<HitFile> files = shares_->match(keywords, query.sha1s, kMaxResultsPerQuery);
  if (files.isEmpty()) return;
  QueryHit hit;
  hit.port = listenPort();
  hit.address = externalAddress_.isNull() ? from->localAddress() : externalAddress_;
  hit.speedKbps = kAdvertisedSpeedKbps;
  hit.vendor = settings_.vendorCode;
  hit.needsPush = isFirewalled();
  hit.serventId = serventId_;
  if (hit.needsPush) {
    for (const HostAddress& proxy : pushProxies_) hit.pushProxies.append({proxy.address, proxy.port});
  }
  const quint8 ttl = static_cast<quint8>(std::min<int>(message.hops + 2, kMaxTtl));
  for (qsizetype i = 0; i < files.size(); i += kFilesPerHit) {
    hit.files = files.mid(i, kFilesPerHit);
    from->send(makeMessage(MessageType::QueryHit, ttl, encodeQueryHit(hit), message.guid));
  }
}

void GnutellaNode::handleQueryHit(GnutellaConnection* from, const GnutellaMessage& message) {
  const auto hit = parseQueryHit(message.payload);
  if (!hit) {
    dropMalformed(from, QStringLiteral("query hit"));
    return;
  }
  const qint64 now = clock_.elapsed();
  if (hit->serventId.size() == kGuidSize && hit->serventId != serventId_) {
    pushRoutes_->set(hit->serventId, from->id(), now);
  }
  if (const auto ours = searchByGuid_.constFind(message.guid); ours != searchByGuid_.constEnd()) {
    if (hit->serventId == serventId_) return;
    HitSource source;
    source.address = hit->address;
    source.port = hit->port;
    source.serventId = hit->serventId;
    source.vendor = hit->vendor;
    source.speedKbps = hit->speedKbps;
    // An address we may not connect to (private, unless allowed) is only
    // reachable through a push.
    source.needsPush = hit->needsPush || hit->port == 0 || !addressAllowed(hit->address);
    source.busy = hit->busy;
    source.pushProxies = hit->pushProxies;
    const int searchId = ours.value();
    searches_[searchId].results += static_cast<int>(hit->files.size());
    for (const HitFile& file : hit->files) {
      emit searchHit(searchId, SearchHit{source, file});
      if (!searchByGuid_.contains(message.guid)) break;  // a handler ended the search
    }
    return;
  }
  const int route = queryRoutes_->find(message.guid, now);
  if (const auto dq = dynamicQueries_.find(message.guid);
      dq != dynamicQueries_.end() && dq->leafId == route && !dq->leafReports) {
    dq->results += static_cast<int>(hit->files.size());
  }
  if (route <= 0 || message.ttl <= 1) return;
  GnutellaConnection* target = connectionById(route);
  if (!target || !target->isConnected()) return;
  GnutellaMessage forward = message;
  forward.ttl = static_cast<quint8>(message.ttl - 1);
  forward.hops = static_cast<quint8>(message.hops + 1);
  target->send(forward);
}

void GnutellaNode::handlePush(GnutellaConnection* from, const GnutellaMessage& message) {
  const auto push = parsePush(message.payload);
  if (!push) {
    dropMalformed(from, QStringLiteral("push"));
    return;
  }
  if (push->serventId == serventId_) {
    if (!addressAllowed(push->address)) return;
    log(QStringLiteral("push request for file %1 to %2:%3")
            .arg(push->fileIndex)
            .arg(push->address.toString())
            .arg(push->port));
    emit pushRequested(push->fileIndex, push->address, push->port);
    return;
  }
  if (message.ttl <= 1) return;
  const int route = pushRoutes_->find(push->serventId, clock_.elapsed());
  GnutellaConnection* target = route > 0 ? connectionById(route) : nullptr;
  if (!target || !target->isConnected() || target == from) return;
  GnutellaMessage forward = message;
  forward.ttl = static_cast<quint8>(message.ttl - 1);
  forward.hops = static_cast<quint8>(message.hops + 1);
  target->send(forward);
}

void GnutellaNode::handleRouteTableUpdate(GnutellaConnection* from,
                                          const GnutellaMessage& message) {
  // Tables count from our leaves and, while we are an ultrapeer, from neighbour ultrapeers.
  QrpTable* table = from->peer().routeTable.get();
  if (!table) return;
  QString error;
  if (!table->apply(message.payload, &error)) {
    from->close(QStringLiteral("bad route table: ") + error);
    return;
  }
  if (from->peer().leaf && table->isReady()) refreshMergedTable();
}

void GnutellaNode::refreshMergedTable() {
  // Batched: many leaves may send their tables at once.
  if (actingUltrapeer_ && !routingTableTimer_.isActive()) routingTableTimer_.start();
}

QList<QByteArray> GnutellaNode::routingTablePayloads() const {
  QStringList keywords;
  QStringList urns;
  if (shares_) {
    keywords = shares_->routingKeywords();
    for (const QByteArray& sha1 : shares_->routingSha1s()) urns.append(sha1ToUrn(sha1));
  }
  std::vector<bool> present = qrpPresence(keywords, urns);
  if (actingUltrapeer_) {
    for (const auto& [id, c] : connections_) {
      if (c->isConnected() && c->peer().leaf && c->peer().routeTable) {
        c->peer().routeTable->mergeInto(&present);
      }
    }
  }
  return buildQrpUpdate(present);
}

bool GnutellaNode::takesOurTable(const GnutellaConnection* c) const {
  const GnutellaConnection::PeerState& peer = c->peer();
  if (!peer.ultrapeer) return false;
  // Between ultrapeers only when both sides said so; a leaf's ultrapeer needs X-Query-Routing.
  return actingUltrapeer_ ? peer.ultrapeerRouting : peer.routesQueries;
}

void GnutellaNode::sendRoutingTable(GnutellaConnection* to, const QList<QByteArray>& payloads) {
  // The same table twice would only make the peer rebuild it.
  QCryptographicHash digest(QCryptographicHash::Sha1);
  for (const QByteArray& payload : payloads) digest.addData(payload);
  QByteArray sum = digest.result();
  if (to->peer().sentTable == sum) return;
  to->peer().sentTable = std::move(sum);
  for (const QByteArray& payload : payloads) {
    to->send(makeMessage(MessageType::RouteTableUpdate, 1, payload), true);
  }
}

// ---- search and push -------------------------------------------------------

int GnutellaNode::search(const QString& text) {
  Query query;
  const QString trimmed = text.trimmed();
  const QByteArray sha1 = urnToSha1(trimmed);
  if (!sha1.isEmpty()) {
    query.sha1s.append(sha1);
  } else {
    query.text = trimmed;
    if (qrpWords(trimmed).isEmpty()) return 0;
  }
  if (isFirewalled()) query.flags |= kQueryFlagFirewalled;
  const int id = nextSearchId_++;
  const QByteArray guid = newGuid();
  searches_.insert(id, Search{guid, 0});
  searchByGuid_.insert(guid, id);
  queryRoutes_->add(guid, kSelfRoute, clock_.elapsed());
  const GnutellaMessage message =
      makeMessage(MessageType::Query, kQueryTtl, encodeQuery(query), guid);
  QStringList urns;
  for (const QByteArray& s : query.sha1s) urns.append(sha1ToUrn(s));
  int sent = 0;
  for (GnutellaConnection* c : connections(NodeState::Connected)) {
    if (c->peer().leaf) {
      if (!c->peer().routeTable || !c->peer().routeTable->mayMatch(query.keywords(), urns)) {
        continue;
      }
      GnutellaMessage toLeaf = message;
      toLeaf.ttl = 1;
      if (c->send(toLeaf, true)) ++sent;
      continue;
    }
    if (c->send(message, true)) ++sent;
  }
  log(QStringLiteral("search %1 \"%2\" sent to %3 connections").arg(id).arg(trimmed).arg(sent));
  return id;
}

void GnutellaNode::endSearch(int searchId) {
  const auto it = searches_.find(searchId);
  if (it == searches_.end()) return;
  searchByGuid_.remove(it->guid);
  searches_.erase(it);
}

namespace {
// Sends `text` and closes; the socket goes when closed or after a while.
void answerAndClose(QTcpSocket* socket, const QByteArray& text) {
  socket->write(text);
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kProxyRequestTimeoutMs, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  socket->disconnectFromHost();
}
}  // namespace

void GnutellaNode::answerPushProxyRequest(QTcpSocket* socket, const QByteArray& request) {
  qsizetype length = 0;
  const auto req = scanHead(request, length) == HeadScan::Complete
                       ? parseRequestHead(QByteArrayView(request).first(length))
                       : std::nullopt;
  const auto reply = [&](const QByteArray& status) {
    answerAndClose(socket, "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  };
  if (!req) {
    reply("400 Bad Request");
    return;
  }
  const qsizetype mark = req->target.indexOf('?');
  const QUrlQuery query(QString::fromLatin1(mark < 0 ? QByteArray() : req->target.mid(mark + 1)));
  QByteArray guid = base32Decode(query.queryItemValue(QStringLiteral("ServerId")).toLatin1());
  if (guid.size() != kGuidSize) {
    guid = QByteArray::fromHex(query.queryItemValue(QStringLiteral("guid")).toLatin1());
  }
  const auto requester = parseListenHeader(req->headers.value("X-Node").value_or(QByteArray()));
  if (guid.size() != kGuidSize || !requester || !addressAllowed(requester->address)) {
    reply("400 Bad Request");
    return;
  }
  const int route = actingUltrapeer_ ? pushRoutes_->find(guid, clock_.elapsed()) : 0;
  GnutellaConnection* leaf = route > 0 ? connectionById(route) : nullptr;
  if (!leaf || !leaf->isConnected() || !leaf->peer().leaf) {
    reply("410 Not Our Leaf");
    return;
  }
  Push push;
  push.serventId = guid;
  push.fileIndex = query.queryItemValue(QStringLiteral("file")).toUInt();
  push.address = requester->address;
  push.port = requester->port;
  leaf->send(makeMessage(MessageType::Push, 1, encodePush(push)), true);
  log(QStringLiteral("relayed a push for our leaf to %1").arg(requester->toString()));
  reply("202 Accepted");
}

void GnutellaNode::requestPushThroughProxy(const HostAddress& proxy, const QByteArray& serventId,
                                           quint32 fileIndex, const HostAddress& self) {
  if (proxyRequests_ >= kMaxProxyRequests || !addressAllowed(proxy.address)) return;
  const QByteArray request =
      "GET " + kPushProxyPath + "?ServerId=" + base32Encode(serventId) +
      "&file=" + QByteArray::number(fileIndex) + " HTTP/1.1\r\nHost: " +
      proxy.toString().toLatin1() + "\r\nUser-Agent: " +
      (settings_.clientName + QLatin1Char('/') + settings_.clientVersion).toUtf8() +
      "\r\nX-Node: " + self.toString().toLatin1() + "\r\nConnection: close\r\n\r\n";
  sendShortLived(proxy, request, &proxyRequests_, false);
}

bool GnutellaNode::sendPush(const HitSource& source, quint32 fileIndex) {
  if (source.serventId.size() != kGuidSize || !isListening()) return false;
  Push push;
  push.serventId = source.serventId;
  push.fileIndex = fileIndex;
  push.port = listenPort();
  const int route = pushRoutes_->find(source.serventId, clock_.elapsed());
  GnutellaConnection* target = route > 0 ? connectionById(route) : nullptr;
  QList<GnutellaConnection*> targets;
  if (target && target->isConnected()) {
    targets.append(target);
  } else {
    for (GnutellaConnection* c : connections(NodeState::Connected)) {
      if (c->peer().ultrapeer) targets.append(c);
    }
  }
  bool sent = false;
  for (GnutellaConnection* c : targets) {
    push.address = externalAddress_.isNull() ? c->localAddress() : externalAddress_;
    sent = c->send(makeMessage(MessageType::Push, kPushTtl, encodePush(push)), true) || sent;
  }
  // Without a route back to it, its push proxies reach it.
  const bool routed = target && target->isConnected();
  const HostAddress self{advertisedAddress(), listenPort()};
  for (const auto& [address, port] : source.pushProxies.mid(0, routed ? 0 : kProxiesPerPush)) {
    if (self.address.isNull() || port == 0 || !addressAllowed(address)) continue;
    requestPushThroughProxy({address, port}, source.serventId, fileIndex, self);
    sent = true;
  }
  return sent;
}

}  // namespace velmora::netcore
