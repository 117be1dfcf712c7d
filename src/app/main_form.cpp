#include "app/main_form.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedLayout>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app_artwork.h"
#include "app/dialogs.h"
#include "app/my_media_frame.h"
#include "app/options_form.h"
#include "app/page_routes.h"
#include "app/report_list.h"
#include "app/search_frame.h"
#include "app/search_history_ui.h"
#include "app/shared_state.h"
#include "app/shell_helpers.h"
#include "app/splash_form.h"
#include "app/transfers_frame.h"
#include "app/tray_icon.h"
#include "media/media_types.h"
#include "net/core_configuration.h"
#include "net/core_factory.h"
#include "net/gnucdna_events.h"
#include "net/host_cache_files.h"
#include "net/live_update.h"
#include "net/startup_data.h"

namespace velmora {
namespace {

constexpr int kTopPanelHeight = 45;
constexpr int kPageButtonWidth = 109;
constexpr int kPageButtonHeight = 37;
constexpr int kGlyphSize = 24;

bool first_activation_done = false;

struct ActionItem {
  int tag;
  const char* name;
  const char* caption;
};

constexpr ActionItem kActionItems[] = {
    {1, "mnuMyMediaLaunchFile", "Launch File..."},
    {2, "mnuMyMediaDeleteFile", "Delete File"},
    {3, "mnuMyMediaRenameFile", "Rename File..."},
    {4, "mnuMyMediaLocateFile", "Locate File..."},
    {5, "mnuMyMediaEditFileDetails", "Edit File Details..."},
    {6, "mnuSearchDownload", "Download"},
    {7, "mnuDownloadsPauseDownload", "Pause Download"},
    {8, "mnuDownloadsPauseAllDownloads", "Pause All Downloads"},
    {9, "mnuDownloadsResumeDownload", "Resume Download"},
    {10, "mnuDownloadsResumeAllDownloads", "Resume All Downloads"},
    {11, "mnuDownloadsCancelDownload", "Cancel Download"},
    {12, "mnuDownloadsCancelAllDownloads", "Cancel All Downloads"},
    {13, "mnuDownloadsClearDownloadedandErroneous", "Clear Downloaded and Erroneous"},
    {14, "mnuDownloadsFindMoreSourcesforDownload", "Find More Sources for Download"},
    {15, "mnuUploadsCancelUpload", "Cancel Upload"},
    {16, "mnuUploadsCancelAllUploads", "Cancel All Uploads"},
    {17, "mnuUploadsClearUploadedandErroneous", "Clear Uploaded and Erroneous"},
};

constexpr bool SeparatorAfter(int tag) {
  switch (tag) {
    case 1:
    case 4:
    case 5:
    case 6:
    case 8:
    case 10:
    case 12:
    case 13:
    case 14:
    case 16:
      return true;
    default:
      return false;
  }
}

QStringList ActionNames(int first_tag, int last_tag) {
  QStringList names;
  for (const auto& item : kActionItems) {
    if (item.tag >= first_tag && item.tag <= last_tag) names << QString::fromLatin1(item.name);
  }
  return names;
}

}  // namespace

TfrmMain::TfrmMain(bool minimize_on_start, QWidget* parent)
    : QMainWindow(parent), minimize_on_start_(minimize_on_start) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Velmora"));
  setWindowIcon(MakeAppIcon());
  setMinimumSize(kMinWidth, kMinHeight);
  resize(kMinWidth, kMinHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    resize(std::clamp(available.width() * 9 / 10, kMinWidth, kStartWidth),
           std::clamp(available.height() * 9 / 10, kMinHeight, kStartHeight));
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildTopPanel(central);

  auto* pages = new QWidget(central);
  auto* stack = new QStackedLayout(pages);
  stack->setStackingMode(QStackedLayout::StackAll);  // visibility alone picks the page
  fraMyMedia = new TfraMyMedia(pages);
  fraSearch = new TfraSearch(pages);
  fraTransfers = new TfraTransfers(pages);
  stack->addWidget(fraMyMedia);
  stack->addWidget(fraSearch);
  stack->addWidget(fraTransfers);
  layout->addWidget(pages, 1);
  setCentralWidget(central);

  BuildMenus();
  BuildStatusBar();

  for (QTimer* timer : {&tmrResize, &tmrInitGnucDNA, &tmrDisconnect}) timer->stop();
  tmrResize.setInterval(kResizeMs);
  tmrInitGnucDNA.setInterval(kInitCoreMs);
  tmrDisconnect.setInterval(kDisconnectMs);
  connect(&tmrResize, &QTimer::timeout, this, &TfrmMain::tmrResizeTimer);
  connect(&tmrInitGnucDNA, &QTimer::timeout, this, &TfrmMain::tmrInitGnucDNATimer);
  connect(&tmrDisconnect, &QTimer::timeout, this, &TfrmMain::tmrDisconnectTimer);

  connect(fraMyMedia, &TfraMyMedia::actionTriggered, this, &TfrmMain::mnuActionsClick);
  connect(fraSearch, &TfraSearch::actionTriggered, this, &TfrmMain::mnuActionsClick);
  connect(fraTransfers, &TfraTransfers::actionTriggered, this, &TfrmMain::mnuActionsClick);
  connect(fraSearch, &TfraSearch::downloadStarted, fraTransfers, &TfraTransfers::AddDownloadRow);
  connect(fraMyMedia, &TfraMyMedia::statusTextChanged, this, &TfrmMain::SetStatusText);
  connect(fraSearch, &TfraSearch::statusTextChanged, this, &TfrmMain::SetStatusText);
  connect(fraTransfers, &TfraTransfers::statusTextChanged, this, &TfrmMain::SetStatusText);
  routes_ = std::make_unique<TPageRoutes>(*fraMyMedia, *fraSearch, *fraTransfers);
  CreateEventComponents();

  // The first refit always runs: the remembered state differs from the start state.
  last_window_state_ = windowState() == Qt::WindowNoState ? Qt::WindowMaximized : Qt::WindowNoState;
  cmbMediaTypes->setCurrentIndex(0);
  ChangePage(static_cast<int>(Page::MyMedia));
}

TfrmMain::~TfrmMain() {
  FormDestroy();
}

void TfrmMain::CreateEventComponents() {
  dnaINetworkEvent = new net::TGnucDNAINetworkEvent(this);
  dnaINetworkEvent->setObjectName(QStringLiteral("dnaINetworkEvent"));
  dnaINetworkEvent->OnChange = [this](auto, std::int32_t node_id) {
    dnaINetworkEventChange(node_id);
  };
  dnaISearchEvent = new net::TGnucDNAISearchEvent(this);
  dnaISearchEvent->setObjectName(QStringLiteral("dnaISearchEvent"));
  dnaISearchEvent->OnResult = [this](auto, std::int32_t search_id, std::int32_t result_id) {
    dnaISearchEventResult(search_id, result_id);
  };
  dnaISearchEvent->OnUpdate = [this](auto, std::int32_t search_id, std::int32_t result_id) {
    dnaISearchEventUpdate(search_id, result_id);
  };
  dnaISearchEvent->OnRefresh = [](auto, std::int32_t) {};
  dnaIDownloadEvent = new net::TGnucDNAIDownloadEvent(this);
  dnaIDownloadEvent->setObjectName(QStringLiteral("dnaIDownloadEvent"));
  dnaIDownloadEvent->OnUpdate = [this](auto, std::int32_t download_id) {
    dnaIDownloadEventUpdate(download_id);
  };
  dnaIUploadEvent = new net::TGnucDNAIUploadEvent(this);
  dnaIUploadEvent->setObjectName(QStringLiteral("dnaIUploadEvent"));
  dnaIUploadEvent->OnUpdate = [this](auto, std::int32_t upload_id) {
    dnaIUploadEventUpdate(upload_id);
  };
}

void TfrmMain::SetPageRoutes(std::unique_ptr<TPageRoutes> routes) {
  if (routes) routes_ = std::move(routes);
}

void TfrmMain::FormDestroy() {
  live_update_.reset();  // running fetches end without reporting
  if (!core_) return;
  // Nothing may reach the core once it is gone.
  fraSearch->SetCore(nullptr);
  fraTransfers->SetCore(nullptr);
  for (net::TGnucDNAEventsBaseSink* sink :
       {static_cast<net::TGnucDNAEventsBaseSink*>(dnaINetworkEvent),
        static_cast<net::TGnucDNAEventsBaseSink*>(dnaISearchEvent),
        static_cast<net::TGnucDNAEventsBaseSink*>(dnaIDownloadEvent),
        static_cast<net::TGnucDNAEventsBaseSink*>(dnaIUploadEvent)}) {
    sink->Disconnect();
  }
  try {
    if (core_->Cache) net::SaveHostCaches(*core_->Cache, SharedState().program_folder);
  } catch (const std::exception& error) {
    qWarning("Velmora: the host caches were not saved: %s", error.what());
  }
  net::ReleaseCore(core_);
}

void TfrmMain::ResetFirstActivation() {
  first_activation_done = false;
}

void TfrmMain::BuildTopPanel(QWidget* central) {
  auto* top = new QWidget(central);
  top->setObjectName(QStringLiteral("pnlTop"));
  top->setFixedHeight(kTopPanelHeight);
  top->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(top);
  row->setContentsMargins(4, 4, 8, 4);
  row->setSpacing(2);
  page_buttons_ = new QButtonGroup(this);
  page_buttons_->setExclusive(true);
  auto make = [&](const char* name, const char* caption, PageGlyph glyph, Page page) {
    auto* button = new QToolButton(top);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(QString::fromLatin1(caption));
    button->setIcon(MakePageGlyph(glyph));
    button->setIconSize(QSize(kGlyphSize, kGlyphSize));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setFixedSize(kPageButtonWidth, kPageButtonHeight);
    page_buttons_->addButton(button, static_cast<int>(page));
    row->addWidget(button);
    return button;
  };
  cmdViewMyMedia = make("cmdViewMyMedia", "My Media", PageGlyph::MyMedia, Page::MyMedia);
  cmdViewSearch = make("cmdViewSearch", "Search", PageGlyph::Search, Page::Search);
  cmdViewTransfers = make("cmdViewTransfers", "Transfers", PageGlyph::Transfers, Page::Transfers);
  connect(page_buttons_, &QButtonGroup::idClicked, this, &TfrmMain::ChangePage);
  row->addStretch(1);

  cmbMediaTypes = new QComboBox(top);
  cmbMediaTypes->setObjectName(QStringLiteral("cmbMediaTypes"));
  for (std::string_view text : kMediaTypeComboTexts) {
    cmbMediaTypes->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  cmbMediaTypes->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  row->addWidget(cmbMediaTypes, 0, Qt::AlignVCenter);
  connect(cmbMediaTypes, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) fraMyMedia->SetMediaType(index);
  });
  auto* layout = static_cast<QVBoxLayout*>(central->layout());
  layout->addWidget(top);
  auto* line = new QFrame(central);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
}

