#include "net/core/transfer/download_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <algorithm>
#include <mutex>

#include <malloc.h>

#include "net/core/transfer/sha1_digest.h"

#include "net/core/transfer/http_message.h"
#include "net/core/transfer/partial_file_writer.h"
#include "net/core/transfer/range_set.h"
#include "net/core/transfer/safe_file_name.h"
#include "net/core/transfer/sha1_urn.h"

namespace velmora::netcore {

namespace {

constexpr int kHeapMmapThreshold = 4 * 1024 * 1024;
constexpr int kHeapTrimThreshold = 64 * 1024 * 1024;

// A fast download passes a gigabyte a second through blocks of up to 1 MiB
// that the socket allocates on this thread and the hasher frees on its own.
// With the allocator's defaults the heap top shrinks and grows again all the
// time, and every regrowth faults in fresh zeroed pages (about 45,000 page
// faults per gigabyte here, 19,000 with this). Blocks this size stay in the
// heap, and the heap keeps up to kHeapTrimThreshold free bytes for the next.
void keepTransferBlocksInHeap() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, kHeapMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
  });
}

constexpr int kTickMs = 1000;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kResponseTimeoutMs = 30000;
constexpr int kStallTimeoutMs = 30000;
constexpr int kPushTimeoutMs = 30000;
constexpr int kGivReadTimeoutMs = 10000;
constexpr int kMaxSourceFailures = 3;
constexpr int kSaveDelayMs = 2000;
constexpr qint64 kSocketReadBuffer = 1 << 20;
constexpr qint64 kVerifyReadBlock = 1 << 20;
constexpr int kMaxQueuePollSeconds = 300;
constexpr int kMaxBusyRetrySeconds = 600;
constexpr qint64 kMaxListFileBytes = 16 * 1024 * 1024;
constexpr quint64 kMaxFileSize = 1ULL << 50;
constexpr int kMaxAltSent = 10;
constexpr double kRateSmoothing = 0.5;
constexpr int kServentIdBytes = 16;
constexpr int kPartialNameChars = 100;
constexpr int kChunksPerFile = 16;
constexpr size_t kMaxPendingGivs = 64;
// Bytes handed to the writer thread but not on disk yet; beyond this the
// sockets are not read, so a slow disk slows the sources down.
constexpr quint64 kMaxQueuedWriteBytes = 32 * 1024 * 1024;

qint64 nowMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

bool isReachable(const HitSource& s) {
  return !s.address.isNull() && s.port != 0 && !s.address.isMulticast() &&
         s.address != QHostAddress(QHostAddress::AnyIPv4) &&
         s.address != QHostAddress(QHostAddress::Broadcast);
}

}  // namespace

// One known source of a download.
struct Source {
  int key = 0;
  HitSource host;
  std::optional<quint32> index;  // for /get/ requests
  QString remoteName;
  bool useGet = false;   // the host refused /uri-res/: ask by index
  bool tryPush = false;  // direct connections failed: ask it to connect to us
  int failures = 0;
  bool dead = false;
  bool busy = false;  // has a connection or a push under way
  qint64 retryAt = 0;
  qint64 pushSentAt = -1;
};

class Download {
 public:
  int id = 0;
  QString name;
  QByteArray sha1;
  quint64 size = 0;
  DownloadState state = DownloadState::Queued;
  RangeSet done;
  QString partialPath;
  QString completedPath;
  QString error;
  std::vector<Source> sources;
  int nextSourceKey = 1;
  std::vector<std::unique_ptr<SourceConnection>> conns;
  std::unique_ptr<PartialFileWriter> writer;
  RangeSet writing;  // handed to the writer, not confirmed yet
  quint64 queuedBytes = 0;
  quint64 bytesThisTick = 0;
  double rate = 0;

  Source* source(int key) {
    for (Source& s : sources) {
      if (s.key == key) return &s;
    }
    return nullptr;
  }
  // Bytes nobody else should fetch: those being written and those that
  // connections other than `except` are responsible for.
  RangeSet busy(const SourceConnection* except) const;
  bool isActive() const {
    return state == DownloadState::Connecting || state == DownloadState::Downloading ||
           state == DownloadState::NoSources;
  }
};

// One HTTP connection to one source of a download: asks for one range after
// another (keep-alive) and writes the bytes into the partial file.
class SourceConnection {
 public:
  enum class Outcome { Ok, Busy, Retry, Dead };

  SourceConnection(DownloadManager* m, Download* d, int sourceKey)
      : m_(m), d_(d), key_(sourceKey), socket_(std::make_unique<QTcpSocket>()) {
    wire();
  }

  // A pushed connection whose GIV line is still being read.
  SourceConnection(DownloadManager* m, QTcpSocket* socket, const QByteArray& alreadyRead)
      : m_(m), socket_(socket), buffer_(alreadyRead) {
    socket_->setParent(nullptr);
    phase_ = Phase::Giv;
    wire();
    timer_.start(kGivReadTimeoutMs);
  }

  ~SourceConnection() {
    socket_->disconnect();
    socket_->abort();
  }

  Download* download() const { return d_; }
  int sourceKey() const { return key_; }
  // Sending, or between two ranges of a source that has sent already.
  bool isReceiving() const {
    return !over_ && (phase_ == Phase::Body || (phase_ == Phase::Head && hasSent_));
  }
  bool isOver() const { return over_; }
  // Bytes this connection is responsible for, not yet on disk.
  RangeSet::Span claim() const {
    if (over_ || (phase_ != Phase::Head && phase_ != Phase::Body)) return {};
    return {writePos_, blockEnd_};
  }

