// Parsers and builders for the HTTP/1.1 subset that peers use to move files:
// request and response heads with size limits, Range / Content-Range, the
// download mesh headers (X-Alt and X-Gnutella-Alternate-Location), the active
// queue header (X-Queue) and the GIV line of a pushed connection.
// Pure functions over bytes from the network: every input may be hostile.
// Nothing here throws; bad input gives an empty optional or an Invalid result.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <optional>

#include "net/core/transfer/transfer_types.h"

namespace velmora::netcore {

// Limits on what a peer may send us in one head.
constexpr qsizetype kMaxHttpHeadBytes = 16 * 1024;
constexpr int kMaxHttpHeaderLines = 64;
constexpr int kMaxAltLocations = 32;  // kept from one header

// Header fields in arrival order; names compare without letter case.
class HttpHeaders {
 public:
  void add(QByteArray name, QByteArray value);
  // The first value of `name`, or an empty optional.
  std::optional<QByteArray> value(QByteArrayView name) const;
  // Every value of `name` joined with ", " (the way HTTP folds repeated fields).
  QByteArray joined(QByteArrayView name) const;
  bool contains(QByteArrayView name) const { return value(name).has_value(); }
  const QList<QPair<QByteArray, QByteArray>>& fields() const { return fields_; }

 private:
  QList<QPair<QByteArray, QByteArray>> fields_;
};

struct HttpRequest {
  QByteArray method;     // "GET", "HEAD", ...
  QByteArray target;     // as sent, still percent-encoded
  int versionMinor = 1;  // HTTP/1.x
  HttpHeaders headers;
  bool keepAlive() const;  // HTTP/1.1 default unless "Connection: close"
};

struct HttpResponse {
  int status = 0;
  QByteArray reason;
  int versionMinor = 1;
  HttpHeaders headers;
  bool keepAlive() const;
};

enum class HeadScan { Incomplete, Complete, TooLarge };

// Looks for the blank line ending a head at the start of `buffer` ("\r\n\r\n",
// or bare "\n\n" from sloppy peers). On Complete, `headLength` is the number
// of bytes up to and including the blank line.
HeadScan scanHead(QByteArrayView buffer, qsizetype& headLength);

// Parses one complete head (as found by scanHead). Empty on malformed input.
std::optional<HttpRequest> parseRequestHead(QByteArrayView head);
std::optional<HttpResponse> parseResponseHead(QByteArrayView head);

// An inclusive byte range.
struct ByteRange {
  quint64 first = 0;
  quint64 last = 0;
  quint64 length() const { return last - first + 1; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeResult { None, Satisfiable, Unsatisfiable, Invalid };

// Interprets a Range header value for a file of `fileSize` bytes. Only the
// first range of a list is honoured. `out` is set when Satisfiable.
RangeResult parseRangeHeader(QByteArrayView value, quint64 fileSize, ByteRange& out);

struct ContentRange {
  ByteRange range;
  std::optional<quint64> total;  // empty for "/*"
};
// "bytes 0-99/1000" (also the older form without "bytes" or with "=").
std::optional<ContentRange> parseContentRange(QByteArrayView value);

// "1.2.3.4:6346, 5.6.7.8" (port 6346 when absent); entries that are not an
// IPv4 address with a non-zero port are skipped; at most kMaxAltLocations.
// Accepts the "http://host:port/uri-res/N2R?urn:sha1:..." form of the older header too.
QList<HostPort> parseAltLocations(QByteArrayView value);
QByteArray formatAltLocations(const QList<HostPort>& hosts);

// X-Queue: position=2,length=5,limit=4,pollMin=45,pollMax=120
struct QueueInfo {
  int position = 0;
  int length = 0;
  int limit = 0;
  int pollMinSeconds = 0;
  int pollMaxSeconds = 0;
};
std::optional<QueueInfo> parseQueueHeader(QByteArrayView value);
QByteArray formatQueueHeader(const QueueInfo& q);

// "GIV <index>:<32 hex digits>/<name>" followed by a blank line.
struct GivLine {
  quint32 index = 0;
  QByteArray serventId;  // 16 raw bytes
  QByteArray name;       // raw, untrusted
};
// `head` is the whole GIV head (scanHead on the bytes). Empty on malformed input.
std::optional<GivLine> parseGiv(QByteArrayView head);
QByteArray formatGiv(quint32 index, const QByteArray& serventId, const QString& name);

// Request targets we serve.
struct UploadTarget {
  std::optional<quint32> index;  // /get/<index>/<name>
  QByteArray sha1;               // /uri-res/N2R?urn:sha1:<base32>, 20 raw bytes
  QString name;                  // the decoded name of a /get/ request, untrusted
};
std::optional<UploadTarget> parseUploadTarget(QByteArrayView target);
QByteArray formatGetTarget(quint32 index, const QString& name);
QByteArray formatN2RTarget(const QByteArray& sha1);

}  // namespace velmora::netcore
