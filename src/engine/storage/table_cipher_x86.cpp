#include "engine/storage/table_cipher_x86.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace velmora::table_cipher_x86 {

namespace {

#define VELMORA_TARGET_AESNI __attribute__((target("aes,sse4.1")))
#define VELMORA_TARGET_VAES256 __attribute__((target("aes,sse4.1,avx,avx2,vaes")))
#define VELMORA_TARGET_VAES __attribute__((target("aes,sse4.1,avx512f,avx512bw,avx512vl,vaes")))

VELMORA_TARGET_AESNI __m128i Load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

VELMORA_TARGET_AESNI void Store(std::uint8_t* at, __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}

// One step of the AES-256 key expansion (the sequence Intel's AES-NI white
// paper gives): word i of the next key is word i of the key two steps back
// xored with all words before it and with the assist word.
VELMORA_TARGET_AESNI __m128i NextKey(__m128i twoBack, __m128i assist) {
  twoBack = _mm_xor_si128(twoBack, _mm_slli_si128(twoBack, 4));
  twoBack = _mm_xor_si128(twoBack, _mm_slli_si128(twoBack, 8));
  return _mm_xor_si128(twoBack, assist);
}

// Even keys take RotWord(SubWord) of the last word with the round constant,
// odd keys SubWord alone.
template <int kRoundConstant>
VELMORA_TARGET_AESNI __m128i EvenKey(__m128i twoBack, __m128i last) {
  return NextKey(twoBack, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(last, kRoundConstant), 0xFF));
}

VELMORA_TARGET_AESNI __m128i OddKey(__m128i twoBack, __m128i last) {
  return NextKey(twoBack, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(last, 0), 0xAA));
}

VELMORA_TARGET_AESNI void ExpandAesNi(const std::uint8_t* key, RoundKeys& keys) {
  __m128i enc[kRounds + 1];
  enc[0] = Load(key);
  enc[1] = Load(key + 16);
  enc[2] = EvenKey<0x01>(enc[0], enc[1]);
  enc[3] = OddKey(enc[1], enc[2]);
  enc[4] = EvenKey<0x02>(enc[2], enc[3]);
  enc[5] = OddKey(enc[3], enc[4]);
  enc[6] = EvenKey<0x04>(enc[4], enc[5]);
  enc[7] = OddKey(enc[5], enc[6]);
  enc[8] = EvenKey<0x08>(enc[6], enc[7]);
  enc[9] = OddKey(enc[7], enc[8]);
  enc[10] = EvenKey<0x10>(enc[8], enc[9]);
  enc[11] = OddKey(enc[9], enc[10]);
  enc[12] = EvenKey<0x20>(enc[10], enc[11]);
  enc[13] = OddKey(enc[11], enc[12]);
  enc[14] = EvenKey<0x40>(enc[12], enc[13]);
  for (std::size_t r = 0; r <= kRounds; ++r) Store(keys.encipher[r], enc[r]);
  // The equivalent inverse cipher: keys in reverse, the inner ones through
  // InvMixColumns.
  Store(keys.decipher[0], enc[kRounds]);
  for (std::size_t r = 1; r < kRounds; ++r) {
    Store(keys.decipher[r], _mm_aesimc_si128(enc[kRounds - r]));
  }
  Store(keys.decipher[kRounds], enc[0]);
}

struct RoundKeys128 {
  __m128i k[kRounds + 1];
};

VELMORA_TARGET_AESNI RoundKeys128 LoadKeys128(const std::uint8_t (&keys)[kRounds + 1][16]) {
  RoundKeys128 out;
#pragma GCC unroll 16
  for (std::size_t r = 0; r <= kRounds; ++r) out.k[r] = Load(keys[r]);
  return out;
}

VELMORA_TARGET_AESNI __m128i EncipherOne(const RoundKeys128& rk, __m128i block) {
  block = _mm_xor_si128(block, rk.k[0]);
#pragma GCC unroll 16
  for (std::size_t r = 1; r < kRounds; ++r) block = _mm_aesenc_si128(block, rk.k[r]);
  return _mm_aesenclast_si128(block, rk.k[kRounds]);
}

