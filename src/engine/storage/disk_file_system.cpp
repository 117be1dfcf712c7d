#include "engine/storage/disk_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/storage/storage_error.h"

namespace velmora {

namespace {

constexpr std::int64_t kWritePiece = 256 << 10;

[[noreturn]] void RaiseOsError(const std::string& what) {
  RaiseStorageError(what + ": " + std::strerror(errno));
}

}  // namespace

TDiskFile::TDiskFile(TAbstractPlainFileSystem* owner, std::string name, std::string path)
    : TAbstractFile(owner, std::move(name)), path_(std::move(path)) {}

TDiskFile::~TDiskFile() {
  try {
    Close();
  } catch (...) {
    // Destruction must not throw; the descriptor is closed regardless.
  }
}

int TDiskFile::TryOpen(bool create, bool readOnly) {
  int flags = O_CLOEXEC | (readOnly ? O_RDONLY : O_RDWR);
  // Truncate only once the lock is held, so a create that loses the race
  // for a file another opener holds never wipes it.
  if (create) flags |= O_CREAT;
  const int fd = ::open(path_.c_str(), flags, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  // Creating replaces the content: only when nobody else has the file open,
  // then the lock drops to the sharing asked for.
  const bool exclusiveLock = exclusive_ || create;
  if (::flock(fd, (exclusiveLock ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  if (create && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  if (create && !exclusive_ && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void TDiskFile::Open(bool create) {
  Close();
  position_ = 0;
  dirty_ = create;
  if (create) {
    readOnly_ = false;
    fd_ = TryOpen(true, false);
    if (fd_ < 0) RaiseStorageError("Cannot create file \"" + path_ + "\"");
  } else {
    fd_ = TryOpen(false, readOnly_);
    if (fd_ < 0 && !readOnly_) {
      readOnly_ = true;
      fd_ = TryOpen(false, true);
      if (fd_ < 0) readOnly_ = false;
    }
    if (fd_ < 0) RaiseStorageError("Cannot open file \"" + path_ + "\"");
  }
  if (temporary_) ::unlink(path_.c_str());
}

void TDiskFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (!readOnly_ && dirty_) ::fdatasync(fd);
  dirty_ = false;
  ::close(fd);
}

void TDiskFile::Flush() {
  if (fd_ < 0 || readOnly_ || !dirty_) return;
  if (::fdatasync(fd_) != 0) RaiseOsError("TDiskFile.Flush - " + path_);
  dirty_ = false;
}

std::int64_t TDiskFile::Size() {
  if (fd_ < 0) return 0;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) RaiseOsError("TDiskFile.Size - " + path_);
  return st.st_size;
}

void TDiskFile::SetSize(std::int64_t size) {
  position_ = size;
  dirty_ = true;
  if (::ftruncate(fd_, size) != 0) RaiseOsError("TDiskFile.SetSize - " + path_);
}

std::unique_ptr<TFileMapping> TDiskFile::MapForReading(std::int64_t length) {
  return TFileMapping::Map(fd_, length);
}

std::int64_t TDiskFile::Seek(std::int64_t offset, int origin) {
  std::int64_t base = 0;
  if (origin == 1) base = position_;
  if (origin == 2) base = Size();
  const std::int64_t target = base + offset;
  if (target >= 0) position_ = target;
  return position_;
}

std::int64_t TDiskFile::Read(void* buffer, std::int64_t count) {
  if (fd_ < 0 || count <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::pread(fd_, out + done, static_cast<std::size_t>(count - done), position_ + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  position_ += done;
  return done;
}

std::int64_t TDiskFile::Write(const void* buffer, std::int64_t count) {
  if (fd_ < 0 || readOnly_) return 0;
  dirty_ = true;
  if (count == 0) {
    if (::ftruncate(fd_, position_) != 0) return 0;
    return 0;
  }
  const auto* in = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    // The kernel keeps what one call writes in page-cache folios as large as
    // the call, and every later small write into such a folio walks all its
    // blocks: a record updated in place in a table flushed in megabyte runs
    // cost several times as much. Pieces end on aligned boundaries to keep
    // the folios moderate (smaller ones make mapped reads dearer); the extra
    // calls cost little against the copying.
    const std::int64_t at = position_ + done;
    const std::int64_t piece = std::min(count - done, kWritePiece - at % kWritePiece);
    const ssize_t n = ::pwrite(fd_, in + done, static_cast<std::size_t>(piece), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  position_ += done;
  return done;
}

TDiskPlainFileSystem::TDiskPlainFileSystem(std::string directory)
    : TAbstractPlainFileSystem(std::move(directory), StoreMode::kDirectory, true) {
  if (root_.empty() || root_.back() != '/') root_ += '/';
}

TAbstractFile* TDiskPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly,
                                              bool exclusive) {
  const std::string full = FullName(name);
  if (FindFile(name) != nullptr) {
    RaiseStorageError("TDiskPlainFileSystem.OpenFile - File \"" + full + "\" is already open.");
  }
  auto file = std::make_unique<TDiskFile>(this, name, full);
  file->SetExclusive(exclusive);
  file->SetReadOnly(readOnly);
  file->Open(create);
  files_.push_back(std::move(file));
  return files_.back().get();
}

void TDiskPlainFileSystem::CloseFile(TAbstractFile* file) {
  std::unique_ptr<TAbstractFile> owned = TakeFile(file);
  if (owned) owned->Close();
}

bool TDiskPlainFileSystem::DeleteFile(const std::string& name) {
  return ::unlink(FullName(name).c_str()) == 0;
}

bool TDiskPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  return ::rename(FullName(oldName).c_str(), FullName(newName).c_str()) == 0;
}

bool TDiskPlainFileSystem::FileExists(const std::string& name) {
  struct stat st {};
  return ::stat(FullName(name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void TDiskPlainFileSystem::ListFiles(const std::string& extension, std::vector<std::string>& list) {
  list.clear();
  DIR* dir = ::opendir(root_.c_str());
  if (dir == nullptr) return;
  const std::string lowerExt = LowerName(extension);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= extension.size()) continue;
    if (LowerName(name.substr(name.size() - extension.size())) != lowerExt) continue;
    if (!FileExists(name)) continue;
    list.push_back(name.substr(0, name.size() - extension.size()));
  }
  ::closedir(dir);
}

}  // namespace velmora
