#include "engine/sfs/dir_manager.h"

#include <ctime>
#include <cstring>

#include "engine/sfs/sfs_error.h"

namespace velmora::sfs {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000ULL;
constexpr std::uint64_t kEpochGapSeconds = 11'644'473'600ULL;
constexpr std::int32_t kSkippableAttributes = 30;  // hidden, system, volume, folder

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::int32_t DosTime(std::uint64_t fileTime) {
  const auto seconds = static_cast<std::time_t>(fileTime / kTicksPerSecond) -
                       static_cast<std::time_t>(kEpochGapSeconds);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr || local.tm_year < 80) return 0;
  const auto date = static_cast<std::uint32_t>(((local.tm_year - 80) << 9) |
                                               ((local.tm_mon + 1) << 5) | local.tm_mday);
  const auto time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                               (local.tm_sec / 2));
  return static_cast<std::int32_t>((date << 16) | time);
}

std::string CutName(const std::string& name) {
  return name.size() > kMaxNameLength ? name.substr(0, kMaxNameLength) : name;
}

}  // namespace

TDIRManager::TDIRManager(TPageFileManager& pages, TFreeSpaceManager& space)
    : pages_(pages), space_(space) {}

void TDIRManager::Load() {
  const int perPage = EntriesPerPage();
  const std::int32_t pageCount = pages_.HeaderInt(kHdrDirPages);
  const std::int32_t entries = pages_.HeaderInt(kHdrDirEntries);
  constexpr char kCorrupted[] =
      "TESingleFileSystem.LoadHeader - Invalid ESFS file, header is corrupted.";
  // Counts beyond what the store can hold never come from a writer.
  if (perPage < 1 || pageCount >= pages_.PageCount() ||
      static_cast<std::int64_t>(entries) > static_cast<std::int64_t>(pageCount) * perPage) {
    RaiseSfsError(kCorrupted);
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(perPage) * kEntrySize);
  std::int32_t page = pages_.HeaderInt(kHdrFirstDirPage);
  std::int32_t loaded = 0;
  for (std::int32_t i = 0; i < pageCount; ++i) {
    PageHeader header;
    if (!pages_.ReadPage(page, header, data.data(), static_cast<int>(data.size()))) {
      RaiseSfsError("TDIRManager.Load - can not load page, pageNo = " + std::to_string(page));
    }
    dirPages_.push_back(page);
    for (int slot = 0; slot < perPage && loaded < entries; ++slot, ++loaded) {
      TDirEntry entry;
      entry.Decode(data.data() + static_cast<std::size_t>(slot) * kEntrySize);
      array_.Add(entry);
      openCounts_.push_back(0);
    }
    page = header.link;
  }
}

void TDIRManager::WriteDirPage(std::size_t pageIndex, const char* loadMessage,
                               const char* saveMessage) {
  (void)loadMessage;
  const int perPage = EntriesPerPage();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(perPage) * kEntrySize, 0);
  const auto first = static_cast<std::int32_t>(pageIndex) * perPage;
  for (int slot = 0; slot < perPage && first + slot < array_.Count(); ++slot) {
    array_.ReadItem(first + slot).Encode(data.data() + static_cast<std::size_t>(slot) * kEntrySize);
  }
  PageHeader header;
  header.type = PageType::kDirectory;
  header.link = pageIndex + 1 < dirPages_.size() ? dirPages_[pageIndex + 1] : kNoPage;
  header.encryption = pages_.HasPassword() ? kEncryptionRijndael : kEncryptionNone;
  const std::int32_t page = dirPages_[pageIndex];
  if (!pages_.WritePage(page, header, data.data(), static_cast<int>(data.size()))) {
    RaiseSfsError(std::string(saveMessage) + std::to_string(page));
  }
}

bool TDIRManager::AddItem(const TDirEntry& entry, std::int32_t& index) {
  const std::int32_t reuse = array_.FirstDeleted();
  if (reuse >= 0) {
    WriteItem(reuse, entry);
    index = reuse;
    return true;
  }
  const int perPage = EntriesPerPage();
  if (array_.Count() == static_cast<std::int32_t>(dirPages_.size()) * perPage) {
    const std::int32_t near = dirPages_.empty() ? pages_.ReservedPages() : dirPages_.back();
    const bool whole = static_cast<std::int32_t>(dirPages_.size()) > pages_.ExtentSize();
    std::vector<std::int32_t> got;
    if (!space_.GetPages(1, near, whole, got)) {
      pages_.SetLastError(kErrNoSpace);
      return false;
    }
    dirPages_.push_back(got[0]);
    if (dirPages_.size() == 1) {
      pages_.SetHeaderInt(kHdrFirstDirPage, got[0]);
    } else {
      WriteDirPage(dirPages_.size() - 2, "TDIRManager.AddItem - can not load last page, pageNo = ",
                   "TDIRManager.AddItem - can not save last page, pageNo = ");
    }
    pages_.SetHeaderInt(kHdrDirPages, static_cast<std::int32_t>(dirPages_.size()));
  }
  index = array_.Add(entry);
  openCounts_.push_back(0);
  pages_.SetHeaderInt(kHdrDirEntries, array_.Count());
  WriteDirPage(static_cast<std::size_t>(index / perPage),
               "TDIRManager.AddItem - can not load  page, pageNo = ",
               "TDIRManager.AddItem - can not save page, pageNo = ");
  pages_.SaveHeader();
  return true;
}

