// TPFSManager: the one process-wide registry that hands out and shares plain
// file systems (directory, single-file, memory) by path and store mode. It owns
// every file system it made; they live until Release or process end.
// Its recursive lock guards the list for every lookup, creation and release.
// GetPFSHandle never throws (failures give nullptr); for the single-file store
// (mode 2) it opens an existing database file and never creates one.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/abstract_file.h"

namespace velmora {

class TPFSManager {
 public:
  static TPFSManager& Instance();

  // A plain file system for path and mode, or nullptr. For mode 2 the
  // read-only flag is reported back. A memory store made for a directory
  // (caseSensitiveNames) compares names, and its root, as the directory does.
  TAbstractPlainFileSystem* GetPFSHandle(const std::string& path, const std::string& password,
                                         bool inMemory, bool& readOnly, StoreMode mode,
                                         bool caseSensitiveNames = false);
  // Frees the single-file file system of that path (and any memory store of
  // that name), closing its files.
  void Release(const std::string& path);
  bool CreateDatabase(const std::string& path, const std::string& password, int fileMode,
                      bool inMemory);

 private:
  TPFSManager() = default;

  std::recursive_mutex lock_;
  std::vector<std::unique_ptr<TAbstractPlainFileSystem>> systems_;
};

}  // namespace velmora
