#include "engine/storage/key_field_reader.h"

#include <algorithm>

#include "engine/storage/buffer_log.h"
#include "engine/storage/file_view.h"
#include "engine/storage/records_array.h"

namespace velmora {

namespace {
// Records asked of the write log at once: a log with no records among them
// (the usual case while building) answers for all of them with one search.
constexpr std::int32_t kLogBlock = 256;
constexpr std::int32_t kSpanGap = 64;
}  // namespace

TKeyFieldReader::TKeyFieldReader(TaaRecordsArray& records, const TaaBufferLogArray* log,
                                 TFileView* view, const Table& table, std::vector<Span> spans)
    : records_(records), log_(log), view_(view), table_(table), spans_(std::move(spans)) {
  const bool fits = std::all_of(spans_.begin(), spans_.end(), [&](const Span& span) {
    return span.offset >= 0 && span.length >= 0 && span.offset <= table_.recordSize - span.length;
  });
  if (!fits || table_.enciphered || table_.recordSize <= 0) view_ = nullptr;
  // Spans close together are copied as one: a few bytes more cost less than
  // another walk through the view.
  std::sort(spans_.begin(), spans_.end(),
            [](const Span& a, const Span& b) { return a.offset < b.offset; });
  std::vector<Span> merged;
  for (const Span& span : spans_) {
    if (!merged.empty() && span.offset <= merged.back().offset + merged.back().length + kSpanGap) {
      Span& last = merged.back();
      last.length = std::max(last.length, span.offset + span.length - last.offset);
    } else {
      merged.push_back(span);
    }
  }
  spans_ = std::move(merged);
  if (view_ != nullptr) record_.assign(static_cast<std::size_t>(table_.recordSize), 0);
}

bool TKeyFieldReader::InFileAsItIs(std::int32_t recordNumber) {
  if (recordNumber < 0 || recordNumber >= table_.fileRecords) return false;
  if (log_ == nullptr) return true;
  const std::int32_t block = recordNumber / kLogBlock;
  if (block != logBlock_) {
    logBlock_ = block;
    logBlockEmpty_ = !log_->HoldsAnyRecord(block * kLogBlock, kLogBlock);
  }
  return logBlockEmpty_ || log_->FindRecord(recordNumber) == nullptr;
}

const std::uint8_t* TKeyFieldReader::Record(std::int32_t recordNumber) {
  if (view_ != nullptr && InFileAsItIs(recordNumber)) {
    const std::int64_t start =
        table_.dataStart + static_cast<std::int64_t>(recordNumber) * table_.recordSize;
    bool copied = true;
    for (const Span& span : spans_) {
      copied = copied && view_->CopyOut(start + span.offset, span.length,
                                        record_.data() + span.offset) == span.length;
    }
    if (copied && !view_->Damaged()) return record_.data();
    // A page cut off under the view: the cache reads the file, which tells.
    if (view_->Damaged()) view_ = nullptr;
  }
  return records_.GetRecord(recordNumber);
}

}  // namespace velmora
