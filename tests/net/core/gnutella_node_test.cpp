// Small overlays of GnutellaNodes on loopback: handshakes and roles, pongs,
// searches across two hops with query routing, pushes, hostile peers,
// hand-off of HTTP/GIV connections, and bootstrapping.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <utility>

#include "net/core/gnutella_node.h"
#include "net/core/handshake.h"
#include "net/core/message.h"
#include "net/core/qrp.h"
#include "net/core/query.h"
#include "net/core/urn.h"
#include "net/core/vendor_message.h"
#include "qt_test_app.h"

namespace velmora::netcore {
namespace {

using test::settle;
using test::waitUntil;

class StubShares : public ShareProvider {
 public:
  QList<HitFile> files;
  mutable int matchCalls = 0;

  QList<HitFile> match(const QString& keywords, const QList<QByteArray>& sha1s,
                       int limit) const override {
    ++matchCalls;
    QList<HitFile> out;
    const QStringList words = keywords.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const HitFile& file : files) {
      bool ok = !sha1s.isEmpty() ? sha1s.contains(file.sha1) : !words.isEmpty();
      for (const QString& word : words) ok = ok && file.name.toLower().contains(word);
      if (ok) out.append(file);
      if (out.size() >= limit) break;
    }
    return out;
  }
  QStringList routingKeywords() const override {
    QStringList names;
    for (const HitFile& file : files) names.append(file.name);
    return names;
  }
  QList<QByteArray> routingSha1s() const override {
    QList<QByteArray> sha1s;
    for (const HitFile& file : files) sha1s.append(file.sha1);
    return sha1s;
  }
  quint32 sharedFileCount() const override { return static_cast<quint32>(files.size()); }
  quint32 sharedKilobytes() const override { return 4096; }
};

HitFile song(const QString& name, const QByteArray& seed) {
  HitFile file;
  file.index = 7;
  file.size = 5'000'000;
  file.name = name;
  file.sha1 = QCryptographicHash::hash(seed, QCryptographicHash::Sha1);
  file.schema = QStringLiteral("audio");
  file.metadata = {{"title", QStringLiteral("Blue Monday")},
                   {"artist", QStringLiteral("New Order")}};
  return file;
}

// Speaks the protocol by hand, for peers that misbehave.
class RawPeer {
 public:
  // `extraHeaders`: more header lines of our request ("Name: value\r\n" each);
  // `finalBlock`: our answer to the node's 200.
  bool handshake(quint16 port, bool asUltrapeer = false, const QByteArray& extraHeaders = {},
                 const QByteArray& finalBlock = "GNUTELLA/0.6 200 OK\r\n\r\n") {
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000)) return false;
    socket.write(QByteArray("GNUTELLA CONNECT/0.6\r\nUser-Agent: Raw/1\r\nX-Ultrapeer: ") +
                 (asUltrapeer ? "True" : "False") + "\r\nX-Query-Routing: 0.1\r\n" +
                 extraHeaders + "\r\n");
    if (!waitUntil([&] {
          received += socket.readAll();
          return received.contains("\r\n\r\n") || socket.state() != QAbstractSocket::ConnectedState;
        })) {
      return false;
    }
    if (!received.startsWith("GNUTELLA/0.6 200")) return false;
    response = received.left(received.indexOf("\r\n\r\n") + 2);
    received.remove(0, received.indexOf("\r\n\r\n") + 4);
    socket.write(finalBlock);
    framer.append(received);
    received.clear();
    return true;
  }
  void send(const GnutellaMessage& message) { socket.write(encodeMessage(message)); }
  QList<GnutellaMessage> messages() {
    framer.append(socket.readAll());
    QList<GnutellaMessage> out;
    GnutellaMessage m;
    while (framer.next(&m, nullptr) == MessageFramer::Result::Message) out.append(m);
    return out;
  }
  bool dropped() { return socket.state() == QAbstractSocket::UnconnectedState; }

  // The RESET messages of route tables received so far.
  int tableResets() {
    for (const GnutellaMessage& m : messages()) {
      if (m.messageType() == MessageType::RouteTableUpdate && !m.payload.isEmpty() &&
          m.payload[0] == 0) {
        ++resets;
      }
    }
    return resets;
  }

  QTcpSocket socket;
  QByteArray received;
  QByteArray response;  // the node's answer to our request (start line and headers)
  MessageFramer framer;
  int resets = 0;
};

// An ultrapeer spoken by hand that a node dials: answers the handshake with
// `headers` and collects the messages that follow.
class FakeUltrapeer {
 public:
  explicit FakeUltrapeer(QByteArray headers) : headers_(std::move(headers)) {
    listener.listen(QHostAddress::LocalHost);
    QObject::connect(&listener, &QTcpServer::newConnection, [this] {
      socket = listener.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] { onRead(); });
    });
  }
  quint16 port() const { return listener.serverPort(); }
  void send(const GnutellaMessage& message) { socket->write(encodeMessage(message)); }
  QList<GnutellaMessage> messages() {
    QList<GnutellaMessage> out;
    GnutellaMessage m;
    while (framer.next(&m, nullptr) == MessageFramer::Result::Message) out.append(m);
    return out;
  }

  QTcpServer listener;
  QTcpSocket* socket = nullptr;  // child of the listener
  MessageFramer framer;
  bool established = false;

 private:
  void onRead() {
    buffer_ += socket->readAll();
    while (step_ < 2 && buffer_.contains("\r\n\r\n")) {
      buffer_.remove(0, buffer_.indexOf("\r\n\r\n") + 4);
      if (step_++ == 0) {
        socket->write("GNUTELLA/0.6 200 OK\r\nX-Ultrapeer: True\r\n" + headers_ + "\r\n");
      }
    }
    if (step_ < 2) return;
    established = true;
    framer.append(buffer_);
    buffer_.clear();
  }

  QByteArray headers_;
  QByteArray buffer_;
  int step_ = 0;  // 0: its request, 1: its final block, 2: messages
};

class GnutellaNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ensureQtApp(); }

  GnutellaNode& node(UltrapeerMode mode, const std::function<void(NodeSettings&)>& tweak = {}) {
    NodeSettings settings;
    settings.listenAddress = QHostAddress::LocalHost;
    settings.listenPort = 0;
    settings.mode = mode;
    settings.allowPrivateAddresses = true;
    if (tweak) tweak(settings);
    nodes_.push_back(std::make_unique<GnutellaNode>(settings));
    GnutellaNode& n = *nodes_.back();
    EXPECT_TRUE(n.listen()) << n.errorString().toStdString();
    return n;
  }

  static int link(GnutellaNode& from, GnutellaNode& to) {
    const int id = from.connectTo(QHostAddress::LocalHost, to.listenPort());
    EXPECT_TRUE(waitUntil([&] { return from.nodeInfo(id).state == NodeState::Connected; }))
        << "no link to port " << to.listenPort();
    return id;
  }

  static NodeInfo onlyNode(const GnutellaNode& n) {
    const QList<int> ids = n.nodeIds();
    return ids.size() == 1 ? n.nodeInfo(ids.first()) : NodeInfo{};
  }

  void TearDown() override {
    nodes_.clear();
    settle(20);  // let deferred deletions run
  }

  std::vector<std::unique_ptr<GnutellaNode>> nodes_;
};

