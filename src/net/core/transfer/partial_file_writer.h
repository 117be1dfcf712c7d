// PartialFileWriter: writes the blocks of one download into its partial file
// on a thread of its own, so that a disk that stalls (the kernel throttling
// dirty pages can hold a write for hundreds of milliseconds) never blocks the
// event loop. A second thread hashes what is on disk from the start of the
// file while the writer goes on, so hashing and writing overlap. Each block is
// reported back on the owner's thread once it is written and hashed (or has
// failed), which bounds what the two queues hold to what the owner queued.
//
// Threads: write(), finish() and abandon() are called on the owner's thread;
// the writer thread touches the write queue (under mutex_) and the file, the
// hasher thread the hash queue (under hashMutex_), a read handle of its own
// and the hash state. The reports are queued calls on `context`, which must
// outlive the writer. Nothing throws.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include "net/core/transfer/sha1_digest.h"

#include "net/core/transfer/range_set.h"

namespace velmora::netcore {

class PartialFileWriter {
 public:
  // Called on the context's thread: `ok` false carries the file's error text.
  using Report = std::function<void(quint64 offset, quint64 length, bool ok, const QString& error)>;
  // Called on the context's thread once the file is closed: the SHA-1 of the
  // first `hashedBytes` bytes of the file (empty when hashing failed).
  using Closed = std::function<void(const QByteArray& digest, quint64 hashedBytes)>;

  // Takes an open file (read/write); `onDisk` are the ranges it already holds.
  PartialFileWriter(std::unique_ptr<QFile> file, const RangeSet& onDisk, QObject* context,
                    Report report);
  ~PartialFileWriter();  // finish()

  void write(quint64 offset, QByteArray data);
  // Writes what is queued, closes the file and stops the thread (waits for it).
  void finish();
  // The same without waiting: `closed` reports the end. The object must stay
  // alive until then; destroying it afterwards does not block.
  void finishThen(Closed closed);
  // Drops what is queued, closes the file and stops the thread.
  void abandon();

 private:
  struct Block {
    quint64 offset = 0;
    QByteArray data;
  };
  void run();
  void runHasher();
  void stop(bool discard);
  void report(quint64 offset, quint64 length, bool ok, const QString& error);
  // Hasher thread: feeds the hash with every byte on disk after hashed_.
  void advanceHash(const Block* justWritten);

  std::unique_ptr<QFile> file_;
  const QString path_;
  QObject* context_;
  Report report_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Block> queue_;
  bool stopping_ = false;
  bool discard_ = false;
  Closed closed_;
  // Written blocks on their way to the hasher (under hashMutex_).
  std::mutex hashMutex_;
  std::condition_variable hashWake_;
  std::deque<Block> hashQueue_;
  bool writerDone_ = false;
  bool writeFailed_ = false;
  // Hasher thread only (read by nobody else).
  std::unique_ptr<QFile> readBack_;
  RangeSet written_;
  Sha1Digest hash_;
  quint64 hashed_ = 0;
  bool hashBroken_ = false;
  std::thread thread_;
  std::thread hasher_;
};

}  // namespace velmora::netcore
