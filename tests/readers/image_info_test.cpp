#include "readers/image_info.h"

#include <gtest/gtest.h>

#include "readers/fixtures.h"

namespace velmora {
namespace {

using testing::Bytes;
using testing::PutBe16;
using testing::PutBe32;
using testing::SetLe16;
using testing::TempDir;

Bytes Bmp(std::uint32_t width, std::uint32_t height, unsigned char bits) {
  Bytes b(54, '\0');
  b[0] = 'B';
  b[1] = 'M';
  SetLe16(b, 18, width);
  SetLe16(b, 22, height);
  b[28] = static_cast<char>(bits);
  return b;
}

Bytes Gif(std::uint32_t width, std::uint32_t height, unsigned char packed) {
  Bytes b = "GIF89a";
  b += static_cast<char>(width & 0xFF);
  b += static_cast<char>(width >> 8);
  b += static_cast<char>(height & 0xFF);
  b += static_cast<char>(height >> 8);
  b += static_cast<char>(packed);
  b += Bytes(3, '\0');
  return b;
}

Bytes Png(std::uint32_t width, std::uint32_t height, unsigned char depth, unsigned char type) {
  Bytes b("\x89PNG\r\n\x1A\n", 8);
  PutBe32(b, 13);
  b += "IHDR";
  PutBe32(b, width);
  PutBe32(b, height);
  b += static_cast<char>(depth);
  b += static_cast<char>(type);
  b += Bytes(7, '\0');
  return b;
}

// Start marker, an APP0 segment of length 16, then a frame header segment.
Bytes Jpeg(unsigned char frameMarker, std::uint32_t width, std::uint32_t height,
           unsigned char components) {
  Bytes b("\xFF\xD8\xFF\xE0", 4);
  PutBe16(b, 16);
  b += Bytes(14, 'j');
  b += '\xFF';
  b += static_cast<char>(frameMarker);
  PutBe16(b, 17);
  b += '\x08';
  PutBe16(b, height);
  PutBe16(b, width);
  b += static_cast<char>(components);
  b += Bytes(9, '\0');
  return b;
}

TEST(ImageInfo, HeadersOfEachFormat) {
  TempDir dir;
  // Huffman tables before the frame header: their bytes are no size.
  Bytes huffmanFirst("\xFF\xD8\xFF\xC4", 4);
  PutBe16(huffmanFirst, 8);
  huffmanFirst += '\x08';
  PutBe16(huffmanFirst, 7);
  PutBe16(huffmanFirst, 9);
  huffmanFirst += '\x01';
  huffmanFirst += Jpeg(0xC0, 320, 200, 3).substr(2);
  Bytes fill("\xFF\xD8\xFF\xFF\xFF", 5);
  fill += Jpeg(0xC2, 10, 20, 1).substr(2);
  const struct {
    const char* name;
    Bytes bytes;
    ImageInfo expected;
  } cases[] = {
      {"a.bmp", Bmp(640, 480, 24), {640, 480, 24}},
      {"wide.BMP", Bmp(0x12345, 7, 8), {0x2345, 7, 8}},
      {"a.gif", Gif(320, 200, 0xF7), {320, 200, 8}},
      {"a.jpg", Jpeg(0xC0, 800, 600, 3), {800, 600, 24}},
      {"a.jpeg", Jpeg(0xC0, 1, 2, 1), {1, 2, 8}},
      {"a.jpe", huffmanFirst, {320, 200, 24}},
      {"fill.jpg", fill, {10, 20, 8}},
      {"rgba.png", Png(100, 50, 8, 6), {100, 50, 32}},
      {"rgb.png", Png(100, 50, 16, 2), {100, 50, 48}},
      {"gray-alpha.png", Png(1, 1, 8, 4), {1, 1, 16}},
      {"palette.png", Png(100, 50, 8, 3), {100, 50, 8}},
      {"corrupt-size.png", Png(0x80000000u, 5, 8, 0), {0, 5, 8}},
  };
  for (const auto& c : cases) {
    const ImageInfo info = GetImageInfo(dir.Write(c.name, c.bytes));
    EXPECT_EQ(info.width, c.expected.width) << c.name;
    EXPECT_EQ(info.height, c.expected.height) << c.name;
    EXPECT_EQ(info.colorDepth, c.expected.colorDepth) << c.name;
  }
}

TEST(ImageInfo, BadOrForeignFilesGiveZeros) {
  TempDir dir;
  Bytes zeroLength("\xFF\xD8\xFF\xE0\x00\x00", 6);
  Bytes offTheEnd("\xFF\xD8\xFF\xE0\x7F\xFF", 6);
  Bytes allFill("\xFF\xD8", 2);
  allFill += Bytes(200000, '\xFF');
  Bytes truncatedFrame("\xFF\xD8\xFF\xC0\x00\x11\x08\x01", 8);  // height cut in half
  const struct {
    const char* name;
    Bytes bytes;
    ImageInfo expected;
  } cases[] = {
      {"wrong-signature.bmp", Bytes("XX") + Bmp(640, 480, 24).substr(2), {0, 0, 0}},
      {"gif-named.png", Gif(10, 10, 0), {0, 0, 0}},
      {"short.gif", Bytes("GIF89a\x10", 7), {0, 0, 0}},
      {"zero-segment.jpg", zeroLength, {0, 0, 0}},
      {"off-the-end.jpg", offTheEnd, {0, 0, 0}},
      {"all-fill.jpg", allFill, {0, 0, 0}},
      {"truncated.jpg", truncatedFrame, {0, 0, 0}},
      {"short.png", Bytes("\x89PNG\r\n\x1A\n", 8), {0, 0, 0}},
      {"image.tif", Bmp(1, 1, 1), {0, 0, 0}},
      {"noextension", Bmp(1, 1, 1), {0, 0, 0}},
      {"empty.bmp", "", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const ImageInfo info = GetImageInfo(dir.Write(c.name, c.bytes));
    EXPECT_EQ(info.width, c.expected.width) << c.name;
    EXPECT_EQ(info.height, c.expected.height) << c.name;
    EXPECT_EQ(info.colorDepth, c.expected.colorDepth) << c.name;
  }
  const ImageInfo missing = GetImageInfo(dir.Path("missing.png"));
  EXPECT_EQ(missing.width, 0);
}

}  // namespace
}  // namespace velmora
