#include "transfers/transfers_controller.h"

#include <exception>

#include "net/core_factory.h"
#include "transfers/finished_file.h"
#include "transfers/transfer_texts.h"

namespace velmora::transfers {

namespace {

constexpr int kCompletePercent = 100;

// Changes a row after a core call, if it still holds that transfer: the call
// may have raised events that refreshed, moved or cleared the rows meanwhile.
template <typename Model, typename Change>
void ChangeRow(Model& model, int row, std::int32_t id, Change change) {
  if (row < 0 || row >= model.rowCount() || model.RowAt(row).id != id) return;
  auto value = model.RowAt(row);
  change(value);
  model.Replace(row, std::move(value));
}

// Runs `action` for every row, top to bottom. A transfer the core fails on is
// left as it is and the others still get the action (pausing everything on
// exit must not stop at one vanished download).
template <typename Model, typename Action>
void ForEveryRow(const Model& model, Action action) {
  for (int row = 0; row < model.rowCount(); ++row) {
    try {
      action(row);
    } catch (const std::exception&) {
    }
  }
}

// Calls `add` for each ID; an ID the core fails on gets no row.
template <typename Add>
void AddEach(const std::vector<std::int32_t>& ids, Add add) {
  for (const std::int32_t id : ids) {
    try {
      add(id);
    } catch (const std::exception&) {
    }
  }
}

bool InRange(int row, int count) { return row >= 0 && row < count; }

}  // namespace

TTransfersController::TTransfersController() = default;

void TTransfersController::SetCore(const net::TGnucDNACore* core) {
  download_core_ = core != nullptr ? core->Download : nullptr;
  upload_core_ = core != nullptr ? core->Upload : nullptr;
}

void TTransfersController::ResetSort() {
  download_sort_.Reset();
  upload_sort_.Reset();
}

void TTransfersController::SortDownloads(int column) {
  if (!InRange(column, downloads_.columnCount())) return;
  downloads_.sort(column, download_sort_.Click(column));
}

void TTransfersController::SortUploads(int column) {
  if (!InRange(column, uploads_.columnCount())) return;
  uploads_.sort(column, upload_sort_.Click(column));
}

void TTransfersController::ReloadDownloads() {
  const auto core = DownloadCore();
  if (!core) return;
  downloads_.Clear();
  core->DownloadListPurge();
  AddEach(core->DownloadIdList(), [this](std::int32_t id) { AddDownloadRow(id); });
  // The count follows the list down as well as up.
  ReportDownloadCount();
}

void TTransfersController::AddDownloadRow(std::int32_t download_id) {
  const auto core = DownloadCore();
  if (!core) return;
  TDownloadRow row;
  row.id = download_id;
  row.file = TShownFile::Of(core->DownloadFileName(download_id));
  row.size = core->DownloadBytesTotal(download_id);
  row.hosts = QString::number(core->DownloadHostTotal(download_id));
  downloads_.Append(std::move(row));
  ReportDownloadCount();
}

bool TTransfersController::UpdateDownloadRow(std::int32_t download_id) {
  const int row = downloads_.FindRow(download_id);
  if (row < 0) return false;
  const auto core = DownloadCore();
  if (!core) return false;
  const std::int32_t state = core->DownloadStateCode(download_id);
  const std::int32_t size = core->DownloadBytesTotal(download_id);
  const std::int32_t received = core->DownloadBytesDone(download_id);
  if (state == static_cast<std::int32_t>(net::DownloadState::Complete)) {
    ChangeRow(downloads_, row, download_id, [&](TDownloadRow& r) {
      r.size = size;
      r.received = received;
      r.status = TDownloadStatus::Complete;
      r.time_remaining.clear();
      r.speed.clear();
      r.hosts.clear();
      r.progress = kCompletePercent;
    });
    return true;
  }
  const std::int32_t known = core->DownloadHostTotal(download_id);
  const std::int32_t active = core->DownloadActiveHostTotal(download_id);
  const std::int32_t rate = core->DownloadByteRate(download_id);
  const std::int32_t seconds = core->DownloadSecondsToGo(download_id);
  ChangeRow(downloads_, row, download_id, [&](TDownloadRow& r) {
    r.size = size;
    r.received = received;
    r.status = DownloadStatusAfter(r.status, state);
    switch (r.status) {
      case TDownloadStatus::Receiving:
        r.time_remaining = TimeRemainingText(seconds);
        r.speed = SpeedText(rate);
        r.hosts = HostsText(active, known);
        if (const auto percent = ProgressPercent(received, size)) r.progress = *percent;
        break;
      case TDownloadStatus::Cancelled:
        r.time_remaining.clear();
        r.speed.clear();
        r.hosts.clear();
        break;
      default:  // paused or failed: nothing moves, the known sources stay useful
        r.time_remaining.clear();
        r.speed.clear();
        r.hosts = QString::number(known);
        break;
    }
  });
  return false;
}

void TTransfersController::ReloadUploads() {
  const auto core = UploadCore();
  if (!core) return;
  uploads_.Clear();
  AddEach(core->UploadIdList(), [this](std::int32_t id) { UpdateUploadRow(id); });
  ReportUploadCount();
}

void TTransfersController::UpdateUploadRow(std::int32_t upload_id) {
  const auto core = UploadCore();
  if (!core) return;
  int row = uploads_.FindRow(upload_id);
  if (row < 0) {
    TUploadRow fresh;
    fresh.id = upload_id;
    uploads_.Append(std::move(fresh));
    row = uploads_.rowCount() - 1;
    ReportUploadCount();
  }
  const TUploadStatus before = uploads_.RowAt(row).status;
  const std::int32_t state = core->UploadStateCode(upload_id);
  const QString name = FileNamePart(core->UploadFilePath(upload_id));
  const std::int32_t size = core->UploadBytesTotal(upload_id);
  const std::int32_t sent = core->UploadBytesDone(upload_id);
  const TUploadStatus status = UploadStatusAfter(before, state);
  QString time_remaining;
  QString speed;
  if (status == TUploadStatus::Sending) {
    const std::int32_t rate = core->UploadByteRate(upload_id);
    time_remaining = TimeRemainingText(core->UploadSecondsToGo(upload_id));
    speed = SpeedText(rate);
  }
  ChangeRow(uploads_, row, upload_id, [&](TUploadRow& r) {
    if (r.file.name != name || r.file.shown.isEmpty()) r.file = TShownFile::Of(name);
    r.size = size;
    r.sent = sent;
    r.status = status;
    r.time_remaining = time_remaining;
    r.speed = speed;
  });
}

void TTransfersController::TransferAction(int tag, int selected_download, int selected_upload) {
  const auto downloads = DownloadCore();
  const auto uploads = UploadCore();
  const bool download_selected = InRange(selected_download, downloads_.rowCount());
  const bool upload_selected = InRange(selected_upload, uploads_.rowCount());
  switch (tag) {
    case kTagPauseDownload:
      if (downloads && download_selected) PauseDownload(*downloads, selected_download);
      break;
    case kTagPauseAllDownloads:
      if (downloads) ForEveryRow(downloads_, [&](int row) { PauseDownload(*downloads, row); });
      break;
    case kTagResumeDownload:
      if (downloads && download_selected) ResumeDownload(*downloads, selected_download);
      break;
    case kTagResumeAllDownloads:
      if (downloads) ForEveryRow(downloads_, [&](int row) { ResumeDownload(*downloads, row); });
      break;
    case kTagCancelDownload:
      if (downloads && download_selected && Confirmed(kCancelDownloadQuestion)) {
        CancelDownload(*downloads, selected_download);
      }
      break;
    case kTagCancelAllDownloads:
      if (downloads && Confirmed(kCancelAllDownloadsQuestion)) {
        ForEveryRow(downloads_, [&](int row) { CancelDownload(*downloads, row); });
      }
      break;
    case kTagClearDownloads:
      if (downloads) {
        downloads->DownloadListPurge();
        ReloadDownloads();
      }
      break;
    case kTagFindMoreSources:
      if (downloads && download_selected) {
        downloads->DownloadSourceHunt(downloads_.RowAt(selected_download).id);
      }
      break;
    case kTagCancelUpload:
      if (uploads && upload_selected) CancelUpload(*uploads, selected_upload);
      break;
    case kTagCancelAllUploads:
      if (uploads) ForEveryRow(uploads_, [&](int row) { CancelUpload(*uploads, row); });
      break;
    case kTagClearUploads:
      if (uploads) ReloadUploads();
      break;
    default:
      break;
  }
}

void TTransfersController::PauseDownload(net::IGnucDNADownload& core, int row) {
  const TDownloadRow& current = downloads_.RowAt(row);
  if (!IsRunning(current.status)) return;
  const std::int32_t id = current.id;
  const std::int32_t known = core.DownloadHostTotal(id);
  core.DownloadPause(id);
  ChangeRow(downloads_, row, id, [&](TDownloadRow& r) {
    r.status = TDownloadStatus::Paused;
    r.time_remaining.clear();
    r.speed.clear();
    r.hosts = QString::number(known);
  });
}

void TTransfersController::ResumeDownload(net::IGnucDNADownload& core, int row) {
  const TDownloadRow& current = downloads_.RowAt(row);
  if (current.status != TDownloadStatus::Paused) return;
  const std::int32_t id = current.id;
  core.DownloadResume(id);
  ChangeRow(downloads_, row, id, [](TDownloadRow& r) { r.status = TDownloadStatus::Pending; });
}

void TTransfersController::CancelDownload(net::IGnucDNADownload& core, int row) {
  const TDownloadRow& current = downloads_.RowAt(row);
  if (current.status == TDownloadStatus::Complete || current.status == TDownloadStatus::Cancelled) {
    return;
  }
  const std::int32_t id = current.id;
  core.DownloadCancel(id);
  ChangeRow(downloads_, row, id, [](TDownloadRow& r) {
    r.status = TDownloadStatus::Cancelled;
    r.time_remaining.clear();
    r.speed.clear();
    r.hosts.clear();
  });
}

void TTransfersController::CancelUpload(net::IGnucDNAUpload& core, int row) {
  const TUploadRow& current = uploads_.RowAt(row);
  if (current.status == TUploadStatus::Complete || current.status == TUploadStatus::Cancelled ||
      current.status == TUploadStatus::Failed) {
    return;
  }
  const std::int32_t id = current.id;
  core.UploadCancel(id);
  ChangeRow(uploads_, row, id, [](TUploadRow& r) {
    r.status = TUploadStatus::Cancelled;
    r.time_remaining.clear();
    r.speed.clear();
  });
}

QString TTransfersController::FinishedFileOf(int row, const QString& data_root) const {
  if (!InRange(row, downloads_.rowCount())) return {};
  const TDownloadRow& r = downloads_.RowAt(row);
  if (r.status != TDownloadStatus::Complete) return {};
  return FinishedFilePath(data_root, r.file.name);
}

bool TTransfersController::Confirmed(const char* question) const {
  return confirm_ && confirm_(QString::fromLatin1(question));
}

void TTransfersController::ReportDownloadCount() {
  if (status_) status_(kDownloadsPanel, QStringLiteral(" Downloads: %1").arg(downloads_.rowCount()));
}

void TTransfersController::ReportUploadCount() {
  if (status_) status_(kUploadsPanel, QStringLiteral(" Uploads: %1").arg(uploads_.rowCount()));
}

}  // namespace velmora::transfers