  void connectOut() {
    Source* s = d_->source(key_);
    phase_ = Phase::Connecting;
    timer_.start(kConnectTimeoutMs);
    socket_->connectToHost(s->host.address, s->host.port);
  }

  void attach(Download* d, int key) {
    d_ = d;
    key_ = key;
    requestNext();
  }

  // Closes without blaming the source.
  void stop() { end(Outcome::Ok, false); }

  void readGiv() {
    if (phase_ != Phase::Giv || over_) return;
    buffer_.append(socket_->read(kMaxHttpHeadBytes));
    qsizetype len = 0;
    const HeadScan scan = scanHead(buffer_, len);
    if (scan == HeadScan::Incomplete) return;
    std::optional<GivLine> giv;
    if (scan == HeadScan::Complete) giv = parseGiv(QByteArrayView(buffer_).first(len));
    if (!giv) {
      end(Outcome::Dead, false);
      return;
    }
    buffer_.remove(0, len);
    phase_ = Phase::Idle;
    timer_.stop();
    m_->attachGiv(this, giv->serventId, giv->index);
  }

 private:
  enum class Phase { Giv, Connecting, Idle, Head, Body, QueuedWait };

  void wire() {
    socket_->setReadBufferSize(kSocketReadBuffer);
    // Small requests must not wait for delayed acknowledgements.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(socket_.get(), &QTcpSocket::connected, socket_.get(), [this] {
      socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      if (Source* s = d_ ? d_->source(key_) : nullptr) s->tryPush = false;
      requestNext();
    });
    QObject::connect(socket_.get(), &QTcpSocket::readyRead, socket_.get(), [this] { onRead(); });
    QObject::connect(socket_.get(), &QTcpSocket::disconnected, socket_.get(), [this] {
      // A close in the middle of a body or before an answer is the source's fault.
      end(phase_ == Phase::Idle ? Outcome::Ok : Outcome::Retry, phase_ == Phase::Connecting);
    });
    QObject::connect(socket_.get(), &QTcpSocket::errorOccurred, socket_.get(),
                     [this](QAbstractSocket::SocketError e) {
                       if (e == QAbstractSocket::RemoteHostClosedError) return;  // disconnected()
                       end(Outcome::Retry, phase_ == Phase::Connecting);
                     });
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, socket_.get(), [this] { onTimeout(); });
  }

  void onTimeout() {
    if (phase_ == Phase::QueuedWait) {
      requestNext();
      return;
    }
    end(Outcome::Retry, phase_ == Phase::Connecting);
  }

  void requestNext() {
    if (over_) return;
    Source* s = d_->source(key_);
    if (!s || d_->state == DownloadState::Paused || !d_->isActive()) {
      end(Outcome::Ok, false);
      return;
    }
    const RangeSet busy = d_->busy(this);
    const quint64 chunk =
        std::clamp<quint64>(d_->size / kChunksPerFile, m_->minChunk_, m_->maxChunk_);
    const RangeSet::Span gap = d_->done.firstGap(d_->size, busy, chunk);
    if (gap.length() == 0) {
      end(Outcome::Ok, false);
      return;
    }
    blockBegin_ = gap.begin;
    blockEnd_ = gap.end;
    writePos_ = gap.begin;

    const bool byUrn = !d_->sha1.isEmpty() && !s->useGet;
    if (!byUrn && !s->index) {
      end(Outcome::Dead, false);
      return;
    }
    const QByteArray target =
        byUrn ? formatN2RTarget(d_->sha1) : formatGetTarget(*s->index, s->remoteName);
    askedByUrn_ = byUrn;
    QByteArray req = "GET " + target + " HTTP/1.1\r\n";
    req += "Host: " + HostPort{s->host.address, s->host.port}.toString().toLatin1() + "\r\n";
    req += "User-Agent: " + m_->userAgent_.toUtf8() + "\r\n";
    req += "Range: bytes=" + QByteArray::number(blockBegin_) + '-' +
           QByteArray::number(blockEnd_ - 1) + "\r\n";
    req += "Connection: Keep-Alive\r\nX-Queue: 0.1\r\n";
    if (!d_->sha1.isEmpty()) {
      req += "X-Gnutella-Content-URN: " + sha1Urn(d_->sha1) + "\r\n";
      QList<HostPort> others;
      for (const Source& o : d_->sources) {
        if (o.key == key_ || o.dead || o.host.needsPush || !isReachable(o.host)) continue;
        others.append({o.host.address, o.host.port});
        if (others.size() == kMaxAltSent) break;
      }
      const QByteArray alts = formatAltLocations(others);
      if (!alts.isEmpty()) req += "X-Alt: " + alts + "\r\n";
    }
    req += "\r\n";
    phase_ = Phase::Head;
    timer_.start(kResponseTimeoutMs);
    socket_->write(req);
    m_->refreshState(d_);
  }

  void onRead() {
    if (over_) return;
    switch (phase_) {
      case Phase::Giv:
        readGiv();
        return;
      case Phase::Head:
        buffer_.append(socket_->read(kMaxHttpHeadBytes - buffer_.size()));
        readHead();
        return;
      case Phase::Body:
        readBody();
        return;
      case Phase::Connecting:
      case Phase::Idle:
      case Phase::QueuedWait:
        // Nothing was asked: a peer that talks now is broken.
        if (socket_->bytesAvailable() > 0) end(Outcome::Dead, false);
        return;
    }
  }

  void readHead() {
    qsizetype len = 0;
    const HeadScan scan = scanHead(buffer_, len);
    if (scan == HeadScan::Incomplete) return;
    if (scan == HeadScan::TooLarge) {
      end(Outcome::Dead, false);
      return;
    }
    const auto resp = parseResponseHead(QByteArrayView(buffer_).first(len));
    buffer_.remove(0, len);
    if (!resp) {
      end(Outcome::Dead, false);
      return;
    }
    handleResponse(*resp);
  }

  void handleResponse(const HttpResponse& resp) {
    Source* s = d_->source(key_);
    keepAlive_ = resp.keepAlive();
    // The wrong file is worse than no file.
    for (const char* name : {"X-Gnutella-Content-URN", "X-Content-URN"}) {
      const auto urn = resp.headers.value(name);
      if (!urn || d_->sha1.isEmpty()) continue;
      const QByteArray theirs = parseSha1Urn(*urn);
      if (!theirs.isEmpty() && theirs != d_->sha1) {
        end(Outcome::Dead, false);
        return;
      }
    }
    if (!d_->sha1.isEmpty()) {
      QList<HostPort> mesh = parseAltLocations(resp.headers.joined("X-Alt"));
      mesh += parseAltLocations(resp.headers.joined("X-Gnutella-Alternate-Location"));
      if (!mesh.isEmpty()) m_->addMeshSources(d_, mesh);
      s = d_->source(key_);
    }

    if (resp.status == 206 || resp.status == 200) {
      startBody(resp);
      return;
    }
    if (resp.status == 503) {
      const auto queue = resp.headers.value("X-Queue");
      const auto info = queue ? parseQueueHeader(*queue) : std::nullopt;
      const auto length = resp.headers.value("Content-Length");
      const bool emptyBody = !length || length->trimmed() == "0";
      if (info && keepAlive_ && emptyBody) {
        // A place in the uploader's queue: keep the connection and ask again.
        const int poll = std::clamp(info->pollMinSeconds, 1, kMaxQueuePollSeconds);
        phase_ = Phase::QueuedWait;
        timer_.start(poll * 1000);
        m_->refreshState(d_);
        return;
      }
      int retry = 0;
      if (const auto after = resp.headers.value("Retry-After")) retry = after->trimmed().toInt();
      s->retryAt = nowMs() + std::max<qint64>(m_->retryDelayMs_,
                                              std::min(retry, kMaxBusyRetrySeconds) * 1000LL);
      end(Outcome::Busy, false);
      return;
    }
    if ((resp.status == 404 || resp.status == 410) && askedByUrn_ && s->index) {
      // Some hosts only know files by index.
      s->useGet = true;
      s->retryAt = 0;
      end(Outcome::Ok, false);
      return;
    }
    end(resp.status == 404 || resp.status == 410 || resp.status == 416 ? Outcome::Dead
                                                                       : Outcome::Retry,
        false);
  }

  void startBody(const HttpResponse& resp) {
    const auto lengthText = resp.headers.value("Content-Length");
    bool okLength = false;
    const quint64 length = lengthText ? lengthText->trimmed().toULongLong(&okLength) : 0;
    if (!okLength || length == 0) {
      end(Outcome::Dead, false);
      return;
    }
    if (resp.status == 200) {
      // The whole file: usable only for a block at the start of the file.
      if (length != d_->size || blockBegin_ != 0) {
        end(Outcome::Dead, false);
        return;
      }
      keepAlive_ = false;  // the rest of the body is not wanted
    } else {
      const auto cr = parseContentRange(resp.headers.value("Content-Range").value_or(""));
      if (!cr || cr->range.first != blockBegin_ || cr->range.last >= blockEnd_ ||
          (cr->total && *cr->total != d_->size) || cr->range.length() != length) {
        end(Outcome::Dead, false);
        return;
      }
      blockEnd_ = cr->range.last + 1;  // a host may send less than asked
    }
    phase_ = Phase::Body;
    hasSent_ = true;
    timer_.start(kStallTimeoutMs);
    m_->refreshState(d_);
    readBody();
  }

  void readBody() {
    while (!over_ && writePos_ < blockEnd_) {
      if (!d_->writer) {
        end(Outcome::Ok, false);
        return;
      }
      if (d_->queuedBytes >= kMaxQueuedWriteBytes) {
        // The disk is behind: leave the bytes in the socket until it catches up.
        timer_.stop();
        return;
      }
      QByteArray data;
      // Up to what the socket buffers at once, so that its chunk is taken whole.
      const qint64 want =
          static_cast<qint64>(std::min<quint64>(blockEnd_ - writePos_, kSocketReadBuffer));
      if (!buffer_.isEmpty()) {
        data = buffer_.left(want);
        buffer_.remove(0, data.size());
      } else if (const qint64 buffered = socket_->bytesAvailable(); buffered <= want) {
        // Asking for exactly what the socket holds hands over its chunk
        // without a copy.
        data = socket_->read(buffered);
      } else {
        data = socket_->read(want);
      }
      if (data.isEmpty()) break;
      const auto n = static_cast<quint64>(data.size());
      d_->writing.add(writePos_, writePos_ + n);
      d_->queuedBytes += n;
      d_->writer->write(writePos_, std::move(data));
      writePos_ += n;
      timer_.start(kStallTimeoutMs);
    }
    if (over_ || writePos_ < blockEnd_) return;
    if (Source* s = d_->source(key_)) s->failures = 0;
    if (!keepAlive_ || !buffer_.isEmpty()) {
      end(Outcome::Ok, false);
      return;
    }
    phase_ = Phase::Idle;
    requestNext();
  }

 public:
  // The writer caught up: read what waits in the socket.
  void resumeReading() {
    if (over_ || phase_ != Phase::Body) return;
    timer_.start(kStallTimeoutMs);
    readBody();
  }

 private:
  // Closes the connection and hands it to the manager to be destroyed.
  void end(Outcome outcome, bool connectFailed) {
    if (over_) return;
    over_ = true;
    timer_.stop();
    socket_->disconnect();
    socket_->abort();
    if (d_) {
      if (Source* s = d_->source(key_)) {
        s->busy = false;
        s->pushSentAt = -1;
        switch (outcome) {
          case Outcome::Ok:
            break;
          case Outcome::Busy:
            break;
          case Outcome::Retry:
            ++s->failures;
            s->retryAt = nowMs() + static_cast<qint64>(m_->retryDelayMs_) * s->failures;
            if (connectFailed && s->host.serventId.size() == kServentIdBytes &&
                m_->pushRequester_) {
              s->tryPush = true;
            }
            if (s->failures >= kMaxSourceFailures) s->dead = true;
            break;
          case Outcome::Dead:
            s->dead = true;
            break;
        }
      }
    }
    m_->retire(this);
  }

  friend class DownloadManager;
  DownloadManager* m_;
  Download* d_ = nullptr;
  int key_ = 0;
  std::unique_ptr<QTcpSocket> socket_;
  QTimer timer_;
  QByteArray buffer_;
  Phase phase_ = Phase::Idle;
  quint64 blockBegin_ = 0;
  quint64 blockEnd_ = 0;
  quint64 writePos_ = 0;
  bool keepAlive_ = true;
  bool askedByUrn_ = false;
  bool hasSent_ = false;
  bool over_ = false;
};

