#include "engine/storage/index_array.h"

#include <algorithm>

namespace velmora {

std::size_t TaaIndexArray::Locate(std::int32_t position, std::int32_t& inside) const {
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), position);
  const auto block = static_cast<std::size_t>(it - starts_.begin()) - 1;
  inside = position - starts_[block];
  return block;
}

void TaaIndexArray::RenumberFrom(std::size_t block) {
  std::int32_t start =
      block == 0 ? 0 : starts_[block - 1] + static_cast<std::int32_t>(blocks_[block - 1].size());
  for (std::size_t b = block; b < blocks_.size(); ++b) {
    starts_[b] = start;
    start += static_cast<std::int32_t>(blocks_[b].size());
  }
}

std::int32_t TaaIndexArray::operator[](std::int32_t position) const {
  std::int32_t inside = 0;
  const std::size_t block = Locate(position, inside);
  return blocks_[block][static_cast<std::size_t>(inside)];
}

void TaaIndexArray::Set(std::int32_t position, std::int32_t value) {
  std::int32_t inside = 0;
  const std::size_t block = Locate(position, inside);
  blocks_[block][static_cast<std::size_t>(inside)] = value;
}

void TaaIndexArray::ForgetPrefixes(std::size_t block) {
  // A block whose prefixes were unknown already keeps its count of searches.
  if (prefixState_[block] < kPrefixesKnown) return;
  prefixState_[block] = kPrefixesUnknown;
  prefixes_[block].clear();
}

bool TaaIndexArray::KeepsPrefixesAt(std::int32_t position) const {
  if (blocks_.empty()) return true;
  std::int32_t inside = 0;
  const std::size_t block = position >= count_ ? blocks_.size() - 1 : Locate(position, inside);
  return prefixState_[block] == kPrefixesKnown;
}

void TaaIndexArray::Insert(std::int32_t position, std::int32_t value,
                           const TIndexKeyPrefix* prefix) {
  if (blocks_.empty()) {
    blocks_.emplace_back();
    starts_.push_back(0);
    prefixes_.emplace_back();
    prefixState_.push_back(kPrefixesKnown);  // of no entries
  }
  std::size_t block = 0;
  std::int32_t inside = 0;
  if (position >= count_) {
    block = blocks_.size() - 1;
    inside = static_cast<std::int32_t>(blocks_[block].size());
  } else {
    block = Locate(position, inside);
  }
  auto& entries = blocks_[block];
  entries.insert(entries.begin() + inside, value);
  if (prefix == nullptr) {
    ForgetPrefixes(block);
  } else if (prefixState_[block] == kPrefixesKnown) {
    auto& prefixes = prefixes_[block];
    prefixes.insert(prefixes.begin() + inside, *prefix);
  }
  ++count_;
  if (static_cast<std::int32_t>(entries.size()) > kBlock) {
    // Split in halves so both can grow again.
    std::vector<std::int32_t> upper(entries.begin() + kBlock / 2, entries.end());
    entries.resize(kBlock / 2);
    const auto at = static_cast<std::ptrdiff_t>(block) + 1;
    blocks_.insert(blocks_.begin() + at, std::move(upper));
    starts_.insert(starts_.begin() + at, 0);
    std::vector<TIndexKeyPrefix> upperPrefixes;
    const std::uint8_t state = prefixState_[block];
    if (state == kPrefixesKnown) {
      auto& prefixes = prefixes_[block];
      upperPrefixes.assign(prefixes.begin() + kBlock / 2, prefixes.end());
      prefixes.resize(kBlock / 2);
    }
    prefixes_.insert(prefixes_.begin() + at, std::move(upperPrefixes));
    prefixState_.insert(prefixState_.begin() + at, state);
  }
  RenumberFrom(block + 1);
}

void TaaIndexArray::Delete(std::int32_t position) {
  std::int32_t inside = 0;
  const std::size_t block = Locate(position, inside);
  auto& entries = blocks_[block];
  entries.erase(entries.begin() + inside);
  if (prefixState_[block] == kPrefixesKnown) {
    prefixes_[block].erase(prefixes_[block].begin() + inside);
  } else {
    ForgetPrefixes(block);  // the key without a prefix may have gone
  }
  --count_;
  if (entries.empty()) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(block));
    starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(block));
    prefixes_.erase(prefixes_.begin() + static_cast<std::ptrdiff_t>(block));
    prefixState_.erase(prefixState_.begin() + static_cast<std::ptrdiff_t>(block));
    RenumberFrom(block);
    return;
  }
  RenumberFrom(block + 1);
}

void TaaIndexArray::Move(std::int32_t from, std::int32_t to, const TIndexKeyPrefix* prefix) {
  const std::int32_t value = (*this)[from];
  Delete(from);
  Insert(to, value, prefix);
}

void TaaIndexArray::Clear() {
  blocks_.clear();
  starts_.clear();
  prefixes_.clear();
  prefixState_.clear();
  count_ = 0;
}

void TaaIndexArray::Assign(const std::int32_t* values, std::int32_t count) {
  Clear();
  constexpr std::int32_t kFill = kBlock * 3 / 4;  // room to grow before splitting
  for (std::int32_t start = 0; start < count; start += kFill) {
    const std::int32_t n = std::min(kFill, count - start);
    blocks_.emplace_back(values + start, values + start + n);
    starts_.push_back(start);
  }
  prefixes_.assign(blocks_.size(), {});
  prefixState_.assign(blocks_.size(), kPrefixesUnknown);
  count_ = std::max(count, 0);
}

std::vector<std::int32_t> TaaIndexArray::ToVector() const {
  std::vector<std::int32_t> all;
  all.reserve(static_cast<std::size_t>(count_));
  for (const auto& entries : blocks_) all.insert(all.end(), entries.begin(), entries.end());
  return all;
}

}  // namespace velmora
