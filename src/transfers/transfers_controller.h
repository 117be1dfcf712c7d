// The Transfers page without its widgets: the downloads and uploads lists as
// item models, filled from the network core and kept up to date by its events,
// the actions by tag (7 to 14 downloads, 15 to 17 uploads), sorting, the
// status bar counts and where a finished download lies.
//
// Ownership: owns both models. Holds the core's download and upload objects
// weakly: once the core is released every call here does nothing.
// Threads: GUI thread only, like the core.
// Throws: the single-row operations pass on what the core throws
// (EDispatchError) and leave the row as it was; the reloads and the
// every-row actions skip a transfer the core fails on and go on with the rest.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "net/core_contract.h"
#include "transfers/download_list_model.h"
#include "transfers/sort_state.h"
#include "transfers/upload_list_model.h"

namespace velmora::net {
struct TGnucDNACore;
}

namespace velmora::transfers {

inline constexpr int kDownloadsPanel = 3;
inline constexpr int kUploadsPanel = 4;

// Action tags shared with the main menu and the popup menus.
enum TTransferTag : int {
  kTagPauseDownload = 7,
  kTagPauseAllDownloads = 8,
  kTagResumeDownload = 9,
  kTagResumeAllDownloads = 10,
  kTagCancelDownload = 11,
  kTagCancelAllDownloads = 12,
  kTagClearDownloads = 13,
  kTagFindMoreSources = 14,
  kTagCancelUpload = 15,
  kTagCancelAllUploads = 16,
  kTagClearUploads = 17
};

inline constexpr char kCancelDownloadQuestion[] = "Do you really want to cancel this download ?";
inline constexpr char kCancelAllDownloadsQuestion[] =
    "Do you really want to cancel all downloads ?";

class TTransfersController {
 public:
  // Asks the user a question; true only for Yes.
  using Confirm = std::function<bool(const QString& question)>;
  // Receives a status bar panel's new text.
  using StatusSink = std::function<void(int panel, const QString& text)>;

  TTransfersController();

  // Takes the core's download and upload objects; null forgets them.
  void SetCore(const net::TGnucDNACore* core);
  // Without a confirmation every cancel is answered No.
  void SetConfirm(Confirm confirm) { confirm_ = std::move(confirm); }
  void SetStatusSink(StatusSink sink) { status_ = std::move(sink); }

  TDownloadListModel& Downloads() { return downloads_; }
  TUploadListModel& Uploads() { return uploads_; }
  const TSortState& DownloadSort() const { return download_sort_; }
  const TSortState& UploadSort() const { return upload_sort_; }

  // Both lists unsorted again.
  void ResetSort();
  // A click on a column header of the list.
  void SortDownloads(int column);
  void SortUploads(int column);

  // Empties the downloads list, purges finished downloads in the core and adds
  // a row for each download the core still has.
  void ReloadDownloads();
  // Appends a row for a download the core has just started.
  void AddDownloadRow(std::int32_t download_id);
  // Refreshes the first row of this download; true when the core reports it
  // complete (every time it does). False for IDs without a row.
  bool UpdateDownloadRow(std::int32_t download_id);
  // Empties the uploads list and adds a row for each upload the core has.
  void ReloadUploads();
  // Refreshes the first row of this upload, appending one when there is none.
  void UpdateUploadRow(std::int32_t upload_id);

  // Runs the action of `tag` on the selected row of its list (model rows, -1
  // for none). Other tags, and every tag without a core, do nothing.
  void TransferAction(int tag, int selected_download, int selected_upload);

  // Where the download of `row` lies when it is complete and safely inside
  // `data_root`'s Downloads folder; else empty.
  QString FinishedFileOf(int row, const QString& data_root) const;

 private:
  std::shared_ptr<net::IGnucDNADownload> DownloadCore() const { return download_core_.lock(); }
  std::shared_ptr<net::IGnucDNAUpload> UploadCore() const { return upload_core_.lock(); }

  void PauseDownload(net::IGnucDNADownload& core, int row);
  void ResumeDownload(net::IGnucDNADownload& core, int row);
  void CancelDownload(net::IGnucDNADownload& core, int row);
  void CancelUpload(net::IGnucDNAUpload& core, int row);
  bool Confirmed(const char* question) const;
  void ReportDownloadCount();
  void ReportUploadCount();

  TDownloadListModel downloads_;
  TUploadListModel uploads_;
  TSortState download_sort_;
  TSortState upload_sort_;
  std::weak_ptr<net::IGnucDNADownload> download_core_;
  std::weak_ptr<net::IGnucDNAUpload> upload_core_;
  Confirm confirm_;
  StatusSink status_;
};

}  // namespace velmora::transfers