void TfrmMain::BuildMenus() {
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("mnuFile"));
  mnuFileExit = file->addAction(QStringLiteral("E&xit"));
  mnuFileExit->setObjectName(QStringLiteral("mnuFileExit"));
  connect(mnuFileExit, &QAction::triggered, this, [this] {
    // Without a notification area there is no tray "Exit": this item ends the program.
    if (!TTrayIcon::TrayAvailable()) exit_requested_ = true;
    close();
  });

  QMenu* view = bar->addMenu(QStringLiteral("&View"));
  view->setObjectName(QStringLiteral("mnuView"));
  auto add_view = [&](const char* name, const char* caption, Page page) {
    QAction* item = view->addAction(QString::fromLatin1(caption));
    item->setObjectName(QString::fromLatin1(name));
    item->setCheckable(true);
    item->setData(static_cast<int>(page));
    connect(item, &QAction::triggered, this, [this, page] { ChangePage(static_cast<int>(page)); });
    return item;
  };
  mnuViewMyMedia = add_view("mnuViewMyMedia", "&My Media", Page::MyMedia);
  mnuViewSearch = add_view("mnuViewSearch", "&Search", Page::Search);
  mnuViewTransfers = add_view("mnuViewTransfers", "&Transfers", Page::Transfers);

  mnuActions = bar->addMenu(QStringLiteral("&Actions"));
  mnuActions->setObjectName(QStringLiteral("mnuActions"));
  mnuActions->setSeparatorsCollapsible(true);
  for (const auto& item : kActionItems) {
    QAction* action = mnuActions->addAction(QString::fromLatin1(item.caption));
    action->setObjectName(QString::fromLatin1(item.name));
    action->setData(item.tag);
    const int tag = item.tag;
    connect(action, &QAction::triggered, this, [this, tag] { mnuActionsClick(tag); });
    actions_[static_cast<std::size_t>(tag)] = action;
    if (SeparatorAfter(tag)) mnuActions->addSeparator();
  }

  QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
  tools->setObjectName(QStringLiteral("mnuTools"));
  QAction* options = tools->addAction(QStringLiteral("Options..."));
  options->setObjectName(QStringLiteral("mnuToolsOptions"));
  connect(options, &QAction::triggered, this, &TfrmMain::mnuToolsOptionsClick);

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("mnuHelp"));
  QAction* home = help->addAction(QStringLiteral("&Home..."));
  home->setObjectName(QStringLiteral("mnuHelpHome"));
  connect(home, &QAction::triggered, this,
          [] { ShellOpen(QLatin1String(kWebHost) + QStringLiteral("/index.htm")); });
  help->addSeparator();
  QAction* tutorial = help->addAction(QStringLiteral("Tutorial..."));
  tutorial->setObjectName(QStringLiteral("mnuHelpTutorial"));
  connect(tutorial, &QAction::triggered, this,
          [] { ShellOpen(QLatin1String(kWebHost) + QStringLiteral("/tutorial.htm")); });
  help->addSeparator();
  QAction* about = help->addAction(QStringLiteral("&About..."));
  about->setObjectName(QStringLiteral("mnuHelpAbout"));
  connect(about, &QAction::triggered, this, &TfrmMain::mnuHelpAboutClick);

  popTray = new QMenu(this);
  popTray->setObjectName(QStringLiteral("popTray"));
  QAction* show = popTray->addAction(QStringLiteral("Show"));
  show->setObjectName(QStringLiteral("popTrayShow"));
  QFont bold = show->font();
  bold.setBold(true);  // the default item
  show->setFont(bold);
  popTray->setDefaultAction(show);
  connect(show, &QAction::triggered, this, &TfrmMain::ShowFromTray);
  QAction* exit = popTray->addAction(QStringLiteral("&Exit"));
  exit->setObjectName(QStringLiteral("popTrayExit"));
  connect(exit, &QAction::triggered, this, &TfrmMain::RequestExit);
}

