#include "engine/storage/ppmd_range_encoder.h"

namespace velmora::ppmd {

namespace {
constexpr std::uint32_t kTop = 1u << 24;
}

void RangeEncoder::Encode(std::uint32_t start, std::uint32_t size, std::uint32_t total) {
  range_ /= total;
  low_ += static_cast<std::uint64_t>(start) * range_;
  range_ *= size;
  Normalize();
}

void RangeEncoder::EncodeBit(std::uint32_t size0, bool bit) {
  const std::uint32_t bound = (range_ >> kBinaryBits) * size0;
  if (!bit) {
    range_ = bound;
  } else {
    low_ += bound;
    range_ -= bound;
  }
  Normalize();
}

void RangeEncoder::Flush() {
  for (int i = 0; i < 5; ++i) ShiftLow();
}

void RangeEncoder::Normalize() {
  while (range_ < kTop) {
    range_ <<= 8;
    ShiftLow();
  }
}

// A byte is held back while it may still take a carry: a run of 0xFF bytes
// waits behind it until a byte arrives that settles the carry.
void RangeEncoder::ShiftLow() {
  const auto low32 = static_cast<std::uint32_t>(low_);
  const auto carry = static_cast<std::uint8_t>(low_ >> 32);
  if (low32 < 0xFF000000u || carry != 0) {
    std::uint8_t byte = cache_;
    do {
      out_.push_back(static_cast<std::uint8_t>(byte + carry));
      byte = 0xFF;
    } while (--pending_ != 0);
    cache_ = static_cast<std::uint8_t>(low32 >> 24);
  }
  ++pending_;
  low_ = static_cast<std::uint32_t>(low32 << 8);
}

}  // namespace velmora::ppmd
