#include "engine/storage/abstract_file.h"

#include <algorithm>

#include <unicode/unistr.h>

#include "engine/storage/storage_error.h"

namespace velmora {

namespace {
constexpr std::int64_t kCopyChunk = 61'440;
}

TAbstractFile::TAbstractFile(TAbstractPlainFileSystem* owner, std::string name)
    : name_(std::move(name)), owner_(owner) {}

void TAbstractFile::Reopen() {
  if (!IsOpen()) return;
  const std::int64_t position = Position();
  Close();
  Open(false);
  SeekTo(position);
}

void TAbstractFile::SetExclusive(bool exclusive) {
  if (exclusive == exclusive_) return;
  exclusive_ = exclusive;
  Reopen();
}

void TAbstractFile::SetReadOnly(bool readOnly) {
  if (readOnly == readOnly_) return;
  readOnly_ = readOnly;
  Reopen();
}

void TAbstractFile::ReadBuffer(void* buffer, std::int64_t count) {
  if (count == 0) return;
  if (count < 0 || Read(buffer, count) != count) {
    RaiseStorageError("TAbstractFile.ReadBuffer - Stream read error");
  }
}

void TAbstractFile::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count == 0) return;
  if (count < 0 || Write(buffer, count) != count) {
    RaiseStorageError("TAbstractFile.WriteBuffer - Stream write error");
  }
}

void TAbstractFile::CopyFrom(TAbstractFile& source, std::int64_t count) {
  if (count == 0) {
    source.SeekTo(0);
    count = source.Size();
  }
  std::vector<char> chunk(static_cast<std::size_t>(std::min(count, kCopyChunk)));
  while (count > 0) {
    const std::int64_t n = std::min(count, kCopyChunk);
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    count -= n;
  }
}

TAbstractPlainFileSystem::TAbstractPlainFileSystem(std::string root, StoreMode mode,
                                                   bool caseSensitiveNames)
    : root_(std::move(root)), mode_(mode), caseSensitiveNames_(caseSensitiveNames) {}

TAbstractFile* TAbstractPlainFileSystem::FindFile(std::string_view name) const {
  if (caseSensitiveNames_) {
    for (const auto& file : files_) {
      if (file->Name() == name) return file.get();
    }
    return nullptr;
  }
  const std::string wanted = LowerName(name);
  for (const auto& file : files_) {
    if (LowerName(file->Name()) == wanted) return file.get();
  }
  return nullptr;
}

std::unique_ptr<TAbstractFile> TAbstractPlainFileSystem::TakeFile(TAbstractFile* file) {
  auto it = std::find_if(files_.begin(), files_.end(),
                         [file](const auto& owned) { return owned.get() == file; });
  if (it == files_.end()) return nullptr;
  std::unique_ptr<TAbstractFile> taken = std::move(*it);
  files_.erase(it);
  return taken;
}

std::string LowerName(std::string_view name) {
  bool ascii = std::all_of(name.begin(), name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string lower(name);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  text.toLower();
  std::string lower;
  text.toUTF8String(lower);
  return lower;
}

}  // namespace velmora