void TfrmMain::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("sbrMain"));
  bar->setSizeGripEnabled(false);
  const char* texts[kStatusPanels] = {" Disconnected", " Loading media files...",
                                      " Search results: 0", " Downloads: 0", " Uploads: 0"};
  for (int i = 0; i < kStatusPanels; ++i) {
    auto* panel = new QLabel(QString::fromLatin1(texts[i]), bar);
    panel->setObjectName(QStringLiteral("sbrPanel%1").arg(i));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(panel, 1);  // equal stretch: each panel a fifth of the width
    panels_[static_cast<std::size_t>(i)] = panel;
  }
}

QString TfrmMain::StatusText(int panel) const {
  if (panel < 0 || panel >= kStatusPanels) return {};
  return panels_[static_cast<std::size_t>(panel)]->text();
}

void TfrmMain::SetStatusText(int panel, const QString& text) {
  if (panel < 0 || panel >= kStatusPanels) return;
  panels_[static_cast<std::size_t>(panel)]->setText(text);
}

QAction* TfrmMain::ActionItem(int tag) const {
  if (tag < 1 || tag > kActionCount) return nullptr;
  return actions_[static_cast<std::size_t>(tag)];
}

void TfrmMain::ChangePage(int page) {
  QStringList hidden = {QStringLiteral("fraSearch"), QStringLiteral("fraTransfers"),
                        QStringLiteral("fraMyMedia"), QStringLiteral("cmbMediaTypes")};
  hidden << ActionNames(1, kActionCount);
  SetComponentsVisible(*this, hidden, false);
  for (QAction* item : {mnuViewMyMedia, mnuViewSearch, mnuViewTransfers}) item->setChecked(false);
  switch (static_cast<Page>(page)) {
    case Page::MyMedia:
      SetComponentsVisible(
          *this,
          QStringList{QStringLiteral("fraMyMedia"), QStringLiteral("cmbMediaTypes")} +
              ActionNames(1, 5),
          true);
      cmdViewMyMedia->setChecked(true);
      mnuViewMyMedia->setChecked(true);
      break;
    case Page::Search:
      SetComponentsVisible(*this, QStringList{QStringLiteral("fraSearch")} + ActionNames(6, 6),
                           true);
      cmdViewSearch->setChecked(true);
      mnuViewSearch->setChecked(true);
      break;
    case Page::Transfers:
      SetComponentsVisible(*this, QStringList{QStringLiteral("fraTransfers")} + ActionNames(7, 17),
                           true);
      cmdViewTransfers->setChecked(true);
      mnuViewTransfers->setChecked(true);
      break;
    default:
      break;
  }
}