TEST_F(GnutellaNodeTest, LeafAndUltrapeerNegotiateRolesAndCompression) {
  struct Case {
    bool leafCompresses;
    bool expectDeflate;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
    GnutellaNode& leaf =
        node(UltrapeerMode::Leaf, [&](NodeSettings& s) { s.compression = c.leafCompresses; });
    const int id = link(leaf, up);
    ASSERT_TRUE(waitUntil([&] { return onlyNode(up).state == NodeState::Connected; }));
    const NodeInfo fromLeaf = leaf.nodeInfo(id);
    const NodeInfo fromUp = onlyNode(up);
    EXPECT_TRUE(fromLeaf.peerIsUltrapeer);
    EXPECT_FALSE(fromLeaf.peerIsLeaf);
    EXPECT_TRUE(fromUp.peerIsLeaf);
    EXPECT_EQ(fromUp.userAgent, QStringLiteral("Velmora/1.0.0"));
    EXPECT_EQ(fromLeaf.port, up.listenPort());
    EXPECT_EQ(fromUp.port, leaf.listenPort());  // from its Listen-IP header
    EXPECT_EQ(fromLeaf.compressedIn, c.expectDeflate);
    EXPECT_EQ(fromLeaf.compressedOut, c.expectDeflate);
    EXPECT_EQ(fromUp.compressedIn, c.expectDeflate);
    EXPECT_TRUE(leaf.isConnected());
    EXPECT_FALSE(leaf.isUltrapeer());
    EXPECT_TRUE(up.isUltrapeer());
    // Remote-IP taught the leaf its address; the handshake ping came back as a pong.
    EXPECT_EQ(leaf.externalAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_TRUE(waitUntil(
        [&] { return onlyNode(up).messagesIn >= 2 && leaf.nodeInfo(id).messagesIn >= 2; }));
    EXPECT_EQ(leaf.hostCache().hosts(HostCache::Kind::Ultra).value(0).port, up.listenPort());
    nodes_.clear();
  }
}

TEST_F(GnutellaNodeTest, AutoNodesSettleIntoOneUltrapeerAndItsLeaves) {
  StubShares sharing;
  sharing.files = {song(QStringLiteral("Auto pilot.mp3"), "auto")};
  const auto notCapable = [](NodeSettings& s) { s.ultrapeerCapable = false; };
  GnutellaNode& first = node(UltrapeerMode::Auto, notCapable);
  GnutellaNode& hub = node(UltrapeerMode::Auto);
  GnutellaNode& third = node(UltrapeerMode::Auto, notCapable);
  third.setShareProvider(&sharing);
  link(first, hub);
  link(third, hub);
  EXPECT_FALSE(first.isUltrapeer());
  EXPECT_FALSE(third.isUltrapeer());
  EXPECT_TRUE(hub.isUltrapeer());  // capable and unguided: it serves the leaves
  ASSERT_TRUE(waitUntil([&] { return hub.connectedCount() == 2; }));
  settle(100);
  QSignalSpy hits(&first, &GnutellaNode::searchHit);
  first.search(QStringLiteral("auto pilot"));
  EXPECT_TRUE(waitUntil([&] { return hits.size() == 1; }));
}

// An ultrapeer with its ultrapeer links made and few leaves tells candidates
// "X-Ultrapeer-Needed: False"; an Auto candidate joins as its leaf, a node
// fixed as an ultrapeer insists and gets the link only while a slot is free.
TEST_F(GnutellaNodeTest, UltrapeerGuidesCandidatesToBecomeLeaves) {
  struct Case {
    UltrapeerMode candidateMode;
    int hubMaxConnections;
    bool linked;
    bool candidateIsLeaf;
  };
  const Case cases[] = {
      {UltrapeerMode::Auto, 1, true, true},
      {UltrapeerMode::Auto, 3, true, false},  // below its ultrapeer target: welcome as a peer
      {UltrapeerMode::Ultrapeer, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hubMaxConnections);
    StubShares sharing;
    sharing.files = {song(QStringLiteral("Guided tour.mp3"), "guided")};
    GnutellaNode& hub = node(UltrapeerMode::Ultrapeer,
                             [&](NodeSettings& s) { s.maxConnections = c.hubMaxConnections; });
    GnutellaNode& other = node(UltrapeerMode::Ultrapeer);
    link(other, hub);
    ASSERT_TRUE(waitUntil([&] { return hub.connectedCount() == 1; }));
    GnutellaNode& candidate = node(c.candidateMode);
    candidate.setShareProvider(&sharing);
    EXPECT_TRUE(candidate.isUltrapeer());  // it offers itself
    const int id = candidate.connectTo(QHostAddress::LocalHost, hub.listenPort());
    ASSERT_TRUE(waitUntil([&] { return candidate.nodeInfo(id).state != NodeState::Connecting; }));
    settle(50);
    EXPECT_EQ(candidate.nodeInfo(id).state == NodeState::Connected, c.linked);
    EXPECT_EQ(hub.connectedCount(), c.linked ? 2 : 1);
    EXPECT_EQ(candidate.isUltrapeer(), !c.candidateIsLeaf);
    int hubLeaves = 0;
    for (int hubNode : hub.nodeIds()) hubLeaves += hub.nodeInfo(hubNode).peerIsLeaf ? 1 : 0;
    EXPECT_EQ(hubLeaves, c.candidateIsLeaf ? 1 : 0);
    if (c.candidateIsLeaf) {
      // A real leaf: its routing table reached the hub, which routes the query to it.
      settle(1200);
      QSignalSpy hits(&other, &GnutellaNode::searchHit);
      other.search(QStringLiteral("guided tour"));
      EXPECT_TRUE(waitUntil([&] { return hits.size() == 1; }));
    }
    nodes_.clear();
    settle(20);
  }
}

TEST_F(GnutellaNodeTest, GuidedLeafWithoutUltrapeersOffersItselfAgain) {
  GnutellaNode& hub = node(UltrapeerMode::Ultrapeer, [](NodeSettings& s) { s.maxConnections = 1; });
  GnutellaNode& other = node(UltrapeerMode::Ultrapeer);
  link(other, hub);
  ASSERT_TRUE(waitUntil([&] { return hub.connectedCount() == 1; }));
  GnutellaNode& candidate =
      node(UltrapeerMode::Auto, [](NodeSettings& s) { s.leafGuidanceLapseMs = 1500; });
  link(candidate, hub);
  ASSERT_FALSE(candidate.isUltrapeer());
  // Its ultrapeer goes away: it stays a leaf for a while, then serves leaves itself.
  for (int id : hub.nodeIds()) hub.closeNode(id);
  ASSERT_TRUE(waitUntil([&] { return candidate.connectedCount() == 0; }));
  EXPECT_FALSE(candidate.isUltrapeer());
  EXPECT_TRUE(waitUntil([&] { return candidate.isUltrapeer(); }, 5000));
  GnutellaNode& leaf = node(UltrapeerMode::Leaf);
  link(leaf, candidate);
  EXPECT_TRUE(waitUntil([&] { return onlyNode(candidate).peerIsLeaf; }));
}

TEST_F(GnutellaNodeTest, RefusalsNameOtherUltrapeers) {
  GnutellaNode& full = node(UltrapeerMode::Ultrapeer, [](NodeSettings& s) { s.maxLeaves = 0; });
  GnutellaNode& other = node(UltrapeerMode::Ultrapeer);
  link(other, full);
  ASSERT_TRUE(waitUntil([&] { return full.connectedCount() == 1; }));
  GnutellaNode& leaf = node(UltrapeerMode::Leaf);
  QStringList log;
  QObject::connect(&leaf, &GnutellaNode::logMessage, [&](const QString& l) { log << l; });
  const int id = leaf.connectTo(QHostAddress::LocalHost, full.listenPort());
  ASSERT_TRUE(waitUntil([&] { return leaf.nodeInfo(id).state == NodeState::Closed; }));
  QStringList tried;
  for (const HostAddress& h : leaf.hostCache().hosts(HostCache::Kind::Ultra)) tried << h.toString();
  EXPECT_TRUE(tried.contains(QStringLiteral("127.0.0.1:%1").arg(other.listenPort())))
      << tried.join(',').toStdString() << log.join('\n').toStdString();
  EXPECT_EQ(full.connectedCount(), 1);

  // Two leaves have nothing to say to each other.
  GnutellaNode& leaf2 = node(UltrapeerMode::Leaf);
  const int id2 = leaf2.connectTo(QHostAddress::LocalHost, leaf.listenPort());
  ASSERT_TRUE(waitUntil([&] { return leaf2.nodeInfo(id2).state == NodeState::Closed; }));
  EXPECT_TRUE(waitUntil([&] { return leaf.nodeIds().isEmpty(); }));
}

TEST_F(GnutellaNodeTest, RefusalReasonsAreLoggedWhicheverSideRefuses) {
  // A peer that answers a refusal and hangs up at once, as busy servents do.
  QTcpServer refusing;
  ASSERT_TRUE(refusing.listen(QHostAddress::LocalHost));
  QObject::connect(&refusing, &QTcpServer::newConnection, [&] {
    QTcpSocket* s = refusing.nextPendingConnection();
    QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
      if (!s->readAll().contains("\r\n\r\n")) return;
      s->write("GNUTELLA/0.6 409 Already connected\r\nUser-Agent: Other/1\r\n\r\n");
      s->disconnectFromHost();
    });
  });
  GnutellaNode& leaf = node(UltrapeerMode::Leaf);
  GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
  QStringList log;
  for (GnutellaNode* n : {&leaf, &up}) {
    QObject::connect(n, &GnutellaNode::logMessage, [&](const QString& l) { log << l; });
  }
  const int id = leaf.connectTo(QHostAddress::LocalHost, refusing.serverPort());
  ASSERT_TRUE(waitUntil([&] { return leaf.nodeInfo(id).state == NodeState::Closed; }));
  EXPECT_TRUE(log.join('\n').contains(QStringLiteral("409 Already connected")))
      << log.join('\n').toStdString();

  // A leaf that turns down our 200 in its final block.
  RawPeer picky;
  picky.handshake(up.listenPort(), false, {},
                  "GNUTELLA/0.6 403 High Outdegree and Dynamic Querying Required\r\n\r\n");
  picky.socket.disconnectFromHost();
  EXPECT_TRUE(waitUntil([&] {
    return log.join('\n').contains(QStringLiteral("403 High Outdegree"));
  })) << log.join('\n').toStdString();

  // Our own refusal names its reason too.
  GnutellaNode& leaf2 = node(UltrapeerMode::Leaf);
  QObject::connect(&leaf2, &GnutellaNode::logMessage, [&](const QString& l) { log << l; });
  log.clear();
  RawPeer another;
  EXPECT_FALSE(another.handshake(leaf2.listenPort()));
  EXPECT_TRUE(another.received.startsWith("GNUTELLA/0.6 503 I am a leaf"));
  EXPECT_TRUE(waitUntil([&] { return log.join('\n').contains(QStringLiteral("503 I am a leaf")); }))
      << log.join('\n').toStdString();
}

