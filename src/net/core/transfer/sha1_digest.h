// Sha1Digest: incremental SHA-1 of file contents (sharing, download checks).
// The one place that picks the implementation, since hashing bounds how fast
// a verified download can finish. One object per thread; nothing throws.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>

namespace velmora::netcore {

class Sha1Digest {
 public:
  void add(QByteArrayView data) { hash_.addData(data); }
  QByteArray result() const { return hash_.result(); }  // 20 bytes

 private:
  QCryptographicHash hash_{QCryptographicHash::Sha1};
};

}  // namespace velmora::netcore
