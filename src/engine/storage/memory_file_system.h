// The memory store: TMemoryFile holds its content in a growable block and
// TMemoryPlainFileSystem keeps every file until it is deleted or the file
// system is freed (closing a memory file keeps it). Only creation makes a
// memory file. Ownership and locking as in abstract_file.h.
#pragma once

#include "engine/storage/abstract_file.h"

namespace velmora {

class TMemoryFile : public TAbstractFile {
 public:
  TMemoryFile(TAbstractPlainFileSystem* owner, std::string name);

  // Memory files are never reopened: only the flags change.
  void SetExclusive(bool exclusive) override { exclusive_ = exclusive; }
  void SetReadOnly(bool readOnly) override { readOnly_ = readOnly; }
  std::int64_t Position() override { return position_; }
  void SetSize(std::int64_t size) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(content_.size()); }
  void Close() override;
  void Flush() override {}
  // Throws unless creating.
  void Open(bool create) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;

  // Used when the file system reuses the file for another opener.
  void Reset(bool truncate, bool readOnly);

 protected:
  bool IsOpen() const override { return true; }

 private:
  std::vector<unsigned char> content_;
  std::int64_t position_ = 0;
};

class TMemoryPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  // A memory copy of a directory compares names as the directory does.
  explicit TMemoryPlainFileSystem(std::string name, bool caseSensitiveNames = false);

  TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool FileExists(const std::string& name) override;
  // Names with their extension.
  void ListFiles(const std::string& extension, std::vector<std::string>& list) override;
};

}  // namespace velmora
