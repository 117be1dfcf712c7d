#include "engine/sfs/esfs_disk_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "engine/sfs/sfs_error.h"

namespace velmora::sfs {

TESFSDiskFile::~TESFSDiskFile() { Close(); }

void TESFSDiskFile::Open(bool create) {
  Close();
  int flags = readOnly_ ? O_RDONLY : O_RDWR;
  if (create) flags = O_RDWR | O_CREAT | O_TRUNC;
  fd_ = ::open(fileName_.c_str(), flags | O_CLOEXEC, 0644);
  if (fd_ < 0) RaiseSfsError("File '" + fileName_ + "' not found");
  // A writer keeps the file to itself: the store's maps live in its memory,
  // so a second writer (or a reader of half-committed pages) would go wrong.
  const bool alone = exclusive_ || !readOnly_ || create;
  if (::flock(fd_, (alone ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    RaiseSfsError("File '" + fileName_ + "' is locked by another process");
  }
  position_ = 0;
}

void TESFSDiskFile::Close() {
  if (fd_ < 0) return;
  Flush();
  ::close(fd_);
  fd_ = -1;
}

void TESFSDiskFile::Flush() {
  if (fd_ >= 0 && dirty_) {
    ::fdatasync(fd_);
    dirty_ = false;
  }
}

bool TESFSDiskFile::SetSize(std::int64_t size) {
  if (fd_ < 0 || size < 0 || ::ftruncate(fd_, size) != 0) return false;
  dirty_ = true;
  return true;
}

std::int64_t TESFSDiskFile::GetSize() {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return 0;
  return info.st_size;
}

std::int64_t TESFSDiskFile::Read(void* buffer, std::int64_t count) {
  if (fd_ < 0 || count <= 0 || position_ < 0) return 0;
  std::int64_t done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t n = ::pread(fd_, bytes + done, static_cast<std::size_t>(count - done),
                              position_ + done);
    if (n <= 0) break;
    done += n;
  }
  position_ += done;
  return done;
}

std::int64_t TESFSDiskFile::ReadScattered(const TIoPiece* pieces, std::size_t count) {
  return Vectored(pieces, count, false);
}

std::int64_t TESFSDiskFile::WriteGathered(const TIoPiece* pieces, std::size_t count) {
  if (count == 0) return 0;
  const std::int64_t done = Vectored(pieces, count, true);
  dirty_ = true;
  return done;
}

std::int64_t TESFSDiskFile::Vectored(const TIoPiece* pieces, std::size_t count, bool write) {
  if (fd_ < 0 || position_ < 0) return 0;
  vector_.resize(count);
  for (std::size_t i = 0; i < count; ++i) vector_[i] = {pieces[i].data, pieces[i].size};
  std::int64_t done = 0;
  std::size_t next = 0;
  while (next < count) {
    const int batch = static_cast<int>(std::min<std::size_t>(count - next, IOV_MAX));
    const ssize_t n = write ? ::pwritev(fd_, vector_.data() + next, batch, position_ + done)
                            : ::preadv(fd_, vector_.data() + next, batch, position_ + done);
    if (n <= 0) break;
    done += n;
    // Skips what was moved; a piece moved in part goes on where it stopped.
    auto left = static_cast<std::size_t>(n);
    while (next < count && left >= vector_[next].iov_len) left -= vector_[next++].iov_len;
    if (next < count) {
      vector_[next].iov_base = static_cast<char*>(vector_[next].iov_base) + left;
      vector_[next].iov_len -= left;
    }
  }
  position_ += done;
  return done;
}

std::int64_t TESFSDiskFile::Write(const void* buffer, std::int64_t count) {
  if (fd_ < 0 || position_ < 0) return 0;
  if (count == 0) {
    SetSize(position_);
    return 0;
  }
  std::int64_t done = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < count) {
    const ssize_t n = ::pwrite(fd_, bytes + done, static_cast<std::size_t>(count - done),
                               position_ + done);
    if (n <= 0) break;
    done += n;
  }
  position_ += done;
  dirty_ = true;
  return done;
}

}  // namespace velmora::sfs
