// TSearchResultRow: one row of the search results list as the page keeps it,
// with the texts its columns show and the comparison the list sorts by. Plain
// value type; nothing throws except std::bad_alloc.
#pragma once

#include <QString>

#include <cstdint>

namespace velmora {

// Columns of the results list, in display order.
enum class TResultColumn : int { kMediaType = 0, kFileName, kArtist, kSize, kHosts, kTag };
inline constexpr int kResultColumnCount = 6;

// Shown in the "Artist" column while a result carries no artist.
inline constexpr char kUnknownArtist[] = "unknown";

struct TSearchResultRow {
  std::int32_t search_id = -1;
  std::int32_t result_id = 0;
  QString media_type;  // "Audio" ... "Software", or "Other"
  QString file_name;   // already made safe to show (SafePeerText)
  QString artist;      // kUnknownArtist when the result has none
  std::int32_t size = 0;
  std::int32_t hosts = 0;

  // The text of a column: the media type caption with a space in front, the
  // numbers in decimal. Out-of-range columns give the empty text.
  QString ColumnText(int column) const;
};

// Three-way comparison of two rows by a column: the media type, name and artist
// by their lower-cased texts (character codes), size and hosts by value, the
// hidden result ID always equal. Negative when a sorts first.
int CompareResultRows(const TSearchResultRow& a, const TSearchResultRow& b, int column);

}  // namespace velmora
