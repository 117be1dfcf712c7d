#include "engine/storage/buffer_log.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/storage/abstract_file.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/system_info.h"

namespace velmora {

std::int32_t TaaBuffersArray::Add(const std::uint8_t* data, std::int32_t size) {
  const auto bytes = static_cast<std::size_t>(std::max(size, 0));
  if (chunkCapacity_ == 0 || chunkCapacity_ - chunkUsed_ < bytes) {
    chunkCapacity_ = std::max(kArenaChunk, bytes);
    const bool standard = chunkCapacity_ == kArenaChunk;
    // A spare chunk's memory was faulted in on its first round.
    chunkFaulted_ = standard && !spare_.empty() ? chunkCapacity_ : 0;
    chunks_.push_back(standard ? NewArenaChunk()
                               : std::make_unique_for_overwrite<std::uint8_t[]>(chunkCapacity_));
    standard_.push_back(standard);
    chunkUsed_ = 0;
  }
  if (chunkUsed_ + bytes > chunkFaulted_) {
    // Fresh memory is faulted in a piece at a time, in one call each, as
    // the entries reach it: a few changes fault in little.
    const std::size_t upTo =
        std::min(chunkCapacity_, std::max(chunkUsed_ + bytes, chunkFaulted_ + kFaultStep));
    PrefaultMemory(chunks_.back().get() + chunkFaulted_, upTo - chunkFaulted_);
    chunkFaulted_ = upTo;
  }
  std::uint8_t* target = chunks_.back().get() + chunkUsed_;
  std::memcpy(target, data, bytes);
  chunkUsed_ += bytes;
  return Push(target, size);
}

std::unique_ptr<std::uint8_t[]> TaaBuffersArray::NewArenaChunk() {
  if (!spare_.empty()) {
    auto chunk = std::move(spare_.back());
    spare_.pop_back();
    return chunk;
  }
  return std::make_unique_for_overwrite<std::uint8_t[]>(kArenaChunk);
}

std::int32_t TaaBuffersArray::Take(std::unique_ptr<std::uint8_t[]> data, std::int32_t size) {
  const std::uint8_t* at = data.get();
  // A taken block goes before the open arena chunk so that chunk stays last.
  const std::size_t position = chunkCapacity_ == 0 ? chunks_.size() : chunks_.size() - 1;
  chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(position), std::move(data));
  standard_.insert(standard_.begin() + static_cast<std::ptrdiff_t>(position), false);
  return Push(at, size);
}

std::int32_t TaaBuffersArray::Push(const std::uint8_t* data, std::int32_t size) {
  data_.push_back(data);
  sizes_.push_back(size);
  total_ += size;
  return static_cast<std::int32_t>(data_.size() - 1);
}

void TaaBuffersArray::Clear() {
  // The open arena chunk stays for the next round of entries, and a few
  // more as spares, so a steady stream of changes does not fault in fresh
  // memory after every flush.
  std::unique_ptr<std::uint8_t[]> kept;
  if (chunkCapacity_ == kArenaChunk) {
    kept = std::move(chunks_.back());
    chunks_.pop_back();
    standard_.pop_back();
  }
  for (std::size_t i = 0; i < chunks_.size() && spare_.size() < kKeptChunks; ++i) {
    if (standard_[i]) spare_.push_back(std::move(chunks_[i]));
  }
  chunks_.clear();
  standard_.clear();
  chunkUsed_ = 0;
  chunkCapacity_ = 0;
  if (kept) {
    chunks_.push_back(std::move(kept));
    standard_.push_back(true);
    chunkCapacity_ = kArenaChunk;
  }
  data_.clear();
  sizes_.clear();
  total_ = 0;
}

TaaBufferLogArray::TaaBufferLogArray(TAbstractFile* dat, TAbstractFile* bdf, std::int64_t dataStart,
                                     std::int32_t recordSize, std::int32_t blobBlockSize)
    : dat_(dat),
      bdf_(bdf),
      dataStart_(dataStart),
      recordSize_(recordSize),
      blobBlockSize_(blobBlockSize),
      byteLimit_(AvailablePhysicalMemory() / 20 + 1) {}

void TaaBufferLogArray::AddRecord(std::int32_t recordNumber, const std::uint8_t* record) {
  const std::int32_t buffer = buffers_.Add(record, recordSize_);
  entries_.push_back({TickCount(), recordNumber, Kind::kRecord, buffer, {}});
  newest_[recordNumber] = static_cast<std::int32_t>(entries_.size() - 1);
}

void TaaBufferLogArray::AddBlob(std::unique_ptr<std::uint8_t[]> data, std::int32_t size,
                                std::vector<BlobRun> runs) {
  const std::int32_t buffer = buffers_.Take(std::move(data), size);
  entries_.push_back({TickCount(), -1, Kind::kBlob, buffer, std::move(runs)});
}

bool TaaBufferLogArray::Due() const {
  if (entries_.empty()) return false;
  if (buffers_.TotalBytes() >= byteLimit_) return true;
  if (static_cast<std::int32_t>(entries_.size()) >= kMaxEntries) return true;
  return TickCount() - entries_.front().time > kMaxAgeMs;
}

bool TaaBufferLogArray::FlushIfDue() {
  if (!Due()) return false;
  Flush();
  return true;
}

