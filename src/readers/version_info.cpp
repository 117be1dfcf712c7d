#include "readers/version_info.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "readers/read_only_file.h"
#include "readers/text_encoding.h"

namespace velmora {

namespace {

using readers::LittleEndian16;
using readers::LittleEndian32;
using readers::ReadOnlyFile;

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::int64_t kPeOffsetField = 0x3C;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::size_t kResourceDirectorySize = 16;
constexpr std::size_t kResourceEntrySize = 8;
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr std::uint32_t kNamedEntryFlag = 0x80000000u;
constexpr std::size_t kBlockHeaderSize = 6;  // wLength, wValueLength, wType
constexpr std::uint16_t kTextValue = 1;

struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t virtualSize;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
};

// File offset of `size` bytes at a relative virtual address, when they lie in the file.
std::optional<std::int64_t> RvaToOffset(const std::vector<Section>& sections, std::uint32_t rva,
                                        std::uint32_t size, std::int64_t fileSize) {
  for (const Section& s : sections) {
    const std::uint64_t extent = std::max(s.virtualSize, s.rawSize);
    if (rva < s.virtualAddress || rva >= std::uint64_t{s.virtualAddress} + extent) continue;
    const std::uint64_t delta = rva - s.virtualAddress;
    if (delta + size > s.rawSize) return std::nullopt;
    const std::uint64_t offset = std::uint64_t{s.rawOffset} + delta;
    if (offset + size > static_cast<std::uint64_t>(fileSize)) return std::nullopt;
    return static_cast<std::int64_t>(offset);
  }
  return std::nullopt;
}

// One directory level: the entries of the resource directory at `offset`.
std::vector<unsigned char> ReadDirectoryEntries(const ReadOnlyFile& file, std::int64_t offset,
                                                std::size_t& count) {
  unsigned char header[kResourceDirectorySize];
  count = 0;
  if (!file.ReadExact(offset, header, sizeof header)) return {};
  const std::size_t entries =
      std::size_t{LittleEndian16(header + 12)} + LittleEndian16(header + 14);
  const std::int64_t start = offset + static_cast<std::int64_t>(kResourceDirectorySize);
  const std::size_t available =
      static_cast<std::size_t>(std::max<std::int64_t>(0, file.Size() - start)) / kResourceEntrySize;
  count = std::min(entries, available);
  std::vector<unsigned char> bytes(count * kResourceEntrySize);
  if (!file.ReadExact(start, bytes.data(), bytes.size())) count = 0;
  return bytes;
}

}  // namespace

