#include "engine/storage/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace velmora {

std::int64_t TMemoryStream::Seek(std::int64_t offset, int origin) {
  const std::int64_t base = origin == 1 ? position_ : origin == 2 ? Size() : 0;
  position_ = std::clamp<std::int64_t>(base + offset, 0, Size());
  return position_;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  const std::int64_t n =
      std::clamp<std::int64_t>(Size() - position_, 0, std::max<std::int64_t>(count, 0));
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const auto end = static_cast<std::size_t>(position_ + count);
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ += count;
  return count;
}

void TMemoryStream::SetSize(std::int64_t size) {
  bytes_.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  position_ = std::min(position_, Size());
}

void TMemoryStream::Clear() {
  std::vector<std::uint8_t>().swap(bytes_);
  position_ = 0;
}

void TMemoryStream::Assign(std::vector<std::uint8_t> bytes) {
  bytes_ = std::move(bytes);
  position_ = 0;
}

}  // namespace velmora
