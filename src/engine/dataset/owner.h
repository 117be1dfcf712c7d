// TVazuOwner: the form or data module that holds engine components. Sessions,
// database objects and datasets register with their owner so that a session
// with AutoSessionName on can hand its name to every dataset and database
// component on the same owner, and so that an owner holds at most one
// session while one of them names itself automatically.
//
// Ownership: the owner does not own its components; a component leaves its
// owner when destroyed, and an owner that goes first clears their owner.
// Locking: the lists are changed and read under the engine-wide lock of the
// session list.
// Errors: none raised here; the sessions raise 1078 and 1079.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

class TVazuDatabase;
class TVazuDataset;
class TVazuSession;

class TVazuOwner {
 public:
  explicit TVazuOwner(std::string name = std::string()) : name_(std::move(name)) {}
  ~TVazuOwner();
  TVazuOwner(const TVazuOwner&) = delete;
  TVazuOwner& operator=(const TVazuOwner&) = delete;

  const std::string& Name() const { return name_; }
  std::vector<TVazuSession*> Sessions() const;
  std::vector<TVazuDatabase*> Databases() const;
  std::vector<TVazuDataset*> Datasets() const;
  // The session of this owner with AutoSessionName on, or nullptr.
  TVazuSession* AutoNamedSession() const;
  // That session's name, when there is one.
  std::optional<std::string> AutomaticSessionName() const;

  // For the components themselves.
  void Add(TVazuSession* session);
  void Remove(TVazuSession* session);
  void Add(TVazuDatabase* database);
  void Remove(TVazuDatabase* database);
  void Add(TVazuDataset* dataset);
  void Remove(TVazuDataset* dataset);

 private:
  std::string name_;
  std::vector<TVazuSession*> sessions_;
  std::vector<TVazuDatabase*> databases_;
  std::vector<TVazuDataset*> datasets_;
};

// Moves a database or dataset component from the owner in `slot` to `owner`
// (nullptr: none); a component joining an owner takes its automatic
// session name.
template <class Component>
void ChangeOwner(Component* component, TVazuOwner*& slot, TVazuOwner* owner) {
  if (owner == slot) return;
  if (slot != nullptr) slot->Remove(component);
  slot = owner;
  if (slot == nullptr) return;
  slot->Add(component);
  const std::optional<std::string> name = slot->AutomaticSessionName();
  if (name && *name != component->SessionName()) component->SetSessionName(*name);
}

}  // namespace velmora
