// Runs the built velmora-analyze and checks its output format.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "readers/fixtures.h"

namespace velmora {
namespace {

using testing::Bytes;
using testing::TempDir;

struct RunResult {
  std::string output;
  int status = -1;
};

RunResult RunTool(const std::string& arguments) {
  RunResult result;
  const std::string command =
      std::string(VELMORA_BIN_DIR) + "/velmora-analyze" + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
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
