#include "net/core/gnutella_connection.h"

#include <QTcpSocket>

namespace velmora::netcore {

namespace {
QHostAddress plainIPv4(const QHostAddress& address) {
  bool ok = false;
  const quint32 ip = address.toIPv4Address(&ok);
  return ok ? QHostAddress(ip) : address;
}

bool offersDeflate(const HandshakeBlock& block, const QByteArray& header) {
  return block.headerHasToken(header, "deflate");
}
}  // namespace

GnutellaConnection::GnutellaConnection(int id, Direction direction, QTcpSocket* socket, Hooks hooks,
                                       QObject* parent)
    : QObject(parent), id_(id), direction_(direction), socket_(socket), hooks_(std::move(hooks)) {
  socket_->setParent(this);
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  connect(socket_, &QTcpSocket::connected, this, &GnutellaConnection::onConnected);
  connect(socket_, &QTcpSocket::readyRead, this, &GnutellaConnection::onReadyRead);
  connect(socket_, &QTcpSocket::disconnected, this, &GnutellaConnection::onSocketClosed);
  connect(socket_, &QTcpSocket::errorOccurred, this, &GnutellaConnection::onSocketClosed);
  handshakeTimer_.setSingleShot(true);
  handshakeTimer_.setInterval(kHandshakeTimeoutMs);
  connect(&handshakeTimer_, &QTimer::timeout, this,
          [this] { close(QStringLiteral("handshake timed out")); });
  lastReceive_.start();
}

GnutellaConnection::~GnutellaConnection() {
  socket_->disconnect(this);
  // Hand whatever is queued (a Bye) to the system before the socket goes.
  if (socket_->state() == QAbstractSocket::ConnectedState ||
      socket_->state() == QAbstractSocket::ClosingState) {
    socket_->flush();
  }
}

void GnutellaConnection::connectTo(const QHostAddress& address, quint16 port) {
  peerAddress_ = plainIPv4(address);
  peerPort_ = port;
  phase_ = Phase::Connecting;
  handshakeTimer_.start();
  socket_->connectToHost(address, port);
}

void GnutellaConnection::startInbound(const QByteArray& alreadyRead) {
  peerAddress_ = plainIPv4(socket_->peerAddress());
  peerPort_ = socket_->peerPort();
  phase_ = Phase::Handshaking;
  handshakeTimer_.start();
  inBuffer_ = alreadyRead;
  bytesIn_ += static_cast<quint64>(alreadyRead.size());
  processHandshake();
  if (phase_ == Phase::Handshaking && socket_->bytesAvailable() > 0) onReadyRead();
}

QHostAddress GnutellaConnection::localAddress() const {
  return plainIPv4(socket_->localAddress());
}

void GnutellaConnection::onConnected() {
  if (phase_ != Phase::Connecting) return;
  phase_ = Phase::Handshaking;
  const QByteArray request = hooks_.request(this).serialize();
  bytesOut_ += static_cast<quint64>(request.size());
  socket_->write(request);
}

void GnutellaConnection::onReadyRead() {
  if (phase_ == Phase::Closed || closing_) {
    socket_->readAll();
    return;
  }
  const QByteArray data = socket_->readAll();
  if (data.isEmpty()) return;
  bytesIn_ += static_cast<quint64>(data.size());
  lastReceive_.restart();
  if (phase_ == Phase::Handshaking) {
    inBuffer_ += data;
    processHandshake();
    return;
  }
  if (phase_ != Phase::Connected) return;
  if (compressIn_) {
    inflater_->feed(data);
  } else {
    framer_.append(data);
  }
  processMessages();
}

void GnutellaConnection::processHandshake() {
  while (phase_ == Phase::Handshaking) {
    const auto status = parser_.feed(&inBuffer_);
    if (status == HandshakeParser::Status::NeedMore) return;
    if (status == HandshakeParser::Status::Error) {
      close(QStringLiteral("bad handshake: ") + parser_.error());
      return;
    }
    const HandshakeBlock block = parser_.block();
    parser_.reset();
    if (direction_ == Direction::Inbound && handshakeStep_ == 0) {
      if (!block.isConnectRequest()) {
        close(QStringLiteral("not a Gnutella handshake"));
        return;
      }
      peerHandshake_ = block;
      ourResponse_ = hooks_.respond(this, block);
      const QByteArray answer = ourResponse_.serialize();
      bytesOut_ += static_cast<quint64>(answer.size());
      socket_->write(answer);
      if (ourResponse_.statusCode() != 200) {
        close(QStringLiteral("refused: ") + QString::fromLatin1(ourResponse_.startLine));
        return;
      }
      handshakeStep_ = 1;
      continue;
    }
    if (direction_ == Direction::Inbound) {
      if (block.statusCode() != 200) {
        close(QStringLiteral("peer refused: ") + QString::fromLatin1(block.startLine));
        return;
      }
      QString why;
      if (hooks_.accept && !hooks_.accept(this, block, &why)) {
        socket_->write("GNUTELLA/0.6 503 " + why.toLatin1() + "\r\n\r\n");
        close(why);
        return;
      }
      establish(ourResponse_, block);
      return;
    }
    // Outbound: the peer's answer to our request.
    peerHandshake_ = block;
    HandshakeBlock final;
    QString why;
    if (!hooks_.confirm(this, block, &final, &why)) {
      if (block.statusCode() == 200) {
        const QByteArray refusal = "GNUTELLA/0.6 503 " + why.toLatin1() + "\r\n\r\n";
        socket_->write(refusal);
      }
      close(why);
      return;
    }
    const QByteArray answer = final.serialize();
    bytesOut_ += static_cast<quint64>(answer.size());
    socket_->write(answer);
    establish(final, block);
    return;
  }
}

void GnutellaConnection::establish(const HandshakeBlock& ours, const HandshakeBlock& theirs) {
  compressOut_ = offersDeflate(ours, "Content-Encoding");
  compressIn_ = offersDeflate(theirs, "Content-Encoding");
  if (compressOut_) deflater_ = std::make_unique<DeflateStream>();
  if (compressIn_) inflater_ = std::make_unique<InflateStream>();
  phase_ = Phase::Connected;
  established_ = true;
  handshakeTimer_.stop();
  lastReceive_.restart();
  if (hooks_.established) hooks_.established(this);
  if (phase_ != Phase::Connected) return;
  // Bytes after the handshake already belong to the message stream.
  const QByteArray rest = inBuffer_;
  inBuffer_.clear();
  if (rest.isEmpty()) return;
  if (compressIn_) {
    inflater_->feed(rest);
  } else {
    framer_.append(rest);
  }
  processMessages();
}

void GnutellaConnection::processMessages() {
  for (;;) {
    if (compressIn_) {
      QByteArray out;
      if (!inflater_->take(&out, kInflateStep)) {
        close(QStringLiteral("corrupt compressed stream"));
        return;
      }
      framer_.append(out);
    }
    GnutellaMessage message;
    QString error;
    for (;;) {
      const auto result = framer_.next(&message, &error);
      if (result == MessageFramer::Result::NeedMore) break;
      if (result == MessageFramer::Result::Error) {
        close(QStringLiteral("bad message: ") + error);
        return;
      }
      ++messagesIn_;
      if (hooks_.message) hooks_.message(this, message);
      if (phase_ != Phase::Connected || closing_) return;
    }
    if (!compressIn_ || !inflater_->hasPendingInput()) return;
  }
}

bool GnutellaConnection::send(const GnutellaMessage& message, bool important) {
  if (phase_ != Phase::Connected || closing_) return false;
  if (!important && socket_->bytesToWrite() + pendingOut_.size() > kMaxQueuedBytes) {
    ++messagesDropped_;
    return false;
  }
  pendingOut_ += encodeMessage(message);
  ++messagesOut_;
  scheduleFlush();
  return true;
}

void GnutellaConnection::scheduleFlush() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  QTimer::singleShot(0, this, [this] { flush(); });
}

