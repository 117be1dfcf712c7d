/*
 * Keeps the process-wide session list and implements sessions. The list is a lazily made singleton
 * whose constructor creates the default session. It guards the list with listLock_, and guards
 * auto numbers, activation and owner lists with the recursive engine lock. A session carries a
 * unique name, optionally derived as component name plus "_" plus an auto number. It checks and
 * updates its owner's registration and owns the temporary databases it opens for callers.
 * Activation gives a session a session-manager handle, and OpenDatabase and CloseDatabase
 * reference-count its databases.
 */
#include "engine/dataset/session.h"

#include <algorithm>

#include "engine/dataset/database.h"
#include "engine/dataset/dataset.h"
#include "engine/dataset/owner.h"
#include "engine/storage/data_manager.h"
#include "engine/storage/pfs_manager.h"
#include "engine/storage/schema.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {

namespace {
// Message codes raised through ETblException.
constexpr int kInvalidSessionName = 1072;
constexpr int kSessionActive = 1073;
constexpr int kAutoSessionNameOn = 1074;
constexpr int kDuplicateSessionName = 1075;
constexpr int kSessionNameMissing = 1076;
constexpr int kAutoNameOwnerHasSession = 1078;
constexpr int kOwnerHasAutoSession = 1079;
constexpr char kDefaultSessionName[] = "Default";
}  // namespace

// ---------------------------------------------------------------- list

TVazuSessionList& TVazuSessionList::Instance() {
  // A function-local static is built once on first use, with thread-safe initialisation, and
  // destroyed at process exit.
  static TVazuSessionList list;
  return list;
}

TVazuSessionList::TVazuSessionList() {
  // The registries the sessions' databases use are made first, so that they
  // are destroyed after this list at process exit.
  TPFSManager::Instance();
  aaDataManagerCount();
  TVazuDatabaseManager::RegistryCount();
  // The default session is built through the private tag constructor and pushed directly; it never
  // goes through Add or Remove.
  default_ = std::unique_ptr<TVazuSession>(new TVazuSession(TVazuSession::DefaultTag{}));
  sessions_.push_back(default_.get());
}

TVazuSessionList::~TVazuSessionList() {
  // Frees the default session (and its temporary databases) first.
  default_.reset();
}

void TVazuSessionList::Add(TVazuSession* session) {
  std::lock_guard guard(listLock_);
  sessions_.push_back(session);
}

void TVazuSessionList::Remove(TVazuSession* session) {
  std::lock_guard guard(listLock_);
  std::erase(sessions_, session);
}

std::vector<TVazuSession*> TVazuSessionList::Snapshot() {
  std::lock_guard guard(listLock_);
  return sessions_;
}

std::size_t TVazuSessionList::Count() {
  std::lock_guard guard(listLock_);
  return sessions_.size();
}

TVazuSession* TVazuSessionList::FindSession(std::string_view name) {
  // An empty name always means the default session, found without taking the list lock.
  if (name.empty()) return default_.get();
  std::lock_guard guard(listLock_);
  for (TVazuSession* session : sessions_) {
    if (SameName(session->SessionName(), name)) return session;
  }
  return nullptr;
}

void TVazuSessionList::Rename(TVazuSession& session, const std::string& name) {
  std::lock_guard guard(listLock_);
  // Only other sessions are checked, so a session may keep its own name. Any number of sessions
  // may have an empty name.
  if (!name.empty()) {
    for (TVazuSession* other : sessions_) {
      if (other != &session && SameName(other->SessionName(), name)) {
        throw ETblException(kDuplicateSessionName, {}, {name});
      }
    }
  }
  session.sessionName_ = name;
}

TVazuSession& TVazuSessionList::GetSession(std::string_view name) {
  TVazuSession* session = FindSession(name);
  if (session == nullptr) throw ETblException(kInvalidSessionName, {}, {name});
  return *session;
}