TEST_F(GnutellaNodeTest, InboundPeersAreKnownByTheirNodeHeaderAndNotRedialled) {
  GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
  RawPeer peer;
  ASSERT_TRUE(peer.handshake(up.listenPort(), true, "Node: 127.0.0.1:45678\r\n"));
  ASSERT_TRUE(waitUntil([&] { return up.connectedCount() == 1; }));
  EXPECT_EQ(onlyNode(up).port, 45678);
  EXPECT_EQ(up.hostCache().hosts(HostCache::Kind::Ultra).value(0).port, 45678);
  // Keeping the network up must not dial the peer we already have.
  QStringList log;
  QObject::connect(&up, &GnutellaNode::logMessage, [&](const QString& l) { log << l; });
  up.connectToNetwork();
  settle(300);
  EXPECT_FALSE(log.join('\n').contains(QStringLiteral("connecting to 127.0.0.1:45678")))
      << log.join('\n').toStdString();
}

TEST_F(GnutellaNodeTest, UltrapeerAnnouncesWhatModernLeavesRequire) {
  GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
  RawPeer leaf;
  ASSERT_TRUE(leaf.handshake(up.listenPort()));
  HandshakeParser parser;
  QByteArray block = leaf.response + "\r\n";
  ASSERT_EQ(parser.feed(&block), HandshakeParser::Status::Done);
  const HandshakeBlock& answer = parser.block();
  EXPECT_GE(answer.header("X-Degree").toInt(), 32);
  EXPECT_TRUE(answer.hasHeader("X-Dynamic-Querying"));
  EXPECT_TRUE(answer.hasHeader("X-Ultrapeer-Query-Routing"));
  const int maxTtl = answer.header("X-Max-TTL").toInt();
  EXPECT_GE(maxTtl, 3);
  EXPECT_LE(maxTtl, 4);
}

