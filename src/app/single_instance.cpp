#include "app/single_instance.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace velmora {

TSingleInstance::TSingleInstance(QString runtime_dir) {
  if (runtime_dir.isEmpty()) runtime_dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime_dir.isEmpty() || !QFileInfo(runtime_dir).isDir()) {
    path_ = QDir(QDir::tempPath()).filePath(QStringLiteral("Velm-%1.lock").arg(::getuid()));
  } else {
    path_ = QDir(runtime_dir).filePath(QStringLiteral("Velm.lock"));
  }
}

bool TSingleInstance::IsAlreadyRunning() {
  lock_ = std::make_unique<QLockFile>(path_);
  lock_->setStaleLockTime(0);  // only a dead owner makes the lock stale
  if (lock_->tryLock(0)) return false;
  const bool held = lock_->error() == QLockFile::LockFailedError;
  lock_.reset();
  return held;
}

}  // namespace velmora
