#include "net/core/ggep.h"

#include "net/core/deflate_stream.h"

namespace velmora::netcore {

namespace {
constexpr quint8 kFlagLast = 0x80;
constexpr quint8 kFlagCobs = 0x40;
constexpr quint8 kFlagDeflate = 0x20;
constexpr quint8 kFlagReserved = 0x10;
constexpr quint8 kIdLengthMask = 0x0F;
constexpr quint8 kLengthMore = 0x80;
constexpr quint8 kLengthLast = 0x40;
constexpr int kDeflateThreshold = 64;
}  // namespace

std::optional<QList<GgepExtension>> parseGgep(const QByteArray& data, qsizetype* pos) {
  qsizetype p = *pos;
  if (p >= data.size() || static_cast<quint8>(data[p]) != kGgepMagic) return std::nullopt;
  ++p;
  QList<GgepExtension> result;
  for (;;) {
    if (p >= data.size()) return std::nullopt;
    const quint8 flags = static_cast<quint8>(data[p++]);
    if (flags & kFlagReserved) return std::nullopt;
    const int idLength = flags & kIdLengthMask;
    if (idLength == 0 || p + idLength > data.size()) return std::nullopt;
    GgepExtension ext;
    ext.id = data.mid(p, idLength);
    p += idLength;
    int length = 0;
    bool ended = false;
    for (int i = 0; i < 3 && p < data.size(); ++i) {
      const quint8 b = static_cast<quint8>(data[p++]);
      length = (length << 6) | (b & 0x3F);
      if (b & kLengthLast) {
        ended = true;
        break;
      }
      if (!(b & kLengthMore)) return std::nullopt;
    }
    if (!ended || p + length > data.size()) return std::nullopt;
    QByteArray payload = data.mid(p, length);
    p += length;
    if (flags & kFlagCobs) {
      auto decoded = cobsDecode(payload);
      if (!decoded) return std::nullopt;
      payload = *decoded;
    }
    if (flags & kFlagDeflate) {
      auto inflated = inflateBounded(payload, kGgepMaxInflated);
      if (!inflated) return std::nullopt;
      payload = *inflated;
    }
    ext.data = payload;
    result.append(ext);
    if (flags & kFlagLast) break;
  }
  *pos = p;
  return result;
}

QByteArray encodeGgep(const QList<GgepExtension>& extensions) {
  if (extensions.isEmpty()) return {};
  QByteArray out(1, static_cast<char>(kGgepMagic));
  for (qsizetype i = 0; i < extensions.size(); ++i) {
    const GgepExtension& ext = extensions[i];
    if (ext.id.isEmpty() || ext.id.size() > kIdLengthMask || ext.id.contains('\0')) return {};
    quint8 flags = static_cast<quint8>(ext.id.size());
    QByteArray payload = ext.data;
    if (payload.size() > kDeflateThreshold) {
      const QByteArray packed = deflateBytes(payload);
      if (!packed.isEmpty() && packed.size() < payload.size()) {
        payload = packed;
        flags |= kFlagDeflate;
      }
    }
    // Keep NULs out of the data: hit records are NUL-delimited.
    if (payload.contains('\0')) {
      payload = cobsEncode(payload);
      flags |= kFlagCobs;
    }
    if (payload.size() > kGgepMaxDataSize) return {};
    if (i + 1 == extensions.size()) flags |= kFlagLast;
    out.append(static_cast<char>(flags));
    out.append(ext.id);
    const int length = static_cast<int>(payload.size());
    if (length >= (1 << 12)) {
      out.append(static_cast<char>(kLengthMore | ((length >> 12) & 0x3F)));
      out.append(static_cast<char>(kLengthMore | ((length >> 6) & 0x3F)));
    } else if (length >= (1 << 6)) {
      out.append(static_cast<char>(kLengthMore | ((length >> 6) & 0x3F)));
    }
    out.append(static_cast<char>(kLengthLast | (length & 0x3F)));
    out.append(payload);
  }
  return out;
}

const GgepExtension* findGgep(const QList<GgepExtension>& extensions, const char* id) {
  for (const GgepExtension& ext : extensions) {
    if (ext.id == id) return &ext;
  }
  return nullptr;
}

QByteArray cobsEncode(const QByteArray& data) {
  QByteArray out;
  out.reserve(data.size() + data.size() / 254 + 2);
  qsizetype codeIndex = 0;
  out.append('\0');
  quint8 code = 1;
  for (const char c : data) {
    if (c == '\0') {
      out[codeIndex] = static_cast<char>(code);
      codeIndex = out.size();
      out.append('\0');
      code = 1;
      continue;
    }
    out.append(c);
    if (++code == 0xFF) {
      out[codeIndex] = static_cast<char>(code);
      codeIndex = out.size();
      out.append('\0');
      code = 1;
    }
  }
  out[codeIndex] = static_cast<char>(code);
  return out;
}

std::optional<QByteArray> cobsDecode(const QByteArray& data) {
  QByteArray out;
  out.reserve(data.size());
  qsizetype p = 0;
  while (p < data.size()) {
    const quint8 code = static_cast<quint8>(data[p++]);
    if (code == 0) return std::nullopt;
    for (int i = 1; i < code; ++i) {
      if (p >= data.size()) return std::nullopt;
      if (data[p] == '\0') return std::nullopt;
      out.append(data[p++]);
    }
    if (code != 0xFF && p < data.size()) out.append('\0');
  }
  return out;
}

}  // namespace velmora::netcore