int TVazuSessionList::TakeAutoNumber() {
  std::lock_guard guard(engineLock_);
  // The lowest free number is reused. Example: with 0 and 2 taken and 1 free, 1 is returned; with
  // none free, the vector grows by one.
  for (std::size_t i = 0; i < autoNumbers_.size(); ++i) {
    if (!autoNumbers_[i]) {
      autoNumbers_[i] = true;
      return static_cast<int>(i);
    }
  }
  autoNumbers_.push_back(true);
  return static_cast<int>(autoNumbers_.size() - 1);
}

void TVazuSessionList::FreeAutoNumber(int number) {
  std::lock_guard guard(engineLock_);
  // Numbers out of range, such as -1 for a session without one, are ignored.
  if (number >= 0 && static_cast<std::size_t>(number) < autoNumbers_.size()) {
    autoNumbers_[static_cast<std::size_t>(number)] = false;
  }
}

TVazuSessionManager* TVazuSessionList::DefaultHandle(bool create) {
  // The default handle is created lazily and only when asked to.
  if (!defaultHandle_ && create) {
    defaultHandle_ = std::make_unique<TVazuSessionManager>(NextHandleId());
  }
  return defaultHandle_.get();
}

// ---------------------------------------------------------------- session

// Made by the list's constructor, which adds it.
TVazuSession::TVazuSession(DefaultTag) : sessionName_(kDefaultSessionName), isDefault_(true) {}

TVazuSession::TVazuSession(std::string componentName, TVazuOwner* owner)
    : componentName_(std::move(componentName)) {
  // The owner is checked before any registration, so a refused owner makes the constructor throw
  // without leaving this session in the owner or in the list.
  CheckOwnerAccepts(owner);
  owner_ = owner;
  if (owner_ != nullptr) owner_->Add(this);
  TVazuSessionList::Instance().Add(this);
}

void TVazuSession::CheckOwnerAccepts(TVazuOwner* owner) const {
  if (owner == nullptr) return;
  const TVazuSession* named = owner->AutoNamedSession();
  // An owner with a self-naming session accepts no other session.
  if (named != nullptr && named != this) {
    throw ETblException(kOwnerHasAutoSession, {}, {named->SessionName()});
  }
}

void TVazuSession::SetOwner(TVazuOwner* owner) {
  if (owner == owner_) return;
  CheckOwnerAccepts(owner);
  // The session is not yet among the new owner's sessions, so a self-naming session needs an owner
  // with none at all.
  if (autoSessionName_ && owner != nullptr && owner->Sessions().size() > 0) {
    throw ETblException(kAutoNameOwnerHasSession);
  }
  if (owner_ != nullptr) owner_->Remove(this);
  owner_ = owner;
  if (owner_ == nullptr) return;
  owner_->Add(this);
  // Joining as a self-naming session hands its name to the owner's databases and datasets.
  if (autoSessionName_) NameOwnerComponents();
}

void TVazuSession::NameOwnerComponents() {
  if (owner_ == nullptr) return;
  for (TVazuDatabase* database : owner_->Databases()) {
    // Only differing names are set, so components that already match are left alone.
    if (database->SessionName() != sessionName_) database->SetSessionName(sessionName_);
  }
  for (TVazuDataset* dataset : owner_->Datasets()) {
    if (dataset->SessionName() != sessionName_) dataset->SetSessionName(sessionName_);
  }
}

TVazuSession::~TVazuSession() {
  try {
    // A failure while closing databases is swallowed so that the rest of the teardown still runs.
    if (Active()) Deactivate();
  } catch (...) {
    // Closing databases must not escape a destructor.
  }
  // Databases that are not temporary stay alive but lose their session.
  for (TVazuDatabase* database : std::vector<TVazuDatabase*>(databases_)) {
    database->SessionGone();
  }
  // Destroys the temporary databases this session still owns.
  temporaries_.clear();
  if (owner_ != nullptr) owner_->Remove(this);
  if (autoNumber_ >= 0) TVazuSessionList::Instance().FreeAutoNumber(autoNumber_);
  // The default session is not removed from the list, since it was pushed by the list's
  // constructor.
  if (!isDefault_) TVazuSessionList::Instance().Remove(this);
}

