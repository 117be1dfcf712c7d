// The media properties dialog's layout for a media type: six rows, each with a
// label, an input kind, the details key it edits, the fixed pick list or the
// column its suggestions come from; and the rules for loading and storing the
// details (trimmed texts, pick lists keep an unlisted stored value). Plain
// tables; nothing throws except std::bad_alloc.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "media/params.h"

namespace velmora {

enum class TPropertyInput {
  kNone,
  kText,         // one-line edit
  kSuggestions,  // editable combo box with the column's values as suggestions
  kPickList      // combo box of fixed items only
};

struct TPropertyRow {
  std::string_view label;
  TPropertyInput input = TPropertyInput::kNone;
  std::string_view key;                     // details key the input edits
  std::span<const std::string_view> items;  // for kPickList
  std::string_view column;                  // for kSuggestions: fArtist or fAlbum
  bool visible = true;  // a hidden input still loads and stores its key
};

inline constexpr int kPropertyRowCount = 6;
inline constexpr std::string_view kUnsetLabel = "...";

struct TPropertiesLayout {
  bool known = false;  // false: labels stay "...", no inputs, OK stores nothing
  std::array<TPropertyRow, kPropertyRowCount> rows{};
};

// The layout for a "mediatype" text (compared exactly with the type names).
const TPropertiesLayout& PropertiesLayout(std::string_view mediaType);

// Blanks trimmed from both ends, as OK stores free texts.
std::string TrimBlanks(std::string_view text);

// Index of the first item equal to `value` (letter case included), or -1.
int PickListIndex(std::span<const std::string_view> items, std::string_view value);

}  // namespace velmora
