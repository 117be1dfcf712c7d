/*
 * Keeps an owner's lists of sessions, databases and datasets, each read or changed under the
 * engine-wide lock of the session list. Add ignores a component already listed and Remove erases
 * it. The destructor tells every listed component that the owner is gone. AutomaticSessionName
 * builds on AutoNamedSession, which picks the first listed session that names itself
 * automatically.
 */
#include "engine/dataset/owner.h"

#include <algorithm>
#include <mutex>

#include "engine/dataset/database.h"
#include "engine/dataset/dataset.h"
#include "engine/dataset/session.h"

namespace velmora {

namespace {

// The lock is recursive, so AutomaticSessionName can call AutoNamedSession while it already holds
// it, and components may call back into the owner from inside a locked call.
std::recursive_mutex& EngineLock() {
  return TVazuSessionList::Instance().EngineLock();
}

template <typename T>
void AddOnce(std::vector<T*>& list, T* item) {
  // A linear search keeps each pointer at most once, so repeated Add calls for one component leave
  // a single entry.
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

TVazuOwner::~TVazuOwner() {
  std::lock_guard guard(EngineLock());
  // Each loop walks a copy of its list, so it stays valid if a component's OwnerGone changes the
  // owner's lists.
  for (TVazuSession* session : std::vector<TVazuSession*>(sessions_)) session->OwnerGone();
  for (TVazuDatabase* database : std::vector<TVazuDatabase*>(databases_)) database->OwnerGone();
  for (TVazuDataset* dataset : std::vector<TVazuDataset*>(datasets_)) dataset->OwnerGone();
}

std::vector<TVazuSession*> TVazuOwner::Sessions() const {
  std::lock_guard guard(EngineLock());
  return sessions_;
}

std::vector<TVazuDatabase*> TVazuOwner::Databases() const {
  std::lock_guard guard(EngineLock());
  return databases_;
}

std::vector<TVazuDataset*> TVazuOwner::Datasets() const {
  std::lock_guard guard(EngineLock());
  return datasets_;
}

TVazuSession* TVazuOwner::AutoNamedSession() const {
  std::lock_guard guard(EngineLock());
  // Lists are searched in registration order, so the earliest added session with AutoSessionName
  // on wins.
  for (TVazuSession* session : sessions_) {
    if (session->AutoSessionName()) return session;
  }
  return nullptr;
}

std::optional<std::string> TVazuOwner::AutomaticSessionName() const {
  std::lock_guard guard(EngineLock());
  const TVazuSession* session = AutoNamedSession();
  if (session == nullptr) return std::nullopt;
  return session->SessionName();
}

void TVazuOwner::Add(TVazuSession* session) {
  std::lock_guard guard(EngineLock());
  AddOnce(sessions_, session);
}

void TVazuOwner::Remove(TVazuSession* session) {
  std::lock_guard guard(EngineLock());
  std::erase(sessions_, session);
}

void TVazuOwner::Add(TVazuDatabase* database) {
  std::lock_guard guard(EngineLock());
  AddOnce(databases_, database);
}

void TVazuOwner::Remove(TVazuDatabase* database) {
  std::lock_guard guard(EngineLock());
  std::erase(databases_, database);
}

void TVazuOwner::Add(TVazuDataset* dataset) {
  std::lock_guard guard(EngineLock());
  AddOnce(datasets_, dataset);
}

void TVazuOwner::Remove(TVazuDataset* dataset) {
  std::lock_guard guard(EngineLock());
  std::erase(datasets_, dataset);
}

}  // namespace velmora
