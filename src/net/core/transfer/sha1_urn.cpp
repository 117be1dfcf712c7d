#include "net/core/transfer/sha1_urn.h"

namespace velmora::netcore {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr QByteArrayView kUrnPrefix = "urn:sha1:";
constexpr QByteArrayView kShortPrefix = "sha1:";

int base32Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix) {
  return text.size() >= prefix.size() &&
         text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}
}  // namespace

QByteArray toBase32(QByteArrayView bytes) {
  QByteArray out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  quint32 buffer = 0;
  int bits = 0;
  for (char byte : bytes) {
    buffer = (buffer << 8) | static_cast<quint8>(byte);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.append(kAlphabet[(buffer >> bits) & 0x1f]);
    }
  }
  if (bits > 0) out.append(kAlphabet[(buffer << (5 - bits)) & 0x1f]);
  return out;
}

QByteArray fromBase32(QByteArrayView text) {
  QByteArray out;
  out.reserve(text.size() * 5 / 8);
  quint32 buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base32Value(c);
    if (v < 0) return {};
    buffer = (buffer << 5) | static_cast<quint32>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.append(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

QByteArray sha1Urn(const QByteArray& sha1) {
  if (sha1.size() != kSha1Bytes) return {};
  return kUrnPrefix.toByteArray() + toBase32(sha1);
}

QByteArray parseSha1Urn(QByteArrayView text) {
  text = text.trimmed();
  if (startsWithNoCase(text, kUrnPrefix)) {
    text = text.sliced(kUrnPrefix.size());
  } else if (startsWithNoCase(text, kShortPrefix)) {
    text = text.sliced(kShortPrefix.size());
  } else {
    return {};
  }
  if (text.size() != kSha1Base32Chars) return {};
  QByteArray digest = fromBase32(text);
  return digest.size() == kSha1Bytes ? digest : QByteArray();
}

}  // namespace velmora::netcore
