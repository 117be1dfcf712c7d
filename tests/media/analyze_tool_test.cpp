// Runs the built velmora-analyze and checks its output format.
#include <gtest/gtest.h>

#include <string>

#include "readers/fixtures.h"
#include "tool_runner.h"

namespace velmora {
namespace {

using testing::Bytes;
using testing::RunResult;
using testing::TempDir;

RunResult RunTool(const std::string& arguments) {
  return testing::RunTool("velmora-analyze", arguments);
}

TEST(AnalyzeTool, PrintsOneBlockPerFileInOrder) {
  TempDir dir;
  const Bytes tag =
      testing::Id3v2Tag(3, testing::Id3Frame(3, "TIT2", testing::Text(0, "Two\nlines")));
  const std::string mp3 = dir.Write("song.mp3", tag + testing::MpegFrames(32000));
  const std::string broken = dir.Write("broken.avi", Bytes(3000, '\x05'));
  const std::string text = dir.Write("notes.txt", "x");
  const RunResult run = RunTool(" '" + mp3 + "' '" + broken + "' '" + text + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "# " + mp3 +
                            "\nduration=00:00:02\nquality=128\ntitle=Two lines\nartist=\nalbum=\n"
                            "category=\nyear=\nlanguage=\n\n"
                            "# " +
                            broken +
                            "\nerror=Open Failed\n\n"
                            "# " +
                            text + "\n\n");
}

TEST(AnalyzeTool, NoArgumentsIsAUsageError) {
  const RunResult run = RunTool("");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "");
}

}  // namespace
}  // namespace velmora