// Blocks at a time in the AES-NI kernel: enough to cover the latency of
// one round instruction. The loops over rounds and lanes are unrolled so
// that blocks and round keys stay in registers.
constexpr std::size_t kLanes128 = 8;

VELMORA_TARGET_AESNI void DecipherAesNiBlocks(const RoundKeys128& rk, __m128i& feedback,
                                              std::uint8_t* data, std::size_t blocks) {
  for (; blocks >= kLanes128; blocks -= kLanes128, data += kLanes128 * 16) {
    __m128i x[kLanes128];
    __m128i f[kLanes128];
#pragma GCC unroll 16
    for (std::size_t j = 0; j < kLanes128; ++j) {
      const __m128i c = Load(data + 16 * j);
      f[j] = feedback;
      feedback = _mm_xor_si128(feedback, c);
      x[j] = _mm_xor_si128(c, rk.k[0]);
    }
#pragma GCC unroll 16
    for (std::size_t r = 1; r < kRounds; ++r) {
#pragma GCC unroll 16
      for (std::size_t j = 0; j < kLanes128; ++j) x[j] = _mm_aesdec_si128(x[j], rk.k[r]);
    }
#pragma GCC unroll 16
    for (std::size_t j = 0; j < kLanes128; ++j) {
      Store(data + 16 * j, _mm_xor_si128(_mm_aesdeclast_si128(x[j], rk.k[kRounds]), f[j]));
    }
  }
  for (; blocks > 0; --blocks, data += 16) {
    const __m128i c = Load(data);
    __m128i x = _mm_xor_si128(c, rk.k[0]);
#pragma GCC unroll 16
    for (std::size_t r = 1; r < kRounds; ++r) x = _mm_aesdec_si128(x, rk.k[r]);
    Store(data, _mm_xor_si128(_mm_aesdeclast_si128(x, rk.k[kRounds]), feedback));
    feedback = _mm_xor_si128(feedback, c);
  }
}

// 256-bit registers hold two blocks: the feedback of the high one is that
// of the low one xor the low enciphered block.
struct RoundKeys256 {
  __m256i k[kRounds + 1];
};

VELMORA_TARGET_VAES256 RoundKeys256 LoadKeys256(const std::uint8_t (&keys)[kRounds + 1][16]) {
  RoundKeys256 out;
#pragma GCC unroll 16
  for (std::size_t r = 0; r <= kRounds; ++r) out.k[r] = _mm256_broadcastsi128_si256(Load(keys[r]));
  return out;
}

VELMORA_TARGET_VAES256 __m256i Load256(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Deciphers kRegisters * 2 blocks in place; feedback (F in both lanes) moves
// past them. The feedbacks come from the enciphered bytes, read again after
// the rounds, so that the rounds have all sixteen registers.
template <std::size_t kRegisters>
VELMORA_TARGET_VAES256 void DecipherVaes256Step(const RoundKeys256& rk, __m256i& feedback,
                                                std::uint8_t* data) {
  __m256i x[kRegisters];
#pragma GCC unroll 16
  for (std::size_t j = 0; j < kRegisters; ++j) {
    x[j] = _mm256_xor_si256(Load256(data + 32 * j), rk.k[0]);
  }
#pragma GCC unroll 16
  for (std::size_t r = 1; r < kRounds; ++r) {
#pragma GCC unroll 16
    for (std::size_t j = 0; j < kRegisters; ++j) x[j] = _mm256_aesdec_epi128(x[j], rk.k[r]);
  }
#pragma GCC unroll 16
  for (std::size_t j = 0; j < kRegisters; ++j) {
    const __m256i c = Load256(data + 32 * j);
    const __m256i lowUp = _mm256_permute2x128_si256(c, c, 0x08);  // (0, c.low)
    const __m256i mine = _mm256_xor_si256(feedback, lowUp);
    // F moves past both blocks: c.low xor c.high, in both lanes.
    const __m256i both = _mm256_xor_si256(c, lowUp);
    feedback = _mm256_xor_si256(feedback, _mm256_permute2x128_si256(both, both, 0x11));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + 32 * j),
                        _mm256_xor_si256(_mm256_aesdeclast_epi128(x[j], rk.k[kRounds]), mine));
  }
}