RangeSet Download::busy(const SourceConnection* except) const {
  RangeSet out = writing;
  for (const auto& c : conns) {
    if (c.get() == except) continue;
    const auto span = c->claim();
    out.add(span.begin, span.end);
  }
  return out;
}

DownloadManager::DownloadManager(QString dataRoot, QObject* parent)
    : QObject(parent),
      root_(QDir(dataRoot).absolutePath()),
      stop_(std::make_shared<std::atomic<bool>>(false)) {
  pool_.setMaxThreadCount(1);
  keepTransferBlocksInHeap();
  QDir().mkpath(downloadsFolder());
  QDir().mkpath(incompleteFolder());
  QDir().mkpath(QFileInfo(listFile()).absolutePath());
  listSaver_ = std::make_unique<BackgroundFileSaver>(listFile());
  tickTimer_.setInterval(kTickMs);
  connect(&tickTimer_, &QTimer::timeout, this, &DownloadManager::tick);
  tickTimer_.start();
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMs);
  connect(&saveTimer_, &QTimer::timeout, this, &DownloadManager::save);
}

DownloadManager::~DownloadManager() {
  stop_->store(true);
  pool_.waitForDone();
  shuttingDown_ = true;
  for (auto& d : downloads_) {
    for (auto& c : d->conns) c->socket_->disconnect();
    if (d->writer) d->writer->finish();
  }
  for (auto& w : closingWriters_) w->finish();
  // Record the writes that finished while stopping, so they are not fetched again.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  save();
}