void TfrmMain::mnuActionsClick(int tag) {
  if (tag < 1 || tag > kActionCount) return;
  emit actionRequested(tag);
  routes_->Action(tag);
}

void TfrmMain::mnuToolsOptionsClick() {
  {
    TfrmOptions dialog(this, core_.get());
    RunModal(dialog);
  }
  if (!SharedState().options->UseSearchHistory) ClearSearchHistory(fraSearch->cmbSearchKeys);
  FillHistoryCombo(*fraSearch->cmbSearchKeys);
}

void TfrmMain::mnuHelpAboutClick() {
  TfrmSplash about(true, this);
  RunModal(about);
}

void TfrmMain::HideToTray() {
  if (tray_) {
    tray_->HideMainWindow();
  } else {
    showMinimized();
  }
}

void TfrmMain::ShowFromTray() {
  if (tray_) tray_->ShowMainWindow();
}

void TfrmMain::RequestExit() {
  exit_requested_ = true;
  close();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (!exit_requested_) {
    event->ignore();
    HideToTray();
    return;
  }
  if (core_ && CoreConnected()) {
    // The close waits for the core to disconnect (tmrDisconnect closes again).
    event->ignore();
    if (!tmrDisconnect.isActive()) BeginDisconnect();
    return;
  }
  tmrInitGnucDNA.stop();  // a closing window starts no core
  event->accept();
  emit closed();
}

