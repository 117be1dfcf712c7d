// Byte layout constants of the table files (.dat header, field headers,
// records, .idx file). doc/table-files.md describes the same layout; keep the
// two in step. All numbers in the files are little-endian.
#pragma once

#include <cstdint>

namespace velmora::table_format {

// Format versions (stored as a double).
constexpr double kCurrentVersion = 4.5;
constexpr double kDefaultOldVersion = 2.1;       // guess when offset 40 holds no version
constexpr double kShortLayoutMaxVersion = 4.49;  // up to this: short header layout
constexpr double kConvertBelowVersion = 2.199;   // below: converted at open
constexpr double kAutoCaseIndexBelowVersion = 2.099;
constexpr double kEightByteNullFlagsBelow = 1.24;
constexpr double kIndexOptionByteAbove = 2.199;
constexpr double kShortVersionLow = 1.11;  // offset 40 holds a version when in (low, high)
constexpr double kShortVersionHigh = 4.501;
constexpr double kCurrentVersionLow = 4.499;  // offset 268 holds 4.5 when in (low, high)
constexpr double kCurrentVersionHigh = 4.501;

// Table header, current layout.
constexpr int kHeaderSize = 284;
constexpr int kOffLastId = 0;
constexpr int kOffIdFieldName = 4;  // length byte + 255 characters
constexpr int kIdFieldNameBytes = 256;
constexpr int kOffFieldCount = 260;
constexpr int kOffRecordCount = 264;
constexpr int kOffVersion = 268;
constexpr int kOffIdMarker = 276;
constexpr int kOffCompression = 277;
constexpr int kOffEncrypted = 278;
constexpr int kOffChangeLow = 279;
constexpr int kOffChangeCount = 280;

// Table header, short layout.
constexpr int kShortHeaderSize = 56;
constexpr int kShortOffLastId = 0;
constexpr int kShortOffIdFieldName = 4;  // length byte + 23 characters
constexpr int kShortIdFieldNameBytes = 24;
constexpr int kShortOffFieldCount = 28;
constexpr int kShortOffRecordCount = 32;
constexpr int kShortOffReserved = 36;
constexpr int kShortOffVersion = 40;
constexpr int kShortOffIdMarker = 48;
constexpr int kShortOffCompression = 49;
constexpr int kShortOffEncrypted = 50;
constexpr int kShortOffChangeLow = 51;
constexpr int kShortOffChangeCount = 52;

// The detector reads the file longer than this before trusting offset 268.
constexpr int kMinLengthForCurrentVersion = 272;

constexpr std::uint8_t kMarkerIdShown = 0xF0;
constexpr std::uint8_t kMarkerIdHidden = 0xFC;

// Field headers.
constexpr int kFieldHeaderSize = 267;
constexpr int kFieldNameBytes = 256;
constexpr int kFieldOffType = 256;
constexpr int kFieldOffSize = 259;
constexpr int kFieldOffRequired = 263;
constexpr int kShortFieldHeaderSize = 32;
constexpr int kShortFieldNameBytes = 21;
constexpr int kShortFieldOffType = 21;
constexpr int kShortFieldOffSize = 24;
constexpr int kShortFieldOffRequired = 28;

// Records: field data, record ID, null flags, check text, padding.
constexpr int kRecordIdSize = 4;
constexpr int kOldNullFlagsSize = 8;
constexpr int kCheckTextSize = 13;
constexpr int kMinRecordTrailer = 32;
constexpr int kDatasetBufferExtra = 8;  // tail of a dataset record buffer, never stored
constexpr int kMaxRecordBuffer = 65535;

// Index file.
constexpr int kIdxHeaderSize = 16;
constexpr int kIdxOffChangeCount = 0;
constexpr int kIdxOffDefinitionCount = 4;
constexpr int kIdxOffVersion = 8;
constexpr int kIndexNameBytes = 256;
constexpr int kShortIndexNameBytes = 21;

// Flush journal: appended after the records while a flush overwrites records
// in place; entries (int32 record number + record), the table and field
// headers, then this trailer, which ends the file.
constexpr int kJournalTrailerSize = 32;
constexpr int kJournalOffMagic = 0;  // 8 bytes
constexpr int kJournalOffEntries = 8;
constexpr int kJournalOffHeaderBytes = 12;
constexpr int kJournalOffRecordSize = 16;
constexpr int kJournalOffCrc = 20;     // CRC-32 of entries and headers
constexpr int kJournalOffLength = 24;  // whole journal, trailer included
constexpr std::uint8_t kJournalMagic[8] = {'V', 'L', 'M', 'J', 'R', 'N', 'L', 1};

// Name limits.
constexpr int kMaxNameLength = 255;
constexpr int kMaxDefinitionNameLength = 253;
constexpr int kMaxShortIndexNameLength = 20;
constexpr int kMaxShortFieldNameLength = 20;
constexpr int kMaxShortIdNameLength = 23;

}  // namespace velmora::table_format
