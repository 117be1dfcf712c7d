// Runs the built velmora-library on a temporary data root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "media_library_fixture.h"
#include "tool_runner.h"

namespace velmora {
namespace {

using testing::TaggedMp3;
using testing::RunResult;
using testing::TempDir;

RunResult RunTool(const std::string& arguments) {
  return testing::RunTool("velmora-library", arguments);
}

TEST(LibraryTool, RescanListAndShow) {
  TempDir dir;
  const std::string root = dir.Path("root");
  std::filesystem::create_directories(root + "/Downloads");
  dir.Write("root/Downloads/song.mp3", TaggedMp3("Line\nBreak", "Band|Name"));
  dir.Write("root/Downloads/Report.pdf", "pdf");
  const std::string rootArg = " --root '" + root + "'";

  RunResult run = RunTool(rootArg + " rescan");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "found=2\nadded=2\nknown=0\n");
  run = RunTool(rootArg + " rescan");
  EXPECT_EQ(run.output, "found=2\nadded=0\nknown=2\n");

  run = RunTool(rootArg + " list");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "Document|Report.pdf|3|Report|||||||||||\n"
            "Audio|song.mp3|32067|Line Break|Band|Name|||00:00:02|128||||||\n");
  run = RunTool(rootArg + " list audio");
  EXPECT_EQ(run.output, "Audio|song.mp3|32067|Line Break|Band|Name|||00:00:02|128||||||\n");
  EXPECT_EQ(RunTool(rootArg + " list 4").output, "Document|Report.pdf|3|Report|||||||||||\n");

  run = RunTool(rootArg + " show Report.pdf");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "mediatype=Document\ntitle=Report\nartist=\nalbum=\ncategory=\nduration=\nquality=\n"
            "width=\nheight=\nlanguage=\nyear=\nos=\nversion=\n");
  EXPECT_EQ(RunTool(rootArg + " show missing.pdf").status, 1);
}

TEST(LibraryTool, BadArgumentsAreUsageErrors) {
  for (const char* arguments : {"", " rescan", " --root /tmp", " --root /tmp list Movies",
                                " --root /tmp show", " --root /tmp frobnicate"}) {
    SCOPED_TRACE(arguments);
    const RunResult run = RunTool(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "");
  }
}

}  // namespace
}  // namespace velmora
