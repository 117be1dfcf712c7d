// One row of the downloads list: the page's own record of a download of the
// core, found again by its ID. Plain data; the list model owns the rows.
#pragma once

#include <QString>

#include <cstdint>

#include "transfers/shown_file.h"
#include "transfers/transfer_status.h"

namespace velmora::transfers {

struct TDownloadRow {
  std::int32_t id = 0;
  TShownFile file;
  std::int64_t size = 0;
  std::int64_t received = 0;
  TDownloadStatus status = TDownloadStatus::Pending;
  QString time_remaining;  // empty when not receiving
  QString speed;           // empty when not receiving
  QString hosts;           // "active of known", known alone, or empty
  int progress = 0;        // percent 0..100
};

}  // namespace velmora::transfers
