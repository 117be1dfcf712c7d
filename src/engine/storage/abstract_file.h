// The file layer under the table manager: an abstract file and a flat set of
// named files (a plain file system). The disk and memory stores implement both;
// the table manager never touches operating-system files directly.
//
// Ownership: a plain file system owns the file objects it opened; a file
// object stays valid until CloseFile (disk) or DeleteFile / destruction of the
// file system (memory). No locking here: file objects are used under the lock
// of the table manager that opened them.
// Throws EStorageError (checked reads and writes, open failures).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/file_mapping.h"
#include "engine/storage/file_view.h"

namespace velmora {

class TAbstractPlainFileSystem;

// Store modes of a table or database.
enum class StoreMode : std::uint8_t {
  kDatabase = 0,    // a table's mode: whatever its database uses
  kDirectory = 1,   // a directory on disk
  kSingleFile = 2,  // one single-file database
  kMemory = 3,      // memory
};

class TAbstractFile {
 public:
  TAbstractFile(TAbstractPlainFileSystem* owner, std::string name);
  virtual ~TAbstractFile() = default;
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  virtual void SetExclusive(bool exclusive);
  virtual std::int64_t SeekTo(std::int64_t position) { return Seek(position, 0); }
  virtual std::int64_t Position() = 0;
  virtual void SetReadOnly(bool readOnly);
  virtual void SetSize(std::int64_t size) = 0;
  virtual std::int64_t Size() = 0;
  virtual void SetTemporary(bool temporary) { temporary_ = temporary; }
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual void Open(bool create) = 0;
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // origin 0 start, 1 current, 2 end; returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;

  // A read-only view of the file's first length bytes, or nullptr where the
  // file cannot be mapped (memory files, files inside a store).
  virtual std::unique_ptr<TFileMapping> MapForReading(std::int64_t /*length*/) { return nullptr; }

  // The file's bytes where they can be read in place, in runs (see
  // file_view.h), or nullptr where the file offers no such view (files in a
  // directory map their records instead, see MapForReading). Owned by the
  // file; valid until it is next written, resized or closed.
  virtual TFileView* ViewForReading() { return nullptr; }

  // The lock of the store the file lives in, where files share one store
  // whose commits take in every file's changes (nullptr elsewhere).
  virtual std::recursive_mutex* StoreLock() { return nullptr; }

  // Reads or writes exactly count bytes or raises the stream error.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes from source's position, or the whole source from its
  // start when count is 0.
  void CopyFrom(TAbstractFile& source, std::int64_t count);

  const std::string& Name() const { return name_; }
  void Rename(std::string name) { name_ = std::move(name); }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool Temporary() const { return temporary_; }
  TAbstractPlainFileSystem* Owner() const { return owner_; }

 protected:
  virtual bool IsOpen() const = 0;
  // Reopens at the same position after a change of sharing or access.
  void Reopen();

  std::string name_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool temporary_ = false;
  TAbstractPlainFileSystem* owner_;
};

class TAbstractPlainFileSystem {
 public:
  // Names compare exactly when caseSensitiveNames is set (a directory of this
  // system, or a memory copy of one), else without regard to case.
  TAbstractPlainFileSystem(std::string root, StoreMode mode, bool caseSensitiveNames);
  virtual ~TAbstractPlainFileSystem() = default;
  TAbstractPlainFileSystem(const TAbstractPlainFileSystem&) = delete;
  TAbstractPlainFileSystem& operator=(const TAbstractPlainFileSystem&) = delete;

  virtual TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly,
                                  bool exclusive) = 0;
  virtual void CloseFile(TAbstractFile* file) = 0;
  virtual bool DeleteFile(const std::string& name) = 0;
  virtual bool RenameFile(const std::string& oldName, const std::string& newName) = 0;
  virtual bool FileExists(const std::string& name) = 0;
  virtual void ListFiles(const std::string& extension, std::vector<std::string>& list) = 0;

  // An open file of that name, or nullptr. Names compare as the store does:
  // exactly in a directory (and in memory copies of one), after lower-casing
  // in the other stores.
  TAbstractFile* FindFile(std::string_view name) const;
  bool CaseSensitiveNames() const { return caseSensitiveNames_; }

  const std::string& Root() const { return root_; }
  StoreMode Mode() const { return mode_; }
  std::size_t OpenFileCount() const { return files_.size(); }

 protected:
  std::unique_ptr<TAbstractFile> TakeFile(TAbstractFile* file);

  std::vector<std::unique_ptr<TAbstractFile>> files_;
  std::string root_;
  StoreMode mode_;
  bool caseSensitiveNames_;
};

// Lower-cases a UTF-8 name for comparison (ASCII and Latin letters through the
// locale-independent Unicode mapping).
std::string LowerName(std::string_view name);

}  // namespace velmora
