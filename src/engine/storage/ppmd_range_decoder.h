// RangeDecoder: reads what RangeEncoder wrote, from a byte span it does not
// own (the span must outlive the decoder). Reading past the end of the span
// yields zero bytes and is remembered: a chunk that needs bytes it does not
// have is damaged. Damaged input never makes the decoder fail in itself; the
// caller checks Threshold() against the total it passed and Overrun().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::ppmd {

class RangeDecoder {
 public:
  explicit RangeDecoder(std::span<const std::uint8_t> in) : in_(in) {}

  // Reads the first five bytes; false when they cannot come from the encoder.
  bool Start();
  // The position of the next symbol inside [0, total); a value of total or
  // more means the input is damaged. Must be followed by Decode().
  std::uint32_t Threshold(std::uint32_t total);
  void Decode(std::uint32_t start, std::uint32_t size);
  bool DecodeBit(std::uint32_t size0);

  bool Overrun() const { return position_ > in_.size(); }
  std::size_t Consumed() const { return position_; }

 private:
  std::uint8_t NextByte() {
    const std::size_t at = position_++;
    return at < in_.size() ? in_[at] : 0;
  }
  void Normalize();

  std::span<const std::uint8_t> in_;
  std::size_t position_ = 0;
  std::uint32_t code_ = 0;
  std::uint32_t range_ = 0xFFFFFFFF;
};

}  // namespace velmora::ppmd