VELMORA_TARGET_VAES256 void RunDecipherVaes256(const RoundKeys& keys, std::uint8_t* feedback,
                                               std::uint8_t* data, std::size_t blocks) {
  const RoundKeys256 rk = LoadKeys256(keys.decipher);
  __m256i f = _mm256_broadcastsi128_si256(Load(feedback));
  // Eight registers cover the latency of a round; the rest in halving steps.
  for (; blocks >= 16; blocks -= 16, data += 16 * 16) DecipherVaes256Step<8>(rk, f, data);
  if (blocks >= 8) {
    DecipherVaes256Step<4>(rk, f, data);
    blocks -= 8;
    data += 8 * 16;
  }
  if (blocks >= 4) {
    DecipherVaes256Step<2>(rk, f, data);
    blocks -= 4;
    data += 4 * 16;
  }
  if (blocks >= 2) {
    DecipherVaes256Step<1>(rk, f, data);
    blocks -= 2;
    data += 2 * 16;
  }
  __m128i f128 = _mm256_castsi256_si128(f);
  DecipherAesNiBlocks(LoadKeys128(keys.decipher), f128, data, blocks);  // one block at most
  Store(feedback, f128);
}

// 512-bit registers hold four blocks. The feedback of block i is F xor the
// enciphered blocks before it, so a register's four feedbacks are the
// incoming F (in every lane) xor the exclusive prefix xor of its lanes.
VELMORA_TARGET_VAES __m512i LanesUp1(__m512i v) {
  return _mm512_maskz_alignr_epi64(0xFF, v, _mm512_setzero_si512(), 6);
}

VELMORA_TARGET_VAES __m512i LanesUp2(__m512i v) {
  return _mm512_maskz_alignr_epi64(0xFF, v, _mm512_setzero_si512(), 4);
}

// The last lane in all four (zero-masked forms: GCC 12 warns that the plain
// ones read an undefined value).
VELMORA_TARGET_VAES __m512i LastLaneEverywhere(__m512i v) {
  return _mm512_maskz_shuffle_i64x2(0xFF, v, v, 0xFF);
}

// The feedbacks of the four blocks in c; feedback moves past them.
VELMORA_TARGET_VAES __m512i Feedbacks(__m512i c, __m512i& feedback) {
  __m512i before = LanesUp1(c);
  before = _mm512_xor_si512(before, LanesUp1(before));
  before = _mm512_xor_si512(before, LanesUp2(before));
  const __m512i mine = _mm512_xor_si512(feedback, before);
  feedback = LastLaneEverywhere(_mm512_xor_si512(mine, c));
  return mine;
}

constexpr std::size_t kRegisters512 = 4;
constexpr std::size_t kBlocksPerRegister = 4;

