#include "engine/storage/pfs_manager.h"

#include <algorithm>

#include "engine/storage/disk_file_system.h"
#include "engine/storage/memory_file_system.h"
#include "engine/storage/storage_error.h"

namespace velmora {

namespace {

// Directory stores are folders of a case-sensitive file system: "/x/Music" and
// "/x/music" are two databases, and so are memory copies of them. Other stores
// are named, and names ignore case.
bool SameRoot(const TAbstractPlainFileSystem& system, const std::string& path) {
  const std::string& root = system.Root();
  if (system.CaseSensitiveNames()) {
    // A directory root carries a trailing separator that the caller may omit.
    return root == path || root == path + "/";
  }
  return LowerName(root) == LowerName(path);
}

}  // namespace

TPFSManager& TPFSManager::Instance() {
  static TPFSManager manager;
  return manager;
}

TAbstractPlainFileSystem* TPFSManager::GetPFSHandle(const std::string& path,
                                                    const std::string& password, bool inMemory,
                                                    bool& readOnly, StoreMode mode,
                                                    bool caseSensitiveNames) {
  (void)password;
  (void)inMemory;
  std::lock_guard guard(lock_);
  if (mode == StoreMode::kDirectory) caseSensitiveNames = true;
  for (const auto& system : systems_) {
    if (system->Mode() == mode && system->CaseSensitiveNames() == caseSensitiveNames &&
        SameRoot(*system, path)) {
      return system.get();
    }
  }
  try {
    std::unique_ptr<TAbstractPlainFileSystem> made;
    switch (mode) {
      case StoreMode::kDirectory:
        made = std::make_unique<TDiskPlainFileSystem>(path);
        break;
      case StoreMode::kMemory:
        made = std::make_unique<TMemoryPlainFileSystem>(path, caseSensitiveNames);
        break;
      case StoreMode::kSingleFile:
        // The single-file store is not part of this build yet.
        (void)readOnly;
        return nullptr;
      default:
        RaiseStorageError("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
    }
    systems_.push_back(std::move(made));
    return systems_.back().get();
  } catch (...) {
    return nullptr;
  }
}

void TPFSManager::Release(const std::string& path) {
  std::lock_guard guard(lock_);
  std::erase_if(systems_, [&](const auto& system) {
    return system->Mode() != StoreMode::kDirectory && SameRoot(*system, path);
  });
}

bool TPFSManager::CreateDatabase(const std::string& path, const std::string& password, int fileMode,
                                 bool inMemory) {
  (void)password;
  (void)fileMode;
  (void)inMemory;
  Release(path);
  return false;  // no single-file store in this build
}

}  // namespace velmora
