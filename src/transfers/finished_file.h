// Where a finished download lies: directly inside the data root's Downloads
// folder under the name the core reported. The name comes from a peer, so it
// is only trusted as one plain file name. Nothing throws except std::bad_alloc.
#pragma once

#include <QString>

namespace velmora::transfers {

// The path of an existing regular file `file_name` directly in
// `data_root` + "Downloads/", or an empty text when the name is empty, "." or
// "..", holds a separator or a control character, or the file (after links are
// followed) is not inside that folder.
QString FinishedFilePath(const QString& data_root, const QString& file_name);

}  // namespace velmora::transfers
