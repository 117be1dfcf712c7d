#include "net/core/transfer/sha1_digest.h"

#include <cryptopp/sha.h>

namespace velmora::netcore {

struct Sha1Digest::State {
  CryptoPP::SHA1 hash;
};

Sha1Digest::Sha1Digest() : state_(std::make_unique<State>()) {}
Sha1Digest::~Sha1Digest() = default;
Sha1Digest::Sha1Digest(Sha1Digest&&) noexcept = default;
Sha1Digest& Sha1Digest::operator=(Sha1Digest&&) noexcept = default;

void Sha1Digest::add(QByteArrayView data) {
  if (data.isEmpty()) return;
  state_->hash.Update(reinterpret_cast<const CryptoPP::byte*>(data.data()),
                      static_cast<size_t>(data.size()));
}

QByteArray Sha1Digest::result() const {
  // Finishing resets a Crypto++ hash: finish a copy so the running state stays.
  CryptoPP::SHA1 copy(state_->hash);
  QByteArray digest(CryptoPP::SHA1::DIGESTSIZE, Qt::Uninitialized);
  copy.Final(reinterpret_cast<CryptoPP::byte*>(digest.data()));
  return digest;
}

}  // namespace velmora::netcore
