#include "readers/mpeg_audio.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "readers/fixtures.h"

namespace velmora {
namespace {

using testing::Bytes;
using testing::Id3Frame;
using testing::Id3v1Tag;
using testing::Id3v2Tag;
using testing::kMpeg1L3FrameSize;
using testing::kMpeg1L3Header;
using testing::kMpeg1L3PaddedHeader;
using testing::MpegFrames;
using testing::SetBe32;
using testing::TempDir;
using testing::Text;

TEST(MPEGaudio, ConstantBitRateDurationFromFileLength) {
  TempDir dir;
  const Bytes file = MpegFrames(1000000) + Id3v1Tag("T", "A", "B", "2001", 1);
  ASSERT_EQ(file.size(), 1000128u);
  TMPEGaudio mpeg;
  ASSERT_TRUE(mpeg.Read(dir.Write("cbr.mp3", file)));
  EXPECT_TRUE(mpeg.Frame().found);
  EXPECT_EQ(mpeg.Frame().position, 0);
  EXPECT_EQ(mpeg.Frame().size, kMpeg1L3FrameSize);
  EXPECT_EQ(mpeg.BitRate(), 128);
  EXPECT_EQ(mpeg.SampleRate(), 44100);
  EXPECT_DOUBLE_EQ(mpeg.Duration(), 62.5);
  EXPECT_TRUE(mpeg.IsValid());
  EXPECT_TRUE(mpeg.ID3v1().Exists());
}

TEST(MPEGaudio, FileOverTwoGigabytesIsMeasured) {
  TempDir dir;
  const std::string path = dir.Write("long.mp3", MpegFrames(20000));
  std::error_code error;
  std::filesystem::resize_file(path, 3000000000LL, error);  // sparse: costs no disk
  if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
  TMPEGaudio mpeg;
  ASSERT_TRUE(mpeg.Read(path));
  EXPECT_EQ(mpeg.FileLength(), 3000000000LL);
  EXPECT_DOUBLE_EQ(mpeg.Duration(), 187500.0);
  EXPECT_TRUE(mpeg.IsValid());
}

TEST(MPEGaudio, PaddedFrameIsFollowedOneByteLater) {
  TempDir dir;
  Bytes audio(4000, '\0');
  audio.replace(0, 4, kMpeg1L3PaddedHeader, 4);
  audio.replace(418, 4, kMpeg1L3Header, 4);
  TMPEGaudio mpeg;
  ASSERT_TRUE(mpeg.Read(dir.Write("pad.mp3", audio)));
  EXPECT_TRUE(mpeg.Frame().found);
  EXPECT_EQ(mpeg.Frame().size, 418);
}

TEST(MPEGaudio, HeaderWithoutSuccessorIsSkipped) {
  TempDir dir;
  Bytes audio = Bytes(kMpeg1L3Header, 4) + Bytes(7, '\0') + MpegFrames(20000);
  TMPEGaudio mpeg;
  ASSERT_TRUE(mpeg.Read(dir.Write("skip.mp3", audio)));
  EXPECT_EQ(mpeg.Frame().position, 11);
  EXPECT_DOUBLE_EQ(mpeg.Duration(), (20011.0 - 11) / 128 / 1000 * 8);
}

TEST(MPEGaudio, XingAndVbriHeaders) {
  TempDir dir;
  // MPEG 1 stereo: the VBR header sits 36 bytes into the frame.
  Bytes xing = MpegFrames(50000);
  xing.replace(36, 4, "Xing");
  SetBe32(xing, 36 + 8, 1000);
  SetBe32(xing, 36 + 12, 417000);
  TMPEGaudio mpeg;
  ASSERT_TRUE(mpeg.Read(dir.Write("xing.mp3", xing)));
  EXPECT_TRUE(mpeg.Vbr().found);
  EXPECT_NEAR(mpeg.Duration(), 1000.0 * 144 * 8 / 44100, 1e-9);
  EXPECT_EQ(mpeg.BitRate(), 128);  // 417 * 44100 / 144 / 1000 = 127.7

  Bytes vbri = MpegFrames(50000);
  vbri.replace(36, 4, "VBRI");
  SetBe32(vbri, 36 + 10, 2000 * 209);
  SetBe32(vbri, 36 + 14, 2000);
  ASSERT_TRUE(mpeg.Read(dir.Write("vbri.mp3", vbri)));
  EXPECT_EQ(mpeg.Vbr().frames, 2000);
  EXPECT_NEAR(mpeg.Duration(), 2000.0 * 144 * 8 / 44100, 1e-9);
  EXPECT_EQ(mpeg.BitRate(), 64);  // 209 * 44100 / 144 / 1000 = 64.0

  // A huge frame count must not overflow into a negative duration.
  SetBe32(vbri, 36 + 14, 0x7FFFFFFF);
  ASSERT_TRUE(mpeg.Read(dir.Write("vbri2.mp3", vbri)));
  EXPECT_GT(mpeg.Duration(), 0);
}

// The header's numbers are unsigned: a stream of 2^31 bytes or more (a long
// recording) still has its duration and bit rate, computed in 64 bits.
TEST(MPEGaudio, XingCountsOfTwoGigabytesAndMore) {
  TempDir dir;
  Bytes xing = MpegFrames(50000);
  xing.replace(36, 4, "Xing");
  const std::uint32_t frames = 7'200'000;  // 417 bytes each: 3,002,400,000 bytes
  SetBe32(xing, 36 + 8, frames);
  SetBe32(xing, 36 + 12, frames * 417u);
  TMPEGaudio mpeg;
  ASSERT_TRUE(mpeg.Read(dir.Write("long.mp3", xing)));
  EXPECT_EQ(mpeg.BitRate(), 128);
  EXPECT_NEAR(mpeg.Duration(), 7'200'000.0 * 144 * 8 / 44100, 1e-6);
  EXPECT_TRUE(mpeg.IsValid());
}

TEST(MPEGaudio, MonoLowerSamplingFrequencyVbrOffset) {
  TempDir dir;
  // MPEG 2 Layer III, 64 kbit/s, 22050 Hz, mono: 72 * 64000 / 22050 = 208 bytes.
  const char header[] = "\xFF\xF3\x80\xC0";
  Bytes audio(20000, '\0');
  for (std::size_t at = 0; at + 4 < audio.size(); at += 208) audio.replace(at, 4, header, 4);
  audio.replace(13, 4, "Xing");
  SetBe32(audio, 13 + 8, 500);
  TMPEGaudio mpeg;
  ASSERT_TRUE(mpeg.Read(dir.Write("mono.mp3", audio)));
  EXPECT_EQ(mpeg.Frame().size, 208);
  EXPECT_TRUE(mpeg.Vbr().found);
  EXPECT_NEAR(mpeg.Duration(), 500.0 * 72 * 8 / 22050, 1e-9);
}

TEST(MPEGaudio, ValidityLimits) {
  TempDir dir;
  TMPEGaudio mpeg;
  // Two frames only: 834 bytes at 128 kbit/s last 0.052 s.
  ASSERT_TRUE(mpeg.Read(dir.Write("short.mp3", MpegFrames(834))));
  EXPECT_TRUE(mpeg.Frame().found);
  EXPECT_FALSE(mpeg.IsValid());
  // A VBR header claiming 1000 bytes a frame gives a bit rate far above 448.
  Bytes fast = MpegFrames(50000);
  fast.replace(36, 4, "Xing");
  SetBe32(fast, 44, 10);
  SetBe32(fast, 48, 100000);
  ASSERT_TRUE(mpeg.Read(dir.Write("fast.mp3", fast)));
  EXPECT_GT(mpeg.BitRate(), 448);
  EXPECT_FALSE(mpeg.IsValid());
}

TEST(MPEGaudio, NoFrameClearsTagsAndShortFileFails) {
  TempDir dir;
  TMPEGaudio mpeg;
  const Bytes noise = Id3v2Tag(3, Id3Frame(3, "TIT2", Text(0, "Title"))) + Bytes(10000, 'x');
  ASSERT_TRUE(mpeg.Read(dir.Write("noise.mp3", noise)));
  EXPECT_FALSE(mpeg.IsValid());
  EXPECT_FALSE(mpeg.ID3v2().Exists());
  EXPECT_EQ(mpeg.ID3v2().Title(), "");
  EXPECT_FALSE(mpeg.Read(dir.Write("tiny.mp3", MpegFrames(127))));
  EXPECT_FALSE(mpeg.Read(dir.Path("missing.mp3")));
}

TEST(MPEGaudio, SecondWindowLiesInTheMiddleOfTheAudio) {
  TempDir dir;
  // A tag larger than the audio: the middle of the audio is after the tag, not inside it.
  const Bytes tag = Id3v2Tag(3, Id3Frame(3, "TIT2", Text(0, "Big")), 30000);
  const Bytes audio = Bytes(5000, 'x') + MpegFrames(15000);
  TMPEGaudio mpeg;
  ASSERT_TRUE(mpeg.Read(dir.Write("mid.mp3", tag + audio)));
  EXPECT_TRUE(mpeg.IsValid());
  EXPECT_EQ(mpeg.ID3v2().Title(), "Big");
}

TEST(MPEGaudio, FrameNearTheWindowEndIsNotJudgedOnBytesOutsideIt) {
  TempDir dir;
  // The only candidate sits at 1729; its successor would lie beyond the 3458-byte window.
  Bytes audio(3458, 'x');
  audio.replace(1729, 4, kMpeg1L3Header, 4);
  audio += Bytes(10, '\0');
  audio.replace(1729 + 417, 4, kMpeg1L3Header, 4);
  TMPEGaudio mpeg;
  ASSERT_TRUE(mpeg.Read(dir.Write("edge.mp3", audio)));
  EXPECT_TRUE(mpeg.Frame().found);  // 1729 + 417 + 4 fits
  Bytes cut(1800, 'x');
  cut.replace(1729, 4, kMpeg1L3Header, 4);
  ASSERT_TRUE(mpeg.Read(dir.Write("cut.mp3", cut)));
  EXPECT_FALSE(mpeg.Frame().found);
}

}  // namespace
}  // namespace velmora
