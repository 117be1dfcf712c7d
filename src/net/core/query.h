// Query and QueryHit payloads: building and parsing, with urn:sha1 (HUGE),
// GGEP extensions (hash "H", large file size "LF") and the XML metadata block
// of query hits (title, artist and the other attributes of audio and video
// files). Pure functions; nothing throws; parsers return nothing for
// malformed payloads. Names and texts from peers are returned as sent: the
// caller must never use them as paths.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

#include "net/core/ggep.h"
#include "net/core/servent_types.h"

namespace velmora::netcore {

// Bits of the query's first 16-bit field (the old minimum speed), read
// big-endian: the marker bit is the top bit of the first byte on the wire.
constexpr quint16 kQueryFlagNewFormat = 0x8000;  // the following bits are flags
constexpr quint16 kQueryFlagFirewalled = 0x4000;
constexpr quint16 kQueryFlagXml = 0x2000;
constexpr quint16 kQueryFlagLeafGuided = 0x1000;
constexpr quint16 kQueryFlagGgepH = 0x0800;

constexpr int kMaxQueryTextBytes = 1024;
constexpr qsizetype kMaxHitXmlBytes = 64 * 1024;
constexpr int kMaxHitRecords = 255;

struct Query {
  quint16 flags = kQueryFlagNewFormat | kQueryFlagXml;
  QString text;             // keywords; empty or "\\" for a hash-only query
  QList<QByteArray> sha1s;  // 20 raw bytes each
  QList<GgepExtension> ggep;

  bool senderFirewalled() const {
    return (flags & kQueryFlagNewFormat) && (flags & kQueryFlagFirewalled);
  }
  // The keywords with the placeholder of hash-only queries removed.
  QString keywords() const;
};
QByteArray encodeQuery(const Query& query);
std::optional<Query> parseQuery(const QByteArray& payload);

struct QueryHit {
  quint16 port = 0;
  QHostAddress address;  // IPv4
  quint32 speedKbps = 0;
  QList<HitFile> files;
  QByteArray vendor;  // 4 letters, empty when the hit had no trailer
  bool needsPush = false;
  bool busy = false;
  bool hasUploaded = false;
  QByteArray serventId;  // 16 bytes
  // Ultrapeers relaying pushes to a firewalled sender (GGEP "PUSH").
  QList<QPair<QHostAddress, quint16>> pushProxies;
};
// The files' schema and metadata become the XML block; files larger than
// 4 GiB carry their size in GGEP "LF".
QByteArray encodeQueryHit(const QueryHit& hit);
std::optional<QueryHit> parseQueryHit(const QByteArray& payload);

// XML metadata of a hit: one document per schema ("audios" holding "audio"
// elements with an "index" attribute naming the record). Exposed for tests.
QByteArray buildHitXml(const QList<HitFile>& files);
// Applies the XML block (possibly "{deflate}" or "{}" prefixed) to the files;
// false when it is not readable (the files are then left as they were).
bool applyHitXml(const QByteArray& block, QList<HitFile>* files);

}  // namespace velmora::netcore
