// TVazuDataManager: encrypted tables. Records in the page cache are always in
// clear; the copy that goes to the write log (and so to the file) has its
// field data enciphered and carries the check text of the clear data, which
// is tested when the record is loaded again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>

#include "engine/storage/check_text.h"
#include "engine/storage/data_manager.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/table_format.h"

namespace velmora {

namespace tf = table_format;

namespace {
// Every try of a password costs at least this long.
constexpr std::uint32_t kPasswordCheckMs = 256;
std::atomic<std::uint32_t> passwordCheckMs{kPasswordCheckMs};
}  // namespace

void TVazuDataManager::SetPasswordCheckMs(std::uint32_t ms) {
  passwordCheckMs = ms;
}

void TVazuDataManager::CountBufferCrc(const std::uint8_t* buffer, std::int32_t length,
                                      std::uint8_t* target) {
  if ((buffer == nullptr && length > 0) || length < 0 || target == nullptr) {
    RaiseStorageError("Error in TVazuDataManager.CountBufferCrc - crc calc error, encoding");
  }
  const CheckTextSlot text =
      MakeCheckText(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(length)));
  std::memcpy(target, text.data(), text.size());
}

bool TVazuDataManager::CheckBufferCrc(const std::uint8_t* record) const {
  return CheckTextMatches(
      std::span<const std::uint8_t>(record, static_cast<std::size_t>(dataWidth_)),
      record + dataWidth_ + tf::kRecordIdSize + nullFlagsSize_);
}

const TTableCipher& TVazuDataManager::Cipher() {
  if (!cipher_) cipher_ = std::make_unique<TTableCipher>(password_);
  return *cipher_;
}

void TVazuDataManager::ChangeBufferEncryption(std::uint8_t* record, bool encipher) {
  if (record == nullptr) {
    RaiseStorageError("Error in TVazuDataManager.ChangeBufferEncryption - buffer 0 pointer.");
  }
  const auto width = static_cast<std::size_t>(dataWidth_);
  if (encipher) {
    CountBufferCrc(record, dataWidth_, record + dataWidth_ + tf::kRecordIdSize + nullFlagsSize_);
    try {
      Cipher().Encipher(record, width);
    } catch (const std::exception&) {
      RaiseStorageError("Error in TVazuDataManager.ChangeBufferEncryption - encoding error.");
    }
    return;
  }
  try {
    Cipher().Decipher(record, width);
  } catch (const std::exception&) {
    RaiseStorageError("Error in TVazuDataManager.ChangeBufferEncryption - decoding error.");
  }
  if (!CheckBufferCrc(record)) {
    RaiseStorageError(
        "Error in TVazuDataManager.ChangeBufferEncryption - crc calc error, decoding 2");
  }
}

const std::uint8_t* TVazuDataManager::LogImage(const std::uint8_t* record,
                                               std::vector<std::uint8_t>& scratch) {
  if (!encrypted_) return record;
  scratch.assign(record, record + recordSize_);
  ChangeBufferEncryption(scratch.data(), true);
  return scratch.data();
}

void TVazuDataManager::DecipherLoaded(std::uint8_t* records, std::int32_t count) {
  if (!encrypted_) return;
  for (std::int32_t i = 0; i < count; ++i) {
    ChangeBufferEncryption(records + static_cast<std::size_t>(i) * recordSize_, false);
  }
}

bool TVazuDataManager::CheckPassword() {
  if (password_.empty()) return false;
  // The delay makes guessing slow: the cipher is made from the password
  // anew and run over a record's worth of bytes until the time is spent.
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(RecordBufferSize()), 0);
  const auto width = static_cast<std::size_t>(dataWidth_);
  // A precise clock: the tick count is coarse (it may lag by a scheduler
  // tick) and would let a try end a few milliseconds early.
  const auto delay = std::chrono::milliseconds(passwordCheckMs.load());
  const auto start = std::chrono::steady_clock::now();
  do {
    const TTableCipher trial(password_);
    trial.Encipher(scratch.data(), width);
    trial.Decipher(scratch.data(), width);
  } while (std::chrono::steady_clock::now() - start < delay);
  if (recordCount_ <= 0) return true;

  // Record 0 as the file holds it (or as an interrupted flush left it for a
  // read-only open): a wrong password fails its check text.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(recordSize_));
  try {
    const auto pending = std::find_if(pendingJournal_.rbegin(), pendingJournal_.rend(),
                                      [](const auto& entry) { return entry.first == 0; });
    if (pending != pendingJournal_.rend()) {
      record = pending->second;
    } else {
      dat_->SeekTo(dataStart_);
      dat_->ReadBuffer(record.data(), recordSize_);
    }
    ChangeBufferEncryption(record.data(), false);
  } catch (const EStorageError&) {
    return false;
  }
  return true;
}

}  // namespace velmora