void TaaBufferLogArray::StageRecord(std::int64_t at, const std::uint8_t* data) {
  // A run straight from the arena ends only where the arena chunk does.
  const bool joins = runBytes_ > 0 && at == stagingStart_ + runBytes_ &&
                     (!runStaged_ || runBytes_ + recordSize_ <= kStagingBytes);
  if (!joins) {
    WriteStaging();
    stagingStart_ = at;
    runData_ = data;
    runBytes_ = recordSize_;
    runStaged_ = false;
    return;
  }
  if (!runStaged_ && data == runData_ + runBytes_) {
    runBytes_ += recordSize_;
    return;
  }
  if (!runStaged_) {
    staging_.assign(runData_, runData_ + runBytes_);
    runStaged_ = true;
  }
  staging_.insert(staging_.end(), data, data + recordSize_);
  runBytes_ += recordSize_;
}

void TaaBufferLogArray::WriteStaging() {
  if (runBytes_ == 0) return;
  dat_->SeekTo(stagingStart_);
  ++writeCalls_;
  const std::int64_t bytes = runBytes_;
  runBytes_ = 0;
  dat_->WriteBuffer(runStaged_ ? staging_.data() : runData_, bytes);
  staging_.clear();
  runStaged_ = false;
}

std::vector<std::int32_t> TaaBufferLogArray::QueuedRecords(std::int32_t below) const {
  std::vector<std::int32_t> numbers;
  for (const auto& [number, entry] : newest_) {
    if (number < below) numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

void TaaBufferLogArray::Flush(std::int32_t recordLimit) {
  if (entries_.empty()) return;
  WriteOut(0, recordLimit, true);
  Clear();
}

void TaaBufferLogArray::WriteOut(std::int32_t from, std::int32_t to, bool blobs) {
  if (entries_.empty()) return;
  runBytes_ = 0;
  runStaged_ = false;
  try {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      if (entry.kind == Kind::kRecord) {
        // Only the newest version of a record reaches the file.
        if (newest_.at(entry.recordNumber) != static_cast<std::int32_t>(i)) continue;
        if (entry.recordNumber < from || entry.recordNumber >= to) continue;
        const std::int64_t at =
            dataStart_ + static_cast<std::int64_t>(entry.recordNumber) * recordSize_;
        StageRecord(at, buffers_.Data(entry.buffer));
        continue;
      }
      if (!blobs) continue;
      WriteStaging();
      const std::uint8_t* data = buffers_.Data(entry.buffer);
      const std::int64_t available = buffers_.SizeOf(entry.buffer);
      std::int64_t offset = 0;
      for (const auto& [start, blocks] : entry.runs) {
        std::int64_t asked = static_cast<std::int64_t>(blocks) * blobBlockSize_;
        if (offset + asked > available) asked = std::max<std::int64_t>(available - offset, 0);
        bdf_->SeekTo(static_cast<std::int64_t>(start) * blobBlockSize_);
        ++writeCalls_;
        const std::int64_t written = bdf_->Write(data + offset, asked);
        if (written != asked) {
          RaiseStorageError(
              "TaaBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
              std::to_string(written) + ", bc = " + std::to_string(asked));
        }
        offset += asked;
      }
    }
    WriteStaging();
  } catch (...) {
    staging_.clear();
    runBytes_ = 0;
    runStaged_ = false;
    throw;
  }
}

void TaaBufferLogArray::Clear() {
  entries_.clear();
  if (entries_.capacity() > static_cast<std::size_t>(kMaxEntries) * 2) {
    std::vector<Entry>().swap(entries_);
  }
  buffers_.Clear();
  newest_.clear();
  std::vector<std::uint8_t>().swap(staging_);
}

const std::uint8_t* TaaBufferLogArray::FindRecord(std::int32_t recordNumber) const {
  auto it = newest_.find(recordNumber);
  if (it == newest_.end()) return nullptr;
  return buffers_.Data(entries_[static_cast<std::size_t>(it->second)].buffer);
}

bool TaaBufferLogArray::HoldsAnyRecord(std::int32_t first, std::int32_t count) const {
  if (newest_.empty() || count <= 0) return false;
  if (static_cast<std::size_t>(count) < newest_.size()) {
    for (std::int32_t i = 0; i < count; ++i) {
      if (newest_.contains(first + i)) return true;
    }
    return false;
  }
  return std::any_of(newest_.begin(), newest_.end(), [&](const auto& queued) {
    return queued.first >= first && queued.first - first < count;
  });
}

void TaaBufferLogArray::Overlay(std::int32_t first, std::int32_t count, std::uint8_t* dest) const {
  if (newest_.empty() || count <= 0) return;
  const auto size = static_cast<std::size_t>(recordSize_);
  if (static_cast<std::size_t>(count) < newest_.size()) {
    for (std::int32_t i = 0; i < count; ++i) {
      if (const std::uint8_t* data = FindRecord(first + i)) {
        std::memcpy(dest + static_cast<std::size_t>(i) * size, data, size);
      }
    }
    return;
  }
  for (const auto& [number, entry] : newest_) {
    if (number < first || number - first >= count) continue;
    std::memcpy(dest + static_cast<std::size_t>(number - first) * size,
                buffers_.Data(entries_[static_cast<std::size_t>(entry)].buffer), size);
  }
}

}  // namespace velmora
