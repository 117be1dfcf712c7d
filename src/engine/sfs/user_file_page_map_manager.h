// TUserFilePageMapManager: each file of the store is a list of data pages
// kept in a chain of map pages (up to usable size div 4 page numbers each)
// that starts at the directory entry's first map page. Caches the map and
// data page lists of recently used files, keyed by first map page.
// GetMaps throws ESfsError for a damaged chain; the calls answering bool
// fail with last error -17 when the store cannot grow. Every walk is
// bounded by the page count, and page numbers outside the store or naming
// a free-space map page are refused.
// Not thread-safe: used under the store's lock.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/sfs/dir_entry.h"
#include "engine/sfs/free_space_manager.h"
#include "engine/sfs/page_file_manager.h"

namespace velmora::sfs {

class TUserFilePageMapManager {
 public:
  TUserFilePageMapManager(TPageFileManager& pages, TFreeSpaceManager& space);

  struct Maps {
    std::vector<std::int32_t> mapPages;
    std::vector<std::int32_t> dataPages;
  };

  // Valid until the next call that changes or evicts a map.
  const Maps& GetMaps(const TDirEntry& entry);
  // These change entry.firstMapPage; the caller sets the size and writes it.
  // With zeroFill, new pages whose index in the file is below zeroBelow are
  // written as zeros (all of them by default).
  bool AppendPages(TDirEntry& entry, std::int32_t count, bool zeroFill,
                   std::int64_t zeroBelow = INT64_MAX);
  void DeletePagesFromEOF(TDirEntry& entry, std::int32_t count);
  bool SetFileSize(TDirEntry& entry, bool zeroFill, std::int64_t newSize);
  // Data pages covering position .. position + count; with extend, a file
  // shorter than the end is first enlarged: pages before the range are
  // zero-filled, new pages inside it are left for the caller to fill.
  bool GetRangePages(TDirEntry& entry, bool extend, std::int64_t count, std::int64_t position,
                     std::vector<std::int32_t>& result);
  void Forget(std::int32_t firstMapPage) { cache_.erase(firstMapPage); }

 private:
  std::int64_t PagesFor(std::int64_t size) const;
  void WriteMapPage(const Maps& maps, std::size_t mapIndex);

  TPageFileManager& pages_;
  TFreeSpaceManager& space_;
  std::int32_t perMap_;  // M
  std::unordered_map<std::int32_t, Maps> cache_;
};

}  // namespace velmora::sfs
