#include "engine/sfs/dir_array.h"

#include <algorithm>

#include "engine/sfs/sfs_error.h"

namespace velmora::sfs {

std::int32_t TDIRArray::Add(const TDirEntry& entry) {
  entries_.push_back(entry);
  folded_.push_back(FoldName(entry.name));
  const std::int32_t index = Count() - 1;
  if (!entry.deleted) Index(index);
  return index;
}

const TDirEntry& TDIRArray::ReadItem(std::int32_t index) const {
  if (index < 0 || index >= Count()) {
    RaiseSfsError("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(index));
  }
  return entries_[static_cast<std::size_t>(index)];
}

void TDIRArray::UpdateItem(std::int32_t index, const TDirEntry& entry) {
  if (index < 0 || index >= Count()) {
    RaiseSfsError("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(index));
  }
  auto& slot = entries_[static_cast<std::size_t>(index)];
  // Most updates change sizes and times only: the indexes stay as they are.
  if (slot.deleted == entry.deleted && slot.parent == entry.parent && slot.name == entry.name) {
    slot = entry;
    return;
  }
  if (!slot.deleted) Unindex(index);
  slot = entry;
  folded_[static_cast<std::size_t>(index)] = FoldName(entry.name);
  if (!entry.deleted) Index(index);
}

std::int32_t TDIRArray::FirstDeleted() const {
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (entries_[static_cast<std::size_t>(i)].deleted) return i;
  }
  return -1;
}

void TDIRArray::Index(std::int32_t index) {
  const auto i = static_cast<std::size_t>(index);
  NameKey name{folded_[i], index};
  byName_.insert(std::lower_bound(byName_.begin(), byName_.end(), name), std::move(name));
  const ParentKey parent{entries_[i].parent, index};
  byParent_.insert(std::lower_bound(byParent_.begin(), byParent_.end(), parent), parent);
}

void TDIRArray::Unindex(std::int32_t index) {
  const auto i = static_cast<std::size_t>(index);
  const NameKey name{folded_[i], index};
  auto at = std::lower_bound(byName_.begin(), byName_.end(), name);
  if (at == byName_.end() || *at != name) {
    RaiseSfsError("TDIRArray.UpdateItem - old name position not found. Position = " +
                  std::to_string(at - byName_.begin()) + ", ItemCount = " +
                  std::to_string(Count()) + ", FileName = \"" + entries_[i].name + "\"");
  }
  byName_.erase(at);
  const ParentKey parent{entries_[i].parent, index};
  auto pat = std::lower_bound(byParent_.begin(), byParent_.end(), parent);
  if (pat == byParent_.end() || *pat != parent) {
    RaiseSfsError("TDIRArray.UpdateItem - old parentID position not found. Position = " +
                  std::to_string(pat - byParent_.begin()) + ", ItemCount = " +
                  std::to_string(Count()) + ", ParentID = " + std::to_string(entries_[i].parent));
  }
  byParent_.erase(pat);
}

std::vector<std::int32_t> TDIRArray::WithName(const std::string& folded) const {
  std::vector<std::int32_t> found;
  auto at = std::lower_bound(byName_.begin(), byName_.end(), NameKey{folded, INT32_MIN});
  for (; at != byName_.end() && at->first == folded; ++at) found.push_back(at->second);
  return found;
}

std::vector<std::int32_t> TDIRArray::WithParent(std::int32_t parent) const {
  std::vector<std::int32_t> found;
  auto at = std::lower_bound(byParent_.begin(), byParent_.end(), ParentKey{parent, INT32_MIN});
  for (; at != byParent_.end() && at->first == parent; ++at) found.push_back(at->second);
  return found;
}

}  // namespace velmora::sfs
