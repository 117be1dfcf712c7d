#include "net/core/urn.h"

namespace velmora::netcore {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int base32Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}
}  // namespace

QByteArray base32Encode(const QByteArray& data) {
  QByteArray out;
  out.reserve((data.size() * 8 + 4) / 5);
  quint32 buffer = 0;
  int bits = 0;
  for (const char byte : data) {
    buffer = (buffer << 8) | static_cast<quint8>(byte);
    bits += 8;
    while (bits >= 5) {
      out.append(kAlphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  if (bits > 0) out.append(kAlphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

QByteArray base32Decode(const QByteArray& text) {
  QByteArray out;
  out.reserve(text.size() * 5 / 8);
  quint32 buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = base32Value(c);
    if (value < 0) return {};
    buffer = (buffer << 5) | static_cast<quint32>(value);
    bits += 5;
    if (bits >= 8) {
      out.append(static_cast<char>((buffer >> (bits - 8)) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

QString sha1ToUrn(const QByteArray& sha1) {
  if (sha1.size() != kSha1Size) return {};
  return QStringLiteral("urn:sha1:") + QString::fromLatin1(base32Encode(sha1));
}

QByteArray urnToSha1(const QString& urn) {
  const QString text = urn.trimmed();
  QString body;
  if (text.startsWith(QLatin1String("urn:sha1:"), Qt::CaseInsensitive)) {
    body = text.mid(9);
    if (body.size() != kSha1Base32Size) return {};
  } else if (text.startsWith(QLatin1String("urn:bitprint:"), Qt::CaseInsensitive)) {
    body = text.mid(13);
    if (body.size() < kSha1Base32Size + 1 || body.at(kSha1Base32Size) != QLatin1Char('.')) {
      return {};
    }
    body.truncate(kSha1Base32Size);
  } else {
    return {};
  }
  const QByteArray raw = base32Decode(body.toLatin1());
  return raw.size() == kSha1Size ? raw : QByteArray();
}

}  // namespace velmora::netcore