TEST_F(GnutellaNodeTest, RouteTablesGoOnceAndOnlyWhereNegotiated) {
  StubShares shares;
  shares.files = {song(QStringLiteral("table.mp3"), "table")};
  // A leaf sends its table once, not again when its shares are first set.
  GnutellaNode& leaf = node(UltrapeerMode::Leaf);
  leaf.setShareProvider(&shares);
  FakeUltrapeer up("X-Query-Routing: 0.1\r\n");
  leaf.connectTo(QHostAddress::LocalHost, up.port());
  ASSERT_TRUE(waitUntil([&] { return leaf.connectedCount() == 1; }));
  int resets = 0;
  const auto countResets = [&] {
    for (const GnutellaMessage& m : up.messages()) {
      resets += m.messageType() == MessageType::RouteTableUpdate && !m.payload.isEmpty() &&
                m.payload[0] == 0;
    }
    return resets;
  };
  ASSERT_TRUE(waitUntil([&] { return countResets() >= 1; }));
  settle(1500);  // past the debounce of share changes
  EXPECT_EQ(countResets(), 1);

  // Between ultrapeers only with X-Ultrapeer-Query-Routing on both sides.
  GnutellaNode& ultra = node(UltrapeerMode::Ultrapeer);
  ultra.setShareProvider(&shares);
  RawPeer plain;
  ASSERT_TRUE(plain.handshake(ultra.listenPort(), true));
  RawPeer routing;
  ASSERT_TRUE(routing.handshake(ultra.listenPort(), true, "X-Ultrapeer-Query-Routing: 0.1\r\n"));
  EXPECT_TRUE(waitUntil([&] { return routing.tableResets() == 1; }));
  settle(1500);
  EXPECT_EQ(routing.tableResets(), 1);
  EXPECT_EQ(plain.tableResets(), 0);
}

TEST_F(GnutellaNodeTest, ANodeThatLeftTheNetworkRefusesPeersDialingIn) {
  GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
  up.connectToNetwork();
  GnutellaNode& leaf = node(UltrapeerMode::Leaf);
  link(leaf, up);
  ASSERT_TRUE(waitUntil([&] { return up.connectedCount() == 1; }));
  up.disconnectFromNetwork();
  ASSERT_TRUE(waitUntil([&] { return up.connectedCount() == 0; }));
  // The leaf dials straight back; an exit waiting for "not connected" must still end.
  const int id = leaf.connectTo(QHostAddress::LocalHost, up.listenPort());
  ASSERT_TRUE(waitUntil([&] { return leaf.nodeInfo(id).state == NodeState::Closed; }));
  EXPECT_EQ(up.connectedCount(), 0);
  up.connectToNetwork();
  link(leaf, up);
}

TEST_F(GnutellaNodeTest, UltrapeerAnswersPingsFromItsPongCache) {
  GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
  GnutellaNode& other = node(UltrapeerMode::Ultrapeer);
  link(up, other);
  settle(100);  // up's handshake ping brings back other's pong
  RawPeer peer;
  ASSERT_TRUE(peer.handshake(up.listenPort()));
  const GnutellaMessage ping = makeMessage(MessageType::Ping, 2, {});
  peer.send(ping);
  QList<quint16> ports;
  std::optional<Pong> own;
  ASSERT_TRUE(waitUntil([&] {
    for (const GnutellaMessage& m : peer.messages()) {
      if (m.messageType() != MessageType::Pong || m.guid != ping.guid) continue;
      const auto pong = parsePong(m.payload);
      if (!pong) continue;
      ports.append(pong->port);
      if (pong->port == up.listenPort()) own = pong;
    }
    return ports.contains(up.listenPort()) && ports.contains(other.listenPort());
  })) << ports.size();
  // Its own pong tells how much room it has (42 leaves, 32 ultrapeers, one of each taken).
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->ultrapeer);
  EXPECT_EQ(own->freeLeafSlots, 41);
  EXPECT_EQ(own->freeUltrapeerSlots, 31);
}

TEST_F(GnutellaNodeTest, SearchAcrossTwoHopsRoutesByTableAndPushReachesFirewalledLeaf) {
  StubShares sharing;
  sharing.files = {song(QStringLiteral("New Order - Blue Monday.mp3"), "blue")};
  StubShares unrelated;
  unrelated.files = {song(QStringLiteral("Something else.ogg"), "else")};

  GnutellaNode& up1 = node(UltrapeerMode::Ultrapeer);
  GnutellaNode& up2 = node(UltrapeerMode::Ultrapeer);
  GnutellaNode& searcher = node(UltrapeerMode::Leaf);
  GnutellaNode& sharer =
      node(UltrapeerMode::Leaf, [](NodeSettings& s) { s.forceFirewalled = true; });
  GnutellaNode& bystander = node(UltrapeerMode::Leaf);
  sharer.setShareProvider(&sharing);
  bystander.setShareProvider(&unrelated);
  link(up1, up2);
  link(searcher, up1);
  link(sharer, up2);
  link(bystander, up2);
  settle(300);  // routing tables reach up2

  QList<QPair<int, SearchHit>> hits;
  QObject::connect(&searcher, &GnutellaNode::searchHit, [&](int id, const SearchHit& hit) {
    hits.append({id, hit});
  });
  const int searchId = searcher.search(QStringLiteral("blue monday"));
  ASSERT_GT(searchId, 0);
  ASSERT_TRUE(waitUntil([&] { return !hits.isEmpty(); }));
  const SearchHit& hit = hits.first().second;
  EXPECT_EQ(hits.first().first, searchId);
  EXPECT_EQ(hit.file.name, sharing.files[0].name);
  EXPECT_EQ(hit.file.size, sharing.files[0].size);
  EXPECT_EQ(hit.file.index, 7u);
  EXPECT_EQ(hit.file.sha1, sharing.files[0].sha1);
  EXPECT_EQ(hit.file.schema, QStringLiteral("audio"));
  EXPECT_EQ(hit.file.metadata.value("artist"), QStringLiteral("New Order"));
  EXPECT_EQ(hit.source.address, QHostAddress(QHostAddress::LocalHost));
  EXPECT_EQ(hit.source.port, sharer.listenPort());
  EXPECT_EQ(hit.source.serventId, sharer.serventId());
  EXPECT_EQ(hit.source.vendor, QByteArray("VELM"));
  EXPECT_TRUE(hit.source.needsPush);
  EXPECT_EQ(unrelated.matchCalls, 0);  // its routing table kept the query away

  // The same file by its hash (a source hunt).
  hits.clear();
  const int byHash = searcher.search(sha1ToUrn(sharing.files[0].sha1));
  ASSERT_TRUE(waitUntil([&] { return !hits.isEmpty(); }));
  EXPECT_EQ(hits.first().first, byHash);
  EXPECT_EQ(unrelated.matchCalls, 0);

  // A Push finds its way back along the hit's route.
  QSignalSpy pushes(&sharer, &GnutellaNode::pushRequested);
  ASSERT_TRUE(searcher.sendPush(hit.source, hit.file.index));
  ASSERT_TRUE(waitUntil([&] { return pushes.size() == 1; }));
  EXPECT_EQ(pushes[0][0].toUInt(), 7u);
  EXPECT_EQ(pushes[0][1].value<QHostAddress>(), QHostAddress(QHostAddress::LocalHost));
  EXPECT_EQ(pushes[0][2].toUInt(), searcher.listenPort());

  // Ended searches report nothing more.
  searcher.endSearch(searchId);
  searcher.endSearch(byHash);
  hits.clear();
  settle(100);
  EXPECT_TRUE(hits.isEmpty());
}

