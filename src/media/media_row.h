// TMediaRow: one line of the My Media list as the library hands it to the page:
// the file's media type (from its name), file name, size and the twelve detail
// texts read from the table or the analyzer. Plain value; nothing throws except
// std::bad_alloc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/params.h"

namespace velmora {

// The details a row carries, in the order of their table columns.
enum class TMediaDetail : int {
  kTitle,
  kArtist,
  kAlbum,
  kCategory,
  kDuration,
  kQuality,
  kWidth,
  kHeight,
  kLanguage,
  kYear,
  kOS,
  kVersion
};
inline constexpr std::size_t kMediaDetailCount = 12;

// Keys of the details list ("title", ...) and the columns that store them
// ("fTitle", ...), both in TMediaDetail order.
inline constexpr std::array<std::string_view, kMediaDetailCount> kMediaDetailKeys = {
    "title",  "artist", "album",    "category", "duration", "quality",
    "width",  "height", "language", "year",     "os",       "version"};
inline constexpr std::array<std::string_view, kMediaDetailCount> kMediaDetailColumns = {
    "fTitle", "fArtist",  "fAlbum", "fCategory", "fDuration", "fQuality",
    "fWidth", "fHeight", "fLanguage", "fYear",   "fOS",       "fVersion"};

struct TMediaRow {
  std::string mediaType;  // GetMediaType of the file name, "Other" included
  std::string fileName;   // without folder
  std::int64_t size = 0;
  bool hasSize = true;    // false when the stored size text is no whole number
  bool filled = false;    // the details below belong to the listed media type
  std::array<std::string, kMediaDetailCount> details;

  // The size in decimal; empty when the row has no size.
  std::string SizeText() const { return hasSize ? std::to_string(size) : std::string(); }
  const std::string& Detail(TMediaDetail d) const {
    return details[static_cast<std::size_t>(d)];
  }

  // Writes the details of `params` into the row when the row's type belongs to
  // the listed media type (0 is All); otherwise leaves the row as it is.
  void Fill(int listedMediaType, const TParams& params);
  // Whether this row shows details under the listed media type.
  bool Shows(int listedMediaType) const;
};

// A size text as a whole number of bytes: optional sign, decimal digits, nothing
// else, within 64 bits. False (and `size` untouched) otherwise.
bool ParseSizeText(std::string_view text, std::int64_t& size);

}  // namespace velmora