QString DownloadManager::downloadsFolder() const {
  return root_ + QStringLiteral("/Downloads");
}
QString DownloadManager::incompleteFolder() const {
  return root_ + QStringLiteral("/Incomplete");
}
QString DownloadManager::listFile() const {
  return root_ + QStringLiteral("/Data/downloads.json");
}

void DownloadManager::setMaxDownloads(int n) {
  maxDownloads_ = std::max(1, n);
  schedule();
}

void DownloadManager::setChunkLimits(quint64 minBytes, quint64 maxBytes) {
  minChunk_ = std::max<quint64>(1, minBytes);
  maxChunk_ = std::max(minChunk_, maxBytes);
}

Download* DownloadManager::find(int id) const {
  for (const auto& d : downloads_) {
    if (d->id == id) return d.get();
  }
  return nullptr;
}

Download* DownloadManager::findActiveBySha1(const QByteArray& sha1) const {
  if (sha1.isEmpty()) return nullptr;
  for (const auto& d : downloads_) {
    if (d->sha1 == sha1 && !isFinished(d->state)) return d.get();
  }
  return nullptr;
}

int DownloadManager::start(const SearchHit& hit) {
  if (Download* existing = findActiveBySha1(hit.file.sha1)) {
    addSourceTo(existing, hit.source, hit.file.index, hit.file.name);
    schedule();
    return existing->id;
  }
  const QString name = safeFileName(hit.file.name);
  if (name.isEmpty() || hit.file.size == 0 || hit.file.size > kMaxFileSize) return -1;
  if (!hit.file.sha1.isEmpty() && hit.file.sha1.size() != kSha1Bytes) return -1;
  const bool canPush = hit.source.needsPush && hit.source.serventId.size() == kServentIdBytes;
  if (!isReachable(hit.source) && !canPush) return -1;

  auto d = std::make_unique<Download>();
  d->id = nextId_++;
  d->name = name;
  d->sha1 = hit.file.sha1;
  d->size = hit.file.size;
  d->partialPath =
      QDir(incompleteFolder())
          .filePath(QStringLiteral("%1 %2.part").arg(d->id).arg(name.left(kPartialNameChars)));
  QFile::remove(d->partialPath);  // a leftover of a forgotten list is not ours
  Download* raw = d.get();
  downloads_.push_back(std::move(d));
  addSourceTo(raw, hit.source, hit.file.index, hit.file.name);
  notifyChanged(raw->id);
  schedule();
  save();
  return raw->id;
}

bool DownloadManager::addSource(const SearchHit& hit) {
  Download* d = findActiveBySha1(hit.file.sha1);
  if (!d || hit.file.size != d->size) return false;
  const bool added = addSourceTo(d, hit.source, hit.file.index, hit.file.name);
  if (added) schedule();
  return added;
}

