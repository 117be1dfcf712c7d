// Byte layout constants of the BLOB files: T.bdf (fixed-size data blocks)
// and T.bif (the slots, run lists and free list, packed after a length
// field). doc/blob-files.md describes the same layout; keep the two in step.
// All numbers are little-endian.
#pragma once

#include <cstdint>

namespace velmora::blob_format {

constexpr std::int32_t kDefaultBlockSize = 512;

// Versions of the BLOB header file (the table's format version).
constexpr double kPackedFromVersion = 1.249;     // from here: length field + level 1 packing
constexpr double kSupportedFromVersion = 2.199;  // packed files below this are refused

// .bif: uint32 length L, then the content packed with level 1.
constexpr int kLengthFieldSize = 4;

// Content header.
constexpr int kHeaderSize = 24;
constexpr int kOffBlockSize = 0;
constexpr int kOffFreeRunCount = 4;
constexpr int kOffFieldsPerRecord = 8;
constexpr int kOffRecordCount = 12;
constexpr int kOffVersion = 16;

// Slot: parts count, parts offset, stored size, plain size, check text, 3 reserved.
constexpr int kSlotSize = 32;
constexpr int kSlotOffPartsCount = 0;
constexpr int kSlotOffPartsOffset = 4;
constexpr int kSlotOffStoredSize = 8;
constexpr int kSlotOffPlainSize = 12;
constexpr int kSlotOffCheckText = 16;
constexpr int kCheckTextBytes = 13;  // length byte + up to 12 characters

// Run: int32 start block, int32 block count.
constexpr int kRunSize = 8;

// A graphic value written with this prefix is stored without its first 8 bytes.
constexpr int kGraphicPrefixSize = 8;
constexpr int kGraphicMinSize = 10;

// Deflate can shrink data by at most about 1032:1; an unpacked size beyond
// this many times the packed size (plus a little) cannot be genuine.
constexpr std::int64_t kMaxInflateRatio = 1032;
constexpr std::int64_t kInflateSlack = 1024;

// Upper limit of a block size read from a file: bounds the buffer a write takes.
constexpr std::int32_t kMaxBlockSize = 64 << 20;

}  // namespace velmora::blob_format
