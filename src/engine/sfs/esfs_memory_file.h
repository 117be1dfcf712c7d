// A part file kept in memory; only creation makes one (a disk file is copied
// into it by the multi-part file). Flush does nothing.
#pragma once

#include <vector>

#include "engine/sfs/esfs_abstract_file.h"

namespace velmora::sfs {

class TESFSMemoryFile : public TESFSAbstractFile {
 public:
  using TESFSAbstractFile::TESFSAbstractFile;

  bool SetSize(std::int64_t size) override;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(content_.size()); }
  void Close() override {}
  void Flush() override {}
  void Open(bool create) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;

 private:
  std::vector<std::uint8_t> content_;
};

}  // namespace velmora::sfs
