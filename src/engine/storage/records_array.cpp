#include "engine/storage/records_array.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/storage/storage_error.h"
#include "engine/storage/system_info.h"

namespace velmora {

namespace {
constexpr std::int64_t kChunkBytes = 1 << 20;
// What one read of records not in sequence brings in: a keyed lookup of a
// large table reads little more than the records it compares.
constexpr std::int64_t kBlockBytes = 4 << 10;
// Records of a few KB each take a few hundred nanoseconds of work in a scan:
// two records ahead covers one memory latency.
constexpr std::int32_t kPrefetchDistance = 2;
// A read into fresh memory this long faults its pages in first, in one call.
constexpr std::size_t kPrefaultMinBytes = 256 << 10;
// The first slab for copies of blocks read in place; later ones double up
// to 16 times this.
constexpr std::size_t kFirstCopySlabBytes = 64 << 10;

// Memory of the page's own, not cleared: every byte is written before it is
// read.
std::unique_ptr<std::uint8_t[]> OwnMemory(std::size_t bytes) {
  try {
    return std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
  } catch (const std::bad_alloc&) {
    RaiseStorageError("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
  }
}

}  // namespace

TRecordsPage::TRecordsPage(std::int32_t size) : recordSize(size) {}

void TRecordsPage::SetMaxRecordCount(std::int32_t newCapacity) {
  if (newCapacity < 0)
    RaiseStorageError("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
  capacity = newCapacity;
  recordsPerChunk_ = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(kChunkBytes / std::max(recordSize, 1), 1, std::max(capacity, 1)));
  recordsPerBlock_ = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(kBlockBytes / std::max(recordSize, 1), 1, recordsPerChunk_));
  recordsPerChunk_ -= recordsPerChunk_ % recordsPerBlock_;  // blocks never straddle chunks
  chunks_.clear();
  unfaulted_.clear();
  ForgetViews();
  mapTried_.clear();
  revisited_.clear();
  loaded_.clear();
  count = std::min(count, capacity);
}

void TRecordsPage::Reset(std::int32_t number, std::int32_t first) {
  pageNumber = number;
  firstRecord = first;
  count = 0;
  useCount = 0;
  lastIndex_ = -2;
  lastAccess = TickCount();
  loaded_.clear();
  ForgetViews();
  mapTried_.clear();
  revisited_.clear();
  recordsRead = 0;
}

void TRecordsPage::Free() {
  pageNumber = -1;
  count = 0;
  useCount = 0;
  loaded_.clear();
  ForgetViews();
  mapTried_.clear();
  revisited_.clear();
}

std::uint8_t* TRecordsPage::Chunk(std::size_t chunk) {
  if (chunks_.size() <= chunk) chunks_.resize(chunk + 1);
  if (unfaulted_.size() <= chunk) unfaulted_.resize(chunk + 1, 0);
  auto& memory = chunks_[chunk];
  if (!memory) {
    unfaulted_[chunk] = 1;
    memory = OwnMemory(static_cast<std::size_t>(recordsPerChunk_) *
                       static_cast<std::size_t>(recordSize));
  }
  return memory.get();
}

const std::uint8_t* TRecordsPage::Slot(std::int32_t index) {
  const auto block = static_cast<std::size_t>(index / recordsPerBlock_);
  if (block < views_.size() && views_[block] != nullptr) {
    return views_[block] +
           static_cast<std::size_t>(index % recordsPerBlock_) * static_cast<std::size_t>(recordSize);
  }
  return Chunk(static_cast<std::size_t>(index / recordsPerChunk_)) +
         static_cast<std::size_t>(index % recordsPerChunk_) * static_cast<std::size_t>(recordSize);
}

std::uint8_t* TRecordsPage::WritableSlot(std::int32_t index, bool overwritten) {
  const auto block = static_cast<std::size_t>(index / recordsPerBlock_);
  const std::size_t within =
      static_cast<std::size_t>(index % recordsPerBlock_) * static_cast<std::size_t>(recordSize);
  if (block < copied_.size() && copied_[block] != nullptr) return copied_[block] + within;
  if (block < views_.size() && views_[block] != nullptr) {
    // A block read in place moves into the page's own memory before one of
    // its records changes. The copies of such blocks lie side by side in
    // memory faulted in ahead: the chunk's memory at the block's place would
    // cost fresh pages for each changed record, and an update by key changes
    // one record here and one there.
    const std::int32_t blockFirst = static_cast<std::int32_t>(block) * recordsPerBlock_;
    const std::int32_t held = std::clamp(count - blockFirst, 0, recordsPerBlock_);
    std::uint8_t* copy = CopyBlockSpace();
    const std::size_t bytes = static_cast<std::size_t>(held) * static_cast<std::size_t>(recordSize);
    if (!overwritten) {
      std::memcpy(copy, views_[block], bytes);
    } else {
      // The rest of the block around the record; for a block of one record,
      // nothing.
      const std::size_t after = within + static_cast<std::size_t>(recordSize);
      std::memcpy(copy, views_[block], within);
      if (after < bytes) std::memcpy(copy + after, views_[block] + after, bytes - after);
    }
    if (copied_.size() <= block) copied_.resize(block + 1, nullptr);
    copied_[block] = copy;
    views_[block] = copy;
    return copy + within;
  }
  return Chunk(static_cast<std::size_t>(index / recordsPerChunk_)) +
         static_cast<std::size_t>(index % recordsPerChunk_) * static_cast<std::size_t>(recordSize);
}

std::uint8_t* TRecordsPage::CopyBlockSpace() {
  const std::size_t blockBytes =
      static_cast<std::size_t>(recordsPerBlock_) * static_cast<std::size_t>(recordSize);
  while (copySlab_ < copySlabs_.size() && copySlabUsed_ + blockBytes > copySlabs_[copySlab_].Size) {
    ++copySlab_;
    copySlabUsed_ = 0;
  }
  if (copySlab_ == copySlabs_.size()) {
    // Slabs grow, so that a few changes cost little and many few faults.
    const std::size_t size =
        std::max(blockBytes, kFirstCopySlabBytes << std::min<std::size_t>(copySlabs_.size(), 4));
    CopySlab slab;
    slab.Memory = OwnMemory(size);
    slab.Size = size;
    PrefaultMemory(slab.Memory.get(), size);
    copySlabs_.push_back(std::move(slab));
    copySlabUsed_ = 0;
  }
  std::uint8_t* at = copySlabs_[copySlab_].Memory.get() + copySlabUsed_;
  copySlabUsed_ += blockBytes;
  return at;
}

void TRecordsPage::ForgetViews() {
  views_.clear();
  copied_.clear();
  // The slabs stay for the page's next records, their memory faulted in.
  copySlab_ = 0;
  copySlabUsed_ = 0;
}

bool TRecordsPage::MapChunk(std::int32_t index) {
  const std::int32_t chunk = index / recordsPerChunk_;
  const std::int32_t chunkFirst = chunk * recordsPerChunk_;
  const std::int32_t records = std::min(recordsPerChunk_, count - chunkFirst);
  if (source_ == nullptr || records <= 0) return false;
  const auto c = static_cast<std::size_t>(chunk);
  if (mapTried_.size() <= c) mapTried_.resize(c + 1, 0);
  if (mapTried_[c] != 0) return false;
  mapTried_[c] = 1;
  // A chunk is mapped once, before any of it was loaded.
  const std::int32_t firstBlock = chunkFirst / recordsPerBlock_;
  const std::int32_t lastBlock = (chunkFirst + records - 1) / recordsPerBlock_;
  if (loaded_.size() <= static_cast<std::size_t>(lastBlock))
    loaded_.resize(static_cast<std::size_t>(lastBlock) + 1, 0);
  for (std::int32_t b = firstBlock; b <= lastBlock; ++b) {
    if (loaded_[static_cast<std::size_t>(b)] != 0) return false;
  }
  const std::uint8_t* view = source_->MapRecords(firstRecord + chunkFirst, records);
  if (view == nullptr) return false;
  // Memory the chunk held for an earlier page goes back: the mapping serves it.
  if (c < chunks_.size()) chunks_[c].reset();
  if (views_.size() <= static_cast<std::size_t>(lastBlock))
    views_.resize(static_cast<std::size_t>(lastBlock) + 1, nullptr);
  // Blocks holding a record changed since the file was written are loaded
  // when asked for.
  for (std::int32_t b = firstBlock; b <= lastBlock; ++b) {
    const std::int32_t blockFirst = b * recordsPerBlock_;
    const std::int32_t held = std::min(recordsPerBlock_, count - blockFirst);
    if (source_->HasNewerRecords(firstRecord + blockFirst, held)) continue;
    loaded_[static_cast<std::size_t>(b)] = 1;
    views_[static_cast<std::size_t>(b)] =
        view + static_cast<std::size_t>(blockFirst - chunkFirst) * recordSize;
  }
  return BlockLoaded(index);
}

bool TRecordsPage::HoldsLoaded(std::int32_t recordNumber) const {
  const std::int64_t index = static_cast<std::int64_t>(recordNumber) - firstRecord;
  return index >= 0 && index < count && BlockLoaded(static_cast<std::int32_t>(index));
}

bool TRecordsPage::BlockLoaded(std::int32_t index) const {
  const auto block = static_cast<std::size_t>(index / recordsPerBlock_);
  return block < loaded_.size() && loaded_[block] != 0;
}

void TRecordsPage::EnsureLoaded(std::int32_t index) {
  const std::int32_t block = index / recordsPerBlock_;
  if (static_cast<std::size_t>(block) >= loaded_.size())
    loaded_.resize(static_cast<std::size_t>(block) + 1, 0);
  if (loaded_[static_cast<std::size_t>(block)] != 0) return;
  if (MapChunk(index)) return;
  // After the block before it, the reads go in sequence: the rest of the
  // chunk comes in the same read. So it does when reads come back to a chunk
  // out of sequence (the probes of key searches over a table that is copied
  // out, not mapped): one read of the rest costs less than one per record.
  std::int32_t lastBlock = block;
  const auto chunkNumber = static_cast<std::size_t>(index / recordsPerChunk_);
  if (revisited_.size() <= chunkNumber) revisited_.resize(chunkNumber + 1, 0);
  const bool again = revisited_[chunkNumber] != 0;
  revisited_[chunkNumber] = 1;
  if (again || (block > 0 && loaded_[static_cast<std::size_t>(block) - 1] != 0)) {
    const std::int32_t chunkEnd = (index / recordsPerChunk_ + 1) * recordsPerChunk_;
    const std::int32_t lastRecord = std::min(chunkEnd, count) - 1;
    const std::int32_t limit = std::max(lastRecord / recordsPerBlock_, block);
    if (loaded_.size() <= static_cast<std::size_t>(limit))
      loaded_.resize(static_cast<std::size_t>(limit) + 1, 0);
    while (lastBlock < limit && loaded_[static_cast<std::size_t>(lastBlock) + 1] == 0) ++lastBlock;
  }
  const std::int32_t from = block * recordsPerBlock_;
  const std::int32_t to = std::min((lastBlock + 1) * recordsPerBlock_, count);
  if (to > from) {
    if (source_ == nullptr) RaiseStorageError("TRecordsPage.GetRecordPtr - Cannot find record");
    std::uint8_t* target = WritableSlot(from);
    // Only memory never used before: faulting in pages already there costs
    // the kernel a walk for nothing.
    const auto chunk = static_cast<std::size_t>(from / recordsPerChunk_);
    const auto bytes = static_cast<std::size_t>(to - from) * static_cast<std::size_t>(recordSize);
    if (lastBlock > block && unfaulted_[chunk] != 0 && bytes >= kPrefaultMinBytes) {
      PrefaultMemory(target, bytes);
      unfaulted_[chunk] = 0;
    }
    source_->LoadRecords(firstRecord + from, to - from, target);
    recordsRead += to - from;
  }
  for (std::int32_t b = block; b <= lastBlock; ++b) loaded_[static_cast<std::size_t>(b)] = 1;
}

void TRecordsPage::ReadRecords(TRecordSource& source, std::int32_t n) {
  if (n > capacity) RaiseStorageError("TRecordsPage.ReadRecords - Cannot read so many records.");
  source_ = &source;
  loaded_.clear();
  ForgetViews();
  mapTried_.clear();
  revisited_.clear();
  count = n;
}

std::int32_t TRecordsPage::Index(std::int32_t recordNumber) const {
  const std::int64_t index = static_cast<std::int64_t>(recordNumber) - firstRecord;
  if (index < 0 || index >= count)
    RaiseStorageError("TRecordsPage.GetRecordPtr - Cannot find record");
  return static_cast<std::int32_t>(index);
}

std::uint8_t* TRecordsPage::RecordToOverwrite(std::int32_t recordNumber) {
  const std::int32_t i = Index(recordNumber);
  ++useCount;
  EnsureLoaded(i);
  lastIndex_ = i;
  return WritableSlot(i, true);
}

void TRecordsPage::TakeChangedRecord(std::int32_t recordNumber, const std::uint8_t* record) {
  // A block not read yet is read from the source, with the change, when
  // first asked for.
  const std::int32_t i = Index(recordNumber);
  if (BlockLoaded(i)) {
    std::memcpy(WritableSlot(i, true), record, static_cast<std::size_t>(recordSize));
  }
}

const std::uint8_t* TRecordsPage::GetRecordPtr(std::int32_t recordNumber) {
  const std::int32_t i = Index(recordNumber);
  ++useCount;
  EnsureLoaded(i);
  // Sequential reads ask for a record a few places ahead, its first bytes and
  // its trailer, so that the memory latency overlaps this record's work. (In
  // a helper function the compiler may drop the hints as having no effect.)
  if (i == lastIndex_ + 1 && i + kPrefetchDistance < count && BlockLoaded(i + kPrefetchDistance)) {
    const std::uint8_t* ahead = Slot(i + kPrefetchDistance);
    __builtin_prefetch(ahead);
    if (trailerOffset > 0 && trailerOffset < recordSize) __builtin_prefetch(ahead + trailerOffset);
  }
  lastIndex_ = i;
  return Slot(i);
}

void TRecordsPage::AppendRecord(const std::uint8_t* record) {
  if (count >= capacity) RaiseStorageError("TRecordsPage.AppendRecord - Page overflow.");
  // A record joining records already in memory is copied beside them; one in
  // a block not read yet is read with that block when first asked for (the
  // write log has it until the file does), so appends alone copy nothing here.
  if (BlockLoaded(count)) {
    std::memcpy(WritableSlot(count), record, static_cast<std::size_t>(recordSize));
  }
  ++count;
  lastAccess = TickCount();
}

void TRecordsPage::DeleteLastRecord() {
  if (count <= 0) RaiseStorageError("TRecordsPage.DeleteLastRecord - Page is already empty.");
  --count;
}

void TRecordsPage::CopyRecordTo(std::int32_t recordNumber, std::uint8_t* target) {
  const std::int64_t index = static_cast<std::int64_t>(recordNumber) - firstRecord;
  if (index < 0) RaiseStorageError("TRecordsPage.CopyRecords - StartRecNo is not in this page.");
  if (index >= count)
    RaiseStorageError("TRecordsPage.CopyRecords - Copy more records than available.");
  EnsureLoaded(static_cast<std::int32_t>(index));
  std::memmove(target, Slot(static_cast<std::int32_t>(index)),
               static_cast<std::size_t>(recordSize));
}

TaaRecordsArray::TaaRecordsArray(TRecordSource& source, std::int32_t recordSize,
                                 std::int32_t expectedCount, bool cacheDisabled)
    : source_(source),
      recordSize_(recordSize),
      expectedCount_(expectedCount),
      cacheDisabled_(cacheDisabled) {
  Size(true);
}

void TaaRecordsArray::Size(bool allowLarge) {
  const std::int32_t records = source_.RecordCount();
  bool large = allowLarge && !cacheDisabled_ && !largeDropped_;
  if (large) {
    const std::int64_t budget = AvailablePhysicalMemory() / 3 / std::max(recordSize_, 1);
    if (budget < records) large = false;
  }
  if (large) {
    const std::int64_t perPage = expectedCount_ == -1
                                     ? kDefaultLargePage
                                     : std::max<std::int64_t>(expectedCount_ / 3 + 1, 1);
    recordsPerPage_ = static_cast<std::int32_t>(std::min<std::int64_t>(perPage, INT32_MAX / 2));
    if (static_cast<std::int64_t>(kLargeSlots) * recordsPerPage_ < records) large = false;
  }
  large_ = large;
  if (!large) recordsPerPage_ = 1;
  for (const auto& page : slots_) {
    if (page) recordsRead_ += page->recordsRead;
  }
  lastPage_ = nullptr;
  slots_.clear();
  slots_.resize(static_cast<std::size_t>(large ? kLargeSlots : kSmallSlots));
  map_.Clear();
  appendSlot_ = -1;
  unloadNeeded_ = false;
}

bool TaaRecordsArray::AnyLocked() const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [](const auto& page) { return page && page->lockCount > 0; });
}

