#include "engine/storage/table_cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/ripemd.h>

#include <algorithm>
#include <cstring>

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

struct TTableCipher::Keys {
  CryptoPP::AES::Encryption encipher;
  CryptoPP::AES::Decryption decipher;
  std::uint8_t initialFeedback[kBlock];

  // The tail of r < 16 bytes: xored with the first r bytes of E(F).
  void Tail(std::uint8_t* data, std::size_t size, const std::uint8_t* feedback) const {
    if (size == 0) return;
    std::uint8_t stream[kBlock];
    encipher.ProcessBlock(feedback, stream);
    XorInto(data, stream, size);
  }
};

TTableCipher::TTableCipher(std::string_view password) : keys_(std::make_unique<Keys>()) {
  std::uint8_t key[kKeySize];
  static_assert(CryptoPP::RIPEMD256::DIGESTSIZE == kKeySize);
  CryptoPP::RIPEMD256().CalculateDigest(
      key, reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size());
  keys_->encipher.SetKey(key, sizeof key);
  keys_->decipher.SetKey(key, sizeof key);
  std::uint8_t ones[kBlock];
  std::memset(ones, 0xFF, sizeof ones);
  keys_->encipher.ProcessBlock(ones, keys_->initialFeedback);
}

TTableCipher::~TTableCipher() = default;

void TTableCipher::Encipher(std::uint8_t* data, std::size_t size) const {
  std::uint8_t feedback[kBlock];
  std::memcpy(feedback, keys_->initialFeedback, kBlock);
  const std::size_t whole = size / kBlock * kBlock;
  for (std::size_t at = 0; at < whole; at += kBlock) {
    std::uint8_t* block = data + at;
    XorBlock(block, feedback, block);
    keys_->encipher.ProcessBlock(block);
    XorBlock(feedback, block, feedback);
  }
  keys_->Tail(data + whole, size - whole, feedback);
}

void TTableCipher::Decipher(std::uint8_t* data, std::size_t size) const {
  // The feedback of every block follows from the enciphered bytes alone, so
  // a batch of blocks is deciphered in one call, each xored with its own.
  std::uint8_t feedback[(kDecipherBatchBlocks + 1) * kBlock];
  std::memcpy(feedback, keys_->initialFeedback, kBlock);
  const std::size_t whole = size / kBlock * kBlock;
  for (std::size_t at = 0; at < whole;) {
    const std::size_t bytes = std::min(whole - at, kDecipherBatchBlocks * kBlock);
    std::uint8_t* batch = data + at;
    for (std::size_t b = 0; b < bytes; b += kBlock) {
      XorBlock(feedback + b, batch + b, feedback + b + kBlock);
    }
    keys_->decipher.AdvancedProcessBlocks(batch, feedback, batch, bytes, 0);
    std::memcpy(feedback, feedback + bytes, kBlock);
    at += bytes;
  }
  keys_->Tail(data + whole, size - whole, feedback);
}

}  // namespace velmora
