// The fixed pick lists of the media properties dialog: categories of each media
// type, operating systems and languages, in their fixed order and spelling (a
// chosen item is stored exactly as written here).
#pragma once

#include <array>
#include <string_view>

namespace velmora {

extern const std::array<std::string_view, 22> kVideoCategories;
extern const std::array<std::string_view, 18> kImageCategories;
extern const std::array<std::string_view, 29> kDocumentCategories;
extern const std::array<std::string_view, 11> kSoftwareCategories;
extern const std::array<std::string_view, 15> kOperatingSystems;
extern const std::array<std::string_view, 115> kAudioCategories;
extern const std::array<std::string_view, 147> kLanguages;

}  // namespace velmora
