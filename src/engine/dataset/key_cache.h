// TIndexKeyCache: a compact copy of one text index's first key, in index
// order, that a dataset keeps while the table does not change. Repeated
// filter lookups (the media library asks once per file in the Downloads
// folder) then binary-search a few contiguous arrays instead of fetching a
// record from the page cache for every probe. The copy answers exactly as the
// index does: the same order, the same text comparison, NULL first.
//
// Owned by one dataset, used under its session lock; valid only while the
// table's change count and index list are what they were when it was made
// (Matches checks that). Nothing here throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TVazuDataManager;

class TIndexKeyCache {
 public:
  // Lookups on the same index and table state before a copy is made.
  static constexpr int kUsesBeforeCopy = 4;
  // Tables smaller than this are searched directly.
  static constexpr std::int32_t kMinRecords = 2048;

  // True when a copy for this index and table state exists.
  bool Matches(const TVazuDataManager& dm, int index) const;
  // Counts a lookup; makes the copy once the same state was asked for often
  // enough. Returns true when the copy is ready.
  bool Use(TVazuDataManager& dm, int index);
  void Clear();

  int Index() const { return index_; }
  std::int32_t Count() const { return static_cast<std::int32_t>(records_.size()); }
  std::int32_t RecordAt(std::int32_t position) const {
    return records_[static_cast<std::size_t>(position)];
  }
  // Order of the key at position against a text (or NULL), as the index compares.
  int Compare(std::int32_t position, bool valueNull, std::string_view value) const;

 private:
  void Build(TVazuDataManager& dm, int index);

  const TVazuDataManager* dm_ = nullptr;
  int index_ = -1;
  std::string indexName_;
  int indexCount_ = 0;
  std::int32_t changeCount_ = 0;
  std::int32_t recordCount_ = -1;
  bool ignoreCase_ = false;
  bool built_ = false;
  int uses_ = 0;
  std::vector<std::int32_t> records_;
  std::vector<std::uint32_t> starts_;  // Count() + 1 offsets into text_
  std::vector<std::uint8_t> nulls_;
  std::string text_;
};

}  // namespace velmora
