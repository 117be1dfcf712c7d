// Metadata of a shared file for query hits: the schema and file-name guesses
// of the share index, completed by what the media analyzer reads from the
// file itself (tags, durations). Safe to call from the hashing worker thread.
#pragma once

#include <QString>

#include "net/core/transfer/share_index.h"

namespace velmora {

// Never throws: a file the analyzer cannot read keeps the file-name guesses.
netcore::FileMetadata ReadSharedFileMetadata(const QString& path);

}  // namespace velmora
