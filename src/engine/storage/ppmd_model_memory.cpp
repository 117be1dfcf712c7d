#include "engine/storage/ppmd_model_memory.h"

#include <new>

namespace velmora::ppmd {

ModelMemory& ModelMemory::Instance() {
  static ModelMemory memory;
  return memory;
}

std::uint8_t* ModelMemory::Acquire(std::size_t bytes) {
  if (block_ && size_ == bytes) return block_.get();
  block_.reset();  // the old block goes before the new one is taken
  size_ = 0;
  block_.reset(new (std::nothrow) std::uint8_t[bytes]);
  if (!block_) return nullptr;
  size_ = bytes;
  return block_.get();
}

}  // namespace velmora::ppmd
