// The Gnutella 0.6 message layer: the 23-byte header (GUID, type, TTL, hops,
// little-endian payload length), framing of a byte stream into messages with a
// payload size limit, and the small payloads (Ping, Pong, Push, Bye). Query,
// query hit and routing table payloads have their own units. Pure functions
// and value types; nothing throws. Parsers return nothing for malformed input.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

#include "net/core/ggep.h"

namespace velmora::netcore {

enum class MessageType : quint8 {
  Ping = 0x00,
  Pong = 0x01,
  Bye = 0x02,
  RouteTableUpdate = 0x30,
  VendorMessage = 0x31,
  StandardVendorMessage = 0x32,
  Push = 0x40,
  Query = 0x80,
  QueryHit = 0x81,
};

constexpr int kHeaderSize = 23;
constexpr int kGuidSize = 16;
constexpr quint32 kMaxPayloadSize = 64 * 1024;  // larger messages drop the connection
constexpr quint8 kMaxTtl = 7;                   // TTL + hops beyond this is cut down
constexpr int kPongMinSize = 14;
constexpr int kPushMinSize = 26;

struct GnutellaMessage {
  QByteArray guid;  // kGuidSize bytes
  quint8 type = 0;
  quint8 ttl = 0;
  quint8 hops = 0;
  QByteArray payload;

  MessageType messageType() const { return static_cast<MessageType>(type); }
};

// A random GUID marked as from a modern servent (byte 8 = 0xFF, byte 15 = 0).
QByteArray newGuid();
QByteArray encodeMessage(const GnutellaMessage& message);
GnutellaMessage makeMessage(MessageType type, quint8 ttl, const QByteArray& payload,
                            const QByteArray& guid = {});

// Splits a byte stream into messages. A payload length above the limit is an
// error after which the stream cannot be trusted.
class MessageFramer {
 public:
  enum class Result { NeedMore, Message, Error };

  explicit MessageFramer(quint32 maxPayload = kMaxPayloadSize) : maxPayload_(maxPayload) {}
  void append(const QByteArray& data);
  Result next(GnutellaMessage* message, QString* error);
  qsizetype buffered() const { return buffer_.size() - pos_; }

 private:
  quint32 maxPayload_;
  QByteArray buffer_;
  qsizetype pos_ = 0;
};

struct Pong {
  quint16 port = 0;
  QHostAddress address;  // IPv4
  quint32 files = 0;
  quint32 kilobytes = 0;
  QList<GgepExtension> ggep;
  bool ultrapeer = false;  // GGEP "UP" present
  // Announced in "UP" by an ultrapeer (encode), read from it (parse).
  quint8 freeLeafSlots = 0;
  quint8 freeUltrapeerSlots = 0;
};
std::optional<Pong> parsePong(const QByteArray& payload);
QByteArray encodePong(const Pong& pong);  // adds "UP" when pong.ultrapeer

struct Push {
  QByteArray serventId;  // kGuidSize bytes: the servent asked to push
  quint32 fileIndex = 0;
  QHostAddress address;  // where to connect back to
  quint16 port = 0;
};
std::optional<Push> parsePush(const QByteArray& payload);
QByteArray encodePush(const Push& push);

struct Bye {
  quint16 code = 200;
  QString reason;
};
std::optional<Bye> parseBye(const QByteArray& payload);
QByteArray encodeBye(const Bye& bye);

// Little-endian and address helpers shared by the payload units.
quint16 readLe16(const char* p);
quint32 readLe32(const char* p);
void appendLe16(QByteArray* out, quint16 value);
void appendLe32(QByteArray* out, quint32 value);
QHostAddress readIPv4(const char* p);  // network byte order
void appendIPv4(QByteArray* out, const QHostAddress& address);

}  // namespace velmora::netcore
