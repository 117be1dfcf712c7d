// The Status column's record of each transfer row, its texts, and what a core
// state code does to it. The actions decide by this record, not by asking the
// core. Pure functions; nothing throws.
#pragma once

#include <QString>

#include <cstdint>

namespace velmora::transfers {

enum class TDownloadStatus { Pending, Receiving, Paused, Complete, Cancelled, Failed };
// None: an upload row made for an ID before its first values arrived.
enum class TUploadStatus { None, Sending, Complete, Cancelled, Failed };

QString StatusText(TDownloadStatus status);
QString StatusText(TUploadStatus status);

// Status of a download row after an update with this state code: 9 completes;
// the core's cancelled and failure codes end the transfer; every other code
// means the transfer is running, unless the user paused the row.
TDownloadStatus DownloadStatusAfter(TDownloadStatus current, std::int32_t state);
// Status of an upload row after an update: 9 completes, cancelled and failure
// codes end it; otherwise it is sending unless the user cancelled it.
TUploadStatus UploadStatusAfter(TUploadStatus current, std::int32_t state);

// Whether the download still runs (pending or receiving), so it can be paused.
bool IsRunning(TDownloadStatus status);

}  // namespace velmora::transfers
