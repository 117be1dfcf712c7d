// One Gnutella 0.6 connection: its socket, the three-step handshake (the node
// decides what to answer through hooks), deflate in either direction when
// negotiated, message framing with the payload limit, and a write queue that
// drops messages instead of growing when the peer does not read.
//
// Ownership: owned by GnutellaNode; owns its socket (a child QObject). Hooks
// are called on the node's thread. The closed hook runs once; the node must
// not destroy the connection from inside a hook (it defers removal). Nothing
// throws.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

#include "net/core/deflate_stream.h"
#include "net/core/handshake.h"
#include "net/core/message.h"
#include "net/core/qrp.h"
#include "net/core/route_table.h"
#include "net/core/vendor_message.h"

class QTcpSocket;

namespace velmora::netcore {

class GnutellaConnection : public QObject {
  Q_OBJECT

 public:
  enum class Direction { Outbound, Inbound };
  enum class Phase { Connecting, Handshaking, Connected, Closed };

  static constexpr int kHandshakeTimeoutMs = 15000;
  static constexpr qint64 kMaxQueuedBytes = 1024 * 1024;
  static constexpr qsizetype kInflateStep = 256 * 1024;

  struct Hooks {
    // Outbound: our "GNUTELLA CONNECT/0.6" block.
    std::function<HandshakeBlock(GnutellaConnection*)> request;
    // Inbound: the answer to the peer's request (200 accepts, anything else refuses).
    std::function<HandshakeBlock(GnutellaConnection*, const HandshakeBlock&)> respond;
    // Outbound: the peer answered; fill our final block or return false with a reason.
    std::function<bool(GnutellaConnection*, const HandshakeBlock&, HandshakeBlock*, QString*)>
        confirm;
    // Inbound: the peer's final block after our 200; false with a reason closes.
    std::function<bool(GnutellaConnection*, const HandshakeBlock&, QString*)> accept;
    std::function<void(GnutellaConnection*)> established;
    std::function<void(GnutellaConnection*, const GnutellaMessage&)> message;
    std::function<void(GnutellaConnection*, const QString&)> closed;
  };

  GnutellaConnection(int id, Direction direction, QTcpSocket* socket, Hooks hooks,
                     QObject* parent = nullptr);
  ~GnutellaConnection() override;

  // Outbound: connect and send our request once connected.
  void connectTo(const QHostAddress& address, quint16 port);
  // Inbound: the listener already read `alreadyRead` from the socket.
  void startInbound(const QByteArray& alreadyRead);

  // Queues a message; false when it was dropped (not connected, or the queue
  // is full and the message is not `important`).
  bool send(const GnutellaMessage& message, bool important = false);
  // Sends Bye (when the peer understands it), then closes gracefully.
  void closeWithBye(quint16 code, const QString& reason);
  void close(const QString& reason);
  // The owner is going away: no hook runs from now on.
  void clearHooks() { hooks_ = Hooks(); }

  int id() const { return id_; }
  Direction direction() const { return direction_; }
  Phase phase() const { return phase_; }
  bool isConnected() const { return phase_ == Phase::Connected; }
  bool wasEstablished() const { return established_; }
  QHostAddress peerAddress() const { return peerAddress_; }
  quint16 peerPort() const { return peerPort_; }
  QHostAddress localAddress() const;
  const HandshakeBlock& peerHandshake() const { return peerHandshake_; }
  bool compressedIn() const { return compressIn_; }
  bool compressedOut() const { return compressOut_; }
  quint64 bytesIn() const { return bytesIn_; }
  quint64 bytesOut() const { return bytesOut_; }
  quint64 messagesIn() const { return messagesIn_; }
  quint64 messagesOut() const { return messagesOut_; }
  quint64 messagesDropped() const { return messagesDropped_; }
  // A received message was dropped (unreadable or refused by the node).
  void countDropped() { ++messagesDropped_; }
  qint64 msSinceReceive() const { return lastReceive_.elapsed(); }

  // State the node keeps per peer.
  struct PeerState {
    bool ultrapeer = false;     // the peer acts as an ultrapeer
    bool leaf = false;          // the peer is our leaf
    bool guidedToLeaf = false;  // inbound candidate we told "X-Ultrapeer-Needed: False"
    bool sendsBye = false;
    bool routesQueries = false;     // understands route table updates
    bool ultrapeerRouting = false;  // exchanges tables between ultrapeers
    bool vendorMessages = false;    // said Vendor-Message
    QList<VendorMessageId> supported;  // from its Messages Supported
    QList<Capability> capabilities;    // from its Capabilities
    quint8 hopsFlow = 255;             // queries that travelled this far are not sent to it
    bool connectBackDone = false;      // one dial-back per connection
    bool pushProxyAsked = false;
    QByteArray sentTable;           // digest of the last table we sent it
    quint16 listenPort = 0;      // from its Listen-IP header, 0 when unknown
    QString userAgent;
    std::unique_ptr<QrpTable> routeTable;  // leaves' tables
    TokenBucket messageBudget{1000.0, 4000.0};
    TokenBucket queryBudget{50.0, 200.0};
    TokenBucket pingBudget{1.0, 5.0};
    TokenBucket malformedBudget{0.2, 10.0};  // unreadable payloads tolerated
    qint64 lastPingSentMs = 0;
  };
  PeerState& peer() { return peer_; }
  const PeerState& peer() const { return peer_; }

 private:
  void onConnected();
  void onReadyRead();
  void onSocketClosed();
  void processHandshake();
  void processMessages();
  void establish(const HandshakeBlock& ours, const HandshakeBlock& theirs);
  void scheduleFlush();
  void flush();
  void finish(const QString& reason);

  int id_;
  Direction direction_;
  QTcpSocket* socket_;  // child
  Hooks hooks_;
  Phase phase_ = Phase::Connecting;
  QHostAddress peerAddress_;
  quint16 peerPort_ = 0;
  HandshakeParser parser_;
  HandshakeBlock peerHandshake_;  // the peer's first block
  HandshakeBlock ourResponse_;    // inbound: what we answered
  int handshakeStep_ = 0;
  QByteArray inBuffer_;
  bool compressIn_ = false;
  bool compressOut_ = false;
  std::unique_ptr<InflateStream> inflater_;
  std::unique_ptr<DeflateStream> deflater_;
  MessageFramer framer_;
  QByteArray pendingOut_;
  bool flushScheduled_ = false;
  bool closing_ = false;
  bool established_ = false;
  QTimer handshakeTimer_;
  QElapsedTimer lastReceive_;
  quint64 bytesIn_ = 0;
  quint64 bytesOut_ = 0;
  quint64 messagesIn_ = 0;
  quint64 messagesOut_ = 0;
  quint64 messagesDropped_ = 0;
  PeerState peer_;
};

}  // namespace velmora::netcore
