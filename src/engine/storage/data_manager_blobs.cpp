// TVazuDataManager: BLOB values. Each record has one slot per BLOB field;
// values live in whole blocks of the .bdf file, the slots and the free list
// in the .bif file. Writes go through the write log as BLOB entries.
//
// Everything read from the two files is checked before use: a slot whose
// runs or sizes cannot be right is marked damaged and reading it fails, and
// a value whose check text differs after reading is an error, never data.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "engine/storage/blob_format.h"
#include "engine/storage/blob_packing.h"
#include "engine/storage/byte_io.h"
#include "engine/storage/check_text.h"
#include "engine/storage/data_manager.h"
#include "engine/storage/database_files.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/table_format.h"

namespace velmora {

namespace bf = blob_format;
using byte_io::Get;
using byte_io::Put;

namespace {

using CheckText = std::array<std::uint8_t, bf::kCheckTextBytes>;

const char kUnsupportedFormat[] =
    "Unsupported table format. Contact us at https://velmora.org/support to convert this table "
    "to a new format.";

[[noreturn]] void RaiseDamagedHeaderFile(const std::string& table) {
  RaiseStorageError("Error in TVazuDataManager.LoadBLOBHeaders - the BLOB header file of table \"" +
                    table + "\" is damaged.");
}

std::int64_t RunBlocks(const std::vector<BlobRun>& runs) {
  std::int64_t blocks = 0;
  for (const auto& run : runs) blocks += run.second;
  return blocks;
}

}  // namespace

// ---------------------------------------------------------------- slots

int TVazuDataManager::BlobOrdinal(int fieldNo, const char* operation) const {
  if (fieldNo < 0 || fieldNo >= FieldCount() ||
      !IsBlobType(fields_[static_cast<std::size_t>(fieldNo)].Type)) {
    RaiseStorageError(std::string("Error in TVazuDataManager.") + operation +
                      " - 0 pointer to pFieldHeader, fieldNum = ." + std::to_string(fieldNo));
  }
  int ordinal = 0;
  for (int i = 0; i < fieldNo; ++i) {
    if (IsBlobType(fields_[static_cast<std::size_t>(i)].Type)) ++ordinal;
  }
  return ordinal;
}

TBLOBHeader& TVazuDataManager::BlobSlotAt(int ordinal, std::int32_t recordNumber,
                                          const char* operation) {
  if (recordNumber < 0 || recordNumber >= blobRecordCount_) {
    RaiseStorageError(std::string("Error in TVazuDataManager.") + operation +
                      " - invalid record Number, recPos = " + std::to_string(recordNumber));
  }
  return blobHeaders_[blobMap_[recordNumber] + ordinal];
}

const TBLOBHeader& TVazuDataManager::BLOBSlot(int fieldNo, std::int32_t recordNumber) const {
  const int ordinal = BlobOrdinal(fieldNo, "BLOBSlot");
  return const_cast<TVazuDataManager*>(this)->BlobSlotAt(ordinal, recordNumber, "BLOBSlot");
}

void TVazuDataManager::ReleaseRuns(TBLOBHeader& slot) {
  // The runs of a damaged slot may overlap other values: they are never
  // reused. Others are free once the header file on disk no longer points
  // at them.
  if (!slot.Damaged) {
    blobRetiredRuns_.insert(blobRetiredRuns_.end(), slot.Runs.begin(), slot.Runs.end());
  }
  slot.Runs.clear();
  slot.PartsCount = 0;
  slot.StoredSize = 0;
  slot.PlainSize = 0;
  slot.Damaged = false;
  blobHeadersChanged_ = true;
}

bool TVazuDataManager::IsStreamGraphic(const TMemoryStream& stream) {
  const std::vector<std::uint8_t>& b = stream.Bytes();
  return b.size() >= static_cast<std::size_t>(bf::kGraphicMinSize) && b[0] == 1 && b[1] == 0 &&
         b[2] == 0 && b[3] == 1 && b[8] == 'B' && b[9] == 'M';
}

void TVazuDataManager::aaAddBLOBRecord() {
  std::lock_guard guard(lock_);
  if (blobMap_.Count() != blobRecordCount_) {
    RaiseStorageError(
        "TVazuDataManager.aaAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
  }
  blobMap_.Append(blobHeaders_.Count());
  blobHeaders_.AddEmpty(blobFieldsPerRecord_);
  ++blobRecordCount_;
  blobHeadersChanged_ = true;
}

void TVazuDataManager::aaDeleteBLOBRecord(std::int32_t recordNumber) {
  std::lock_guard guard(lock_);
  if (blobRecordCount_ <= 0) return;
  for (int k = 0; k < blobFieldsPerRecord_; ++k) {
    TBLOBHeader& slot = BlobSlotAt(k, recordNumber, "aaDeleteBLOBRecord");
    if (slot.StoredSize > 0 || slot.Damaged) ReleaseRuns(slot);
  }
  const std::int32_t last = blobRecordCount_ - 1;
  const std::int32_t lastFirst = blobMap_[last];
  if (recordNumber != last) {
    // The last record's slots move into the deleted record's place, as its
    // record does, so that no slot is left unused in memory.
    const std::int32_t first = blobMap_[recordNumber];
    for (int k = 0; k < blobFieldsPerRecord_; ++k) {
      blobHeaders_[first + k] = std::move(blobHeaders_[lastFirst + k]);
    }
  }
  blobMap_.Delete(last);
  if (lastFirst + blobFieldsPerRecord_ == blobHeaders_.Count()) {
    blobHeaders_.RemoveLast(blobFieldsPerRecord_);
  }
  --blobRecordCount_;
  blobHeadersChanged_ = true;
}

void TVazuDataManager::DeleteBLOBValue(int fieldNo, std::int32_t recordNumber) {
  std::lock_guard guard(lock_);
  const int ordinal = BlobOrdinal(fieldNo, "DeleteBLOBValue");
  if (blobRecordCount_ <= 0) return;
  ReleaseRuns(BlobSlotAt(ordinal, recordNumber, "DeleteBLOBValue"));
}

void TVazuDataManager::SyncBLOBRecordCount() {
  std::lock_guard guard(lock_);
  if (!hasBlobs_ || blobRecordCount_ == recordCount_) return;
  while (blobRecordCount_ > recordCount_) aaDeleteBLOBRecord(blobRecordCount_ - 1);
  while (blobRecordCount_ < recordCount_) aaAddBLOBRecord();
  ++changeCount_;
  FlushBuffers();
}

// ---------------------------------------------------------------- values

// Blocks are taken from the end of the free list backwards, splitting at most
// one run; what the free list cannot give comes from the end of the file.
std::vector<BlobRun> TVazuDataManager::AllocateBlocks(std::int64_t blocks) {
  std::vector<BlobRun> runs;
  std::int64_t needed = blocks;
  while (needed > 0 && blobFreeRuns_.Count() > 0) {
    BlobRun& run = blobFreeRuns_[blobFreeRuns_.Count() - 1];
    if (run.second <= needed) {
      runs.push_back(run);
      needed -= run.second;
      blobFreeRuns_.RemoveLast();
      continue;
    }
    const auto part = static_cast<std::int32_t>(needed);
    runs.emplace_back(run.first, part);
    run.first += part;
    run.second -= part;
    needed = 0;
  }
  if (needed > 0) {
    if (blobTotalBlocks_ + needed > INT32_MAX) {
      RaiseStorageError("Error in TVazuDataManager.aaWriteBLOBValue - the BLOB data file is full.");
    }
    runs.emplace_back(static_cast<std::int32_t>(blobTotalBlocks_),
                      static_cast<std::int32_t>(needed));
    blobTotalBlocks_ += needed;
  }
  blobHeadersChanged_ = true;
  return runs;
}

// ---- encryption of stored BLOB bytes: the one place where a table's cipher
// is applied to them. Encrypted tables are refused at open for now, so this
// fails, which the callers report as their decoding error.
bool TVazuDataManager::ChangeBlobEncryption(std::vector<std::uint8_t>& bytes, bool encipher) {
  try {
    if (encipher) {
      Cipher().Encipher(bytes.data(), bytes.size());
    } else {
      Cipher().Decipher(bytes.data(), bytes.size());
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TVazuDataManager::aaWriteBLOBValue(TMemoryStream* stream, int fieldNo,
                                        std::int32_t recordNumber) {
  std::lock_guard guard(lock_);
  if (blobRecordCount_ <= 0) return;
  const int ordinal = BlobOrdinal(fieldNo, "WriteBLOBValue");
  if (stream == nullptr) {
    RaiseStorageError("Error in TVazuDataManager.aaWriteBLOBValue - stream is not opened.");
  }
  TBLOBHeader& slot = BlobSlotAt(ordinal, recordNumber, "aaWriteBLOBValue");
  if (stream->Size() <= 0) {
    DeleteBLOBValue(fieldNo, recordNumber);
    return;
  }
  const std::vector<std::uint8_t>& all = stream->Bytes();
  const std::size_t skip = IsStreamGraphic(*stream) ? bf::kGraphicPrefixSize : 0;
  const std::uint8_t* plain = all.data() + skip;
  const std::size_t plainSize = all.size() - skip;
  if (plainSize + static_cast<std::size_t>(blobBlockSize_) > INT32_MAX) {
    RaiseStorageError("Error in TVazuDataManager.aaWriteBLOBValue - 0 pointer to buffer.");
  }
  const CheckText check = MakeCheckText({plain, plainSize});

  // Unpacked plain values go straight from the stream into the padded buffer.
  std::vector<std::uint8_t> stored;
  const bool direct = blobCompression_ == 0 && !encrypted_;
  if (blobCompression_ != 0) {
    if (!aaCompressBuffer(plain, plainSize, blobCompression_, stored) || stored.empty() ||
        stored.size() > INT32_MAX - static_cast<std::size_t>(blobBlockSize_)) {
      RaiseStorageError(
          "Error in TVazuDataManager.aaWriteBLOBValue - aaCompress compressing error! mode = " +
          std::to_string(blobCompression_) + ", tSize = " + std::to_string(plainSize) +
          ", hSize = " + std::to_string(stored.size()));
    }
  } else if (!direct) {
    stored.assign(plain, plain + plainSize);
  }
  if (encrypted_) {
    if (password_.empty()) {
      RaiseStorageError("Error in TVazuDataManager.aaWriteBLOBValue - no password specified.");
    }
    if (!ChangeBlobEncryption(stored, true)) {
      RaiseStorageError("Error in TVazuDataManager.aaWriteBLOBValue - decoding error.");
    }
  }
  const std::uint8_t* storedBytes = direct ? plain : stored.data();
  const std::size_t storedSize = direct ? plainSize : stored.size();

  const std::int64_t blocks =
      (static_cast<std::int64_t>(storedSize) + blobBlockSize_ - 1) / blobBlockSize_;
  const std::size_t padded =
      static_cast<std::size_t>(blocks) * static_cast<std::size_t>(blobBlockSize_);
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(padded);
  std::memcpy(buffer.get(), storedBytes, storedSize);
  std::memset(buffer.get() + storedSize, 0, padded - storedSize);

  std::vector<BlobRun> runs = AllocateBlocks(blocks);
  // The old runs keep the old value until the header file no longer points
  // at them; they are freed when it is saved.
  if (!slot.Damaged) {
    blobRetiredRuns_.insert(blobRetiredRuns_.end(), slot.Runs.begin(), slot.Runs.end());
  }
  slot.Runs = runs;
  slot.Damaged = false;
  slot.PartsCount = static_cast<std::int32_t>(runs.size());
  slot.StoredSize = static_cast<std::int32_t>(storedSize);
  slot.PlainSize = static_cast<std::int32_t>(plainSize);
  slot.CheckText = check;
  log_->AddBlob(std::move(buffer), static_cast<std::int32_t>(padded), std::move(runs));
  AutoFlush();
}

void TVazuDataManager::aaReadBLOBValue(TMemoryStream* stream, int fieldNo,
                                       std::int32_t recordNumber) {
  std::lock_guard guard(lock_);
  if (blobRecordCount_ <= 0) return;
  const int ordinal = BlobOrdinal(fieldNo, "ReadBLOBValue");
  if (stream == nullptr) {
    RaiseStorageError("Error in TVazuDataManager.aaReadBLOBValue - stream is not opened.");
  }
  stream->Clear();
  if (BlobSlotAt(ordinal, recordNumber, "aaReadBLOBValue").PartsCount == 0 &&
      !BlobSlotAt(ordinal, recordNumber, "aaReadBLOBValue").Damaged) {
    return;
  }
  if (!readOnly_ && log_ && !log_->Empty()) WriteHeadersAndCut(false);
  const TBLOBHeader& slot = BlobSlotAt(ordinal, recordNumber, "aaReadBLOBValue");
  const std::string crcError = "Error in TVazuDataManager.aaReadBLOBValue - crc error";
  if (slot.Damaged) RaiseStorageError(crcError);

  const std::int64_t bytes = RunBlocks(slot.Runs) * blobBlockSize_;
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(bytes));
  std::int64_t at = 0;
  for (const auto& [start, count] : slot.Runs) {
    const std::int64_t want = static_cast<std::int64_t>(count) * blobBlockSize_;
    bdf_->SeekTo(static_cast<std::int64_t>(start) * blobBlockSize_);
    // A data file cut short reads as what it holds; the check text decides.
    (void)bdf_->Read(stored.data() + at, want);
    at += want;
  }
  stored.resize(static_cast<std::size_t>(slot.StoredSize));
  if (encrypted_) {
    if (password_.empty()) {
      RaiseStorageError("Error in TVazuDataManager.aaReadBLOBValue - no password specified.");
    }
    if (!ChangeBlobEncryption(stored, false)) {
      RaiseStorageError("Error in TVazuDataManager.aaReadBLOBValue - decoding error.");
    }
  }
  std::vector<std::uint8_t> plain;
  if (blobCompression_ != 0) {
    const bool unpacked = version_ >= table_format::kConvertBelowVersion &&
                          aaDecompressBuffer(stored.data(), stored.size(), blobCompression_,
                                             static_cast<std::size_t>(slot.PlainSize), plain) &&
                          plain.size() == static_cast<std::size_t>(slot.PlainSize);
    if (!unpacked) {
      RaiseStorageError("Error in TVazuDataManager.aaReadBLOBValue - decompressing error, mode=" +
                        std::to_string(blobCompression_) + ".");
    }
  } else {
    if (slot.PlainSize > slot.StoredSize) RaiseStorageError(crcError);
    stored.resize(static_cast<std::size_t>(slot.PlainSize));
    plain = std::move(stored);
  }
  if (!CheckTextMatches(plain, slot.CheckText.data())) RaiseStorageError(crcError);
  stream->Assign(std::move(plain));
}

// ---------------------------------------------------------------- BLOB header file

std::vector<std::uint8_t> TVazuDataManager::BuildBLOBHeaderContent() {
  const std::int64_t slotArea =
      static_cast<std::int64_t>(blobRecordCount_) * blobFieldsPerRecord_ * bf::kSlotSize;
  std::int64_t offset = bf::kHeaderSize + slotArea;
  std::int64_t runBytes = 0;
  for (std::int32_t r = 0; r < blobRecordCount_; ++r) {
    for (int k = 0; k < blobFieldsPerRecord_; ++k) {
      TBLOBHeader& slot = blobHeaders_[blobMap_[r] + k];
      // A damaged slot keeps its sizes and check text but no runs, which no
      // sound slot has: it reads as damaged again after the next open.
      if (slot.Damaged) {
        slot.Runs.clear();
        slot.StoredSize = std::max(slot.StoredSize, 1);
      } else if (slot.StoredSize <= 0) {
        slot = TBLOBHeader{};
      }
      slot.PartsCount = static_cast<std::int32_t>(slot.Runs.size());
      runBytes += static_cast<std::int64_t>(slot.PartsCount) * bf::kRunSize;
    }
  }
  const std::int64_t total =
      offset + runBytes + static_cast<std::int64_t>(blobFreeRuns_.Count()) * bf::kRunSize;
  if (total > INT32_MAX) {
    RaiseStorageError("Error in TVazuDataManager.SaveBLOBHeaders - too many BLOB values.");
  }
  std::vector<std::uint8_t> content(static_cast<std::size_t>(total), 0);
  std::uint8_t* h = content.data();
  Put<std::int32_t>(h + bf::kOffBlockSize, blobBlockSize_);
  Put<std::int32_t>(h + bf::kOffFreeRunCount, blobFreeRuns_.Count());
  Put<std::int32_t>(h + bf::kOffFieldsPerRecord, blobFieldsPerRecord_);
  Put<std::int32_t>(h + bf::kOffRecordCount, blobRecordCount_);
  Put<double>(h + bf::kOffVersion, blobVersion_);
  std::uint8_t* at = h + bf::kHeaderSize;
  for (std::int32_t r = 0; r < blobRecordCount_; ++r) {
    for (int k = 0; k < blobFieldsPerRecord_; ++k, at += bf::kSlotSize) {
      TBLOBHeader& slot = blobHeaders_[blobMap_[r] + k];
      slot.PartsOffset = slot.PartsCount > 0 ? static_cast<std::int32_t>(offset) : 0;
      Put<std::int32_t>(at + bf::kSlotOffPartsCount, slot.PartsCount);
      Put<std::int32_t>(at + bf::kSlotOffPartsOffset, slot.PartsOffset);
      Put<std::int32_t>(at + bf::kSlotOffStoredSize, slot.StoredSize);
      Put<std::int32_t>(at + bf::kSlotOffPlainSize, slot.PlainSize);
      std::memcpy(at + bf::kSlotOffCheckText, slot.CheckText.data(), bf::kCheckTextBytes);
      for (const auto& [start, count] : slot.Runs) {
        Put<std::int32_t>(h + offset, start);
        Put<std::int32_t>(h + offset + 4, count);
        offset += bf::kRunSize;
      }
    }
  }
  for (std::int32_t i = 0; i < blobFreeRuns_.Count(); ++i, offset += bf::kRunSize) {
    Put<std::int32_t>(h + offset, blobFreeRuns_[i].first);
    Put<std::int32_t>(h + offset + 4, blobFreeRuns_[i].second);
  }
  return content;
}

void TVazuDataManager::SaveBLOBHeaders(bool force) {
  std::lock_guard guard(lock_);
  if (!force && (readOnly_ || !hasBlobs_)) return;
  if (!force && !blobHeadersChanged_) return;
  PrepareBLOBHeaderFile();
  CommitBLOBHeaderFile();
}

namespace {
constexpr const char* kNewHeaderFileSuffix = ".bif.new";

// A directory replaces a file in one step by a rename; the other stores are
// written in place.
bool ReplacesByRename(TDatabaseFiles& database, StoreMode mode) {
  TAbstractPlainFileSystem* store = database.Resolve(mode);
  return store != nullptr && store->Mode() == StoreMode::kDirectory;
}
}  // namespace

// Writes the header file as it is now: on a directory beside the old one (as
// T.bif.new, renamed by CommitBLOBHeaderFile), elsewhere in place.
void TVazuDataManager::PrepareBLOBHeaderFile() {
  if (blobRecordCount_ <= 0) {
    // No values: the data file is emptied once this file is in place.
    blobFreeRuns_.Clear();
    blobRetiredRuns_.clear();
  }
  const std::vector<std::uint8_t> content = BuildBLOBHeaderContent();
  std::vector<std::uint8_t> packed;
  if (!aaCompressBuffer(content.data(), content.size(), 1, packed)) {
    RaiseStorageError("Error in TVazuDataManager.SaveBLOBHeaders - compressing error.");
  }
  std::vector<std::uint8_t> image(bf::kLengthFieldSize + packed.size());
  Put<std::uint32_t>(image.data(), static_cast<std::uint32_t>(content.size()));
  std::memcpy(image.data() + bf::kLengthFieldSize, packed.data(), packed.size());
  if (ReplacesByRename(*database_, storeMode_)) {
    WriteWholeFile(tableName_ + kNewHeaderFileSuffix, image);
    blobFileWritten_ = true;
    return;
  }
  bif_->SetSize(0);
  bif_->SeekTo(0);
  bif_->WriteBuffer(image.data(), static_cast<std::int64_t>(image.size()));
}

void TVazuDataManager::CommitBLOBHeaderFile() {
  if (blobFileWritten_) {
    blobFileWritten_ = false;
    const std::string name = tableName_ + ".bif";
    const std::string next = tableName_ + kNewHeaderFileSuffix;
    TAbstractFile* closing = bif_;
    bif_ = nullptr;
    database_->CloseTableFile(closing);
    const bool renamed = database_->RenameFile(storeMode_, next, name);
    bif_ = database_->OpenTableFile(storeMode_, name, false, readOnly_);
    if (!renamed) {
      RaiseStorageError("Error in TVazuDataManager.SaveBLOBHeaders - " + next +
                        " cannot be renamed.");
    }
  }
  // Nothing on disk points at the freed runs any more.
  blobHeadersChanged_ = !blobRetiredRuns_.empty();
  for (const BlobRun& run : blobRetiredRuns_) blobFreeRuns_.Append(run);
  blobRetiredRuns_.clear();
  if (blobRecordCount_ <= 0) {
    blobFreeRuns_.Clear();
    blobTotalBlocks_ = 0;
    blobHeadersChanged_ = false;
    if (bdf_->Size() > 0) bdf_->SetSize(0);
  }
}

std::string TVazuDataManager::SettleBLOBHeaderFile() {
  const std::string next = tableName_ + kNewHeaderFileSuffix;
  if (!ReplacesByRename(*database_, storeMode_) || !database_->FileExists(storeMode_, next)) {
    return ".bif";
  }
  // The new file belongs to the flush whose journal was found; without one,
  // that flush never happened.
  if (!journalFound_) {
    if (!readOnly_) database_->DeleteFile(storeMode_, next);
    return ".bif";
  }
  if (readOnly_) return kNewHeaderFileSuffix;
  if (!database_->RenameFile(storeMode_, next, tableName_ + ".bif")) {
    RaiseStorageError("Error in TVazuDataManager.SaveBLOBHeaders - " + next +
                      " cannot be renamed.");
  }
  return ".bif";
}

void TVazuDataManager::LoadBLOBHeaders() {
  std::lock_guard guard(lock_);
  blobHeaders_.Clear();
  blobMap_.SetCount(0);
  blobFreeRuns_.Clear();
  blobRetiredRuns_.clear();
  blobFieldsPerRecord_ = 0;
  for (const auto& field : fields_) {
    if (IsBlobType(field.Type)) ++blobFieldsPerRecord_;
  }
  if (version_ >= bf::kPackedFromVersion && version_ < bf::kSupportedFromVersion) {
    RaiseStorageError(kUnsupportedFormat);
  }
  const std::int64_t fileSize = bif_->Size();
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(fileSize));
  bif_->SeekTo(0);
  bif_->ReadBuffer(raw.data(), fileSize);
  std::vector<std::uint8_t> content;
  if (version_ >= bf::kPackedFromVersion) {
    if (fileSize <= bf::kLengthFieldSize) RaiseDamagedHeaderFile(tableName_);
    const auto length = Get<std::uint32_t>(raw.data());
    const std::int64_t packedSize = fileSize - bf::kLengthFieldSize;
    if (length < static_cast<std::uint32_t>(bf::kHeaderSize) || length > INT32_MAX ||
        length > packedSize * bf::kMaxInflateRatio + bf::kInflateSlack ||
        !aaDecompressBuffer(raw.data() + bf::kLengthFieldSize, static_cast<std::size_t>(packedSize),
                            1, length, content) ||
        content.size() != length) {
      RaiseDamagedHeaderFile(tableName_);
    }
  } else {
    content = std::move(raw);
  }
  ParseBLOBHeaderContent(content);
}

void TVazuDataManager::ParseBLOBHeaderContent(const std::vector<std::uint8_t>& content) {
  const auto size = static_cast<std::int64_t>(content.size());
  if (size < bf::kHeaderSize) RaiseDamagedHeaderFile(tableName_);
  const std::uint8_t* h = content.data();
  const auto blockSize = Get<std::int32_t>(h + bf::kOffBlockSize);
  const auto freeCount = Get<std::int32_t>(h + bf::kOffFreeRunCount);
  const auto fieldsPerRecord = Get<std::int32_t>(h + bf::kOffFieldsPerRecord);
  const auto recordCount = Get<std::int32_t>(h + bf::kOffRecordCount);
  if (fieldsPerRecord != blobFieldsPerRecord_ || recordCount < 0 || freeCount < 0) {
    RaiseDamagedHeaderFile(tableName_);
  }
  // K is the table's own (a few hundred at most): these products fit.
  const std::int64_t slotsEnd =
      bf::kHeaderSize + static_cast<std::int64_t>(recordCount) * fieldsPerRecord * bf::kSlotSize;
  const std::int64_t freeStart = size - static_cast<std::int64_t>(freeCount) * bf::kRunSize;
  if (blockSize <= 0 || blockSize > bf::kMaxBlockSize || slotsEnd > freeStart) {
    RaiseDamagedHeaderFile(tableName_);
  }
  blobBlockSize_ = blockSize;
  blobRecordCount_ = recordCount;
  blobVersion_ = Get<double>(h + bf::kOffVersion);
  blobTotalBlocks_ = std::min<std::int64_t>(bdf_->Size() / blockSize, INT32_MAX);

  const auto runFits = [&](std::int32_t start, std::int32_t count) {
    return start >= 0 && count > 0 && static_cast<std::int64_t>(start) + count <= blobTotalBlocks_;
  };
  const std::int32_t slotCount = recordCount * fieldsPerRecord;
  blobHeaders_.AddEmpty(slotCount);
  blobMap_.SetCount(recordCount);
  for (std::int32_t r = 0; r < recordCount; ++r) blobMap_[r] = r * fieldsPerRecord;
  for (std::int32_t i = 0; i < slotCount; ++i) {
    const std::uint8_t* at = h + bf::kHeaderSize + static_cast<std::int64_t>(i) * bf::kSlotSize;
    TBLOBHeader& slot = blobHeaders_[i];
    slot.PartsCount = Get<std::int32_t>(at + bf::kSlotOffPartsCount);
    slot.PartsOffset = Get<std::int32_t>(at + bf::kSlotOffPartsOffset);
    slot.StoredSize = Get<std::int32_t>(at + bf::kSlotOffStoredSize);
    slot.PlainSize = Get<std::int32_t>(at + bf::kSlotOffPlainSize);
    std::memcpy(slot.CheckText.data(), at + bf::kSlotOffCheckText, bf::kCheckTextBytes);
    if (slot.PartsCount == 0) {
      slot.Damaged = slot.StoredSize > 0;
      continue;
    }
    const std::int64_t listEnd = static_cast<std::int64_t>(slot.PartsOffset) +
                                 static_cast<std::int64_t>(slot.PartsCount) * bf::kRunSize;
    bool ok = slot.PartsCount > 0 && slot.PartsOffset >= slotsEnd && listEnd <= freeStart &&
              slot.StoredSize > 0 && slot.PlainSize >= 0;
    std::int64_t blocks = 0;
    for (std::int32_t p = 0; ok && p < slot.PartsCount; ++p) {
      const std::uint8_t* run = h + slot.PartsOffset + static_cast<std::int64_t>(p) * bf::kRunSize;
      const auto start = Get<std::int32_t>(run);
      const auto count = Get<std::int32_t>(run + 4);
      ok = runFits(start, count);
      blocks += count;
      if (ok) slot.Runs.emplace_back(start, count);
    }
    ok = ok && blocks * blockSize >= slot.StoredSize && (blocks - 1) * blockSize < slot.StoredSize;
    if (ok && blobCompression_ == 1) {
      ok = slot.PlainSize <=
           static_cast<std::int64_t>(slot.StoredSize) * bf::kMaxInflateRatio + bf::kInflateSlack;
    }
    if (!ok) {
      slot.Runs.clear();
      slot.Damaged = true;
    }
  }
  // Free runs that lie outside the data file are dropped: handing them out
  // would write far beyond its end.
  for (std::int64_t at = freeStart; at < size; at += bf::kRunSize) {
    const auto start = Get<std::int32_t>(h + at);
    const auto count = Get<std::int32_t>(h + at + 4);
    if (runFits(start, count)) blobFreeRuns_.Append({start, count});
  }
  blobHeadersChanged_ = false;
}

}  // namespace velmora
