#include "engine/storage/memory_file_system.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/storage_error.h"

namespace velmora {

TMemoryFile::TMemoryFile(TAbstractPlainFileSystem* owner, std::string name)
    : TAbstractFile(owner, std::move(name)) {}

void TMemoryFile::Open(bool create) {
  if (!create) {
    RaiseStorageError("TMemoryFile.Open - File cannot be open, only creation is available.");
  }
  content_.clear();
  position_ = 0;
}

void TMemoryFile::Close() {
  content_.clear();
  content_.shrink_to_fit();
  position_ = 0;
}

void TMemoryFile::Reset(bool truncate, bool readOnly) {
  if (truncate) content_.clear();
  position_ = 0;
  readOnly_ = readOnly;
}

void TMemoryFile::SetSize(std::int64_t size) {
  if (size < 0) size = 0;
  content_.resize(static_cast<std::size_t>(size));
  position_ = size;
}

std::int64_t TMemoryFile::Seek(std::int64_t offset, int origin) {
  std::int64_t base = 0;
  if (origin == 1) base = position_;
  if (origin == 2) base = Size();
  const std::int64_t target = base + offset;
  if (target >= 0) position_ = target;
  return position_;
}

std::int64_t TMemoryFile::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || position_ >= Size()) return 0;
  const std::int64_t n = std::min(count, Size() - position_);
  std::memcpy(buffer, content_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryFile::Write(const void* buffer, std::int64_t count) {
  if (readOnly_) return 0;
  if (count <= 0) return 0;
  const std::int64_t end = position_ + count;
  if (end > Size()) content_.resize(static_cast<std::size_t>(end));
  std::memcpy(content_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

TMemoryPlainFileSystem::TMemoryPlainFileSystem(std::string name, bool caseSensitiveNames)
    : TAbstractPlainFileSystem(std::move(name), StoreMode::kMemory, caseSensitiveNames) {}

TAbstractFile* TMemoryPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly,
                                                bool exclusive) {
  if (auto* existing = static_cast<TMemoryFile*>(FindFile(name))) {
    existing->Reset(create, readOnly);
    return existing;
  }
  auto file = std::make_unique<TMemoryFile>(this, name);
  file->Open(create);
  (void)exclusive;
  file->Reset(false, readOnly);
  files_.push_back(std::move(file));
  return files_.back().get();
}

void TMemoryPlainFileSystem::CloseFile(TAbstractFile* file) {
  (void)file;
}

bool TMemoryPlainFileSystem::DeleteFile(const std::string& name) {
  TAbstractFile* file = FindFile(name);
  if (file == nullptr) return false;
  TakeFile(file);
  return true;
}

bool TMemoryPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  TAbstractFile* file = FindFile(oldName);
  if (file == nullptr) return false;
  file->Rename(newName);
  return true;
}

bool TMemoryPlainFileSystem::FileExists(const std::string& name) {
  return FindFile(name) != nullptr;
}

void TMemoryPlainFileSystem::ListFiles(const std::string& extension,
                                       std::vector<std::string>& list) {
  list.clear();
  const std::string lowerExt = LowerName(extension);
  for (const auto& file : files_) {
    const std::string& name = file->Name();
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    if (LowerName(ext) == lowerExt) list.push_back(name);
  }
}

}  // namespace velmora
