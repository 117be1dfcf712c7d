// TfrmMain: the program's main window. It hosts the three pages, the page
// buttons and media type box, the menus, the five-panel status bar, the tray
// icon and three timers; closing hides it to the tray, and only an exit request
// (the tray's "&Exit", or SIGTERM/SIGINT through RequestExit) ends the program.
// Owns its pages, menus, timers and tray icon. GUI thread only; nothing throws.
#pragma once

#include <QMainWindow>
#include <QTimer>

#include <array>
#include <memory>

class QAction;
class QActionGroup;
class QButtonGroup;
class QComboBox;
class QLabel;
class QMenu;
class QToolButton;

namespace velmora {

class TTrayIcon;
class TfraMyMedia;
class TfraSearch;
class TfraTransfers;

enum class Page { MyMedia = 1, Search = 2, Transfers = 3 };

class TfrmMain : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int kStatusPanels = 5;
  static constexpr int kActionCount = 17;
  static constexpr int kMinWidth = 640;
  static constexpr int kMinHeight = 480;
  static constexpr int kResizeMs = 50;
  static constexpr int kInitCoreMs = 2000;
  static constexpr int kDisconnectMs = 300;
  static constexpr const char* kWebHost = "www.velmora.net";

  // `minimize_on_start`: the command line asked to start in the tray.
  explicit TfrmMain(bool minimize_on_start = false, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Lets the next window run its first-activation work again (tests).
  static void ResetFirstActivation();

  void ChangePage(int page);
  void mnuActionsClick(int tag);
  void mnuToolsOptionsClick();
  void mnuHelpAboutClick();
  void HideToTray();
  void ShowFromTray();
  // The tray's "&Exit": ExitRequested := true, then close.
  void RequestExit();

  bool ExitRequested() const { return exit_requested_; }
  QString StatusText(int panel) const;
  void SetStatusText(int panel, const QString& text);
  TTrayIcon* TrayIcon() const { return tray_.get(); }
  QAction* ActionItem(int tag) const;

  QToolButton* cmdViewMyMedia;
  QToolButton* cmdViewSearch;
  QToolButton* cmdViewTransfers;
  QComboBox* cmbMediaTypes;
  TfraMyMedia* fraMyMedia;
  TfraSearch* fraSearch;
  TfraTransfers* fraTransfers;
  QMenu* mnuActions;
  QAction* mnuViewMyMedia;
  QAction* mnuViewSearch;
  QAction* mnuViewTransfers;
  QAction* mnuFileExit;
  QMenu* popTray;
  QTimer tmrResize;
  QTimer tmrInitGnucDNA;
  QTimer tmrDisconnect;

 signals:
  // An action item of this tag was chosen for the current page.
  void actionRequested(int tag);
  // The window has really closed (an exit request); the program ends.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void BuildTopPanel(QWidget* central);
  void BuildMenus();
  void BuildStatusBar();
  void FormActivate();
  void CreateTrayIcon();
  void InitPages();
  void tmrResizeTimer();
  void tmrInitGnucDNATimer();

  bool minimize_on_start_;
  bool exit_requested_ = false;
  Qt::WindowStates last_window_state_;
  std::unique_ptr<TTrayIcon> tray_;
  std::array<QLabel*, kStatusPanels> panels_{};
  std::array<QAction*, kActionCount + 1> actions_{};
  QButtonGroup* page_buttons_;
};

}  // namespace velmora
