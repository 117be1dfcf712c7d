// The per-user single-instance lock "Velm": a lock file in $XDG_RUNTIME_DIR
// (or the temporary folder, named with the user id, when that is unset). The
// process holds it until it ends; a lock left by a dead process is taken over.
// Nothing throws.
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace velmora {

class TSingleInstance {
 public:
  // `runtime_dir` empty: $XDG_RUNTIME_DIR, else the temporary folder.
  explicit TSingleInstance(QString runtime_dir = {});

  // True when another live process holds the lock. When the lock cannot be
  // created at all the answer is false: the program runs as if alone.
  bool IsAlreadyRunning();
  QString LockPath() const { return path_; }

 private:
  QString path_;
  std::unique_ptr<QLockFile> lock_;
};

}  // namespace velmora
