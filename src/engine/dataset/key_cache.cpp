#include "engine/dataset/key_cache.h"

#include <cstdint>
#include <cstring>

#include "engine/storage/data_manager.h"
#include "engine/storage/storage_links.h"

namespace velmora {

bool TIndexKeyCache::Matches(const TVazuDataManager& dm, int index) const {
  return dm_ == &dm && index_ == index && indexCount_ == dm.IndexCount() &&
         changeCount_ == dm.ChangeCount() && recordCount_ == dm.RecordCount() &&
         indexName_ == dm.IndexHeader(index).Name;
}

bool TIndexKeyCache::Use(TVazuDataManager& dm, int index) {
  if (Matches(dm, index)) {
    if (built_) return true;
    if (++uses_ < kUsesBeforeCopy) return false;
    Build(dm, index);
    return built_;
  }
  Clear();
  dm_ = &dm;
  index_ = index;
  indexName_ = dm.IndexHeader(index).Name;
  indexCount_ = dm.IndexCount();
  changeCount_ = dm.ChangeCount();
  recordCount_ = dm.RecordCount();
  uses_ = 1;
  return false;
}

void TIndexKeyCache::Clear() {
  dm_ = nullptr;
  index_ = -1;
  built_ = false;
  uses_ = 0;
  records_.clear();
  records_.shrink_to_fit();
  starts_.clear();
  starts_.shrink_to_fit();
  nulls_.clear();
  nulls_.shrink_to_fit();
  text_.clear();
  text_.shrink_to_fit();
}

void TIndexKeyCache::Build(TVazuDataManager& dm, int index) {
  const IndexHeaderType& header = dm.IndexHeader(index);
  const int field = header.FieldNumbers[0];
  ignoreCase_ = header.CaseInsensitive(0) || header.AllCaseInsensitive;
  records_ = dm.IndexArray(index).ToVector();
  const auto width = static_cast<std::size_t>(dm.FieldHeader(field).Size);
  const std::int32_t offset = dm.FieldOffset(field);
  const auto count = static_cast<std::size_t>(dm.RecordCount());
  // First pass in record order, which reads the page cache sequentially.
  std::string byRecord;
  std::vector<std::uint32_t> recordStart(count + 1, 0);
  std::vector<std::uint8_t> recordNull(count, 0);
  for (std::size_t r = 0; r < count; ++r) {
    if (byRecord.size() > UINT32_MAX - width) {
      // Too much text for 32-bit offsets: keep searching the index directly.
      records_.clear();
      uses_ = INT32_MIN;
      return;
    }
    const std::uint8_t* record = dm.GetRecord(static_cast<std::int32_t>(r));
    if (dm.IsFieldNull(record, field)) {
      recordNull[r] = 1;
    } else {
      const char* at = reinterpret_cast<const char*>(record + offset);
      byRecord.append(at, strnlen(at, width));
    }
    recordStart[r + 1] = static_cast<std::uint32_t>(byRecord.size());
  }
  // Second pass in index order, from the compact copy.
  starts_.assign(1, 0);
  starts_.reserve(records_.size() + 1);
  nulls_.assign(records_.size(), 0);
  text_.clear();
  text_.reserve(byRecord.size());
  for (std::size_t p = 0; p < records_.size(); ++p) {
    const auto r = static_cast<std::size_t>(records_[p]);
    if (r >= count) {
      records_.clear();
      uses_ = INT32_MIN;
      return;
    }
    nulls_[p] = recordNull[r];
    text_.append(byRecord, recordStart[r], recordStart[r + 1] - recordStart[r]);
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
  }
  built_ = true;
}

int TIndexKeyCache::Compare(std::int32_t position, bool valueNull, std::string_view value) const {
  const auto p = static_cast<std::size_t>(position);
  const bool keyNull = nulls_[p] != 0;
  if (keyNull || valueNull) return keyNull == valueNull ? 0 : (keyNull ? -1 : 1);
  const char* key = text_.data() + starts_[p];
  return CompareText8(key, starts_[p + 1] - starts_[p], value.data(), value.size(), ignoreCase_);
}

}  // namespace velmora
