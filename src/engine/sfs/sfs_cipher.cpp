#include "engine/sfs/sfs_cipher.h"

#include <array>
#include <cstring>

#include <cryptopp/aes.h>
#include <cryptopp/ripemd.h>

namespace velmora::sfs {

namespace {

constexpr std::size_t kBlock = 16;
using Block = std::array<std::uint8_t, kBlock>;

struct Keys {
  CryptoPP::AES::Encryption encrypt;
  CryptoPP::AES::Decryption decrypt;
  Block feedback{};
};

bool SetUp(std::string_view keyText, Keys& keys) {
  if (keyText.empty()) return false;
  std::array<std::uint8_t, CryptoPP::RIPEMD256::DIGESTSIZE> key{};
  CryptoPP::RIPEMD256 hash;
  hash.CalculateDigest(key.data(), reinterpret_cast<const CryptoPP::byte*>(keyText.data()),
                       keyText.size());
  try {
    keys.encrypt.SetKey(key.data(), key.size());
    keys.decrypt.SetKey(key.data(), key.size());
  } catch (const CryptoPP::Exception&) {
    return false;
  }
  Block ones;
  ones.fill(0xFF);
  keys.encrypt.ProcessBlock(ones.data(), keys.feedback.data());
  return true;
}

void Tail(Keys& keys, std::uint8_t* data, std::size_t length) {
  Block stream{};
  keys.encrypt.ProcessBlock(keys.feedback.data(), stream.data());
  for (std::size_t i = 0; i < length; ++i) data[i] ^= stream[i];
}

}  // namespace

bool TSfsCipher::Encrypt(std::string_view keyText, std::uint8_t* data, std::size_t length) {
  Keys keys;
  if (!SetUp(keyText, keys)) return false;
  std::size_t at = 0;
  for (; at + kBlock <= length; at += kBlock) {
    Block in;
    for (std::size_t i = 0; i < kBlock; ++i) in[i] = data[at + i] ^ keys.feedback[i];
    keys.encrypt.ProcessBlock(in.data(), data + at);
    for (std::size_t i = 0; i < kBlock; ++i) keys.feedback[i] ^= data[at + i];
  }
  Tail(keys, data + at, length - at);
  return true;
}

bool TSfsCipher::Decrypt(std::string_view keyText, std::uint8_t* data, std::size_t length) {
  Keys keys;
  if (!SetUp(keyText, keys)) return false;
  std::size_t at = 0;
  for (; at + kBlock <= length; at += kBlock) {
    Block cipher;
    std::memcpy(cipher.data(), data + at, kBlock);
    keys.decrypt.ProcessBlock(cipher.data(), data + at);
    for (std::size_t i = 0; i < kBlock; ++i) {
      data[at + i] ^= keys.feedback[i];
      keys.feedback[i] ^= cipher[i];
    }
  }
  Tail(keys, data + at, length - at);
  return true;
}

}  // namespace velmora::sfs
