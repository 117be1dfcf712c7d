// TfraTransfers: the Transfers page: downloads above uploads (five sixths of
// the height for the downloads), each list with its caption panel and popup
// menu. The rows, their texts and the actions are decided by
// transfers::TTransfersController; this page shows its models and forwards.
// Owned by the main window through Qt parenting; GUI thread only; nothing
// throws: a core call that fails leaves the lists as they were.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/transfers_list.h"

class QMenu;
class QModelIndex;
class QSplitter;

namespace velmora::net {
struct TGnucDNACore;
}

namespace velmora::transfers {
class TTransfersController;
}

namespace velmora {

class TfraTransfers : public QWidget {
  Q_OBJECT
 public:
  static const std::vector<double>& DownloadColumnWidths();
  static const std::vector<double>& UploadColumnWidths();
  // Height of the downloads part for a page of this client height.
  static int DownloadsHeight(int client_height, int caption_height);

  explicit TfraTransfers(QWidget* parent = nullptr);
  ~TfraTransfers() override;

  void InitTransfersPage();
  // The core the page drives; null until the core has started (actions then do
  // nothing). The page keeps no reference that outlives the core's release.
  void SetCore(net::TGnucDNACore* core);
  void ReloadDownloads();
  void AddDownloadRow(std::int32_t downloadId);
  // True when this update found the download complete (My Media then rescans).
  bool UpdateDownloadRow(std::int32_t downloadId);
  void ReloadUploads();
  void UpdateUploadRow(std::int32_t uploadId);
  // Runs the download or upload action of tag 7 to 17 on the selected rows.
  void TransferAction(int tag);

  transfers::TTransfersController& Controller() { return *controller_; }
  // How a finished download is opened (the desktop by default).
  void SetFileOpener(std::function<void(const QString& path)> opener);

  QWidget* pnlDownloads;
  QWidget* pnlUploads;
  TTransferList* lvwDownloads;
  TTransferList* lvwUploads;
  QMenu* popDownloads;
  QMenu* popUploads;

 signals:
  void actionTriggered(int tag);
  // Status bar panel 3 (downloads) or 4 (uploads) has a new text.
  void statusTextChanged(int panel, const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void lvwDownloadsDblClick(const QModelIndex& index);
  void SortColumn(TTransferList& list, int column);

  std::unique_ptr<transfers::TTransfersController> controller_;
  std::function<void(const QString& path)> open_file_;
  QSplitter* splitter_;
  int caption_height_ = 0;
};

}  // namespace velmora
