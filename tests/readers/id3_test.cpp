#include <gtest/gtest.h>

#include "readers/fixtures.h"
#include "readers/id3v1.h"
#include "readers/id3v2.h"

namespace velmora {
namespace {

using testing::Bytes;
using testing::Id3Frame;
using testing::Id3v1Tag;
using testing::Id3v2Tag;
using testing::TempDir;
using testing::Text;

TEST(ID3v1, ReadsFieldsTrimmedAndConvertedToUtf8) {
  TempDir dir;
  Bytes tag = Id3v1Tag("Hello", "Caf\xE9  ", "Album\x01", "1999", 147);
  TID3v1 reader;
  ASSERT_TRUE(reader.Read(dir.Write("a.mp3", Bytes(500, 'x') + tag)));
  EXPECT_TRUE(reader.Exists());
  EXPECT_EQ(reader.Title(), "Hello");
  EXPECT_EQ(reader.Artist(), "Caf\xC3\xA9");
  EXPECT_EQ(reader.Album(), "Album");
  EXPECT_EQ(reader.Year(), "1999");
  EXPECT_EQ(reader.Genre(), "Synthpop");
}

TEST(ID3v1, GenreNames) {
  EXPECT_EQ(GenreName(0), "Blues");
  EXPECT_EQ(GenreName(17), "Rock");
  EXPECT_EQ(GenreName(146), "JPop");
  EXPECT_EQ(GenreName(147), "Synthpop");
  EXPECT_EQ(GenreName(148), "");
  EXPECT_EQ(GenreName(255), "");
}

TEST(ID3v1, SizeLimitsAndMissingTag) {
  TempDir dir;
  TID3v1 reader;
  EXPECT_TRUE(reader.Read(dir.Write("exact.mp3", Id3v1Tag("T", "", "", "", 255))));
  EXPECT_TRUE(reader.Exists());
  EXPECT_EQ(reader.Genre(), "");
  EXPECT_FALSE(reader.Read(dir.Write("short.mp3", Bytes(127, 'T'))));
  EXPECT_FALSE(reader.Exists());
  EXPECT_TRUE(reader.Read(dir.Write("none.mp3", Bytes(300, 'x'))));
  EXPECT_FALSE(reader.Exists());
  EXPECT_FALSE(reader.Read(dir.Path("missing.mp3")));
}

TEST(ID3v2, HeaderSizeWithAndWithoutFooter) {
  TempDir dir;
  const Bytes body(400, '\0');
  const Bytes plain = Bytes("ID3\x03\x00\x00\x00\x00\x02\x01", 10) + body;
  const Bytes footer = Bytes("ID3\x03\x00\x10\x00\x00\x02\x01", 10) + body;
  TID3v2 reader;
  ASSERT_TRUE(reader.Read(dir.Write("plain.mp3", plain)));
  EXPECT_TRUE(reader.Exists());
  EXPECT_EQ(reader.Version(), 3);
  EXPECT_EQ(reader.Size(), 267);
  ASSERT_TRUE(reader.Read(dir.Write("footer.mp3", footer)));
  EXPECT_EQ(reader.Size(), 277);
}

TEST(ID3v2, ImplausibleTagsAndShortFiles) {
  TempDir dir;
  TID3v2 reader;
  // Size far beyond the end: the tag exists but has size 0 and no texts.
  const Bytes huge =
      Bytes("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10) + Id3Frame(3, "TIT2", Text(0, "Lost"));
  ASSERT_TRUE(reader.Read(dir.Write("huge.mp3", huge)));
  EXPECT_TRUE(reader.Exists());
  EXPECT_EQ(reader.Size(), 0);
  EXPECT_EQ(reader.Title(), "");
  // Unknown major version: no frames read.
  ASSERT_TRUE(reader.Read(dir.Write("v5.mp3", Id3v2Tag(5, Id3Frame(3, "TIT2", Text(0, "X"))))));
  EXPECT_TRUE(reader.Exists());
  EXPECT_EQ(reader.Title(), "");
  EXPECT_FALSE(reader.Read(dir.Write("short.mp3", "ID3\x03\x00")));
  EXPECT_TRUE(reader.Read(dir.Write("none.mp3", Bytes(20, 'x'))));
  EXPECT_FALSE(reader.Exists());
  // Frame sizes that overflow or run past the end keep what was read before them.
  Bytes overflow = Id3Frame(3, "TIT2", Text(0, "Kept")) + Bytes("TPE1\xFF\xFF\xFF\xFF\x00\x00", 10);
  ASSERT_TRUE(reader.Read(dir.Write("overflow.mp3", Id3v2Tag(3, overflow, 64))));
  EXPECT_EQ(reader.Title(), "Kept");
  EXPECT_EQ(reader.Artist(), "");
}

TEST(ID3v2, DerivedTextsAndFallbacks) {
  TempDir dir;
  const Bytes frames =
      Id3Frame(3, "TIT1", Text(0, "Group title")) + Id3Frame(3, "TPE1", Text(0, "First")) +
      Id3Frame(3, "TPE1", Text(0, "Second")) + Id3Frame(3, "TOAL", Text(0, "Original album")) +
      Id3Frame(3, "TDRC", Text(0, "2004-05-01")) + Id3Frame(3, "TCON", Text(0, "(17)Rock")) +
      Id3Frame(3, "TLAN", Text(0, "eng"));
  TID3v2 reader;
  ASSERT_TRUE(reader.Read(dir.Write("a.mp3", Id3v2Tag(3, frames) + Bytes(200, 'x'))));
  EXPECT_EQ(reader.Title(), "Group title");
  EXPECT_EQ(reader.Artist(), "Second");
  EXPECT_EQ(reader.Album(), "Original album");
  EXPECT_EQ(reader.Year(), "2004");
  EXPECT_EQ(reader.Genre(), "Rock");
  EXPECT_EQ(reader.Language(), "eng");
}

TEST(ID3v2, GenreParentheses) {
  TempDir dir;
  const struct {
    const char* text;
    const char* genre;
  } cases[] = {{"(17)Rock", "Rock"}, {"(17)", ""}, {"Rock", "Rock"}, {"(1)(17)Pop", "Pop"}};
  for (const auto& c : cases) {
    TID3v2 reader;
    ASSERT_TRUE(reader.Read(dir.Write("g.mp3", Id3v2Tag(3, Id3Frame(3, "TCON", Text(0, c.text))))));
    EXPECT_EQ(reader.Genre(), c.genre) << c.text;
  }
}

TEST(ID3v2, TextEncodingsBecomeUtf8) {
  TempDir dir;
  const struct {
    const char* name;
    Bytes data;
    const char* title;
  } cases[] = {
      {"latin1", Text(0, "Caf\xE9 \0junk"), "Caf\xC3\xA9"},
      {"utf16 le bom",
       Text(1, Bytes("\xFF\xFE"
                     "A\0B\0",
                     6)),
       "AB"},
      {"utf16 be bom", Text(1, Bytes("\xFE\xFF\0A\0B", 6)), "AB"},
      // U+00FF and U+01FF have low byte FF; they are characters, not byte order marks.
      {"utf16 low byte ff", Text(1, Bytes("\xFF\xFE\xFF\x00\xFF\x01", 6)), "\xC3\xBF\xC7\xBF"},
      {"utf16 surrogate pair", Text(1, Bytes("\xFF\xFE\x3D\xD8\x00\xDE", 6)), "\xF0\x9F\x98\x80"},
      {"utf16 be no bom", Text(2, Bytes("\x00\xE9\x00x", 4)), "\xC3\xA9x"},
      {"utf8",
       Text(3,
            "  \xC3\x9C"
            "ber\0rest"),
       "\xC3\x9C"
       "ber"},
      {"utf8 invalid",
       Text(3,
            "a\xFF"
            "b"),
       "a\xEF\xBF\xBD"
       "b"},
      {"unknown encoding", Text(4, "X"), ""},
  };
  for (const auto& c : cases) {
    TID3v2 reader;
    ASSERT_TRUE(reader.Read(dir.Write("e.mp3", Id3v2Tag(3, Id3Frame(3, "TIT2", c.data)))));
    EXPECT_EQ(reader.Title(), c.title) << c.name;
  }
}

TEST(ID3v2, LongFrameKeepsFirst500BytesAndWalkGoesOn) {
  TempDir dir;
  const Bytes longText = Text(0, Bytes(499, 'a') + Bytes(1500, 'b'));
  const Bytes frames = Id3Frame(3, "TIT2", longText) + Id3Frame(3, "TPE1", Text(0, "After"));
  TID3v2 reader;
  ASSERT_TRUE(reader.Read(dir.Write("l.mp3", Id3v2Tag(3, frames))));
  EXPECT_EQ(reader.Title(), Bytes(499, 'a'));
  EXPECT_EQ(reader.Artist(), "After");
}

TEST(ID3v2, Version24SizesAreSyncSafe) {
  TempDir dir;
  // 300 bytes: sync-safe 00 00 02 2C, which read plainly would be 556.
  const Bytes frames =
      Id3Frame(4, "TIT2", Text(3, Bytes(299, 'z'))) + Id3Frame(4, "TPE1", Text(3, "Next"));
  TID3v2 reader;
  ASSERT_TRUE(reader.Read(dir.Write("v24.mp3", Id3v2Tag(4, frames))));
  EXPECT_EQ(reader.Title(), Bytes(299, 'z'));
  EXPECT_EQ(reader.Artist(), "Next");
}

TEST(ID3v2, Version24FrameFlags) {
  TempDir dir;
  const Bytes frames =
      Id3Frame(4, "TIT2", Bytes("\x00\x00\x00\x05", 4) + Text(0, "Sized"), 0x01) +  // data length
      Id3Frame(4, "TPE1", Text(0, Bytes("A\xFF\x00\xE9", 4)), 0x02) +  // unsynchronised
      Id3Frame(4, "TALB", Text(0, "Secret"), 0x04);                    // encrypted
  TID3v2 reader;
  ASSERT_TRUE(reader.Read(dir.Write("f.mp3", Id3v2Tag(4, frames))));
  EXPECT_EQ(reader.Title(), "Sized");
  EXPECT_EQ(reader.Artist(), "A\xC3\xBF\xC3\xA9");
  EXPECT_EQ(reader.Album(), "");
}

TEST(ID3v2, Version23CompressedFrameIsIgnoredAndExtendedHeaderSkipped) {
  TempDir dir;
  Bytes extended("\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00", 10);
  const Bytes frames = extended + Id3Frame(3, "TIT2", Text(0, "Packed"), 0x80) +
                       Id3Frame(3, "TPE1", Text(0, "Plain"));
  TID3v2 reader;
  ASSERT_TRUE(reader.Read(dir.Write("c.mp3", Id3v2Tag(3, frames, 16, 0x40))));
  EXPECT_EQ(reader.Title(), "");
  EXPECT_EQ(reader.Artist(), "Plain");
}

TEST(ID3v2, Version22Frames) {
  TempDir dir;
  const Bytes frames = Id3Frame(2, "TT2", Text(0, "Old")) +
                       Id3Frame(2, "TP1", Text(1, Bytes("\xFF\xFEZ\0", 4))) +
                       Id3Frame(2, "TOR", Text(0, "1987"));
  TID3v2 reader;
  ASSERT_TRUE(reader.Read(dir.Write("v22.mp3", Id3v2Tag(2, frames))));
  EXPECT_EQ(reader.Title(), "Old");
  EXPECT_EQ(reader.Artist(), "Z");
  EXPECT_EQ(reader.Year(), "1987");
}

}  // namespace
}  // namespace velmora
