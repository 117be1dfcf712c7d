// TDatabaseFiles: the file side of a database as the table manager sees it.
// A database is a directory (mode 1), a single-file database (mode 2) or
// "MEMORY" (mode 3). A table in mode 0 uses the database's store; a table in
// mode 3 uses a memory store of the same name that is filled from the
// database's own store on first open and copied back by SaveTable.
// The dataset layer's database object owns one; the plain file systems belong
// to TPFSManager. Used under the lock of the table manager that calls it.
// OpenTableFile throws EStorageError; the other calls do not.
#pragma once

#include <string>

#include "engine/storage/abstract_file.h"

namespace velmora {

class TDatabaseFiles {
 public:
  // name identifies the database (manager registry key); path is the
  // directory or database file; mode its store.
  TDatabaseFiles(std::string name, std::string path, StoreMode mode,
                 std::string password = std::string());

  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }
  StoreMode Mode() const { return mode_; }

  // The plain file system a table of the given mode (0 or 3) uses, or nullptr.
  TAbstractPlainFileSystem* Resolve(StoreMode tableMode);

  TAbstractFile* OpenTableFile(StoreMode tableMode, const std::string& name, bool create,
                               bool readOnly);
  void CloseTableFile(TAbstractFile* file);
  bool FileExists(StoreMode tableMode, const std::string& name);
  bool DeleteFile(StoreMode tableMode, const std::string& name);
  bool RenameFile(StoreMode tableMode, const std::string& oldName, const std::string& newName);
  // Copies a memory file back to the database's own store; failures ignored.
  void CopyToDatabaseStore(const std::string& name);

 private:
  std::string name_;
  std::string path_;
  StoreMode mode_;
  std::string password_;
};

}  // namespace velmora
