#include "engine/sfs/esfs_huge_file.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

#include "engine/sfs/esfs_disk_file.h"
#include "engine/sfs/esfs_memory_file.h"
#include "engine/sfs/sfs_error.h"
#include "engine/sfs/sfs_format.h"

namespace velmora::sfs {

namespace {

constexpr std::int64_t kScanBlock = 65'535;
constexpr long kFatMagic = 0x4d44;  // vfat and msdos volumes
constexpr std::int64_t kFatLimit = 4'294'967'295;
constexpr std::int64_t kLargeLimit = std::numeric_limits<std::int64_t>::max() - 1;

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsPartHeader(const std::uint8_t* at) { return std::memcmp(at, kPartSignature, 8) == 0; }

}  // namespace

std::int64_t TESFSHugeFile::VolumeLimit(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return kDefaultPartSize;
  return static_cast<long>(info.f_type) == kFatMagic ? kFatLimit : kLargeLimit;
}

TESFSHugeFile::TESFSHugeFile(std::string fileName, std::int64_t partSize, bool inMemory,
                             bool exclusive, bool readOnly)
    : fileName_(std::move(fileName)),
      exclusive_(exclusive),
      readOnly_(readOnly),
      inMemory_(inMemory) {
  const auto slash = fileName_.find_last_of('/');
  if (slash != std::string::npos) folder_ = fileName_.substr(0, slash + 1);
  if (partSize == -1) partSize = VolumeLimit(fileName_);
  if (partSize == 0) partSize = kDefaultPartSize;
  maxPartSize_ = partSize;
  partData_ = partSize - kPartHeaderSize;
  if (partData_ < kMinPartData) {
    RaiseSfsError("File part size is too small. Minimal part size is " +
                  std::to_string(kMinPartData + kPartHeaderSize));
  }
}

TESFSHugeFile::~TESFSHugeFile() {
  try {
    Flush();
  } catch (...) {
  }
}

std::string TESFSHugeFile::PartPath(const std::string& name) const { return folder_ + name; }

std::unique_ptr<TESFSAbstractFile> TESFSHugeFile::MakePart(const std::string& path) const {
  if (inMemory_) return std::make_unique<TESFSMemoryFile>(path, exclusive_, readOnly_);
  return std::make_unique<TESFSDiskFile>(path, exclusive_, readOnly_);
}

std::string TESFSHugeFile::NextPartName(std::size_t index) const {
  if (index == 0) return fileName_;
  for (std::size_t n = index;; ++n) {
    std::string candidate = fileName_ + std::to_string(n);
    bool taken = std::any_of(parts_.begin(), parts_.end(),
                             [&](const auto& part) { return part->FileName() == candidate; });
    if (!taken && (inMemory_ || !std::filesystem::exists(candidate))) return candidate;
  }
}

void TESFSHugeFile::WritePartHeader(std::size_t index, const std::string& nextName) {
  std::uint8_t header[kPartHeaderSize] = {};
  std::memcpy(header, kPartSignature, 8);
  std::memcpy(header + kPhMaxPartSize, &maxPartSize_, 8);
  const std::string next = BaseName(nextName);
  std::memcpy(header + kPhNextName, next.data(),
              std::min<std::size_t>(next.size(), kPhNextNameWidth - 1));
  TESFSAbstractFile& part = *parts_[index];
  const std::int64_t kept = part.GetPosition();
  part.SetPosition(index == 0 ? dataOffset_ : 0);
  part.WriteBuffer(header, kPartHeaderSize);
  part.SetPosition(kept);
}

void TESFSHugeFile::AddPart() {
  const std::size_t index = parts_.size();
  auto part = MakePart(NextPartName(index));
  part->Open(true);
  parts_.push_back(std::move(part));
  WritePartHeader(index, "");
  if (index > 0) WritePartHeader(index - 1, parts_[index]->FileName());
}

std::int64_t TESFSHugeFile::FindDataOffset(TESFSAbstractFile& part) {
  const std::int64_t length = part.GetSize();
  constexpr std::int64_t kNeed = kPartHeaderSize + 8;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kScanBlock + kNeed));
  for (std::int64_t start = 0; start + kNeed <= length; start += kScanBlock) {
    const std::int64_t n = std::min<std::int64_t>(length - start, kScanBlock + kNeed);
    part.SetPosition(start);
    if (part.Read(block.data(), n) != n) return 0;
    for (std::int64_t i = 0; i + kNeed <= n && i < kScanBlock; ++i) {
      const std::uint8_t* at = block.data() + i;
      if (at[0] == 'A' && IsPartHeader(at) &&
          std::memcmp(at + kPartHeaderSize, kStoreSignature, 8) == 0) {
        return start + i;
      }
    }
  }
  return 0;
}

bool TESFSHugeFile::SinglePartOnDisk(int& fd, std::int64_t& start) const {
  if (parts_.size() != 1 || size_ + dataOffset_ > partData_) return false;
  fd = parts_[0]->Descriptor();
  start = dataOffset_ + kPartHeaderSize;
  return fd >= 0;
}

