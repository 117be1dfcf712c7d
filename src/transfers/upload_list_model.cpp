#include "transfers/upload_list_model.h"

namespace velmora::transfers {

namespace {

QString CountText(const std::optional<std::int64_t>& count) {
  return count ? QString::number(*count) : QString();
}

}  // namespace

TUploadListModel::TUploadListModel(QObject* parent)
    : TRowListModel(
          {QStringLiteral("Media Type"), QStringLiteral("File Name"), QStringLiteral("Size"),
           QStringLiteral("Sent"), QStringLiteral("Status"), QStringLiteral("Time Remaining"),
           QStringLiteral("Speed"), QStringLiteral("ID")},
          {TSortKind::Text, TSortKind::Text, TSortKind::Number, TSortKind::Number, TSortKind::Text,
           TSortKind::Text, TSortKind::Text, TSortKind::None},
          parent) {}

QString TUploadListModel::CellText(int row, int column) const {
  const TUploadRow& r = RowAt(row);
  switch (column) {
    case kUploadMediaType: return r.file.media_type;
    case kUploadFileName: return r.file.shown;
    case kUploadSize: return CountText(r.size);
    case kUploadSent: return CountText(r.sent);
    case kUploadStatus: return StatusText(r.status);
    case kUploadTimeRemaining: return r.time_remaining;
    case kUploadSpeed: return r.speed;
    case kUploadId: return QString::number(r.id);
    default: return {};
  }
}

}  // namespace velmora::transfers