// Neighbour ultrapeers (spoken by hand) get a last-hop query only when their
// table may match; the ultrapeer sends them its own table merged with its leaf's.
TEST_F(GnutellaNodeTest, UltrapeersRouteTheLastHopByTheirNeighboursTables) {
  StubShares sharing;
  sharing.files = {song(QStringLiteral("New Order - Blue Monday.mp3"), "blue")};
  GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
  GnutellaNode& leaf = node(UltrapeerMode::Leaf);
  leaf.setShareProvider(&sharing);
  link(leaf, up);
  settle(100);  // the leaf's table reaches the ultrapeer
  RawPeer matching, other, tableless, origin;
  for (RawPeer* p : {&matching, &other, &tableless, &origin}) {
    ASSERT_TRUE(p->handshake(up.listenPort(), true, "X-Ultrapeer-Query-Routing: 0.1\r\n"));
  }
  const auto sendTable = [](RawPeer& p, const QString& words) {
    for (const QByteArray& payload : buildQrpUpdate({words}, {})) {
      p.send(makeMessage(MessageType::RouteTableUpdate, 1, payload));
    }
  };
  sendTable(matching, QStringLiteral("blue monday"));
  sendTable(other, QStringLiteral("something else"));

  std::map<RawPeer*, QList<QByteArray>> queries;
  QrpTable merged;
  const auto pump = [&] {
    for (RawPeer* p : {&matching, &other, &tableless}) {
      for (const GnutellaMessage& m : p->messages()) {
        if (m.messageType() == MessageType::Query) queries[p].append(m.guid);
        if (p == &tableless && m.messageType() == MessageType::RouteTableUpdate) {
          merged.apply(m.payload, nullptr);
        }
      }
    }
  };
  ASSERT_TRUE(waitUntil([&] {
    pump();
    return merged.isReady() && merged.mayMatch(QStringLiteral("blue monday"), {});
  }));
  EXPECT_FALSE(merged.mayMatch(QStringLiteral("something else"), {}));
  settle(200);  // the hand-made tables are applied

  const auto query = [&](const QString& text, quint8 ttl) {
    Query q;
    q.text = text;
    const GnutellaMessage m = makeMessage(MessageType::Query, ttl, encodeQuery(q));
    origin.send(m);
    return m.guid;
  };
  const QByteArray blueLast = query(QStringLiteral("blue monday"), 2);
  const QByteArray elseLast = query(QStringLiteral("something else"), 2);
  const QByteArray blueEarly = query(QStringLiteral("blue monday"), 3);
  ASSERT_TRUE(waitUntil([&] {
    pump();
    return queries[&tableless].size() == 3;
  }));
  settle(100);
  pump();
  EXPECT_EQ(queries[&matching], (QList<QByteArray>{blueLast, blueEarly}));
  EXPECT_EQ(queries[&other], (QList<QByteArray>{elseLast, blueEarly}));
}

TEST_F(GnutellaNodeTest, BrokenFramingDropsOnlyItsConnection) {
  GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
  GnutellaNode& good = node(UltrapeerMode::Leaf);
  const int goodId = link(good, up);

  auto withHeader = [](quint8 type, quint32 claimedLength, const QByteArray& payload) {
    QByteArray out = newGuid();
    out.append(static_cast<char>(type));
    out.append('\x03');
    out.append('\x00');
    appendLe32(&out, claimedLength);
    return out + payload;
  };
  struct Case {
    const char* what;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"oversized payload", withHeader(0x80, 10'000'000, {})},
      {"route table patch before reset",
       encodeMessage(makeMessage(MessageType::RouteTableUpdate, 1,
                                 QByteArray("\x01\x01\x01\x00\x04", 5) + QByteArray(64, 0)))},
  };
  for (const Case& c : cases) {
    RawPeer peer;
    ASSERT_TRUE(peer.handshake(up.listenPort())) << c.what;
    ASSERT_TRUE(waitUntil([&] { return up.connectedCount() == 2; })) << c.what;
    peer.socket.write(c.bytes);
    EXPECT_TRUE(waitUntil([&] {
      peer.messages();
      return peer.dropped();
    })) << c.what;
    EXPECT_TRUE(waitUntil([&] { return up.connectedCount() == 1; })) << c.what;
    EXPECT_EQ(good.nodeInfo(goodId).state, NodeState::Connected) << c.what;
  }
}

TEST_F(GnutellaNodeTest, MalformedPayloadsAreDroppedAndCountedUntilTheyFlood) {
  GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
  QByteArray badGgepPong(14, '\0');
  badGgepPong += QByteArray("\xC3\x82UP\x7F", 5);  // length beyond the payload
  const QList<QByteArray> malformed = {
      encodeMessage(makeMessage(MessageType::Pong, 1, QByteArray(5, 'p'))),
      encodeMessage(makeMessage(MessageType::Pong, 1, badGgepPong)),
      encodeMessage(makeMessage(MessageType::Query, 3, QByteArray("\x80\x00" "abc", 5))),
      encodeMessage(makeMessage(MessageType::QueryHit, 3, QByteArray(30, '\x05'))),
      encodeMessage(makeMessage(MessageType::Push, 3, QByteArray(10, '\x01'))),
  };
  RawPeer peer;
  ASSERT_TRUE(peer.handshake(up.listenPort()));
  ASSERT_TRUE(waitUntil([&] { return up.connectedCount() == 1; }));
  for (const QByteArray& bytes : malformed) peer.socket.write(bytes);
  // The link stays and still works: a ping after them is answered.
  peer.send(makeMessage(MessageType::Ping, 1, {}));
  EXPECT_TRUE(waitUntil([&] {
    for (const GnutellaMessage& m : peer.messages()) {
      if (m.messageType() == MessageType::Pong) return true;
    }
    return false;
  }));
  EXPECT_FALSE(peer.dropped());
  EXPECT_EQ(onlyNode(up).messagesDropped, static_cast<quint64>(malformed.size()));

  // A stream of them is a broken or hostile peer.
  for (int i = 0; i < 20; ++i) peer.socket.write(malformed[i % malformed.size()]);
  EXPECT_TRUE(waitUntil([&] {
    peer.messages();
    return peer.dropped();
  }));
}

