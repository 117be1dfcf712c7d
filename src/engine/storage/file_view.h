// TFileView: a file's bytes read where they already lie in memory (a
// read-only mapping of the file, or of the store file it lives in), in runs
// of neighbouring bytes. A file inside a store lies in pieces between page
// headers, so a range of it may take several runs, and some pieces may not
// be readable in place at all (enciphered or changed pages): the caller then
// reads the file as usual. Obtained from TAbstractFile::ViewForReading;
// valid until the file is next written, resized or closed. Not thread-safe:
// used under the lock of the table manager that owns the file.
#pragma once

#include <cstdint>
#include <cstring>

namespace velmora {

class TFileView {
 public:
  virtual ~TFileView() = default;

  // Where byte offset of the file lies, with run (at least 1) bytes side by
  // side from there; nullptr where that byte cannot be read in place.
  virtual const std::uint8_t* At(std::int64_t offset, std::int64_t& run) = 0;
  // True once a mapped page was found cut off under the view (its bytes read
  // as zeros): what was read since may be wrong.
  virtual bool Damaged() const = 0;

  // Copies count bytes from offset on, up to the first that cannot be read
  // in place; answers the bytes copied.
  std::int64_t CopyOut(std::int64_t offset, std::int64_t count, std::uint8_t* out) {
    std::int64_t done = 0;
    while (done < count) {
      std::int64_t run = 0;
      const std::uint8_t* at = At(offset + done, run);
      if (at == nullptr) break;
      const std::int64_t piece = run < count - done ? run : count - done;
      std::memcpy(out + done, at, static_cast<std::size_t>(piece));
      done += piece;
    }
    return done;
  }
};

}  // namespace velmora
