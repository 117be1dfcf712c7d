// TfraSearch: the Search page's controls (query box with its history, media
// type, "Search Now", find in results, the results list and its popup menu).
// Searching itself needs the network core. Owned by the main window through Qt
// parenting; GUI thread only; nothing throws.
#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;

namespace velmora::net {
struct TGnucDNACore;
}

namespace velmora {

class TCaptionPanel;
class TReportList;

class TfraSearch : public QWidget {
  Q_OBJECT
 public:
  static const std::vector<double>& ResultColumnWidths();

  explicit TfraSearch(QWidget* parent = nullptr);

  void InitSearchPage();
  // The core the page drives; null until the core has started (actions then do nothing).
  void SetCore(net::TGnucDNACore* core);
  // Core events routed by the main window.
  void AddResult(std::int32_t searchId, std::int32_t resultId);
  void UpdateResult(std::int32_t searchId, std::int32_t resultId);
  // Tag 6: downloads the selected result; emits downloadStarted with the new ID.
  void DownloadSelected();

  QComboBox* cmbSearchKeys;
  QComboBox* cmbMediaType;
  QPushButton* cmdSearch;
  QLineEdit* txtFindInResults;
  QPushButton* cmdFindInResults;
  TReportList* lvwSearchResults;
  QMenu* popSearch;

 signals:
  // A popup item or a double-click on a row asks for the action of this tag.
  void actionTriggered(int tag);
  void statusTextChanged(int panel, const QString& text);
  // A result's download started; the Transfers page adds its row.
  void downloadStarted(std::int32_t downloadId);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace velmora
