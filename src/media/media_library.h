// TMediaLibrary: the MediaFiles table of a data root and the walks over it: the
// scan of Downloads/, the synchronisation that adds new files (analysing only
// those), the listing by media type, the details of one file, renaming, deleting
// and editing, and the distinct values of a column. Every statement runs through
// a query component made for it against the directory database Data/; the
// synchronisation narrows one open table component by a filter per file and adds
// the new files' rows in insert scripts of a few hundred statements.
//
// Ownership: the library holds only paths and settings; no table stays open
// between calls. Threads: one thread at a time (the GUI thread in the program).
// Errors: engine and file errors are caught here, logged through the log sink and
// reported in the results; nothing throws except std::bad_alloc. The progress
// callback may run other work (the page lets window messages run there); a
// rescan asked for from inside it is folded into one more pass afterwards, and
// renames, deletes and detail edits asked for from inside it are refused.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/media_row.h"
#include "media/params.h"

namespace velmora {

class TVazuQuery;
class TVazuTable;

struct TRescanResult {
  std::vector<TMediaRow> rows;  // the folder's files of the scanned media type
  std::int32_t fileCount = 0;   // files of every type found in the folder
  std::int32_t added = 0;       // rows the synchronisation added to the table
  std::int32_t known = 0;       // rows whose details came from the table
  std::vector<std::string> errors;  // one text per file the analyzer failed on
  bool deferred = false;  // asked during a rescan: the running one repeats instead
};

enum class TFileChange { kDone, kRefused, kFailed };

class TMediaLibrary {
 public:
  using TProgress = std::function<void(std::size_t done, std::size_t total)>;
  using TAnalyze = std::function<void(const std::string& path, TParams& details)>;
  using TLog = std::function<void(const std::string& message)>;

  // `programFolder` is the data root; Downloads/ and Data/ lie below it.
  explicit TMediaLibrary(std::filesystem::path programFolder);
  ~TMediaLibrary();
  TMediaLibrary(const TMediaLibrary&) = delete;
  TMediaLibrary& operator=(const TMediaLibrary&) = delete;

  const std::filesystem::path& DownloadsFolder() const { return downloads_; }
  // The directory database's name: the Data folder with a trailing "/".
  const std::string& DatabasePath() const { return database_; }
  // Keeps the table in another database of the session instead, such as a
  // single-file database opened under that name. The statements stay the same.
  void UseDatabase(std::string name) { database_ = std::move(name); }

  // The analyzer used for new files (the file analyzer by default).
  void SetAnalyzer(TAnalyze analyze) { analyze_ = std::move(analyze); }
  // Where failures are written (standard error by default).
  void SetLog(TLog log) { log_ = std::move(log); }

  // Creates Data/ and an empty MediaFiles table when they are missing. False
  // (and logged) when that fails.
  bool EnsureTable();

  // Runs a statement that returns no rows; false (and logged) when it fails.
  bool ExecuteMediaSQL(const std::string& statement);

  // Scan of Downloads/ and synchronisation of the rows of `mediaType` (0 All).
  // Files new to the table (by name and size) are analysed and added; the others
  // take their stored details and are not opened.
  TRescanResult Rescan(int mediaType, const TProgress& progress = {});
  bool Busy() const { return busy_; }

  // The table's rows of one media type (0: all rows), in table order, as the
  // page lists them.
  std::vector<TMediaRow> List(int mediaType, const TProgress& progress = {});
  // The same rows as stored: the fifteen column texts in column order.
  using TRecord = std::array<std::string, 15>;
  std::vector<TRecord> ListRecords(int mediaType, const TProgress& progress = {});

  // The stored details of a file ("mediatype" and the twelve detail keys) when
  // exactly one row has that name; false and `details` untouched otherwise.
  bool ReadMediaDetails(const std::string& fileName, TParams& details);
  // Stores title, artist, album, category, language, year and os of `details`
  // in every row of that name.
  bool UpdateDetails(const std::string& fileName, const TParams& details);

  // Renames a file of Downloads/ and its rows. Refused for names that would leave
  // the folder (empty, ".", "..", a "/" or NUL) and for an existing target.
  TFileChange Rename(const std::string& oldName, const std::string& newName);
  // Deletes a file of Downloads/ and its rows; refused as above.
  TFileChange Delete(const std::string& fileName);

  // The non-empty values of a column for one media type, distinct, in the
  // column's order. An unknown column gives nothing.
  std::vector<std::string> DistinctValues(std::string_view mediaTypeName, std::string_view column);

  // Whether a name stays a plain entry of Downloads/.
  static bool IsPlainFileName(std::string_view name);

 private:
  void ScanDownloadsFolder(int mediaType, TRescanResult& result);
  void SyncLibrary(int mediaType, TRescanResult& result, const TProgress& progress);
  struct TPendingInsert {
    std::size_t row;  // index in the result's rows
    std::string statement;
  };
  // Analyses a new file, fills its row and answers its insert statement.
  std::string InsertMediaFile(TMediaRow& row, int mediaType, TParams& details,
                              TRescanResult& result);
  // Whether the table has a row of the row's name and size (the filter stays set).
  static bool Lookup(TVazuTable& table, const TMediaRow& row);
  void FlushInserts(std::vector<TPendingInsert>& pending, TVazuTable& table, TRescanResult& result);
  std::unique_ptr<TVazuQuery> OpenQuery(const std::string& statement);
  void Log(const std::string& message) const;

  std::filesystem::path downloads_;
  std::filesystem::path dataFolder_;
  std::string database_;
  std::string downloadsPrefix_;  // Downloads/ with a trailing "/", for the analyzer's paths
  TAnalyze analyze_;
  TLog log_;
  bool busy_ = false;
  bool rescanPending_ = false;
  int pendingMediaType_ = 0;
};

}  // namespace velmora
