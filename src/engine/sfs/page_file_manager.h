// TPageFileManager: the store's host file seen as an array of fixed-size
// pages. Page 0 holds the 256-byte store header (kept in memory); every other
// page is a 32-byte page header and page size - 32 data bytes, checksummed
// and optionally enciphered. Owns the multi-part host file.
// Page reads and writes never throw: they answer false and leave the last
// error (-7 to -13). Pages outside 1 .. page count - 1 are refused, so a
// damaged link can never move a read or write outside the store.
// A store on disk keeps changed pages in memory until Flush (or until they
// grow past a limit), and saves the committed image of every page it
// overwrites in the rollback journal first (store_journal.h): Flush is the
// commit point, and a store opened after a crash is as of its last commit.
// Create throws ESfsError. Not thread-safe: used under the store's lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/sfs/esfs_huge_file.h"
#include "engine/sfs/sfs_format.h"
#include "engine/sfs/store_journal.h"

namespace velmora::sfs {

// The decoded 32-byte page header.
struct PageHeader {
  std::int32_t link = 0;
  std::uint32_t checksum = 0;
  PageType type = PageType::kFileData;
  std::uint8_t encryption = kEncryptionNone;
  std::uint8_t checksumKind = kChecksumXor;
};

class TPageFileManager {
 public:
  struct Options {
    std::int64_t partSize = -1;
    std::int32_t extentSize = 8;
    std::int32_t pageSize = 4096;
    bool inMemory = false;
    std::string recoveryAnswer;
    std::string recoveryQuestion;
    std::string password;
    int mode = kModeCreate;  // -1 creates; else low two bits 0 = read-only, bit 16 exclusive
    // Changed pages kept in memory before they are written out ahead of a
    // commit: fewer spills mean fewer journal syncs.
    std::size_t maxDirtyBytes = 32 << 20;
  };

  TPageFileManager(std::string fileName, const Options& options);
  ~TPageFileManager();
  TPageFileManager(const TPageFileManager&) = delete;
  TPageFileManager& operator=(const TPageFileManager&) = delete;

  // dataSize -1 means the usable size. key nullptr means the store's key.
  bool ReadPage(std::int32_t pageNo, PageHeader& header, std::uint8_t* data, int dataSize = -1,
                bool skipDecryption = false, const std::string* key = nullptr);
  // Copies length bytes of the data of count neighbouring pages from first
  // on, starting offset bytes into the first page's data, to out, with one
  // read where it can; fails as ReadPage does at the first bad page.
  bool ReadData(std::int32_t first, std::int32_t count, std::int64_t offset, std::int64_t length,
                std::uint8_t* out, const std::string* key = nullptr);
  // Writes a copy of data enciphered as header.encryption says; fills the
  // header's checksum.
  bool WritePage(std::int32_t pageNo, PageHeader& header, const std::uint8_t* data,
                 int dataSize = -1, const std::string* key = nullptr);
  // Overwrites length bytes at offset of a plain file data page's data in
  // place, keeping the rest, when the store keeps changed pages in memory:
  // the page is read once and not copied again. Answers false, with
  // plain false, when the page is not plain (or nothing is kept in memory)
  // and the caller must read and write it whole; with plain true, when the
  // page could not be read (last error as ReadPage's).
  bool PatchPlainPage(std::int32_t pageNo, int offset, const std::uint8_t* data, int length,
                      bool& plain);
  // Writes count whole plain file data pages from first on straight from
  // data (count × usable size bytes) with one write, when all of them were
  // added since the last commit and none is kept in memory: a rollback cuts
  // them off, so they need neither images nor the memory. Answers false,
  // with applicable false, when that is not so (nothing is written), and
  // with applicable true when the write failed.
  bool WriteNewPages(std::int32_t first, std::int32_t count, const std::uint8_t* data,
                     bool& applicable);
  bool AddPages(std::int32_t count);
  // Whether page pageNo may be read where it lies in a read-only mapping of
  // the store file (page: its first byte there): the page is inside the
  // store, has no newer image in memory, is stored plain, and its checksum
  // matches (checked once, as whole reads do). A damaged page answers
  // false; a read of it through ReadData reports it.
  bool ReadableInPlace(std::int32_t pageNo, const std::uint8_t* page);
  // The same for a page checked before, without looking at its bytes; false
  // also where only a check would tell.
  bool KnownReadableInPlace(std::int32_t pageNo) const {
    return pageNo >= 1 && pageNo < PageCount() && Verified(pageNo) &&
           verifiedPlain_[static_cast<std::size_t>(pageNo)] && dirty_.count(pageNo) == 0;
  }
  // The free-space maps tell of pages they hand out and take back. A page
  // free at the last commit needs no saved image when it is overwritten:
  // after a rollback it is free again and its bytes mean nothing.
  void Taken(std::int32_t pageNo);
  void Released(std::int32_t pageNo);
  void SaveHeader();
  // Commits: every change so far reaches the store file and the medium.
  void Flush();