bool DownloadManager::addSourceTo(Download* d, const HitSource& host, std::optional<quint32> index,
                                  const QString& remoteName) {
  const bool canPush = host.needsPush && host.serventId.size() == kServentIdBytes;
  if (!isReachable(host) && !canPush) return false;
  if (self_.isValid() && host.address == self_.address && host.port == self_.port) return false;
  for (Source& s : d->sources) {
    const bool same =
        (host.needsPush && s.host.serventId == host.serventId) ||
        (!host.needsPush && s.host.address == host.address && s.host.port == host.port);
    if (!same) continue;
    // Known already: a fresh hit revives it and may teach us its index.
    if (!s.index && index) {
      s.index = index;
      s.remoteName = remoteName;
    }
    if (s.dead && index) {
      s.dead = false;
      s.failures = 0;
    }
    return false;
  }
  if (static_cast<int>(d->sources.size()) >= kMaxSourcesPerDownload) return false;
  Source s;
  s.key = d->nextSourceKey++;
  s.host = host;
  s.index = index;
  s.remoteName = remoteName;
  s.tryPush = canPush;
  d->sources.push_back(std::move(s));
  if (d->state == DownloadState::NoSources) setState(d, DownloadState::Queued);
  notifyChanged(d->id);
  saveSoon();
  return true;
}

void DownloadManager::addMeshSources(Download* d, const QList<HostPort>& hosts) {
  for (const HostPort& h : hosts) {
    HitSource s;
    s.address = h.address;
    s.port = h.port;
    addSourceTo(d, s, std::nullopt, QString());
  }
}

void DownloadManager::schedule() {
  int active = 0;
  for (const auto& d : downloads_) {
    if (d->state == DownloadState::Connecting || d->state == DownloadState::Downloading) ++active;
  }
  for (const auto& d : downloads_) {
    if (active >= maxDownloads_) break;
    if (d->state != DownloadState::Queued) continue;
    activate(d.get());
    if (d->isActive()) ++active;
  }
  for (const auto& d : downloads_) {
    if (d->isActive()) fillConnections(d.get());
  }
}

void DownloadManager::activate(Download* d) {
  if (!d->writer && d->done.total() < d->size) {
    auto file = std::make_unique<QFile>(d->partialPath);
    if (!file->open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
      setState(d, DownloadState::FileError, file->errorString());
      return;
    }
    // Whatever lies beyond the end of the file was never written.
    const quint64 onDisk = static_cast<quint64>(file->size());
    if (onDisk < d->size) d->done.remove(onDisk, d->size);
    d->writer = std::make_unique<PartialFileWriter>(
        std::move(file), d->done, this,
        [this, id = d->id](quint64 offset, quint64 length, bool ok, const QString& error) {
          onWritten(id, offset, length, ok, error);
        });
  }
  setState(d, DownloadState::Connecting);
}

void DownloadManager::fillConnections(Download* d) {
  if (!d->isActive()) return;
  if (d->done.total() >= d->size) {
    allBytesHere(d);
    return;
  }
  const qint64 now = nowMs();
  while (static_cast<int>(d->conns.size()) < kMaxConnectionsPerDownload) {
    const RangeSet busy = d->busy(nullptr);
    if (d->done.firstGap(d->size, busy, 1).length() == 0) break;
    // Connections that are still connecting claim nothing yet: do not start
    // more of them than there is work for.
    int waiting = 0;
    for (const auto& c : d->conns) waiting += c->claim().length() == 0 ? 1 : 0;
    if (waiting > 0 && d->done.firstGap(d->size, busy, d->size).length() <= minChunk_ * waiting)
      break;
    Source* pick = nullptr;
    for (Source& s : d->sources) {
      if (s.dead || s.busy || s.retryAt > now) continue;
      pick = &s;
      break;
    }
    if (!pick || !startSource(d, pick->key)) break;
  }
  refreshState(d);
}

bool DownloadManager::startSource(Download* d, int sourceKey) {
  Source* s = d->source(sourceKey);
  if (!s) return false;
  s->busy = true;
  if (s->tryPush || !isReachable(s->host)) {
    if (!pushRequester_ || s->host.serventId.size() != kServentIdBytes) {
      s->busy = false;
      s->dead = true;
      return true;
    }
    s->pushSentAt = nowMs();
    pushRequester_(s->host, s->index.value_or(0));
    return true;
  }
  d->conns.push_back(std::make_unique<SourceConnection>(this, d, sourceKey));
  d->conns.back()->connectOut();
  return true;
}

void DownloadManager::stopConnections(Download* d) {
  while (!d->conns.empty()) {
    SourceConnection* c = d->conns.back().get();
    c->stop();  // moves it to retired_
    if (!d->conns.empty() && d->conns.back().get() == c) d->conns.pop_back();
  }
  for (Source& s : d->sources) {
    s.busy = false;
    s.pushSentAt = -1;
  }
}

void DownloadManager::retire(SourceConnection* c) {
  auto take = [c](std::vector<std::unique_ptr<SourceConnection>>& list) {
    auto it = std::find_if(list.begin(), list.end(), [c](const auto& p) { return p.get() == c; });
    if (it == list.end()) return std::unique_ptr<SourceConnection>();
    auto owned = std::move(*it);
    list.erase(it);
    return owned;
  };
  std::unique_ptr<SourceConnection> owned;
  if (Download* d = c->download()) owned = take(d->conns);
  if (!owned) owned = take(pendingGivs_);
  if (!owned) return;
  Download* d = owned->download();
  retired_.push_back(std::move(owned));
  if (retired_.size() == 1) {
    QTimer::singleShot(0, this, [this] { retired_.clear(); });
  }
  if (d && d->isActive()) {
    // Refill from the event loop: we may be deep inside a socket signal.
    QTimer::singleShot(0, this, [this, id = d->id] {
      if (Download* dd = find(id)) fillConnections(dd);
    });
  }
}

