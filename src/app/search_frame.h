// TfraSearch: the Search page's controls (query box with its history, media
// type, "Search Now", find in results, the results list and its popup menu).
// What the page decides lives in TSearchPage (search/search_page.h); this frame
// shows it, asks the user and forwards. Results that arrive are shown in
// batches (kFlushIntervalMs) so a flood of them never stalls the window.
//
// The core is borrowed: the main window calls SetCore(nullptr) before it
// releases the core. Owned by the main window through Qt parenting; GUI thread
// only; nothing throws (errors of the core end the action, as the program's
// handler of escaped errors would).
#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "app/search_result_list.h"
#include "search/search_page.h"

class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;

namespace velmora::net {
struct TGnucDNACore;
}

namespace velmora {

class TfraSearch : public QWidget {
  Q_OBJECT
 public:
  // The status bar panel whose text statusTextChanged carries: " Search results: N".
  static constexpr int kStatusPanel = 2;
  // Longest time a new result waits before the list shows it.
  static constexpr int kFlushIntervalMs = 30;

  static const std::vector<double>& ResultColumnWidths();

  explicit TfraSearch(QWidget* parent = nullptr);
  ~TfraSearch() override;

  void InitSearchPage();
  // The core the page drives; null until the core has started (actions then do nothing).
  void SetCore(net::TGnucDNACore* core);
  // Core events routed by the main window.
  void AddResult(std::int32_t searchId, std::int32_t resultId);
  void UpdateResult(std::int32_t searchId, std::int32_t resultId);
  // Tag 6: downloads the selected result; emits downloadStarted with the new ID.
  void DownloadSelected();

  // "Search Now" (also Enter in the query box).
  void cmdSearchClick();
  // "Find" / "Find Next" (also Enter in the find box).
  void cmdFindInResultsClick();
  void lvwSearchResultsColumnClick(int column);

  TSearchPage& Page() { return page_; }

  QComboBox* cmbSearchKeys;
  QComboBox* cmbMediaType;
  QPushButton* cmdSearch;
  QLineEdit* txtFindInResults;
  QPushButton* cmdFindInResults;
  TSearchResultList* lvwSearchResults;
  QMenu* popSearch;

 signals:
  // A popup item asks for the action of this tag.
  void actionTriggered(int tag);
  void statusTextChanged(int panel, const QString& text);
  // A result's download started; the Transfers page adds its row.
  void downloadStarted(std::int32_t downloadId);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ResultCountChanged();

  TSearchPage page_;
  QTimer tmrShowResults;
};

}  // namespace velmora
