#include "net/core/transfer/background_file_saver.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace velmora::netcore {

BackgroundFileSaver::BackgroundFileSaver(QString path) : path_(std::move(path)) {
  thread_ = std::thread([this] { run(); });
}

BackgroundFileSaver::~BackgroundFileSaver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void BackgroundFileSaver::save(QByteArray contents) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(contents);
  }
  wake_.notify_one();
}

bool BackgroundFileSaver::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !pending_ && !writing_; });
  return lastOk_;
}

void BackgroundFileSaver::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || pending_; });
    if (!pending_) break;  // stopping with nothing left to write
    const QByteArray contents = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    lock.unlock();
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    const bool ok =
        file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit();
    lock.lock();
    writing_ = false;
    lastOk_ = ok;
    if (!pending_) idle_.notify_all();
  }
  idle_.notify_all();
}

}  // namespace velmora::netcore
