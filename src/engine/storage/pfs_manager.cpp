#include "engine/storage/pfs_manager.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/storage/disk_file_system.h"
#include "engine/storage/esfs_file_system.h"
#include "engine/storage/memory_file_system.h"
#include "engine/storage/storage_error.h"

namespace velmora {

namespace {

constexpr int kNormalFileMode = 1;  // 4096-byte pages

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
  std::lock_guard guard(lock_);
  if (mode == StoreMode::kDirectory) caseSensitiveNames = true;
  for (const auto& system : systems_) {
    if (system->Mode() == mode && system->CaseSensitiveNames() == caseSensitiveNames &&
        SameRoot(*system, path)) {
      if (mode == StoreMode::kSingleFile) {
        readOnly = static_cast<TESFSPlainFileSystem&>(*system).ReadOnly();
      }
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
      case StoreMode::kSingleFile: {
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(path, ignored)) return nullptr;
        // A file the user may not write is opened read-only rather than refused.
        if (!readOnly && ::access(path.c_str(), W_OK) != 0) readOnly = true;
        auto store = std::make_unique<TESFSPlainFileSystem>(path, false, inMemory, readOnly,
                                                            kNormalFileMode, password);
        readOnly = store->ReadOnly();
        made = std::move(store);
        break;
      }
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
  std::lock_guard guard(lock_);
  Release(path);
  try {
    systems_.push_back(
        std::make_unique<TESFSPlainFileSystem>(path, true, inMemory, false, fileMode, password));
  } catch (...) {
    return false;
  }
  // A database on disk is only made here; its tables open it again.
  if (!inMemory) Release(path);
  return true;
}

}  // namespace velmora
