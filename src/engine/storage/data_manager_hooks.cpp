// TVazuDataManager: the places where table encryption plugs in. It is not
// part of this version: encrypted tables are refused when they are opened or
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

bool TVazuDataManager::CheckPassword() {
  if (password_.empty()) return false;
  NotSupported("CheckPassword", "encrypted tables");
}

const std::uint8_t* TVazuDataManager::LogImage(const std::uint8_t* record,
                                               std::vector<std::uint8_t>& scratch) {
  if (!encrypted_) return record;
  (void)scratch;
  NotSupported("ChangeBufferEncryption", "encrypted tables");
}

void TVazuDataManager::DecipherLoaded(std::uint8_t* records, std::int32_t count) {
  if (!encrypted_ || count <= 0) return;
  (void)records;
  NotSupported("ChangeBufferEncryption", "encrypted tables");
}

}  // namespace velmora
