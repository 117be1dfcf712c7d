// The directory store: TDiskFile over a POSIX descriptor and
// TDiskPlainFileSystem over one directory. Sharing maps onto advisory flock:
// an exclusive file takes LOCK_EX, a shared one LOCK_SH, so an exclusive
// opener and shared openers exclude each other across processes. A
// temporary file is unlinked right after it is opened.
// Ownership and locking as in abstract_file.h. Throws EStorageError.
#pragma once

#include "engine/storage/abstract_file.h"

namespace velmora {

class TDiskFile : public TAbstractFile {
 public:
  TDiskFile(TAbstractPlainFileSystem* owner, std::string name, std::string path);
  ~TDiskFile() override;

  std::int64_t Position() override { return position_; }
  void SetSize(std::int64_t size) override;
  std::int64_t Size() override;
  void Close() override;
  void Flush() override;
  void Open(bool create) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  // A write of 0 bytes sets the end of the file at the current position.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::unique_ptr<TFileMapping> MapForReading(std::int64_t length) override;

  const std::string& Path() const { return path_; }

 protected:
  bool IsOpen() const override { return fd_ >= 0; }

 private:
  int TryOpen(bool create, bool readOnly);

  std::string path_;
  int fd_ = -1;
  std::int64_t position_ = 0;
  // Changed since the last sync: a file without changes is not synced again.
  bool dirty_ = false;
};

class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TDiskPlainFileSystem(std::string directory);

  TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool FileExists(const std::string& name) override;
  // Names without their extension.
  void ListFiles(const std::string& extension, std::vector<std::string>& list) override;

  std::string FullName(const std::string& name) const { return root_ + name; }
};

}  // namespace velmora
