// TDIRManager: the store's directory. Keeps every entry in memory
// (TDIRArray) and rewrites the directory page holding an entry whenever the
// entry changes. Directory pages form a chain from the header's first
// directory page, K = usable size div 512 entries each. Paths use '/' or
// '\' between components; the root is index -1. Open counts and running
// searches live only in memory.
// Load and page writes throw ESfsError with the directory's messages;
// AddItem answers false (last error -17) when the store cannot grow.
// Not thread-safe: used under the store's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/sfs/dir_array.h"
#include "engine/sfs/free_space_manager.h"
#include "engine/sfs/page_file_manager.h"

namespace velmora::sfs {

// One directory search as FindFirst/FindNext fill it.
struct TSearchRec {
  std::int32_t slot = -1;
  std::int32_t time = 0;   // DOS date and time of the last write, local time
  std::int32_t size = 0;   // low 32 bits
  std::int32_t attributes = 0;
  std::string name;
  std::int64_t fullSize = 0;
};

class TDIRManager {
 public:
  TDIRManager(TPageFileManager& pages, TFreeSpaceManager& space);

  void Load();
  bool AddItem(const TDirEntry& entry, std::int32_t& index);
  void WriteItem(std::int32_t index, const TDirEntry& entry);
  const TDirEntry& ReadItem(std::int32_t index) const { return array_.ReadItem(index); }
  std::int32_t Count() const { return array_.Count(); }
  const std::vector<std::int32_t>& PageNumbers() const { return dirPages_; }

  // Entry index, -1 for the root, below -1 when there is no such entry.
  std::int32_t FindPath(const std::string& path) const;
  std::int32_t CreateFileEntry(const std::string& path, const std::string& password,
                               const std::string& question, const std::string& answer);
  std::int32_t OpenFileEntry(const std::string& path, const std::string& password,
                             std::string& key);
  void CloseFileEntry(std::int32_t index);
  bool IsOpen(std::int32_t index) const;
  bool HasChildren(std::int32_t index) const { return !array_.WithParent(index).empty(); }
  bool CheckPassword(const std::string& path, const std::string& password) const;
  bool RenameFile(const std::string& oldPath, const std::string& newPath);
  bool CreateDir(const std::string& path);
  void ForceDirectories(const std::string& path);
  bool DirectoryExists(const std::string& path);

  int FindFirst(const std::string& pattern, std::int32_t attributes, TSearchRec& record);
  int FindNext(TSearchRec& record);
  void FindClose(TSearchRec& record);

  // Splits at the last separator (a trailing one ignored): folder and name.
  static void SplitPath(const std::string& path, std::string& folder, std::string& name);
  static bool MatchName(const std::string& pattern, const std::string& name);

 private:
  struct Search {
    std::vector<std::int32_t> found;
    std::size_t next = 0;
  };

  int EntriesPerPage() const { return pages_.UsableSize() / kEntrySize; }
  void WriteDirPage(std::size_t pageIndex, const char* loadMessage, const char* saveMessage);
  TDirEntry NewEntry(std::int32_t parent, const std::string& name) const;
  bool IsWithin(std::int32_t folder, std::int32_t entry) const;
  void Fill(TSearchRec& record, std::int32_t index) const;

  TPageFileManager& pages_;
  TFreeSpaceManager& space_;
  TDIRArray array_;
  std::vector<std::int32_t> dirPages_;
  std::vector<std::int32_t> openCounts_;
  std::vector<std::optional<Search>> searches_;
};

}  // namespace velmora::sfs