void TDIRManager::WriteItem(std::int32_t index, const TDirEntry& entry) {
  array_.UpdateItem(index, entry);
  if (entry.deleted) openCounts_[static_cast<std::size_t>(index)] = 0;
  WriteDirPage(static_cast<std::size_t>(index / EntriesPerPage()),
               "TDIRManager.WriteItem - can not load  page, pageNo = ",
               "TDIRManager.WriteItem - can not save page, pageNo = ");
}

void TDIRManager::SplitPath(const std::string& path, std::string& folder, std::string& name) {
  std::string trimmed = path;
  if (trimmed.size() > 1 && IsSeparator(trimmed.back())) trimmed.pop_back();
  const auto at = trimmed.find_last_of("/\\");
  if (at == std::string::npos) {
    folder.clear();
    name = trimmed;
    return;
  }
  folder = at == 0 ? trimmed.substr(0, 1) : trimmed.substr(0, at);
  name = trimmed.substr(at + 1);
}

std::int32_t TDIRManager::FindPath(const std::string& path) const {
  if (path.empty()) return -2;
  if (path.size() == 1 && IsSeparator(path[0])) return kRootIndex;
  std::int32_t current = kRootIndex;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string component = path.substr(start, end - start);
    const bool last = end >= path.size();
    if (component.empty()) {
      if (start != 0) return -2;
    } else if (component == "..") {
      // The root's parent is the root.
      if (current != kRootIndex) current = array_.ReadItem(current).parent;
      if (current < kRootIndex || current >= array_.Count()) return -2;
    } else {
      const auto named = array_.WithName(FoldName(CutName(component)));
      if (named.empty()) return -2;
      std::int32_t match = -3;
      for (std::int32_t index : named) {
        if (array_.ReadItem(index).parent == current) {
          match = index;
          break;
        }
      }
      if (match < 0) return -3;
      current = match;
    }
    if (last) break;
    start = end + 1;
  }
  return current;
}

TDirEntry TDIRManager::NewEntry(std::int32_t parent, const std::string& name) const {
  TDirEntry entry;
  entry.parent = parent;
  entry.name = CutName(name);
  entry.created = entry.written = entry.accessed = FileTimeNow();
  return entry;
}

std::int32_t TDIRManager::CreateFileEntry(const std::string& path, const std::string& password,
                                          const std::string& question,
                                          const std::string& answer) {
  if (path.empty() || (path.size() == 1 && IsSeparator(path[0]))) return -1;
  std::string folder;
  std::string name;
  SplitPath(path, folder, name);
  const std::int32_t parent = folder.empty() ? kRootIndex : FindPath(folder);
  if (parent < kRootIndex || name.empty()) return -1;
  if (parent != kRootIndex && !array_.ReadItem(parent).isFolder) return -1;
  TDirEntry entry = NewEntry(parent, name);
  if (!password.empty()) {
    entry.hasPassword = true;
    entry.password = MakePasswordBlock(password, question, answer);
  }
  std::int32_t index = -1;
  return AddItem(entry, index) ? index : -1;
}

std::int32_t TDIRManager::OpenFileEntry(const std::string& path, const std::string& password,
                                        std::string& key) {
  key.clear();
  const std::int32_t index = FindPath(path);
  if (index < 0 || array_.ReadItem(index).isFolder) return -1;
  TDirEntry entry = array_.ReadItem(index);
  if (entry.hasPassword && !UnlockKey(entry.password, password, key)) return -1;
  ++openCounts_[static_cast<std::size_t>(index)];
  if (!pages_.ReadOnly()) {
    entry.accessed = FileTimeNow();
    WriteItem(index, entry);
  }
  return index;
}

void TDIRManager::CloseFileEntry(std::int32_t index) {
  if (index < 0 || index >= array_.Count()) return;
  auto& count = openCounts_[static_cast<std::size_t>(index)];
  if (count > 0) --count;
}

bool TDIRManager::IsOpen(std::int32_t index) const {
  return index >= 0 && index < array_.Count() && openCounts_[static_cast<std::size_t>(index)] > 0;
}

bool TDIRManager::CheckPassword(const std::string& path, const std::string& password) const {
  const std::int32_t index = FindPath(path);
  if (index < 0) return false;
  const TDirEntry& entry = array_.ReadItem(index);
  std::string key;
  return !entry.hasPassword || UnlockKey(entry.password, password, key);
}

bool TDIRManager::IsWithin(std::int32_t folder, std::int32_t entry) const {
  // Walks up from folder; bounded by the entry count so a damaged chain ends.
  for (std::int32_t steps = 0; folder >= 0 && folder < array_.Count() && steps <= array_.Count();
       ++steps) {
    if (folder == entry) return true;
    folder = array_.ReadItem(folder).parent;
  }
  return false;
}

