// TfraSearch: the Search page's controls (query box with its history, media
// type, "Search Now", find in results, the results list and its popup menu).
// Searching itself needs the network core. Owned by the main window through Qt
// parenting; GUI thread only; nothing throws.
#pragma once

#include <QWidget>

#include <vector>

class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;

namespace velmora {

class TCaptionPanel;
class TReportList;

class TfraSearch : public QWidget {
  Q_OBJECT
 public:
  static const std::vector<double>& ResultColumnWidths();

  explicit TfraSearch(QWidget* parent = nullptr);

  void InitSearchPage();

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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace velmora
