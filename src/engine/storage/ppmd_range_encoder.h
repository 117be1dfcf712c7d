// RangeEncoder: the arithmetic coder under the PPM model. Intervals are given
// as (start, size, total) with total below 2^16, or as a binary split scaled to
// 2^14. The coder keeps its range at 2^24 or more and carries into bytes
// already written, so no precision is given away near byte boundaries.
// Output is appended to the caller's vector; Flush() writes the last bytes.
// A decoder reads exactly as many bytes as the encoder wrote.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::ppmd {

class RangeEncoder {
 public:
  static constexpr unsigned kBinaryBits = 14;

  explicit RangeEncoder(std::vector<std::uint8_t>& out) : out_(out) {}

  // Precondition: 0 < size, start + size <= total < 2^16.
  void Encode(std::uint32_t start, std::uint32_t size, std::uint32_t total);
  // size0 / 2^14 is the probability of bit 0.
  void EncodeBit(std::uint32_t size0, bool bit);
  void Flush();

 private:
  void Normalize();
  void ShiftLow();

  std::vector<std::uint8_t>& out_;
  std::uint64_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFF;
  std::uint8_t cache_ = 0;
  std::uint64_t pending_ = 1;  // the cached byte and the 0xFF bytes behind it
};

}  // namespace velmora::ppmd
