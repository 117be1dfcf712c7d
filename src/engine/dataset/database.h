// Databases of the table engine. TVazuDatabase resolves a name into the store
// that holds its tables (a directory, a single-file database or "MEMORY") and
// connects to the TVazuDatabaseManager of that store; one manager per store is
// shared by every database object and dataset that uses it, kept in a
// process-wide registry, and owns the TDatabaseFiles the table managers use.
//
// Ownership: database objects belong to their creator (temporary ones to
// their session); managers belong to the registry and are destroyed as soon
// as they have neither database objects nor datasets. Datasets only register.
// Locking: the registry lock (process-wide, re-entrant) guards lookup,
// creation, connection, dataset registration and destruction of managers;
// Open runs inside the session lock.
// Errors: ETblException (1072, 1080, 1081, 1082, 1084) and EStorageError with the fixed
// "TVazuDatabase..." and "TVazuDatabaseManager..." texts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/abstract_file.h"
#include "engine/storage/database_files.h"

namespace velmora {

namespace sfs {
class TESingleFileSystem;
}
class TVazuDataset;
class TVazuOwner;
class TVazuSession;
class TVazuSessionManager;
class TVazuDatabaseManager;

enum class TDatabaseFileMode : std::uint8_t { dfmCompact, dfmNormal, dfmLarge };

class TVazuDatabase {
 public:
  TVazuDatabase();
  ~TVazuDatabase();
  TVazuDatabase(const TVazuDatabase&) = delete;
  TVazuDatabase& operator=(const TVazuDatabase&) = delete;

  bool Connected() const { return manager_ != nullptr; }
  void SetConnected(bool connected) { connected ? Open() : Close(); }
  void Open();
  void Close();
  void CreateDatabase();

  TDatabaseFileMode DatabaseFileMode() const { return fileMode_; }
  void SetDatabaseFileMode(TDatabaseFileMode mode) { fileMode_ = mode; }
  const std::string& DatabaseFileName() const { return fileName_; }
  void SetDatabaseFileName(const std::string& fileName);
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  // Whether the open single-file database has a password.
  bool Encrypted() const;
  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool inMemory);
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& password) { password_ = password; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool HandleShared() const { return handleShared_; }
  void SetHandleShared(bool shared) { handleShared_ = shared; }
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool keep);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  TVazuOwner* Owner() const { return owner_; }
  // Registers with the owner; a session of the owner with AutoSessionName on
  // gives this object its session name.
  void SetOwner(TVazuOwner* owner);
  void OwnerGone() { owner_ = nullptr; }
  // Hands this object an existing database manager (connecting it): the
  // manager must have been made by this object's session (1084 otherwise).
  void SetHandle(TVazuDatabaseManager* manager);

  // Internal state used by sessions and datasets.
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool temporary) { temporary_ = temporary; }
  std::int32_t RefCount() const { return refCount_; }
  void AddRef() { ++refCount_; }
  void Release() {
    if (refCount_ > 0) --refCount_;
  }
  const std::string& Directory() const { return directory_; }
  TVazuDatabaseManager* Manager() const { return manager_; }
  TVazuSession* Session() const { return session_; }
  void AttachDataset(TVazuDataset* dataset);
  void DetachDataset(TVazuDataset* dataset);
  // Called by a session that is going away.
  void SessionGone();

 private:
  // The single-file store of DatabaseFileName (opened when it is not yet), or nullptr.
  const sfs::TESingleFileSystem* FileStore() const;
  void Connect();
  void CheckInactive(const std::string& what);

  std::string databaseName_;
  std::string fileName_;
  std::string password_;
  std::string sessionName_;
  std::string directory_;
  TDatabaseFileMode fileMode_ = TDatabaseFileMode::dfmNormal;
  bool inMemory_ = false;
  bool readOnly_ = false;
  bool handleShared_ = false;
  bool keepConnection_ = true;
  bool temporary_ = false;
  bool sharedHandleMark_ = false;
  std::int32_t refCount_ = 0;
  TVazuOwner* owner_ = nullptr;
  std::vector<TVazuDataset*> datasets_;
  TVazuDatabaseManager* manager_ = nullptr;
  TVazuSession* session_ = nullptr;
};

class TVazuDatabaseManager {
 public:
  TVazuDatabaseManager(std::string root, bool singleFile, StoreMode mode,
                       TDatabaseFileMode fileMode, bool readOnly, bool inMemory,
                       TVazuSessionManager* sessionHandle);
  TVazuDatabaseManager(const TVazuDatabaseManager&) = delete;
  TVazuDatabaseManager& operator=(const TVazuDatabaseManager&) = delete;
  ~TVazuDatabaseManager();

  // Registry: find by key or create for the database object, then connect.
  static TVazuDatabaseManager* ConnectFor(TVazuDatabase& database);
  static std::recursive_mutex& RegistryLock();
  static std::size_t RegistryCount();

  void ConnectDatabase(TVazuDatabase& database);
  // Removes the database; destroys this manager when both lists are empty.
  void DisconnectDatabase(TVazuDatabase& database);
  void RegisterDataset(TVazuDataset& dataset);
  // Removes the dataset; destroys this manager when both lists are empty.
  void UnregisterDataset(TVazuDataset& dataset);
  void CreateDatabase(const std::string& password);
  bool StoreExists();
  std::string Password() const;

  const std::string& Root() const { return root_; }
  bool SingleFile() const { return singleFile_; }
  StoreMode Mode() const { return mode_; }
  bool ReadOnly() const { return readOnly_; }
  bool InMemory() const { return inMemory_; }
  TVazuSessionManager* SessionHandle() const { return sessionHandle_; }
  const std::vector<TVazuDatabase*>& Databases() const { return databases_; }
  const std::vector<TVazuDataset*>& Datasets() const { return datasets_; }
  // The file side handed to the table managers.
  TDatabaseFiles& Files() { return *files_; }

 private:
  void DestroyIfUnused();

  std::string root_;
  bool singleFile_;
  StoreMode mode_;
  TDatabaseFileMode fileMode_;
  bool readOnly_;
  bool inMemory_;
  TVazuSessionManager* sessionHandle_;
  std::vector<TVazuDatabase*> databases_;
  std::vector<TVazuDataset*> datasets_;
  std::unique_ptr<TDatabaseFiles> files_;
};

// True when the name is taken as a directory path: empty, or holding a path
// separator.
bool IsDirectoryPath(const std::string& name);
// Name equality of databases: exact for directory paths, else without letter case.
bool SameDatabaseName(const std::string& a, const std::string& b);

}  // namespace velmora
