#include "engine/sfs/page_file_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/sfs/checksums.h"
#include "engine/sfs/esfs_password.h"
#include "engine/sfs/sfs_cipher.h"
#include "engine/sfs/sfs_error.h"

namespace velmora::sfs {

namespace {

// Largest single read or write of neighbouring pages while spilling.
constexpr std::size_t kMaxSpillRun = 4 << 20;
constexpr char kJournalSuffix[] = "-journal";

constexpr char kCorruptedHeader[] =
    "TESingleFileSystem.LoadHeader - Invalid ESFS file, header is corrupted.";

void DecodeHeader(const std::uint8_t* at, PageHeader& header) {
  std::memcpy(&header.link, at + kPhLink, 4);
  std::memcpy(&header.checksum, at + kPhChecksum, 4);
  header.type = static_cast<PageType>(at[kPhType]);
  header.encryption = at[kPhEncryption];
  header.checksumKind = at[kPhChecksumKind];
}

void EncodeHeader(const PageHeader& header, std::uint8_t* at) {
  std::memset(at, 0, kPageHeaderSize);
  std::memcpy(at + kPhLink, &header.link, 4);
  std::memcpy(at + kPhChecksum, &header.checksum, 4);
  at[kPhType] = static_cast<std::uint8_t>(header.type);
  at[kPhEncryption] = header.encryption;
  at[kPhChecksumKind] = header.checksumKind;
}

}  // namespace

std::uint32_t PageChecksum(std::uint8_t kind, const std::uint8_t* data, std::size_t length) {
  if (kind == kChecksumXor) return XorWords(data, length);
  if (kind == kChecksumCrc16) return Crc16Arc(data, length);
  return 0;
}

TPageFileManager::TPageFileManager(std::string fileName, const Options& options)
    : fileName_(std::move(fileName)), inMemory_(options.inMemory) {
  const bool create = options.mode == kModeCreate;
  if (create) {
    if (options.pageSize < kMinPageSize) {
      RaiseSfsError("TPageFileManager.Create - page size should be >= " +
                    std::to_string(kMinPageSize) + "bytes .");
    }
    if (options.extentSize < 1) {
      RaiseSfsError("TPageFileManager.Create - extent page count should be >= 1 Page.");
    }
  } else {
    readOnly_ = (options.mode & kModeReadOnlyMask) == 0;
    exclusive_ = (options.mode & kModeExclusive) != 0;
    if (!std::filesystem::exists(fileName_)) {
      RaiseSfsError("File '" + fileName_ + "' not found");
    }
  }
  const std::string journalPath = fileName_ + kJournalSuffix;
  if (!inMemory_ && create) {
    ::unlink(journalPath.c_str());  // a journal of a replaced store means nothing
  } else if (!inMemory_ && std::filesystem::exists(journalPath)) {
    // The last writer died between commits: undo its uncommitted pages.
    TESFSHugeFile host(fileName_, options.partSize, false, true, false);
    host.InternalOpen(false);
    TStoreJournal::Recover(journalPath, host);
    host.Close();
  }
  file_ = std::make_unique<TESFSHugeFile>(fileName_, options.partSize, inMemory_, exclusive_,
                                          readOnly_);
  file_->InternalOpen(create);
  if (create) {
    std::memcpy(header_.data() + kHdrSignature, kStoreSignature, 8);
    std::memcpy(header_.data() + kHdrVersion, &kVersionBits, 4);
    SetHeaderInt(kHdrPageSize, options.pageSize);
    SetHeaderInt(kHdrExtentSize, options.extentSize);
    SetHeaderInt(kHdrReservedPages, kReservedPages);
    SetHeaderInt(kHdrPageCount, 1);
    if (!options.password.empty()) {
      const PasswordBlock block = MakePasswordBlock(options.password, options.recoveryQuestion,
                                                    options.recoveryAnswer);
      std::memcpy(header_.data() + kHdrPassword, block.data(), block.size());
      header_[kHdrHasPassword] = 1;
    }
    // Page 0 is a whole page; the bytes after the header stay zero.
    if (!file_->SetSize(options.pageSize)) RaiseSfsError("File '" + fileName_ + "' not created");
    SaveHeader();
    file_->Flush();
  } else {
    LoadHeader();
  }
  if (HasPassword()) {
    PasswordBlock block;
    std::memcpy(block.data(), header_.data() + kHdrPassword, block.size());
    if (!UnlockKey(block, options.password, pageKey_)) pageKey_.clear();
  }
  password_ = options.password;
  if (!inMemory_ && !readOnly_) journal_ = std::make_unique<TStoreJournal>(journalPath);
  committedSize_ = file_->GetSize();
  committedPages_ = PageCount();
  journaled_.assign(static_cast<std::size_t>(committedPages_), false);
  releasedSinceCommit_.assign(static_cast<std::size_t>(committedPages_), false);
  verified_.assign(static_cast<std::size_t>(committedPages_), false);
  verifiedPlain_.assign(static_cast<std::size_t>(committedPages_), false);
  maxDirtyBytes_ = options.maxDirtyBytes;
}

TPageFileManager::~TPageFileManager() {
  try {
    Flush();
    if (journal_) journal_->Remove();
    file_->Close();
  } catch (...) {
  }
}

std::int32_t TPageFileManager::HeaderInt(int offset) const {
  std::int32_t value;
  std::memcpy(&value, header_.data() + offset, 4);
  return value;
}

void TPageFileManager::SetHeaderInt(int offset, std::int32_t value) {
  std::memcpy(header_.data() + offset, &value, 4);
}

std::uint32_t TPageFileManager::HeaderChecksum() const {
  return XorWords(header_.data() + kHdrVersion, kHeaderSize - kHdrVersion);
}

void TPageFileManager::LoadHeader() {
  file_->Seek(0, 0);
  if (file_->GetSize() < kHeaderSize) RaiseSfsError(kCorruptedHeader);
  file_->ReadBuffer(header_.data(), kHeaderSize);
  std::uint32_t stored;
  std::memcpy(&stored, header_.data() + kHdrChecksum, 4);
  if (std::memcmp(header_.data(), kStoreSignature, 8) != 0 || stored != HeaderChecksum()) {
    RaiseSfsError(kCorruptedHeader);
  }
  // Values no writer produces would send reads outside the file or make the
  // maps unbounded: the page count must fit in the host file.
  const std::int64_t pageSize = PageSize();
  if (pageSize < kMinPageSize || ExtentSize() < 1 || ReservedPages() != kReservedPages ||
      PageCount() < 1 || PageCount() * pageSize > file_->GetSize() || HeaderInt(kHdrGamPages) < 0 ||
      HeaderInt(kHdrPfsPages) < 0 || HeaderInt(kHdrDirPages) < 0 ||
      HeaderInt(kHdrDirEntries) < 0) {
    RaiseSfsError(kCorruptedHeader);
  }
}

void TPageFileManager::SaveHeader() {
  if (readOnly_) return;
  const std::uint32_t checksum = HeaderChecksum();
  std::memcpy(header_.data() + kHdrChecksum, &checksum, 4);
  if (journal_) {
    headerDirty_ = true;
    return;
  }
  file_->Seek(0, 0);
  file_->WriteBuffer(header_.data(), kHeaderSize);
}

void TPageFileManager::SetVerified(std::int32_t pageNo, bool verified) {
  const auto at = static_cast<std::size_t>(pageNo);
  if (at < verified_.size()) verified_[at] = verified;
}

void TPageFileManager::SetVerifiedAs(std::int32_t pageNo, bool plain) {
  const auto at = static_cast<std::size_t>(pageNo);
  if (at >= verified_.size()) return;
  verified_[at] = true;
  verifiedPlain_[at] = plain;
}

std::vector<std::uint8_t>& TPageFileManager::DirtyImage(std::int32_t pageNo, bool keepOld) {
  auto found = dirty_.find(pageNo);
  if (found != dirty_.end()) return found->second;
  // The page is about to change: what was checked no longer holds.
  SetVerified(pageNo, false);
  std::vector<std::uint8_t> image;
  if (!spare_.empty()) {
    // A whole new image overwrites every byte of the old one it reuses.
    image = std::move(spare_.back());
    spare_.pop_back();
  } else {
    image.assign(static_cast<std::size_t>(PageSize()), 0);
  }
  if (keepOld) {
    file_->Seek(0, PageOffset(pageNo));
    const std::int64_t got = file_->Read(image.data(), static_cast<std::int64_t>(image.size()));
    std::fill(image.begin() + std::max<std::int64_t>(got, 0), image.end(), 0);
  }
  dirtyBytes_ += image.size();
  return dirty_.emplace(pageNo, std::move(image)).first->second;
}

void TPageFileManager::Spill() {
  if (!journal_ || (dirty_.empty() && !headerDirty_)) return;
  journal_->Begin(committedSize_, PageSize());
  bool appended = false;
  // Slot 0 stands for the header: page 0 itself is never a dirty page.
  if (headerDirty_ && !journaled_[0]) {
    journaled_[0] = true;
    std::array<std::uint8_t, kHeaderSize> original{};
    file_->Seek(0, 0);
    file_->ReadBuffer(original.data(), kHeaderSize);
    journal_->Append(0, original.data(), kHeaderSize);
    appended = true;
  }
  // Pages added since the commit have no committed image: the store is cut
  // back to its committed size instead. The others are saved once each.
  toJournal_.clear();
  for (const auto& [pageNo, image] : dirty_) {
    if (pageNo >= committedPages_ || journaled_[static_cast<std::size_t>(pageNo)]) continue;
    journaled_[static_cast<std::size_t>(pageNo)] = true;
    toJournal_.push_back(pageNo);
  }
  const auto pageSize = static_cast<std::size_t>(PageSize());
  const std::size_t maxRunPages = std::max<std::size_t>(1, kMaxSpillRun / pageSize);
  for (std::size_t i = 0; i < toJournal_.size();) {
    std::size_t count = 1;
    while (i + count < toJournal_.size() && count < maxRunPages &&
           toJournal_[i + count] == toJournal_[i] + static_cast<std::int32_t>(count)) {
      ++count;
    }
    spillRun_.resize(count * pageSize);
    file_->Seek(0, PageOffset(toJournal_[i]));
    file_->ReadBuffer(spillRun_.data(), static_cast<std::int64_t>(spillRun_.size()));
    for (std::size_t k = 0; k < count; ++k) {
      journal_->Append(toJournal_[i] + static_cast<std::int32_t>(k), spillRun_.data() + k * pageSize,
                       PageSize());
    }
    appended = true;
    i += count;
  }
  if (appended) journal_->Sync();
  // Runs of neighbouring pages go out in one write each, from their images.
  pieces_.clear();
  std::int32_t runStart = 0;
  std::int32_t runNext = -1;
  auto writeRun = [&] {
    if (pieces_.empty()) return;
    file_->Seek(0, PageOffset(runStart));
    const std::int64_t bytes = static_cast<std::int64_t>(pieces_.size()) * PageSize();
    if (file_->WriteGathered(pieces_.data(), pieces_.size()) != bytes) {
      RaiseSfsError("TESFSHugeFile.WriteBuffer - Stream write error");
    }
    pieces_.clear();
  };
  for (auto& [pageNo, image] : dirty_) {
    if (pageNo != runNext || pieces_.size() >= maxRunPages) {
      writeRun();
      runStart = pageNo;
    }
    pieces_.push_back({image.data(), image.size()});
    runNext = pageNo + 1;
  }
  writeRun();
  if (headerDirty_) {
    file_->Seek(0, 0);
    file_->WriteBuffer(header_.data(), kHeaderSize);
  }
  // Images are reused: fresh memory for every page costs a page fault each.
  for (auto& [pageNo, image] : dirty_) spare_.push_back(std::move(image));
  dirty_.clear();
  dirtyBytes_ = 0;
  headerDirty_ = false;
}

void TPageFileManager::Flush() {
  if (!journal_) {
    file_->Flush();
    return;
  }
  Spill();
  if (!journal_->Started()) return;  // nothing changed since the last commit
  file_->Flush();
  journal_->Clear();
  committedSize_ = file_->GetSize();
  committedPages_ = PageCount();
  journaled_.assign(static_cast<std::size_t>(committedPages_), false);
  releasedSinceCommit_.assign(static_cast<std::size_t>(committedPages_), false);
}

bool TPageFileManager::Encode(std::uint8_t encryption, const std::string& key, std::uint8_t* data,
                              int size) {
  if (encryption == kEncryptionNone) return true;
  if (encryption != kEncryptionRijndael) {
    RaiseSfsError("TPageFileManager.EncodeBuffer - Unknown encryption type");
  }
  return TSfsCipher::Encrypt(key, data, static_cast<std::size_t>(size));
}

bool TPageFileManager::ReadPage(std::int32_t pageNo, PageHeader& header, std::uint8_t* data,
                                int dataSize, bool skipDecryption, const std::string* key) {
  if (data == nullptr) RaiseSfsError("TPageFileManager.ReadPage - pData is nil.");
  if (dataSize < 0 || dataSize > UsableSize()) dataSize = UsableSize();
  if (pageNo < 1 || pageNo >= PageCount()) {
    lastError_ = kErrHeaderRead;
    return false;
  }
  scratch_.resize(static_cast<std::size_t>(kPageHeaderSize + dataSize));
  std::int64_t got = static_cast<std::int64_t>(scratch_.size());
  // A checksum covers the whole data: only a whole read checks it.
  bool whole = false;
  if (auto cached = dirty_.find(pageNo); cached != dirty_.end()) {
    std::memcpy(scratch_.data(), cached->second.data(), scratch_.size());
  } else {
    file_->Seek(0, PageOffset(pageNo));
    got = file_->Read(scratch_.data(), static_cast<std::int64_t>(scratch_.size()));
    whole = dataSize == UsableSize();
  }
  if (got < kPageHeaderSize) {
    lastError_ = kErrHeaderRead;
    return false;
  }
  if (got < static_cast<std::int64_t>(scratch_.size())) {
    lastError_ = kErrDataRead;
    return false;
  }
  std::memcpy(data, scratch_.data() + kPageHeaderSize, static_cast<std::size_t>(dataSize));
  const bool known = whole && Verified(pageNo);
  if (!CheckPage(scratch_.data(), header, data, dataSize, skipDecryption, key, known)) {
    return false;
  }
  if (whole) SetVerifiedAs(pageNo, header.encryption == kEncryptionNone);
  return true;
}

bool TPageFileManager::CheckPage(const std::uint8_t* head, PageHeader& header, std::uint8_t* data,
                                 int dataSize, bool skipDecryption, const std::string* key,
                                 bool known) {
  DecodeHeader(head, header);
  if (!known && PageChecksum(header.checksumKind, data, static_cast<std::size_t>(dataSize)) !=
                    (header.checksumKind <= kChecksumCrc16 ? header.checksum : 0)) {
    lastError_ = kErrChecksum;
    return false;
  }
  if (!skipDecryption && header.encryption != kEncryptionNone) {
    const std::string& text = key != nullptr ? *key : pageKey_;
    if (header.encryption != kEncryptionRijndael ||
        !TSfsCipher::Decrypt(text, data, static_cast<std::size_t>(dataSize))) {
      lastError_ = kErrDecrypt;
      return false;
    }
  }
  return true;
}

bool TPageFileManager::ReadData(std::int32_t first, std::int32_t count, std::int64_t offset,
                                std::int64_t length, std::uint8_t* out, const std::string* key) {
  const std::int64_t usable = UsableSize();
  if (count <= 0 || length <= 0) return true;
  if (first < 1 || count > PageCount() - first || offset < 0 ||
      offset + length > count * usable) {
    lastError_ = kErrHeaderRead;
    return false;
  }
  PageHeader header;
  // Copies what is wanted of page i's data from body on.
  auto take = [&](std::int32_t i, const std::uint8_t* body) {
    const std::int64_t from = std::max<std::int64_t>(0, offset - i * usable);
    const std::int64_t to = std::min(usable, offset + length - i * usable);
    if (to > from) {
      std::memcpy(out + (i * usable + from - offset), body + from, static_cast<std::size_t>(to - from));
    }
  };
  plain_.resize(static_cast<std::size_t>(usable));
  const auto firstDirty = dirty_.lower_bound(first);
  if (firstDirty != dirty_.end() && firstDirty->first < first + count) {
    for (std::int32_t i = 0; i < count; ++i) {
      if (!ReadPage(first + i, header, plain_.data(), -1, false, key)) return false;
      take(i, plain_.data());
    }
    return true;
  }
  // Page headers go aside; the data of pages wanted whole goes straight to
  // out, that of the others (the first and last, when wanted in part) to
  // copies of their own.
  auto whole = [&](std::int32_t i) {
    return offset <= i * usable && offset + length >= (i + 1) * usable;
  };
  std::size_t copies = 0;
  for (std::int32_t i = 0; i < count; ++i) copies += whole(i) ? 0 : 1;
  heads_.resize(static_cast<std::size_t>(count) * kPageHeaderSize);
  plain_.resize(copies * static_cast<std::size_t>(usable));
  pieces_.clear();
  bodies_.clear();
  copies = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t* body = whole(i) ? out + (i * usable - offset)
                                  : plain_.data() + copies++ * static_cast<std::size_t>(usable);
    bodies_.push_back(body);
    pieces_.push_back({heads_.data() + static_cast<std::size_t>(i) * kPageHeaderSize,
                       static_cast<std::size_t>(kPageHeaderSize)});
    pieces_.push_back({body, static_cast<std::size_t>(usable)});
  }
  file_->Seek(0, PageOffset(first));
  const std::int64_t got = file_->ReadScattered(pieces_.data(), pieces_.size());
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int64_t at = static_cast<std::int64_t>(i) * PageSize();
    if (got < at + kPageHeaderSize) {
      lastError_ = kErrHeaderRead;
      return false;
    }
    if (got < at + PageSize()) {
      lastError_ = kErrDataRead;
      return false;
    }
    std::uint8_t* body = bodies_[static_cast<std::size_t>(i)];
    if (!CheckPage(heads_.data() + static_cast<std::size_t>(i) * kPageHeaderSize, header, body,
                   static_cast<int>(usable), false, key, Verified(first + i))) {
      return false;
    }
    SetVerifiedAs(first + i, header.encryption == kEncryptionNone);
    if (!whole(i)) take(i, body);
  }
  return true;
}

