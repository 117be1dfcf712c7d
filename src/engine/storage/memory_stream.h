// TMemoryStream: a growable byte buffer with a position, the stream that BLOB
// values are read into and written from. Not thread-safe; owned by its user.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora {

class TMemoryStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::int64_t Size() const { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t Position() const { return position_; }
  // Origin 0 from the start, 1 from the position, 2 from the end; the result
  // is kept within 0..size.
  std::int64_t Seek(std::int64_t offset, int origin);
  // Bytes copied from the position, at most count.
  std::int64_t Read(void* buffer, std::int64_t count);
  // Writes at the position, growing the stream as needed.
  std::int64_t Write(const void* buffer, std::int64_t count);
  // Cuts or extends (with zeros) to size; the position stays within it.
  void SetSize(std::int64_t size);
  void Clear();

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  // Replaces the content and moves to position 0.
  void Assign(std::vector<std::uint8_t> bytes);

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

}  // namespace velmora