void DownloadManager::refreshState(Download* d) {
  if (!d->isActive()) return;
  bool receiving = false;
  for (const auto& c : d->conns) receiving = receiving || c->isReceiving();
  bool hope = !d->conns.empty();
  for (const Source& s : d->sources) hope = hope || !s.dead;
  const DownloadState next = receiving ? DownloadState::Downloading
                             : hope    ? DownloadState::Connecting
                                       : DownloadState::NoSources;
  setState(d, next);
}

void DownloadManager::setState(Download* d, DownloadState state, const QString& error) {
  if (!error.isEmpty()) d->error = error;
  if (d->state == state) return;
  const bool wasActive = d->isActive();
  d->state = state;
  if (!d->isActive()) {
    d->rate = 0;
  }
  notifyChanged(d->id);
  saveSoon();
  if (wasActive && !d->isActive()) {
    QTimer::singleShot(0, this, [this] { schedule(); });
  }
  if (state == DownloadState::NoSources) {
    QTimer::singleShot(0, this, [this] { schedule(); });
  }
}

void DownloadManager::allBytesHere(Download* d) {
  if (d->state == DownloadState::Verifying || isFinished(d->state)) return;
  stopConnections(d);
  setState(d, DownloadState::Verifying);
  save();
  if (!d->writer) {
    verify(d);
    return;
  }
  // The writer hashed the file as it grew; it may still be reading back the
  // part an earlier run left, so wait for it without blocking.
  PartialFileWriter* writer = d->writer.get();
  closingWriters_.push_back(std::move(d->writer));
  writer->finishThen(
      [this, id = d->id, size = d->size, writer](const QByteArray& digest, quint64 hashed) {
        std::erase_if(closingWriters_, [writer](const auto& w) { return w.get() == writer; });
        if (shuttingDown_) return;
        if (!digest.isEmpty() && hashed == size) {
          onVerified(id, digest, true);
        } else if (Download* dd = find(id); dd && dd->state == DownloadState::Verifying) {
          verify(dd);  // the writer could not hash it: read the file again
        }
      });
}

void DownloadManager::verify(Download* d) {
  pool_.start([this, id = d->id, path = d->partialPath, size = d->size, stop = stop_] {
    QFile f(path);
    Sha1Digest hash;
    bool ok = f.open(QIODevice::ReadOnly);
    quint64 total = 0;
    while (ok && !stop->load()) {
      const QByteArray block = f.read(kVerifyReadBlock);
      if (block.isEmpty()) break;
      total += static_cast<quint64>(block.size());
      hash.add(block);
    }
    if (stop->load()) return;
    ok = ok && total == size && f.error() == QFileDevice::NoError;
    QMetaObject::invokeMethod(
        this, [this, id, digest = hash.result(), ok] { onVerified(id, digest, ok); },
        Qt::QueuedConnection);
  });
}

void DownloadManager::onVerified(int id, const QByteArray& digest, bool readOk) {
  Download* d = find(id);
  if (!d || d->state != DownloadState::Verifying) return;
  if (!readOk) {
    d->done.clear();
    setState(d, DownloadState::FileError, QStringLiteral("the partial file could not be read"));
    return;
  }
  if (!d->sha1.isEmpty() && digest != d->sha1) {
    QFile::remove(d->partialPath);
    d->done.clear();
    setState(d, DownloadState::HashMismatch,
             QStringLiteral("the file does not match its urn:sha1"));
    return;
  }
  if (d->sha1.isEmpty()) d->sha1 = digest;
  const QString target = uniqueFilePath(downloadsFolder(), d->name);
  if (!QFile::rename(d->partialPath, target)) {
    setState(d, DownloadState::FileError,
             QStringLiteral("the file could not be moved into Downloads"));
    return;
  }
  d->completedPath = target;
  const QByteArray sha1 = d->sha1;
  setState(d, DownloadState::Complete);  // `d` may be gone once slots have run
  save();
  emit downloadCompleted(id, target, sha1);
}

void DownloadManager::onWritten(int id, quint64 offset, quint64 length, bool ok,
                                const QString& error) {
  Download* d = find(id);
  if (!d) return;
  d->queuedBytes -= std::min(d->queuedBytes, length);
  d->writing.remove(offset, offset + length);
  if (d->state == DownloadState::Cancelled) return;
  if (!ok) {
    if (d->state != DownloadState::FileError) {
      stopConnections(d);
      setState(d, DownloadState::FileError, error);
    }
    return;
  }
  d->done.add(offset, offset + length);
  d->bytesThisTick += length;
  if (shuttingDown_) return;
  saveSoon();
  if (d->done.total() >= d->size) {
    if (d->isActive()) allBytesHere(d);
    return;
  }
  if (d->queuedBytes < kMaxQueuedWriteBytes / 2) {
    std::vector<SourceConnection*> waiting;
    for (const auto& c : d->conns) waiting.push_back(c.get());
    for (SourceConnection* c : waiting) c->resumeReading();
  }
}

void DownloadManager::pause(int id) {
  Download* d = find(id);
  if (!d || isFinished(d->state) || d->state == DownloadState::Paused ||
      d->state == DownloadState::Verifying) {
    return;
  }
  stopConnections(d);  // the writer stays: it still drains what was received
  setState(d, DownloadState::Paused);
  save();
}