// A leaf's query is probed one hop to a few ultrapeers, then widened one
// ultrapeer at a time, and no further once enough results went back.
TEST_F(GnutellaNodeTest, UltrapeerQueriesDynamicallyForItsLeaves) {
  GnutellaNode& up =
      node(UltrapeerMode::Ultrapeer, [](NodeSettings& s) { s.dynamicQueryStepMs = 300; });
  RawPeer leaf;
  ASSERT_TRUE(leaf.handshake(up.listenPort()));
  std::vector<std::unique_ptr<RawPeer>> ultras;
  for (int i = 0; i < 5; ++i) {
    ultras.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(ultras.back()->handshake(up.listenPort(), true,
                                         "X-Ultrapeer-Query-Routing: 0.1\r\n"));
  }
  ASSERT_TRUE(waitUntil([&] { return up.connectedCount() == 6; }));
  // The TTLs each ultrapeer saw the query with.
  std::map<RawPeer*, QList<int>> seen;
  const auto pump = [&](const QByteArray& guid) {
    for (auto& u : ultras) {
      for (const GnutellaMessage& m : u->messages()) {
        if (m.messageType() == MessageType::Query && m.guid == guid) seen[u.get()].append(m.ttl);
      }
    }
  };
  Query query;
  query.text = QStringLiteral("rare words");
  const GnutellaMessage wide = makeMessage(MessageType::Query, 4, encodeQuery(query));
  leaf.send(wide);
  ASSERT_TRUE(waitUntil([&] {
    pump(wide.guid);
    return seen.size() == 5;
  }));
  settle(200);
  pump(wide.guid);
  int probes = 0;
  for (const auto& [peer, ttls] : seen) {
    ASSERT_EQ(ttls.size(), 1);  // never twice to one ultrapeer
    probes += ttls.first() == 1;
    EXPECT_LE(ttls.first(), 3);  // never the leaf's own TTL flooded
  }
  EXPECT_EQ(probes, 3);

  // Enough results from the probe: the query goes no further.
  seen.clear();
  const GnutellaMessage popular = makeMessage(MessageType::Query, 4, encodeQuery(query));
  leaf.send(popular);
  ASSERT_TRUE(waitUntil([&] {
    pump(popular.guid);
    return seen.size() == 3;
  }));
  QueryHit hit;
  hit.port = 6346;
  hit.address = QHostAddress(QStringLiteral("10.0.0.1"));
  hit.serventId = newGuid();
  for (int i = 0; i < 200; ++i) {
    HitFile f;
    f.index = static_cast<quint32>(i);
    f.size = 1;
    f.name = QStringLiteral("r%1").arg(i);
    hit.files.append(f);
  }
  GnutellaMessage answer = makeMessage(MessageType::QueryHit, 3, encodeQueryHit(hit), popular.guid);
  seen.begin()->first->send(answer);
  ASSERT_TRUE(waitUntil([&] {
    for (const GnutellaMessage& m : leaf.messages()) {
      if (m.messageType() == MessageType::QueryHit) return true;
    }
    return false;
  }));
  settle(900);  // three widening steps' time
  pump(popular.guid);
  EXPECT_EQ(seen.size(), 3u);
}

GnutellaMessage vendorMessage(const VendorMessageId& id, const QByteArray& data,
                              const QByteArray& guid = {}) {
  return makeMessage(MessageType::VendorMessage, 1, encodeVendorMessage({id, data}), guid);
}

TEST_F(GnutellaNodeTest, LeavesLearnReachabilityAndGetPushProxiesFromUltrapeers) {
  GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
  QStringList leafLog;
  // A reachable leaf is dialled back on request and knows it is not firewalled.
  GnutellaNode& open = node(UltrapeerMode::Leaf);
  QObject::connect(&open, &GnutellaNode::logMessage, [&](const QString& l) { leafLog << l; });
  link(open, up);
  EXPECT_TRUE(waitUntil([&] { return leafLog.join('\n').contains("not firewalled"); }))
      << leafLog.join('\n').toStdString();
  EXPECT_FALSE(open.isFirewalled());

  // A firewalled leaf gets its ultrapeer as push proxy and names it in its hits.
  StubShares sharing;
  sharing.files = {song(QStringLiteral("Proxied Tune.mp3"), "proxied")};
  GnutellaNode& walled = node(UltrapeerMode::Leaf, [](NodeSettings& s) { s.forceFirewalled = true; });
  walled.setShareProvider(&sharing);
  QStringList walledLog;
  QObject::connect(&walled, &GnutellaNode::logMessage, [&](const QString& l) { walledLog << l; });
  link(walled, up);
  ASSERT_TRUE(waitUntil([&] { return walledLog.join('\n').contains("relays pushes for us"); }))
      << walledLog.join('\n').toStdString();
  RawPeer searcher;
  ASSERT_TRUE(searcher.handshake(up.listenPort()));
  settle(300);  // the firewalled leaf's table reaches the ultrapeer
  Query query;
  query.text = QStringLiteral("proxied tune");
  searcher.send(makeMessage(MessageType::Query, 3, encodeQuery(query)));
  std::optional<QueryHit> hit;
  ASSERT_TRUE(waitUntil([&] {
    for (const GnutellaMessage& m : searcher.messages()) {
      if (m.messageType() == MessageType::QueryHit) hit = parseQueryHit(m.payload);
    }
    return hit.has_value();
  }));
  EXPECT_TRUE(hit->needsPush);
  ASSERT_EQ(hit->pushProxies.size(), 1);
  EXPECT_EQ(hit->pushProxies[0].second, up.listenPort());

  // The ultrapeer dials back whoever asks, once, and respects a leaf's hops flow.
  QTcpServer dialled;
  ASSERT_TRUE(dialled.listen(QHostAddress::LocalHost));
  QByteArray greeting;
  QObject::connect(&dialled, &QTcpServer::newConnection, [&] {
    QTcpSocket* s = dialled.nextPendingConnection();
    QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] { greeting += s->readAll(); });
  });
  RawPeer asking;
  ASSERT_TRUE(asking.handshake(up.listenPort(), false, "Vendor-Message: 0.2\r\n"));
  asking.send(vendorMessage(tcpConnectBackId(), encodeConnectBackPort(dialled.serverPort())));
  EXPECT_TRUE(waitUntil([&] { return greeting.startsWith("CONNECT BACK"); }));

  // A leaf that wants no relayed queries gets none, though its table matches.
  for (const QByteArray& payload : buildQrpUpdate({QStringLiteral("proxied tune")}, {})) {
    asking.send(makeMessage(MessageType::RouteTableUpdate, 1, payload));
  }
  asking.send(vendorMessage(hopsFlowId(), QByteArray(1, '\0')));
  settle(200);
  asking.messages();
  searcher.send(makeMessage(MessageType::Query, 3, encodeQuery(query)));
  settle(300);
  for (const GnutellaMessage& m : asking.messages()) {
    EXPECT_NE(m.messageType(), MessageType::Query);
  }
}

