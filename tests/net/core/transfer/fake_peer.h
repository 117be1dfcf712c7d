// A scripted HTTP source for download tests: serves one file's ranges,
// slowly when asked, or misbehaves in a chosen way. Loopback only.
#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <vector>

#include "net/core/servent_types.h"
#include "transfer_test_support.h"

namespace velmora::netcore::transfer_test {

// FakePeer listens on loopback, answers each complete request head according to mode_, and paces
// the body out through drip on a per-connection timer; hit() describes the served data so a
// downloader can find and verify it.
class FakePeer {
 public:
  enum class Mode {
    Good,               // correct 206 answers
    GarbageStatus,      // a status line that is not HTTP
    WrongContentRange,  // 206 for other bytes than asked
    HugeHead,           // a head that never ends
    WrongBytes,         // correct headers, wrong content
  };

  // Port 0 lets the system pick a free port, which hit() reads back through serverPort(). The loop
  // drains all pending connections, so none has to wait for a later signal.
  FakePeer(QByteArray data, Mode mode = Mode::Good) : data_(std::move(data)), mode_(mode) {
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) accept(s);
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }

  // Bytes per 10 ms tick; 0 sends at once.
  void setThrottle(int bytesPerTick) { throttle_ = bytesPerTick; }
  // Counts only body bytes that drip writes. Heads and the junk written in the failure modes are
  // not counted.
  quint64 bytesServed() const { return served_; }
  // Counts request heads that parsed, in every mode.
  int requests() const { return requests_; }

  // Size and SHA-1 come from the served data, so a downloader can check what it fetched against
  // them. Call this after construction so serverPort() is set.
  SearchHit hit(const QString& name, quint32 index = 1) const {
    SearchHit h;
    h.source.address = QHostAddress(QHostAddress::LocalHost);
    h.source.port = server_.serverPort();
    h.file.index = index;
    h.file.size = static_cast<quint64>(data_.size());
    h.file.name = name;
    h.file.sha1 = sha1Of(data_);
    return h;
  }

 private:
  // Holds the bytes received that do not yet form a full head, the body bytes still to send, and
  // the timer that paces them.
  struct Conn {
    std::unique_ptr<QTcpSocket> socket;
    QByteArray in;
    QByteArray out;
    QTimer timer;
  };

  // setParent(nullptr) takes the socket out of the server's children, so the Conn's unique_ptr is
  // its only owner. Both connections use the socket as context, so they end with it.
  void accept(QTcpSocket* s) {
    auto c = std::make_unique<Conn>();
    c->socket.reset(s);
    s->setParent(nullptr);
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Conn* raw = c.get();
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, raw] { onRead(raw); });
    QObject::connect(&raw->timer, &QTimer::timeout, s, [this, raw] { drip(raw); });
    // The 10 ms interval is the tick that setThrottle counts in.
    raw->timer.setInterval(10);
    conns_.push_back(std::move(c));
  }

  // Returns until scanHead reports a complete head. The head is removed from c->in whether or not
  // it parses, so a malformed request gets no answer.
  void onRead(Conn* c) {
    c->in += c->socket->readAll();
    qsizetype len = 0;
    if (scanHead(c->in, len) != HeadScan::Complete) return;
    const auto req = parseRequestHead(QByteArrayView(c->in).first(len));
    c->in.remove(0, len);
    if (!req) return;
    ++requests_;
    // The default covers the whole file: for 10 bytes r is {0, 9}.
    ByteRange r{0, static_cast<quint64>(data_.size()) - 1};
    parseRangeHeader(req->headers.value("Range").value_or(""), data_.size(), r);
    switch (mode_) {
      case Mode::GarbageStatus:
        // Writes a status line that is not HTTP, followed by junk that a client could take for a
        // body.
        c->socket->write("SPAM 200 OK\r\n\r\nxxxxxxxx");
        return;
      case Mode::HugeHead:
        // Writes only the start of a head, a 64 KiB header value with no blank line, so the client
        // has to stop on size instead of waiting for the end.
        c->socket->write("HTTP/1.1 206 Partial Content\r\nX-Filler: " + QByteArray(64 * 1024, 'z'));
        return;
      case Mode::WrongContentRange:
        // The served window and the Content-Range both start one byte later than asked, so a
        // request for 0-9 is answered with bytes 1-9.
        r.first += 1;
        break;
      case Mode::Good:
      case Mode::WrongBytes:
        break;
    }
    QByteArray body =
        data_.mid(static_cast<qsizetype>(r.first), static_cast<qsizetype>(r.length()));
    // The body keeps its length and headers, so only a hash check against hit()'s sha1 can catch
    // it.
    if (mode_ == Mode::WrongBytes) body.fill('W');
    const QByteArray head =
        "HTTP/1.1 206 Partial Content\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\nContent-Range: bytes " + QByteArray::number(r.first) + '-' +
        QByteArray::number(r.last) + '/' + QByteArray::number(data_.size()) + "\r\n\r\n";
    // The head goes out in one write; only the body is throttled.
    c->socket->write(head);
    c->out += body;
    drip(c);
  }

  // Sends up to throttle_ bytes, or everything when throttle_ is 0. With throttle 1000 and 2500
  // bytes queued, it sends 1000, 1000 and 500 over three ticks and then stops the timer. It writes
  // nothing unless the socket is connected.
  void drip(Conn* c) {
    const qsizetype n =
        throttle_ > 0 ? std::min<qsizetype>(throttle_, c->out.size()) : c->out.size();
    if (n > 0 && c->socket->state() == QAbstractSocket::ConnectedState) {
      c->socket->write(c->out.left(n));
      served_ += static_cast<quint64>(n);
      c->out.remove(0, n);
    }
    if (c->out.isEmpty()) {
      c->timer.stop();
    } else if (!c->timer.isActive()) {
      c->timer.start();
    }
  }

  QTcpServer server_;
  QByteArray data_;
  Mode mode_;
  // Read on every drip, so a change takes effect on the next tick.
  int throttle_ = 0;
  quint64 served_ = 0;
  int requests_ = 0;
  // Conns stay here until the peer is destroyed; the raw pointers captured by the lambdas rely on
  // that.
  std::vector<std::unique_ptr<Conn>> conns_;
};

}  // namespace velmora::netcore::transfer_test
