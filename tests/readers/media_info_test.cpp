#include "readers/media_info.h"

#include <gtest/gtest.h>

#include "readers/fixtures.h"
#include "readers/midi_length.h"

namespace velmora {
namespace {

using testing::Bytes;
using testing::EndOfTrack;
using testing::MidiFile;
using testing::PutLe16;
using testing::PutLe32;
using testing::TempDir;
using testing::TempoEvent;

// 8-bit mono PCM at 8000 Hz: one byte per sample, so `samples` = length in 1/8000 s.
Bytes Wav(std::uint32_t samples) {
  Bytes b = "RIFF";
  PutLe32(b, 36 + samples);
  b += "WAVEfmt ";
  PutLe32(b, 16);
  PutLe16(b, 1);
  PutLe16(b, 1);
  PutLe32(b, 8000);
  PutLe32(b, 8000);
  PutLe16(b, 1);
  PutLe16(b, 8);
  b += "data";
  PutLe32(b, samples);
  return b + Bytes(samples, '\x80');
}

void ExpectMciError(const std::string& fileName, const char* message) {
  try {
    GetMediaInfo(fileName, "MPEGVideo");
    ADD_FAILURE() << fileName << ": no exception";
  } catch (const EMyMCIException& error) {
    EXPECT_STREQ(error.what(), message) << fileName;
  }
}

TEST(MediaInfo, AudioDurationIsTruncatedToWholeSeconds) {
  TempDir dir;
  // One millisecond short of a minute.
  const MediaInfo info = GetMediaInfo(dir.Write("a.wav", Wav(59999 * 8)), "MPEGVideo");
  EXPECT_EQ(info.duration, 59u);
  EXPECT_EQ(info.width, 0);
  EXPECT_EQ(info.height, 0);
}

TEST(MediaInfo, VideoHasPictureSize) {
  // clip.avi: 2 s of 32x24 video, made with ffmpeg (see data/README.md).
  const MediaInfo info =
      GetMediaInfo(std::string(VELMORA_TEST_DATA_DIR) + "/data/clip.avi", "MPEGVideo");
  EXPECT_EQ(info.duration, 2u);
  EXPECT_EQ(info.width, 32);
  EXPECT_EQ(info.height, 24);
}

TEST(MediaInfo, UnreadableFilesRaiseOpenFailed) {
  TempDir dir;
  ExpectMciError(dir.Write("garbage.avi", Bytes(5000, '\x01')), kMciOpenFailed);
  ExpectMciError(dir.Write("empty.wav", ""), kMciOpenFailed);
  ExpectMciError(dir.Path("missing.wav"), kMciOpenFailed);
}

TEST(MediaInfo, MidiLengthFromTempoMap) {
  TempDir dir;
  // 480 ticks per quarter: 2 quarters at 120 bpm (1 s), then 8 quarters at 60 bpm (8 s).
  const Bytes tempoTrack = TempoEvent(0, 500000) + TempoEvent(960, 1000000) + EndOfTrack(0);
  const Bytes noteTrack = Bytes("\x00\x90\x3C\x40", 4) + testing::Vlq(4800) + Bytes("\x3C\x00", 2) +
                          EndOfTrack(0);  // running status note off
  const MediaInfo info =
      GetMediaInfo(dir.Write("song.mid", MidiFile(1, 480, {tempoTrack, noteTrack})), "MPEGVideo");
  EXPECT_EQ(info.duration, 9u);
  EXPECT_EQ(readers::MidiLengthMilliseconds(MidiFile(1, 480, {tempoTrack, noteTrack})), 9000);
  // Format 2: independent sequences are played one after another.
  EXPECT_EQ(readers::MidiLengthMilliseconds(MidiFile(2, 480, {EndOfTrack(960), EndOfTrack(480)})),
            1500);
  // SMPTE division: 25 frames a second, 40 ticks a frame.
  EXPECT_EQ(readers::MidiLengthMilliseconds(MidiFile(0, 0xE728, {EndOfTrack(3000)})), 3000);
}

TEST(MediaInfo, MalformedMidiRaisesStatusFailed) {
  TempDir dir;
  ExpectMciError(dir.Write("no-tracks.mid", MidiFile(1, 480, {})), kMciStatusFailed);
  ExpectMciError(dir.Write("bad-division.mid", MidiFile(1, 0, {EndOfTrack(10)})), kMciStatusFailed);
  ExpectMciError(dir.Write("short.mid", "MThd\x00\x00"), kMciStatusFailed);
  // A track length far beyond the end is read up to the end.
  Bytes cut = MidiFile(0, 480, {EndOfTrack(480)});
  cut[18] = '\x7F';
  EXPECT_EQ(readers::MidiLengthMilliseconds(cut), 500);
}

}  // namespace
}  // namespace velmora