void TaaRecordsArray::DropLargeModeIfNeeded() {
  if (!unloadNeeded_ || !large_ || AnyLocked()) return;
  largeDropped_ = true;
  Size(false);
}

void TaaRecordsArray::Invalidate() {
  const bool wasDropped = largeDropped_;
  Size(!wasDropped);
}

TRecordsPage* TaaRecordsArray::PageInCache(std::int32_t pageNumber, std::int32_t* slotOut) {
  const std::int32_t slot = map_.Value(pageNumber);
  if (slot < 0) return nullptr;
  if (slotOut != nullptr) *slotOut = slot;
  return slots_[static_cast<std::size_t>(slot)].get();
}

TRecordsPage* TaaRecordsArray::ChoosePage(std::int32_t pageNumber, std::int32_t* slotOut) {
  const std::uint32_t now = TickCount();
  std::int32_t chosen = -1;
  for (std::int32_t i = 0; i < SlotCount(); ++i) {
    if (i == appendSlot_) continue;
    auto& page = slots_[static_cast<std::size_t>(i)];
    if (!page) {
      page = std::make_unique<TRecordsPage>(recordSize_);
      page->SetMaxRecordCount(recordsPerPage_);
      page->trailerOffset = trailerOffset_;
      chosen = i;
      break;
    }
    if (page->lockCount > 0) continue;
    if (page->pageNumber == -1) {
      chosen = i;
      break;
    }
    if (chosen < 0) {
      chosen = i;
      continue;
    }
    const TRecordsPage& best = *slots_[static_cast<std::size_t>(chosen)];
    if (now - page->lastAccess > kIdleMs &&
        static_cast<std::int32_t>(page->lastAccess - best.lastAccess) < 0) {
      chosen = i;
    }
  }
  if (chosen < 0) RaiseStorageError("TaaRecordsArray.GetPageToUse - There are no free pages.");
  lastPage_ = nullptr;
  TRecordsPage* page = slots_[static_cast<std::size_t>(chosen)].get();
  if (page->pageNumber >= 0) {
    // Whatever the page held leaves the map, even if it was never read.
    if (map_.Value(page->pageNumber) == chosen) map_.Delete(page->pageNumber);
    if (page->useCount > 0) unloadNeeded_ = true;
  }
  recordsRead_ += page->recordsRead;
  page->Reset(pageNumber, pageNumber * recordsPerPage_);
  map_.Add(pageNumber, chosen);
  if (slotOut != nullptr) *slotOut = chosen;
  return page;
}

