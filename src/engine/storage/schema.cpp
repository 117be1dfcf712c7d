#include "engine/storage/schema.h"

namespace velmora {

namespace {

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool IsValidName(std::string_view name) {
  if (name.find_first_of(".[]") != std::string_view::npos) return false;
  if (name.empty()) return true;
  return !IsBlankOrControl(name.front()) && !IsBlankOrControl(name.back());
}

std::vector<std::string> SplitNameList(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(",;", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    while (!part.empty() && IsBlankOrControl(part.front())) part.remove_prefix(1);
    while (!part.empty() && IsBlankOrControl(part.back())) part.remove_suffix(1);
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::int32_t StoredFieldWidth(FieldType type, std::int32_t declaredSize) {
  switch (type) {
    case FieldType::ftString: {
      const std::int64_t width = static_cast<std::int64_t>(declaredSize) + 1;
      return width > 0 && width <= INT32_MAX ? static_cast<std::int32_t>(width) : -1;
    }
    case FieldType::ftWideString: {
      const std::int64_t width = static_cast<std::int64_t>(declaredSize) + 2;
      return width > 0 && width <= INT32_MAX ? static_cast<std::int32_t>(width) : -1;
    }
    case FieldType::ftBytes:
      return declaredSize > 0 ? declaredSize : -1;
    case FieldType::ftAutoInc:  // a second AutoInc is stored as ftInteger
      return 4;
    default:
      break;
  }
  if (IsBlobType(type)) return 0;
  const int fixed = FixedFieldWidth(type);
  return fixed > 0 ? fixed : -2;
}

std::size_t TextCapacity(FieldType type, std::int32_t width) {
  if (width <= 0) return 0;
  const auto bytes = static_cast<std::size_t>(width);
  if (type == FieldType::ftWideString) return bytes < 4 ? 0 : bytes / 2 - 1;
  return bytes - 1;
}

}  // namespace velmora
