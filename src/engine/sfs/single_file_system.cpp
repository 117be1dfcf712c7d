#include "engine/sfs/single_file_system.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/sfs/sfs_error.h"

namespace velmora::sfs {

namespace {

constexpr std::size_t kMaxReadRun = 256;  // pages read with one call

}  // namespace

TESingleFileSystem::TESingleFileSystem(std::string fileName, Options options)
    : fileName_(std::move(fileName)) {
  if (options.inMemory && options.mode == kModeCreate && std::filesystem::exists(fileName_)) {
    options.mode = 2;
  }
  pages_ = std::make_unique<TPageFileManager>(fileName_, options);
  if (options.mode != kModeCreate && pages_->HasPassword() && pages_->PageKey().empty()) {
    RaiseSfsError("TESingleFileSystem.Create - invalid password specified, file name = \"" +
                  fileName_ + "\"");
  }
  space_ = std::make_unique<TFreeSpaceManager>(*pages_);
  dir_ = std::make_unique<TDIRManager>(*pages_, *space_);
  dir_->Load();
  // A damaged map must not hand out a directory page.
  space_->Reserve(dir_->PageNumbers());
  maps_ = std::make_unique<TUserFilePageMapManager>(*pages_, *space_);
  page_.resize(static_cast<std::size_t>(pages_->UsableSize()));
}

TESingleFileSystem::~TESingleFileSystem() {
  try {
    for (auto& [number, handle] : handles_) {
      if (handle.written && !pages_->ReadOnly()) {
        TDirEntry entry = dir_->ReadItem(handle.entry);
        entry.written = FileTimeNow();
        dir_->WriteItem(handle.entry, entry);
      }
    }
    handles_.clear();
    FlushStore();
  } catch (...) {
  }
}

int TESingleFileSystem::Fail(int code) {
  lastError_ = code;
  if (code == kErrNoSpace && OnDiskFull) OnDiskFull(*this);
  return code;
}

TESingleFileSystem::Handle* TESingleFileSystem::Find(int handle) {
  auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

const std::string* TESingleFileSystem::DataKey(const Handle& handle) const {
  return handle.key.empty() ? nullptr : &handle.key;
}

std::uint8_t TESingleFileSystem::DataEncryption(const Handle& handle) const {
  return !handle.key.empty() || pages_->HasPassword() ? kEncryptionRijndael : kEncryptionNone;
}

int TESingleFileSystem::FileOpen(const std::string& path, int mode, const std::string& password,
                                 const std::string& question, const std::string& answer) {
  lastError_ = 0;
  if (mode == kModeCreate) {
    if (pages_->ReadOnly()) return Fail(kErrNotFound);
    const std::int32_t existing = dir_->FindPath(path);
    if (existing >= 0) {
      if (dir_->IsOpen(existing)) return Fail(kErrFileOpen);
      if (dir_->ReadItem(existing).isFolder || !DeleteFile(path)) return Fail(kErrNotFound);
    }
    pages_->SetLastError(0);
    if (dir_->CreateFileEntry(path, password, question, answer) < 0) {
      const int code = pages_->LastError();
      return Fail(code < 0 ? code : kErrNotFound);
    }
  }
  std::string given = password;
  if (dir_->FindPath(path) >= 0) {
    while (!dir_->CheckPassword(path, given)) {
      if (!OnPassword || !OnPassword(*this, path, given)) return Fail(kErrNotFound);
    }
  }
  Handle handle;
  handle.entry = dir_->OpenFileEntry(path, given, handle.key);
  if (handle.entry < 0) return Fail(kErrNotFound);
  handle.mode = mode == kModeCreate ? 2 : mode;
  const int number = nextHandle_++;
  handles_.emplace(number, std::move(handle));
  return number;
}

void TESingleFileSystem::FileClose(int handle) {
  Handle* open = Find(handle);
  if (open == nullptr) return;
  if (open->written && !pages_->ReadOnly()) {
    TDirEntry entry = dir_->ReadItem(open->entry);
    entry.written = FileTimeNow();
    dir_->WriteItem(open->entry, entry);
  }
  dir_->CloseFileEntry(open->entry);
  handles_.erase(handle);
}

std::int64_t TESingleFileSystem::FileSize(int handle) const {
  auto found = handles_.find(handle);
  return found == handles_.end() ? 0 : dir_->ReadItem(found->second.entry).size;
}

const std::vector<std::int32_t>* TESingleFileSystem::FilePages(int handle, std::int64_t& size) {
  static const std::vector<std::int32_t> kNone;
  Handle* open = Find(handle);
  if (open == nullptr) return nullptr;
  const TDirEntry entry = dir_->ReadItem(open->entry);
  size = entry.size;
  if (entry.firstMapPage == kNoPage) return &kNone;
  return &maps_->GetMaps(entry).dataPages;
}

std::int64_t TESingleFileSystem::FileRead(int handle, void* buffer, std::int64_t count) {
  lastError_ = 0;
  Handle* open = Find(handle);
  if (open == nullptr || count <= 0 || open->position < 0) return 0;
  TDirEntry entry = dir_->ReadItem(open->entry);
  const std::int64_t n = std::min(count, entry.size - open->position);
  if (n <= 0) return 0;
  std::vector<std::int32_t> pages;
  maps_->GetRangePages(entry, false, n, open->position, pages);
  if (pages.empty()) RaiseSfsError("TESingleFileSystem.FileRead - no pages were found by UFM.");
  const std::int64_t usable = pages_->UsableSize();
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  std::size_t i = 0;
  while (i < pages.size() && done < n) {
    // Neighbouring pages are read together.
    std::size_t run = 1;
    while (i + run < pages.size() && run < kMaxReadRun && pages[i + run] == pages[i] + static_cast<std::int32_t>(run)) {
      ++run;
    }
    const std::int64_t offset = i == 0 ? open->position % usable : 0;
    const std::int64_t piece = std::min(static_cast<std::int64_t>(run) * usable - offset, n - done);
    if (!pages_->ReadData(pages[i], static_cast<std::int32_t>(run), offset, piece, out + done,
                          DataKey(*open))) {
      lastError_ = pages_->LastError();
      break;
    }
    done += piece;
    i += run;
  }
  open->position += done;
  return done;
}

bool TESingleFileSystem::ZeroTail(Handle& handle, TDirEntry& entry, std::int64_t oldSize,
                                  std::int64_t upTo) {
  const std::int64_t usable = pages_->UsableSize();
  const std::int64_t offset = oldSize % usable;
  if (offset == 0 || upTo <= oldSize || entry.firstMapPage == kNoPage) return true;
  std::vector<std::int32_t> pages;
  maps_->GetRangePages(entry, false, 0, oldSize, pages);
  if (pages.empty()) return true;
  PageHeader header;
  if (!pages_->ReadPage(pages[0], header, page_.data(), -1, false, DataKey(handle))) return false;
  const std::int64_t end = std::min(usable, offset + (upTo - oldSize));
  std::memset(page_.data() + offset, 0, static_cast<std::size_t>(end - offset));
  header = PageHeader{};
  header.type = PageType::kFileData;
  header.encryption = DataEncryption(handle);
  return pages_->WritePage(pages[0], header, page_.data(), -1, DataKey(handle));
}

std::int64_t TESingleFileSystem::FileWrite(int handle, const void* buffer, std::int64_t count) {
  lastError_ = 0;
  Handle* open = Find(handle);
  if (open == nullptr || count <= 0 || open->position < 0) return 0;
  if (pages_->ReadOnly() || (open->mode & kModeReadOnlyMask) == 0) {
    lastError_ = kErrHeaderWrite;
    return 0;
  }
  TDirEntry entry = dir_->ReadItem(open->entry);
  const std::int64_t oldSize = entry.size;
  if (!ZeroTail(*open, entry, oldSize, open->position)) {
    lastError_ = pages_->LastError();
    return 0;
  }
  // Pages the file gains now start as zeros without being read.
  const std::int64_t oldPages =
      entry.firstMapPage == kNoPage
          ? 0
          : static_cast<std::int64_t>(maps_->GetMaps(entry).dataPages.size());
  std::vector<std::int32_t> pages;
  pages_->SetLastError(0);
  if (!maps_->GetRangePages(entry, true, count, open->position, pages)) {
    Fail(pages_->LastError());
    // The maps may have changed before the failure.
    dir_->WriteItem(open->entry, entry);
    return 0;
  }
  const std::int64_t usable = pages_->UsableSize();
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  for (std::size_t i = 0; i < pages.size() && done < count; ++i) {
    const std::int64_t offset = i == 0 ? open->position % usable : 0;
    const std::int64_t piece = std::min(usable - offset, count - done);
    PageHeader header;
    if (offset == 0 && piece == usable && DataEncryption(*open) == kEncryptionNone) {
      // Whole plain pages new since the last commit go out in one write.
      std::size_t run = 1;
      while (i + run < pages.size() && count - done >= static_cast<std::int64_t>(run + 1) * usable &&
             pages[i + run] == pages[i] + static_cast<std::int32_t>(run)) {
        ++run;
      }
      bool applicable = false;
      if (pages_->WriteNewPages(pages[i], static_cast<std::int32_t>(run), in + done, applicable)) {
        done += static_cast<std::int64_t>(run) * usable;
        i += run - 1;
        continue;
      }
      if (applicable) {
        lastError_ = pages_->LastError();
        break;
      }
    }
    if (offset == 0 && piece == usable) {
      // A whole page goes from the caller's buffer to the page file.
      header.type = PageType::kFileData;
      header.encryption = DataEncryption(*open);
      if (!pages_->WritePage(pages[i], header, in + done, -1, DataKey(*open))) {
        lastError_ = pages_->LastError();
        break;
      }
      done += piece;
      continue;
    }
    const bool fresh = open->position / usable + static_cast<std::int64_t>(i) >= oldPages;
    if (!fresh && DataEncryption(*open) == kEncryptionNone) {
      // A plain page is changed where it is kept.
      bool plain = false;
      if (pages_->PatchPlainPage(pages[i], static_cast<int>(offset), in + done,
                                 static_cast<int>(piece), plain)) {
        done += piece;
        continue;
      }
      if (plain) {
        lastError_ = pages_->LastError();
        break;
      }
    }
    if (fresh) {
      std::fill(page_.begin(), page_.end(), 0);
    } else {
      if (!pages_->ReadPage(pages[i], header, page_.data(), -1, false, DataKey(*open))) {
        lastError_ = pages_->LastError();
        break;
      }
    }
    std::memcpy(page_.data() + offset, in + done, static_cast<std::size_t>(piece));
    header = PageHeader{};
    header.type = PageType::kFileData;
    header.encryption = DataEncryption(*open);
    if (!pages_->WritePage(pages[i], header, page_.data(), -1, DataKey(*open))) {
      lastError_ = pages_->LastError();
      break;
    }
    done += piece;
  }
  open->position += done;
  open->written = true;
  const std::int32_t oldMap = dir_->ReadItem(open->entry).firstMapPage;
  if (entry.size < open->position || entry.size == 0) entry.size = open->position;
  // The entry is rewritten when its size or map changed; the write time alone
  // is written when the handle closes.
  if (entry.size != oldSize || entry.firstMapPage != oldMap) {
    entry.written = FileTimeNow();
    dir_->WriteItem(open->entry, entry);
  }
  return done;
}

std::int64_t TESingleFileSystem::FileSeek(int handle, std::int64_t offset, int origin) {
  Handle* open = Find(handle);
  if (open == nullptr) return 0;
  if (origin == 0) open->position = offset;
  else if (origin == 1) open->position += offset;
  else open->position = dir_->ReadItem(open->entry).size + offset;
  return open->position;
}

std::int64_t TESingleFileSystem::FileSetSize(int handle, std::int64_t size) {
  lastError_ = 0;
  Handle* open = Find(handle);
  if (open == nullptr) return Fail(kErrUnknownHandle);
  if (size < 0 || pages_->ReadOnly()) return Fail(kErrHeaderWrite);
  TDirEntry entry = dir_->ReadItem(open->entry);
  const std::int64_t oldSize = entry.size;
  if (size > oldSize && !ZeroTail(*open, entry, oldSize, size)) {
    return Fail(pages_->LastError());
  }
  if (size < oldSize) {
    // The smaller size is recorded before pages are released, so the entry
    // never names a released page.
    TDirEntry shrunk = entry;
    shrunk.size = size;
    dir_->WriteItem(open->entry, shrunk);
  }
  pages_->SetLastError(0);
  if (!maps_->SetFileSize(entry, true, size)) {
    dir_->WriteItem(open->entry, entry);
    return Fail(pages_->LastError());
  }
  entry.size = size;
  entry.written = FileTimeNow();
  dir_->WriteItem(open->entry, entry);
  open->position = size;
  return size;
}

void TESingleFileSystem::FlushStore() { pages_->Flush(); }

bool TESingleFileSystem::DeleteFile(const std::string& path) {
  const std::int32_t index = dir_->FindPath(path);
  if (index < 0 || dir_->IsOpen(index) || pages_->ReadOnly()) return false;
  if (dir_->HasChildren(index)) return false;
  TDirEntry entry = dir_->ReadItem(index);
  TDirEntry gone = entry;
  gone.deleted = true;
  gone.written = gone.accessed = FileTimeNow();
  gone.firstMapPage = kNoPage;
  gone.size = 0;
  // The entry lets go of its pages before they are released.
  dir_->WriteItem(index, gone);
  if (entry.firstMapPage != kNoPage) maps_->SetFileSize(entry, false, 0);
  return true;
}

bool TESingleFileSystem::RenameFile(const std::string& oldPath, const std::string& newPath) {
  if (pages_->ReadOnly()) return false;
  return dir_->RenameFile(oldPath, newPath);
}

}  // namespace velmora::sfs
