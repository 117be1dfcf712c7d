#include "engine/storage/simd_level.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace velmora {

namespace {

#if defined(__x86_64__)
bool Bit(unsigned value, int bit) {
  return ((value >> bit) & 1u) != 0;
}

// The register state the operating system saves on a thread switch: AVX
// and AVX-512 registers are usable only when it saves them.
std::uint64_t SavedRegisterState() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

SimdLevel Detect() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return SimdLevel::kPortable;
  const bool pclmul = Bit(c, 1);
  const bool sse41 = Bit(c, 19);
  const bool aes = Bit(c, 25);
  const bool osxsave = Bit(c, 27);
  const bool avx = Bit(c, 28);
  if (!pclmul || !sse41 || !aes) return SimdLevel::kPortable;
  if (!osxsave || !avx || __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return SimdLevel::kAesNi;
  const bool avx2 = Bit(b, 5);
  const bool avx512 = Bit(b, 16) && Bit(b, 30) && Bit(b, 31);  // F, BW, VL
  const bool vaes = Bit(c, 9);
  const bool vpclmul = Bit(c, 10);
  if (!vaes || !vpclmul) return SimdLevel::kAesNi;
  const std::uint64_t saved = SavedRegisterState();
  // The 128-bit registers and the upper halves of the 256-bit ones.
  constexpr std::uint64_t kAvxState = 0x06;
  // Those, the opmask registers and both halves of the 512-bit registers.
  constexpr std::uint64_t kAvx512State = 0xE6;
  if (avx512 && (saved & kAvx512State) == kAvx512State) return SimdLevel::kAvx512;
  if (avx2 && (saved & kAvxState) == kAvxState) return SimdLevel::kVaes256;
  return SimdLevel::kAesNi;
}
#else
SimdLevel Detect() {
  return SimdLevel::kPortable;
}
#endif

std::atomic<SimdLevel> limit{SimdLevel::kAvx512};

}  // namespace

SimdLevel DetectedSimdLevel() {
  static const SimdLevel detected = Detect();
  return detected;
}

SimdLevel ActiveSimdLevel() {
  return std::min(DetectedSimdLevel(), limit.load(std::memory_order_relaxed));
}

void LimitSimdLevel(SimdLevel cap) {
  limit.store(cap, std::memory_order_relaxed);
}

}  // namespace velmora
