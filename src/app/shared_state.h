// The program-wide shared state that every window reaches directly: the data
// root (program folder), the options, the media-type table, the search filter, the search history
// and the current search ID. InitSharedState creates it, DoneSharedState saves the history and the
// options and frees it. GUI thread only. Nothing throws except std::bad_alloc: folders and files
// that cannot be made, read or written leave the defaults in place.
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/app_options.h"
#include "app/app_paths.h"
#include "media/media_types.h"
#include "search/search_filter.h"
#include "search/search_history.h"

namespace velmora {

inline constexpr std::int32_t kNoSearch = -1;

struct TSharedState {
  QString program_folder;  // data root with a trailing "/"
  std::unique_ptr<TAppOptions> options;
  std::unique_ptr<MediaTypeTable> media_types;
  std::unique_ptr<TSearchFilter> search_filter;
  std::unique_ptr<TSearchHistory> search_history;
  std::int32_t current_search_id = kNoSearch;

  QString DownloadsFolder() const { return program_folder + QStringLiteral("Downloads/"); }
  QString DataFolder() const { return program_folder + QStringLiteral("Data/"); }
  std::filesystem::path SearchHistoryFile() const;
};

// The live shared state; only valid between InitSharedState and DoneSharedState.
TSharedState& SharedState();
bool SharedStateReady();

// `executable` is the program written into the autostart entry.
void InitSharedState(const TAppPaths& paths, const QString& executable);
void DoneSharedState();

// Refills the shared filter's word lists from the shared options.
void ApplyFilterOptions();

}  // namespace velmora
