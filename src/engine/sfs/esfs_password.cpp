#include "engine/sfs/esfs_password.h"

#include <chrono>
#include <cstring>
#include <random>

#include "engine/sfs/checksums.h"
#include "engine/sfs/sfs_cipher.h"
#include "engine/sfs/sfs_error.h"

namespace velmora::sfs {

namespace {

// Enciphers the recovery question; nothing reads the question back.
constexpr std::string_view kQuestionKeyText = "VelmoraStoreQuest";
constexpr auto kUnlockDelay = std::chrono::milliseconds(256);

void PutWord(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }

std::uint32_t GetWord(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

}  // namespace

PasswordBlock MakePasswordBlock(const std::string& password, const std::string& question,
                                const std::string& answer) {
  if (password.size() > kMaxPasswordLength) {
    RaiseSfsError("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
  }
  if (question.size() > kMaxQuestionLength) {
    RaiseSfsError("Question length should be shorter then " + std::to_string(kMaxQuestionLength));
  }
  PasswordBlock block{};
  std::random_device random;
  std::uniform_int_distribution<int> byte(1, 255);
  std::uint8_t* key = block.data() + kPbKey;
  for (int i = 0; i < kKeySize; ++i) key[i] = static_cast<std::uint8_t>(byte(random));
  PutWord(block.data() + kPbKeyCrc, Crc16Arc(key, kKeySize));
  if (!TSfsCipher::Encrypt(password, key, kKeySize)) {
    RaiseSfsError("MakePasswordBlock - encryption failed.");
  }
  if (!question.empty() && !answer.empty()) {
    std::memcpy(block.data() + kPbQuestion, question.data(), question.size());
    std::memcpy(block.data() + kPbRecoveryPassword, password.data(), password.size());
    TSfsCipher::Encrypt(kQuestionKeyText, block.data() + kPbQuestion, kMaxQuestionLength);
    PutWord(block.data() + kPbPasswordCrc, Crc16Arc(block.data() + kPbRecoveryPassword, kKeySize));
    TSfsCipher::Encrypt(answer, block.data() + kPbRecoveryPassword, kKeySize);
  }
  return block;
}

bool UnlockKey(const PasswordBlock& block, const std::string& password, std::string& key) {
  if (password.empty()) return false;
  std::array<std::uint8_t, kKeySize> plain{};
  const auto until = std::chrono::steady_clock::now() + kUnlockDelay;
  do {
    std::memcpy(plain.data(), block.data() + kPbKey, kKeySize);
    TSfsCipher::Decrypt(password, plain.data(), kKeySize);
    (void)Crc16Arc(plain.data(), kKeySize);
  } while (std::chrono::steady_clock::now() < until);
  std::memcpy(plain.data(), block.data() + kPbKey, kKeySize);
  if (!TSfsCipher::Decrypt(password, plain.data(), kKeySize)) return false;
  if (Crc16Arc(plain.data(), kKeySize) != GetWord(block.data() + kPbKeyCrc)) return false;
  key.assign(reinterpret_cast<const char*>(plain.data()), kKeySize);
  return true;
}

}  // namespace velmora::sfs