bool TPageFileManager::ReadableInPlace(std::int32_t pageNo, const std::uint8_t* page) {
  if (pageNo < 1 || pageNo >= PageCount() || dirty_.count(pageNo) != 0) return false;
  // A page checked before is known without touching its header.
  if (Verified(pageNo)) return verifiedPlain_[static_cast<std::size_t>(pageNo)];
  PageHeader header;
  DecodeHeader(page, header);
  if (header.encryption != kEncryptionNone) return false;
  const bool good = PageChecksum(header.checksumKind, page + kPageHeaderSize,
                                 static_cast<std::size_t>(UsableSize())) ==
                    (header.checksumKind <= kChecksumCrc16 ? header.checksum : 0);
  if (good) SetVerifiedAs(pageNo, true);
  return good;
}

bool TPageFileManager::WritePage(std::int32_t pageNo, PageHeader& header, const std::uint8_t* data,
                                 int dataSize, const std::string* key) {
  if (dataSize < 0 || dataSize > UsableSize()) dataSize = UsableSize();
  if (pageNo < 1 || pageNo >= PageCount() || readOnly_) {
    lastError_ = kErrHeaderWrite;
    return false;
  }
  if (header.encryption != kEncryptionNone && header.encryption != kEncryptionRijndael) {
    RaiseSfsError("TPageFileManager.EncodeBuffer - Unknown encryption type");
  }
  // A store with a journal builds the page straight in its pending image;
  // one that may fail to encipher keeps a copy to go back to.
  std::uint8_t* page = nullptr;
  if (journal_) {
    const bool known = dirty_.count(pageNo) != 0;
    std::vector<std::uint8_t>& image = DirtyImage(pageNo, dataSize < UsableSize());
    image_backup_.clear();
    if (known && header.encryption != kEncryptionNone) image_backup_ = image;
    page = image.data();
  } else {
    scratch_.resize(static_cast<std::size_t>(kPageHeaderSize + dataSize));
    page = scratch_.data();
  }
  std::uint8_t* body = page + kPageHeaderSize;
  std::memcpy(body, data, static_cast<std::size_t>(dataSize));
  if (!Encode(header.encryption, key != nullptr ? *key : pageKey_, body, dataSize)) {
    // The pending image keeps what it held before.
    if (journal_ && image_backup_.empty()) {
      dirtyBytes_ -= dirty_[pageNo].size();
      dirty_.erase(pageNo);
    } else if (journal_) {
      dirty_[pageNo] = image_backup_;
    }
    lastError_ = kErrEncrypt;
    return false;
  }
  header.checksum = PageChecksum(header.checksumKind, body, static_cast<std::size_t>(dataSize));
  EncodeHeader(header, page);
  if (journal_) {
    if (dirtyBytes_ > maxDirtyBytes_) Spill();
    return true;
  }
  SetVerified(pageNo, false);
  file_->Seek(0, PageOffset(pageNo));
  const std::int64_t put = file_->Write(scratch_.data(), static_cast<std::int64_t>(scratch_.size()));
  if (put < static_cast<std::int64_t>(scratch_.size())) {
    lastError_ = put < kPageHeaderSize ? kErrHeaderWrite : kErrDataWrite;
    return false;
  }
  return true;
}

