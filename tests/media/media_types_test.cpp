#include "media/media_types.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

TEST(MediaTypes, TableHasFiftyThreeDistinctEntriesInTypeOrder) {
  MediaTypeTable table;
  table.extensions.push_back("stale");
  LoadMediaTypes(table);
  ASSERT_EQ(table.extensions.size(), 53u);
  ASSERT_EQ(table.types.size(), 53u);
  EXPECT_EQ(std::set<std::string>(table.extensions.begin(), table.extensions.end()).size(), 53u);
  EXPECT_EQ(table.extensions.front(), "ape");
  EXPECT_EQ(table.types.front(), "Audio");
  EXPECT_EQ(table.extensions[16], "avi");
  EXPECT_EQ(table.types[16], "Video");
  EXPECT_EQ(table.extensions.back(), "zip");
  EXPECT_EQ(table.types.back(), "Software");
}

TEST(MediaTypes, GetMediaTypeByExtension) {
  MediaTypeTable table;
  LoadMediaTypes(table);
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"Song.MP3", "Audio"},         {"Movie.DivX", "Video"},
      {"photo.JPEG", "Image"},       {"clip.asf", "Audio"},
      {"backup.tar.gz", "Software"}, {"/home/u/Downloads/notes.txt", "Document"},
      {"README", "Other"},           {".hidden", "Other"},
      {"trailing.", "Other"},        {"dir.mp3/file", "Other"},
      {"setup.com", "Other"},        {"", "Other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetMediaType(table, c.name), c.type) << c.name;
    EXPECT_EQ(GetMediaType(c.name), c.type) << c.name;
  }
}

TEST(MediaTypes, NamesAndComboTexts) {
  EXPECT_EQ(MediaTypeName(MediaTypeIndex::kAll), "All");
  EXPECT_EQ(MediaTypeName(MediaTypeIndex::kSoftware), "Software");
  EXPECT_EQ(MediaTypeComboText(MediaTypeIndex::kAll), "Show All Media Files");
  EXPECT_EQ(MediaTypeComboText(MediaTypeIndex::kDocument), "Show Document Files");
  EXPECT_EQ(MediaTypeName(static_cast<MediaTypeIndex>(6)), "");
}

}  // namespace
}  // namespace velmora
