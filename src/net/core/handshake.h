// Handshake blocks of Gnutella 0.6 connections: a start line ("GNUTELLA
// CONNECT/0.6" or "GNUTELLA/0.6 200 OK") and header lines, ended by an empty
// line. The parser is incremental and bounded (block size, line length and
// header count) so a peer cannot make it grow without limit. Pure value types;
// nothing throws.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace velmora::netcore {

constexpr int kHandshakeMaxBytes = 16 * 1024;
constexpr int kHandshakeMaxLine = 4096;
constexpr int kHandshakeMaxHeaders = 100;

struct HandshakeBlock {
  QByteArray startLine;
  QList<QPair<QByteArray, QByteArray>> headers;  // as sent, values trimmed

  // The value of a header (name case-insensitive; repeated headers joined
  // with ","), or a null array when absent.
  QByteArray header(const QByteArray& name) const;
  bool hasHeader(const QByteArray& name) const { return !header(name).isNull(); }
  // True when the comma-separated header value lists `token` (any case).
  bool headerHasToken(const QByteArray& name, const QByteArray& token) const;
  // "True"/"False" headers; `fallback` when absent or neither.
  bool headerIsTrue(const QByteArray& name, bool fallback) const;
  bool isConnectRequest() const;  // "GNUTELLA CONNECT/0.6"
  // The status code of a response line ("GNUTELLA/0.6 200 OK"), -1 otherwise.
  int statusCode() const;
  void addHeader(const QByteArray& name, const QByteArray& value) { headers.append({name, value}); }
  QByteArray serialize() const;
};

class HandshakeParser {
 public:
  enum class Status { NeedMore, Done, Error };

  // Consumes bytes of `*buffer` up to and including the empty line that ends
  // the block; the rest stays in *buffer. After Done the parser is reset for
  // the next block by reset().
  Status feed(QByteArray* buffer);
  const HandshakeBlock& block() const { return block_; }
  QString error() const { return error_; }
  void reset();

 private:
  Status fail(const QString& text);

  HandshakeBlock block_;
  QString error_;
  int consumed_ = 0;
  bool haveStartLine_ = false;
};

// The host list of an X-Try-Ultrapeers / X-Try header: "ip:port" entries
// separated by commas (bounded to `limit` entries).
QList<QByteArray> splitHeaderList(const QByteArray& value, int limit = 50);

}  // namespace velmora::netcore
