// ModelMemory: the one block of PPM model memory of the process. It is kept
// between calls and reused while the requested size stays the same; another
// size frees it and takes a new one. Only one packing or unpacking call may
// use it at a time: callers hold Mutex() for as long as they use Acquire()'s
// block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace velmora::ppmd {

class ModelMemory {
 public:
  static ModelMemory& Instance();

  std::mutex& Mutex() { return mutex_; }
  // A block of at least `bytes`, valid until the next Acquire(); nullptr when
  // the memory cannot be had. Precondition: Mutex() is held.
  std::uint8_t* Acquire(std::size_t bytes);

 private:
  ModelMemory() = default;

  std::mutex mutex_;
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t size_ = 0;
};

}  // namespace velmora::ppmd
