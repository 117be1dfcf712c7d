#include "net/core/transfer/partial_file_writer.h"

#include <algorithm>
#include <cerrno>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace velmora::netcore {

namespace {
constexpr qint64 kReadBackBlock = 1 << 20;
constexpr int kBackgroundNice = 5;
// Bytes per write call. Large writes make the kernel build large page-cache
// folios from big blocks of free memory; on a virtual machine that handed
// those back to its host, each first touch is a fault in the host, and a
// gigabyte took 4 s in 1 MiB writes against 0.5 s in 16 KiB writes here.
constexpr qint64 kWriteSlice = 16 * 1024;
constexpr quint64 kReportBatchBytes = 4 * 1024 * 1024;

// Writing and hashing take whole cores during a fast download; the event loop
// needs only slivers of time, but needs them at once. Marked as batch work
// with a lower priority, these threads give way whenever the loop wakes.
void yieldToEventLoop() {
  const sched_param none{};
  sched_setscheduler(0, SCHED_BATCH, &none);  // this thread only; best effort
  const auto tid = static_cast<id_t>(gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, tid);
  if (errno == 0) setpriority(PRIO_PROCESS, tid, std::min(nice + kBackgroundNice, 19));
}
}  // namespace

PartialFileWriter::PartialFileWriter(std::unique_ptr<QFile> file, const RangeSet& onDisk,
                                     QObject* context, Report report)
    : file_(std::move(file)),
      path_(file_->fileName()),
      context_(context),
      report_(std::move(report)),
      written_(onDisk) {
  hasher_ = std::thread([this] { runHasher(); });
  thread_ = std::thread([this] { run(); });
}

PartialFileWriter::~PartialFileWriter() {
  stop(false);
}

void PartialFileWriter::write(quint64 offset, QByteArray data) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back({offset, std::move(data)});
  }
  wake_.notify_one();
}

void PartialFileWriter::finish() {
  stop(false);
}

void PartialFileWriter::finishThen(Closed closed) {
  {
    std::lock_guard lock(mutex_);
    closed_ = std::move(closed);
    stopping_ = true;
  }
  wake_.notify_one();
}

void PartialFileWriter::abandon() {
  stop(true);
}

void PartialFileWriter::stop(bool discard) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    discard_ = discard_ || discard;
    if (discard_) queue_.clear();
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (hasher_.joinable()) hasher_.join();
}

void PartialFileWriter::report(quint64 offset, quint64 length, bool ok, const QString& error) {
  QMetaObject::invokeMethod(
      context_,
      [report = report_, offset, length, ok, error] { report(offset, length, ok, error); },
      Qt::QueuedConnection);
}

void PartialFileWriter::advanceHash(const Block* justWritten) {
  if (hashBroken_) return;
  if (justWritten && justWritten->offset == hashed_) {
    hash_.add(justWritten->data);
    hashed_ += static_cast<quint64>(justWritten->data.size());
  }
  for (const RangeSet::Span& span : written_.spans()) {
    if (span.begin > hashed_) break;
    while (hashed_ < span.end) {
      if (!readBack_) {
        readBack_ = std::make_unique<QFile>(path_);
        if (!readBack_->open(QIODevice::ReadOnly)) {
          hashBroken_ = true;
          return;
        }
      }
      const qint64 want =
          static_cast<qint64>(std::min<quint64>(span.end - hashed_, kReadBackBlock));
      if (!readBack_->seek(static_cast<qint64>(hashed_))) {
        hashBroken_ = true;
        return;
      }
      const QByteArray back = readBack_->read(want);
      if (back.size() != want) {
        hashBroken_ = true;
        return;
      }
      hash_.add(back);
      hashed_ += static_cast<quint64>(want);
    }
  }
}

void PartialFileWriter::run() {
  yieldToEventLoop();
  bool failed = false;
  for (;;) {
    Block block;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty() || discard_) break;
      block = std::move(queue_.front());
      queue_.pop_front();
    }
    const auto length = static_cast<quint64>(block.data.size());
    QString error;
    bool ok = false;
    if (!failed) {
      ok = file_->seek(static_cast<qint64>(block.offset));
      for (qint64 at = 0; ok && at < block.data.size(); at += kWriteSlice) {
        const qint64 n = std::min<qint64>(kWriteSlice, block.data.size() - at);
        ok = file_->write(block.data.constData() + at, n) == n;
      }
      if (!ok) {
        error = file_->errorString();
        failed = true;  // later blocks are reported as failed too
      }
    }
    if (!ok) {
      {
        std::lock_guard lock(hashMutex_);
        writeFailed_ = true;
      }
      report(block.offset, length, false, error);
      continue;
    }
    {
      std::lock_guard lock(hashMutex_);
      hashQueue_.push_back(std::move(block));
    }
    hashWake_.notify_one();
  }
  file_->close();
  {
    std::lock_guard lock(hashMutex_);
    writerDone_ = true;
    if (discard_) hashQueue_.clear();
  }
  hashWake_.notify_one();
}

void PartialFileWriter::runHasher() {
  yieldToEventLoop();
  advanceHash(nullptr);  // what an earlier run left on disk
  // Reports wait while more blocks are queued (adjacent ones joined), so a
  // fast download posts a few events per megabyte instead of dozens.
  RangeSet unreported;
  const auto reportAll = [&] {
    for (const RangeSet::Span& span : unreported.spans()) {
      report(span.begin, span.length(), true, {});
    }
    unreported.clear();
  };
  for (;;) {
    Block block;
    bool more = false;
    {
      std::unique_lock lock(hashMutex_);
      if (hashQueue_.empty() && !unreported.isEmpty()) {
        lock.unlock();
        reportAll();
        lock.lock();
      }
      hashWake_.wait(lock, [this] { return writerDone_ || !hashQueue_.empty(); });
      if (writeFailed_) hashBroken_ = true;
      if (hashQueue_.empty()) break;  // the writer is done and everything is hashed
      block = std::move(hashQueue_.front());
      hashQueue_.pop_front();
      more = !hashQueue_.empty();
    }
    const auto length = static_cast<quint64>(block.data.size());
    written_.add(block.offset, block.offset + length);
    advanceHash(&block);
    block.data.clear();  // freed here, before the report lets more in
    unreported.add(block.offset, block.offset + length);
    if (!more || unreported.total() >= kReportBatchBytes) reportAll();
  }
  reportAll();
  readBack_.reset();
  Closed closed;
  {
    std::lock_guard lock(mutex_);
    closed = std::move(closed_);
  }
  if (closed) {
    const QByteArray digest = hashBroken_ ? QByteArray() : hash_.result();
    QMetaObject::invokeMethod(
        context_, [closed, digest, hashed = hashed_] { closed(digest, hashed); },
        Qt::QueuedConnection);
  }
}

}  // namespace velmora::netcore
