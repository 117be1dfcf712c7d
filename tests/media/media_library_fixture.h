// A data root in a temporary folder with a Downloads/ folder and an empty
// MediaFiles table, a library on it whose analyzer calls and log lines are
// counted, and builders for small media files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/file_analyzer.h"
#include "media/media_library.h"
#include "readers/fixtures.h"

namespace velmora::testing {

// An MP3 with an ID3v2 title and artist: about two seconds of 128 kbit/s frames.
inline Bytes TaggedMp3(std::string_view title, std::string_view artist) {
  const Bytes frames = Id3Frame(3, "TIT2", Text(3, title)) + Id3Frame(3, "TPE1", Text(3, artist));
  return Id3v2Tag(3, frames) + MpegFrames(32000);
}

// A PNG header of the given size (signature and IHDR chunk).
inline Bytes PngHeader(std::uint32_t width, std::uint32_t height) {
  Bytes png("\x89PNG\r\n\x1A\n", 8);
  PutBe32(png, 13);
  png += "IHDR";
  PutBe32(png, width);
  PutBe32(png, height);
  png += Bytes("\x08\x02\x00\x00\x00", 5);
  PutBe32(png, 0);  // CRC, not checked
  return png;
}

class MediaLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Downloads());
    library_.SetLog([this](const std::string& line) { log_.push_back(line); });
    library_.SetAnalyzer([this](const std::string& path, TParams& details) {
      analysed_.push_back(std::filesystem::path(path).filename().string());
      TFileAnalyzer().Analyze(path, details);
    });
    ASSERT_TRUE(library_.EnsureTable());
  }

  std::filesystem::path Root() const { return std::filesystem::path(root_.Path("root")); }
  std::filesystem::path Downloads() const { return Root() / "Downloads"; }
  void Put(const std::string& name, std::string_view bytes) const {
    std::ofstream out(Downloads() / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Downloads() / name); }

  // The stored row of a file name, or an empty record.
  TMediaLibrary::TRecord Stored(const std::string& name) {
    for (auto& record : library_.ListRecords(0)) {
      if (record[1] == name) return record;
    }
    return {};
  }
  int StoredCount(const std::string& name) {
    int n = 0;
    for (auto& record : library_.ListRecords(0)) n += record[1] == name ? 1 : 0;
    return n;
  }

  TempDir root_;
  TMediaLibrary library_{Root()};
  std::vector<std::string> log_;
  std::vector<std::string> analysed_;
};

}  // namespace velmora::testing
