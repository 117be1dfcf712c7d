#include "app/transfers_frame.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <initializer_list>

#include "app/caption_panel.h"
#include "app/dialogs.h"
#include "app/shared_state.h"
#include "app/shell_helpers.h"
#include "app/transfers_item_delegate.h"
#include "transfers/transfers_controller.h"

namespace velmora {
namespace {

using transfers::kDownloadProgress;
using transfers::TTransfersController;

constexpr int kSplitterWidth = 3;
constexpr int kMediaTypeMinWidth = 100;
constexpr int kNoProgressColumn = -1;
constexpr int kCellPadding = 14;

// The fixed widths were chosen for a small 8-point font: a column never gets
// narrower than its longest usual text in the font the list really uses.
int WidestText(const QWidget& list, std::initializer_list<const char*> texts) {
  int widest = 0;
  for (const char* text : texts) {
    widest = std::max(widest, list.fontMetrics().horizontalAdvance(QString::fromLatin1(text)));
  }
  return widest + kCellPadding;
}

QWidget* MakeListPanel(QWidget* parent, const char* panel_name, const char* caption_name,
                       const QString& caption, TTransferList*& list, const char* list_name,
                       int& caption_height) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(QString::fromLatin1(panel_name));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* info = new TCaptionPanel(caption, panel);
  info->setObjectName(QString::fromLatin1(caption_name));
  caption_height = info->height();
  layout->addWidget(info);
  list = new TTransferList(panel);
  list->setObjectName(QString::fromLatin1(list_name));
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(list, 1);
  return panel;
}

// A failing core call ends the handler quietly; the lists stay as they were.
template <typename Call>
void Guarded(Call call) {
  try {
    call();
  } catch (const std::exception&) {
  }
}

}  // namespace

const std::vector<double>& TfraTransfers::DownloadColumnWidths() {
  static const std::vector<double> widths = {90, 0.7, 90, 90, 60, 100, 60, 60, 0.3, 0};
  return widths;
}

const std::vector<double>& TfraTransfers::UploadColumnWidths() {
  static const std::vector<double> widths = {90, 0.999, 90, 90, 100, 100, 100, 0};
  return widths;
}

int TfraTransfers::DownloadsHeight(int client_height, int caption_height) {
  return (client_height - 2 * caption_height) / 6 * 5;
}

