// TfrmOptions: the modal options dialog. It edits a working copy of the shared
// options; OK copies it back, saves it and refreshes the search filter, Cancel
// drops it. OK also hands the transfer limits to the network core when one
// runs. "Clear search history" acts at once. Created, shown and freed by the
// main window for each use; GUI thread only; nothing throws.
#pragma once

#include <QDialog>
#include <QSpinBox>

#include <memory>

class QCheckBox;
class QPushButton;
class QTabWidget;

namespace velmora::net {
struct TGnucDNACore;
}

namespace velmora {

class TAppOptions;

// A number box whose value changes only through its arrows (and code).
class TArrowSpinBox : public QSpinBox {
  Q_OBJECT
 public:
  TArrowSpinBox(int minimum, int maximum, int step, QWidget* parent = nullptr);
};

class TfrmOptions : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kDefaultConnections = 50;
  static constexpr int kDefaultLeaves = 3000;

  // `core`: the running network core, or null before it has been created.
  explicit TfrmOptions(QWidget* parent = nullptr, net::TGnucDNACore* core = nullptr);
  ~TfrmOptions() override;

  void ShowOptions();
  void ReadOptions();
  void cmdOKClick();
  void cmdCancelClick();
  void cmdNetworkDefaultsClick();
  void cmdClearSearchHistoryClick();

  QTabWidget* pgcOptions;
  QCheckBox* chkUseSearchHistory;
  QPushButton* cmdClearSearchHistory;
  QCheckBox* chkLaunchAtStartup;
  TArrowSpinBox* txtMaxDownloads;
  TArrowSpinBox* txtMaxUploads;
  QCheckBox* chkDisableSharing;
  QCheckBox* chkFamilyFilter;
  QCheckBox* chkFilterVirusFiles;
  TArrowSpinBox* txtMaxConnections;
  TArrowSpinBox* txtMaxLeaves;
  QPushButton* cmdNetworkDefaults;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

 private:
  std::unique_ptr<TAppOptions> options_;
  net::TGnucDNACore* core_;
};

}  // namespace velmora