bool TESFSHugeFile::OpenChain() {
  std::string name = fileName_;
  std::set<std::string> seen;
  std::int64_t total = 0;
  while (true) {
    if (!seen.insert(name).second) return false;  // a chain naming itself never ends
    std::unique_ptr<TESFSAbstractFile> part;
    if (inMemory_) {
      TESFSDiskFile disk(name, false, true);
      try {
        disk.Open(false);
      } catch (const ESfsError&) {
        return false;
      }
      part = MakePart(name);
      part->Open(true);
      std::vector<std::uint8_t> content(static_cast<std::size_t>(disk.GetSize()));
      disk.ReadBuffer(content.data(), static_cast<std::int64_t>(content.size()));
      part->WriteBuffer(content.data(), static_cast<std::int64_t>(content.size()));
    } else {
      part = MakePart(name);
      try {
        part->Open(false);
      } catch (const ESfsError&) {
        return false;
      }
    }
    const bool first = parts_.empty();
    if (first) dataOffset_ = FindDataOffset(*part);
    const std::int64_t headerAt = first ? dataOffset_ : 0;
    const std::int64_t length = part->GetSize();
    std::uint8_t header[kPartHeaderSize] = {};
    part->SetPosition(headerAt);
    if (length < headerAt + kPartHeaderSize || part->Read(header, kPartHeaderSize) != kPartHeaderSize ||
        !IsPartHeader(header)) {
      return false;
    }
    if (first) {
      std::int64_t maxSize = 0;
      std::memcpy(&maxSize, header + kPhMaxPartSize, 8);
      // Compared before subtracting: a hostile size must not overflow.
      if (maxSize < kMinPartData + kPartHeaderSize || maxSize - kPartHeaderSize <= dataOffset_) {
        return false;
      }
      maxPartSize_ = maxSize;
      partData_ = maxSize - kPartHeaderSize;
    }
    header[kPartHeaderSize - 1] = 0;
    std::string next(reinterpret_cast<const char*>(header + kPhNextName));
    const std::int64_t data = length - headerAt - kPartHeaderSize;
    // Every part but the last is full; a longer one is damaged too.
    if (!next.empty() && data + (first ? dataOffset_ : 0) != partData_) return false;
    if (data + (first ? dataOffset_ : 0) > partData_) return false;
    total += data;
    parts_.push_back(std::move(part));
    if (next.empty() || next.find('/') != std::string::npos) break;
    name = PartPath(next);
  }
  size_ = total;
  return true;
}

void TESFSHugeFile::DeleteChain() {
  if (inMemory_) {
    parts_.clear();
    return;
  }
  std::string name = fileName_;
  std::set<std::string> seen;
  while (seen.insert(name).second) {
    TESFSDiskFile part(name, false, true);
    try {
      part.Open(false);
    } catch (const ESfsError&) {
      return;
    }
    const std::int64_t at = seen.size() == 1 ? FindDataOffset(part) : 0;
    std::uint8_t header[kPartHeaderSize] = {};
    part.SetPosition(at);
    const bool read = part.Read(header, kPartHeaderSize) == kPartHeaderSize && IsPartHeader(header);
    part.Close();
    if (::unlink(name.c_str()) != 0 || !read) return;
    header[kPartHeaderSize - 1] = 0;
    std::string next(reinterpret_cast<const char*>(header + kPhNextName));
    if (next.empty() || next.find('/') != std::string::npos) return;
    name = PartPath(next);
  }
}

void TESFSHugeFile::InternalOpen(bool create) {
  if (open_) RaiseSfsError("TESFSHugeFile.InternalOpen - File is already open.");
  if (inMemory_ && !parts_.empty()) {
    open_ = true;
    return;
  }
  if (!parts_.empty()) RaiseSfsError("TESFSHugeFile.InternalOpen - File was not closed.");
  position_ = 0;
  dataOffset_ = 0;
  if (create) {
    DeleteChain();
    size_ = 0;
    AddPart();
  } else if (!OpenChain()) {
    parts_.clear();
    RaiseSfsError("File " + BaseName(fileName_) + " has corrupted header.");
  }
  open_ = true;
}

std::int64_t TESFSHugeFile::Seek(int origin, std::int64_t offset) {
  if (origin == 0 && offset < 0) {
    RaiseSfsError("TESFSHugeFile.Seek - Offset < 0 from file beginning.");
  }
  if (origin == 0) position_ = offset;
  else if (origin == 1) position_ += offset;
  else position_ = size_ + offset;
  return position_;
}

std::int64_t TESFSHugeFile::PartFileLength(std::size_t index, std::int64_t end) const {
  const auto start = static_cast<std::int64_t>(index) * partData_;
  return kPartHeaderSize + std::min(end - start, partData_);
}