TEST_F(GnutellaNodeTest, APushReachesAFirewalledLeafThroughItsPushProxy) {
  GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
  GnutellaNode& walled = node(UltrapeerMode::Leaf, [](NodeSettings& s) { s.forceFirewalled = true; });
  QStringList log;
  QObject::connect(&walled, &GnutellaNode::logMessage, [&](const QString& l) { log << l; });
  link(walled, up);
  ASSERT_TRUE(waitUntil([&] { return log.join('\n').contains("relays pushes for us"); }));
  QSignalSpy pushes(&walled, &GnutellaNode::pushRequested);

  // A downloader with no route to the leaf, only the proxy its hits named.
  GnutellaNode& downloader = node(UltrapeerMode::Leaf);
  HitSource source;
  source.serventId = walled.serventId();
  source.needsPush = true;
  source.pushProxies = {{QHostAddress(QHostAddress::LocalHost), up.listenPort()}};
  ASSERT_TRUE(downloader.sendPush(source, 9));
  ASSERT_TRUE(waitUntil([&] { return pushes.size() == 1; }));
  EXPECT_EQ(pushes[0][0].toUInt(), 9u);
  EXPECT_EQ(pushes[0][2].toUInt(), downloader.listenPort());

  // A servent the proxy does not serve: refused, nothing relayed.
  const QByteArray answer = [&] {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, up.listenPort());
    s.waitForConnected(3000);
    s.write("GET /gnutella/push-proxy?ServerId=" + base32Encode(newGuid()) +
            " HTTP/1.1\r\nX-Node: 127.0.0.1:4000\r\n\r\n");
    QByteArray got;
    waitUntil([&] {
      got += s.readAll();
      return got.contains("\r\n\r\n");
    });
    return got;
  }();
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 410")) << answer.toStdString();
  settle(100);
  EXPECT_EQ(pushes.size(), 1);
}

// Leaf-guided dynamic querying: the leaf says how many results it kept, and
// its ultrapeer stops widening when the leaf is done.
TEST_F(GnutellaNodeTest, QueryStatusGuidesTheUltrapeersWidening) {
  const auto statusIn = [](const QList<GnutellaMessage>& messages, const QByteArray& guid) {
    std::optional<quint16> kept;
    for (const GnutellaMessage& m : messages) {
      const auto vm = parseVendorMessage(m.payload);
      if (m.messageType() == MessageType::VendorMessage && vm && m.guid == guid &&
          vm->id.sameKind(queryStatusResponseId())) {
        kept = parseQueryStatus(vm->data);
      }
    }
    return kept;
  };
  // Our leaf answers.
  FakeUltrapeer up("X-Query-Routing: 0.1\r\nVendor-Message: 0.2\r\n");
  GnutellaNode& leaf = node(UltrapeerMode::Leaf);
  leaf.connectTo(QHostAddress::LocalHost, up.port());
  ASSERT_TRUE(waitUntil([&] { return leaf.connectedCount() == 1 && up.established; }));
  const int searchId = leaf.search(QStringLiteral("status words"));
  QByteArray guid;
  ASSERT_TRUE(waitUntil([&] {
    for (const GnutellaMessage& m : up.messages()) {
      if (m.messageType() == MessageType::Query) guid = m.guid;
    }
    return !guid.isEmpty();
  }));
  QueryHit hit;
  hit.port = 6346;
  hit.address = QHostAddress(QStringLiteral("10.0.0.2"));
  hit.serventId = newGuid();
  hit.files = {song(QStringLiteral("status words 1.mp3"), "s1"),
               song(QStringLiteral("status words 2.mp3"), "s2")};
  up.send(makeMessage(MessageType::QueryHit, 3, encodeQueryHit(hit), guid));
  std::optional<quint16> kept;
  const auto ask = [&] {
    kept.reset();
    up.send(vendorMessage(queryStatusRequestId(), {}, guid));
    return waitUntil([&] { return (kept = statusIn(up.messages(), guid)).has_value(); });
  };
  ASSERT_TRUE(ask());
  EXPECT_EQ(*kept, 2);
  leaf.endSearch(searchId);
  ASSERT_TRUE(ask());
  EXPECT_EQ(*kept, kQueryStatusOver);

  // The ultrapeer asks its leaf and stops when told the search is over.
  GnutellaNode& ultra =
      node(UltrapeerMode::Ultrapeer, [](NodeSettings& s) { s.dynamicQueryStepMs = 300; });
  RawPeer guiding;
  ASSERT_TRUE(guiding.handshake(ultra.listenPort(), false, "Vendor-Message: 0.2\r\n"));
  guiding.send(vendorMessage(messagesSupportedId(),
                             encodeMessagesSupported({queryStatusRequestId()})));
  std::vector<std::unique_ptr<RawPeer>> ultras;
  for (int i = 0; i < 6; ++i) {
    ultras.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(ultras.back()->handshake(ultra.listenPort(), true,
                                         "X-Ultrapeer-Query-Routing: 0.1\r\n"));
  }
  settle(100);
  Query query;
  query.text = QStringLiteral("guided words");
  const GnutellaMessage mine = makeMessage(MessageType::Query, 4, encodeQuery(query));
  guiding.send(mine);
  bool asked = false;
  ASSERT_TRUE(waitUntil([&] {
    for (const GnutellaMessage& m : guiding.messages()) {
      const auto vm = parseVendorMessage(m.payload);
      asked = asked || (vm && m.guid == mine.guid && vm->id.sameKind(queryStatusRequestId()));
    }
    return asked;
  }));
  guiding.send(vendorMessage(queryStatusResponseId(), encodeQueryStatus(kQueryStatusOver), mine.guid));
  settle(1500);  // five steps' time: all six without the leaf's word
  int reached = 0;
  for (auto& u : ultras) {
    for (const GnutellaMessage& m : u->messages()) reached += m.guid == mine.guid;
  }
  EXPECT_LE(reached, 5);  // the probe and a widening step or two
}

TEST_F(GnutellaNodeTest, ALeafNobodyCanDialBackCallsItselfFirewalled) {
  FakeUltrapeer up("X-Query-Routing: 0.1\r\nVendor-Message: 0.2\r\n");
  GnutellaNode& leaf =
      node(UltrapeerMode::Leaf, [](NodeSettings& s) { s.connectBackWaitMs = 200; });
  leaf.connectTo(QHostAddress::LocalHost, up.port());
  ASSERT_TRUE(waitUntil([&] { return up.established; }));
  EXPECT_FALSE(leaf.isFirewalled());  // not known yet
  up.send(vendorMessage(messagesSupportedId(),
                        encodeMessagesSupported({tcpConnectBackId(), pushProxyRequestId()})));
  // It asks to be dialled back; nobody does.
  std::optional<quint16> asked;
  bool proxyAsked = false;
  ASSERT_TRUE(waitUntil([&] {
    for (const GnutellaMessage& m : up.messages()) {
      const auto vm = parseVendorMessage(m.payload);
      if (m.messageType() != MessageType::VendorMessage || !vm) continue;
      if (vm->id.sameKind(tcpConnectBackId())) asked = parseConnectBackPort(vm->data);
      if (vm->id.sameKind(pushProxyRequestId())) proxyAsked = m.guid == leaf.serventId();
    }
    return proxyAsked;
  }));
  EXPECT_EQ(asked, leaf.listenPort());
  EXPECT_TRUE(leaf.isFirewalled());
}