void TVazuSession::SetActive(bool active) {
  TVazuSessionList& list = TVazuSessionList::Instance();
  std::lock_guard guard(list.EngineLock());
  // Setting the state the session already has does nothing, checked under the engine lock.
  if (active == Active()) return;
  active ? Activate() : Deactivate();
}

void TVazuSession::Activate() {
  TVazuSessionList& list = TVazuSessionList::Instance();
  std::lock_guard guard(list.EngineLock());
  // OnStartup runs before the name check, so the handler can still give the session a name.
  if (OnStartup) OnStartup(*this);
  if (sessionName_.empty()) throw ETblException(kSessionNameMissing);
  if (!isDefault_) {
    TVazuSession& fallback = list.DefaultSession();
    // A named session activates the default session first, then gets its own handle with a fresh
    // id; the default session uses the list's shared handle.
    if (!fallback.Active()) fallback.Activate();
    ownHandle_ = std::make_unique<TVazuSessionManager>(list.NextHandleId());
    handle_ = ownHandle_.get();
  } else {
    handle_ = list.DefaultHandle(true);
  }
}

void TVazuSession::Deactivate() {
  TVazuSessionList& list = TVazuSessionList::Instance();
  std::lock_guard guard(list.EngineLock());
  for (auto it = databases_.rbegin(); it != databases_.rend();) {
    TVazuDatabase* database = *it;
    // The iterator is advanced before FreeTemporary removes the database from databases_. The walk
    // then restarts from the back, because erasing invalidates the iterator.
    ++it;
    if (database->Temporary()) {
      FreeTemporary(database);
      it = databases_.rbegin();  // the list changed
    } else {
      database->Close();
    }
  }
  handle_ = nullptr;
  ownHandle_.reset();
  // Only the default session gives up the list's shared handle.
  if (isDefault_) list.FreeDefaultHandle();
}

void TVazuSession::SetSessionName(const std::string& name) {
  if (Active()) throw ETblException(kSessionActive);
  // A self-naming session may be renamed only from SetName, which raises autoRenaming_ around the
  // call.
  if (autoSessionName_ && !autoRenaming_) throw ETblException(kAutoSessionNameOn);
  TVazuSessionList::Instance().Rename(*this, name);
}

void TVazuSession::SetName(const std::string& name) {
  componentName_ = name;
  if (autoSessionName_) {
    autoRenaming_ = true;
    try {
      // Example: component name "Session" with auto number 0 gives the session name "Session_1".
      SetSessionName(componentName_ + "_" + std::to_string(autoNumber_ + 1));
    } catch (...) {
      // The flag is cleared on failure too, so later direct renames are still refused.
      autoRenaming_ = false;
      throw;
    }
    autoRenaming_ = false;
    NameOwnerComponents();
  }
}

void TVazuSession::SetAutoSessionName(bool on) {
  if (on == autoSessionName_) return;
  if (Active()) throw ETblException(kSessionActive);
  TVazuSessionList& list = TVazuSessionList::Instance();
  if (!on) {
    // Turning it off returns the number for reuse.
    list.FreeAutoNumber(autoNumber_);
    autoNumber_ = -1;
    autoSessionName_ = false;
    return;
  }
  // Here this session is already among its owner's sessions, so more than one means another
  // session shares the owner.
  if (owner_ != nullptr && owner_->Sessions().size() > 1) {
    throw ETblException(kAutoNameOwnerHasSession);
  }
  autoNumber_ = list.TakeAutoNumber();
  autoSessionName_ = true;
  try {
    SetName(componentName_);
  } catch (...) {
    // On failure the number and flag are rolled back, leaving the session as it was.
    list.FreeAutoNumber(autoNumber_);
    autoNumber_ = -1;
    autoSessionName_ = false;
    throw;
  }
}

