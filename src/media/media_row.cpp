#include "media/media_row.h"

#include <charconv>

#include "media/media_types.h"

namespace velmora {

bool TMediaRow::Shows(int listedMediaType) const {
  if (listedMediaType <= 0 || listedMediaType >= kMediaTypeCount) return true;
  return mediaType == MediaTypeName(static_cast<MediaTypeIndex>(listedMediaType));
}

void TMediaRow::Fill(int listedMediaType, const TParams& params) {
  if (!Shows(listedMediaType)) return;
  for (std::size_t i = 0; i < kMediaDetailCount; ++i) details[i] = params.GetValue(kMediaDetailKeys[i]);
  filled = true;
}

bool ParseSizeText(std::string_view text, std::int64_t& size) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  size = value;
  return true;
}

}  // namespace velmora