TEST_F(GnutellaNodeTest, QueryFloodFromALeafIsCutDown) {
  StubShares shares;
  shares.files = {song(QStringLiteral("flood.mp3"), "flood")};
  GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
  up.setShareProvider(&shares);
  RawPeer leaf;
  ASSERT_TRUE(leaf.handshake(up.listenPort()));
  Query query;
  query.text = QStringLiteral("flood");
  QByteArray burst;
  for (int i = 0; i < 500; ++i) {
    burst += encodeMessage(makeMessage(MessageType::Query, 3, encodeQuery(query)));
  }
  leaf.socket.write(burst);
  int hits = 0;
  waitUntil(
      [&] {
        for (const GnutellaMessage& m : leaf.messages())
          hits += m.messageType() == MessageType::QueryHit;
        return false;
      },
      500);
  EXPECT_GT(hits, 0);
  EXPECT_LT(shares.matchCalls, 50);  // a leaf's budget, not 500 searches of our share
  EXPECT_FALSE(leaf.dropped());      // a flood is cut down, the link stays
}

class RecordingHandler : public IncomingConnectionHandler {
 public:
  void takeHttpConnection(QTcpSocket* socket, const QByteArray& alreadyRead) override {
    socket->setParent(&owner);
    http.append(alreadyRead);
  }
  void takeGivConnection(QTcpSocket* socket, const QByteArray& alreadyRead) override {
    socket->setParent(&owner);
    giv.append(alreadyRead);
  }
  QObject owner;
  QList<QByteArray> http;
  QList<QByteArray> giv;
};

TEST_F(GnutellaNodeTest, ListenerHandsHttpAndGivToTheTransferSide) {
  GnutellaNode& n = node(UltrapeerMode::Leaf);
  RecordingHandler handler;
  n.setIncomingHandler(&handler);
  QTcpSocket get;
  get.connectToHost(QHostAddress::LocalHost, n.listenPort());
  ASSERT_TRUE(get.waitForConnected(3000));
  get.write("GE");  // the first word arrives in pieces
  get.flush();
  settle(50);
  get.write("T /uri-res/N2R?urn:sha1:X HTTP/1.1\r\nHost: x\r\n\r\n");
  QTcpSocket giv;
  giv.connectToHost(QHostAddress::LocalHost, n.listenPort());
  ASSERT_TRUE(giv.waitForConnected(3000));
  giv.write("GIV 7:00112233445566778899AABBCCDDEEFF/file.mp3\n\n");
  QTcpSocket junk;
  junk.connectToHost(QHostAddress::LocalHost, n.listenPort());
  ASSERT_TRUE(junk.waitForConnected(3000));
  junk.write("HELLO there\r\n");
  ASSERT_TRUE(waitUntil([&] { return handler.http.size() == 1 && handler.giv.size() == 1; }));
  EXPECT_TRUE(handler.http[0].startsWith("GET /uri-res/N2R?urn:sha1:X HTTP/1.1"));
  EXPECT_TRUE(handler.giv[0].startsWith("GIV 7:"));
  EXPECT_TRUE(waitUntil([&] { return junk.state() == QAbstractSocket::UnconnectedState; }));

  // A broken handshake drops that socket and leaves nothing behind.
  QTcpSocket bad;
  bad.connectToHost(QHostAddress::LocalHost, n.listenPort());
  ASSERT_TRUE(bad.waitForConnected(3000));
  bad.write("GNUTELLA CONNECT/0.6\r\nno colon here\r\n\r\n");
  EXPECT_TRUE(waitUntil([&] { return bad.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_TRUE(waitUntil([&] { return n.nodeIds().isEmpty(); }));
}

// A web cache answering one GET with the given body.
class FakeWebCache {
 public:
  explicit FakeWebCache(QByteArray body) : body_(std::move(body)) {
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      QTcpSocket* s = server.nextPendingConnection();
      QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
        request += s->readAll();
        if (!request.contains("\r\n\r\n")) return;
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                 QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_);
        s->disconnectFromHost();
      });
    });
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/gwc").arg(server.serverPort()); }
  QTcpServer server;
  QByteArray request;

 private:
  QByteArray body_;
};

TEST_F(GnutellaNodeTest, BootstrapsFromHostCacheThenWebCache) {
  GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
  QTemporaryDir dir;
  const QString cachePath = dir.filePath("ultracache.net");
  {
    QFile file(cachePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("127.0.0.1:%1\r\n").arg(up.listenPort()).toLatin1());
  }
  GnutellaNode& fromCache = node(UltrapeerMode::Leaf);
  ASSERT_TRUE(fromCache.loadUltraCache(cachePath));
  fromCache.connectToNetwork();
  EXPECT_TRUE(waitUntil([&] { return fromCache.isConnected(); }));

  // Saying goodbye closes the link on both sides.
  fromCache.disconnectFromNetwork();
  EXPECT_TRUE(waitUntil([&] { return up.connectedCount() == 0 && fromCache.nodeIds().isEmpty(); }));

  FakeWebCache web("I|pong|Fake 1\r\nH|127.0.0.1:" + QByteArray::number(up.listenPort()) +
                   "|10\r\nU|http://127.0.0.1:1/other|10\r\n");
  GnutellaNode& fromWeb = node(UltrapeerMode::Leaf);
  ASSERT_TRUE(fromWeb.hostCache().addWebCache(web.url()));
  fromWeb.connectToNetwork();
  ASSERT_TRUE(waitUntil([&] { return fromWeb.isConnected(); }, 8000));
  EXPECT_TRUE(web.request.startsWith("GET /gwc?get=1&net=gnutella&client=VELM&version=1.0.0 "))
      << web.request.left(100).toStdString();
  EXPECT_EQ(fromWeb.hostCache().webCaches().size(), 2);
}

TEST_F(GnutellaNodeTest, ReachableUltrapeerAnnouncesItselfToAWebCache) {
  GnutellaNode& up = node(UltrapeerMode::Ultrapeer);
  GnutellaNode& other = node(UltrapeerMode::Ultrapeer);
  link(up, other);  // teaches up its address (Remote-IP)
  FakeWebCache web("I|update|OK\r\n");
  ASSERT_TRUE(up.hostCache().addWebCache(web.url()));
  up.connectToNetwork();
  ASSERT_TRUE(waitUntil([&] { return web.request.contains("\r\n\r\n"); }));
  const QByteArray expected =
      "GET /gwc?update=1&ip=127.0.0.1:" + QByteArray::number(up.listenPort()) + "&net=gnutella";
  EXPECT_TRUE(web.request.startsWith(expected)) << web.request.left(120).toStdString();
}

}  // namespace
}  // namespace velmora::netcore
