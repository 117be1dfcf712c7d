// zlib streams for compressed Gnutella connections ("deflate" on both sides)
// and bounded one-shot inflate for compressed blocks inside messages (GGEP,
// QRP patches, XML metadata). Inflation is always bounded so that a small
// hostile input cannot expand without limit.
//
// Ownership: each stream owns its zlib state (RAII). Not thread-safe. Nothing
// throws; failures are reported through return values.
#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

namespace velmora::netcore {

// Compresses one direction of a connection; each flush() ends on a byte
// boundary (Z_SYNC_FLUSH) so the peer can decode every message at once.
class DeflateStream {
 public:
  DeflateStream();
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  bool isValid() const;
  // Compresses `data` and flushes; returns the bytes to send.
  QByteArray compress(const QByteArray& data);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decompresses the other direction. feed() stores input; take() inflates at
// most `maxOut` bytes of it, so the caller can consume messages in between.
class InflateStream {
 public:
  InflateStream();
  ~InflateStream();
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  void feed(const QByteArray& data);
  // Appends up to maxOut inflated bytes to *out. False on a corrupt stream.
  bool take(QByteArray* out, qsizetype maxOut);
  bool hasPendingInput() const;
  bool hasError() const { return error_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  QByteArray pending_;
  qsizetype pendingPos_ = 0;
  bool error_ = false;
};

// One-shot zlib-format inflate; nothing when corrupt, truncated, or longer
// than maxOut.
std::optional<QByteArray> inflateBounded(const QByteArray& data, qsizetype maxOut);
// One-shot zlib-format deflate.
QByteArray deflateBytes(const QByteArray& data);

}  // namespace velmora::netcore
