// TSearchPage: what the Search page decides, without widgets. It starts and
// ends searches in the network core, judges each result by the media type and
// the search filter, keeps the result rows (TSearchResultsModel), updates them,
// sorts them by column clicks, finds text in them and starts downloads. The
// frame (app/search_frame.h) shows it and asks the user.
//
// The core is borrowed: SetCore(nullptr) before the core is released. The
// current search ID and the filter belong to the shared state and are passed
// in per call. GUI thread only. Every call that reaches the core may throw what
// the core throws (EDispatchError); the page is left as it was before the
// failing step.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "search/search_results_model.h"

namespace velmora {

namespace net {
struct TGnucDNACore;
}

class TSearchFilter;

inline constexpr std::int32_t kNoSearchId = -1;

// The texts the page shows; message boxes carry the caption kMessageCaption.
inline constexpr char kSearchPromptText[] = "Enter your search keys";
inline constexpr char kMessageCaption[] = "Message";
inline constexpr char kEmptyQueryMessage[] = "Please enter one or more keywords and try again.";
inline constexpr char kRiskyFilesMessage[] =
    "Most files will be filtered because your virus filter is active. You can change this "
    "option in the Options dialog.";
inline constexpr char kEmptyFindMessage[] =
    "Please enter a string you want to find in your search results.";

class TSearchPage {
 public:
  // Media type index of "Software" searches, which the risky-file filter empties.
  static constexpr int kSoftwareMediaType = 5;

  struct TSearchRequest {
    QString query;  // the query box's text, untrimmed
    int media_type = 0;
    bool filter_virus_files = false;
    bool use_search_history = false;
  };
  enum class TSearchOutcome {
    kEmptyQuery,          // nothing changed; show kEmptyQueryMessage
    kRiskyFilesFiltered,  // old search ended, list emptied; show kRiskyFilesMessage
    kStarted,
  };

  TSearchPage();

  void SetCore(net::TGnucDNACore* core) { core_ = core; }
  TSearchResultsModel& Model() { return model_; }
  const TSearchResultsModel& Model() const { return model_; }

  // The query box shows the prompt (trimmed), so the box is to be cleared.
  static bool IsPrompt(const QString& query);

  // "Search Now": ends the running search, empties the list, and starts a
  // search of the untrimmed query, unless the query is empty or a Software
  // search meets the risky-file filter. `add_to_history` runs just before the
  // search starts when history is on. Without a core nothing reaches the core
  // but the list is still emptied.
  TSearchOutcome SearchClick(const TSearchRequest& request, std::int32_t& current_search_id,
                             const std::function<void(const QString&)>& add_to_history);
  int SearchMediaType() const { return search_media_type_; }

  // A new result: true when it passed the media type and the filter and got a
  // row. Results of another search than the running one are dropped; with no
  // search running (-1) every result is taken.
  bool AddResult(std::int32_t search_id, std::int32_t result_id, const TSearchFilter& filter,
                 std::int32_t current_search_id);
  // A changed result: its artist (while "unknown") and its hosts. True when it
  // has a row.
  bool UpdateResult(std::int32_t search_id, std::int32_t result_id);
  // The text of the result's attribute whose name equals `name` without regard
  // to ASCII case; empty when the result's schema has none.
  QString LookupResultAttribute(std::int32_t search_id, std::int32_t result_id,
                                const QString& name);

  // " Search results: N" for the status bar.
  QString StatusText() const;

  // A click on a column header: the same column again toggles the order,
  // another column sorts ascending.
  void ColumnClick(int column);
  void ResetSort();
  int SortColumn() const { return sort_column_; }
  bool SortDescending() const { return sort_descending_; }

  // The needle of a find text (trimmed, lower case); empty means nothing to find.
  static QString FindNeedle(const QString& find_text);
  // First row from `start_row` on whose visible columns contain the needle
  // (lower-cased texts), or -1. Flushes pending rows first.
  int FindInResults(const QString& needle, int start_row);

  // Starts a download of the row's result; answers the core's download ID, or
  // nothing without a core or for a row that does not exist. Every call starts
  // a new download, also of a result already downloading.
  std::optional<std::int32_t> DownloadRow(int row);

 private:
  net::TGnucDNACore* core_ = nullptr;
  TSearchResultsModel model_;
  int search_media_type_ = 0;
  int sort_column_ = -1;
  bool sort_descending_ = false;
};

}  // namespace velmora