void DownloadManager::resume(int id) {
  Download* d = find(id);
  if (!d) return;
  if (d->state != DownloadState::Paused && d->state != DownloadState::FileError &&
      d->state != DownloadState::NoSources) {
    return;
  }
  if (d->state == DownloadState::FileError && !d->completedPath.isEmpty()) return;
  if (d->state == DownloadState::FileError && d->writer) {
    d->writer->abandon();  // a writer that failed once refuses everything after
    d->writer.reset();
    d->writing.clear();
    d->queuedBytes = 0;
  }
  for (Source& s : d->sources) s.retryAt = 0;
  setState(d, DownloadState::Queued, QString());
  d->error.clear();
  schedule();
  save();
}

void DownloadManager::cancel(int id) {
  Download* d = find(id);
  if (!d || isFinished(d->state)) return;
  stopConnections(d);
  if (d->writer) {
    d->writer->abandon();
    d->writer.reset();
  }
  d->writing.clear();
  d->queuedBytes = 0;
  QFile::remove(d->partialPath);
  d->done.clear();
  setState(d, DownloadState::Cancelled);
  save();
}

void DownloadManager::purge() {
  bool any = false;
  for (auto it = downloads_.begin(); it != downloads_.end();) {
    if (isFinished((*it)->state) && (*it)->conns.empty()) {
      if ((*it)->writer) (*it)->writer->abandon();
      if ((*it)->state != DownloadState::Complete) QFile::remove((*it)->partialPath);
      it = downloads_.erase(it);
      any = true;
    } else {
      ++it;
    }
  }
  if (any) save();
}

void DownloadManager::sourceHunt(int id) {
  Download* d = find(id);
  if (!d || isFinished(d->state)) return;
  for (Source& s : d->sources) {
    s.dead = false;
    s.failures = 0;
    s.retryAt = 0;
  }
  if (d->state == DownloadState::NoSources) setState(d, DownloadState::Queued);
  schedule();
  emit sourceHuntRequested(d->id, d->sha1, d->name);
}