bool TDIRManager::RenameFile(const std::string& oldPath, const std::string& newPath) {
  const std::int32_t index = FindPath(oldPath);
  if (index < 0 || IsOpen(index)) return false;
  const std::int32_t existing = FindPath(newPath);
  if (existing >= 0 && existing != index) return false;
  std::string folder;
  std::string name;
  SplitPath(newPath, folder, name);
  if (name.empty()) return false;
  std::int32_t parent = kRootIndex;
  if (!folder.empty()) {
    parent = FindPath(folder);
    if (parent < kRootIndex) {
      ForceDirectories(folder);
      parent = FindPath(folder);
    }
    if (parent < kRootIndex) return false;
  }
  // A folder moved below itself would leave the tree.
  if (IsWithin(parent, index)) return false;
  TDirEntry entry = array_.ReadItem(index);
  entry.parent = parent;
  entry.name = CutName(name);
  entry.written = entry.accessed = FileTimeNow();
  WriteItem(index, entry);
  return true;
}

bool TDIRManager::CreateDir(const std::string& path) {
  if (path.empty() || (path.size() == 1 && IsSeparator(path[0]))) return false;
  if (DirectoryExists(path)) return false;
  std::string folder;
  std::string name;
  SplitPath(path, folder, name);
  const std::int32_t parent = folder.empty() ? kRootIndex : FindPath(folder);
  if (parent < kRootIndex || name.empty()) return false;
  TDirEntry entry = NewEntry(parent, name);
  entry.attributes = kFolderAttribute;
  entry.isFolder = true;
  std::int32_t index = -1;
  return AddItem(entry, index);
}

void TDIRManager::ForceDirectories(const std::string& path) {
  if (path.empty() || DirectoryExists(path)) return;
  std::string folder;
  std::string name;
  SplitPath(path, folder, name);
  if (!folder.empty() && folder.size() < path.size()) ForceDirectories(folder);
  if (!CreateDir(path) && !DirectoryExists(path)) {
    RaiseSfsError("TDIRManager.ForceDirectories - ForceDirectories error!");
  }
}

bool TDIRManager::DirectoryExists(const std::string& path) {
  if (path == "." || (path.size() == 1 && IsSeparator(path[0]))) return true;
  const std::int32_t index = FindPath(path);
  return index >= 0 && array_.ReadItem(index).isFolder;
}

bool TDIRManager::MatchName(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*") return true;
  // Greedy walk with one backtrack point: the last '*' seen.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string::npos;
  std::size_t resume = 0;
  auto same = [](char a, char b) {
    const int d = static_cast<unsigned char>(a) - static_cast<unsigned char>(b);
    return d == 0 || d == 32 || d == -32;
  };
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void TDIRManager::Fill(TSearchRec& record, std::int32_t index) const {
  const TDirEntry& entry = array_.ReadItem(index);
  record.time = DosTime(entry.written);
  record.size = static_cast<std::int32_t>(entry.size);
  record.fullSize = entry.size;
  record.attributes = entry.attributes;
  record.name = entry.name;
}

int TDIRManager::FindFirst(const std::string& pattern, std::int32_t attributes,
                           TSearchRec& record) {
  std::size_t slot = 0;
  while (slot < searches_.size() && searches_[slot].has_value()) ++slot;
  if (slot == searches_.size()) searches_.emplace_back();
  searches_[slot] = Search{};
  record.slot = static_cast<std::int32_t>(slot);
  const std::int32_t exclude = (attributes & kSkippableAttributes) ^ kSkippableAttributes;
  std::string folder;
  std::string name;
  SplitPath(pattern, folder, name);
  const std::int32_t parent = folder.empty() ? kRootIndex : FindPath(folder);
  if (parent < kRootIndex) return kErrNotFound;
  Search& search = *searches_[slot];
  for (std::int32_t index : array_.WithParent(parent)) {
    const TDirEntry& entry = array_.ReadItem(index);
    if ((entry.attributes & exclude) == 0 && MatchName(name, entry.name)) {
      search.found.push_back(index);
    }
  }
  if (search.found.empty()) return kErrNoMoreEntries;
  Fill(record, search.found[0]);
  search.next = 1;
  return 0;
}

int TDIRManager::FindNext(TSearchRec& record) {
  if (record.slot < 0 || record.slot >= static_cast<std::int32_t>(searches_.size())) {
    return kErrNoMoreEntries;
  }
  auto& search = searches_[static_cast<std::size_t>(record.slot)];
  if (!search.has_value()) return kErrClosedSlot;
  // An entry deleted since FindFirst is skipped.
  while (search->next < search->found.size()) {
    const std::int32_t index = search->found[search->next++];
    if (array_.ReadItem(index).deleted) continue;
    Fill(record, index);
    return 0;
  }
  return kErrNoMoreEntries;
}

void TDIRManager::FindClose(TSearchRec& record) {
  if (record.slot >= 0 && record.slot < static_cast<std::int32_t>(searches_.size())) {
    searches_[static_cast<std::size_t>(record.slot)].reset();
  }
  record.slot = -1;
}

}  // namespace velmora::sfs
