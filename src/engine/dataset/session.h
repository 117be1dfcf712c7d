// Sessions of the table engine. TVazuSessionList is the process-wide list of
// sessions (the default session "Default" is made with it) and holds the one
// engine-wide re-entrant lock. TVazuSession gives every dataset, table and
// database operation its lock (LockSession / UnlockSession, or TSessionLock)
// and owns the temporary database objects it makes on demand.
//
// Ownership: the list owns the default session; other sessions belong to
// whoever made them and leave the list when destroyed. A session owns its
// temporary databases; other database objects only register with it.
// Locking: the first LockSession of a session enters the engine-wide lock,
// nested ones only count; the lock depth is changed only under that lock.
// The list's own vector is guarded by a small mutex.
// Errors: ETblException with the engine codes 1072 to 1079.
// AutoSessionName: the session's name becomes "<component name>_<n>" and is
// handed to every dataset and database component on the same owner
// (TVazuOwner), again whenever the component is renamed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TVazuDatabase;
class TVazuOwner;
class TVazuSession;

// The handle of an active session; database managers remember the handle of
// the session that made them.
class TVazuSessionManager {
 public:
  explicit TVazuSessionManager(std::uint64_t id) : id_(id) {}
  std::uint64_t Id() const { return id_; }

 private:
  std::uint64_t id_;
};

class TVazuSessionList {
 public:
  static TVazuSessionList& Instance();
  ~TVazuSessionList();
  TVazuSessionList(const TVazuSessionList&) = delete;
  TVazuSessionList& operator=(const TVazuSessionList&) = delete;

  // Empty name: the default session; otherwise compared without letter case.
  TVazuSession* FindSession(std::string_view name);
  // As FindSession; none fails with 1072.
  TVazuSession& GetSession(std::string_view name);
  TVazuSession& DefaultSession() { return *default_; }
  std::recursive_mutex& EngineLock() { return engineLock_; }
  std::size_t Count();

  // For TVazuSession only.
  void Add(TVazuSession* session);
  void Remove(TVazuSession* session);
  // Checks that no other session has the name and sets it, as one step:
  // other threads read names while they look sessions up. Fails with 1075.
  void Rename(TVazuSession& session, const std::string& name);
  int TakeAutoNumber();
  void FreeAutoNumber(int number);
  std::vector<TVazuSession*> Snapshot();
  TVazuSessionManager* DefaultHandle(bool create);
  void FreeDefaultHandle() { defaultHandle_.reset(); }
  std::uint64_t NextHandleId() { return ++handleIds_; }

 private:
  TVazuSessionList();

  std::recursive_mutex engineLock_;
  std::mutex listLock_;
  std::vector<TVazuSession*> sessions_;
  std::vector<bool> autoNumbers_;
  std::unique_ptr<TVazuSessionManager> defaultHandle_;
  std::uint64_t handleIds_ = 0;
  std::unique_ptr<TVazuSession> default_;
};

class TVazuSession {
 public:
  // name: the component name (used by AutoSessionName); owner: the form or
  // data module that holds this session, or nullptr. An owner on which
  // another session has AutoSessionName on refuses it with 1079.
  explicit TVazuSession(std::string componentName = std::string(), TVazuOwner* owner = nullptr);
  ~TVazuSession();
  TVazuSession(const TVazuSession&) = delete;
  TVazuSession& operator=(const TVazuSession&) = delete;

  bool Active() const { return handle_ != nullptr; }
  void SetActive(bool active);
  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool on);
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool keep) { keepConnections_ = keep; }
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  const std::string& Name() const { return componentName_; }
  void SetName(const std::string& name);
  TVazuOwner* Owner() const { return owner_; }
  // Moves the session to another owner (1079 as in the constructor).
  void SetOwner(TVazuOwner* owner);
  // Called by an owner that is destroyed first.
  void OwnerGone() { owner_ = nullptr; }
  bool IsDefault() const { return isDefault_; }
  std::function<void(TVazuSession&)> OnStartup;

  void LockSession();
  void UnlockSession();
  std::int32_t LockDepth() const { return lockDepth_; }

  TVazuDatabase* OpenDatabase(const std::string& name, const std::string& fileName,
                              TVazuOwner* owner);
  void CloseDatabase(TVazuDatabase* database);
  TVazuDatabase* FindDatabase(const std::string& name, const std::string& fileName,
                              TVazuOwner* owner);

  TVazuSessionManager* Handle() const { return handle_; }
  // Database objects registered with this session (temporary ones included).
  const std::vector<TVazuDatabase*>& Databases() const { return databases_; }
  void AddDatabase(TVazuDatabase* database);
  void RemoveDatabase(TVazuDatabase* database);
  void FreeTemporary(TVazuDatabase* database);

 private:
  friend class TVazuSessionList;
  struct DefaultTag {};
  TVazuSession(DefaultTag);
  void Activate();
  void Deactivate();
  void CheckOwnerAccepts(TVazuOwner* owner) const;
  // Gives the session name to the datasets and databases of the owner.
  void NameOwnerComponents();

  std::string componentName_;
  TVazuOwner* owner_ = nullptr;
  std::string sessionName_;
  bool autoSessionName_ = false;
  bool keepConnections_ = true;
  bool isDefault_ = false;
  bool autoRenaming_ = false;
  int autoNumber_ = -1;
  std::int32_t lockDepth_ = 0;
  TVazuSessionManager* handle_ = nullptr;
  std::unique_ptr<TVazuSessionManager> ownHandle_;
  std::vector<TVazuDatabase*> databases_;
  std::vector<std::unique_ptr<TVazuDatabase>> temporaries_;
};

// Holds a session's lock for a scope.
class TSessionLock {
 public:
  explicit TSessionLock(TVazuSession& session) : session_(session) { session_.LockSession(); }
  ~TSessionLock() { session_.UnlockSession(); }
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

 private:
  TVazuSession& session_;
};

}  // namespace velmora
