// SeeContext: one cell of secondary escape estimation. It learns the escape
// frequency of the contexts that map to it: Mean() gives the current estimate
// (and lets the sum decay), Update() after a coded symbol sharpens the
// adaptation rate up to a limit, and an escape adds the coded total to Sum.
#pragma once

#include <cstdint>

namespace velmora::ppmd {

struct SeeContext {
  static constexpr unsigned kPeriodBits = 7;

  std::uint16_t sum = 0;
  std::uint8_t shift = 0;
  std::uint8_t count = 0;

  unsigned Mean() {
    const unsigned r = sum >> shift;
    sum = static_cast<std::uint16_t>(sum - r);
    return r + (r == 0 ? 1 : 0);
  }
  void Update() {
    if (shift < kPeriodBits && --count == 0) {
      sum = static_cast<std::uint16_t>(sum * 2);
      count = static_cast<std::uint8_t>(3 << shift++);
    }
  }
  void AddEscape(unsigned total) { sum = static_cast<std::uint16_t>(sum + total); }
};

}  // namespace velmora::ppmd
