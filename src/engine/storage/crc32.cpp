#include "engine/storage/crc32.h"

#include <algorithm>
#include <cstddef>

#include <zlib.h>

#include "engine/storage/simd_level.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmora {

namespace {

std::uint32_t ZlibCrc32(std::uint32_t crc, const std::uint8_t* at, std::size_t left) {
  uLong value = crc;
  while (left > 0) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    value = crc32(value, at, piece);
    at += piece;
    left -= piece;
  }
  return static_cast<std::uint32_t>(value);
}

#if defined(__x86_64__)
// Folding (carry-less multiply) as Intel's "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ" describes it for reflected CRCs. A 128-bit
// lane of data moved D bits further along the message becomes lane.low *
// k(D + 32) xor lane.high * k(D - 32), where k(n) is x^n mod P in the CRC's
// bit-reflected order, shifted left by one.
constexpr std::uint64_t K(unsigned n) {
  std::uint32_t r = 0x80000000u;  // x^0: reflected, the top bit is degree 0
  for (unsigned i = 0; i < n; ++i) r = (r & 1u) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  return static_cast<std::uint64_t>(r) << 1;
}
// The values the white paper lists for this polynomial.
static_assert(K(544) == 0x154442bd4 && K(480) == 0x1c6e41596);
static_assert(K(160) == 0x1751997d0 && K(96) == 0x0ccaa009e && K(64) == 0x163cd6124);
// Barrett reduction of the last 64 bits: P itself and floor(x^64 / P), reflected.
constexpr std::uint64_t kFold64 = K(64);
constexpr std::uint64_t kPoly = 0x1db710641;
constexpr std::uint64_t kMu = 0x1f7011641;

#define VELMORA_TARGET_CLMUL __attribute__((target("pclmul,sse4.1")))
#define VELMORA_TARGET_VPCLMUL256 __attribute__((target("pclmul,sse4.1,avx,avx2,vpclmulqdq")))
#define VELMORA_TARGET_VPCLMUL \
  __attribute__((target("pclmul,sse4.1,avx512f,avx512bw,avx512vl,vpclmulqdq")))

// Multiplies for folding a lane D bits further: low half, high half.
template <unsigned kBits>
constexpr std::uint64_t kFoldLow = K(kBits + 32);
template <unsigned kBits>
constexpr std::uint64_t kFoldHigh = K(kBits - 32);

template <unsigned kBits>
VELMORA_TARGET_CLMUL __m128i FoldBy() {
  return _mm_set_epi64x(static_cast<long long>(kFoldHigh<kBits>),
                        static_cast<long long>(kFoldLow<kBits>));
}

VELMORA_TARGET_CLMUL __m128i Fold(__m128i lane, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

VELMORA_TARGET_CLMUL __m128i Load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The CRC register after one last folded lane: 128 bits to 64 to 32.
VELMORA_TARGET_CLMUL std::uint32_t Reduce(__m128i x) {
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  const __m128i k128 = FoldBy<128>();
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k128, 0x10));
  const __m128i upper = _mm_srli_si128(x, 4);
  x = _mm_clmulepi64_si128(_mm_and_si128(x, low32),
                           _mm_set_epi64x(0, static_cast<long long>(kFold64)), 0x00);
  x = _mm_xor_si128(x, upper);
  const __m128i barrett =
      _mm_set_epi64x(static_cast<long long>(kMu), static_cast<long long>(kPoly));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// Four lanes in flight, then one, while 16 bytes are left. size >= 64.
// state is the inverted CRC register; at and size move past what was used.
VELMORA_TARGET_CLMUL std::uint32_t FoldClmul(std::uint32_t state, const std::uint8_t*& at,
                                             std::size_t& size) {
  __m128i x0 = _mm_xor_si128(Load(at), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x1 = Load(at + 16);
  __m128i x2 = Load(at + 32);
  __m128i x3 = Load(at + 48);
  at += 64;
  size -= 64;
  const __m128i k512 = FoldBy<512>();
  for (; size >= 64; at += 64, size -= 64) {
    x0 = Fold(x0, k512, Load(at));
    x1 = Fold(x1, k512, Load(at + 16));
    x2 = Fold(x2, k512, Load(at + 32));
    x3 = Fold(x3, k512, Load(at + 48));
  }
  const __m128i k128 = FoldBy<128>();
  __m128i x = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
  for (; size >= 16; at += 16, size -= 16) x = Fold(x, k128, Load(at));
  return Reduce(x);
}

VELMORA_TARGET_VPCLMUL256 __m256i Fold(__m256i lanes, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(lanes, k, 0x00),
                                           _mm256_clmulepi64_epi128(lanes, k, 0x11)),
                          next);
}

