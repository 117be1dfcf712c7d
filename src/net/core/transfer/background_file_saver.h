// BackgroundFileSaver: keeps one small file (a list, a cache) up to date
// without blocking the caller's event loop. An atomic save (temporary file,
// flush to disk, rename) waits for the disk, tens of milliseconds and far more
// while a download fills the page cache; here it happens on a thread of the
// saver's own. Saves coalesce: only the newest contents are written.
//
// Threads: save() and flush() may be called from any one thread; the saver's
// thread only writes the file. The destructor writes what is pending, then
// stops. Nothing throws; a failed write is retried with the next save.
#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora::netcore {

class BackgroundFileSaver {
 public:
  explicit BackgroundFileSaver(QString path);
  ~BackgroundFileSaver();
  BackgroundFileSaver(const BackgroundFileSaver&) = delete;
  BackgroundFileSaver& operator=(const BackgroundFileSaver&) = delete;

  // Returns at once; the file gets these contents (or newer ones) soon.
  void save(QByteArray contents);
  // Waits until everything saved so far is on disk. False when the last
  // write failed.
  bool flush();

 private:
  void run();

  const QString path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<QByteArray> pending_;
  bool writing_ = false;
  bool stopping_ = false;
  bool lastOk_ = true;
  std::thread thread_;
};

}  // namespace velmora::netcore
