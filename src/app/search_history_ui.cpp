#include "app/search_history_ui.h"

#include <QComboBox>
#include <QDir>

#include "app/shared_state.h"

namespace velmora {

void LoadSearchHistory() {
  TSharedState& shared = SharedState();
  shared.search_history->Load(shared.SearchHistoryFile());
}

bool SaveSearchHistory() {
  TSharedState& shared = SharedState();
  QDir().mkpath(shared.DataFolder());
  return shared.search_history->Save(shared.SearchHistoryFile());
}

void FillHistoryCombo(QComboBox& box) {
  const QString text = box.currentText();
  const QSignalBlocker block(box);
  box.clear();
  for (const std::string& entry : SharedState().search_history->Entries()) {
    box.addItem(QString::fromStdString(entry));
  }
  box.setCurrentIndex(-1);
  box.setEditText(text);
}

void AddToSearchHistory(QComboBox& box, const QString& text) {
  SharedState().search_history->Add(text.toStdString());
  FillHistoryCombo(box);
}

void ClearSearchHistory(QComboBox* box) {
  TSharedState& shared = SharedState();
  shared.search_history->Clear(shared.SearchHistoryFile());
  if (box == nullptr) return;
  FillHistoryCombo(*box);
  box->setEditText(QLatin1String(kSearchPrompt));
}

}  // namespace velmora
