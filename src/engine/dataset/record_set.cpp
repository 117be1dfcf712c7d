/*
 * Implements the two forms of a record set and the filter's set algebra on them. Reset gives an
 * empty sparse set and Fill gives a dense set holding every record. SetList and the sparse
 * operations keep the list sorted and unique, which set_intersection, set_union and binary_search
 * rely on. Dense bytes stay strictly 0 or 1, which Size counts. Mixed operations convert only
 * where the result needs it.
 */
#include "engine/dataset/record_set.h"

#include <algorithm>
#include <iterator>

namespace velmora {

void TRecordSet::Reset(std::int32_t count) {
  count_ = count;
  dense_ = false;
  bytes_.clear();
  list_.clear();
}

void TRecordSet::Fill(std::int32_t count) {
  count_ = count;
  dense_ = true;
  list_.clear();
  // One byte per record, all 1: a table of 0 records gives an empty dense set.
  bytes_.assign(static_cast<std::size_t>(count), 1);
}

void TRecordSet::SetList(std::vector<std::int32_t> members) {
  // Sorting then removing adjacent repeats turns {5,2,5} into {2,5}. The table count is left as
  // Reset or Fill set it.
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  dense_ = false;
  bytes_.clear();
  list_ = std::move(members);
}

void TRecordSet::MakeDense() {
  if (dense_) return;
  bytes_.assign(static_cast<std::size_t>(count_), 0);
  for (std::int32_t r : list_) {
    // Members outside [0, count) are dropped here, so a dense set never indexes past its bytes.
    if (r >= 0 && r < count_) bytes_[static_cast<std::size_t>(r)] = 1;
  }
  list_.clear();
  dense_ = true;
}

bool TRecordSet::Contains(std::int32_t record) const {
  // The range test comes first, so negative or too large numbers are absent in both forms.
  if (record < 0 || record >= count_) return false;
  if (dense_) return bytes_[static_cast<std::size_t>(record)] != 0;
  return std::binary_search(list_.begin(), list_.end(), record);
}

std::int32_t TRecordSet::Size() const {
  if (!dense_) return static_cast<std::int32_t>(list_.size());
  // Counts bytes equal to exactly 1, which is why Invert and the bitwise operations write only 0
  // and 1.
  return static_cast<std::int32_t>(std::count(bytes_.begin(), bytes_.end(), 1));
}

void TRecordSet::Intersect(const TRecordSet& other) {
  if (!dense_ && !other.dense_) {
    std::vector<std::int32_t> both;
    std::set_intersection(list_.begin(), list_.end(), other.list_.begin(), other.list_.end(),
                          std::back_inserter(both));
    list_ = std::move(both);
    return;
  }
  if (!dense_) {
    // The sparse list shrinks in place against the dense other; it stays sorted because erase_if
    // keeps order.
    std::erase_if(list_, [&](std::int32_t r) { return !other.Contains(r); });
    return;
  }
  if (!other.dense_) {
    // A dense set meeting a sparse one becomes sparse: the result is at most the sparse side's
    // members, taken in its sorted order.
    std::vector<std::int32_t> kept;
    for (std::int32_t r : other.list_) {
      if (Contains(r)) kept.push_back(r);
    }
    dense_ = false;
    bytes_.clear();
    list_ = std::move(kept);
    return;
  }
  for (std::size_t i = 0; i < bytes_.size() && i < other.bytes_.size(); ++i) {
    bytes_[i] = static_cast<std::uint8_t>(bytes_[i] & other.bytes_[i]);
  }
}

void TRecordSet::Unite(const TRecordSet& other) {
  if (!dense_ && !other.dense_) {
    std::vector<std::int32_t> either;
    std::set_union(list_.begin(), list_.end(), other.list_.begin(), other.list_.end(),
                   std::back_inserter(either));
    list_ = std::move(either);
    return;
  }
  // Any dense operand makes the union dense, since it may hold up to every record.
  MakeDense();
  if (!other.dense_) {
    for (std::int32_t r : other.list_) {
      if (r >= 0 && r < count_) bytes_[static_cast<std::size_t>(r)] = 1;
    }
    return;
  }
  for (std::size_t i = 0; i < bytes_.size() && i < other.bytes_.size(); ++i) {
    bytes_[i] = static_cast<std::uint8_t>(bytes_[i] | other.bytes_[i]);
  }
}

void TRecordSet::Invert() {
  MakeDense();
  // Example: count 4, list {1,3} becomes bytes 0,1,0,1, then 1,0,1,0, the records {0,2}.
  for (auto& b : bytes_) b = b != 0 ? 0 : 1;
}

}  // namespace velmora
