// Byte layout of the single-file store (doc/single-file-store.md describes
// every field): the store header in page 0, the 32-byte page header, the
// directory entry, the part header and the password block. Every offset and
// code used by the store lives here.
#pragma once

#include <cstdint>

namespace velmora::sfs {

// Store header (first 256 bytes of page 0).
inline constexpr char kStoreSignature[] = "AASFSSGN";
inline constexpr int kHeaderSize = 256;
inline constexpr int kHdrSignature = 0;
inline constexpr int kHdrChecksum = 8;
inline constexpr int kHdrVersion = 12;
inline constexpr int kHdrPageSize = 16;
inline constexpr int kHdrExtentSize = 20;
inline constexpr int kHdrReservedPages = 24;
inline constexpr int kHdrGamPages = 28;
inline constexpr int kHdrPfsPages = 32;
inline constexpr int kHdrDirPages = 36;
inline constexpr int kHdrFirstDirPage = 40;
inline constexpr int kHdrDirEntries = 44;
inline constexpr int kHdrPageCount = 48;
inline constexpr int kHdrPassword = 52;
inline constexpr int kHdrHasPassword = 224;
inline constexpr std::uint32_t kVersionBits = 0x4007AE14;  // 2.12 as a float
inline constexpr int kMinPageSize = 600;
inline constexpr int kReservedPages = 1;

// Page header before every page's data except page 0.
inline constexpr int kPageHeaderSize = 32;
inline constexpr int kPhLink = 0;
inline constexpr int kPhChecksum = 4;
inline constexpr int kPhType = 8;
inline constexpr int kPhEncryption = 9;
inline constexpr int kPhChecksumKind = 10;

enum class PageType : std::uint8_t {
  kDirectory = 1,
  kGam = 2,
  kSgam = 3,
  kPfs = 4,
  kFileMap = 5,
  kFileData = 6,
};

inline constexpr std::uint8_t kEncryptionNone = 0;
inline constexpr std::uint8_t kEncryptionRijndael = 1;
inline constexpr std::uint8_t kChecksumXor = 0;
inline constexpr std::uint8_t kChecksumCrc16 = 1;
inline constexpr std::int32_t kNoPage = -1;

// Directory entry.
inline constexpr int kEntrySize = 512;
inline constexpr int kEnFirstMapPage = 0;
inline constexpr int kEnSizeLow = 4;
inline constexpr int kEnSizeHigh = 8;
inline constexpr int kEnCreated = 12;
inline constexpr int kEnWritten = 20;
inline constexpr int kEnAccessed = 28;
inline constexpr int kEnAttributes = 36;
inline constexpr int kEnParent = 40;
inline constexpr int kEnPassword = 48;
inline constexpr int kEnIsFolder = 220;
inline constexpr int kEnDeleted = 221;
inline constexpr int kEnHasPassword = 222;
inline constexpr int kEnName = 224;
inline constexpr int kEnNameWidth = 260;
inline constexpr int kMaxNameLength = 259;
inline constexpr std::int32_t kFolderAttribute = 16;
inline constexpr std::int32_t kRootIndex = -1;

// Part header at the start of every part file.
inline constexpr char kPartSignature[] = "AAMVHFSS";
inline constexpr int kPartHeaderSize = 280;
inline constexpr int kPhMaxPartSize = 8;
inline constexpr int kPhNextName = 16;
inline constexpr int kPhNextNameWidth = 261;
inline constexpr std::int64_t kMinPartData = 100;
inline constexpr std::int64_t kDefaultPartSize = 2147483647;

// Password block.
inline constexpr int kPasswordBlockSize = 172;
inline constexpr int kPbKey = 0;
inline constexpr int kPbRecoveryPassword = 32;
inline constexpr int kPbKeyCrc = 64;
inline constexpr int kPbPasswordCrc = 68;
inline constexpr int kPbQuestion = 72;
inline constexpr int kKeySize = 32;
inline constexpr int kMaxPasswordLength = 32;
inline constexpr int kMaxQuestionLength = 100;

// Last-error codes.
inline constexpr int kErrNotFound = -1;
inline constexpr int kErrNoMoreEntries = -5;
inline constexpr int kErrClosedSlot = -4;
inline constexpr int kErrUnknownHandle = -6;
inline constexpr int kErrHeaderRead = -7;
inline constexpr int kErrHeaderWrite = -8;
inline constexpr int kErrDataRead = -9;
inline constexpr int kErrDataWrite = -10;
inline constexpr int kErrChecksum = -11;
inline constexpr int kErrDecrypt = -12;
inline constexpr int kErrEncrypt = -13;
inline constexpr int kErrFileOpen = -16;
inline constexpr int kErrNoSpace = -17;

// Open modes of the store and of its files.
inline constexpr int kModeCreate = -1;
inline constexpr int kModeReadOnlyMask = 3;
inline constexpr int kModeExclusive = 16;

}  // namespace velmora::sfs
