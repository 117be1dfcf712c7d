// Fuzz target for the transfer side's parsers of peer input: HTTP request
// and response heads, Range / Content-Range, X-Alt, X-Queue, GIV lines,
// upload targets, urn:sha1 texts and file names from query hits.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "net/core/transfer/http_message.h"
#include "net/core/transfer/safe_file_name.h"
#include "net/core/transfer/sha1_urn.h"

using namespace velmora::netcore;

// Each input is tried two ways: as a whole head through the request, response and GIV parsers, and
// as one raw value for the single-field parsers. __builtin_trap turns any broken invariant into a
// crash that the fuzzer records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  qsizetype headLength = 0;
  if (scanHead(bytes, headLength) == HeadScan::Complete) {
    const QByteArrayView head = QByteArrayView(bytes).first(headLength);
    if (const auto req = parseRequestHead(head)) {
      (void)req->keepAlive();
      (void)parseUploadTarget(req->target);
      ByteRange r;
      // The file size grows with the input length, so both satisfiable and unsatisfiable ranges
      // come up; a 10-byte input gives a 9770-byte file.
      const quint64 fileSize = static_cast<quint64>(size) * 977;
      if (parseRangeHeader(req->headers.value("Range").value_or(""), fileSize, r) ==
          RangeResult::Satisfiable) {
        // A satisfiable range must be ordered and must lie inside the file.
        if (r.first > r.last || r.last >= fileSize) __builtin_trap();
      }
      (void)parseAltLocations(req->headers.joined("X-Alt"));
    }
    if (const auto resp = parseResponseHead(head)) {
      (void)resp->keepAlive();
      if (const auto cr = parseContentRange(resp->headers.value("Content-Range").value_or(""))) {
        // A parsed Content-Range must never be reversed.
        if (cr->range.first > cr->range.last) __builtin_trap();
      }
      (void)parseQueueHeader(resp->headers.value("X-Queue").value_or(""));
      const QList<HostPort> alts = parseAltLocations(resp->headers.joined("X-Alt"));
      // The list stays capped at kMaxAltLocations, however many entries the header holds.
      if (alts.size() > kMaxAltLocations) __builtin_trap();
      (void)formatAltLocations(alts);
    }
    if (const auto giv = parseGiv(head)) {
      // Servent ids are always exactly 16 bytes.
      if (giv->serventId.size() != 16) __builtin_trap();
    }
  }

  // The same bytes as single header values and names.
  ByteRange r;
  (void)parseRangeHeader(bytes, 1000, r);
  (void)parseContentRange(bytes);
  (void)parseAltLocations(bytes);
  (void)parseQueueHeader(bytes);
  const QByteArray digest = parseSha1Urn(bytes);
  // A parsed urn is either empty, meaning refused, or a full digest.
  if (!digest.isEmpty() && digest.size() != kSha1Bytes) __builtin_trap();
  // Whatever the input, the cleaned name has no slash, is not "..", and fits kMaxFileNameBytes in
  // UTF-8.
  const QString name = safeFileName(QString::fromUtf8(bytes));
  if (name.contains(QLatin1Char('/')) || name == QLatin1String("..") ||
      name.toUtf8().size() > kMaxFileNameBytes) {
    __builtin_trap();
  }
  return 0;
}
