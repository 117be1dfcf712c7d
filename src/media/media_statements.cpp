#include "media/media_statements.h"

#include <algorithm>

namespace velmora {

namespace {

// Appends "value" with each " doubled.
void AppendQuoted(std::string& out, std::string_view value) {
  out += '"';
  for (std::size_t at = 0;;) {
    const std::size_t quote = value.find('"', at);
    if (quote == std::string_view::npos) {
      out.append(value, at);
      break;
    }
    out.append(value, at, quote + 1 - at);
    out += '"';
    at = quote + 1;
  }
  out += '"';
}

}  // namespace

std::string SqlQuote(std::string_view value) {
  std::string quoted;
  quoted.reserve(value.size() + 2);
  AppendQuoted(quoted, value);
  return quoted;
}

bool IsMediaColumn(std::string_view column) {
  return std::find(kMediaColumns.begin(), kMediaColumns.end(), column) != kMediaColumns.end();
}

std::string ListStatement(std::string_view mediaTypeName) {
  std::string sql = "SELECT * FROM MediaFiles";
  if (!mediaTypeName.empty()) sql += " WHERE fMediaType = " + SqlQuote(mediaTypeName);
  return sql;
}

std::string DetailsStatement(std::string_view fileName) {
  return "SELECT * FROM MediaFiles WHERE fFileName = " + SqlQuote(fileName);
}

std::string SyncFilter(std::string_view fileName, std::string_view sizeText) {
  // Built once per file of every rescan: one buffer, no temporaries.
  std::string filter;
  filter.reserve(fileName.size() + sizeText.size() + 36);
  filter += "fFileName = ";
  AppendQuoted(filter, fileName);
  filter += " AND fFileSize = ";
  AppendQuoted(filter, sizeText);
  return filter;
}

std::string InsertStatement(const std::array<std::string, kMediaColumnCount>& values) {
  std::size_t size = 40;
  for (const std::string& value : values) size += value.size() + 4;
  std::string sql;
  sql.reserve(size);
  sql += "INSERT INTO MediaFiles VALUES (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) sql += ", ";
    AppendQuoted(sql, values[i]);
  }
  sql += ')';
  return sql;
}

std::string RenameStatement(std::string_view oldName, std::string_view newName) {
  return "UPDATE MediaFiles SET fFileName = " + SqlQuote(newName) +
         " WHERE fFileName = " + SqlQuote(oldName);
}

std::string DeleteStatement(std::string_view fileName) {
  return "DELETE FROM MediaFiles WHERE fFileName = " + SqlQuote(fileName);
}

std::string SaveDetailsStatement(const std::array<std::string, 7>& details,
                                 std::string_view fileName) {
  static constexpr std::array<std::string_view, 7> kColumns = {
      "fTitle", "fArtist", "fAlbum", "fCategory", "fLanguage", "fYear", "fOS"};
  std::string sql = "UPDATE MediaFiles SET ";
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += std::string(kColumns[i]) + " = " + SqlQuote(details[i]);
  }
  return sql + " WHERE fFileName = " + SqlQuote(fileName);
}

std::string DistinctStatement(std::string_view column, std::string_view mediaTypeName) {
  const std::string name(column);
  return "SELECT DISTINCT " + name + " FROM MediaFiles WHERE fMediaType = " +
         SqlQuote(mediaTypeName) + " ORDER BY " + name;
}

}  // namespace velmora
