// SimdLevel: which of the x86 instruction-set kernels the storage layer may
// use for its hot byte loops (CRC-32 of check texts, AES deciphering of
// encrypted tables). The level is read from the processor once; tests lower
// it so that every kernel, the portable one included, runs on any machine.
// The portable code is the reference: every kernel gives the same bytes.
// Thread safety: all functions may be called from any thread; a limit set
// while other threads work applies to their next call.
#pragma once

namespace velmora {

enum class SimdLevel {
  kPortable = 0,
  // AES-NI, PCLMULQDQ and SSE4.1: 128-bit registers.
  kAesNi = 1,
  // VAES, VPCLMULQDQ and AVX2: 256-bit registers, two blocks per instruction.
  kVaes256 = 2,
  // VAES, VPCLMULQDQ and AVX-512 (F, BW, VL): four blocks per instruction.
  kAvx512 = 3,
};

// What this processor and operating system support (kPortable off x86-64).
SimdLevel DetectedSimdLevel();

// The detected level, but not above the limit.
SimdLevel ActiveSimdLevel();

// Caps the level used from now on; kAvx512 lifts the cap. For tests and for
// comparing kernels in benchmarks.
void LimitSimdLevel(SimdLevel limit);

}  // namespace velmora
