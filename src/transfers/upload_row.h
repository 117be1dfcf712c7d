// One row of the uploads list, found again by its ID. A row made for an ID
// before its values arrived has empty cells. Plain data; the list model owns
// the rows.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "transfers/shown_file.h"
#include "transfers/transfer_status.h"

namespace velmora::transfers {

struct TUploadRow {
  std::int32_t id = 0;
  TShownFile file;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> sent;
  TUploadStatus status = TUploadStatus::None;
  QString time_remaining;
  QString speed;
};

}  // namespace velmora::transfers