bool TfrmMain::CoreConnected() const {
  try {
    return core_ && core_->Core && core_->Core->NetworkConnectedFlag();
  } catch (const std::exception&) {
    return false;  // a core that cannot answer is not waited for
  }
}

void TfrmMain::BeginDisconnect() {
  try {
    TSharedState& shared = SharedState();
    if (shared.current_search_id >= 0) {
      const std::int32_t search_id = shared.current_search_id;
      shared.current_search_id = kNoSearch;
      core_->Search->SearchEnd(search_id);
    }
    routes_->Action(8);  // as "Pause All Downloads"
    core_->Core->NetworkDisconnect();
    tmrDisconnect.start();
  } catch (const std::exception& error) {
    qWarning("Velmora: disconnecting failed: %s", error.what());
  }
}

void TfrmMain::tmrDisconnectTimer() {
  if (CoreConnected()) return;
  tmrDisconnect.stop();
  close();
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  tmrResize.start();
}

bool TfrmMain::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show) FormActivate();
  if (event->type() == QEvent::WindowStateChange) tmrResize.start();
  return handled;
}

void TfrmMain::FormActivate() {
  if (first_activation_done) return;
  first_activation_done = true;
  CreateTrayIcon();
  InitPages();
  StartLiveUpdate();
  tmrInitGnucDNA.start();
}

void TfrmMain::CreateTrayIcon() {
  tray_ = std::make_unique<TTrayIcon>(this);
  tray_->SetIcon(windowIcon());
  tray_->SetHint(QStringLiteral("Velmora"));
  tray_->SetPopupMenu(popTray);
  tray_->OnDblClick = [this] { ShowFromTray(); };
  exit_requested_ = false;
}

void TfrmMain::InitPages() {
  fraMyMedia->InitMyMediaPage();
  fraSearch->InitSearchPage();
  fraTransfers->InitTransfersPage();
  ChangePage(static_cast<int>(Page::MyMedia));
}

void TfrmMain::tmrResizeTimer() {
  tmrResize.stop();
  const Qt::WindowStates state = windowState() & (Qt::WindowMinimized | Qt::WindowMaximized);
  if (state != last_window_state_ && !(state & Qt::WindowMinimized)) {
    setUpdatesEnabled(false);
    // Hidden pages are not laid out, so every list is fitted to the client width.
    const int width = centralWidget()->width();
    for (QWidget* frame : {static_cast<QWidget*>(fraMyMedia), static_cast<QWidget*>(fraSearch),
                           static_cast<QWidget*>(fraTransfers)}) {
      frame->resize(width, frame->height());
    }
    FitListColumns(*fraMyMedia->lvwMyMedia, fraMyMedia->ColumnWidths(), width);
    FitListColumns(*fraSearch->lvwSearchResults, TfraSearch::ResultColumnWidths(), width);
    FitListColumns(*fraTransfers->lvwDownloads, TfraTransfers::DownloadColumnWidths(), width);
    FitListColumns(*fraTransfers->lvwUploads, TfraTransfers::UploadColumnWidths(), width);
    setUpdatesEnabled(true);
  }
  last_window_state_ = state;
}

