#include "app/page_routes.h"

#include <QPushButton>

#include "app/my_media_frame.h"
#include "app/search_frame.h"
#include "app/transfers_frame.h"

namespace velmora {

TPageRoutes::TPageRoutes(TfraMyMedia& my_media, TfraSearch& search, TfraTransfers& transfers)
    : my_media_(my_media), search_(search), transfers_(transfers) {}

void TPageRoutes::AddResult(std::int32_t search_id, std::int32_t result_id) {
  search_.AddResult(search_id, result_id);
}

void TPageRoutes::UpdateResult(std::int32_t search_id, std::int32_t result_id) {
  search_.UpdateResult(search_id, result_id);
}

void TPageRoutes::SearchEnabled() {
  search_.cmdSearch->setEnabled(true);
}

bool TPageRoutes::UpdateDownloadRow(std::int32_t download_id) {
  return transfers_.UpdateDownloadRow(download_id);
}

void TPageRoutes::UpdateUploadRow(std::int32_t upload_id) {
  transfers_.UpdateUploadRow(upload_id);
}

void TPageRoutes::ReloadDownloads() {
  transfers_.ReloadDownloads();
}

void TPageRoutes::RescanDownloads() {
  my_media_.RescanDownloads();
}

void TPageRoutes::Action(int tag) {
  if (tag >= 1 && tag <= 5) {
    my_media_.MediaAction(tag);
  } else if (tag == 6) {
    search_.DownloadSelected();
  } else if (tag >= 7 && tag <= 17) {
    transfers_.TransferAction(tag);
  }
}

}  // namespace velmora
