// Unpacks fuzzer bytes as PPMd chunks, and packs them to check that they come
// back unchanged.
// Input: one control byte, a uint32 LE plain size, then the packed chunks.
// An odd control byte instead packs the bytes after it with a small model
// memory (1 MB, so the model restarts and glues its memory), order
// 2 + control / 2 % 15, and checks the round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "engine/storage/ppmd_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::ppmd;
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::vector<std::uint8_t> plain;

  if ((control & 1) != 0) {
    std::vector<std::uint8_t> packed;
    const int order = 2 + (control >> 1) % 15;
    const std::size_t chunkSize = 64 + (control >> 5) * 4096;
    if (!Pack(rest, order, 1, chunkSize, packed)) {
      if (!rest.empty()) std::abort();
      return 0;
    }
    if (!Unpack(packed, rest.size(), plain) || plain.size() != rest.size() ||
        std::memcmp(plain.data(), rest.data(), rest.size()) != 0) {
      std::abort();
    }
    return 0;
  }

  if (rest.size() < 4) return 0;
  std::uint32_t plainSize = 0;
  std::memcpy(&plainSize, rest.data(), 4);
  plainSize %= 1u << 22;  // the bound a caller's plain size puts on the output
  if (Unpack(rest.subspan(4), plainSize, plain) && plain.size() != plainSize) std::abort();
  if (plain.size() > plainSize) std::abort();
  return 0;
}
