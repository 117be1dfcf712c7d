// The uploads list: one TUploadRow per row, shown in the columns below (the ID
// last, hidden by the page). Owned by TTransfersController; GUI thread only;
// nothing throws except std::bad_alloc.
#pragma once

#include "transfers/row_list_model.h"
#include "transfers/upload_row.h"

namespace velmora::transfers {

enum TUploadColumn : int {
  kUploadMediaType = 0,
  kUploadFileName,
  kUploadSize,
  kUploadSent,
  kUploadStatus,
  kUploadTimeRemaining,
  kUploadSpeed,
  kUploadId,
  kUploadColumnCount
};

class TUploadListModel : public TRowListModel<TUploadRow> {
 public:
  explicit TUploadListModel(QObject* parent = nullptr);

  QString CellText(int row, int column) const override;
};

}  // namespace velmora::transfers
