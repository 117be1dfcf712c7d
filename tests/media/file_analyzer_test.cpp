#include "media/file_analyzer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "readers/fixtures.h"
#include "readers/media_info.h"

namespace velmora {
namespace {

using testing::Bytes;
using testing::Id3Frame;
using testing::Id3v1Tag;
using testing::Id3v2Tag;
using testing::MpegFrames;
using testing::TempDir;
using testing::Text;

std::vector<std::string> Analyze(const std::string& fileName) {
  TParams params('=');
  params.SetValue("stale", "x");
  TFileAnalyzer().Analyze(fileName, params);
  return params.Lines();
}

using Lines = std::vector<std::string>;

TEST(FileAnalyzer, MpegAudioKeysAndTagPreference) {
  TempDir dir;
  const Bytes audio = MpegFrames(160000);  // 10 s at 128 kbit/s
  const Bytes v1 = Id3v1Tag("V1 title", "V1 artist", "V1 album", "1999", 17);
  const Bytes v2 =
      Id3v2Tag(4, Id3Frame(4, "TIT2", Text(3, "V2 title")) + Id3Frame(4, "TLAN", Text(0, "eng")));
  const Bytes emptyV2 = Id3v2Tag(3, "");

  EXPECT_EQ(Analyze(dir.Write("plain.mp3", audio)), (Lines{"duration=00:00:10", "quality=128"}));
  EXPECT_EQ(Analyze(dir.Write("both.MP3", v2 + audio + v1)),
            (Lines{"duration=00:00:10", "quality=128", "title=V2 title",
                   "artist=", "album=", "category=", "year=", "language=eng"}));
  EXPECT_EQ(Analyze(dir.Write("empty-v2.mp3", emptyV2 + audio + v1)),
            (Lines{"duration=00:00:10", "quality=128",
                   "title=", "artist=", "album=", "category=", "year=", "language="}));
  EXPECT_EQ(Analyze(dir.Write("v1.mp2", audio + v1)),
            (Lines{"duration=00:00:10", "quality=128", "title=V1 title", "artist=V1 artist",
                   "album=V1 album", "category=Rock", "year=1999"}));
  EXPECT_EQ(Analyze(dir.Write("noise.mp3", Bytes(5000, 'x'))), Lines{});
  EXPECT_EQ(Analyze(dir.Path("missing.mp3")), Lines{});
}

TEST(FileAnalyzer, MpegDurationRoundsHalvesToEven) {
  TempDir dir;
  // 16000 bytes a second at 128 kbit/s.
  const struct {
    std::size_t bytes;
    const char* duration;
  } cases[] = {
      {952000, "duration=00:01:00"}, {968000, "duration=00:01:00"}, {984000, "duration=00:01:02"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Analyze(dir.Write("r.mp3", MpegFrames(c.bytes))).front(), c.duration) << c.bytes;
  }
}

TEST(FileAnalyzer, OtherGroups) {
  TempDir dir;
  const std::string clip = dir.Path("Clip.AVI");
  std::filesystem::copy_file(std::string(VELMORA_TEST_DATA_DIR) + "/../readers/data/clip.avi",
                             clip);
  EXPECT_EQ(Analyze(clip), (Lines{"duration=00:00:02", "width=32", "height=24"}));
  EXPECT_EQ(Analyze(dir.Path("missing.mpg")), (Lines{"duration=00:00:00", "width=0", "height=0"}));
  EXPECT_EQ(Analyze(dir.Path("missing.wav")), (Lines{"duration=00:00:00"}));
  EXPECT_EQ(Analyze(dir.Write("notes.txt", "hello")), Lines{});
  EXPECT_EQ(Analyze(dir.Write("noext", "hello")), Lines{});
  EXPECT_EQ(Analyze(dir.Write("bad.bmp", "XX not a bitmap")),
            (Lines{"width=0", "height=0", "colordepth=0"}));
  const Bytes pe =
      testing::PeFile(testing::VersionResource(0x409, 0x4B0, "040904b0", "Acme", "2.0"));
  EXPECT_EQ(Analyze(dir.Write("setup.exe", pe)), (Lines{"artist=Acme", "version=2.0"}));
  EXPECT_EQ(Analyze(dir.Write("tool.com", "\xC3")), (Lines{"artist=", "version="}));
}

TEST(FileAnalyzer, MediaReaderErrorsPassUp) {
  TempDir dir;
  TParams params('=');
  params.SetValue("stale", "x");
  try {
    TFileAnalyzer().Analyze(dir.Write("broken.avi", Bytes(4000, '\x02')), params);
    ADD_FAILURE() << "no exception";
  } catch (const EMyMCIException& error) {
    EXPECT_STREQ(error.what(), "Open Failed");
  }
  EXPECT_EQ(params.Count(), 0u);
}

}  // namespace
}  // namespace velmora