void TfrmMain::tmrInitGnucDNATimer() {
  tmrInitGnucDNA.stop();
  if (minimize_on_start_) HideToTray();
  if (core_) return;
  TSharedState& shared = SharedState();
  const TAppOptions& options = *shared.options;

  net::CoreHostSettings settings;
  settings.dataRoot = shared.program_folder;
  settings.listenPort = options.EffectiveListenPort();
  settings.allowPrivateAddresses = options.AllowLocalPeers;
  try {
    core_ = net::CreateCore(net::kMinimumCoreVersion, QString::fromLatin1(net::kGnucDNAClassIdText),
                            settings);
  } catch (const std::exception& error) {
    // Without a usable core the program ends, as on a requested exit.
    qWarning("Velmora: the network core could not be started: %s", error.what());
    exit_requested_ = true;
    close();
    return;
  }
  fraSearch->SetCore(core_.get());
  fraTransfers->SetCore(core_.get());

  try {
    shared.current_search_id = kNoSearch;
    net::ConfigureCore(*core_, shared.program_folder, options.CoreLimits(),
                       {dnaINetworkEvent, dnaISearchEvent, dnaIDownloadEvent, dnaIUploadEvent});
  } catch (const std::exception& error) {
    // The core stays unconnected; the status keeps " Disconnected".
    qWarning("Velmora: the network core could not be configured: %s", error.what());
    return;
  }
  try {
    routes_->ReloadDownloads();
  } catch (const std::exception&) {
    // A list that cannot be reloaded does not stop the start.
  }
  SetStatusText(0, QStringLiteral(" Connecting..."));
  core_->Core->NetworkConnect();
}

void TfrmMain::ProcessPendingEvents() {
  if (processing_events_) return;  // the outer handler's loop goes on with the rest
  processing_events_ = true;
  QCoreApplication::processEvents();
  processing_events_ = false;
}

void TfrmMain::dnaINetworkEventChange(std::int32_t node_id) {
  if (!core_ || !core_->Network) return;
  if (core_->Network->NodeStateCode(node_id) != net::kNodeStateConnected) return;
  routes_->SearchEnabled();
  SetStatusText(
      0, QStringLiteral(" Connections: ") + QString::number(core_->Network->ConnectionTotal()));
}

void TfrmMain::dnaISearchEventResult(std::int32_t search_id, std::int32_t result_id) {
  routes_->AddResult(search_id, result_id);
  ProcessPendingEvents();
}

void TfrmMain::dnaISearchEventUpdate(std::int32_t search_id, std::int32_t result_id) {
  routes_->UpdateResult(search_id, result_id);
  ProcessPendingEvents();
}

void TfrmMain::dnaIDownloadEventUpdate(std::int32_t download_id) {
  if (routes_->UpdateDownloadRow(download_id)) routes_->RescanDownloads();
}

void TfrmMain::dnaIUploadEventUpdate(std::int32_t upload_id) {
  routes_->UpdateUploadRow(upload_id);
}

void TfrmMain::StartLiveUpdate() {
  live_update_ = std::make_unique<net::TLiveUpdate>();
  live_update_->OnComplete = [this](const QString& name, const QString& text) {
    LiveUpdateDone(name, text);
  };
  const TAppOptions& options = *SharedState().options;
  const QString server = options.UpdateServer.trimmed();
  if (server.isEmpty()) return;  // fetching turned off
  if (options.FirstRun) {
    live_update_->Fetch(QLatin1String(net::kFirstRunName), net::FirstRunUrl(server));
  }
  live_update_->Fetch(QLatin1String(net::kStartupName), net::StartupUrl(server));
}

void TfrmMain::LiveUpdateDone(const QString& name, const QString& text) {
  TSharedState& shared = SharedState();
  TAppOptions& options = *shared.options;
  if (name == QLatin1String(net::kFirstRunName)) {
    if (!net::IsFirstRunOver(text)) return;  // fetched again at the next start
    options.FirstRun = false;
    options.Save();
  } else if (name == QLatin1String(net::kStartupName)) {
    const QString version = net::UpdateCachesValue(text);
    if (version == options.CachesVersion) return;
    options.CachesVersion = version;
    options.Save();
    if (!live_update_) return;
    const QString server = options.UpdateServer.trimmed();
    for (const QString& seed : net::SeedNames()) {
      live_update_->Fetch(seed, net::SeedUrl(server, seed));
    }
  } else if (net::IsSeedName(name)) {
    net::SaveCacheSeed(shared.program_folder, name, text);
  }
}

}  // namespace velmora
