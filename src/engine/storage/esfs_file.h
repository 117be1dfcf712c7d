// TESFSFile: a file inside a single-file database, opened by name through
// its TESFSPlainFileSystem's store. Every operation passes to the store's
// handle under the store's lock (tables of one database share the store);
// store errors arrive as EStorageError. Ownership as in abstract_file.h.
#pragma once

#include <memory>
#include <mutex>

#include "engine/sfs/single_file_system.h"
#include "engine/storage/abstract_file.h"
#include "engine/storage/esfs_file_view.h"

namespace velmora {

class TESFSFile : public TAbstractFile {
 public:
  TESFSFile(TAbstractPlainFileSystem* owner, std::string name, sfs::TESingleFileSystem& store,
            std::recursive_mutex& lock);
  ~TESFSFile() override;

  std::int64_t Position() override;
  void SetSize(std::int64_t size) override;
  std::int64_t Size() override;
  void Close() override;
  void Flush() override;
  // Throws "Cannot create file" / "Cannot open file"; an open that fails is
  // retried read-only.
  void Open(bool create) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  // A write of 0 bytes sets the end of the file at the current position.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Pages of the file read in place from a mapping of the store file, where
  // the store is one part on disk; Read copies from it too. Valid until the
  // file is next written, resized or closed.
  TFileView* ViewForReading() override;
  std::recursive_mutex* StoreLock() override { return &lock_; }

 protected:
  bool IsOpen() const override { return handle_ > 0; }

 private:
  int OpenMode() const;

  sfs::TESingleFileSystem& store_;
  std::recursive_mutex& lock_;
  int handle_ = 0;
  // Made when first asked for, dropped when the file changes.
  std::unique_ptr<TESFSFileView> view_;
};

}  // namespace velmora
