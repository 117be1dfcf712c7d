// TStoreJournal: the rollback journal beside a store file ("<store>-journal").
// Before a page of the store is overwritten for the first time since the
// last commit, its image as of that commit is appended here and synced; a
// commit syncs the store and removes the journal, so a journal exists only
// while a transaction has overwritten pages. A journal found at open
// means the process died between commits: Recover writes the saved images
// back and cuts the store to its committed size, so the store is exactly as
// it was at the last commit. Layout in doc/single-file-store.md.
// Not thread-safe: used under the store's lock. Throws ESfsError when the
// journal cannot be written (the store must not be changed then).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sfs/esfs_huge_file.h"

namespace velmora::sfs {

class TStoreJournal {
 public:
  explicit TStoreJournal(std::string path);
  ~TStoreJournal();
  TStoreJournal(const TStoreJournal&) = delete;
  TStoreJournal& operator=(const TStoreJournal&) = delete;

  bool Started() const { return started_; }
  // Starts the journal of a transaction on a store of committedSize bytes.
  void Begin(std::int64_t committedSize, std::int32_t pageSize);
  // Records may wait in memory until Sync, which writes them and syncs:
  // no page may be overwritten before the Sync after its record.
  void Append(std::int32_t pageNo, const std::uint8_t* bytes, std::int32_t length);
  void Sync();
  // Ends the transaction: the journal no longer applies and is removed.
  void Clear();
  // Removes the journal file (a store closed after its last commit).
  void Remove();

  // Rolls back the store in host from the journal at path, if there is a
  // valid one, and removes the journal. Answers whether anything was undone.
  static bool Recover(const std::string& path, TESFSHugeFile& host);

 private:
  void SyncFolder() const;
  void WritePending();

  std::string path_;
  int fd_ = -1;
  bool started_ = false;
  std::int32_t pageSize_ = 0;
  std::int64_t end_ = 0;
  std::vector<std::uint8_t> pending_;
};

}  // namespace velmora::sfs