bool TPageFileManager::PatchPlainPage(std::int32_t pageNo, int offset, const std::uint8_t* data,
                                      int length, bool& plain) {
  const int usable = UsableSize();
  plain = false;
  if (!journal_ || pageNo < 1 || pageNo >= PageCount() || offset < 0 || length < 0 ||
      offset > usable - length) {
    return false;
  }
  const bool known = dirty_.count(pageNo) != 0;
  const bool verified = Verified(pageNo);
  std::vector<std::uint8_t>& image = DirtyImage(pageNo, true);
  std::uint8_t* body = image.data() + kPageHeaderSize;
  PageHeader header;
  DecodeHeader(image.data(), header);
  const bool valid = known || verified ||
                     PageChecksum(header.checksumKind, body, static_cast<std::size_t>(usable)) ==
                         (header.checksumKind <= kChecksumCrc16 ? header.checksum : 0);
  if (!valid || header.encryption != kEncryptionNone) {
    plain = header.encryption == kEncryptionNone;
    if (!known) {
      // The page stays as it is in the store.
      spare_.push_back(std::move(image));
      dirty_.erase(pageNo);
      dirtyBytes_ -= static_cast<std::size_t>(PageSize());
      SetVerified(pageNo, verified);
    }
    if (plain) lastError_ = kErrChecksum;
    return false;
  }
  plain = true;
  std::memcpy(body + offset, data, static_cast<std::size_t>(length));
  header = PageHeader{};
  header.type = PageType::kFileData;
  header.checksum = PageChecksum(header.checksumKind, body, static_cast<std::size_t>(usable));
  EncodeHeader(header, image.data());
  if (dirtyBytes_ > maxDirtyBytes_) Spill();
  return true;
}

