#include "transfers/transfer_status.h"

#include "net/core_contract.h"

namespace velmora::transfers {

using net::DownloadState;
using net::UploadState;

QString StatusText(TDownloadStatus status) {
  switch (status) {
    case TDownloadStatus::Pending: return QStringLiteral("Pending");
    case TDownloadStatus::Receiving: return QStringLiteral("Receiving");
    case TDownloadStatus::Paused: return QStringLiteral("Paused");
    case TDownloadStatus::Complete: return QStringLiteral("Complete");
    case TDownloadStatus::Cancelled: return QStringLiteral("Cancelled");
    case TDownloadStatus::Failed: return QStringLiteral("Failed");
  }
  return {};
}

QString StatusText(TUploadStatus status) {
  switch (status) {
    case TUploadStatus::None: return {};
    case TUploadStatus::Sending: return QStringLiteral("Sending");
    case TUploadStatus::Complete: return QStringLiteral("Complete");
    case TUploadStatus::Cancelled: return QStringLiteral("Cancelled");
    case TUploadStatus::Failed: return QStringLiteral("Failed");
  }
  return {};
}

TDownloadStatus DownloadStatusAfter(TDownloadStatus current, std::int32_t state) {
  switch (static_cast<DownloadState>(state)) {
    case DownloadState::Complete: return TDownloadStatus::Complete;
    case DownloadState::Cancelled: return TDownloadStatus::Cancelled;
    case DownloadState::FileError:
    case DownloadState::HashMismatch: return TDownloadStatus::Failed;
    default: break;
  }
  return current == TDownloadStatus::Paused ? TDownloadStatus::Paused : TDownloadStatus::Receiving;
}

TUploadStatus UploadStatusAfter(TUploadStatus current, std::int32_t state) {
  switch (static_cast<UploadState>(state)) {
    case UploadState::Complete: return TUploadStatus::Complete;
    case UploadState::Cancelled: return TUploadStatus::Cancelled;
    case UploadState::Failed: return TUploadStatus::Failed;
    default: break;
  }
  return current == TUploadStatus::Cancelled ? TUploadStatus::Cancelled : TUploadStatus::Sending;
}

bool IsRunning(TDownloadStatus status) {
  return status == TDownloadStatus::Pending || status == TDownloadStatus::Receiving;
}

}  // namespace velmora::transfers
