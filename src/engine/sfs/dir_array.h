// TDIRArray: every directory entry in index order, with a name index (by
// folded name) and a parent index (by parent, then entry index). Deleted
// entries are in neither index. Throws ESfsError for an index out of range.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/sfs/dir_entry.h"

namespace velmora::sfs {

class TDIRArray {
 public:
  std::int32_t Add(const TDirEntry& entry);
  const TDirEntry& ReadItem(std::int32_t index) const;
  void UpdateItem(std::int32_t index, const TDirEntry& entry);
  std::int32_t Count() const { return static_cast<std::int32_t>(entries_.size()); }
  // The lowest deleted entry, or -1.
  std::int32_t FirstDeleted() const;

  // Entries (undeleted) whose folded name equals folded, in index order.
  std::vector<std::int32_t> WithName(const std::string& folded) const;
  // Entries (undeleted) whose parent is parent, in index order.
  std::vector<std::int32_t> WithParent(std::int32_t parent) const;

 private:
  using NameKey = std::pair<std::string, std::int32_t>;
  using ParentKey = std::pair<std::int32_t, std::int32_t>;

  void Index(std::int32_t index);
  void Unindex(std::int32_t index);

  std::vector<TDirEntry> entries_;
  std::vector<std::string> folded_;
  std::vector<NameKey> byName_;
  std::vector<ParentKey> byParent_;
};

}  // namespace velmora::sfs
