// TESingleFileSystem: the single-file store as the table engine sees it. A
// tree of named files and folders inside one host file, with file handles
// that read, write, seek and set size. Owns the page file, the free-space
// maps, the directory and the page maps, in that order of creation.
// The constructor throws ESfsError (missing or damaged store, wrong
// password); file operations answer negative codes (sfs_format.h) and keep
// the last error, and throw ESfsError only for a damaged store found on the
// way (a broken map chain). OnDiskFull fires for every failure with -17.
// Not thread-safe: callers serialise (the table manager's lock).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/sfs/dir_manager.h"
#include "engine/sfs/free_space_manager.h"
#include "engine/sfs/page_file_manager.h"
#include "engine/sfs/user_file_page_map_manager.h"

namespace velmora::sfs {

class TESingleFileSystem {
 public:
  using Options = TPageFileManager::Options;

  TESingleFileSystem(std::string fileName, Options options);
  ~TESingleFileSystem();
  TESingleFileSystem(const TESingleFileSystem&) = delete;
  TESingleFileSystem& operator=(const TESingleFileSystem&) = delete;

  bool IsEncrypted() const { return pages_->HasPassword(); }
  bool AcceptsPassword(const std::string& password) const { return pages_->Accepts(password); }
  // mode -1 creates (replacing a file of that path); otherwise the low two
  // bits 0 open read-only. Answers a handle (1, 2, ...) or a negative code.
  int FileOpen(const std::string& path, int mode, const std::string& password = {},
               const std::string& question = {}, const std::string& answer = {});
  void FileClose(int handle);
  std::int64_t FileRead(int handle, void* buffer, std::int64_t count);
  std::int64_t FileWrite(int handle, const void* buffer, std::int64_t count);
  // origin 0 start, 1 current, 2 size; an unknown handle gives 0.
  std::int64_t FileSeek(int handle, std::int64_t offset, int origin);
  // The new size, or a negative code.
  std::int64_t FileSetSize(int handle, std::int64_t size);
  std::int64_t FileSize(int handle) const;
  // The data pages of an open file in file order (nullptr for an unknown
  // handle) and its size. Valid until the file or another file's map
  // changes. Throws ESfsError for a damaged map chain.
  const std::vector<std::int32_t>* FilePages(int handle, std::int64_t& size);
  void FlushStore();
  bool DeleteFile(const std::string& path);
  bool RenameFile(const std::string& oldPath, const std::string& newPath);
  bool FileExists(const std::string& path) const { return dir_->FindPath(path) >= 0; }
  bool CreateDir(const std::string& path) { return dir_->CreateDir(path); }
  void ForceDirectories(const std::string& path) { dir_->ForceDirectories(path); }
  bool DirectoryExists(const std::string& path) { return dir_->DirectoryExists(path); }
  int FindFirst(const std::string& pattern, std::int32_t attributes, TSearchRec& record) {
    return dir_->FindFirst(pattern, attributes, record);
  }
  int FindNext(TSearchRec& record) { return dir_->FindNext(record); }
  void FindClose(TSearchRec& record) { dir_->FindClose(record); }

  int LastError() const { return lastError_; }
  bool ReadOnly() const { return pages_->ReadOnly(); }
  bool Exclusive() const { return pages_->Exclusive(); }
  const std::string& FileName() const { return fileName_; }

  std::function<void(TESingleFileSystem&)> OnDiskFull;
  // Asked for a file's password until it fits; answer false to cancel.
  std::function<bool(TESingleFileSystem&, const std::string& path, std::string& password)>
      OnPassword;

  TPageFileManager& Pages() { return *pages_; }
  TFreeSpaceManager& Space() { return *space_; }
  TDIRManager& Directory() { return *dir_; }
  TUserFilePageMapManager& PageMaps() { return *maps_; }

 private:
  struct Handle {
    std::int32_t entry = -1;
    std::int64_t position = 0;
    int mode = 0;
    std::string key;
    bool written = false;
  };

  Handle* Find(int handle);
  const std::string* DataKey(const Handle& handle) const;
  std::uint8_t DataEncryption(const Handle& handle) const;
  int Fail(int code);
  // Zeroes the bytes from oldSize up to upTo inside the page holding oldSize,
  // so a file grown again never shows bytes it had before it was cut.
  bool ZeroTail(Handle& handle, TDirEntry& entry, std::int64_t oldSize, std::int64_t upTo);

  std::string fileName_;
  std::unique_ptr<TPageFileManager> pages_;
  std::unique_ptr<TFreeSpaceManager> space_;
  std::unique_ptr<TDIRManager> dir_;
  std::unique_ptr<TUserFilePageMapManager> maps_;
  std::map<int, Handle> handles_;
  int nextHandle_ = 1;
  int lastError_ = 0;
  std::vector<std::uint8_t> page_;
};

}  // namespace velmora::sfs
