#include "net/core/vendor_message.h"

#include "net/core/message.h"

namespace velmora::netcore {

namespace {
constexpr int kVendorHeaderSize = 8;
constexpr int kSupportedEntrySize = 8;
constexpr int kPushProxyAckSize = 6;
constexpr int kCapabilityEntrySize = 6;
}  // namespace

VendorMessageId messagesSupportedId() {
  return {QByteArray(4, '\0'), 0, 0};
}
VendorMessageId hopsFlowId() {
  return {QByteArrayLiteral("BEAR"), 4, 1};
}
VendorMessageId tcpConnectBackId() {
  return {QByteArrayLiteral("BEAR"), 7, 1};
}
VendorMessageId pushProxyRequestId() {
  return {QByteArrayLiteral("LIME"), 21, 1};
}
VendorMessageId pushProxyAckId() {
  return {QByteArrayLiteral("LIME"), 22, 2};
}

VendorMessageId queryStatusRequestId() {
  return {QByteArrayLiteral("BEAR"), 11, 1};
}
VendorMessageId queryStatusResponseId() {
  return {QByteArrayLiteral("BEAR"), 12, 1};
}

VendorMessageId capabilitiesId() {
  return {QByteArray(4, '\0'), 10, 0};
}

QByteArray encodeCapabilities(const QList<Capability>& capabilities) {
  QByteArray out;
  appendLe16(&out, static_cast<quint16>(capabilities.size()));
  for (const Capability& capability : capabilities) {
    QByteArray name = capability.name.left(4);
    name.resize(4, '\0');
    out.append(name);
    appendLe16(&out, capability.version);
  }
  return out;
}

std::optional<QList<Capability>> parseCapabilities(const QByteArray& data) {
  if (data.size() < 2) return std::nullopt;
  const int count = readLe16(data.constData());
  if (count > kMaxCapabilities || data.size() < 2 + count * kCapabilityEntrySize) {
    return std::nullopt;
  }
  QList<Capability> capabilities;
  for (int i = 0; i < count; ++i) {
    const char* p = data.constData() + 2 + i * kCapabilityEntrySize;
    capabilities.append({QByteArray(p, 4), readLe16(p + 4)});
  }
  return capabilities;
}

std::optional<quint16> parseQueryStatus(const QByteArray& data) {
  if (data.size() < 2) return std::nullopt;
  return readLe16(data.constData());
}

QByteArray encodeQueryStatus(quint16 kept) {
  QByteArray out;
  appendLe16(&out, kept);
  return out;
}

std::optional<VendorMessage> parseVendorMessage(const QByteArray& payload) {
  if (payload.size() < kVendorHeaderSize) return std::nullopt;
  VendorMessage message;
  message.id.vendor = payload.left(4);
  message.id.selector = readLe16(payload.constData() + 4);
  message.id.version = readLe16(payload.constData() + 6);
  message.data = payload.mid(kVendorHeaderSize);
  return message;
}

QByteArray encodeVendorMessage(const VendorMessage& message) {
  QByteArray out = message.id.vendor.left(4);
  out.resize(4, '\0');
  appendLe16(&out, message.id.selector);
  appendLe16(&out, message.id.version);
  out.append(message.data);
  return out;
}

QByteArray encodeMessagesSupported(const QList<VendorMessageId>& ids) {
  QByteArray out;
  appendLe16(&out, static_cast<quint16>(ids.size()));
  for (const VendorMessageId& id : ids) {
    QByteArray vendor = id.vendor.left(4);
    vendor.resize(4, '\0');
    out.append(vendor);
    appendLe16(&out, id.selector);
    appendLe16(&out, id.version);
  }
  return out;
}

std::optional<QList<VendorMessageId>> parseMessagesSupported(const QByteArray& data) {
  if (data.size() < 2) return std::nullopt;
  const int count = readLe16(data.constData());
  if (count > kMaxSupportedEntries || data.size() < 2 + count * kSupportedEntrySize) {
    return std::nullopt;
  }
  QList<VendorMessageId> ids;
  for (int i = 0; i < count; ++i) {
    const char* p = data.constData() + 2 + i * kSupportedEntrySize;
    ids.append({QByteArray(p, 4), readLe16(p + 4), readLe16(p + 6)});
  }
  return ids;
}

std::optional<quint16> parseConnectBackPort(const QByteArray& data) {
  if (data.size() < 2) return std::nullopt;
  const quint16 port = readLe16(data.constData());
  if (port == 0) return std::nullopt;
  return port;
}

QByteArray encodeConnectBackPort(quint16 port) {
  QByteArray out;
  appendLe16(&out, port);
  return out;
}

std::optional<PushProxy> parsePushProxyAck(const QByteArray& data) {
  if (data.size() < kPushProxyAckSize) return std::nullopt;
  PushProxy proxy;
  proxy.address = readIPv4(data.constData());
  proxy.port = readLe16(data.constData() + 4);
  if (proxy.port == 0) return std::nullopt;
  return proxy;
}

QByteArray encodePushProxyAck(const PushProxy& proxy) {
  QByteArray out;
  appendIPv4(&out, proxy.address);
  appendLe16(&out, proxy.port);
  return out;
}

}  // namespace velmora::netcore
