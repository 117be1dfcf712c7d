#include "net/core/transfer/sha1_digest.h"

#include <cryptopp/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velmora::netcore {

namespace {
constexpr size_t kBlock = CryptoPP::SHA1::BLOCKSIZE;
constexpr size_t kStaging = 16 * 1024;  // a multiple of kBlock, stays in the CPU cache
}  // namespace

// Crypto++ hashes many blocks at once only from 4-byte aligned input and with
// nothing left over from the previous call; otherwise it copies and hashes
// block by block, at half the speed. Socket reads come in any size, so the
// partial block is kept here and unaligned runs go through an aligned buffer.
struct Sha1Digest::State {
  CryptoPP::SHA1 hash;
  alignas(16) unsigned char carry[kBlock];
  size_t carried = 0;
  alignas(16) unsigned char staging[kStaging];
};

Sha1Digest::Sha1Digest() : state_(std::make_unique<State>()) {}
Sha1Digest::~Sha1Digest() = default;
Sha1Digest::Sha1Digest(Sha1Digest&&) noexcept = default;
Sha1Digest& Sha1Digest::operator=(Sha1Digest&&) noexcept = default;

void Sha1Digest::add(QByteArrayView data) {
  State& s = *state_;
  auto in = reinterpret_cast<const unsigned char*>(data.data());
  auto left = static_cast<size_t>(data.size());
  if (s.carried > 0) {
    const size_t take = std::min(kBlock - s.carried, left);
    std::memcpy(s.carry + s.carried, in, take);
    s.carried += take;
    in += take;
    left -= take;
    if (s.carried < kBlock) return;
    s.hash.Update(s.carry, kBlock);
    s.carried = 0;
  }
  const size_t whole = left - left % kBlock;
  if (reinterpret_cast<std::uintptr_t>(in) % alignof(std::uint32_t) == 0) {
    if (whole > 0) s.hash.Update(in, whole);
  } else {
    for (size_t at = 0; at < whole; at += kStaging) {
      const size_t n = std::min(kStaging, whole - at);
      std::memcpy(s.staging, in + at, n);
      s.hash.Update(s.staging, n);
    }
  }
  in += whole;
  left -= whole;
  std::memcpy(s.carry, in, left);
  s.carried = left;
}

QByteArray Sha1Digest::result() const {
  // Finishing resets a Crypto++ hash: finish a copy so the running state stays.
  CryptoPP::SHA1 copy(state_->hash);
  copy.Update(state_->carry, state_->carried);
  QByteArray digest(CryptoPP::SHA1::DIGESTSIZE, Qt::Uninitialized);
  copy.Final(reinterpret_cast<CryptoPP::byte*>(digest.data()));
  return digest;
}

}  // namespace velmora::netcore
