// TfrmMain: the program's main window. It hosts the three pages, the page
// buttons and media type box, the menus, the five-panel status bar, the tray
// icon and three timers; closing hides it to the tray, and only an exit request
// (the tray's "&Exit", or SIGTERM/SIGINT through RequestExit) ends the program.
// Two seconds after its first activation it creates and connects the network
// core; the core's four event components route node, search, download and
// upload events to the pages. An exit while connected waits for the core to
// disconnect; destroying the window saves the host caches and releases the core.
// Owns its pages, menus, timers, tray icon, event components, the core and the
// start-up data fetch. GUI thread only; nothing throws (handlers drop failures).
#pragma once

#include <QMainWindow>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>

class QAction;
class QActionGroup;
class QButtonGroup;
class QComboBox;
class QLabel;
class QMenu;
class QToolButton;

namespace velmora::net {
struct TGnucDNACore;
class TGnucDNAINetworkEvent;
class TGnucDNAISearchEvent;
class TGnucDNAIDownloadEvent;
class TGnucDNAIUploadEvent;
class TLiveUpdate;
}  // namespace velmora::net

namespace velmora {

class TPageRoutes;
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
  // The first size where the screen has room: at the minimum size the desktop's font
  // leaves the file name columns of the lists no room.
  static constexpr int kStartWidth = 960;
  static constexpr int kStartHeight = 640;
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

  // The network core once CreateCore has succeeded, else null.
  net::TGnucDNACore* Core() const { return core_.get(); }
  net::TLiveUpdate* LiveUpdate() const { return live_update_.get(); }
  // Replaces where core events and actions go (tests record them).
  void SetPageRoutes(std::unique_ptr<TPageRoutes> routes);

  // Core events (also called directly by tests).
  void dnaINetworkEventChange(std::int32_t node_id);
  void dnaISearchEventResult(std::int32_t search_id, std::int32_t result_id);
  void dnaISearchEventUpdate(std::int32_t search_id, std::int32_t result_id);
  void dnaIDownloadEventUpdate(std::int32_t download_id);
  void dnaIUploadEventUpdate(std::int32_t upload_id);

  // Start-up data: the fetches of the first activation and what their texts mean.
  void StartLiveUpdate();
  void LiveUpdateDone(const QString& name, const QString& text);

  net::TGnucDNAINetworkEvent* dnaINetworkEvent;
  net::TGnucDNAISearchEvent* dnaISearchEvent;
  net::TGnucDNAIDownloadEvent* dnaIDownloadEvent;
  net::TGnucDNAIUploadEvent* dnaIUploadEvent;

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
  void tmrDisconnectTimer();
  void CreateEventComponents();
  // The exit while connected: end the search, pause the downloads, disconnect.
  void BeginDisconnect();
  bool CoreConnected() const;
  void FormDestroy();
  // Result handlers let pending events run, but never nested in one another.
  void ProcessPendingEvents();

  bool minimize_on_start_;
  bool exit_requested_ = false;
  Qt::WindowStates last_window_state_;
  std::unique_ptr<TTrayIcon> tray_;
  std::array<QLabel*, kStatusPanels> panels_{};
  std::array<QAction*, kActionCount + 1> actions_{};
  QButtonGroup* page_buttons_;
  std::unique_ptr<TPageRoutes> routes_;
  std::unique_ptr<net::TGnucDNACore> core_;
  std::unique_ptr<net::TLiveUpdate> live_update_;
  bool processing_events_ = false;
};

}  // namespace velmora