void GnutellaConnection::flush() {
  flushScheduled_ = false;
  if (pendingOut_.isEmpty()) return;
  const QByteArray data = compressOut_ ? deflater_->compress(pendingOut_) : pendingOut_;
  pendingOut_.clear();
  bytesOut_ += static_cast<quint64>(data.size());
  socket_->write(data);
}

void GnutellaConnection::closeWithBye(quint16 code, const QString& reason) {
  if (phase_ == Phase::Connected && peer_.sendsBye) {
    send(makeMessage(MessageType::Bye, 1, encodeBye({code, reason})), true);
  }
  close(reason);
}

void GnutellaConnection::close(const QString& reason) {
  if (phase_ == Phase::Closed) return;
  closing_ = true;
  if (phase_ == Phase::Connected) flush();
  socket_->disconnectFromHost();
  finish(reason);
}

void GnutellaConnection::onSocketClosed() {
  // While we close, disconnectFromHost() may report the end at once: our own
  // reason (a refusal read or sent) is the one to record.
  if (phase_ == Phase::Closed || closing_) return;
  // The peer's last words (a refusal, a Bye) may still wait in the buffer.
  if (socket_->bytesAvailable() > 0) onReadyRead();
  if (phase_ == Phase::Closed) return;
  const QString reason = socket_->error() == QAbstractSocket::RemoteHostClosedError ||
                                 socket_->error() == QAbstractSocket::UnknownSocketError
                             ? QStringLiteral("closed by peer")
                             : socket_->errorString();
  finish(reason);
}

void GnutellaConnection::finish(const QString& reason) {
  if (phase_ == Phase::Closed) return;
  phase_ = Phase::Closed;
  handshakeTimer_.stop();
  if (hooks_.closed) hooks_.closed(this, reason);
}

}  // namespace velmora::netcore
