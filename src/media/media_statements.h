// The SQL texts and dataset filters the media library sends to the MediaFiles
// table. Every value is written as a double-quoted literal with its embedded
// double quotes doubled, so any file name or detail text is stored and found
// exactly and never becomes part of the statement. Column names are never taken
// from input: callers pass the fixed names below. Nothing throws except
// std::bad_alloc.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kMediaTableName = "MediaFiles";
inline constexpr std::size_t kMediaColumnCount = 15;
// The table's columns in their stored order (the insert statement gives values
// by position).
inline constexpr std::array<std::string_view, kMediaColumnCount> kMediaColumns = {
    "fMediaType", "fFileName", "fFileSize", "fTitle",    "fArtist",
    "fAlbum",     "fCategory", "fDuration", "fQuality",  "fWidth",
    "fHeight",    "fLanguage", "fYear",     "fOS",       "fVersion"};

// "text" with each " doubled.
std::string SqlQuote(std::string_view value);
// Whether `column` is one of kMediaColumns (exact spelling).
bool IsMediaColumn(std::string_view column);

// SELECT * FROM MediaFiles, narrowed to one media type name when it is not empty.
std::string ListStatement(std::string_view mediaTypeName);
std::string DetailsStatement(std::string_view fileName);
// The per-file filter of the synchronisation.
std::string SyncFilter(std::string_view fileName, std::string_view sizeText);
// INSERT INTO MediaFiles VALUES ("..", "..", ...) with the 15 values in column order.
std::string InsertStatement(const std::array<std::string, kMediaColumnCount>& values);
std::string RenameStatement(std::string_view oldName, std::string_view newName);
std::string DeleteStatement(std::string_view fileName);
// The seven editable details in the order title, artist, album, category,
// language, year, os.
std::string SaveDetailsStatement(const std::array<std::string, 7>& details,
                                 std::string_view fileName);
// SELECT DISTINCT column ... ORDER BY column; `column` must satisfy IsMediaColumn.
std::string DistinctStatement(std::string_view column, std::string_view mediaTypeName);

}  // namespace velmora
