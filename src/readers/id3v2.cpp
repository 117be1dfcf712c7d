#include "readers/id3v2.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "readers/read_only_file.h"
#include "readers/text_encoding.h"

namespace velmora {

namespace {

using readers::BigEndian32;

constexpr std::size_t kSlotCount = 10;
using Slots = std::array<std::string, kSlotCount>;  // empty string = slot never filled

// Frame identifiers per slot: title, artist, album, year, genre, language, then the
// fall-backs for year, artist, title and album.
constexpr std::array<std::string_view, kSlotCount> kFrames23 = {
    "TIT2", "TPE1", "TALB", "TYER", "TCON", "TLAN", "TDRC", "TOPE", "TIT1", "TOAL"};
constexpr std::array<std::string_view, kSlotCount> kFrames22 = {"TT2", "TP1", "TAL", "TYE", "TCO",
                                                                "TLA", "TOR", "TOA", "TT1", "TOT"};
enum Slot : std::size_t {
  kTitle,
  kArtist,
  kAlbum,
  kYear,
  kGenre,
  kLanguage,
  kRecordingTime,
  kOriginalArtist,
  kContentGroup,
  kOriginalAlbum
};

enum class TextEncoding : unsigned char { kLatin1 = 0, kUtf16 = 1, kUtf16BigEndian = 2, kUtf8 = 3 };

constexpr std::uint8_t kFooterFlag = 0x10;
constexpr std::uint8_t kExtendedHeaderFlag = 0x40;
constexpr std::uint8_t kUnsynchronisationFlag = 0x80;
// Second frame flag byte.
constexpr std::uint8_t kV23Compressed = 0x80;
constexpr std::uint8_t kV23Encrypted = 0x40;
constexpr std::uint8_t kV24Compressed = 0x08;
constexpr std::uint8_t kV24Encrypted = 0x04;
constexpr std::uint8_t kV24Unsynchronised = 0x02;
constexpr std::uint8_t kV24DataLength = 0x01;
constexpr std::size_t kV24DataLengthSize = 4;
// Real tags hold a few dozen frames; this bounds the work on a hostile one.
constexpr int kMaxFrames = 65536;

std::uint32_t SyncSafe32(const unsigned char* p) {
  return (std::uint32_t{p[0] & 0x7Fu} << 21) | (std::uint32_t{p[1] & 0x7Fu} << 14) |
         (std::uint32_t{p[2] & 0x7Fu} << 7) | std::uint32_t{p[3] & 0x7Fu};
}

// Undoes unsynchronisation: every FF 00 pair stands for FF.
std::string Resynchronise(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    out += data[i];
    if (static_cast<unsigned char>(data[i]) == 0xFF && i + 1 < data.size() && data[i + 1] == 0) ++i;
  }
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

std::string_view UpToZero(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// UTF-8 text of a slot: the encoding byte, then the text up to its terminator.
std::string SlotText(const std::string& slot) {
  if (slot.empty()) return {};
  const auto encoding = static_cast<TextEncoding>(slot[0]);
  std::string_view data = std::string_view(slot).substr(1);
  std::string text;
  switch (encoding) {
    case TextEncoding::kLatin1:
      text = readers::Latin1ToUtf8(UpToZero(data));
      break;
    case TextEncoding::kUtf16:
    case TextEncoding::kUtf16BigEndian: {
      bool bigEndian = encoding == TextEncoding::kUtf16BigEndian;
      if (data.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(data[0]);
        const auto b1 = static_cast<unsigned char>(data[1]);
        if (b0 == 0xFF && b1 == 0xFE) {
          bigEndian = false;
          data.remove_prefix(2);
        } else if (b0 == 0xFE && b1 == 0xFF) {
          bigEndian = true;
          data.remove_prefix(2);
        }
      }
      text = readers::Utf16ToUtf8(data, bigEndian);
      break;
    }
    case TextEncoding::kUtf8:
      data = UpToZero(data);
      if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
      text = readers::SanitizeUtf8(data);
      break;
    default:
      return {};
  }
  return std::string(TrimBlanks(text));
}

// The first `count` code points of UTF-8 text.
std::string FirstCharacters(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return text.substr(0, end);
}

void WalkFrames(const readers::ReadOnlyFile& file, std::uint8_t version, std::uint8_t tagFlags,
                std::int64_t tagSize, Slots& slots) {
  const std::size_t headerSize = version == 2 ? 6 : 10;
  const std::size_t idLength = version == 2 ? 3 : 4;
  const auto& frameIds = version == 2 ? kFrames22 : kFrames23;
  std::int64_t position = static_cast<std::int64_t>(kId3v2HeaderSize);

  if (version >= 3 && (tagFlags & kExtendedHeaderFlag) != 0) {
    unsigned char extended[4];
    if (!file.ReadExact(position, extended, sizeof extended)) return;
    // 2.3 counts the bytes after the size field, 2.4 the whole extended header.
    position +=
        version == 3 ? 4 + std::int64_t{BigEndian32(extended)} : std::int64_t{SyncSafe32(extended)};
  }

  for (int frames = 0; frames < kMaxFrames && position < tagSize && position < file.Size();
       ++frames) {
    unsigned char header[10];
    if (!file.ReadExact(position, header, headerSize)) return;
    if (header[0] < 'A' || header[0] > 'Z') return;  // padding after the last frame
    std::int64_t dataSize = 0;
    if (version == 2) {
      dataSize = (std::int64_t{header[3]} << 16) | (std::int64_t{header[4]} << 8) | header[5];
    } else if (version == 3) {
      dataSize = BigEndian32(header + 4);
    } else {
      dataSize = SyncSafe32(header + 4);
    }
    const std::int64_t dataPosition = position + static_cast<std::int64_t>(headerSize);
    const std::string_view id(reinterpret_cast<const char*>(header), idLength);
    position = dataPosition + dataSize;

    std::size_t slot = kSlotCount;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
      if (frameIds[i] == id) slot = i;
    }
    if (slot == kSlotCount) continue;

    const std::uint8_t flags = version == 2 ? 0 : header[9];
    if (version == 3 && (flags & (kV23Compressed | kV23Encrypted)) != 0) continue;
    if (version == 4 && (flags & (kV24Compressed | kV24Encrypted)) != 0) continue;

    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(dataSize, kId3v2SlotSize));
    std::string data(wanted, '\0');
    if (!file.ReadExact(dataPosition, data.data(), wanted)) return;
    if (version == 4) {
      if ((flags & kV24DataLength) != 0) data.erase(0, std::min(kV24DataLengthSize, data.size()));
      if ((flags & kV24Unsynchronised) != 0 || (tagFlags & kUnsynchronisationFlag) != 0)
        data = Resynchronise(data);
    }
    // A frame without data reads as the zero padding of its buffer: 8-bit, empty.
    if (data.empty()) data.assign(1, '\0');
    if (static_cast<unsigned char>(data[0]) > static_cast<unsigned char>(TextEncoding::kUtf8))
      continue;
    slots[slot] = std::move(data);
  }
}

}  // namespace

