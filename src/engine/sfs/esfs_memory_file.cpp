#include "engine/sfs/esfs_memory_file.h"

#include <algorithm>
#include <cstring>

#include "engine/sfs/sfs_error.h"

namespace velmora::sfs {

void TESFSMemoryFile::Open(bool create) {
  if (!create) {
    RaiseSfsError("TESFSMemoryFile.Open - File cannot be open, only creation is available.");
  }
  content_.clear();
  position_ = 0;
}

bool TESFSMemoryFile::SetSize(std::int64_t size) {
  if (size < 0) return false;
  content_.resize(static_cast<std::size_t>(size));
  return true;
}

std::int64_t TESFSMemoryFile::Read(void* buffer, std::int64_t count) {
  const auto size = static_cast<std::int64_t>(content_.size());
  if (count <= 0 || position_ < 0 || position_ >= size) return 0;
  const std::int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, content_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TESFSMemoryFile::Write(const void* buffer, std::int64_t count) {
  if (position_ < 0) return 0;
  if (count == 0) {
    content_.resize(static_cast<std::size_t>(position_));
    return 0;
  }
  const std::int64_t end = position_ + count;
  if (end > static_cast<std::int64_t>(content_.size())) {
    content_.resize(static_cast<std::size_t>(end));
  }
  std::memcpy(content_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

}  // namespace velmora::sfs