TRecordsPage* TaaRecordsArray::LoadPage(std::int32_t pageNumber, std::int32_t* slotOut) {
  if (TRecordsPage* cached = PageInCache(pageNumber, slotOut)) return cached;
  TRecordsPage* page = ChoosePage(pageNumber, slotOut);
  const std::int64_t first = static_cast<std::int64_t>(pageNumber) * recordsPerPage_;
  const std::int64_t records = source_.RecordCount();
  const std::int64_t n = std::clamp<std::int64_t>(records - first, 0, recordsPerPage_);
  try {
    page->ReadRecords(source_, static_cast<std::int32_t>(n));
  } catch (...) {
    map_.Delete(pageNumber);
    page->Free();
    throw;
  }
  return page;
}

void TaaRecordsArray::PrepareAppendPage() {
  EnsureAppendPage();
}

void TaaRecordsArray::EnsureAppendPage() {
  if (appendSlot_ >= 0) return;
  const std::int32_t records = source_.RecordCount();
  if (static_cast<std::int64_t>(SlotCount()) * recordsPerPage_ < records) {
    unloadNeeded_ = true;
    DropLargeModeIfNeeded();
  }
  const std::int32_t lastPage = records > 0 ? (records - 1) / recordsPerPage_ : 0;
  std::int32_t slot = -1;
  LoadPage(lastPage, &slot);
  appendSlot_ = slot;
}

