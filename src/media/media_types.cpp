#include "media/media_types.h"

#include <cctype>

namespace velmora {

namespace {

struct TypeExtensions {
  MediaTypeIndex type;
  std::vector<std::string_view> extensions;
};

const std::vector<TypeExtensions>& ExtensionTable() {
  static const std::vector<TypeExtensions> table = {
      {MediaTypeIndex::kAudio,
       {"ape", "apl", "mac", "med", "mid", "mod", "mp3", "mp2", "ogg", "ra", "vqf", "wav", "wma",
        "asf", "aif", "m4a"}},
      {MediaTypeIndex::kVideo, {"avi", "divx", "mov", "mpg", "mpeg", "nsv", "rm", "wmv"}},
      {MediaTypeIndex::kImage,
       {"jpg", "jpe", "jpeg", "gif", "png", "bmp", "psd", "tif", "tga", "pcx"}},
      {MediaTypeIndex::kDocument, {"doc", "txt", "rtf", "pdf", "htm", "html", "xml"}},
      {MediaTypeIndex::kSoftware,
       {"7z", "ace", "exe", "iso", "bin", "cue", "gz", "gzip", "msi", "rar", "tgz", "zip"}},
  };
  return table;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view ExtensionOf(std::string_view fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  const std::string_view name =
      slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::string_view MediaTypeName(MediaTypeIndex index) {
  const int i = static_cast<int>(index);
  if (i < 0 || i >= kMediaTypeCount) return {};
  return kMediaTypeNames[static_cast<std::size_t>(i)];
}

std::string_view MediaTypeComboText(MediaTypeIndex index) {
  const int i = static_cast<int>(index);
  if (i < 0 || i >= kMediaTypeCount) return {};
  return kMediaTypeComboTexts[static_cast<std::size_t>(i)];
}

void LoadMediaTypes(MediaTypeTable& table) {
  table.extensions.clear();
  table.types.clear();
  for (const TypeExtensions& entry : ExtensionTable()) {
    for (std::string_view extension : entry.extensions) {
      table.extensions.emplace_back(extension);
      table.types.emplace_back(MediaTypeName(entry.type));
    }
  }
}

std::string GetMediaType(const MediaTypeTable& table, std::string_view fileName) {
  const std::string_view extension = ExtensionOf(fileName);
  if (extension.empty()) return std::string(kOtherMediaType);
  for (std::size_t i = 0; i < table.extensions.size() && i < table.types.size(); ++i) {
    if (EqualsIgnoreCase(table.extensions[i], extension)) return table.types[i];
  }
  return std::string(kOtherMediaType);
}

std::string GetMediaType(std::string_view fileName) {
  static const MediaTypeTable table = [] {
    MediaTypeTable built;
    LoadMediaTypes(built);
    return built;
  }();
  return GetMediaType(table, fileName);
}

}  // namespace velmora
