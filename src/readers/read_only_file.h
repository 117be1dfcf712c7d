// ReadOnlyFile: a regular file opened for reading, with positioned reads and 64-bit
// offsets. The readers use it for every byte they take from a file, so each reader can
// treat a short read as "not there" and never reads outside what the file holds.
// Owns its descriptor (closed on destruction). Not thread-safe. Never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::readers {

class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() { Close(); }

  // Opens a regular file (no FIFOs or devices, which could block or never end).
  bool Open(const std::string& fileName);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  std::int64_t Size() const { return size_; }

  // Reads up to `count` bytes at `offset`; returns the number read (short at the end of
  // the file), or -1 on an input/output error.
  std::int64_t ReadAt(std::int64_t offset, void* buffer, std::size_t count) const;

  // True when exactly `count` bytes could be read at `offset`.
  bool ReadExact(std::int64_t offset, void* buffer, std::size_t count) const {
    return ReadAt(offset, buffer, count) == static_cast<std::int64_t>(count);
  }

 private:
  int fd_ = -1;
  std::int64_t size_ = 0;
};

// Big- and little-endian numbers from a byte buffer; the caller checks the bounds.
inline std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
inline std::uint16_t BigEndian16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t LittleEndian32(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
         std::uint32_t{p[0]};
}
inline std::uint16_t LittleEndian16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

}  // namespace velmora::readers
