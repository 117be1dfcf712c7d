#include "app/shared_state.h"

#include <QDir>

namespace velmora {
namespace {

std::unique_ptr<TSharedState>& Holder() {
  static std::unique_ptr<TSharedState> state;
  return state;
}

}  // namespace

std::filesystem::path TSharedState::SearchHistoryFile() const {
  const std::string name(TSearchHistory::kFileName);
  return std::filesystem::path(DataFolder().toStdString() + name);
}

TSharedState& SharedState() {
  return *Holder();
}

bool SharedStateReady() {
  return Holder() != nullptr;
}

void InitSharedState(const TAppPaths& paths, const QString& executable) {
  auto state = std::make_unique<TSharedState>();
  state->program_folder = paths.data_root;
  // Both folders are made when missing; a failure shows up later as empty lists.
  QDir().mkpath(state->DownloadsFolder());
  QDir().mkpath(state->DataFolder());

  state->options = std::make_unique<TAppOptions>(paths.config_dir, executable);
  state->options->Load();

  state->media_types = std::make_unique<MediaTypeTable>();
  LoadMediaTypes(*state->media_types);

  state->search_filter = std::make_unique<TSearchFilter>(kFilterMinNameLength, kFilterMaxNameLength,
                                                         kFilterMinSize, kFilterMaxSize);
  state->search_history = std::make_unique<TSearchHistory>();
  Holder() = std::move(state);
  ApplyFilterOptions();
  TSharedState& shared = SharedState();
  if (shared.options->UseSearchHistory) shared.search_history->Load(shared.SearchHistoryFile());
}

void DoneSharedState() {
  auto& state = Holder();
  if (!state) return;
  // Written whatever UseSearchHistory says: with the option off the list is empty.
  QDir().mkpath(state->DataFolder());
  state->search_history->Save(state->SearchHistoryFile());
  state->options->Save();
  state->options.reset();
  state->media_types.reset();
  state->search_filter.reset();
  state->search_history.reset();
  state.reset();
}

void ApplyFilterOptions() {
  TSharedState& shared = SharedState();
  ApplyFilterOptions(*shared.search_filter, shared.options->FamilyFilter,
                     shared.options->FilterVirusFiles);
}

}  // namespace velmora
