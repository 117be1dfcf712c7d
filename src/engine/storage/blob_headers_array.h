// TBLOBHeader: one BLOB slot (one value of one record) as kept in memory;
// TaaBLOBHeadersArray: every slot of a table, grown by the engine's array
// rule (steps 1000/1000, maximum 10,000). Owned by the table manager and used
// under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/storage/blob_format.h"
#include "engine/storage/buffer_log.h"

namespace velmora {

struct TBLOBHeader {
  std::int32_t PartsCount = 0;
  std::int32_t PartsOffset = 0;
  std::int32_t StoredSize = 0;
  std::int32_t PlainSize = 0;
  std::array<std::uint8_t, blob_format::kCheckTextBytes> CheckText{};
  std::vector<BlobRun> Runs;
  // Set when the header file described this slot impossibly (runs outside the
  // data file, sizes that do not fit): reading it fails, writing replaces it.
  bool Damaged = false;
};

class TaaBLOBHeadersArray {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  TBLOBHeader& operator[](std::int32_t i) { return items_[static_cast<std::size_t>(i)]; }
  const TBLOBHeader& operator[](std::int32_t i) const {
    return items_[static_cast<std::size_t>(i)];
  }
  // Adds count empty slots at the end.
  void AddEmpty(std::int32_t count);
  // Removes the last count slots.
  void RemoveLast(std::int32_t count);
  void Clear();

 private:
  std::vector<TBLOBHeader> items_;
  std::int32_t growStep_ = 1000;
};

}  // namespace velmora
