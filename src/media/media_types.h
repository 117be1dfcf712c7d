// The media types of the library and the table that gives a file name its type.
// The table is two parallel lists (extension, type name) built once at start-up by
// LoadMediaTypes and only read afterwards; it holds no lock, so it must not be changed
// while other threads read it. Nothing here throws except std::bad_alloc.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Index of a media type: its position in the media-type combo box and the My Media page.
// kAll is a view, never the type of a file.
enum class MediaTypeIndex : int {
  kAll = 0,
  kAudio = 1,
  kVideo = 2,
  kImage = 3,
  kDocument = 4,
  kSoftware = 5
};

inline constexpr int kMediaTypeCount = 6;
// Type of a file whose extension is in no list; it has no index.
inline constexpr std::string_view kOtherMediaType = "Other";

// Names as stored in the fMediaType column: "All", "Audio", ... "Software".
inline constexpr std::array<std::string_view, kMediaTypeCount> kMediaTypeNames = {
    "All", "Audio", "Video", "Image", "Document", "Software"};
// Combo box texts: "Show All Media Files", "Show Audio Files", ...
inline constexpr std::array<std::string_view, kMediaTypeCount> kMediaTypeComboTexts = {
    "Show All Media Files", "Show Audio Files",    "Show Video Files",
    "Show Image Files",     "Show Document Files", "Show Software Files"};

std::string_view MediaTypeName(MediaTypeIndex index);
std::string_view MediaTypeComboText(MediaTypeIndex index);

// The flattened extension table: extensions[i] (lower case, no dot) has type types[i].
struct MediaTypeTable {
  std::vector<std::string> extensions;
  std::vector<std::string> types;
};

// Empties both lists and fills them: Audio, Video, Image, Document, Software, each
// type's extensions in their fixed order (53 entries).
void LoadMediaTypes(MediaTypeTable& table);

// Media type name of a bare file name or path: the type of the text after the last dot
// of the last path component, compared without letter case; "Other" when none matches.
std::string GetMediaType(const MediaTypeTable& table, std::string_view fileName);

// The same lookup against a table built once on first use (thread-safe initialisation).
std::string GetMediaType(std::string_view fileName);

}  // namespace velmora