bool TESFSHugeFile::SetSize(std::int64_t size) {
  if (size < 0 || parts_.empty()) return false;
  const std::int64_t end = size + dataOffset_;
  const auto last = static_cast<std::size_t>(end > 0 ? (end - 1) / partData_ : 0);
  try {
    while (parts_.size() > last + 1) DeleteLastPartFile();
    while (parts_.size() < last + 1) {
      if (!parts_.back()->SetSize(PartFileLength(parts_.size() - 1, end))) return false;
      AddPart();
    }
  } catch (const ESfsError&) {
    return false;
  }
  if (!parts_.back()->SetSize(PartFileLength(last, end))) return false;
  size_ = size;
  return true;
}

void TESFSHugeFile::DeleteLastPartFile() {
  if (parts_.size() <= 1) RaiseSfsError("TESFSHugeFile.DeleteLastPartFile - No parts to delete.");
  const std::string name = parts_.back()->FileName();
  parts_.back()->Close();
  parts_.pop_back();
  if (!inMemory_) ::unlink(name.c_str());
  WritePartHeader(parts_.size() - 1, "");
}

std::int64_t TESFSHugeFile::Read(void* buffer, std::int64_t count) {
  if (position_ > size_ || position_ < 0) RaiseSfsError("TESFSHugeFile.Read - Stream read error.");
  count = std::min(count, size_ - position_);
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t global = position_ + dataOffset_;
    const auto index = static_cast<std::size_t>(global / partData_);
    if (index >= parts_.size()) break;
    const std::int64_t within = global % partData_;
    const std::int64_t piece = std::min(count - done, partData_ - within);
    TESFSAbstractFile& part = *parts_[index];
    part.SetPosition(within + kPartHeaderSize);
    const std::int64_t n = part.Read(bytes + done, piece);
    done += n;
    position_ += n;
    if (n != piece) break;
  }
  return done;
}

TESFSAbstractFile* TESFSHugeFile::PartHolding(std::int64_t total) {
  const std::int64_t global = position_ + dataOffset_;
  const auto index = static_cast<std::size_t>(global / partData_);
  const std::int64_t within = global % partData_;
  if (position_ > size_ || within + total > partData_ || index >= parts_.size()) return nullptr;
  parts_[index]->SetPosition(within + kPartHeaderSize);
  return parts_[index].get();
}

std::int64_t TESFSHugeFile::ReadScattered(const TIoPiece* pieces, std::size_t count) {
  if (position_ > size_ || position_ < 0) RaiseSfsError("TESFSHugeFile.Read - Stream read error.");
  std::int64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += static_cast<std::int64_t>(pieces[i].size);
  TESFSAbstractFile* part = total <= size_ - position_ ? PartHolding(total) : nullptr;
  if (part != nullptr) {
    const std::int64_t n = part->ReadScattered(pieces, count);
    position_ += n;
    return n;
  }
  return PiecesInTurn(pieces, count, [&](std::uint8_t* data, std::int64_t size) { return Read(data, size); });
}

std::int64_t TESFSHugeFile::WriteGathered(const TIoPiece* pieces, std::size_t count) {
  if (position_ < 0) return 0;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += static_cast<std::int64_t>(pieces[i].size);
  TESFSAbstractFile* part = PartHolding(total);
  if (part != nullptr) {
    const std::int64_t n = part->WriteGathered(pieces, count);
    position_ += n;
    size_ = std::max(size_, position_);
    return n;
  }
  return PiecesInTurn(pieces, count, [&](std::uint8_t* data, std::int64_t size) { return Write(data, size); });
}

void TESFSHugeFile::ReadBuffer(void* buffer, std::int64_t count) {
  if (Read(buffer, count) != count) RaiseSfsError("TESFSHugeFile.ReadBuffer - Stream read error");
}

std::int64_t TESFSHugeFile::Write(const void* buffer, std::int64_t count) {
  if (position_ < 0) return 0;
  if (position_ > size_ && !SetSize(position_)) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t global = position_ + dataOffset_;
    const auto index = static_cast<std::size_t>(global / partData_);
    try {
      while (index >= parts_.size()) AddPart();
    } catch (const ESfsError&) {
      break;
    }
    const std::int64_t within = global % partData_;
    const std::int64_t piece = std::min(count - done, partData_ - within);
    TESFSAbstractFile& part = *parts_[index];
    part.SetPosition(within + kPartHeaderSize);
    const std::int64_t n = part.Write(bytes + done, piece);
    done += n;
    position_ += n;
    size_ = std::max(size_, position_);
    if (n != piece) break;
  }
  return done;
}

void TESFSHugeFile::WriteBuffer(const void* buffer, std::int64_t count) {
  if (Write(buffer, count) != count) {
    RaiseSfsError("TESFSHugeFile.WriteBuffer - Stream write error");
  }
}

void TESFSHugeFile::Flush() {
  for (auto& part : parts_) part->Flush();
}

void TESFSHugeFile::Close() {
  open_ = false;
  if (inMemory_) return;
  for (auto& part : parts_) part->Close();
  parts_.clear();
}

}  // namespace velmora::sfs