bool TPageFileManager::WriteNewPages(std::int32_t first, std::int32_t count,
                                     const std::uint8_t* data, bool& applicable) {
  applicable = false;
  if (!journal_ || count <= 0 || first < committedPages_ || count > PageCount() - first) {
    return false;
  }
  const auto firstDirty = dirty_.lower_bound(first);
  if (firstDirty != dirty_.end() && firstDirty->first < first + count) return false;
  applicable = true;
  // The transaction starts first, so the commit that follows syncs these.
  journal_->Begin(committedSize_, PageSize());
  const auto usable = static_cast<std::size_t>(UsableSize());
  heads_.resize(static_cast<std::size_t>(count) * kPageHeaderSize);
  pieces_.clear();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t* body = data + static_cast<std::size_t>(i) * usable;
    PageHeader header;
    header.type = PageType::kFileData;
    header.checksum = PageChecksum(header.checksumKind, body, usable);
    std::uint8_t* head = heads_.data() + static_cast<std::size_t>(i) * kPageHeaderSize;
    EncodeHeader(header, head);
    pieces_.push_back({head, static_cast<std::size_t>(kPageHeaderSize)});
    // Only read by the write.
    pieces_.push_back({const_cast<std::uint8_t*>(body), usable});
  }
  file_->Seek(0, PageOffset(first));
  const auto bytes = static_cast<std::int64_t>(count) * PageSize();
  const bool written = file_->WriteGathered(pieces_.data(), pieces_.size()) == bytes;
  // Pages written whole with the checksums just made need no check when read.
  for (std::int32_t i = 0; i < count; ++i) {
    if (written) {
      SetVerifiedAs(first + i, true);
    } else {
      SetVerified(first + i, false);
    }
  }
  if (!written) {
    lastError_ = kErrDataWrite;
    return false;
  }
  return true;
}

void TPageFileManager::Taken(std::int32_t pageNo) {
  // Free now and not given back since the commit: free at the commit.
  if (pageNo > 0 && pageNo < committedPages_ &&
      !releasedSinceCommit_[static_cast<std::size_t>(pageNo)]) {
    journaled_[static_cast<std::size_t>(pageNo)] = true;
  }
}

void TPageFileManager::Released(std::int32_t pageNo) {
  if (pageNo > 0 && pageNo < committedPages_) {
    releasedSinceCommit_[static_cast<std::size_t>(pageNo)] = true;
  }
}

bool TPageFileManager::AddPages(std::int32_t count) {
  if (readOnly_ || count <= 0) return false;
  const std::int64_t size = PageOffset(PageCount() + count);
  if (size / PageSize() > INT32_MAX) return false;
  if (!file_->SetSize(size) || file_->GetSize() != size) return false;
  SetHeaderInt(kHdrPageCount, PageCount() + count);
  verified_.resize(static_cast<std::size_t>(PageCount()), false);
  verifiedPlain_.resize(static_cast<std::size_t>(PageCount()), false);
  SaveHeader();
  return true;
}

}  // namespace velmora::sfs
