#include "net/core/transfer/browse_host_client.h"

#include <QTcpSocket>

#include "net/core/deflate_stream.h"
#include "net/core/message.h"
#include "net/core/query.h"
#include "net/core/transfer/http_message.h"

namespace velmora::netcore {

BrowseHostClient::BrowseHostClient(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { done(QStringLiteral("timed out")); });
}

BrowseHostClient::~BrowseHostClient() {
  if (socket_) socket_->disconnect(this);
}

bool BrowseHostClient::browse(const HostPort& host) {
  if (socket_ || !host.isValid()) return false;
  host_ = host;
  buffer_.clear();
  headLength_ = -1;
  contentLength_ = -1;
  deflated_ = false;
  socket_ = std::make_unique<QTcpSocket>();
  connect(socket_.get(), &QTcpSocket::connected, this, [this] {
    socket_->write("GET / HTTP/1.1\r\nHost: " + host_.toString().toLatin1() +
                   "\r\nUser-Agent: " + userAgent_.toUtf8() +
                   "\r\nAccept: application/x-gnutella-packets\r\nAccept-Encoding: deflate"
                   "\r\nConnection: close\r\n\r\n");
  });
  connect(socket_.get(), &QTcpSocket::readyRead, this, &BrowseHostClient::onRead);
  connect(socket_.get(), &QTcpSocket::disconnected, this, &BrowseHostClient::onClosed);
  connect(socket_.get(), &QTcpSocket::errorOccurred, this, &BrowseHostClient::onClosed);
  timer_.start(kTimeoutMs);
  socket_->connectToHost(host.address, host.port);
  return true;
}

void BrowseHostClient::onRead() {
  if (!socket_) return;
  buffer_ += socket_->readAll();
  if (buffer_.size() > kMaxAnswerBytes) {
    done(QStringLiteral("answer too large"));
    return;
  }
  if (headLength_ < 0) {
    qsizetype length = 0;
    const HeadScan scan = scanHead(buffer_, length);
    if (scan == HeadScan::Incomplete) return;
    const auto response =
        scan == HeadScan::Complete ? parseResponseHead(QByteArrayView(buffer_).first(length))
                                   : std::nullopt;
    if (!response) {
      done(QStringLiteral("malformed answer"));
      return;
    }
    if (response->status != 200) {
      done(QStringLiteral("refused: %1 %2")
               .arg(response->status)
               .arg(QString::fromLatin1(response->reason)));
      return;
    }
    const QByteArray type = response->headers.value("Content-Type").value_or(QByteArray());
    if (!type.contains("application/x-gnutella-packets")) {
      done(QStringLiteral("not a list of files"));
      return;
    }
    headLength_ = length;
    deflated_ = response->headers.value("Content-Encoding").value_or(QByteArray()).contains("deflate");
    bool ok = false;
    const qint64 declared =
        response->headers.value("Content-Length").value_or(QByteArray()).trimmed().toLongLong(&ok);
    contentLength_ = ok && declared >= 0 ? declared : -1;
    if (contentLength_ > kMaxAnswerBytes) {
      done(QStringLiteral("answer too large"));
      return;
    }
  }
  if (contentLength_ >= 0 && buffer_.size() - headLength_ >= contentLength_) {
    QString error;
    readAnswer(&error);
    done(error);
  }
}

void BrowseHostClient::onClosed() {
  if (!socket_) return;
  if (socket_->bytesAvailable() > 0) onRead();
  if (!socket_) return;
  // Without a length the answer ends with the connection.
  if (headLength_ >= 0 && contentLength_ < 0) {
    QString error;
    readAnswer(&error);
    done(error);
    return;
  }
  done(headLength_ < 0 && buffer_.isEmpty() ? socket_->errorString()
                                            : QStringLiteral("answer cut short"));
}

bool BrowseHostClient::readAnswer(QString* error) {
  QByteArray body = buffer_.mid(headLength_, contentLength_ >= 0 ? contentLength_ : -1);
  if (deflated_) {
    auto inflated = inflateBounded(body, kMaxInflatedBytes);
    if (!inflated) {
      *error = QStringLiteral("corrupt compressed answer");
      return false;
    }
    body = *inflated;
  }
  MessageFramer framer;
  framer.append(body);
  QList<SearchHit> files;
  GnutellaMessage message;
  QString framing;
  for (;;) {
    const auto result = framer.next(&message, &framing);
    if (result == MessageFramer::Result::NeedMore) break;
    if (result == MessageFramer::Result::Error) {
      *error = QStringLiteral("bad message: ") + framing;
      break;
    }
    if (message.messageType() != MessageType::QueryHit) continue;
    const auto hit = parseQueryHit(message.payload);
    if (!hit) continue;  // one unreadable hit costs only its files
    HitSource source;
    // The host we asked, whatever address its hits name.
    source.address = host_.address;
    source.port = host_.port;
    source.serventId = hit->serventId;
    source.vendor = hit->vendor;
    source.speedKbps = hit->speedKbps;
    source.busy = hit->busy;
    for (const HitFile& file : hit->files) {
      if (files.size() >= kMaxFiles) break;
      files.append(SearchHit{source, file});
    }
  }
  browsed_ = std::move(files);
  return error->isEmpty();
}

void BrowseHostClient::done(const QString& error) {
  if (!socket_) return;
  timer_.stop();
  socket_->disconnect(this);
  socket_->abort();
  // The socket may be inside one of its own signals: delete it later.
  socket_.release()->deleteLater();
  buffer_.clear();
  const QList<SearchHit> files = error.isEmpty() ? std::exchange(browsed_, {}) : QList<SearchHit>();
  browsed_.clear();
  emit finished(files, error);
}

}  // namespace velmora::netcore