QList<int> DownloadManager::downloadIds() const {
  QList<int> ids;
  for (const auto& d : downloads_) ids.append(d->id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<DownloadInfo> DownloadManager::info(int id) const {
  const Download* d = find(id);
  if (!d) return std::nullopt;
  DownloadInfo i;
  i.id = d->id;
  i.state = d->state;
  i.fileName = d->name;
  i.sha1 = d->sha1;
  i.bytesTotal = d->size;
  i.bytesDone = d->state == DownloadState::Complete ? d->size : d->done.total();
  for (const Source& s : d->sources) i.hostTotal += s.dead ? 0 : 1;
  for (const auto& c : d->conns) i.activeHostTotal += c->isReceiving() ? 1 : 0;
  i.byteRate = static_cast<quint32>(std::min(d->rate, 4e9));
  const quint64 left = d->size - std::min(d->size, i.bytesDone);
  if (i.byteRate > 0 && d->isActive()) {
    i.secondsToGo = static_cast<int>(std::min<quint64>(left / i.byteRate + 1, 1u << 30));
  }
  i.completedPath = d->completedPath;
  i.error = d->error;
  return i;
}

QList<HostPort> DownloadManager::knownSources(const QByteArray& sha1) const {
  QList<HostPort> out;
  if (sha1.isEmpty()) return out;
  for (const auto& d : downloads_) {
    if (d->sha1 != sha1) continue;
    for (const Source& s : d->sources) {
      if (s.dead || s.host.needsPush || !isReachable(s.host)) continue;
      const HostPort h{s.host.address, s.host.port};
      if (!out.contains(h)) out.append(h);
    }
  }
  return out;
}

void DownloadManager::takeGivConnection(QTcpSocket* socket, const QByteArray& alreadyRead) {
  if (!socket) return;
  if (pendingGivs_.size() >= kMaxPendingGivs) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  pendingGivs_.push_back(std::make_unique<SourceConnection>(this, socket, alreadyRead));
  pendingGivs_.back()->readGiv();
}

void DownloadManager::attachGiv(SourceConnection* c, const QByteArray& serventId, quint32 index) {
  auto it = std::find_if(pendingGivs_.begin(), pendingGivs_.end(),
                         [c](const auto& p) { return p.get() == c; });
  if (it == pendingGivs_.end()) return;
  for (const auto& d : downloads_) {
    if (!d->isActive()) continue;
    for (Source& s : d->sources) {
      if (s.pushSentAt < 0 || s.host.serventId != serventId) continue;
      if (s.index && *s.index != index) continue;
      s.pushSentAt = -1;
      d->conns.push_back(std::move(*it));
      pendingGivs_.erase(it);
      d->conns.back()->attach(d.get(), s.key);
      return;
    }
  }
  c->stop();  // nobody asked for it
}

void DownloadManager::tick() {
  const qint64 now = nowMs();
  // Signals go out after the loop: a slot may change the list.
  QList<int> changed;
  for (const auto& d : downloads_) {
    if (!d->isActive()) continue;
    const double instant = static_cast<double>(d->bytesThisTick) * 1000.0 / kTickMs;
    d->bytesThisTick = 0;
    d->rate = kRateSmoothing * instant + (1.0 - kRateSmoothing) * d->rate;
    if (d->rate < 1.0) d->rate = 0;
    for (Source& s : d->sources) {
      if (s.pushSentAt >= 0 && now - s.pushSentAt > kPushTimeoutMs) {
        s.pushSentAt = -1;
        s.busy = false;
        ++s.failures;
        s.retryAt = now + static_cast<qint64>(retryDelayMs_) * s.failures;
        if (s.failures >= kMaxSourceFailures) s.dead = true;
      }
    }
    changed.append(d->id);
  }
  for (int id : changed) {
    if (Download* d = find(id)) fillConnections(d);
  }
  for (int id : changed) notifyChanged(id);
}

void DownloadManager::notifyChanged(int id) {
  // Signals leave from the event loop, never from inside a change: a slot
  // may purge or cancel downloads.
  if (pendingNotify_.isEmpty()) {
    QTimer::singleShot(0, this, [this] {
      QList<int> ids(pendingNotify_.begin(), pendingNotify_.end());
      pendingNotify_.clear();
      std::sort(ids.begin(), ids.end());
      for (int each : ids) {
        if (find(each)) emit downloadChanged(each);
      }
    });
  }
  pendingNotify_.insert(id);
}

void DownloadManager::saveSoon() {
  if (!saveTimer_.isActive()) saveTimer_.start();
}

void DownloadManager::save() {
  saveTimer_.stop();
  QJsonArray list;
  for (const auto& d : downloads_) {
    QJsonObject o;
    o["id"] = d->id;
    o["name"] = d->name;
    o["sha1"] = QString::fromLatin1(toBase32(d->sha1));
    o["size"] = QString::number(d->size);
    o["state"] = static_cast<int>(d->state);
    o["partial"] = QFileInfo(d->partialPath).fileName();
    o["completed"] = d->completedPath;
    o["error"] = d->error;
    QJsonArray ranges;
    for (const auto& span : d->done.spans()) {
      ranges.append(QJsonArray{QString::number(span.begin), QString::number(span.end)});
    }
    o["done"] = ranges;
    QJsonArray sources;
    for (const Source& s : d->sources) {
      if (s.dead) continue;
      QJsonObject so;
      so["address"] = s.host.address.toString();
      so["port"] = s.host.port;
      if (s.index) so["index"] = static_cast<qint64>(*s.index);
      so["name"] = s.remoteName;
      so["guid"] = QString::fromLatin1(s.host.serventId.toHex());
      so["push"] = s.host.needsPush;
      so["vendor"] = QString::fromLatin1(s.host.vendor);
      sources.append(so);
    }
    o["sources"] = sources;
    list.append(o);
  }
  QJsonObject root;
  root["nextId"] = nextId_;
  root["downloads"] = list;
  listSaver_->save(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

void DownloadManager::load() {
  QFile f(listFile());
  if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxListFileBytes) return;
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
  if (!doc.isObject()) return;
  const QJsonObject root = doc.object();
  nextId_ = std::max(nextId_, root["nextId"].toInt(1));
  for (const QJsonValue& v : root["downloads"].toArray()) {
    const QJsonObject o = v.toObject();
    auto d = std::make_unique<Download>();
    d->id = o["id"].toInt(0);
    d->name = safeFileName(o["name"].toString());
    d->sha1 = fromBase32(o["sha1"].toString().toLatin1());
    bool okSize = false;
    d->size = o["size"].toString().toULongLong(&okSize);
    const int state = o["state"].toInt(-1);
    if (d->id <= 0 || find(d->id) || d->name.isEmpty() || !okSize || d->size == 0 ||
        d->size > kMaxFileSize || (!d->sha1.isEmpty() && d->sha1.size() != kSha1Bytes) ||
        state < 0 || state > static_cast<int>(DownloadState::Complete)) {
      continue;
    }
    d->state = static_cast<DownloadState>(state);
    const QString partial = safeFileName(o["partial"].toString());
    if (partial.isEmpty()) continue;
    d->partialPath = QDir(incompleteFolder()).filePath(partial);
    d->completedPath = o["completed"].toString();
    d->error = o["error"].toString();
    for (const QJsonValue& r : o["done"].toArray()) {
      const QJsonArray pair = r.toArray();
      bool okA = false;
      bool okB = false;
      const quint64 a = pair.at(0).toString().toULongLong(&okA);
      const quint64 b = pair.at(1).toString().toULongLong(&okB);
      if (okA && okB && a < b && b <= d->size) d->done.add(a, b);
    }
    for (const QJsonValue& sv : o["sources"].toArray()) {
      const QJsonObject so = sv.toObject();
      HitSource h;
      h.address = QHostAddress(so["address"].toString());
      const int port = so["port"].toInt(0);
      h.port = port > 0 && port <= 65535 ? static_cast<quint16>(port) : 0;
      h.serventId = QByteArray::fromHex(so["guid"].toString().toLatin1());
      if (h.serventId.size() != kServentIdBytes) h.serventId.clear();
      h.needsPush = so["push"].toBool();
      h.vendor = so["vendor"].toString().toLatin1().left(4);
      std::optional<quint32> index;
      const qint64 ix = so["index"].toInteger(-1);
      if (ix >= 0 && ix <= 0xffffffffLL) index = static_cast<quint32>(ix);
      addSourceTo(d.get(), h, index, so["name"].toString());
    }
    if (d->state == DownloadState::Complete) {
      d->done.clear();
    } else if (!isFinished(d->state) && d->state != DownloadState::Paused) {
      d->state = DownloadState::Queued;
    }
    if (!isFinished(d->state) && !QFileInfo::exists(d->partialPath)) d->done.clear();
    nextId_ = std::max(nextId_, d->id + 1);
    downloads_.push_back(std::move(d));
  }
  std::sort(downloads_.begin(), downloads_.end(),
            [](const auto& a, const auto& b) { return a->id < b->id; });
  for (const auto& d : downloads_) notifyChanged(d->id);
  schedule();
}

}  // namespace velmora::netcore