TfraTransfers::TfraTransfers(QWidget* parent)
    : QWidget(parent),
      controller_(std::make_unique<TTransfersController>()),
      open_file_([](const QString& path) { ShellOpen(path); }) {
  setObjectName(QStringLiteral("fraTransfers"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setHandleWidth(kSplitterWidth);
  splitter_->setChildrenCollapsible(false);
  layout->addWidget(splitter_);

  pnlDownloads = MakeListPanel(splitter_, "pnlDownloads", "pnlInfo01", QStringLiteral(" Downloads"),
                               lvwDownloads, "lvwDownloads", caption_height_);
  pnlUploads = MakeListPanel(splitter_, "pnlUploads", "pnlInfo02", QStringLiteral(" Uploads"),
                             lvwUploads, "lvwUploads", caption_height_);
  splitter_->addWidget(pnlDownloads);
  splitter_->addWidget(pnlUploads);

  lvwDownloads->setModel(&controller_->Downloads());
  lvwDownloads->setItemDelegate(new TTransferItemDelegate(kDownloadProgress, lvwDownloads));
  lvwDownloads->SetColumnMinWidth(0, kMediaTypeMinWidth);
  lvwDownloads->SetColumnMinWidth(transfers::kDownloadStatus,
                                  WidestText(*lvwDownloads, {"Receiving", "Cancelled", "Complete"}));
  lvwDownloads->SetColumnMinWidth(transfers::kDownloadTimeRemaining,
                                  WidestText(*lvwDownloads, {"Time Remaining", "000:00:00"}));
  lvwDownloads->SetColumnMinWidth(transfers::kDownloadSpeed,
                                  WidestText(*lvwDownloads, {"99999 kbps"}));
  lvwDownloads->SetColumnMinWidth(transfers::kDownloadHosts, WidestText(*lvwDownloads, {"99 of 99"}));
  lvwUploads->setModel(&controller_->Uploads());
  lvwUploads->setItemDelegate(new TTransferItemDelegate(kNoProgressColumn, lvwUploads));
  lvwUploads->SetColumnMinWidth(0, kMediaTypeMinWidth);
  lvwUploads->SetColumnMinWidth(transfers::kUploadTimeRemaining,
                                WidestText(*lvwUploads, {"Time Remaining", "000:00:00"}));
  FitListColumns(*lvwDownloads, DownloadColumnWidths());
  FitListColumns(*lvwUploads, UploadColumnWidths());

  controller_->SetConfirm([this](const QString& question) {
    return ShowMessageBox(this, question, QStringLiteral("Velmora"), QMessageBox::Question,
                          QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  });
  controller_->SetStatusSink(
      [this](int panel, const QString& text) { emit statusTextChanged(panel, text); });

  auto add = [this](QMenu* menu, const char* caption, int tag) {
    QAction* item = menu->addAction(QString::fromLatin1(caption));
    item->setData(tag);
    connect(item, &QAction::triggered, this, [this, tag] { emit actionTriggered(tag); });
  };
  popDownloads = new QMenu(this);
  popDownloads->setObjectName(QStringLiteral("popDownloads"));
  add(popDownloads, "Pause Download", 7);
  add(popDownloads, "Pause All Downloads", 8);
  popDownloads->addSeparator();
  add(popDownloads, "Resume Download", 9);
  add(popDownloads, "Resume All Downloads", 10);
  popDownloads->addSeparator();
  add(popDownloads, "Cancel Download", 11);
  add(popDownloads, "Cancel All Downloads", 12);
  popDownloads->addSeparator();
  add(popDownloads, "Clear Downloaded and Erroneous", 13);
  popDownloads->addSeparator();
  add(popDownloads, "Find More Sources For Download", 14);
  popUploads = new QMenu(this);
  popUploads->setObjectName(QStringLiteral("popUploads"));
  add(popUploads, "Cancel Upload", 15);
  add(popUploads, "Cancel All Uploads", 16);
  popUploads->addSeparator();
  add(popUploads, "Clear Uploaded and Erroneous", 17);

  connect(lvwDownloads, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    popDownloads->popup(lvwDownloads->viewport()->mapToGlobal(pos));
  });
  connect(lvwUploads, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    popUploads->popup(lvwUploads->viewport()->mapToGlobal(pos));
  });
  connect(lvwDownloads, &QAbstractItemView::doubleClicked, this,
          &TfraTransfers::lvwDownloadsDblClick);
  connect(lvwDownloads->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { SortColumn(*lvwDownloads, column); });
  connect(lvwUploads->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { SortColumn(*lvwUploads, column); });
}

TfraTransfers::~TfraTransfers() {
  // The models go with the controller, before the lists: detach them first.
  lvwDownloads->setModel(nullptr);
  lvwUploads->setModel(nullptr);
}

void TfraTransfers::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int downloads = std::max(0, DownloadsHeight(height(), caption_height_));
  splitter_->setSizes({downloads, std::max(0, height() - downloads - kSplitterWidth)});
}

void TfraTransfers::InitTransfersPage() {
  controller_->ResetSort();
  for (TTransferList* list : {lvwDownloads, lvwUploads}) {
    list->header()->setSortIndicatorShown(false);
  }
}

void TfraTransfers::SetCore(net::TGnucDNACore* core) { controller_->SetCore(core); }

void TfraTransfers::SetFileOpener(std::function<void(const QString& path)> opener) {
  open_file_ = std::move(opener);
}

void TfraTransfers::ReloadDownloads() {
  Guarded([this] { controller_->ReloadDownloads(); });
}

void TfraTransfers::AddDownloadRow(std::int32_t downloadId) {
  Guarded([this, downloadId] { controller_->AddDownloadRow(downloadId); });
}

bool TfraTransfers::UpdateDownloadRow(std::int32_t downloadId) {
  bool complete = false;
  Guarded([&] { complete = controller_->UpdateDownloadRow(downloadId); });
  return complete;
}

void TfraTransfers::ReloadUploads() {
  Guarded([this] { controller_->ReloadUploads(); });
}

void TfraTransfers::UpdateUploadRow(std::int32_t uploadId) {
  Guarded([this, uploadId] { controller_->UpdateUploadRow(uploadId); });
}

void TfraTransfers::TransferAction(int tag) {
  Guarded([this, tag] {
    controller_->TransferAction(tag, lvwDownloads->SelectedRow(), lvwUploads->SelectedRow());
  });
}

void TfraTransfers::lvwDownloadsDblClick(const QModelIndex& index) {
  if (!index.isValid() || !SharedStateReady() || !open_file_) return;
  const QString path = controller_->FinishedFileOf(index.row(), SharedState().program_folder);
  if (!path.isEmpty()) open_file_(path);
}

void TfraTransfers::SortColumn(TTransferList& list, int column) {
  const bool downloads = &list == lvwDownloads;
  if (downloads) {
    controller_->SortDownloads(column);
  } else {
    controller_->SortUploads(column);
  }
  const transfers::TSortState& sort =
      downloads ? controller_->DownloadSort() : controller_->UploadSort();
  list.header()->setSortIndicatorShown(true);
  list.header()->setSortIndicator(sort.Column(),
                                  sort.Descending() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

}  // namespace velmora