VELMORA_TARGET_VPCLMUL256 __m256i Load32(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// As FoldClmul with four 256-bit registers (128 bytes) in flight. size >= 128.
VELMORA_TARGET_VPCLMUL256 std::uint32_t FoldVpclmul256(std::uint32_t state, const std::uint8_t*& at,
                                                       std::size_t& size) {
  __m256i y0 =
      _mm256_xor_si256(Load32(at), _mm256_setr_epi32(static_cast<int>(state), 0, 0, 0, 0, 0, 0, 0));
  __m256i y1 = Load32(at + 32);
  __m256i y2 = Load32(at + 64);
  __m256i y3 = Load32(at + 96);
  at += 128;
  size -= 128;
  const __m256i k1024 = _mm256_broadcastsi128_si256(FoldBy<1024>());
  for (; size >= 128; at += 128, size -= 128) {
    y0 = Fold(y0, k1024, Load32(at));
    y1 = Fold(y1, k1024, Load32(at + 32));
    y2 = Fold(y2, k1024, Load32(at + 64));
    y3 = Fold(y3, k1024, Load32(at + 96));
  }
  const __m256i k256 = _mm256_broadcastsi128_si256(FoldBy<256>());
  __m256i y = Fold(Fold(Fold(y0, k256, y1), k256, y2), k256, y3);
  for (; size >= 32; at += 32, size -= 32) y = Fold(y, k256, Load32(at));
  // The low lane folds onto the high one, 128 bits further on.
  const __m128i k128 = FoldBy<128>();
  __m128i x = Fold(_mm256_castsi256_si128(y), k128, _mm256_extracti128_si256(y, 1));
  for (; size >= 16; at += 16, size -= 16) x = Fold(x, k128, Load(at));
  return Reduce(x);
}

VELMORA_TARGET_VPCLMUL __m512i Fold(__m512i lanes, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, k, 0x00),
                                   _mm512_clmulepi64_epi128(lanes, k, 0x11), next, 0x96);
}

// Every lane folded alike. (The zero-masked forms of AVX-512 intrinsics
// here and below: GCC 12 warns that the plain ones read an undefined value.)
template <unsigned kBits>
VELMORA_TARGET_VPCLMUL __m512i FoldEachBy() {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, FoldBy<kBits>());
}

VELMORA_TARGET_VPCLMUL __m512i Load64(const std::uint8_t* at) {
  return _mm512_loadu_si512(at);
}

// As FoldClmul with four 512-bit registers (256 bytes) in flight. size >= 256.
VELMORA_TARGET_VPCLMUL std::uint32_t FoldVpclmul(std::uint32_t state, const std::uint8_t*& at,
                                                 std::size_t& size) {
  __m512i z0 = _mm512_xor_si512(Load64(at), _mm512_maskz_set1_epi32(1, static_cast<int>(state)));
  __m512i z1 = Load64(at + 64);
  __m512i z2 = Load64(at + 128);
  __m512i z3 = Load64(at + 192);
  at += 256;
  size -= 256;
  const __m512i k2048 = FoldEachBy<2048>();
  for (; size >= 256; at += 256, size -= 256) {
    z0 = Fold(z0, k2048, Load64(at));
    z1 = Fold(z1, k2048, Load64(at + 64));
    z2 = Fold(z2, k2048, Load64(at + 128));
    z3 = Fold(z3, k2048, Load64(at + 192));
  }
  const __m512i k512 = FoldEachBy<512>();
  __m512i z = Fold(Fold(Fold(z0, k512, z1), k512, z2), k512, z3);
  for (; size >= 64; at += 64, size -= 64) z = Fold(z, k512, Load64(at));
  // Lanes 0, 1 and 2 fold onto lane 3: 384, 256 and 128 bits further on.
  const auto k = [](std::uint64_t value) { return static_cast<long long>(value); };
  const __m512i toLast =
      _mm512_set_epi64(0, 0, k(kFoldHigh<128>), k(kFoldLow<128>), k(kFoldHigh<256>),
                       k(kFoldLow<256>), k(kFoldHigh<384>), k(kFoldLow<384>));
  const __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(z, toLast, 0x00),
                                         _mm512_clmulepi64_epi128(z, toLast, 0x11));
  // Lane 3 as it is, then the four lanes xored together into lane 0.
  __m512i sum = _mm512_mask_blend_epi64(0xC0, moved, z);
  sum = _mm512_xor_si512(sum, _mm512_maskz_shuffle_i64x2(0xFF, sum, sum, 0x4E));
  sum = _mm512_xor_si512(sum, _mm512_maskz_shuffle_i64x2(0xFF, sum, sum, 0xB1));
  __m128i x = _mm512_maskz_extracti32x4_epi32(0xF, sum, 0);
  const __m128i k128 = FoldBy<128>();
  for (; size >= 16; at += 16, size -= 16) x = Fold(x, k128, Load(at));
  return Reduce(x);
}

// Below these sizes the folding set-up costs more than it saves.
constexpr std::size_t kClmulMinimum = 64;
constexpr std::size_t kVpclmul256Minimum = 128;
constexpr std::size_t kVpclmulMinimum = 256;
#endif

}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  const std::uint8_t* at = bytes.data();
  std::size_t size = bytes.size();
#if defined(__x86_64__)
  const SimdLevel level = ActiveSimdLevel();
  if (level >= SimdLevel::kAesNi && size >= kClmulMinimum) {
    const std::uint32_t state = ~crc;
    if (level >= SimdLevel::kAvx512 && size >= kVpclmulMinimum) {
      crc = ~FoldVpclmul(state, at, size);
    } else if (level >= SimdLevel::kVaes256 && size >= kVpclmul256Minimum) {
      crc = ~FoldVpclmul256(state, at, size);
    } else {
      crc = ~FoldClmul(state, at, size);
    }
  }
#endif
  return ZlibCrc32(crc, at, size);
}

}  // namespace velmora
