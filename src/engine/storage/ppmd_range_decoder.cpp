#include "engine/storage/ppmd_range_decoder.h"

#include "engine/storage/ppmd_range_encoder.h"

namespace velmora::ppmd {

namespace {
constexpr std::uint32_t kTop = 1u << 24;
}

bool RangeDecoder::Start() {
  // The encoder's first byte is always zero: it is the carry slot.
  if (NextByte() != 0) return false;
  for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | NextByte();
  return !Overrun() && code_ < range_;
}

std::uint32_t RangeDecoder::Threshold(std::uint32_t total) {
  if (total == 0) return 0xFFFFFFFF;
  range_ /= total;
  return code_ / range_;
}

void RangeDecoder::Decode(std::uint32_t start, std::uint32_t size) {
  code_ -= start * range_;
  range_ *= size;
  Normalize();
}

bool RangeDecoder::DecodeBit(std::uint32_t size0) {
  const std::uint32_t bound = (range_ >> RangeEncoder::kBinaryBits) * size0;
  bool bit = false;
  if (code_ < bound) {
    range_ = bound;
  } else {
    code_ -= bound;
    range_ -= bound;
    bit = true;
  }
  Normalize();
  return bit;
}

void RangeDecoder::Normalize() {
  while (range_ < kTop) {
    code_ = (code_ << 8) | NextByte();
    range_ <<= 8;
  }
}

}  // namespace velmora::ppmd