std::vector<unsigned char> ReadPeVersionResource(const std::string& fileName) {
  ReadOnlyFile file;
  if (!file.Open(fileName)) return {};
  unsigned char dos[kDosHeaderSize];
  if (!file.ReadExact(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return {};
  const std::int64_t peOffset = LittleEndian32(dos + kPeOffsetField);
  unsigned char coff[4 + kCoffHeaderSize];
  if (!file.ReadExact(peOffset, coff, sizeof coff) ||
      std::string_view(reinterpret_cast<char*>(coff), 4) != std::string_view("PE\0\0", 4))
    return {};
  const std::uint16_t sectionCount = LittleEndian16(coff + 4 + 2);
  const std::uint16_t optionalSize = LittleEndian16(coff + 4 + 16);
  const std::int64_t optionalOffset = peOffset + 4 + static_cast<std::int64_t>(kCoffHeaderSize);

  std::vector<unsigned char> optional(optionalSize);
  if (!file.ReadExact(optionalOffset, optional.data(), optional.size()) || optionalSize < 2)
    return {};
  const std::uint16_t magic = LittleEndian16(optional.data());
  std::size_t countField = 0;
  if (magic == kPe32Magic) {
    countField = 92;
  } else if (magic == kPe32PlusMagic) {
    countField = 108;
  } else {
    return {};
  }
  const std::size_t directories = countField + 4;
  const std::size_t resourceEntry = directories + kResourceDirectoryIndex * 8;
  if (resourceEntry + 8 > optional.size()) return {};
  if (LittleEndian32(optional.data() + countField) <= kResourceDirectoryIndex) return {};
  const std::uint32_t resourceRva = LittleEndian32(optional.data() + resourceEntry);
  if (resourceRva == 0) return {};

  std::vector<unsigned char> table(std::size_t{sectionCount} * kSectionHeaderSize);
  if (!file.ReadExact(optionalOffset + optionalSize, table.data(), table.size())) return {};
  std::vector<Section> sections;
  for (std::size_t i = 0; i < sectionCount; ++i) {
    const unsigned char* s = table.data() + i * kSectionHeaderSize;
    sections.push_back({LittleEndian32(s + 12), LittleEndian32(s + 8), LittleEndian32(s + 16),
                        LittleEndian32(s + 20)});
  }
  const std::optional<std::int64_t> root =
      RvaToOffset(sections, resourceRva, kResourceDirectorySize, file.Size());
  if (!root) return {};

  // Three fixed levels: type RT_VERSION, then the first name, then the first language.
  // Each step goes one level down, so offsets that point back cannot make a loop.
  std::uint32_t next = 0;
  for (int level = 0; level < 3; ++level) {
    std::size_t count = 0;
    const std::vector<unsigned char> entries = ReadDirectoryEntries(file, *root + next, count);
    std::optional<std::uint32_t> chosen;
    for (std::size_t i = 0; i < count && !chosen; ++i) {
      const unsigned char* e = entries.data() + i * kResourceEntrySize;
      const std::uint32_t name = LittleEndian32(e);
      if (level == 0 && ((name & kNamedEntryFlag) != 0 || name != kRtVersion)) continue;
      chosen = LittleEndian32(e + 4);
    }
    if (!chosen) return {};
    const bool subdirectory = (*chosen & kSubdirectoryFlag) != 0;
    if (subdirectory != (level < 2)) return {};
    next = *chosen & ~kSubdirectoryFlag;
  }
  unsigned char dataEntry[8];
  if (!file.ReadExact(*root + next, dataEntry, sizeof dataEntry)) return {};
  const std::uint32_t dataRva = LittleEndian32(dataEntry);
  const auto dataSize = static_cast<std::uint32_t>(
      std::min<std::size_t>(LittleEndian32(dataEntry + 4), kMaxVersionDataSize));
  const std::optional<std::int64_t> dataOffset =
      RvaToOffset(sections, dataRva, dataSize, file.Size());
  if (!dataOffset) return {};
  std::vector<unsigned char> data(dataSize);
  if (!file.ReadExact(*dataOffset, data.data(), data.size())) return {};
  return data;
}

namespace {

struct Block {
  std::size_t end = 0;  // one past the block's last byte
  std::uint16_t type = 0;
  std::string key;  // UTF-8
  std::size_t valueOffset = 0;
  std::size_t valueSize = 0;
  std::size_t childrenOffset = 0;
};

std::size_t Align4(std::size_t offset) {
  return (offset + 3) & ~std::size_t{3};
}

// The block at `offset`, which must end by `limit`.
std::optional<Block> ParseBlock(const std::vector<unsigned char>& data, std::size_t offset,
                                std::size_t limit) {
  if (offset + kBlockHeaderSize > limit) return std::nullopt;
  const std::uint16_t length = LittleEndian16(data.data() + offset);
  if (length < kBlockHeaderSize) return std::nullopt;
  Block block;
  block.end = std::min(offset + length, limit);
  const std::uint16_t valueLength = LittleEndian16(data.data() + offset + 2);
  block.type = LittleEndian16(data.data() + offset + 4);
  std::size_t keyEnd = offset + kBlockHeaderSize;
  while (keyEnd + 1 < block.end && (data[keyEnd] != 0 || data[keyEnd + 1] != 0)) keyEnd += 2;
  block.key = readers::Utf16ToUtf8(
      std::string_view(reinterpret_cast<const char*>(data.data()) + offset + kBlockHeaderSize,
                       keyEnd - (offset + kBlockHeaderSize)),
      false);
  block.valueOffset = std::min(Align4(keyEnd + 2), block.end);
  const std::size_t valueBytes =
      block.type == kTextValue ? std::size_t{valueLength} * 2 : valueLength;
  block.valueSize = std::min(valueBytes, block.end - block.valueOffset);
  block.childrenOffset = std::min(Align4(block.valueOffset + block.valueSize), block.end);
  return block;
}

bool KeyEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool TVersionInfo::QueryValue(std::string_view path, std::string_view& value, bool& isText) const {
  std::optional<Block> current = ParseBlock(data_, 0, data_.size());
  if (!current) return false;
  while (!path.empty()) {
    const std::size_t start = path.find_first_not_of('\\');
    if (start == std::string_view::npos) break;
    path.remove_prefix(start);
    const std::size_t stop = path.find('\\');
    const std::string_view component = path.substr(0, stop);
    path = stop == std::string_view::npos ? std::string_view() : path.substr(stop);
    std::optional<Block> found;
    for (std::size_t child = current->childrenOffset; child < current->end && !found;) {
      const std::optional<Block> block = ParseBlock(data_, child, current->end);
      if (!block) break;
      if (KeyEquals(block->key, component)) found = block;
      child = Align4(block->end);
    }
    if (!found) return false;
    current = found;
  }
  isText = current->type == kTextValue;
  // Writers disagree on how text lengths are counted: text runs to the block's end.
  const std::size_t size = isText ? current->end - current->valueOffset : current->valueSize;
  value =
      std::string_view(reinterpret_cast<const char*>(data_.data()) + current->valueOffset, size);
  return true;
}

TVersionInfo::TVersionInfo(const std::string& fileName) : data_(ReadPeVersionResource(fileName)) {
  if (data_.empty()) return;
  std::string_view value;
  bool isText = false;
  if (!QueryValue("\\VarFileInfo\\Translation", value, isText) || value.size() < 4) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  char key[16];
  std::snprintf(key, sizeof key, "%04x%04x", static_cast<unsigned>(LittleEndian16(bytes)),
                static_cast<unsigned>(LittleEndian16(bytes + 2)));
  translationKey_ = key;
  const auto stringValue = [&](const char* name) -> std::string {
    std::string_view found;
    bool foundText = false;
    if (!QueryValue("\\\\StringFileInfo\\" + translationKey_ + "\\" + name, found, foundText))
      return {};
    return foundText ? readers::Utf16ToUtf8(found, false)
                     : readers::SanitizeUtf8(found.substr(0, found.find('\0')));
  };
  companyName_ = stringValue("CompanyName");
  fileVersion_ = stringValue("FileVersion");
}

}  // namespace velmora
