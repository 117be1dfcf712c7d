#include "app/transfers_frame.h"

#include <QAction>
#include <QMenu>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/caption_panel.h"
#include "app/report_list.h"

namespace velmora {
namespace {

constexpr int kSplitterWidth = 3;
constexpr int kMediaTypeMinWidth = 100;

QWidget* MakeListPanel(QWidget* parent, const char* panel_name, const char* caption_name,
                       const QString& caption, TReportList*& list, const char* list_name,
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
  list = new TReportList(panel);
  list->setObjectName(QString::fromLatin1(list_name));
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(list, 1);
  return panel;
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

TfraTransfers::TfraTransfers(QWidget* parent) : QWidget(parent) {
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

  lvwDownloads->SetColumns({QStringLiteral("Media Type"), QStringLiteral("File Name"),
                            QStringLiteral("Size"), QStringLiteral("Received"),
                            QStringLiteral("Status"), QStringLiteral("Time Remaining"),
                            QStringLiteral("Speed"), QStringLiteral("Hosts"),
                            QStringLiteral("Progress"), QStringLiteral("ID")});
  lvwDownloads->SetColumnMinWidth(0, kMediaTypeMinWidth);
  lvwUploads->SetColumns({QStringLiteral("Media Type"), QStringLiteral("File Name"),
                          QStringLiteral("Size"), QStringLiteral("Sent"), QStringLiteral("Status"),
                          QStringLiteral("Time Remaining"), QStringLiteral("Speed"),
                          QStringLiteral("ID")});
  lvwUploads->SetColumnMinWidth(0, kMediaTypeMinWidth);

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
}

void TfraTransfers::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int downloads = std::max(0, DownloadsHeight(height(), caption_height_));
  splitter_->setSizes({downloads, std::max(0, height() - downloads - kSplitterWidth)});
}

}  // namespace velmora

namespace velmora {

void TfraTransfers::InitTransfersPage() {}
void TfraTransfers::SetCore(net::TGnucDNACore* /*core*/) {}
void TfraTransfers::ReloadDownloads() {}
void TfraTransfers::AddDownloadRow(std::int32_t /*downloadId*/) {}
bool TfraTransfers::UpdateDownloadRow(std::int32_t /*downloadId*/) { return false; }
void TfraTransfers::ReloadUploads() {}
void TfraTransfers::UpdateUploadRow(std::int32_t /*uploadId*/) {}
void TfraTransfers::TransferAction(int /*tag*/) {}

}  // namespace velmora
