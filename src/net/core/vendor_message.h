// Vendor messages (payload type 0x31): a vendor code, a selector and a
// version naming the message, then its data. The ones this servent speaks:
// Messages Supported (which others the peer understands), Hops Flow (how far
// queries sent to a leaf may have travelled), TCP Connect Back (a peer asks
// to be dialled so it learns whether it is reachable), and Push Proxy request
// and acknowledgement (an ultrapeer relays pushes for its firewalled leaf),
// Capabilities (named features with a version each).
// Pure functions; parsers return nothing for malformed payloads.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <optional>

namespace velmora::netcore {

struct VendorMessageId {
  QByteArray vendor;  // 4 bytes
  quint16 selector = 0;
  quint16 version = 0;

  bool sameKind(const VendorMessageId& other) const {
    return vendor == other.vendor && selector == other.selector;
  }
  bool operator==(const VendorMessageId&) const = default;
};

struct VendorMessage {
  VendorMessageId id;
  QByteArray data;
};

// The messages by their ids (the version is the one we write).
VendorMessageId messagesSupportedId();
VendorMessageId hopsFlowId();
VendorMessageId tcpConnectBackId();
VendorMessageId pushProxyRequestId();
VendorMessageId pushProxyAckId();
// Leaf-guided dynamic querying: an ultrapeer asks (GUID = the query's) how
// many results the leaf kept; the answer is a 16-bit count, 0xFFFF when the
// search is over.
VendorMessageId queryStatusRequestId();
VendorMessageId queryStatusResponseId();
constexpr quint16 kQueryStatusOver = 0xFFFF;
VendorMessageId capabilitiesId();

constexpr int kMaxCapabilities = 256;
struct Capability {
  QByteArray name;  // 4 bytes
  quint16 version = 0;
  bool operator==(const Capability&) const = default;
};
QByteArray encodeCapabilities(const QList<Capability>& capabilities);
std::optional<QList<Capability>> parseCapabilities(const QByteArray& data);

constexpr int kMaxSupportedEntries = 256;

std::optional<VendorMessage> parseVendorMessage(const QByteArray& payload);
QByteArray encodeVendorMessage(const VendorMessage& message);

QByteArray encodeMessagesSupported(const QList<VendorMessageId>& ids);
std::optional<QList<VendorMessageId>> parseMessagesSupported(const QByteArray& data);

std::optional<quint16> parseQueryStatus(const QByteArray& data);
QByteArray encodeQueryStatus(quint16 kept);

// TCP Connect Back: the port to dial. Push Proxy acknowledgement: where pushes go.
std::optional<quint16> parseConnectBackPort(const QByteArray& data);
QByteArray encodeConnectBackPort(quint16 port);
struct PushProxy {
  QHostAddress address;
  quint16 port = 0;
};
std::optional<PushProxy> parsePushProxyAck(const QByteArray& data);
QByteArray encodePushProxyAck(const PushProxy& proxy);

}  // namespace velmora::netcore
