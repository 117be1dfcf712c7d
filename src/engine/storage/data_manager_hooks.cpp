// TVazuDataManager: the places where BLOB storage plugs in. It is not part
// of this version: tables that need it are refused when they are opened or
// created, so these are reached only by such tables.
#include <string>

#include "engine/storage/data_manager.h"
#include "engine/storage/storage_error.h"

namespace velmora {

namespace {
[[noreturn]] void NotSupported(const std::string& operation, const char* what) {
  RaiseStorageError("TVazuDataManager." + operation + " - " + what +
                    " are not supported by this version of the table engine.");
}
}  // namespace

void TVazuDataManager::LoadBLOBHeaders() {
  NotSupported("LoadBLOBHeaders", "BLOB fields");
}

void TVazuDataManager::SaveBLOBHeaders(bool force) {
  if (!force && (readOnly_ || !hasBlobs_)) return;
  NotSupported("SaveBLOBHeaders", "BLOB fields");
}

}  // namespace velmora
