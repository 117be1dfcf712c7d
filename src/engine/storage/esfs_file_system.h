// TESFSPlainFileSystem: the tables of a single-file database. Owns the store
// (TESingleFileSystem) of its database file and the TESFSFile objects it
// opened. Names compare without regard to case. Every call into the store
// holds the store's lock, as the tables of one database share it. Ownership
// as in abstract_file.h; the constructor throws EStorageError when the store
// cannot be opened or created (missing, damaged, wrong password).
#pragma once

#include <memory>
#include <mutex>

#include "engine/sfs/single_file_system.h"
#include "engine/storage/abstract_file.h"

namespace velmora {

class TESFSPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  // fileMode: 0 compact (600-byte pages), 1 normal (4096), 2 large (8192).
  TESFSPlainFileSystem(const std::string& path, bool create, bool inMemory, bool readOnly,
                       int fileMode, const std::string& password);
  ~TESFSPlainFileSystem() override;

  TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool FileExists(const std::string& name) override;
  // Names without their extension, each once.
  void ListFiles(const std::string& extension, std::vector<std::string>& list) override;

  bool ReadOnly() const { return store_->ReadOnly(); }
  sfs::TESingleFileSystem& Store() { return *store_; }

 private:
  std::recursive_mutex lock_;
  std::unique_ptr<sfs::TESingleFileSystem> store_;
};

}  // namespace velmora
