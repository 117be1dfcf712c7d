#include "net/core/transfer/upload_manager.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTcpSocket>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <pthread.h>
#include <sys/sendfile.h>

#include "net/core/deflate_stream.h"
#include "net/core/message.h"
#include "net/core/query.h"
#include "net/core/transfer/http_message.h"
#include "net/core/transfer/sha1_urn.h"
#include "net/core/transfer/share_index.h"

namespace velmora::netcore {

namespace {

// sendfile() into a socket the peer has closed raises SIGPIPE, which would
// end the program (socket writes pass MSG_NOSIGNAL; sendfile cannot). The
// signal is held back on this thread for the call and a pending one dropped.
ssize_t sendFileNoSignal(int socket, int file, off_t* offset, size_t count) {
  sigset_t pipeOnly;
  sigset_t previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  const ssize_t sent = ::sendfile(socket, file, offset, count);
  const int error = errno;
  if (sent < 0 && error == EPIPE) {
    const timespec noWait{};
    sigtimedwait(&pipeOnly, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return sent;
}

constexpr int kTickMs = 1000;
constexpr int kIdleTimeoutMs = 60000;  // waiting for a request head
constexpr int kSlotHoldMs = 3000;      // a finished request keeps its slot this long
constexpr int kQueueGraceMs = 15000;   // beyond pollMax before a queued peer loses its place
constexpr int kPushConnectTimeoutMs = 20000;
constexpr qint64 kSendHighWater = 1 << 20;  // bytes queued in the socket at most
constexpr qint64 kReadBlock = 256 * 1024;
constexpr qint64 kDirectChunk = 4 * 1024 * 1024;  // bytes per sendfile call at most
constexpr qint64 kWakeBlock =
    64 * 1024;  // sent through the socket's buffer when the kernel's is full
constexpr int kMaxFinishedKept = 200;
constexpr int kRetryAfterSeconds = 60;
constexpr double kRateSmoothing = 0.5;
constexpr size_t kMaxConnections = 256;  // idle ones time out; this bounds a flood
constexpr int kBrowseFilesPerHit = 10;
constexpr quint32 kBrowseSpeedKbps = 1000;

QByteArray statusLine(int code, QByteArrayView reason) {
  return "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason.toByteArray() + "\r\n";
}

}  // namespace

// One incoming (or pushed) HTTP connection: reads requests, answers them,
// sends file bytes. Owned by the manager.
class UploadConnection {
 public:
  UploadConnection(UploadManager* manager, QTcpSocket* socket) : m_(manager), socket_(socket) {
    socket_->setParent(nullptr);
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(socket_.get(), &QTcpSocket::readyRead, socket_.get(), [this] { onRead(); });
    QObject::connect(socket_.get(), &QTcpSocket::bytesWritten, socket_.get(),
                     [this](qint64) { pump(); });
    QObject::connect(socket_.get(), &QTcpSocket::disconnected, socket_.get(),
                     [this] { finish(UploadState::Failed); });
    QObject::connect(socket_.get(), &QTcpSocket::errorOccurred, socket_.get(),
                     [this](QAbstractSocket::SocketError) {
                       if (!connecting_) finish(UploadState::Failed);
                     });
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, socket_.get(), [this] { onTimeout(); });
  }

  ~UploadConnection() {
    if (socket_) {
      socket_->disconnect();
      socket_->abort();
    }
  }

  int uploadId() const { return uploadId_; }
  bool isDone() const { return done_; }

  void startIncoming(const QByteArray& alreadyRead) {
    buffer_ = alreadyRead;
    timer_.start(kIdleTimeoutMs);
    onRead();
  }

  // Connects out for a Push and sends the GIV line once connected.
  void startPush(const HostPort& to, QByteArray givLine, int uploadId) {
    connecting_ = true;
    uploadId_ = uploadId;
    QObject::connect(socket_.get(), &QTcpSocket::connected, socket_.get(), [this, givLine] {
      connecting_ = false;
      socket_->write(givLine);
      m_->setState(uploadId_, UploadState::Queued);
      timer_.start(kIdleTimeoutMs);
    });
    QObject::connect(socket_.get(), &QTcpSocket::errorOccurred, socket_.get(),
                     [this](QAbstractSocket::SocketError) {
                       if (connecting_) {
                         connecting_ = false;
                         finish(UploadState::Failed);
                       }
                     });
    timer_.start(kPushConnectTimeoutMs);
    socket_->connectToHost(to.address, to.port);
  }

  void cancel() { finish(UploadState::Cancelled); }

 private:
  enum class Phase { ReadingHead, Sending };

  void onRead() {
    if (done_) return;
    buffer_.append(socket_->readAll());
    if (phase_ == Phase::Sending) {
      // Pipelined requests wait until the current body is out.
      if (buffer_.size() > kMaxHttpHeadBytes) finish(UploadState::Failed);
      return;
    }
    handleBufferedRequest();
  }

  void handleBufferedRequest() {
    if (buffer_.isEmpty()) return;
    qsizetype headLength = 0;
    const HeadScan scan = scanHead(buffer_, headLength);
    if (scan == HeadScan::Incomplete) return;
    if (scan == HeadScan::TooLarge) {
      reject(400, "Bad Request");
      return;
    }
    const auto request = parseRequestHead(QByteArrayView(buffer_).first(headLength));
    buffer_.remove(0, headLength);
    if (!request) {
      reject(400, "Bad Request");
      return;
    }
    handleRequest(*request);
  }

  void handleRequest(const HttpRequest& req) {
    timer_.stop();
    holdingSlot_ = false;  // the slot, if any, is in use again
    keepAlive_ = req.keepAlive();
    const bool head = req.method == "HEAD";
    if (req.method != "GET" && !head) {
      reject(501, "Not Implemented");
      return;
    }
    if (isBrowseRequest(req)) {
      respondBrowse(req, head);
      return;
    }
    const auto target = parseUploadTarget(req.target);
    std::optional<SharedFile> file;
    if (target && target->index) {
      file = m_->shares_->fileByIndex(*target->index);
    } else if (target) {
      file = m_->shares_->fileBySha1(target->sha1);
    }
    if (!file) {
      respondEmpty(statusLine(404, "Not Found"));
      return;
    }
    const QFileInfo info(file->path);
    if (!info.isFile() || info.isSymLink() || static_cast<quint64>(info.size()) != file->size) {
      // Changed on disk since it was hashed; the next rescan picks it up again.
      respondEmpty(statusLine(404, "Not Found"));
      return;
    }

    ByteRange range{0, file->size == 0 ? 0 : file->size - 1};
    bool partial = false;
    if (auto rangeHeader = req.headers.value("Range")) {
      switch (parseRangeHeader(*rangeHeader, file->size, range)) {
        case RangeResult::Satisfiable:
          partial = true;
          break;
        case RangeResult::Unsatisfiable:
          respondEmpty(statusLine(416, "Requested Range Not Satisfiable") +
                       "Content-Range: bytes */" + QByteArray::number(file->size) + "\r\n");
          return;
        case RangeResult::None:
        case RangeResult::Invalid:
          range = {0, file->size == 0 ? 0 : file->size - 1};
          break;
      }
    }
    const quint64 length = file->size == 0 ? 0 : range.length();

    QByteArray common = "Server: " + m_->serverName_.toUtf8() + "\r\n";
    common += "X-Gnutella-Content-URN: " + sha1Urn(file->sha1) + "\r\n";
    common += "X-Content-URN: " + sha1Urn(file->sha1) + "\r\n";
    if (m_->altProvider_) {
      const QByteArray alts = formatAltLocations(m_->altProvider_(file->sha1));
      if (!alts.isEmpty()) common += "X-Alt: " + alts + "\r\n";
    }

    if (head) {
      QByteArray resp =
          statusLine(200, "OK") + common + "Accept-Ranges: bytes\r\n" +
          "Content-Type: application/binary\r\nContent-Length: " + QByteArray::number(file->size) +
          "\r\n" + connectionHeader() + "\r\n";
      socket_->write(resp);
      afterResponse();
      return;
    }

    // A request for another file on the same connection is a new upload.
    if (uploadId_ == 0 || uploadPath_ != file->path) {
      const int old = uploadId_;
      uploadId_ = m_->newUploadId();
      uploadPath_ = file->path;
      UploadInfo fresh;
      fresh.id = uploadId_;
      fresh.filePath = file->path;
      fresh.peer = HostPort{socket_->peerAddress(), socket_->peerPort()};
      m_->uploads_.insert(uploadId_, fresh);
      if (old != 0) {
        if (const auto a = m_->sending_.indexOf(old); a >= 0) m_->sending_[a] = uploadId_;
        if (const auto q = m_->queue_.indexOf(old); q >= 0) m_->queue_[q] = uploadId_;
        if (auto it = m_->uploads_.find(old); it != m_->uploads_.end() && !isFinished(it->state)) {
          it->state = UploadState::Complete;
          emit m_->uploadChanged(old);
        }
      }
    }
    UploadInfo& up = m_->uploads_[uploadId_];
    up.userAgent =
        QString::fromUtf8(req.headers.value("User-Agent").value_or(QByteArray())).left(64);

    int position = 0;
    const bool canQueue = req.headers.contains("X-Queue");
    if (!m_->claimSlot(uploadId_, canQueue, position)) {
      if (position > 0) {
        QueueInfo q;
        q.position = position;
        q.length = static_cast<int>(m_->queue_.size());
        q.limit = m_->maxUploads_;
        q.pollMinSeconds = m_->pollMin_;
        q.pollMaxSeconds = m_->pollMax_;
        up.state = UploadState::Queued;
        up.queuePosition = position;
        emit m_->uploadChanged(uploadId_);
        keepAlive_ = true;
        socket_->write(statusLine(503, "Queued") + common + "X-Queue: " + formatQueueHeader(q) +
                       "\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n\r\n");
        timer_.start(m_->pollMax_ * 1000 + kQueueGraceMs);
        return;
      }
      if (up.bytesTotal == 0) {
        // Turned away before anything happened: not worth a row in the list.
        m_->uploads_.remove(uploadId_);
        uploadId_ = 0;
      }
      keepAlive_ = false;
      socket_->write(statusLine(503, "Busy") + common +
                     "Retry-After: " + QByteArray::number(kRetryAfterSeconds) +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      closeAfterFlush(UploadState::Failed);
      return;
    }

    file_ = std::make_unique<QFile>(file->path);
    if (!file_->open(QIODevice::ReadOnly) ||
        (range.first > 0 && !file_->seek(static_cast<qint64>(range.first)))) {
      file_.reset();
      m_->releaseSlot(uploadId_);
      respondEmpty(statusLine(404, "Not Found"));
      return;
    }
    remaining_ = length;
    offset_ = static_cast<qint64>(range.first);
    up.state = UploadState::Sending;
    up.queuePosition = 0;
    up.bytesTotal += length;
    QByteArray resp = partial ? statusLine(206, "Partial Content") : statusLine(200, "OK");
    resp += common + "Accept-Ranges: bytes\r\nContent-Type: application/binary\r\n";
    resp += "Content-Length: " + QByteArray::number(length) + "\r\n";
    if (partial) {
      resp += "Content-Range: bytes " + QByteArray::number(range.first) + '-' +
              QByteArray::number(range.last) + '/' + QByteArray::number(file->size) + "\r\n";
    }
    resp += connectionHeader() + "\r\n";
    socket_->write(resp);
    phase_ = Phase::Sending;
    emit m_->uploadChanged(uploadId_);
    pump();
  }

  QByteArray connectionHeader() const {
    return keepAlive_ ? QByteArray("Connection: Keep-Alive\r\n")
                      : QByteArray("Connection: close\r\n");
  }

  void pump() {
    if (done_ || phase_ != Phase::Sending) {
      if (closing_ && socket_->bytesToWrite() == 0) finish(closingState_);
      return;
    }
    while (remaining_ > 0) {
      if (direct_) {
        // The kernel copies file pages straight into the socket. Only while
        // the socket's own buffer is empty, so that bytes keep their order.
        if (socket_->bytesToWrite() > 0) break;  // bytesWritten brings us back
        const auto fd = static_cast<int>(socket_->socketDescriptor());
        off_t at = static_cast<off_t>(offset_);
        const size_t want = static_cast<size_t>(std::min<quint64>(remaining_, kDirectChunk));
        const ssize_t sent = sendFileNoSignal(fd, file_->handle(), &at, want);
        if (sent > 0) {
          advance(static_cast<quint64>(sent));
          continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          // The kernel's buffer is full: a small block through the socket's
          // buffer makes it tell us (bytesWritten) when there is room again.
          sendBuffered(kWakeBlock);
          break;
        }
        direct_ = false;  // not possible here (or the file shrank): read and write instead
        if (sent == 0) {
          finish(UploadState::Failed);
          return;
        }
        continue;
      }
      if (socket_->bytesToWrite() >= kSendHighWater) break;
      if (!sendBuffered(kReadBlock)) return;
    }
    if (remaining_ == 0 && socket_->bytesToWrite() == 0) requestDone();
  }

  // Reads up to `limit` bytes at offset_ and queues them in the socket.
  // False when the upload failed (the file shrank or cannot be read).
  bool sendBuffered(qint64 limit) {
    const qint64 want = static_cast<qint64>(std::min<quint64>(remaining_, limit));
    QByteArray block;
    if (file_->seek(offset_)) block = file_->read(want);
    if (block.isEmpty()) {
      finish(UploadState::Failed);
      return false;
    }
    socket_->write(block);
    advance(static_cast<quint64>(block.size()));
    return true;
  }

  void advance(quint64 sent) {
    offset_ += static_cast<qint64>(sent);
    remaining_ -= sent;
    m_->uploads_[uploadId_].bytesDone += sent;
    timer_.start(kIdleTimeoutMs);  // a peer that stops reading loses its slot
  }

  void requestDone() {
    file_.reset();
    phase_ = Phase::ReadingHead;
    m_->setState(uploadId_, UploadState::Complete);
    if (!keepAlive_) {
      finish(UploadState::Complete);
      return;
    }
    holdingSlot_ = true;
    timer_.start(kSlotHoldMs);
    handleBufferedRequest();
  }

  void afterResponse() {
    if (!keepAlive_) {
      closeAfterFlush(UploadState::Complete);
      return;
    }
    timer_.start(kIdleTimeoutMs);
    handleBufferedRequest();
  }

  static bool isBrowseRequest(const HttpRequest& req) {
    const QByteArray accept = req.headers.value("Accept").value_or(QByteArray());
    return (req.target == "/" || req.target.isEmpty()) &&
           accept.contains("application/x-gnutella-packets");
  }

  // Browse host: every shared file as query hit messages, as a search would
  // have found them.
  void respondBrowse(const HttpRequest& req, bool head) {
    QueryHit hit;
    hit.port = socket_->localPort();
    hit.address = socket_->localAddress();
    hit.speedKbps = kBrowseSpeedKbps;
    hit.vendor = m_->vendorCode_;
    hit.serventId = m_->serventId_;
    const QList<SharedFile> shared = m_->shares_->files();
    const QByteArray guid = newGuid();
    QByteArray body;
    for (qsizetype i = 0; i < shared.size(); i += kBrowseFilesPerHit) {
      hit.files.clear();
      for (const SharedFile& f : shared.mid(i, kBrowseFilesPerHit)) hit.files.append(f.toHitFile());
      body += encodeMessage(makeMessage(MessageType::QueryHit, 1, encodeQueryHit(hit), guid));
    }
    QByteArray resp = statusLine(200, "OK") + "Server: " + m_->serverName_.toUtf8() +
                      "\r\nContent-Type: application/x-gnutella-packets\r\n";
    if (req.headers.value("Accept-Encoding").value_or(QByteArray()).contains("deflate")) {
      body = deflateBytes(body);
      resp += "Content-Encoding: deflate\r\n";
    }
    resp += "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + connectionHeader() +
            "\r\n";
    socket_->write(head ? resp : resp + body);
    afterResponse();
  }

  void respondEmpty(const QByteArray& statusAndHeaders) {
    socket_->write(statusAndHeaders + "Server: " + m_->serverName_.toUtf8() +
                   "\r\nContent-Length: 0\r\n" + connectionHeader() + "\r\n");
    afterResponse();
  }

  void reject(int code, QByteArrayView reason) {
    keepAlive_ = false;
    socket_->write(statusLine(code, reason) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
    closeAfterFlush(UploadState::Failed);
  }

  void closeAfterFlush(UploadState state) {
    closing_ = true;
    closingState_ = state;
    phase_ = Phase::ReadingHead;
    if (socket_->bytesToWrite() == 0) {
      finish(state);
    } else {
      timer_.start(kIdleTimeoutMs);
    }
  }

  void onTimeout() {
    if (holdingSlot_) {
      // The peer did not ask for more in time: give the slot to the queue.
      holdingSlot_ = false;
      m_->releaseSlot(uploadId_);
      timer_.start(kIdleTimeoutMs);
      return;
    }
    const bool stalled = connecting_ || phase_ == Phase::Sending;
    finish(stalled ? UploadState::Failed : UploadState::Complete);
  }

  // Ends the connection. `state` applies to an upload that is still going.
  void finish(UploadState state) {
    if (done_) return;
    done_ = true;
    timer_.stop();
    if (uploadId_ != 0) {
      auto it = m_->uploads_.find(uploadId_);
      if (it != m_->uploads_.end()) {
        const bool going = it->state == UploadState::Sending || it->state == UploadState::Queued ||
                           it->state == UploadState::Connecting;
        if (state == UploadState::Cancelled || going) {
          // A queued peer that hangs up has received nothing: nothing failed.
          it->state = (it->state == UploadState::Queued && state == UploadState::Complete)
                          ? UploadState::Cancelled
                          : state;
          if (it->state == UploadState::Complete && it->bytesDone < it->bytesTotal) {
            it->state = UploadState::Failed;
          }
          it->byteRate = 0;
          it->secondsToGo = 0;
          it->queuePosition = 0;
          emit m_->uploadChanged(uploadId_);
        }
      }
      m_->releaseSlot(uploadId_);
      m_->dropFromQueue(uploadId_);
    }
    socket_->disconnect();
    socket_->abort();
    m_->retire(this);
  }

  UploadManager* m_;
  std::unique_ptr<QTcpSocket> socket_;
  QTimer timer_;
  QByteArray buffer_;
  Phase phase_ = Phase::ReadingHead;
  std::unique_ptr<QFile> file_;
  quint64 remaining_ = 0;
  qint64 offset_ = 0;   // file position of the next byte to send
  bool direct_ = true;  // sendfile works for this socket and file
  int uploadId_ = 0;
  QString uploadPath_;
  bool keepAlive_ = true;
  bool holdingSlot_ = false;
  bool connecting_ = false;
  bool closing_ = false;
  UploadState closingState_ = UploadState::Complete;
  bool done_ = false;
};

UploadManager::UploadManager(ShareIndex* shares, QObject* parent)
    : QObject(parent), shares_(shares) {
  tickTimer_.setInterval(kTickMs);
  connect(&tickTimer_, &QTimer::timeout, this, &UploadManager::tick);
  tickTimer_.start();
}

UploadManager::~UploadManager() = default;

void UploadManager::setMaxUploads(int n) {
  maxUploads_ = std::max(1, n);
}

void UploadManager::setQueuePollSeconds(int minSeconds, int maxSeconds) {
  pollMin_ = std::max(1, minSeconds);
  pollMax_ = std::max(pollMin_, maxSeconds);
}

void UploadManager::takeHttpConnection(QTcpSocket* socket, const QByteArray& alreadyRead) {
  if (!socket) return;
  if (connections_.size() >= kMaxConnections) {
    socket->write("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(5000, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    return;
  }
  connections_.push_back(std::make_unique<UploadConnection>(this, socket));
  connections_.back()->startIncoming(alreadyRead);
}

void UploadManager::takeGivConnection(QTcpSocket* socket, const QByteArray& alreadyRead) {
  if (!socket) return;
  if (givHandler_) {
    givHandler_(socket, alreadyRead);
    return;
  }
  socket->abort();
  socket->deleteLater();
}

bool UploadManager::pushRequested(quint32 index, const HostPort& to) {
  if (!to.isValid() || serventId_.size() != 16) return false;
  // Pushes for a file named by its hash carry no usable index (often 0): connect
  // back all the same, the request that follows the GIV names the file by URN.
  const auto file = shares_->fileByIndex(index);
  if (!file && shares_->sharedFileCount() == 0) return false;
  UploadInfo info;
  info.id = newUploadId();
  info.state = UploadState::Connecting;
  if (file) info.filePath = file->path;
  info.peer = to;
  uploads_.insert(info.id, info);
  emit uploadChanged(info.id);
  connections_.push_back(std::make_unique<UploadConnection>(this, new QTcpSocket()));
  connections_.back()->startPush(to, formatGiv(index, serventId_, file ? file->name : QString()),
                                 info.id);
  return true;
}

int UploadManager::newUploadId() {
  return nextId_++;
}

QList<int> UploadManager::uploadIds() const {
  QList<int> ids = uploads_.keys();
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<UploadInfo> UploadManager::upload(int id) const {
  auto it = uploads_.constFind(id);
  if (it == uploads_.constEnd()) return std::nullopt;
  return *it;
}

bool UploadManager::cancel(int id) {
  auto it = uploads_.find(id);
  if (it == uploads_.end() || isFinished(it->state)) return false;
  for (auto& c : connections_) {
    if (c->uploadId() == id && !c->isDone()) {
      c->cancel();
      return true;
    }
  }
  it->state = UploadState::Cancelled;
  emit uploadChanged(id);
  return true;
}

void UploadManager::clearFinished() {
  for (auto it = uploads_.begin(); it != uploads_.end();) {
    if (isFinished(it->state) && !sending_.contains(it.key())) {
      it = uploads_.erase(it);
    } else {
      ++it;
    }
  }
}

int UploadManager::activeCount() const {
  int n = 0;
  for (const UploadInfo& u : uploads_) n += u.state == UploadState::Sending ? 1 : 0;
  return n;
}

bool UploadManager::claimSlot(int id, bool canQueue, int& queuePosition) {
  queuePosition = 0;
  if (sending_.contains(id)) return true;
  const qsizetype free = maxUploads_ - sending_.size();
  const qsizetype place = queue_.indexOf(id);
  if (place >= 0) {
    if (place < free) {
      queue_.removeAt(place);
      sending_.append(id);
      return true;
    }
    queuePosition = static_cast<int>(place) + 1;
    return false;
  }
  // Peers already waiting come first.
  if (free > queue_.size()) {
    sending_.append(id);
    return true;
  }
  if (canQueue && queue_.size() < maxQueue_) {
    queue_.append(id);
    queuePosition = static_cast<int>(queue_.size());
  }
  return false;
}

void UploadManager::releaseSlot(int id) {
  sending_.removeAll(id);
}

void UploadManager::dropFromQueue(int id) {
  queue_.removeAll(id);
}

void UploadManager::setState(int id, UploadState state) {
  auto it = uploads_.find(id);
  if (it == uploads_.end() || it->state == state) return;
  it->state = state;
  if (state != UploadState::Sending) {
    it->byteRate = 0;
    it->secondsToGo = 0;
  }
  emit uploadChanged(id);
}

void UploadManager::retire(UploadConnection* c) {
  // Destroy from the event loop: `c` is still on the call stack.
  QTimer::singleShot(0, this, [this, c] {
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [c](const auto& p) { return p.get() == c; });
    if (it != connections_.end()) connections_.erase(it);
  });
}

void UploadManager::tick() {
  QList<int> changed;  // signalled after the loop: a slot may change the list
  for (auto it = uploads_.begin(); it != uploads_.end(); ++it) {
    UploadInfo& u = it.value();
    const quint64 last = lastBytes_.value(u.id, 0);
    lastBytes_[u.id] = u.bytesDone;
    if (u.state != UploadState::Sending) continue;
    const double instant = static_cast<double>(u.bytesDone - last) * 1000.0 / kTickMs;
    u.byteRate = static_cast<quint32>(std::min(
        4e9, kRateSmoothing * instant + (1.0 - kRateSmoothing) * static_cast<double>(u.byteRate)));
    const quint64 left = u.bytesTotal > u.bytesDone ? u.bytesTotal - u.bytesDone : 0;
    u.secondsToGo =
        u.byteRate > 0 ? static_cast<int>(std::min<quint64>(left / u.byteRate, 1u << 30)) : 0;
    changed.append(u.id);
  }
  // Keep the list from growing without bound on a busy node.
  QList<int> finished;
  for (const UploadInfo& u : uploads_) {
    if (isFinished(u.state)) finished.append(u.id);
  }
  std::sort(finished.begin(), finished.end());
  for (qsizetype i = 0; i + kMaxFinishedKept < finished.size(); ++i) {
    uploads_.remove(finished[i]);
    lastBytes_.remove(finished[i]);
  }
  for (int id : changed) {
    if (uploads_.contains(id)) emit uploadChanged(id);
  }
}

}  // namespace velmora::netcore
