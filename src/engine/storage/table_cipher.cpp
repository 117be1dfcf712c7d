#include "engine/storage/table_cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/ripemd.h>

#include <algorithm>
#include <cstring>

#include "engine/storage/simd_level.h"
#include "engine/storage/table_cipher_x86.h"

namespace velmora {

namespace {
constexpr std::size_t kBlock = TTableCipher::kBlockSize;
// Blocks deciphered in one call to the block cipher: their feedback values
// depend only on the enciphered bytes, so they can go through together.
constexpr std::size_t kDecipherBatchBlocks = 256;

void XorInto(std::uint8_t* target, const std::uint8_t* with, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) target[i] ^= with[i];
}

// One block xor another, into a third (any may be the same).
void XorBlock(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out) {
  std::uint64_t x[2];
  std::uint64_t y[2];
  std::memcpy(x, a, kBlock);
  std::memcpy(y, b, kBlock);
  x[0] ^= y[0];
  x[1] ^= y[1];
  std::memcpy(out, x, kBlock);
}
}  // namespace

// Crypto++ is the portable path; on x86-64 the same schedule is expanded for
// the AES-NI kernels, and SimdLevel picks one per call.
struct TTableCipher::Keys {
  CryptoPP::AES::Encryption encipher;
  CryptoPP::AES::Decryption decipher;
  std::uint8_t initialFeedback[kBlock];
#if defined(__x86_64__)
  // Expanded when the processor has AES-NI; the active level is never above that.
  table_cipher_x86::RoundKeys x86;
#endif

  void EncipherBlock(const std::uint8_t* in, std::uint8_t* out) const {
#if defined(__x86_64__)
    if (ActiveSimdLevel() >= SimdLevel::kAesNi) {
      table_cipher_x86::EncipherBlock(x86, in, out);
      return;
    }
#endif
    encipher.ProcessBlock(in, out);
  }

  // The tail of r < 16 bytes: xored with the first r bytes of E(F).
  void Tail(std::uint8_t* data, std::size_t size, const std::uint8_t* feedback) const {
    if (size == 0) return;
    std::uint8_t stream[kBlock];
    EncipherBlock(feedback, stream);
    XorInto(data, stream, size);
  }

  void EncipherPortable(std::uint8_t* data, std::size_t whole, std::uint8_t* feedback) const {
    for (std::size_t at = 0; at < whole; at += kBlock) {
      std::uint8_t* block = data + at;
      XorBlock(block, feedback, block);
      encipher.ProcessBlock(block);
      XorBlock(feedback, block, feedback);
    }
  }

  // The feedback of every block follows from the enciphered bytes alone, so
  // a batch of blocks is deciphered in one call, each xored with its own.
  void DecipherPortable(std::uint8_t* data, std::size_t whole, std::uint8_t* feedback) const {
    std::uint8_t batchFeedback[(kDecipherBatchBlocks + 1) * kBlock];
    std::memcpy(batchFeedback, feedback, kBlock);
    for (std::size_t at = 0; at < whole;) {
      const std::size_t bytes = std::min(whole - at, kDecipherBatchBlocks * kBlock);
      std::uint8_t* batch = data + at;
      for (std::size_t b = 0; b < bytes; b += kBlock) {
        XorBlock(batchFeedback + b, batch + b, batchFeedback + b + kBlock);
      }
      decipher.AdvancedProcessBlocks(batch, batchFeedback, batch, bytes, 0);
      std::memcpy(batchFeedback, batchFeedback + bytes, kBlock);
      at += bytes;
    }
    std::memcpy(feedback, batchFeedback, kBlock);
  }
};

TTableCipher::TTableCipher(std::string_view password) : keys_(std::make_unique<Keys>()) {
  std::uint8_t key[kKeySize];
  static_assert(CryptoPP::RIPEMD256::DIGESTSIZE == kKeySize);
  CryptoPP::RIPEMD256().CalculateDigest(
      key, reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size());
  keys_->encipher.SetKey(key, sizeof key);
  keys_->decipher.SetKey(key, sizeof key);
#if defined(__x86_64__)
  if (DetectedSimdLevel() >= SimdLevel::kAesNi) table_cipher_x86::ExpandKeys(key, keys_->x86);
#endif
  std::uint8_t ones[kBlock];
  std::memset(ones, 0xFF, sizeof ones);
  keys_->encipher.ProcessBlock(ones, keys_->initialFeedback);
}

TTableCipher::~TTableCipher() = default;

void TTableCipher::Encipher(std::uint8_t* data, std::size_t size) const {
  std::uint8_t feedback[kBlock];
  std::memcpy(feedback, keys_->initialFeedback, kBlock);
  const std::size_t whole = size / kBlock * kBlock;
#if defined(__x86_64__)
  if (ActiveSimdLevel() >= SimdLevel::kAesNi) {
    table_cipher_x86::EncipherAesNi(keys_->x86, feedback, data, whole / kBlock);
  } else {
    keys_->EncipherPortable(data, whole, feedback);
  }
#else
  keys_->EncipherPortable(data, whole, feedback);
#endif
  keys_->Tail(data + whole, size - whole, feedback);
}

void TTableCipher::Decipher(std::uint8_t* data, std::size_t size) const {
  std::uint8_t feedback[kBlock];
  std::memcpy(feedback, keys_->initialFeedback, kBlock);
  const std::size_t whole = size / kBlock * kBlock;
#if defined(__x86_64__)
  switch (ActiveSimdLevel()) {
    case SimdLevel::kAvx512:
      table_cipher_x86::DecipherVaes512(keys_->x86, feedback, data, whole / kBlock);
      break;
    case SimdLevel::kVaes256:
      table_cipher_x86::DecipherVaes256(keys_->x86, feedback, data, whole / kBlock);
      break;
    case SimdLevel::kAesNi:
      table_cipher_x86::DecipherAesNi(keys_->x86, feedback, data, whole / kBlock);
      break;
    case SimdLevel::kPortable:
      keys_->DecipherPortable(data, whole, feedback);
      break;
  }
#else
  keys_->DecipherPortable(data, whole, feedback);
#endif
  keys_->Tail(data + whole, size - whole, feedback);
}

}  // namespace velmora
