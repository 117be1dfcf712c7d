// GGEP extension blocks: a magic byte 0xC3 followed by extensions, each with
// a flag byte (last, COBS-encoded, deflated, id length), an id of 1-15 bytes,
// a length of 1-3 bytes of six bits each, and the data. Used in pongs, queries,
// query hit records and trailers. Pure functions; nothing throws.
#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace velmora::netcore {

constexpr quint8 kGgepMagic = 0xC3;
constexpr int kGgepMaxDataSize = (1 << 18) - 1;  // three six-bit length bytes
constexpr qsizetype kGgepMaxInflated = 64 * 1024;

struct GgepExtension {
  QByteArray id;
  QByteArray data;  // decoded (COBS and deflate undone)
};

// Parses one block starting at data[*pos] (the magic byte). On success *pos
// is just after the block. Nothing when the block is malformed.
std::optional<QList<GgepExtension>> parseGgep(const QByteArray& data, qsizetype* pos);
// Encodes a block; extensions larger than 64 bytes are deflated when that
// makes them smaller. Empty for an empty list or an invalid id.
QByteArray encodeGgep(const QList<GgepExtension>& extensions);
const GgepExtension* findGgep(const QList<GgepExtension>& extensions, const char* id);

// Consistent Overhead Byte Stuffing, used by GGEP to keep NULs out of data.
QByteArray cobsEncode(const QByteArray& data);
std::optional<QByteArray> cobsDecode(const QByteArray& data);

}  // namespace velmora::netcore
