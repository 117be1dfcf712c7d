// A part file on disk over a POSIX descriptor. Exclusive or read-write
// access takes an advisory LOCK_EX, shared read-only access LOCK_SH.
// Throws ESfsError from Open.
#pragma once

#include <sys/uio.h>

#include <vector>

#include "engine/sfs/esfs_abstract_file.h"

namespace velmora::sfs {

class TESFSDiskFile : public TESFSAbstractFile {
 public:
  using TESFSAbstractFile::TESFSAbstractFile;
  ~TESFSDiskFile() override;

  bool SetSize(std::int64_t size) override;
  std::int64_t GetSize() override;
  void Close() override;
  void Flush() override;
  void Open(bool create) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // One system call for all the pieces where it can.
  std::int64_t ReadScattered(const TIoPiece* pieces, std::size_t count) override;
  std::int64_t WriteGathered(const TIoPiece* pieces, std::size_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  int Descriptor() const override { return fd_; }

 private:
  int fd_ = -1;
  bool dirty_ = false;
  std::int64_t Vectored(const TIoPiece* pieces, std::size_t count, bool write);

  std::vector<iovec> vector_;
};

}  // namespace velmora::sfs
