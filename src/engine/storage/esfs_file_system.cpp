#include "engine/storage/esfs_file_system.h"

#include <algorithm>

#include "engine/sfs/sfs_error.h"
#include "engine/storage/esfs_file.h"
#include "engine/storage/storage_error.h"

namespace velmora {

namespace {

constexpr int kOpenReadOnly = 64;
constexpr int kOpenReadWrite = 34;
constexpr std::int32_t kAllAttributes = 63;

struct Geometry {
  std::int32_t extentSize;
  std::int32_t pageSize;
};

Geometry GeometryOf(int fileMode) {
  switch (fileMode) {
    case 0: return {2, 600};
    case 2: return {16, 8192};
    default: return {8, 4096};
  }
}

}  // namespace

TESFSPlainFileSystem::TESFSPlainFileSystem(const std::string& path, bool create, bool inMemory,
                                           bool readOnly, int fileMode, const std::string& password)
    : TAbstractPlainFileSystem(path, StoreMode::kSingleFile, false) {
  sfs::TESingleFileSystem::Options options;
  const Geometry geometry = GeometryOf(fileMode);
  options.extentSize = geometry.extentSize;
  options.pageSize = geometry.pageSize;
  options.inMemory = inMemory;
  options.password = password;
  options.mode = create ? sfs::kModeCreate : readOnly ? kOpenReadOnly : kOpenReadWrite;
  try {
    store_ = std::make_unique<sfs::TESingleFileSystem>(path, options);
  } catch (const sfs::ESfsError& error) {
    RaiseStorageError(error.what());
  }
}

TESFSPlainFileSystem::~TESFSPlainFileSystem() {
  std::lock_guard guard(lock_);
  // Files close before the store they live in.
  files_.clear();
}

TAbstractFile* TESFSPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly,
                                              bool exclusive) {
  std::lock_guard guard(lock_);
  if (FindFile(name) != nullptr) {
    RaiseStorageError("TESFSPlainFileSystem.OpenFile - File \"" + name + "\" is already open.");
  }
  auto file = std::make_unique<TESFSFile>(this, name, *store_, lock_);
  file->SetReadOnly(readOnly || store_->ReadOnly());
  file->SetExclusive(exclusive);
  file->Open(create);
  files_.push_back(std::move(file));
  return files_.back().get();
}

void TESFSPlainFileSystem::CloseFile(TAbstractFile* file) {
  std::lock_guard guard(lock_);
  std::unique_ptr<TAbstractFile> owned = TakeFile(file);
  if (owned) owned->Close();
}

bool TESFSPlainFileSystem::DeleteFile(const std::string& name) {
  std::lock_guard guard(lock_);
  try {
    const bool done = store_->DeleteFile(name);
    if (done) store_->FlushStore();
    return done;
  } catch (const sfs::ESfsError&) {
    return false;
  }
}

bool TESFSPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  std::lock_guard guard(lock_);
  const bool done = store_->RenameFile(oldName, newName);
  if (done) store_->FlushStore();
  return done;
}

bool TESFSPlainFileSystem::FileExists(const std::string& name) {
  std::lock_guard guard(lock_);
  return store_->FileExists(name);
}

void TESFSPlainFileSystem::ListFiles(const std::string& extension, std::vector<std::string>& list) {
  std::lock_guard guard(lock_);
  list.clear();
  sfs::TSearchRec record;
  for (int rc = store_->FindFirst("\\*" + extension, kAllAttributes, record); rc == 0;
       rc = store_->FindNext(record)) {
    if (record.attributes & sfs::kFolderAttribute) continue;
    std::string name = record.name.substr(0, record.name.size() - extension.size());
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(std::move(name));
  }
  store_->FindClose(record);
}

}  // namespace velmora
