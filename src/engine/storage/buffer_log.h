// TaaBufferLogArray: the write log of one open table. Record and BLOB writes
// are queued here and written out in one pass when the log is due (10,000
// entries, a twentieth of the available memory, or an entry older than one
// second). Only the newest entry of each record is written, and writes to
// neighbouring records are joined into one large write.
// TaaBuffersArray owns the entries' data: copied records go into large arena
// chunks (no allocation per record, and records added one after another lie
// side by side, so a flush writes them straight from the arena).
// Owned by the table manager and used under its lock; the file objects
// belong to the table's plain file system. Flush throws EStorageError.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

class TAbstractFile;

class TaaBuffersArray {
 public:
  static constexpr std::size_t kArenaChunk = 4 << 20;
  static constexpr std::size_t kKeptChunks = 4;
  static constexpr std::size_t kFaultStep = 256 << 10;

  std::int32_t Add(const std::uint8_t* data, std::int32_t size);  // copies
  std::int32_t Take(std::unique_ptr<std::uint8_t[]> data, std::int32_t size);
  const std::uint8_t* Data(std::int32_t i) const { return data_[static_cast<std::size_t>(i)]; }
  std::int32_t SizeOf(std::int32_t i) const { return sizes_[static_cast<std::size_t>(i)]; }
  std::int64_t TotalBytes() const { return total_; }
  void Clear();

 private:
  std::int32_t Push(const std::uint8_t* data, std::int32_t size);

  // A fresh arena chunk: a spare one, else new memory.
  std::unique_ptr<std::uint8_t[]> NewArenaChunk();

  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;  // arena and taken blocks
  std::vector<bool> standard_;  // by chunk: an arena chunk of kArenaChunk bytes
  // Arena chunks of earlier rounds, kept so that a stream of changes does
  // not fault in and clear fresh memory for every few thousand records.
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
  std::size_t chunkUsed_ = 0;      // bytes used in the last arena chunk
  std::size_t chunkCapacity_ = 0;  // size of the last arena chunk; 0: none open
  std::size_t chunkFaulted_ = 0;   // bytes of it faulted in
  std::vector<const std::uint8_t*> data_;
  std::vector<std::int32_t> sizes_;
  std::int64_t total_ = 0;
};

// A run of BLOB data blocks: start block and block count.
using BlobRun = std::pair<std::int32_t, std::int32_t>;

class TaaBufferLogArray {
 public:
  static constexpr std::int32_t kMaxEntries = 10'000;
  static constexpr std::uint32_t kMaxAgeMs = 1000;
  static constexpr std::int64_t kStagingBytes = 4 << 20;

  enum class Kind : std::uint8_t { kRecord = 0, kBlob = 1 };

  TaaBufferLogArray(TAbstractFile* dat, TAbstractFile* bdf, std::int64_t dataStart,
                    std::int32_t recordSize, std::int32_t blobBlockSize);

  void SetFiles(TAbstractFile* dat, TAbstractFile* bdf) {
    dat_ = dat;
    bdf_ = bdf;
  }
  void SetLayout(std::int64_t dataStart, std::int32_t recordSize) {
    dataStart_ = dataStart;
    recordSize_ = recordSize;
  }

  void AddRecord(std::int32_t recordNumber, const std::uint8_t* record);
  void AddBlob(std::unique_ptr<std::uint8_t[]> data, std::int32_t size, std::vector<BlobRun> runs);

  bool Due() const;
  bool FlushIfDue();
  // Writes every entry out; records numbered recordLimit or above no longer
  // exist and are skipped.
  void Flush(std::int32_t recordLimit = INT32_MAX);
  // Writes the records numbered from..to-1 (and the BLOB entries when asked)
  // without removing anything from the log.
  void WriteOut(std::int32_t from, std::int32_t to, bool blobs);
  // Removes every entry without writing.
  void Discard() { Clear(); }
  // Numbers of the records queued whose number is below the limit, ascending.
  std::vector<std::int32_t> QueuedRecords(std::int32_t below) const;
  // The newest queued version of a record, or nullptr.
  const std::uint8_t* FindRecord(std::int32_t recordNumber) const;
  // Whether any of records first..first+count-1 is queued.
  bool HoldsAnyRecord(std::int32_t first, std::int32_t count) const;
  // Lays the newest queued versions of records first..first+count-1 over dest.
  void Overlay(std::int32_t first, std::int32_t count, std::uint8_t* dest) const;

  std::int32_t EntryCount() const { return static_cast<std::int32_t>(entries_.size()); }
  bool Empty() const { return entries_.empty(); }
  // Write calls made on the files since the log was made.
  std::int64_t WriteCalls() const { return writeCalls_; }

 private:
  struct Entry {
    std::uint32_t time;
    std::int32_t recordNumber;
    Kind kind;
    std::int32_t buffer;
    std::vector<BlobRun> runs;
  };

  void StageRecord(std::int64_t at, const std::uint8_t* data);
  void WriteStaging();
  void Clear();

  TAbstractFile* dat_;
  TAbstractFile* bdf_;
  std::int64_t dataStart_;
  std::int32_t recordSize_;
  std::int32_t blobBlockSize_;
  std::int64_t byteLimit_;
  std::vector<Entry> entries_;
  TaaBuffersArray buffers_;
  std::unordered_map<std::int32_t, std::int32_t> newest_;  // record number -> entry
  // The run of neighbouring records waiting to be written: straight from the
  // arena while their data lies side by side there, else copied to staging_.
  std::vector<std::uint8_t> staging_;
  std::int64_t stagingStart_ = 0;
  const std::uint8_t* runData_ = nullptr;
  std::int64_t runBytes_ = 0;
  bool runStaged_ = false;
  std::int64_t writeCalls_ = 0;
};

}  // namespace velmora
