#include "net/core/message.h"

#include <QRandomGenerator>

namespace velmora::netcore {

namespace {
constexpr int kGuidModernByte = 8;
constexpr int kGuidReservedByte = 15;
constexpr int kByeMaxReason = 1024;
}  // namespace

quint16 readLe16(const char* p) {
  return static_cast<quint16>(static_cast<quint8>(p[0]) | (static_cast<quint8>(p[1]) << 8));
}

quint32 readLe32(const char* p) {
  return static_cast<quint32>(static_cast<quint8>(p[0])) |
         (static_cast<quint32>(static_cast<quint8>(p[1])) << 8) |
         (static_cast<quint32>(static_cast<quint8>(p[2])) << 16) |
         (static_cast<quint32>(static_cast<quint8>(p[3])) << 24);
}

void appendLe16(QByteArray* out, quint16 value) {
  out->append(static_cast<char>(value & 0xFF));
  out->append(static_cast<char>(value >> 8));
}

void appendLe32(QByteArray* out, quint32 value) {
  for (int i = 0; i < 4; ++i) out->append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

QHostAddress readIPv4(const char* p) {
  const quint32 ip = (static_cast<quint32>(static_cast<quint8>(p[0])) << 24) |
                     (static_cast<quint32>(static_cast<quint8>(p[1])) << 16) |
                     (static_cast<quint32>(static_cast<quint8>(p[2])) << 8) |
                     static_cast<quint32>(static_cast<quint8>(p[3]));
  return QHostAddress(ip);
}

void appendIPv4(QByteArray* out, const QHostAddress& address) {
  bool ok = false;
  const quint32 ip = address.toIPv4Address(&ok);
  const quint32 value = ok ? ip : 0;
  for (int shift = 24; shift >= 0; shift -= 8)
    out->append(static_cast<char>((value >> shift) & 0xFF));
}

QByteArray newGuid() {
  QByteArray guid(kGuidSize, Qt::Uninitialized);
  QRandomGenerator::global()->generate(guid.begin(), guid.end());
  guid[kGuidModernByte] = static_cast<char>(0xFF);
  guid[kGuidReservedByte] = 0;
  return guid;
}

QByteArray encodeMessage(const GnutellaMessage& message) {
  QByteArray out;
  out.reserve(kHeaderSize + message.payload.size());
  QByteArray guid = message.guid.left(kGuidSize);
  guid.resize(kGuidSize, '\0');
  out.append(guid);
  out.append(static_cast<char>(message.type));
  out.append(static_cast<char>(message.ttl));
  out.append(static_cast<char>(message.hops));
  appendLe32(&out, static_cast<quint32>(message.payload.size()));
  out.append(message.payload);
  return out;
}

GnutellaMessage makeMessage(MessageType type, quint8 ttl, const QByteArray& payload,
                            const QByteArray& guid) {
  GnutellaMessage message;
  message.guid = guid.size() == kGuidSize ? guid : newGuid();
  message.type = static_cast<quint8>(type);
  message.ttl = ttl;
  message.hops = 0;
  message.payload = payload;
  return message;
}

void MessageFramer::append(const QByteArray& data) {
  if (pos_ > 0 && pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  }
  buffer_.append(data);
}

MessageFramer::Result MessageFramer::next(GnutellaMessage* message, QString* error) {
  if (buffer_.size() - pos_ < kHeaderSize) return Result::NeedMore;
  const char* header = buffer_.constData() + pos_;
  const quint32 length = readLe32(header + 19);
  if (length > maxPayload_) {
    if (error) *error = QStringLiteral("payload of %1 bytes exceeds the limit").arg(length);
    return Result::Error;
  }
  if (buffer_.size() - pos_ < kHeaderSize + static_cast<qsizetype>(length)) {
    return Result::NeedMore;
  }
  message->guid = QByteArray(header, kGuidSize);
  message->type = static_cast<quint8>(header[16]);
  message->ttl = static_cast<quint8>(header[17]);
  message->hops = static_cast<quint8>(header[18]);
  message->payload = QByteArray(header + kHeaderSize, static_cast<qsizetype>(length));
  pos_ += kHeaderSize + static_cast<qsizetype>(length);
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  } else if (pos_ > 256 * 1024) {
    buffer_.remove(0, pos_);
    pos_ = 0;
  }
  return Result::Message;
}

std::optional<Pong> parsePong(const QByteArray& payload) {
  if (payload.size() < kPongMinSize) return std::nullopt;
  const char* p = payload.constData();
  Pong pong;
  pong.port = readLe16(p);
  pong.address = readIPv4(p + 2);
  pong.files = readLe32(p + 6);
  pong.kilobytes = readLe32(p + 10);
  qsizetype pos = kPongMinSize;
  // Unknown trailing data is tolerated; a GGEP block must be well formed.
  if (pos < payload.size() && static_cast<quint8>(payload[pos]) == kGgepMagic) {
    auto ggep = parseGgep(payload, &pos);
    if (!ggep) return std::nullopt;
    pong.ggep = *ggep;
    if (const GgepExtension* up = findGgep(pong.ggep, "UP")) {
      pong.ultrapeer = true;
      if (up->data.size() >= 3) {
        pong.freeLeafSlots = static_cast<quint8>(up->data[1]);
        pong.freeUltrapeerSlots = static_cast<quint8>(up->data[2]);
      }
    }
  }
  return pong;
}

QByteArray encodePong(const Pong& pong) {
  QByteArray out;
  appendLe16(&out, pong.port);
  appendIPv4(&out, pong.address);
  appendLe32(&out, pong.files);
  appendLe32(&out, pong.kilobytes);
  QList<GgepExtension> ggep = pong.ggep;
  if (pong.ultrapeer && !findGgep(ggep, "UP")) {
    // Version, free leaf slots, free ultrapeer slots.
    QByteArray up(1, '\x01');
    up.append(static_cast<char>(pong.freeLeafSlots));
    up.append(static_cast<char>(pong.freeUltrapeerSlots));
    ggep.append({QByteArrayLiteral("UP"), up});
  }
  out.append(encodeGgep(ggep));
  return out;
}

std::optional<Push> parsePush(const QByteArray& payload) {
  if (payload.size() < kPushMinSize) return std::nullopt;
  const char* p = payload.constData();
  Push push;
  push.serventId = payload.left(kGuidSize);
  push.fileIndex = readLe32(p + 16);
  push.address = readIPv4(p + 20);
  push.port = readLe16(p + 24);
  if (push.port == 0) return std::nullopt;
  return push;
}

QByteArray encodePush(const Push& push) {
  QByteArray out = push.serventId.left(kGuidSize);
  out.resize(kGuidSize, '\0');
  appendLe32(&out, push.fileIndex);
  appendIPv4(&out, push.address);
  appendLe16(&out, push.port);
  return out;
}

std::optional<Bye> parseBye(const QByteArray& payload) {
  if (payload.size() < 2) return std::nullopt;
  Bye bye;
  bye.code = readLe16(payload.constData());
  QByteArray text = payload.mid(2, kByeMaxReason);
  const qsizetype nul = text.indexOf('\0');
  if (nul >= 0) text.truncate(nul);
  bye.reason = QString::fromUtf8(text).trimmed();
  return bye;
}

QByteArray encodeBye(const Bye& bye) {
  QByteArray out;
  appendLe16(&out, bye.code);
  out.append(bye.reason.toUtf8().left(kByeMaxReason));
  out.append('\0');
  return out;
}

}  // namespace velmora::netcore
