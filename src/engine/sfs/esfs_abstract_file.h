// One part file of a store: a byte file on disk or in memory with a position.
// Owned by the multi-part file (TESFSHugeFile). Read and Write answer the
// bytes moved; ReadBuffer and WriteBuffer throw ESfsError on a short count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::sfs {

// One buffer of a scattered read or gathered write.
struct TIoPiece {
  std::uint8_t* data;
  std::size_t size;
};

// Moves each piece in turn with move(data, size) until one comes back short.
template <typename Move>
std::int64_t PiecesInTurn(const TIoPiece* pieces, std::size_t count, Move&& move) {
  std::int64_t done = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto size = static_cast<std::int64_t>(pieces[i].size);
    const std::int64_t n = move(pieces[i].data, size);
    done += n;
    if (n != size) break;
  }
  return done;
}

class TESFSAbstractFile {
 public:
  TESFSAbstractFile(std::string fileName, bool exclusive, bool readOnly)
      : fileName_(std::move(fileName)), exclusive_(exclusive), readOnly_(readOnly) {}
  virtual ~TESFSAbstractFile() = default;
  TESFSAbstractFile(const TESFSAbstractFile&) = delete;
  TESFSAbstractFile& operator=(const TESFSAbstractFile&) = delete;

  virtual void SetPosition(std::int64_t position) { position_ = position; }
  std::int64_t GetPosition() const { return position_; }
  virtual bool SetSize(std::int64_t size) = 0;
  virtual std::int64_t GetSize() = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  // Throws ESfsError when the file cannot be opened or created.
  virtual void Open(bool create) = 0;
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // A write of zero bytes cuts the file at the position.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Reads the bytes from the position on into the pieces in turn; answers
  // the bytes read, short only at the end of the file.
  virtual std::int64_t ReadScattered(const TIoPiece* pieces, std::size_t count);
  // Writes the pieces one after the other from the position on; answers the
  // bytes written.
  virtual std::int64_t WriteGathered(const TIoPiece* pieces, std::size_t count);
  // The operating system's descriptor of a part on disk, for mapping it
  // read-only; -1 for a part in memory or one not open.
  virtual int Descriptor() const { return -1; }
  std::int64_t Seek(int origin, std::int64_t offset);

  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);

  const std::string& FileName() const { return fileName_; }

 protected:
  std::string fileName_;
  bool exclusive_;
  bool readOnly_;
  std::int64_t position_ = 0;
};

}  // namespace velmora::sfs