VELMORA_TARGET_VAES void DecipherVaesBlocks(const RoundKeys& keys, __m128i& feedback128,
                                            std::uint8_t*& data, std::size_t& blocks) {
  __m512i rk[kRounds + 1];
#pragma GCC unroll 16
  for (std::size_t r = 0; r <= kRounds; ++r) {
    rk[r] = _mm512_maskz_broadcast_i32x4(0xFFFF, Load(keys.decipher[r]));
  }
  __m512i feedback = _mm512_maskz_broadcast_i32x4(0xFFFF, feedback128);
  constexpr std::size_t kStep = kRegisters512 * kBlocksPerRegister;
  for (; blocks >= kStep; blocks -= kStep, data += kStep * 16) {
    __m512i x[kRegisters512];
    __m512i f[kRegisters512];
#pragma GCC unroll 16
    for (std::size_t j = 0; j < kRegisters512; ++j) {
      const __m512i c = _mm512_loadu_si512(data + 64 * j);
      f[j] = Feedbacks(c, feedback);
      x[j] = _mm512_xor_si512(c, rk[0]);
    }
#pragma GCC unroll 16
    for (std::size_t r = 1; r < kRounds; ++r) {
#pragma GCC unroll 16
      for (std::size_t j = 0; j < kRegisters512; ++j) x[j] = _mm512_aesdec_epi128(x[j], rk[r]);
    }
#pragma GCC unroll 16
    for (std::size_t j = 0; j < kRegisters512; ++j) {
      _mm512_storeu_si512(data + 64 * j,
                          _mm512_xor_si512(_mm512_aesdeclast_epi128(x[j], rk[kRounds]), f[j]));
    }
  }
  for (; blocks >= kBlocksPerRegister;
       blocks -= kBlocksPerRegister, data += kBlocksPerRegister * 16) {
    const __m512i c = _mm512_loadu_si512(data);
    const __m512i f = Feedbacks(c, feedback);
    __m512i x = _mm512_xor_si512(c, rk[0]);
#pragma GCC unroll 16
    for (std::size_t r = 1; r < kRounds; ++r) x = _mm512_aesdec_epi128(x, rk[r]);
    _mm512_storeu_si512(data, _mm512_xor_si512(_mm512_aesdeclast_epi128(x, rk[kRounds]), f));
  }
  feedback128 = _mm512_maskz_extracti32x4_epi32(0xF, feedback, 0);
}

VELMORA_TARGET_AESNI void RunDecipherAesNi(const RoundKeys& keys, std::uint8_t* feedback,
                                           std::uint8_t* data, std::size_t blocks) {
  __m128i f = Load(feedback);
  DecipherAesNiBlocks(LoadKeys128(keys.decipher), f, data, blocks);
  Store(feedback, f);
}

// Each block depends on the one before: one at a time.
VELMORA_TARGET_AESNI void RunEncipherAesNi(const RoundKeys& keys, std::uint8_t* feedback,
                                           std::uint8_t* data, std::size_t blocks) {
  const RoundKeys128 rk = LoadKeys128(keys.encipher);
  __m128i f = Load(feedback);
  for (; blocks > 0; --blocks, data += 16) {
    const __m128i c = EncipherOne(rk, _mm_xor_si128(Load(data), f));
    Store(data, c);
    f = _mm_xor_si128(f, c);
  }
  Store(feedback, f);
}

VELMORA_TARGET_AESNI void RunEncipherBlock(const RoundKeys& keys, const std::uint8_t* in,
                                           std::uint8_t* out) {
  Store(out, EncipherOne(LoadKeys128(keys.encipher), Load(in)));
}

VELMORA_TARGET_VAES void RunDecipherVaes(const RoundKeys& keys, std::uint8_t* feedback,
                                         std::uint8_t* data, std::size_t blocks) {
  __m128i f = Load(feedback);
  DecipherVaesBlocks(keys, f, data, blocks);
  // Fewer than four blocks are left.
  DecipherAesNiBlocks(LoadKeys128(keys.decipher), f, data, blocks);
  Store(feedback, f);
}

}  // namespace

void ExpandKeys(const std::uint8_t* key, RoundKeys& keys) {
  ExpandAesNi(key, keys);
}

void EncipherBlock(const RoundKeys& keys, const std::uint8_t* in, std::uint8_t* out) {
  RunEncipherBlock(keys, in, out);
}

void EncipherAesNi(const RoundKeys& keys, std::uint8_t* feedback, std::uint8_t* data,
                   std::size_t blocks) {
  RunEncipherAesNi(keys, feedback, data, blocks);
}

void DecipherAesNi(const RoundKeys& keys, std::uint8_t* feedback, std::uint8_t* data,
                   std::size_t blocks) {
  RunDecipherAesNi(keys, feedback, data, blocks);
}

void DecipherVaes256(const RoundKeys& keys, std::uint8_t* feedback, std::uint8_t* data,
                     std::size_t blocks) {
  RunDecipherVaes256(keys, feedback, data, blocks);
}

void DecipherVaes512(const RoundKeys& keys, std::uint8_t* feedback, std::uint8_t* data,
                     std::size_t blocks) {
  RunDecipherVaes(keys, feedback, data, blocks);
}

}  // namespace velmora::table_cipher_x86

#endif
