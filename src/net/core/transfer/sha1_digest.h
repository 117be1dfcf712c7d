// Sha1Digest: incremental SHA-1 of file contents (sharing, download checks).
// The one place that picks the implementation, since hashing bounds how fast
// a verified download can finish: Crypto++, which uses the CPU's SHA
// instructions where present (about twice as fast as QCryptographicHash here).
// One object per thread; nothing throws.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

namespace velmora::netcore {

class Sha1Digest {
 public:
  Sha1Digest();
  ~Sha1Digest();
  Sha1Digest(Sha1Digest&&) noexcept;
  Sha1Digest& operator=(Sha1Digest&&) noexcept;

  void add(QByteArrayView data);
  QByteArray result() const;  // 20 bytes; the state is kept, more may be added

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::netcore