void TID3v2::Reset() {
  exists_ = false;
  version_ = 0;
  size_ = 0;
  title_.clear();
  artist_.clear();
  album_.clear();
  year_.clear();
  genre_.clear();
  language_.clear();
}

bool TID3v2::Read(const std::string& fileName) {
  Reset();
  readers::ReadOnlyFile file;
  if (!file.Open(fileName)) return false;
  unsigned char header[kId3v2HeaderSize];
  if (!file.ReadExact(0, header, sizeof header)) return false;
  if (std::memcmp(header, "ID3", 3) != 0) return true;

  exists_ = true;
  version_ = header[3];
  const std::uint8_t flags = header[5];
  // Each size byte is taken whole, as older writers did not keep the top bit clear.
  std::int64_t size = (std::int64_t{header[6]} << 21) + (std::int64_t{header[7]} << 14) +
                      (std::int64_t{header[8]} << 7) + header[9] +
                      static_cast<std::int64_t>(kId3v2HeaderSize);
  if ((flags & kFooterFlag) != 0) size += static_cast<std::int64_t>(kId3v2FooterSize);
  size_ = size > file.Size() ? 0 : size;
  if (version_ < 2 || version_ > 4 || size_ == 0) return true;

  Slots slots;
  WalkFrames(file, version_, flags, size_, slots);

  title_ = SlotText(slots[kTitle]);
  if (title_.empty()) title_ = SlotText(slots[kContentGroup]);
  artist_ = SlotText(slots[kArtist]);
  if (artist_.empty()) artist_ = SlotText(slots[kOriginalArtist]);
  album_ = SlotText(slots[kAlbum]);
  if (album_.empty()) album_ = SlotText(slots[kOriginalAlbum]);
  year_ = SlotText(slots[kYear]);
  if (year_.empty()) year_ = FirstCharacters(SlotText(slots[kRecordingTime]), 4);
  genre_ = SlotText(slots[kGenre]);
  const std::size_t parenthesis = genre_.rfind(')');
  if (parenthesis != std::string::npos) genre_.erase(0, parenthesis + 1);
  language_ = SlotText(slots[kLanguage]);
  return true;
}

}  // namespace velmora
