// Helpers for the transfer tests: a Qt event loop for gtest, temporary data
// roots, files with known content, and a loopback listener that hands its
// connections to an UploadManager the way the overlay's listener does.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

#include "net/core/transfer/transfer_types.h"

namespace velmora::netcore::transfer_test {

// gtest_main gives no QCoreApplication; sockets and timers need one.
inline void ensureCoreApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "netcore_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

// Runs the event loop until `done()` holds or `timeoutMs` passes. Unlike
// QTest::qWaitFor it does not sleep between rounds, so socket round trips
// are not stretched.
template <typename Pred>
[[nodiscard]] bool waitUntil(Pred done, int timeoutMs = 5000) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(1);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

// Deterministic bytes: a file whose every range is easy to check.
inline QByteArray patternBytes(qsizetype size, quint32 seed = 1) {
  QByteArray out(size, Qt::Uninitialized);
  quint32 x = seed * 2654435761u + 12345u;
  for (qsizetype i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

inline QByteArray sha1Of(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

inline bool writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Listens on 127.0.0.1 (ephemeral port) and passes each connection on.
class LoopbackListener {
 public:
  explicit LoopbackListener(std::function<void(QTcpSocket*)> onConnection)
      : onConnection_(std::move(onConnection)) {
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) onConnection_(s);
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  quint16 port() const { return server_.serverPort(); }
  HostPort hostPort() const { return {QHostAddress(QHostAddress::LocalHost), port()}; }

 private:
  QTcpServer server_;
  std::function<void(QTcpSocket*)> onConnection_;
};

// Sends `request` on a fresh loopback connection and collects everything the
// server sends until it closes or `timeoutMs` passes.
inline QByteArray exchange(quint16 port, const QByteArray& request, int timeoutMs = 5000,
                           int stopAfterBytes = -1) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, port);
  if (!s.waitForConnected(timeoutMs)) return {};
  s.write(request);
  QByteArray got;
  (void)waitUntil(
      [&] {
        got += s.readAll();
        if (stopAfterBytes >= 0 && got.size() >= stopAfterBytes) return true;
        return s.state() == QAbstractSocket::UnconnectedState;
      },
      timeoutMs);
  got += s.readAll();
  return got;
}

}  // namespace velmora::netcore::transfer_test

#include "net/core/transfer/http_message.h"

namespace velmora::netcore::transfer_test {

struct ReceivedResponse {
  HttpResponse head;
  QByteArray body;
};

// Reads one response (head and Content-Length body; no body for HEAD) from `s`.
inline std::optional<ReceivedResponse> readResponse(QTcpSocket& s, QByteArray& pending,
                                                    bool headOnly = false, int timeoutMs = 5000) {
  ReceivedResponse r;
  qsizetype headLen = 0;
  bool haveHead = false;
  quint64 want = 0;
  const bool ok = waitUntil(
      [&] {
        pending += s.readAll();
        if (!haveHead) {
          if (scanHead(pending, headLen) != HeadScan::Complete) return false;
          auto head = parseResponseHead(QByteArrayView(pending).first(headLen));
          if (!head) return true;
          r.head = *head;
          pending.remove(0, headLen);
          haveHead = true;
          want = headOnly ? 0 : r.head.headers.value("Content-Length").value_or("0").toULongLong();
        }
        return static_cast<quint64>(pending.size()) >= want;
      },
      timeoutMs);
  if (!ok || !haveHead) return std::nullopt;
  r.body = pending.left(static_cast<qsizetype>(want));
  pending.remove(0, static_cast<qsizetype>(want));
  return r;
}

}  // namespace velmora::netcore::transfer_test
