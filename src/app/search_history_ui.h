// The search history operations that touch the Search page's query box: they
// work on the shared history (shared_state.h) and refill the box. GUI thread
// only; nothing throws.
#pragma once

#include <QString>

class QComboBox;

namespace velmora {

inline constexpr const char* kSearchPrompt = "Enter your search keys";

// Loads Data/SearchKeys.txt into the shared history when it exists.
void LoadSearchHistory();
// Writes the shared history to Data/SearchKeys.txt; false when that failed.
bool SaveSearchHistory();
// Replaces the box's items by the history, keeping the box's text.
void FillHistoryCombo(QComboBox& box);
// Adds the text to the top of the history (unless present) and refills the box.
void AddToSearchHistory(QComboBox& box, const QString& text);
// Empties the history and deletes the file; with a box, refills it and puts the
// prompt text back.
void ClearSearchHistory(QComboBox* box);

}  // namespace velmora
