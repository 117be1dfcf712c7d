// TaaBLOBPartsArray: the free list of a table's BLOB data file, runs of free
// blocks in the order they were freed. Blocks are handed out from its end.
// Owned by the table manager and used under its lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/buffer_log.h"

namespace velmora {

class TaaBLOBPartsArray {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(runs_.size()); }
  BlobRun& operator[](std::int32_t i) { return runs_[static_cast<std::size_t>(i)]; }
  const BlobRun& operator[](std::int32_t i) const { return runs_[static_cast<std::size_t>(i)]; }
  void Append(BlobRun run) { runs_.push_back(run); }
  void RemoveLast() { runs_.pop_back(); }
  void Clear() { std::vector<BlobRun>().swap(runs_); }

 private:
  std::vector<BlobRun> runs_;
};

}  // namespace velmora
