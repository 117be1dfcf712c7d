// TfraTransfers: the Transfers page's controls: downloads above uploads (five
// sixths of the height for the downloads), each list with its caption panel and
// popup menu. Filling the rows comes with the network core. Owned by the main
// window through Qt parenting; GUI thread only; nothing throws.
#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

class QMenu;
class QSplitter;

namespace velmora::net {
struct TGnucDNACore;
}

namespace velmora {

class TReportList;

class TfraTransfers : public QWidget {
  Q_OBJECT
 public:
  static const std::vector<double>& DownloadColumnWidths();
  static const std::vector<double>& UploadColumnWidths();
  // Height of the downloads part for a page of this client height.
  static int DownloadsHeight(int client_height, int caption_height);

  explicit TfraTransfers(QWidget* parent = nullptr);

  void InitTransfersPage();
  // The core the page drives; null until the core has started (actions then do nothing).
  void SetCore(net::TGnucDNACore* core);
  void ReloadDownloads();
  void AddDownloadRow(std::int32_t downloadId);
  // True when this update found the download complete (My Media then rescans).
  bool UpdateDownloadRow(std::int32_t downloadId);
  void ReloadUploads();
  void UpdateUploadRow(std::int32_t uploadId);
  // Runs the download or upload action of tag 7 to 17.
  void TransferAction(int tag);

  QWidget* pnlDownloads;
  QWidget* pnlUploads;
  TReportList* lvwDownloads;
  TReportList* lvwUploads;
  QMenu* popDownloads;
  QMenu* popUploads;

 signals:
  void actionTriggered(int tag);
  void statusTextChanged(int panel, const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QSplitter* splitter_;
  int caption_height_ = 0;
};

}  // namespace velmora
