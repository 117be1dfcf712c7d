#include "engine/dataset/database.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "engine/dataset/dataset.h"
#include "engine/dataset/owner.h"
#include "engine/dataset/session.h"
#include "engine/storage/esfs_file_system.h"
#include "engine/storage/pfs_manager.h"
#include "engine/storage/schema.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {

namespace {

constexpr int kDatabaseOpen = 1080;
constexpr int kDatabaseNameMissing = 1081;
constexpr int kDuplicateDatabaseName = 1082;
constexpr int kHandleOfOtherSession = 1084;
constexpr char kMemoryName[] = "MEMORY";

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool IsMemoryName(const std::string& name) {
  return Upper(name) == kMemoryName;
}

// A directory without its trailing separators, so "/a/b/" and "/a/b" share a manager.
std::string NormalDirectory(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct ManagerRegistry {
  std::recursive_mutex lock;
  std::vector<std::unique_ptr<TVazuDatabaseManager>> managers;
};

ManagerRegistry& Registry() {
  static ManagerRegistry registry;
  return registry;
}

}  // namespace

bool IsDirectoryPath(const std::string& name) {
  return name.empty() || name.find('/') != std::string::npos;
}

// Directory paths are case-sensitive here; other database names are not.
bool SameDatabaseName(const std::string& a, const std::string& b) {
  if (IsDirectoryPath(a) || IsDirectoryPath(b)) return a == b;
  return SameName(a, b);
}

// ---------------------------------------------------------------- database

TVazuDatabase::TVazuDatabase() {
  session_ = &TVazuSessionList::Instance().DefaultSession();
  session_->AddDatabase(this);
}

TVazuDatabase::~TVazuDatabase() {
  try {
    Close();
  } catch (...) {
    // A failing close must not escape a destructor.
  }
  if (session_ != nullptr) session_->RemoveDatabase(this);
  if (owner_ != nullptr) owner_->Remove(this);
}

void TVazuDatabase::SetOwner(TVazuOwner* owner) {
  ChangeOwner(this, owner_, owner);
}

void TVazuDatabase::SetHandle(TVazuDatabaseManager* manager) {
  if (manager == manager_) return;
  Close();
  if (manager == nullptr) return;
  TVazuSession& session = TVazuSessionList::Instance().GetSession(sessionName_);
  TSessionLock lock(session);  // activates the session: its handle exists now
  if (manager->SessionHandle() != session.Handle()) throw ETblException(kHandleOfOtherSession);
  if (&session != session_) {
    if (session_ != nullptr) session_->RemoveDatabase(this);
    session_ = &session;
    session_->AddDatabase(this);
  }
  std::lock_guard guard(TVazuDatabaseManager::RegistryLock());
  manager->ConnectDatabase(*this);
  manager_ = manager;
}

void TVazuDatabase::CheckInactive(const std::string& what) {
  (void)what;
  if (Connected()) throw ETblException(kDatabaseOpen);
}

void TVazuDatabase::SetDatabaseName(const std::string& name) {
  if (name == databaseName_) return;
  CheckInactive("DatabaseName");
  if (session_ != nullptr && !name.empty()) {
    TVazuDatabase* other = session_->FindDatabase(name, fileName_, nullptr);
    if (other != nullptr && other != this && !(other->HandleShared() && handleShared_)) {
      if (!other->Temporary() || other->RefCount() > 0) {
        throw ETblException(kDuplicateDatabaseName, {}, {name});
      }
      session_->FreeTemporary(other);
    }
  }
  databaseName_ = name;
}

void TVazuDatabase::SetDatabaseFileName(const std::string& fileName) {
  if (fileName == fileName_) return;
  Close();
  fileName_ = fileName;
  if (!fileName_.empty()) directory_.clear();
}

void TVazuDatabase::SetInMemory(bool inMemory) {
  if (inMemory == inMemory_) return;
  CheckInactive("InMemory");
  inMemory_ = inMemory;
}

void TVazuDatabase::SetKeepConnection(bool keep) {
  keepConnection_ = keep;
  if (!keep && Connected() && refCount_ == 0) Close();
}

void TVazuDatabase::SetSessionName(const std::string& name) {
  if (name == sessionName_ && session_ != nullptr) return;
  CheckInactive("SessionName");
  TVazuSession* next = TVazuSessionList::Instance().FindSession(name);
  sessionName_ = name;
  if (next == session_) return;
  if (session_ != nullptr) session_->RemoveDatabase(this);
  session_ = next;
  if (session_ == nullptr) return;
  session_->AddDatabase(this);
  TVazuDatabase* other = session_->FindDatabase(databaseName_, fileName_, nullptr);
  if (other != nullptr && other != this && !(other->HandleShared() && handleShared_)) {
    databaseName_.clear();
  }
}

void TVazuDatabase::SessionGone() {
  Close();
  session_ = &TVazuSessionList::Instance().DefaultSession();
  sessionName_.clear();
  session_->AddDatabase(this);
}

void TVazuDatabase::AttachDataset(TVazuDataset* dataset) {
  if (std::find(datasets_.begin(), datasets_.end(), dataset) == datasets_.end()) {
    datasets_.push_back(dataset);
  }
}

void TVazuDatabase::DetachDataset(TVazuDataset* dataset) {
  std::erase(datasets_, dataset);
}

void TVazuDatabase::Open() {
  if (Connected()) return;
  if (databaseName_.empty() && !temporary_) throw ETblException(kDatabaseNameMissing);
  TVazuSession& session = TVazuSessionList::Instance().GetSession(sessionName_);
  if (&session != session_) {
    if (session_ != nullptr) session_->RemoveDatabase(this);
    session_ = &session;
    session_->AddDatabase(this);
  }
  TSessionLock lock(session);
  if (handleShared_) {
    for (TVazuDatabase* other : session.Databases()) {
      if (other != this && other->Connected() && other->HandleShared() &&
          SameName(other->DatabaseName(), databaseName_)) {
        manager_ = other->Manager();
        sharedHandleMark_ = true;
        return;
      }
    }
  }
  if (IsDirectoryPath(databaseName_) && fileName_.empty()) {
    directory_ = databaseName_.empty() ? std::string() : NormalDirectory(databaseName_);
  }
  if (!directory_.empty()) {
    if (!DirectoryExists(directory_)) {
      RaiseStorageError("TVazuDatabase.Open - Directory \"" + directory_ + "\" doesn't exist.");
    }
    Connect();
    return;
  }
  if (!fileName_.empty()) {
    std::error_code ignored;
    if (!std::filesystem::exists(fileName_, ignored)) CreateDatabase();
    Connect();
    // A store already open for another database must not let a wrong password in.
    const sfs::TESingleFileSystem* store = FileStore();
    if (store == nullptr || !store->AcceptsPassword(password_)) {
      Close();
      RaiseStorageError("TVazuDatabase.Open - Invalid password or corrupted database file.");
    }
    return;
  }
  Connect();
}

void TVazuDatabase::Connect() {
  std::lock_guard guard(TVazuDatabaseManager::RegistryLock());
  manager_ = TVazuDatabaseManager::ConnectFor(*this);
}

void TVazuDatabase::Close() {
  if (!Connected()) return;
  // Datasets closing here must not free this object through CloseDatabase.
  const bool wasTemporary = temporary_;
  temporary_ = false;
  const std::int32_t keptRefs = refCount_;
  refCount_ = 1 << 30;
  try {
    for (auto it = datasets_.rbegin(); it != datasets_.rend(); it = datasets_.rbegin()) {
      TVazuDataset* dataset = *it;
      dataset->Close();
      std::erase(datasets_, dataset);
    }
  } catch (...) {
    temporary_ = wasTemporary;
    refCount_ = keptRefs;
    throw;
  }
  temporary_ = wasTemporary;
  TVazuDatabaseManager* manager = manager_;
  manager_ = nullptr;
  refCount_ = 0;
  if (sharedHandleMark_) {
    sharedHandleMark_ = false;
    return;
  }
  std::lock_guard guard(TVazuDatabaseManager::RegistryLock());
  manager->DisconnectDatabase(*this);
}

const sfs::TESingleFileSystem* TVazuDatabase::FileStore() const {
  bool readOnly = readOnly_;
  TAbstractPlainFileSystem* store = TPFSManager::Instance().GetPFSHandle(
      fileName_, password_, inMemory_, readOnly, StoreMode::kSingleFile);
  return store == nullptr ? nullptr : &static_cast<TESFSPlainFileSystem*>(store)->Store();
}

bool TVazuDatabase::Encrypted() const {
  if (!Connected() || fileName_.empty()) return false;
  const sfs::TESingleFileSystem* store = FileStore();
  return store != nullptr && store->IsEncrypted();
}

void TVazuDatabase::CreateDatabase() {
  if (fileName_.empty()) RaiseStorageError("DatabaseFileName property is blank.");
  if (Connected()) RaiseStorageError("CreateDatabase error. Database is connected.");
  Connect();
  TVazuDatabaseManager* manager = manager_;
  try {
    manager->CreateDatabase(password_);
  } catch (...) {
    manager_ = nullptr;
    std::lock_guard guard(TVazuDatabaseManager::RegistryLock());
    manager->DisconnectDatabase(*this);
    throw;
  }
  manager_ = nullptr;
  std::lock_guard guard(TVazuDatabaseManager::RegistryLock());
  manager->DisconnectDatabase(*this);
}

// ---------------------------------------------------------------- manager

TVazuDatabaseManager::TVazuDatabaseManager(std::string root, bool singleFile, StoreMode mode,
                                           TDatabaseFileMode fileMode, bool readOnly, bool inMemory,
                                           TVazuSessionManager* sessionHandle)
    : root_(std::move(root)),
      singleFile_(singleFile),
      mode_(mode),
      fileMode_(fileMode),
      readOnly_(readOnly),
      inMemory_(inMemory),
      sessionHandle_(sessionHandle) {
  // The table managers find one another by this name, so it names the store.
  const std::string name = mode == StoreMode::kMemory ? "mem:" + LowerName(root_) : "dir:" + root_;
  files_ = std::make_unique<TDatabaseFiles>(name, root_.empty() ? std::string(".") : root_, mode);
}

TVazuDatabaseManager::~TVazuDatabaseManager() {
  if (singleFile_ && !inMemory_) TPFSManager::Instance().Release(root_);
}

std::recursive_mutex& TVazuDatabaseManager::RegistryLock() {
  return Registry().lock;
}

std::size_t TVazuDatabaseManager::RegistryCount() {
  std::lock_guard guard(Registry().lock);
  return Registry().managers.size();
}

TVazuDatabaseManager* TVazuDatabaseManager::ConnectFor(TVazuDatabase& database) {
  ManagerRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  std::string key;
  if (!database.Directory().empty()) {
    key = database.Directory();
  } else if (IsMemoryName(database.DatabaseName())) {
    key = database.DatabaseName();
  } else {
    key = database.DatabaseFileName();
  }
  TVazuDatabaseManager* found = nullptr;
  if (!key.empty()) {
    for (auto it = registry.managers.rbegin(); it != registry.managers.rend() && !found; ++it) {
      TVazuDatabaseManager& manager = **it;
      if (SameDatabaseName(manager.Root(), key)) found = &manager;
      for (const TVazuDatabase* other : manager.databases_) {
        if (SameDatabaseName(other->DatabaseName(), key)) found = &manager;
      }
    }
  }
  bool made = false;
  if (found == nullptr) {
    TVazuSession* session = database.Session();
    if (session != nullptr && !session->Active()) session->SetActive(true);
    TVazuSessionManager* handle = session != nullptr ? session->Handle() : nullptr;
    std::unique_ptr<TVazuDatabaseManager> manager;
    if (!database.DatabaseFileName().empty()) {
      manager = std::make_unique<TVazuDatabaseManager>(
          database.DatabaseFileName(), true, StoreMode::kSingleFile, database.DatabaseFileMode(),
          database.ReadOnly(), database.InMemory(), handle);
    } else if (IsMemoryName(database.DatabaseName())) {
      manager = std::make_unique<TVazuDatabaseManager>(
          kMemoryName, false, StoreMode::kMemory, database.DatabaseFileMode(), database.ReadOnly(),
          database.InMemory(), handle);
    } else {
      manager = std::make_unique<TVazuDatabaseManager>(
          database.Directory(), false, StoreMode::kDirectory, database.DatabaseFileMode(),
          database.ReadOnly(), database.InMemory(), handle);
    }
    registry.managers.push_back(std::move(manager));
    found = registry.managers.back().get();
    made = true;
  }
  try {
    found->ConnectDatabase(database);
  } catch (...) {
    if (made) found->DestroyIfUnused();
    throw;
  }
  return found;
}

void TVazuDatabaseManager::ConnectDatabase(TVazuDatabase& database) {
  std::lock_guard guard(RegistryLock());
  if (databases_.empty()) {
    readOnly_ = database.ReadOnly();
    inMemory_ = database.InMemory();
    fileMode_ = database.DatabaseFileMode();
    databases_.push_back(&database);
    if (singleFile_ && !inMemory_) {
      bool readOnly = readOnly_;
      if (TPFSManager::Instance().GetPFSHandle(root_, Password(), inMemory_, readOnly,
                                               StoreMode::kSingleFile) == nullptr) {
        databases_.pop_back();  // Open reports it
        return;
      }
    }
    if (readOnly_) database.SetReadOnly(true);
    return;
  }
  if (std::find(databases_.begin(), databases_.end(), &database) != databases_.end()) return;
  if (readOnly_) database.SetReadOnly(true);
  if (database.InMemory() != inMemory_) {
    RaiseStorageError(
        "TVazuDatabaseManager.ConnectDatabase - database is already open with other in-memory "
        "mode value.");
  }
  databases_.push_back(&database);
}

void TVazuDatabaseManager::DisconnectDatabase(TVazuDatabase& database) {
  std::lock_guard guard(RegistryLock());
  for (TVazuDataset* dataset : std::vector<TVazuDataset*>(datasets_)) {
    if (dataset->Active() && dataset->Database() == &database) dataset->Close();
  }
  std::erase(databases_, &database);
  DestroyIfUnused();
}

void TVazuDatabaseManager::RegisterDataset(TVazuDataset& dataset) {
  std::lock_guard guard(RegistryLock());
  if (std::find(datasets_.begin(), datasets_.end(), &dataset) != datasets_.end()) return;
  if (readOnly_) dataset.SetReadOnly(true);
  if (datasets_.empty()) {
    if (dataset.ReadOnly()) readOnly_ = true;
    if (!singleFile_) {
      inMemory_ = dataset.InMemory();
      mode_ = inMemory_ ? StoreMode::kMemory : StoreMode::kDirectory;
    }
  }
  datasets_.push_back(&dataset);
}

void TVazuDatabaseManager::UnregisterDataset(TVazuDataset& dataset) {
  std::lock_guard guard(RegistryLock());
  auto it = std::find(datasets_.begin(), datasets_.end(), &dataset);
  if (it == datasets_.end()) return;
  datasets_.erase(it);
  DestroyIfUnused();
}

void TVazuDatabaseManager::DestroyIfUnused() {
  ManagerRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  if (!databases_.empty() || !datasets_.empty()) return;
  auto it = std::find_if(registry.managers.begin(), registry.managers.end(),
                         [this](const auto& owned) { return owned.get() == this; });
  if (it == registry.managers.end()) return;
  std::unique_ptr<TVazuDatabaseManager> doomed = std::move(*it);
  registry.managers.erase(it);
}

void TVazuDatabaseManager::CreateDatabase(const std::string& password) {
  if (!datasets_.empty()) {
    RaiseStorageError("TVazuDatabaseManager.CreateDatabase - Some datasets are connected.");
  }
  if (!singleFile_) return;
  std::error_code ignored;
  const std::filesystem::path expanded = std::filesystem::absolute(root_, ignored);
  const std::string directory = expanded.parent_path().string();
  if (!DirectoryExists(directory)) {
    RaiseStorageError("TVazuDatabaseManager.CreateDatabase - Cannot create database file \"" +
                      root_ + "\" as the directory \"" + directory + "\" does not exist");
  }
  // The creating database is not registered yet, so its password comes as an argument.
  if (!TPFSManager::Instance().CreateDatabase(root_, password, static_cast<int>(fileMode_),
                                              inMemory_)) {
    RaiseStorageError("TVazuDatabaseManager.CreateDatabase - Cannot create database file \"" +
                      root_ + "\"");
  }
}

bool TVazuDatabaseManager::StoreExists() {
  if (singleFile_) {
    if (inMemory_) {
      bool readOnly = readOnly_;
      return TPFSManager::Instance().GetPFSHandle(root_, Password(), true, readOnly,
                                                  StoreMode::kSingleFile) != nullptr;
    }
    std::error_code ignored;
    return std::filesystem::exists(root_, ignored);
  }
  return inMemory_ || mode_ == StoreMode::kMemory || DirectoryExists(root_.empty() ? "." : root_);
}

std::string TVazuDatabaseManager::Password() const {
  return databases_.empty() ? std::string() : databases_.front()->Password();
}

}  // namespace velmora
