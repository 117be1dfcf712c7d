// urn:sha1 names of files (RFC 4648 base32 of the 20-byte SHA-1), as carried
// in queries, query hits, HTTP headers and routing tables. Pure functions;
// nothing throws.
#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::netcore {

constexpr int kSha1Size = 20;
constexpr int kSha1Base32Size = 32;

QByteArray base32Encode(const QByteArray& data);  // upper case, no padding
// Empty when the text holds a character outside the alphabet (any case).
QByteArray base32Decode(const QByteArray& text);

// "urn:sha1:<32 letters>" for 20 raw bytes; empty for anything else.
QString sha1ToUrn(const QByteArray& sha1);
// The 20 raw bytes of "urn:sha1:..." (any case, also the first half of
// "urn:bitprint:SHA1.TIGER"); empty when the text is not such a name.
QByteArray urnToSha1(const QString& urn);

}  // namespace velmora::netcore
