#include "engine/sfs/user_file_page_map_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/sfs/sfs_error.h"

namespace velmora::sfs {

namespace {

constexpr std::size_t kMaxCachedFiles = 100;

}  // namespace

TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& pages, TFreeSpaceManager& space)
    : pages_(pages), space_(space), perMap_(pages.UsableSize() / 4) {}

std::int64_t TUserFilePageMapManager::PagesFor(std::int64_t size) const {
  const std::int64_t usable = pages_.UsableSize();
  return size <= 0 ? 0 : (size + usable - 1) / usable;
}

const TUserFilePageMapManager::Maps& TUserFilePageMapManager::GetMaps(const TDirEntry& entry) {
  if (entry.firstMapPage == kNoPage) {
    RaiseSfsError("TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
  }
  auto found = cache_.find(entry.firstMapPage);
  if (found != cache_.end()) return found->second;

  const std::int64_t pages = PagesFor(entry.size);
  // A file cannot have more pages than the store.
  if (pages >= pages_.PageCount()) {
    RaiseSfsError("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
  }
  Maps maps;
  std::vector<std::int32_t> numbers(static_cast<std::size_t>(perMap_));
  std::int32_t page = entry.firstMapPage;
  if (pages == 0) maps.mapPages.push_back(page);
  while (static_cast<std::int64_t>(maps.dataPages.size()) < pages) {
    if (page == kNoPage) {
      RaiseSfsError("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
    }
    PageHeader header;
    if (space_.IsMapPage(page) ||
        !pages_.ReadPage(page, header, reinterpret_cast<std::uint8_t*>(numbers.data()), perMap_ * 4) ||
        header.type != PageType::kFileMap) {
      RaiseSfsError("TUserFilePageMapManager.GetMaps - Error on reading map page.");
    }
    maps.mapPages.push_back(page);
    const auto take = std::min<std::int64_t>(perMap_, pages - static_cast<std::int64_t>(maps.dataPages.size()));
    for (std::int64_t i = 0; i < take; ++i) {
      const std::int32_t data = numbers[static_cast<std::size_t>(i)];
      if (data < 1 || data >= pages_.PageCount() || space_.IsMapPage(data)) {
        RaiseSfsError("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
      }
      maps.dataPages.push_back(data);
    }
    page = header.link;
  }
  if (maps.mapPages.empty() || maps.mapPages[0] != entry.firstMapPage) {
    RaiseSfsError("TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo");
  }
  // Evict only when adding, so lists just extended stay cached.
  if (cache_.size() > kMaxCachedFiles) cache_.clear();
  return cache_.emplace(entry.firstMapPage, std::move(maps)).first->second;
}

void TUserFilePageMapManager::WriteMapPage(const Maps& maps, std::size_t mapIndex) {
  std::vector<std::int32_t> numbers(static_cast<std::size_t>(perMap_), 0);
  const std::size_t first = mapIndex * static_cast<std::size_t>(perMap_);
  for (std::size_t i = 0; i < numbers.size() && first + i < maps.dataPages.size(); ++i) {
    numbers[i] = maps.dataPages[first + i];
  }
  PageHeader header;
  header.type = PageType::kFileMap;
  header.link = mapIndex + 1 < maps.mapPages.size() ? maps.mapPages[mapIndex + 1] : kNoPage;
  if (!pages_.WritePage(maps.mapPages[mapIndex], header,
                        reinterpret_cast<const std::uint8_t*>(numbers.data()), perMap_ * 4)) {
    RaiseSfsError("TUserFilePageMapManager - can not save map page, pageNo = " +
                  std::to_string(maps.mapPages[mapIndex]));
  }
}

bool TUserFilePageMapManager::AppendPages(TDirEntry& entry, std::int32_t count, bool zeroFill,
                                          std::int64_t zeroBelow) {
  if (count <= 0) RaiseSfsError("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
  // The lists of a file that has some grow where they are cached: a copy per
  // append would cost time in proportion to the file's size.
  Maps fresh;
  Maps* maps = &fresh;
  if (entry.firstMapPage != kNoPage) {
    GetMaps(entry);
    maps = &cache_.find(entry.firstMapPage)->second;
  }
  const bool empty = maps->mapPages.empty();
  const std::size_t writeFrom = empty ? 0 : maps->mapPages.size() - 1;
  const auto have = static_cast<std::int64_t>(maps->dataPages.size());
  const auto extra =
      (have + count + perMap_ - 1) / perMap_ - static_cast<std::int64_t>(maps->mapPages.size());
  std::vector<std::int32_t> newMaps;
  if (extra > 0 && !space_.GetPages(static_cast<std::int32_t>(extra),
                                    empty ? 1 : maps->mapPages.back() + 1, false, newMaps)) {
    pages_.SetLastError(kErrNoSpace);
    return false;
  }
  const auto total = have + count;
  const std::int32_t near = maps->dataPages.empty() ? 1 : maps->dataPages.back() + 1;
  std::vector<std::int32_t> data;
  if (!space_.GetPages(count, near, pages_.ExtentSize() < total, data)) {
    // Give back the map pages taken for nothing.
    if (!newMaps.empty()) space_.FreePages(newMaps);
    pages_.SetLastError(kErrNoSpace);
    return false;
  }
  maps->mapPages.insert(maps->mapPages.end(), newMaps.begin(), newMaps.end());
  maps->dataPages.insert(maps->dataPages.end(), data.begin(), data.end());
  try {
    if (zeroFill) {
      const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(pages_.UsableSize()), 0);
      for (std::size_t i = 0; i < data.size() && have + static_cast<std::int64_t>(i) < zeroBelow;
           ++i) {
        const std::int32_t page = data[i];
        PageHeader header;
        header.type = PageType::kFileData;
        if (!pages_.WritePage(page, header, zeros.data())) {
          RaiseSfsError("TUserFilePageMapManager - can not save data page, pageNo = " +
                        std::to_string(page));
        }
      }
    }
    for (std::size_t i = writeFrom; i < maps->mapPages.size(); ++i) WriteMapPage(*maps, i);
  } catch (...) {
    // The cached lists no longer match the store.
    if (maps != &fresh) cache_.erase(entry.firstMapPage);
    throw;
  }
  if (maps == &fresh) {
    entry.firstMapPage = fresh.mapPages[0];
    if (cache_.size() > kMaxCachedFiles) cache_.clear();
    cache_[entry.firstMapPage] = std::move(fresh);
  }
  return true;
}

void TUserFilePageMapManager::DeletePagesFromEOF(TDirEntry& entry, std::int32_t count) {
  if (entry.firstMapPage == kNoPage) {
    RaiseSfsError("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
  }
  // The cached lists shrink where they are.
  GetMaps(entry);
  Maps& maps = cache_.find(entry.firstMapPage)->second;
  const auto have = static_cast<std::int64_t>(maps.dataPages.size());
  const std::int64_t drop = std::clamp<std::int64_t>(count, 0, have);
  const std::int64_t keep = (have - drop + perMap_ - 1) / perMap_;
  std::vector<std::int32_t> released(maps.mapPages.begin() + keep, maps.mapPages.end());
  released.insert(released.end(), maps.dataPages.end() - drop, maps.dataPages.end());
  maps.mapPages.resize(static_cast<std::size_t>(keep));
  maps.dataPages.resize(static_cast<std::size_t>(have - drop));
  if (keep == 0) {
    cache_.erase(entry.firstMapPage);
    entry.firstMapPage = kNoPage;
  } else {
    try {
      WriteMapPage(maps, maps.mapPages.size() - 1);
    } catch (...) {
      cache_.erase(entry.firstMapPage);
      throw;
    }
  }
  space_.FreePages(released);
}

bool TUserFilePageMapManager::SetFileSize(TDirEntry& entry, bool zeroFill, std::int64_t newSize) {
  const std::int64_t needed = PagesFor(newSize);
  if (needed > std::numeric_limits<std::int32_t>::max() - pages_.PageCount()) {
    pages_.SetLastError(kErrNoSpace);
    return false;
  }
  if (entry.firstMapPage == kNoPage) {
    return needed == 0 || AppendPages(entry, static_cast<std::int32_t>(needed), zeroFill);
  }
  const auto have = static_cast<std::int64_t>(GetMaps(entry).dataPages.size());
  if (needed < have) {
    DeletePagesFromEOF(entry, static_cast<std::int32_t>(have - needed));
  } else if (needed > have) {
    return AppendPages(entry, static_cast<std::int32_t>(needed - have), zeroFill);
  } else if (needed == 0) {
    DeletePagesFromEOF(entry, 0);
  }
  return true;
}

bool TUserFilePageMapManager::GetRangePages(TDirEntry& entry, bool extend, std::int64_t count,
                                            std::int64_t position,
                                            std::vector<std::int32_t>& result) {
  result.clear();
  if (position < 0 || count < 0) return true;
  const std::int64_t end = position + count;
  if (extend && end > entry.size) {
    const std::int64_t have =
        entry.firstMapPage == kNoPage ? 0 : static_cast<std::int64_t>(GetMaps(entry).dataPages.size());
    if (PagesFor(end) > have) {
      const std::int64_t more = PagesFor(end) - have;
      if (more > std::numeric_limits<std::int32_t>::max() - pages_.PageCount() ||
          !AppendPages(entry, static_cast<std::int32_t>(more), true,
                       position / pages_.UsableSize())) {
        pages_.SetLastError(kErrNoSpace);
        return false;
      }
    }
  }
  if (entry.firstMapPage == kNoPage) return true;
  const Maps& maps = GetMaps(entry);
  const std::int64_t usable = pages_.UsableSize();
  const auto available = static_cast<std::int64_t>(maps.dataPages.size());
  for (std::int64_t i = position / usable; i <= end / usable && i < available; ++i) {
    result.push_back(maps.dataPages[static_cast<std::size_t>(i)]);
  }
  return true;
}

}  // namespace velmora::sfs