  std::int64_t PageOffset(std::int32_t page) const {
    return static_cast<std::int64_t>(page) * PageSize();
  }
  int UsableSize() const { return PageSize() - kPageHeaderSize; }
  std::int32_t PageSize() const { return HeaderInt(kHdrPageSize); }
  std::int32_t ExtentSize() const { return HeaderInt(kHdrExtentSize); }
  std::int32_t PageCount() const { return HeaderInt(kHdrPageCount); }
  std::int32_t ReservedPages() const { return HeaderInt(kHdrReservedPages); }
  std::int32_t HeaderInt(int offset) const;
  void SetHeaderInt(int offset, std::int32_t value);
  bool HasPassword() const { return header_[kHdrHasPassword] == 1; }
  // Whether password is the one this store was unlocked with.
  bool Accepts(const std::string& password) const {
    return !HasPassword() || password == password_;
  }
  const std::string& PageKey() const { return pageKey_; }
  bool ReadOnly() const { return readOnly_; }
  bool Exclusive() const { return exclusive_; }
  bool InMemory() const { return inMemory_; }
  int LastError() const { return lastError_; }
  void SetLastError(int code) { lastError_ = code; }
  TESFSHugeFile& HostFile() { return *file_; }
  const std::string& FileName() const { return fileName_; }
  const std::array<std::uint8_t, kHeaderSize>& Header() const { return header_; }

 private:
  void LoadHeader();
  // Writes the changed pages to the store, their committed images first.
  void Spill();
  // The page's image to change; the old content is read only when kept.
  std::vector<std::uint8_t>& DirtyImage(std::int32_t pageNo, bool keepOld);
  // Checks the data of a page whose header is at head and deciphers it in
  // place; with known true the checksum is taken as matching.
  bool CheckPage(const std::uint8_t* head, PageHeader& header, std::uint8_t* data, int dataSize,
                 bool skipDecryption, const std::string* key, bool known = false);
  // Whether the page's bytes in the store file were checked whole (or
  // written whole by this process) and not changed since.
  bool Verified(std::int32_t pageNo) const {
    return static_cast<std::size_t>(pageNo) < verified_.size() &&
           verified_[static_cast<std::size_t>(pageNo)];
  }
  // Clearing the flag keeps what was known of the page's encryption.
  void SetVerified(std::int32_t pageNo, bool verified);
  // Sets the flag, with whether the page is stored plain (from its header).
  void SetVerifiedAs(std::int32_t pageNo, bool plain);
  std::uint32_t HeaderChecksum() const;
  bool Encode(std::uint8_t encryption, const std::string& key, std::uint8_t* data, int size);

  std::unique_ptr<TESFSHugeFile> file_;
  std::string fileName_;
  bool inMemory_;
  std::array<std::uint8_t, kHeaderSize> header_{};
  bool readOnly_ = false;
  bool exclusive_ = false;
  std::string pageKey_;
  std::string password_;
  int lastError_ = 0;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> plain_;
  std::vector<std::uint8_t> heads_;
  std::vector<TIoPiece> pieces_;
  std::vector<std::uint8_t*> bodies_;
  std::vector<std::uint8_t> image_backup_;
  std::vector<std::uint8_t> spillRun_;  // kept: a fresh buffer per spill costs page faults
  // Changed pages (whole images) not yet in the store file; nullptr journal
  // for stores that are never written back (memory, read-only).
  std::unique_ptr<TStoreJournal> journal_;
  std::map<std::int32_t, std::vector<std::uint8_t>> dirty_;
  std::size_t dirtyBytes_ = 0;
  std::vector<std::vector<std::uint8_t>> spare_;  // images of spilled pages, to reuse
  bool headerDirty_ = false;
  std::size_t maxDirtyBytes_ = 0;
  // Pages below the committed count whose image is in the journal (slot 0:
  // the header), and the ones a spill is about to save.
  std::vector<bool> journaled_;
  std::vector<bool> releasedSinceCommit_;
  std::vector<std::int32_t> toJournal_;
  // Pages whose checksum need not be checked again while this store is open:
  // only this process writes the file (it holds the lock), so a page checked
  // once stays good until it is changed, and every change clears its flag.
  std::vector<bool> verified_;
  // By page, where verified: stored plain (so a read in place need not look
  // at its header again).
  std::vector<bool> verifiedPlain_;
  std::int64_t committedSize_ = 0;
  std::int32_t committedPages_ = 0;
};

// Checksum of a page's data by kind: XOR words (0), CRC-16/ARC (1), else 0.
std::uint32_t PageChecksum(std::uint8_t kind, const std::uint8_t* data, std::size_t length);

}  // namespace velmora::sfs
