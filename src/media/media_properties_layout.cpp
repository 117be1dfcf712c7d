#include "media/media_properties_layout.h"

#include "media/media_choices.h"

namespace velmora {
namespace {

using I = TPropertyInput;

constexpr TPropertyRow Title() { return {"Title", I::kText, "title", {}, {}, true}; }
constexpr TPropertyRow Artist(std::string_view label) {
  return {label, I::kSuggestions, "artist", {}, "fArtist", true};
}
constexpr TPropertyRow Pick(std::string_view label, std::string_view key,
                            std::span<const std::string_view> items) {
  return {label, I::kPickList, key, items, {}, true};
}
constexpr TPropertyRow Year(bool visible = true) {
  return {visible ? "Year" : "", I::kText, "year", {}, {}, visible};
}
constexpr TPropertyRow Empty() { return {"", I::kNone, {}, {}, {}, false}; }

}  // namespace

const TPropertiesLayout& PropertiesLayout(std::string_view mediaType) {
  static const TPropertiesLayout kAudio{
      true,
      {Title(), Artist("Artist"), {"Album", I::kSuggestions, "album", {}, "fAlbum", true},
       Pick("Category", "category", kAudioCategories), Pick("Language", "language", kLanguages),
       Year()}};
  static const TPropertiesLayout kVideo{
      true,
      {Title(), Artist("Artist"), Pick("Category", "category", kVideoCategories),
       Pick("Language", "language", kLanguages), Year(), Empty()}};
  static const TPropertiesLayout kImage{
      true,
      {Title(), Artist("Artist"), Pick("Category", "category", kImageCategories), Empty(), Empty(),
       Empty()}};
  static const TPropertiesLayout kDocument{
      true,
      {Title(), Artist("Author"), Pick("Category", "category", kDocumentCategories),
       Pick("Language", "language", kLanguages), Empty(), Year(false)}};
  static const TPropertiesLayout kSoftware{
      true,
      {Title(), Artist("Developer"), Pick("Category", "category", kSoftwareCategories),
       Pick("OS", "os", kOperatingSystems), Pick("Language", "language", kLanguages), Year()}};
  static const TPropertiesLayout kUnknown{};
  if (mediaType == "Audio") return kAudio;
  if (mediaType == "Video") return kVideo;
  if (mediaType == "Image") return kImage;
  if (mediaType == "Document") return kDocument;
  if (mediaType == "Software") return kSoftware;
  return kUnknown;
}

std::string TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

int PickListIndex(std::span<const std::string_view> items, std::string_view value) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == value) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace velmora