void TVazuSession::LockSession() {
  TVazuSessionList& list = TVazuSessionList::Instance();
  // The engine lock stays held after return; each LockSession needs a matching UnlockSession.
  list.EngineLock().lock();
  ++lockDepth_;
  // Only the outermost lock activates an inactive session.
  if (lockDepth_ > 1 || Active()) return;
  try {
    Activate();
  } catch (...) {
    // A failed activation undoes this call's depth increase and lock before the error propagates.
    UnlockSession();
    throw;
  }
}

void TVazuSession::UnlockSession() {
  --lockDepth_;
  TVazuSessionList::Instance().EngineLock().unlock();
}

void TVazuSession::AddDatabase(TVazuDatabase* database) {
  // A database is listed at most once.
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end()) {
    databases_.push_back(database);
  }
}

void TVazuSession::RemoveDatabase(TVazuDatabase* database) {
  std::erase(databases_, database);
}

void TVazuSession::FreeTemporary(TVazuDatabase* database) {
  auto it = std::find_if(temporaries_.begin(), temporaries_.end(),
                         [database](const auto& owned) { return owned.get() == database; });
  if (it == temporaries_.end()) return;
  // The entry leaves temporaries_ before the database is destroyed, so its destructor finds the
  // list already consistent. Databases this session does not own are ignored.
  std::unique_ptr<TVazuDatabase> doomed = std::move(*it);
  temporaries_.erase(it);
  doomed.reset();  // its destructor closes it and leaves this session's list
}

TVazuDatabase* TVazuSession::FindDatabase(const std::string& name, const std::string& fileName,
                                          TVazuOwner* owner) {
  // With an owner given, a database of that owner with a shared handle and the same name is
  // preferred.
  if (owner != nullptr) {
    for (TVazuDatabase* database : databases_) {
      if (database->Owner() == owner && database->HandleShared() &&
          SameDatabaseName(database->DatabaseName(), name)) {
        return database;
      }
    }
  }
  for (TVazuDatabase* database : databases_) {
    // Unnamed databases are skipped unless temporary. With an empty name, the file name must also
    // match.
    if (database->DatabaseName().empty() && !database->Temporary()) continue;
    if (name.empty() && database->DatabaseFileName() != fileName) continue;
    if (SameDatabaseName(database->DatabaseName(), name)) return database;
  }
  return nullptr;
}

TVazuDatabase* TVazuSession::OpenDatabase(const std::string& name, const std::string& fileName,
                                          TVazuOwner* owner) {
  TSessionLock lock(*this);
  TVazuDatabase* database = FindDatabase(name, fileName, owner);
  std::unique_ptr<TVazuDatabase> made;
  if (database == nullptr) {
    made = std::make_unique<TVazuDatabase>();
    // A database not found is made as a temporary owned by this session. The default session
    // leaves its session name empty, and the name "MEMORY" in any case makes it in-memory.
    made->SetTemporary(true);
    made->SetSessionName(isDefault_ ? std::string() : sessionName_);
    made->SetDatabaseName(name);
    made->SetDatabaseFileName(fileName);
    made->SetKeepConnection(keepConnections_);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    made->SetInMemory(upper == "MEMORY");
    database = made.get();
    temporaries_.push_back(std::move(made));
  }
  try {
    database->Open();
  } catch (...) {
    // A temporary that fails to open is freed only if nobody else holds a reference to it.
    if (database->Temporary() && database->RefCount() == 0) FreeTemporary(database);
    throw;
  }
  // The reference is counted only after a successful Open, so each successful call needs one
  // CloseDatabase.
  database->AddRef();
  return database;
}

void TVazuSession::CloseDatabase(TVazuDatabase* database) {
  if (database == nullptr) return;
  TSessionLock lock(*this);
  database->Release();
  // A database still referenced or set to keep its connection stays open. Otherwise temporaries
  // are destroyed and other databases closed.
  if (database->RefCount() > 0 || database->KeepConnection()) return;
  if (database->Temporary()) {
    FreeTemporary(database);
  } else {
    database->Close();
  }
}

}  // namespace velmora