void TaaRecordsArray::RecordChanged(std::int32_t recordNumber, const std::uint8_t* record) {
  GetRecord(recordNumber);
  lastPage_->TakeChangedRecord(recordNumber, record);
}

const std::uint8_t* TaaRecordsArray::GetRecord(std::int32_t recordNumber) {
  // Reads mostly stay on the page of the read before.
  if (lastPage_ != nullptr && recordNumber >= lastPage_->firstRecord &&
      recordNumber - lastPage_->firstRecord < lastPage_->count) {
    return lastPage_->GetRecordPtr(recordNumber);
  }
  EnsureAppendPage();
  if (recordNumber < 0) RaiseStorageError("TRecordsPage.GetRecordPtr - Cannot find record");
  TRecordsPage* page = LoadPage(recordNumber / recordsPerPage_, nullptr);
  page->lastAccess = TickCount();
  const std::uint8_t* record = page->GetRecordPtr(recordNumber);
  lastPage_ = page;
  return record;
}

void TaaRecordsArray::CopyRecord(std::int32_t recordNumber, std::uint8_t* dest) {
  // A record read back right after it was posted is taken from the write
  // log: bringing it into the cache would fault in fresh memory for a copy
  // that is seldom read again before it is written out.
  if (recordNumber >= 0 && recordNumber < source_.RecordCount() &&
      source_.HasNewerRecords(recordNumber, 1) && !HoldsLoaded(recordNumber)) {
    source_.LoadRecords(recordNumber, 1, dest);
    return;
  }
  std::memcpy(dest, GetRecord(recordNumber), static_cast<std::size_t>(recordSize_));
}

