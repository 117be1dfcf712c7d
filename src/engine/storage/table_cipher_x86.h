// x86-64 kernels for TTableCipher: AES-256 with AES-NI (one block per
// instruction) or, for deciphering, VAES on 256-bit or 512-bit registers
// (two or four blocks per instruction), in the cipher's feedback chaining. The
// round keys are expanded here from the cipher's 32-byte key, since the
// block cipher library keeps its own schedule private. Only on x86-64; the
// caller checks ActiveSimdLevel() before using a kernel.
// Pure functions on the caller's memory; never throw.
#pragma once

#if defined(__x86_64__)

#include <cstddef>
#include <cstdint>

namespace velmora::table_cipher_x86 {

inline constexpr std::size_t kRounds = 14;

// The enciphering schedule and that of the equivalent inverse cipher, each
// in the order of use.
struct RoundKeys {
  alignas(16) std::uint8_t encipher[kRounds + 1][16];
  alignas(16) std::uint8_t decipher[kRounds + 1][16];
};

// Every function here needs SimdLevel::kAesNi, DecipherVaes256 kVaes256,
// DecipherVaes512 kAvx512.
// key holds 32 bytes.
void ExpandKeys(const std::uint8_t* key, RoundKeys& keys);

// One block, in and out 16 bytes (may be the same).
void EncipherBlock(const RoundKeys& keys, const std::uint8_t* in, std::uint8_t* out);

// Enciphers whole blocks in place: C = E(P xor F), then F = F xor C.
void EncipherAesNi(const RoundKeys& keys, std::uint8_t* feedback, std::uint8_t* data,
                   std::size_t blocks);

// Deciphers blocks whole 16-byte blocks of data in place: P = D(C) xor F,
// then F = F xor C. feedback holds F (16 bytes) on entry and on return.
void DecipherAesNi(const RoundKeys& keys, std::uint8_t* feedback, std::uint8_t* data,
                   std::size_t blocks);
void DecipherVaes256(const RoundKeys& keys, std::uint8_t* feedback, std::uint8_t* data,
                     std::size_t blocks);
void DecipherVaes512(const RoundKeys& keys, std::uint8_t* feedback, std::uint8_t* data,
                     std::size_t blocks);

}  // namespace velmora::table_cipher_x86

#endif
