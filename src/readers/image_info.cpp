#include "readers/image_info.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "readers/read_only_file.h"

namespace velmora {

namespace {

using readers::BigEndian16;
using readers::BigEndian32;
using readers::LittleEndian16;
using readers::ReadOnlyFile;

// Real files reach their frame header within a few dozen markers; this bounds the work
// on a file made of fill bytes or tiny segments.
constexpr int kMaxJpegSteps = 65536;
constexpr unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

std::string LowerExtension(const std::string& fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  const std::size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = fileName.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// A value of `count` bytes at `offset`, or false when fewer bytes are there.
bool ReadBytes(const ReadOnlyFile& file, std::int64_t offset, unsigned char* out,
               std::size_t count) {
  return file.ReadExact(offset, out, count);
}

std::int32_t ReadLe16(const ReadOnlyFile& file, std::int64_t offset) {
  unsigned char b[2];
  return ReadBytes(file, offset, b, 2) ? LittleEndian16(b) : 0;
}

std::int32_t ReadBe16(const ReadOnlyFile& file, std::int64_t offset) {
  unsigned char b[2];
  return ReadBytes(file, offset, b, 2) ? BigEndian16(b) : 0;
}

std::int32_t ReadByte(const ReadOnlyFile& file, std::int64_t offset) {
  unsigned char b = 0;
  return ReadBytes(file, offset, &b, 1) ? b : 0;
}

bool HasSignature(const ReadOnlyFile& file, const void* signature, std::size_t length) {
  unsigned char head[8];
  return ReadBytes(file, 0, head, length) && std::memcmp(head, signature, length) == 0;
}

void ReadBmp(const ReadOnlyFile& file, ImageInfo& info) {
  if (!HasSignature(file, "BM", 2)) return;
  info.width = ReadLe16(file, 18);
  info.height = ReadLe16(file, 22);
  info.colorDepth = ReadByte(file, 28);
}

void ReadGif(const ReadOnlyFile& file, ImageInfo& info) {
  if (!HasSignature(file, "GIF", 3)) return;
  info.width = ReadLe16(file, 6);
  info.height = ReadLe16(file, 8);
  unsigned char packed = 0;
  if (ReadBytes(file, 10, &packed, 1)) info.colorDepth = (packed & 7) + 1;
}

void ReadJpeg(const ReadOnlyFile& file, ImageInfo& info) {
  constexpr unsigned char kStart[2] = {0xFF, 0xD8};
  if (!HasSignature(file, kStart, 2)) return;
  std::int64_t position = 2;
  for (int step = 0; step < kMaxJpegSteps; ++step) {
    unsigned char marker = 0;
    if (!ReadBytes(file, position, &marker, 1)) return;
    if (marker == 0xFF) {
      ++position;
      continue;
    }
    // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) share the
    // frame headers' range but carry no size; encoders often write C4 first.
    const bool frameHeader =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frameHeader) {
      info.height = ReadBe16(file, position + 4);
      info.width = ReadBe16(file, position + 6);
      info.colorDepth = ReadByte(file, position + 8) * 8;
      return;
    }
    const std::int32_t length = ReadBe16(file, position + 1);
    if (length == 0) return;
    position += length + 1;
  }
}

void ReadPng(const ReadOnlyFile& file, ImageInfo& info) {
  if (!HasSignature(file, kPngSignature, sizeof kPngSignature)) return;
  unsigned char b[4];
  // Dimensions are at most 2^31 - 1; a larger value is a corrupt header: unknown.
  const auto dimension = [](std::uint32_t value) {
    return value > 0x7FFFFFFFu ? 0 : static_cast<std::int32_t>(value);
  };
  if (ReadBytes(file, 16, b, 4)) info.width = dimension(BigEndian32(b));
  if (ReadBytes(file, 20, b, 4)) info.height = dimension(BigEndian32(b));
  unsigned char depth[2];
  if (!ReadBytes(file, 24, depth, 2)) return;
  const int bits = depth[0];
  switch (depth[1]) {
    case 2:
      info.colorDepth = 3 * bits;
      break;
    case 4:
      info.colorDepth = 2 * bits;
      break;
    case 6:
      info.colorDepth = 4 * bits;
      break;
    default:
      info.colorDepth = bits;
  }
}

}  // namespace

ImageInfo GetImageInfo(const std::string& fileName) {
  ImageInfo info;
  const std::string extension = LowerExtension(fileName);
  ReadOnlyFile file;
  if (!file.Open(fileName)) return info;
  if (extension == ".bmp") {
    ReadBmp(file, info);
  } else if (extension == ".gif") {
    ReadGif(file, info);
  } else if (extension == ".jpg" || extension == ".jpeg" || extension == ".jpe") {
    ReadJpeg(file, info);
  } else if (extension == ".png") {
    ReadPng(file, info);
  }
  return info;
}

}  // namespace velmora
