#include "media/media_library.h"

#include <stdio.h>  // renameat2
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

#include "engine/dataset/field.h"
#include "engine/dataset/table.h"
#include "engine/sql/vazu_query.h"
#include "media/file_analyzer.h"
#include "media/flag_scope.h"
#include "media/media_statements.h"
#include "media/media_types.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMediaTypeKey = "mediatype";
// Filter option: text constants compare exactly (no partial match on a trailing "*").
constexpr int kFilterExactTexts = 2;
// New rows per insert script.
constexpr std::size_t kInsertBatch = 500;

// Stored widths of the columns, in column order. Long detail texts are cut to
// these (at a character boundary) before they are written.
constexpr std::array<int, kMediaColumnCount> kColumnSizes = {
    16, 255, 24, 255, 255, 255, 128, 16, 16, 16, 16, 64, 32, 64, 64};

// The text cut to at most `size` bytes without splitting a UTF-8 sequence.
std::string FitColumn(std::string text, int size) {
  const auto limit = static_cast<std::size_t>(size);
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string TitleFromFileName(const std::string& fileName) {
  const std::size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The twelve detail fields of an open query, looked up once.
class TDetailFields {
 public:
  explicit TDetailFields(TVazuDataset& query) {
    for (std::size_t i = 0; i < kMediaDetailCount; ++i)
      fields_[i] = &query.FieldByName(kMediaDetailColumns[i]);
  }
  void ReadInto(TMediaRow& row) const {
    for (std::size_t i = 0; i < kMediaDetailCount; ++i) row.details[i] = fields_[i]->AsString();
    row.filled = true;
  }
  void ReadInto(TParams& details) const {
    for (std::size_t i = 0; i < kMediaDetailCount; ++i)
      details.SetValue(kMediaDetailKeys[i], fields_[i]->AsString());
  }

 private:
  std::array<TField*, kMediaDetailCount> fields_{};
};


bool RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: check, then rename.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

TMediaLibrary::TMediaLibrary(fs::path programFolder)
    : downloads_(programFolder / "Downloads"),
      dataFolder_(programFolder / "Data"),
      database_(dataFolder_.string() + "/"),
      downloadsPrefix_(downloads_.string() + "/") {
  analyze_ = [](const std::string& path, TParams& details) {
    TFileAnalyzer().Analyze(path, details);
  };
  log_ = [](const std::string& message) { std::cerr << "velmora: " << message << '\n'; };
}

TMediaLibrary::~TMediaLibrary() = default;

void TMediaLibrary::Log(const std::string& message) const {
  if (log_) log_(message);
}

bool TMediaLibrary::IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool TMediaLibrary::EnsureTable() {
  try {
    std::error_code ec;
    fs::create_directories(dataFolder_, ec);
    if (ec) {
      Log("Cannot create the folder " + dataFolder_.string() + ": " + ec.message());
      return false;
    }
    TVazuTable table;
    table.SetDatabaseName(database_);
    table.SetTableName(std::string(kMediaTableName));
    if (table.Exists()) return true;
    for (std::size_t i = 0; i < kMediaColumnCount; ++i) {
      table.FieldDefs().push_back(
          {std::string(kMediaColumns[i]), FieldType::ftString, kColumnSizes[i], false});
    }
    // Only the per-file lookups go through an index (the filter searches it). A
    // listing's WHERE is tested row by row whatever the indexes, so any other
    // index would only cost time on every insert.
    table.SetAutoIndexes(false);
    table.IndexDefs() = {IndexDef("ixFileName", "fFileName")};
    table.CreateTable();
    return true;
  } catch (const std::exception& error) {
    Log(std::string("Cannot create the MediaFiles table: ") + error.what());
    return false;
  }
}

std::unique_ptr<TVazuQuery> TMediaLibrary::OpenQuery(const std::string& statement) {
  auto query = std::make_unique<TVazuQuery>();
  // Values are quoted literals, never parameters: no need to tokenise the
  // text once more just to look for them.
  query->ParamCheck = false;
  query->SetDatabaseName(database_);
  query->SetSQL(statement);
  query->Open();
  return query;
}

bool TMediaLibrary::ExecuteMediaSQL(const std::string& statement) {
  try {
    TVazuQuery query;
    query.ParamCheck = false;
    query.SetDatabaseName(database_);
    query.SetSQL(statement);
    query.ExecSQL();
    return true;
  } catch (const std::exception& error) {
    Log(std::string("MediaFiles statement failed: ") + error.what() + " [" + statement + "]");
    return false;
  }
}

TRescanResult TMediaLibrary::Rescan(int mediaType, const TProgress& progress) {
  TRescanResult result;
  if (busy_) {
    // A walk is running (this call comes from inside its progress): one more
    // pass follows it, with the latest media type asked for.
    rescanPending_ = true;
    pendingMediaType_ = mediaType;
    result.deferred = true;
    return result;
  }
  TFlagScope busy(busy_);
  rescanPending_ = false;
  for (;;) {
    result = TRescanResult();
    ScanDownloadsFolder(mediaType, result);
    SyncLibrary(mediaType, result, progress);
    if (!rescanPending_) break;
    rescanPending_ = false;
    mediaType = pendingMediaType_;
  }
  return result;
}

void TMediaLibrary::ScanDownloadsFolder(int mediaType, TRescanResult& result) {
  const std::string_view wanted =
      mediaType > 0 && mediaType < kMediaTypeCount
          ? MediaTypeName(static_cast<MediaTypeIndex>(mediaType))
          : std::string_view();
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(downloads_.c_str()), &::closedir);
  if (!dir) {
    Log("Cannot read the folder " + downloads_.string() + ": " + std::strerror(errno));
    return;
  }
  const int dirFd = ::dirfd(dir.get());
  // Names and sizes first, rows after sorting: moving full rows around in the
  // sort costs more than the folder walk itself.
  struct TEntry {
    std::string name;
    std::int64_t size;
  };
  std::vector<TEntry> entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    // Hidden entries, folders and anything that is not a plain file (a pipe
    // would block the analyzer) are neither listed nor counted. Sizes come from
    // the folder's own handle, without resolving full paths.
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.' || entry->d_type == DT_DIR) continue;
    struct stat info {};
    if (::fstatat(dirFd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
    if (result.fileCount < INT32_MAX) ++result.fileCount;
    if (!wanted.empty() && GetMediaType(name) != wanted) continue;
    entries.push_back({std::string(name), static_cast<std::int64_t>(info.st_size)});
  }
  // Directory order is arbitrary here; the list starts in name order.
  std::sort(entries.begin(), entries.end(),
            [](const TEntry& a, const TEntry& b) { return a.name < b.name; });
  result.rows.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    TMediaRow& row = result.rows[i];
    row.mediaType = GetMediaType(entries[i].name);
    row.fileName = std::move(entries[i].name);
    row.size = entries[i].size;
  }
}

void TMediaLibrary::SyncLibrary(int mediaType, TRescanResult& result, const TProgress& progress) {
  if (result.rows.empty()) return;
  TParams details('=');
  // One open table narrowed per file by a filter answered through the file-name
  // index: known files cost a lookup and are never opened.
  TVazuTable table;
  try {
    table.SetDatabaseName(database_);
    table.SetTableName(std::string(kMediaTableName));
    // A trailing "*" in a name is part of the name, not a partial match.
    table.SetFilterOptions(kFilterExactTexts);
    table.Open();
  } catch (const std::exception& error) {
    Log(std::string("Cannot read the MediaFiles table: ") + error.what());
    return;
  }
  const TDetailFields fields(table);
  const std::size_t total = result.rows.size();
  std::size_t done = 0;
  // All lookups before any insert: the table stays unchanged meanwhile, so the
  // engine keeps its copy of the file-name keys for every lookup instead of
  // rebuilding it after each insert script. Names are unique in a folder, so
  // adding one file never changes the answer for another.
  std::vector<std::size_t> fresh;
  // A filter over an empty table passes no row for any file: the first
  // synchronisation of a folder needs no lookups at all.
  bool emptyTable = false;
  try {
    emptyTable = table.RecordCount() == 0;
  } catch (const std::exception& error) {
    Log(std::string("Cannot count the MediaFiles rows: ") + error.what());
  }
  for (std::size_t i = 0; i < total; ++i) {
    if (emptyTable) {
      fresh.push_back(i);
      continue;
    }
    TMediaRow& row = result.rows[i];
    bool known = false;
    try {
      // More than one row of that name and size (a rename onto a stale row)
      // still counts as known: adding yet another row would repeat every rescan.
      if (Lookup(table, row)) {
        // A new filter leaves the table on its first row already.
        if (!table.Bof()) table.First();
        if (row.Shows(mediaType)) fields.ReadInto(row);
        known = true;
      }
    } catch (const std::exception& error) {
      Log(std::string("Cannot look up ") + row.fileName + ": " + error.what());
    }
    if (!known) {
      fresh.push_back(i);
      continue;
    }
    ++result.known;
    if (progress) progress(++done, total);
  }
  std::vector<TPendingInsert> pending;
  for (const std::size_t i : fresh) {
    pending.push_back({i, InsertMediaFile(result.rows[i], mediaType, details, result)});
    if (pending.size() >= kInsertBatch) FlushInserts(pending, table, result);
    if (progress) progress(++done, total);
  }
  FlushInserts(pending, table, result);
}

bool TMediaLibrary::Lookup(TVazuTable& table, const TMediaRow& row) {
  table.SetFilter(SyncFilter(row.fileName, row.SizeText()));
  table.SetFiltered(true);
  return table.RecordCount() >= 1;
}

void TMediaLibrary::FlushInserts(std::vector<TPendingInsert>& pending, TVazuTable& table,
                                 TRescanResult& result) {
  if (pending.empty()) return;
  // The new rows go in as one script: the table is opened once for all of them.
  std::string script;
  for (const TPendingInsert& insert : pending) script += insert.statement + ";\n";
  try {
    TVazuQuery query;
    query.ParamCheck = false;
    query.SetDatabaseName(database_);
    query.SetSQL(std::move(script));
    query.ExecSQL();
    result.added += static_cast<std::int32_t>(pending.size());
  } catch (const std::exception& error) {
    // The script stopped at a failing statement: the rows before it are in.
    // Each missing one is tried alone, so only the statement at fault fails.
    Log(std::string("MediaFiles insert script failed: ") + error.what());
    for (const TPendingInsert& insert : pending) {
      bool present = false;
      try {
        present = Lookup(table, result.rows[insert.row]);
      } catch (const std::exception&) {
      }
      if (present || ExecuteMediaSQL(insert.statement)) ++result.added;
    }
  }
  pending.clear();
}

std::string TMediaLibrary::InsertMediaFile(TMediaRow& row, int mediaType, TParams& details,
                                           TRescanResult& result) {
  try {
    analyze_(downloadsPrefix_ + row.fileName, details);
  } catch (const std::exception& error) {
    // A broken media file is added without details; the walk goes on.
    details.Clear();
    const std::string message = row.fileName + ": " + error.what();
    Log("Cannot read the media details of " + message);
    result.errors.push_back(message);
  }
  if (Trimmed(details.GetValue("title")).empty())
    details.SetValue("title", TitleFromFileName(row.fileName));
  std::array<std::string, kMediaColumnCount> values;
  values[0] = row.mediaType;
  values[1] = row.fileName;
  values[2] = row.SizeText();
  for (std::size_t i = 0; i < kMediaDetailCount; ++i)
    values[3 + i] = FitColumn(details.GetValue(kMediaDetailKeys[i]), kColumnSizes[3 + i]);
  std::string statement = InsertStatement(values);
  if (row.Shows(mediaType)) {
    // Show what is stored.
    for (std::size_t i = 0; i < kMediaDetailCount; ++i) row.details[i] = std::move(values[3 + i]);
    row.filled = true;
  }
  return statement;
}

std::vector<TMediaLibrary::TRecord> TMediaLibrary::ListRecords(int mediaType,
                                                              const TProgress& progress) {
  std::vector<TRecord> records;
  const std::string_view typeName =
      mediaType > 0 && mediaType < kMediaTypeCount
          ? MediaTypeName(static_cast<MediaTypeIndex>(mediaType))
          : std::string_view();
  try {
    const std::unique_ptr<TVazuQuery> query = OpenQuery(ListStatement(typeName));
    std::array<TField*, kMediaColumnCount> fields{};
    for (std::size_t i = 0; i < kMediaColumnCount; ++i) fields[i] = &query->FieldByName(kMediaColumns[i]);
    const auto total = static_cast<std::size_t>(std::max(0, query->RecordCount()));
    records.reserve(total);
    for (query->First(); !query->Eof(); query->Next()) {
      TRecord& record = records.emplace_back();
      for (std::size_t i = 0; i < kMediaColumnCount; ++i) record[i] = fields[i]->AsString();
      if (progress) progress(records.size(), std::max(total, records.size()));
    }
  } catch (const std::exception& error) {
    Log(std::string("Cannot list the MediaFiles table: ") + error.what());
  }
  return records;
}

std::vector<TMediaRow> TMediaLibrary::List(int mediaType, const TProgress& progress) {
  std::vector<TRecord> records = ListRecords(mediaType, progress);
  std::vector<TMediaRow> rows(records.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    TRecord& record = records[r];
    TMediaRow& row = rows[r];
    row.fileName = std::move(record[1]);
    // A size text that is no whole number shows no size.
    row.hasSize = ParseSizeText(record[2], row.size);
    if (!row.hasSize) row.size = 0;
    row.mediaType = GetMediaType(row.fileName);
    if (!row.Shows(mediaType)) continue;
    for (std::size_t i = 0; i < kMediaDetailCount; ++i) row.details[i] = std::move(record[3 + i]);
    row.filled = true;
  }
  return rows;
}

bool TMediaLibrary::ReadMediaDetails(const std::string& fileName, TParams& details) {
  try {
    const std::unique_ptr<TVazuQuery> query = OpenQuery(DetailsStatement(fileName));
    if (query->RecordCount() != 1) return false;
    query->First();
    details.SetValue(kMediaTypeKey, query->FieldByName("fMediaType").AsString());
    TDetailFields(*query).ReadInto(details);
    return true;
  } catch (const std::exception& error) {
    Log("Cannot read the details of " + fileName + ": " + error.what());
    return false;
  }
}

bool TMediaLibrary::UpdateDetails(const std::string& fileName, const TParams& details) {
  if (busy_) return false;
  static constexpr std::array<TMediaDetail, 7> kEditable = {
      TMediaDetail::kTitle,    TMediaDetail::kArtist, TMediaDetail::kAlbum, TMediaDetail::kCategory,
      TMediaDetail::kLanguage, TMediaDetail::kYear,   TMediaDetail::kOS};
  std::array<std::string, 7> values;
  for (std::size_t i = 0; i < kEditable.size(); ++i) {
    const auto d = static_cast<std::size_t>(kEditable[i]);
    values[i] = FitColumn(details.GetValue(kMediaDetailKeys[d]), kColumnSizes[3 + d]);
  }
  return ExecuteMediaSQL(SaveDetailsStatement(values, fileName));
}

TFileChange TMediaLibrary::Rename(const std::string& oldName, const std::string& newName) {
  if (busy_ || !IsPlainFileName(oldName) || !IsPlainFileName(newName)) return TFileChange::kRefused;
  if (oldName == newName) return TFileChange::kDone;
  if (!RenameNoReplace(downloads_ / oldName, downloads_ / newName)) {
    Log("Cannot rename " + oldName + " to " + newName + ": " + std::strerror(errno));
    return TFileChange::kFailed;
  }
  ExecuteMediaSQL(RenameStatement(oldName, newName));
  return TFileChange::kDone;
}

TFileChange TMediaLibrary::Delete(const std::string& fileName) {
  if (busy_ || !IsPlainFileName(fileName)) return TFileChange::kRefused;
  // unlink refuses folders.
  if (::unlink((downloads_ / fileName).c_str()) != 0) {
    Log("Cannot delete " + fileName + ": " + std::strerror(errno));
    return TFileChange::kFailed;
  }
  ExecuteMediaSQL(DeleteStatement(fileName));
  return TFileChange::kDone;
}

std::vector<std::string> TMediaLibrary::DistinctValues(std::string_view mediaTypeName,
                                                       std::string_view column) {
  std::vector<std::string> values;
  if (!IsMediaColumn(column)) return values;
  try {
    const std::unique_ptr<TVazuQuery> query = OpenQuery(DistinctStatement(column, mediaTypeName));
    TField& field = query->FieldByName(column);
    for (query->First(); !query->Eof(); query->Next()) {
      std::string value = field.AsString();
      if (!value.empty()) values.push_back(std::move(value));
    }
  } catch (const std::exception& error) {
    Log(std::string("Cannot read the values of ") + std::string(column) + ": " + error.what());
  }
  return values;
}

}  // namespace velmora
