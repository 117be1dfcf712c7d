// The downloads list: one TDownloadRow per row, shown in the columns below
// (the ID last, hidden by the page). Owned by TTransfersController; GUI thread
// only; nothing throws except std::bad_alloc.
#pragma once

#include "transfers/download_row.h"
#include "transfers/row_list_model.h"

namespace velmora::transfers {

enum TDownloadColumn : int {
  kDownloadMediaType = 0,
  kDownloadFileName,
  kDownloadSize,
  kDownloadReceived,
  kDownloadStatus,
  kDownloadTimeRemaining,
  kDownloadSpeed,
  kDownloadHosts,
  kDownloadProgress,
  kDownloadId,
  kDownloadColumnCount
};

class TDownloadListModel : public TRowListModel<TDownloadRow> {
 public:
  explicit TDownloadListModel(QObject* parent = nullptr);

  QString CellText(int row, int column) const override;

 protected:
  QVariant ProgressOf(int row, int column) const override;
};

}  // namespace velmora::transfers