bool TaaRecordsArray::HoldsLoaded(std::int32_t recordNumber) {
  if (recordNumber < 0) return false;
  const TRecordsPage* page = PageInCache(recordNumber / recordsPerPage_, nullptr);
  return page != nullptr && page->HoldsLoaded(recordNumber);
}

void TaaRecordsArray::Append(const std::uint8_t* record) {
  DropLargeModeIfNeeded();
  EnsureAppendPage();
  TRecordsPage* page = slots_[static_cast<std::size_t>(appendSlot_)].get();
  if (page->count >= page->capacity) {
    std::int32_t slot = -1;
    const std::int32_t next = page->pageNumber + 1;
    appendSlot_ = -1;  // the full page may now be reused like any other
    page = ChoosePage(next, &slot);
    page->ReadRecords(source_, 0);  // the page reads its appended records from the source
    appendSlot_ = slot;
  }
  page->AppendRecord(record);
}

void TaaRecordsArray::DeleteRecord(std::int32_t recordNumber) {
  EnsureAppendPage();
  const std::int32_t last = source_.RecordCount();  // number of the old last record
  TRecordsPage* appendPage = slots_[static_cast<std::size_t>(appendSlot_)].get();
  if (recordNumber != last) {
    if (TRecordsPage* page = PageInCache(recordNumber / recordsPerPage_, nullptr)) {
      const std::int64_t index = static_cast<std::int64_t>(recordNumber) - page->firstRecord;
      if (index >= 0 && index < page->count) {
        appendPage->CopyRecordTo(last, page->RecordToOverwrite(recordNumber));
      }
    }
  }
  appendPage->DeleteLastRecord();
  if (appendPage->count == 0 && appendPage->pageNumber > 0) {
    const std::int32_t previous = appendPage->pageNumber - 1;
    map_.Delete(appendPage->pageNumber);
    lastPage_ = nullptr;
    appendPage->Free();
    appendSlot_ = -1;
    std::int32_t slot = -1;
    LoadPage(previous, &slot);
    appendSlot_ = slot;
  }
}

void TaaRecordsArray::LockRecordPage(std::int32_t recordNumber) {
  GetRecord(recordNumber);
  TRecordsPage* page = PageInCache(recordNumber / recordsPerPage_, nullptr);
  if (page == nullptr)
    RaiseStorageError("TaaRecordsArray.LockRecordPage - Page is already unloaded.");
  ++page->lockCount;
}

void TaaRecordsArray::UnlockRecordPage(std::int32_t recordNumber) {
  TRecordsPage* page = PageInCache(recordNumber / recordsPerPage_, nullptr);
  if (page == nullptr)
    RaiseStorageError("TaaRecordsArray.UnlockRecordPage - Page is already unloaded.");
  if (page->lockCount > 0) --page->lockCount;
}

std::int64_t TaaRecordsArray::RecordsRead() const {
  std::int64_t total = recordsRead_;
  for (const auto& page : slots_) {
    if (page) total += page->recordsRead;
  }
  return total;
}

std::int64_t TaaRecordsArray::CachedRecords() const {
  std::int64_t total = 0;
  for (const auto& page : slots_) {
    if (page && page->pageNumber >= 0) total += page->count;
  }
  return total;
}

}  // namespace velmora
