#include "engine/storage/blob_headers_array.h"

#include <algorithm>

namespace velmora {

namespace {
constexpr std::int32_t kGrowStep = 1000;
constexpr std::int32_t kMaxGrowStep = 10'000;
}  // namespace

void TaaBLOBHeadersArray::AddEmpty(std::int32_t count) {
  if (count <= 0) return;
  const auto wanted = items_.size() + static_cast<std::size_t>(count);
  if (wanted > items_.capacity()) {
    growStep_ = std::min(growStep_ * 2, kMaxGrowStep);
    items_.reserve(std::max(wanted, items_.capacity() + static_cast<std::size_t>(growStep_)));
  }
  items_.resize(wanted);
}

void TaaBLOBHeadersArray::RemoveLast(std::int32_t count) {
  items_.resize(items_.size() - static_cast<std::size_t>(std::clamp(count, 0, Count())));
}

void TaaBLOBHeadersArray::Clear() {
  std::vector<TBLOBHeader>().swap(items_);
  growStep_ = kGrowStep;
}

}  // namespace velmora
