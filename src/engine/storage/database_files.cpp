#include "engine/storage/database_files.h"

#include "engine/storage/pfs_manager.h"
#include "engine/storage/storage_error.h"

namespace velmora {

TDatabaseFiles::TDatabaseFiles(std::string name, std::string path, StoreMode mode,
                               std::string password)
    : name_(std::move(name)), path_(std::move(path)), mode_(mode), password_(std::move(password)) {}

TAbstractPlainFileSystem* TDatabaseFiles::Resolve(StoreMode tableMode) {
  StoreMode mode = tableMode == StoreMode::kDatabase ? mode_ : tableMode;
  bool readOnly = false;
  // A memory copy of a directory's tables keeps the directory's names.
  const bool caseSensitive = mode_ == StoreMode::kDirectory;
  return TPFSManager::Instance().GetPFSHandle(path_, password_, mode == StoreMode::kMemory,
                                              readOnly, mode, caseSensitive);
}

TAbstractFile* TDatabaseFiles::OpenTableFile(StoreMode tableMode, const std::string& name,
                                             bool create, bool readOnly) {
  TAbstractPlainFileSystem* store = Resolve(tableMode);
  if (store == nullptr) RaiseStorageError("Cannot open file \"" + name + "\"");
  const bool copyIn = store->Mode() == StoreMode::kMemory && mode_ != StoreMode::kMemory &&
                      !create && !store->FileExists(name);
  if (!copyIn) return store->OpenFile(name, create, readOnly, false);

  TAbstractPlainFileSystem* own = Resolve(StoreMode::kDatabase);
  if (own == nullptr || !own->FileExists(name)) {
    RaiseStorageError("Cannot open file \"" + name + "\"");
  }
  TAbstractFile* source = own->OpenFile(name, false, true, false);
  TAbstractFile* copy = nullptr;
  try {
    copy = store->OpenFile(name, true, false, false);
    copy->CopyFrom(*source, 0);
  } catch (...) {
    own->CloseFile(source);
    if (copy != nullptr) store->DeleteFile(name);
    throw;
  }
  own->CloseFile(source);
  copy->SetReadOnly(readOnly);
  copy->SeekTo(0);
  return copy;
}

void TDatabaseFiles::CloseTableFile(TAbstractFile* file) {
  if (file != nullptr) file->Owner()->CloseFile(file);
}

bool TDatabaseFiles::FileExists(StoreMode tableMode, const std::string& name) {
  TAbstractPlainFileSystem* store = Resolve(tableMode);
  return store != nullptr && store->FileExists(name);
}

bool TDatabaseFiles::DeleteFile(StoreMode tableMode, const std::string& name) {
  TAbstractPlainFileSystem* store = Resolve(tableMode);
  return store != nullptr && store->DeleteFile(name);
}

bool TDatabaseFiles::RenameFile(StoreMode tableMode, const std::string& oldName,
                                const std::string& newName) {
  TAbstractPlainFileSystem* store = Resolve(tableMode);
  return store != nullptr && store->RenameFile(oldName, newName);
}

void TDatabaseFiles::CopyToDatabaseStore(const std::string& name) {
  TAbstractPlainFileSystem* memory = Resolve(StoreMode::kMemory);
  TAbstractPlainFileSystem* own = Resolve(StoreMode::kDatabase);
  if (memory == nullptr || own == nullptr || memory == own) return;
  TAbstractFile* source = memory->FindFile(name);
  if (source == nullptr) return;
  TAbstractFile* target = nullptr;
  try {
    target = own->OpenFile(name, true, false, false);
    const std::int64_t position = source->Position();
    target->CopyFrom(*source, 0);
    source->SeekTo(position);
  } catch (...) {
    // A failed copy leaves the memory table as it was.
  }
  if (target != nullptr) own->CloseFile(target);
}

}  // namespace velmora
