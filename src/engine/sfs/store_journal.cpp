#include "engine/sfs/store_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/sfs/sfs_error.h"

namespace velmora::sfs {

namespace {

constexpr char kJournalSignature[] = "VSFSJRNL";
constexpr int kJournalHeaderSize = 32;
constexpr int kRecordHeaderSize = 8;
constexpr int kRecordHashSize = 8;
// Records gathered before they are written with one call.
constexpr std::size_t kMaxPending = 1 << 20;

// FNV-1a over little-endian 64-bit words (a tail byte by byte).
std::uint64_t Fnv1a(const std::uint8_t* data, std::size_t length,
                    std::uint64_t hash = 0xcbf29ce484222325ULL) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    hash = (hash ^ word) * kPrime;
  }
  for (; i < length; ++i) hash = (hash ^ data[i]) * kPrime;
  return hash;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t length, std::int64_t at) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, length, at);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

bool ReadAll(int fd, std::uint8_t* data, std::size_t length, std::int64_t at) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, data, length, at);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

}  // namespace

TStoreJournal::TStoreJournal(std::string path) : path_(std::move(path)) {}

TStoreJournal::~TStoreJournal() {
  if (fd_ >= 0) ::close(fd_);
}

void TStoreJournal::Begin(std::int64_t committedSize, std::int32_t pageSize) {
  if (started_) return;
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) RaiseSfsError("TStoreJournal.Begin - cannot create journal \"" + path_ + "\"");
  }
  std::uint8_t header[kJournalHeaderSize] = {};
  std::memcpy(header, kJournalSignature, 8);
  std::memcpy(header + 8, &committedSize, 8);
  std::memcpy(header + 16, &pageSize, 4);
  const std::uint64_t hash = Fnv1a(header, 24);
  std::memcpy(header + 24, &hash, 8);
  if (::ftruncate(fd_, 0) != 0 || !WriteAll(fd_, header, sizeof header, 0)) {
    RaiseSfsError("TStoreJournal.Begin - cannot write journal \"" + path_ + "\"");
  }
  SyncFolder();
  pageSize_ = pageSize;
  end_ = kJournalHeaderSize;
  started_ = true;
}

void TStoreJournal::Append(std::int32_t pageNo, const std::uint8_t* bytes, std::int32_t length) {
  if (length <= 0) return;
  const auto size = static_cast<std::size_t>(length);
  const std::size_t at = pending_.size();
  pending_.resize(at + kRecordHeaderSize + size + kRecordHashSize);
  std::uint8_t* record = pending_.data() + at;
  std::memcpy(record, &pageNo, 4);
  std::memcpy(record + 4, &length, 4);
  std::memcpy(record + kRecordHeaderSize, bytes, size);
  const std::uint64_t hash = Fnv1a(record, kRecordHeaderSize + size);
  std::memcpy(record + kRecordHeaderSize + size, &hash, 8);
  if (pending_.size() >= kMaxPending) WritePending();
}

void TStoreJournal::WritePending() {
  if (pending_.empty()) return;
  if (!WriteAll(fd_, pending_.data(), pending_.size(), end_)) {
    RaiseSfsError("TStoreJournal.Append - cannot write journal \"" + path_ + "\"");
  }
  end_ += static_cast<std::int64_t>(pending_.size());
  pending_.clear();
}

void TStoreJournal::Sync() {
  if (fd_ < 0) return;
  WritePending();
  if (::fdatasync(fd_) != 0) {
    RaiseSfsError("TStoreJournal.Sync - cannot sync journal \"" + path_ + "\"");
  }
}

void TStoreJournal::Clear() {
  if (!started_) return;
  // Unlinking is what ends the transaction; the folder's sync makes it last.
  Remove();
  SyncFolder();
  end_ = 0;
}

void TStoreJournal::SyncFolder() const {
  const auto slash = path_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void TStoreJournal::Remove() {
  pending_.clear();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  ::unlink(path_.c_str());
  started_ = false;
}

bool TStoreJournal::Recover(const std::string& path, TESFSHugeFile& host) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t header[kJournalHeaderSize];
  bool undone = false;
  std::uint64_t hash;
  if (ReadAll(fd, header, sizeof header, 0) && std::memcmp(header, kJournalSignature, 8) == 0 &&
      (std::memcpy(&hash, header + 24, 8), hash == Fnv1a(header, 24))) {
    std::int64_t committedSize;
    std::int32_t pageSize;
    std::memcpy(&committedSize, header + 8, 8);
    std::memcpy(&pageSize, header + 16, 4);
    std::int64_t at = kJournalHeaderSize;
    std::vector<std::uint8_t> record;
    while (pageSize > 0) {
      std::uint8_t head[kRecordHeaderSize];
      if (!ReadAll(fd, head, sizeof head, at)) break;
      std::int32_t pageNo;
      std::int32_t length;
      std::memcpy(&pageNo, head, 4);
      std::memcpy(&length, head + 4, 4);
      const std::int64_t offset = static_cast<std::int64_t>(pageNo) * pageSize;
      // A record that could not have been written whole ends the journal:
      // its page was never overwritten.
      if (pageNo < 0 || length <= 0 || length > pageSize || offset + length > committedSize) break;
      record.resize(kRecordHeaderSize + static_cast<std::size_t>(length) + kRecordHashSize);
      if (!ReadAll(fd, record.data(), record.size(), at)) break;
      std::memcpy(&hash, record.data() + record.size() - kRecordHashSize, 8);
      if (hash != Fnv1a(record.data(), record.size() - kRecordHashSize)) break;
      host.Seek(0, offset);
      host.WriteBuffer(record.data() + kRecordHeaderSize, length);
      at += static_cast<std::int64_t>(record.size());
      undone = true;
    }
    if (committedSize > 0 && committedSize < host.GetSize()) host.SetSize(committedSize);
    host.Flush();
  }
  ::close(fd);
  ::unlink(path.c_str());
  return undone;
}

}  // namespace velmora::sfs
