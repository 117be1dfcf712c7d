#include "transfers/download_list_model.h"

namespace velmora::transfers {

TDownloadListModel::TDownloadListModel(QObject* parent)
    : TRowListModel(
          {QStringLiteral("Media Type"), QStringLiteral("File Name"), QStringLiteral("Size"),
           QStringLiteral("Received"), QStringLiteral("Status"), QStringLiteral("Time Remaining"),
           QStringLiteral("Speed"), QStringLiteral("Hosts"), QStringLiteral("Progress"),
           QStringLiteral("ID")},
          {TSortKind::Text, TSortKind::Text, TSortKind::Number, TSortKind::Number, TSortKind::Text,
           TSortKind::Text, TSortKind::Text, TSortKind::Text, TSortKind::Number, TSortKind::None},
          parent) {}

QString TDownloadListModel::CellText(int row, int column) const {
  const TDownloadRow& r = RowAt(row);
  switch (column) {
    case kDownloadMediaType: return r.file.media_type;
    case kDownloadFileName: return r.file.shown;
    case kDownloadSize: return QString::number(r.size);
    case kDownloadReceived: return QString::number(r.received);
    case kDownloadStatus: return StatusText(r.status);
    case kDownloadTimeRemaining: return r.time_remaining;
    case kDownloadSpeed: return r.speed;
    case kDownloadHosts: return r.hosts;
    case kDownloadProgress: return QString::number(r.progress);
    case kDownloadId: return QString::number(r.id);
    default: return {};
  }
}

QVariant TDownloadListModel::ProgressOf(int row, int column) const {
  if (column != kDownloadProgress) return {};
  return RowAt(row).progress;
}

}  // namespace velmora::transfers
