// A read-only mapping of a table file, so that records can be read straight
// from the system's file cache instead of being copied into fresh memory.
//
// Table files are shared between processes: another process may shorten a
// file while it is mapped here, and touching a mapped page past the new end
// would kill this process. A SIGBUS handler, installed with the first
// mapping, puts a zero-filled page in place of such a page (reads of it give
// zeros, as a record that is gone) and records that it happened; the table
// then reads the file instead, which reports the records that are missing.
#pragma once

#include <cstdint>
#include <memory>

namespace velmora {

class TFileMapping {
 public:
  // Maps length bytes of the descriptor's file from offset 0 (the length may
  // reach past the file's end). nullptr when the system refuses or the
  // handler's table of mappings is full.
  static std::unique_ptr<TFileMapping> Map(int fd, std::int64_t length);

  ~TFileMapping();
  TFileMapping(const TFileMapping&) = delete;
  TFileMapping& operator=(const TFileMapping&) = delete;

  const std::uint8_t* Data() const { return data_; }
  std::int64_t Length() const { return length_; }
  // True once a page of this mapping was found past the file's end.
  bool Damaged() const;

 private:
  TFileMapping(std::uint8_t* data, std::int64_t length, int slot)
      : data_(data), length_(length), slot_(slot) {}

  std::uint8_t* data_;
  std::int64_t length_;
  int slot_;
};

}  // namespace velmora
