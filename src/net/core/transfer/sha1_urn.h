// Base32 (RFC 4648 alphabet, no padding) and "urn:sha1:" texts for 20-byte
// SHA-1 digests, as carried in query hits and HTTP headers. Pure functions;
// nothing throws.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace velmora::netcore {

constexpr int kSha1Bytes = 20;
constexpr int kSha1Base32Chars = 32;

QByteArray toBase32(QByteArrayView bytes);
// Decodes letters A-Z and digits 2-7 (either case); empty on any other character.
QByteArray fromBase32(QByteArrayView text);

// "urn:sha1:<32 base32 chars>" for a 20-byte digest.
QByteArray sha1Urn(const QByteArray& sha1);
// Accepts "urn:sha1:X", "sha1:X" (any case, base32) ; empty unless 20 bytes result.
QByteArray parseSha1Urn(QByteArrayView text);

}  // namespace velmora::netcore
