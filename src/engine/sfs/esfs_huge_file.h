// TESFSHugeFile: one logical byte file spread over part files of at most a
// maximum part size each. Every part starts with a 280-byte part header that
// names the next part; the first part may sit at some offset inside a larger
// file. Logical position p lives in part (p + O) div D at file byte
// (p + O) mod D + 280, where D = part size - 280 and O is the data offset.
// Owns its part files. Not thread-safe: used under the store's lock.
// Read/Write answer the bytes moved; the Buffer variants and the set-up
// calls throw ESfsError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sfs/esfs_abstract_file.h"

namespace velmora::sfs {

class TESFSHugeFile {
 public:
  // partSize -1 means the file system's limit, 0 the 32-bit limit.
  TESFSHugeFile(std::string fileName, std::int64_t partSize, bool inMemory, bool exclusive,
                bool readOnly);
  ~TESFSHugeFile();
  TESFSHugeFile(const TESFSHugeFile&) = delete;
  TESFSHugeFile& operator=(const TESFSHugeFile&) = delete;

  // Creates the file (deleting an old part chain) or opens the existing chain.
  void InternalOpen(bool create);
  std::int64_t Read(void* buffer, std::int64_t count);
  void ReadBuffer(void* buffer, std::int64_t count);
  // Read into the pieces in turn; answers the bytes read.
  std::int64_t ReadScattered(const TIoPiece* pieces, std::size_t count);
  // Writes the pieces one after the other; answers the bytes written.
  std::int64_t WriteGathered(const TIoPiece* pieces, std::size_t count);
  std::int64_t Write(const void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  std::int64_t Seek(int origin, std::int64_t offset);
  bool SetSize(std::int64_t size);
  std::int64_t GetSize() const { return size_; }
  void Flush();
  void Close();
  void DeleteLastPartFile();

  // When the whole logical file lies in one part on disk: that part's
  // descriptor and the file byte of logical position 0 in it. False for
  // more parts (a page may straddle two) and in memory.
  bool SinglePartOnDisk(int& fd, std::int64_t& start) const;
  std::size_t PartCount() const { return parts_.size(); }
  std::int64_t DataOffset() const { return dataOffset_; }
  bool ReadOnly() const { return readOnly_; }
  bool Exclusive() const { return exclusive_; }
  // The largest file the volume holding path allows.
  static std::int64_t VolumeLimit(const std::string& path);

 private:
  std::unique_ptr<TESFSAbstractFile> MakePart(const std::string& name) const;
  std::string PartPath(const std::string& name) const;
  std::string NextPartName(std::size_t index) const;
  void AddPart();
  void WritePartHeader(std::size_t index, const std::string& nextName);
  bool OpenChain();
  void DeleteChain();
  std::int64_t FindDataOffset(TESFSAbstractFile& part);
  // The part holding all of the next total bytes from the position, if one does.
  TESFSAbstractFile* PartHolding(std::int64_t total);
  std::int64_t PartFileLength(std::size_t index, std::int64_t end) const;

  std::string fileName_;
  std::string folder_;
  bool exclusive_;
  bool readOnly_;
  bool inMemory_;
  std::int64_t position_ = 0;
  std::int64_t size_ = 0;
  std::int64_t maxPartSize_ = 0;
  std::int64_t partData_ = 0;  // D
  std::int64_t dataOffset_ = 0;  // O
  std::vector<std::unique_ptr<TESFSAbstractFile>> parts_;
  bool open_ = false;
};

}  // namespace velmora::sfs
