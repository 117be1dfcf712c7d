#include "engine/sfs/free_space_manager.h"

#include <algorithm>
#include <limits>
#include <set>

#include "engine/sfs/sfs_error.h"

namespace velmora::sfs {

namespace {

constexpr char kCorruptedHeader[] =
    "TESingleFileSystem.LoadHeader - Invalid ESFS file, header is corrupted.";

}  // namespace

// What GetPages restores when the store cannot grow.
struct TFreeSpaceManager::State {
  std::vector<std::uint8_t> pfs, gam, sgam;
  std::vector<std::int32_t> pfsPages, gamPages;
  std::int32_t freeExtents, partExtents, extentCount;
};

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& pages) : pages_(pages) {
  usable_ = pages.UsableSize();
  extentSize_ = pages.ExtentSize();
  reserved_ = pages.ReservedPages();
  const std::int64_t bits = 8LL * usable_;
  const std::int64_t pfsBits = bits - bits % extentSize_;
  pfsBytes_ = static_cast<std::int32_t>(pfsBits / 8);
  pfsExtents_ = (pfsBits - pfsBits % 8) / extentSize_;
  if (pfsExtents_ < 1) RaiseSfsError(kCorruptedHeader);
  const std::int64_t gamBits = bits - bits % pfsExtents_;
  gamBytes_ = static_cast<std::int32_t>(gamBits / 8);
  gamExtents_ = gamBits - gamBits % 8;
  if (gamExtents_ < 1) RaiseSfsError(kCorruptedHeader);

  extentCount_ = (pages.PageCount() - reserved_) / extentSize_;
  const std::int32_t pfsCount = pages.HeaderInt(kHdrPfsPages);
  const std::int32_t gamCount = pages.HeaderInt(kHdrGamPages);
  if (pfsCount * pfsExtents_ < extentCount_) {
    RaiseSfsError("TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
  }
  if (gamCount * gamExtents_ < extentCount_) {
    RaiseSfsError("TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!");
  }
  // More map pages than the extents need never come from a writer; they
  // would also make the bitmaps unbounded.
  if (pfsCount > extentCount_ / pfsExtents_ + 1 || gamCount > extentCount_ / gamExtents_ + 1) {
    RaiseSfsError(kCorruptedHeader);
  }
  for (std::int32_t k = 0; k < pfsCount; ++k) {
    pfsPages_.push_back(static_cast<std::int32_t>(1 + k * pfsExtents_ * extentSize_));
  }
  for (std::int32_t k = 0; k < gamCount; ++k) {
    gamPages_.push_back(static_cast<std::int32_t>(2 + k * gamExtents_ * extentSize_));
  }
  LoadPFS();
  LoadGAM();
  // The map pages themselves are never free, whatever a damaged map says.
  for (std::int32_t page : pfsPages_) SetPfsBit(page - reserved_, false);
  for (std::int32_t page : gamPages_) {
    SetPfsBit(page - reserved_, false);
    SetPfsBit(page + 1 - reserved_, false);
  }
  for (std::int32_t x = 0; x < extentCount_; ++x) {
    if (GamBit(gam_, x)) ++freeExtents_;
    if (GamBit(sgam_, x)) ++partExtents_;
  }
}

void TFreeSpaceManager::LoadPFS() {
  pfs_.assign(pfsPages_.size() * static_cast<std::size_t>(pfsBytes_), 0);
  pfsDirty_.assign(pfsPages_.size(), false);
  PageHeader header;
  for (std::size_t k = 0; k < pfsPages_.size(); ++k) {
    if (!pages_.ReadPage(pfsPages_[k], header, pfs_.data() + k * pfsBytes_, pfsBytes_)) {
      RaiseSfsError("TFreeSpaceManager.LoadPFS - can not load page, pageNo = " +
                    std::to_string(pfsPages_[k]));
    }
  }
}

void TFreeSpaceManager::LoadGAM() {
  gam_.assign(gamPages_.size() * static_cast<std::size_t>(gamBytes_), 0);
  sgam_.assign(gam_.size(), 0);
  gamDirty_.assign(gamPages_.size(), false);
  PageHeader header;
  for (std::size_t k = 0; k < gamPages_.size(); ++k) {
    if (!pages_.ReadPage(gamPages_[k], header, gam_.data() + k * gamBytes_, gamBytes_)) {
      RaiseSfsError("TFreeSpaceManager.LoadGAM - can not load page, pageNo = " +
                    std::to_string(gamPages_[k]));
    }
    if (!pages_.ReadPage(gamPages_[k] + 1, header, sgam_.data() + k * gamBytes_, gamBytes_)) {
      RaiseSfsError("TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = " +
                    std::to_string(gamPages_[k]));
    }
  }
}

void TFreeSpaceManager::SavePFS() {
  if (pfsDirty_.size() != pfsPages_.size()) {
    RaiseSfsError("TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  }
  for (std::size_t k = 0; k < pfsPages_.size(); ++k) {
    if (!pfsDirty_[k]) continue;
    PageHeader header;
    header.type = PageType::kPfs;
    if (!pages_.WritePage(pfsPages_[k], header, pfs_.data() + k * pfsBytes_, pfsBytes_)) {
      RaiseSfsError("TFreeSpaceManager.SavePFS - can not save page, pageNo = " +
                    std::to_string(pfsPages_[k]));
    }
    pfsDirty_[k] = false;
  }
}

void TFreeSpaceManager::SaveGAM() {
  if (gamDirty_.size() != gamPages_.size()) {
    RaiseSfsError("TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
  }
  for (std::size_t k = 0; k < gamPages_.size(); ++k) {
    if (!gamDirty_[k]) continue;
    PageHeader header;
    header.type = PageType::kGam;
    if (!pages_.WritePage(gamPages_[k], header, gam_.data() + k * gamBytes_, gamBytes_)) {
      RaiseSfsError("TFreeSpaceManager.SaveGAM - can not save page, pageNo = " +
                    std::to_string(gamPages_[k]));
    }
    header.type = PageType::kSgam;
    if (!pages_.WritePage(gamPages_[k] + 1, header, sgam_.data() + k * gamBytes_, gamBytes_)) {
      RaiseSfsError("TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = " +
                    std::to_string(gamPages_[k] + 1));
    }
    gamDirty_[k] = false;
  }
}

bool TFreeSpaceManager::PfsBit(std::int64_t r) const {
  const std::int64_t span = pfsExtents_ * extentSize_;
  const std::int64_t k = r / span;
  if (r < 0 || k >= static_cast<std::int64_t>(pfsPages_.size())) return false;
  const std::int64_t local = r % span;
  return (pfs_[static_cast<std::size_t>(k * pfsBytes_ + local / 8)] >> (local % 8)) & 1;
}

void TFreeSpaceManager::SetPfsBit(std::int64_t r, bool free) {
  const std::int64_t span = pfsExtents_ * extentSize_;
  const std::int64_t k = r / span;
  if (r < 0 || k >= static_cast<std::int64_t>(pfsPages_.size())) return;
  const std::int64_t local = r % span;
  auto& byte = pfs_[static_cast<std::size_t>(k * pfsBytes_ + local / 8)];
  const auto mask = static_cast<std::uint8_t>(1u << (local % 8));
  byte = free ? (byte | mask) : (byte & ~mask);
  pfsDirty_[static_cast<std::size_t>(k)] = true;
}

bool TFreeSpaceManager::GamBit(const std::vector<std::uint8_t>& map, std::int32_t x) const {
  const std::int64_t k = x / gamExtents_;
  if (x < 0 || k >= static_cast<std::int64_t>(gamPages_.size())) return false;
  const std::int64_t local = x % gamExtents_;
  return (map[static_cast<std::size_t>(k * gamBytes_ + local / 8)] >> (local % 8)) & 1;
}

void TFreeSpaceManager::SetGamBit(std::vector<std::uint8_t>& map, std::int32_t x, bool value) {
  const std::int64_t k = x / gamExtents_;
  if (x < 0 || k >= static_cast<std::int64_t>(gamPages_.size())) return;
  const std::int64_t local = x % gamExtents_;
  auto& byte = map[static_cast<std::size_t>(k * gamBytes_ + local / 8)];
  const auto mask = static_cast<std::uint8_t>(1u << (local % 8));
  const auto old = byte;
  byte = value ? (byte | mask) : (byte & ~mask);
  if (byte != old) gamDirty_[static_cast<std::size_t>(k)] = true;
}

bool TFreeSpaceManager::IsMapPage(std::int32_t page) const {
  const std::int64_t r = page - reserved_;
  const std::int64_t pfsSpan = pfsExtents_ * extentSize_;
  const std::int64_t gamSpan = gamExtents_ * extentSize_;
  if (r % pfsSpan == 0 && r / pfsSpan < static_cast<std::int64_t>(pfsPages_.size())) return true;
  const std::int64_t g = r - 1;
  return g >= 0 && g % gamSpan <= 1 && g / gamSpan < static_cast<std::int64_t>(gamPages_.size());
}

bool TFreeSpaceManager::IsFree(std::int32_t page) const {
  return page >= reserved_ && page < pages_.PageCount() && PfsBit(page - reserved_);
}

std::int32_t TFreeSpaceManager::FreeInExtent(std::int32_t extent) const {
  std::int32_t free = 0;
  const std::int64_t first = static_cast<std::int64_t>(extent) * extentSize_;
  for (std::int32_t i = 0; i < extentSize_; ++i) free += PfsBit(first + i) ? 1 : 0;
  return free;
}

void TFreeSpaceManager::Classify(std::int32_t extent) {
  if (GamBit(gam_, extent)) --freeExtents_;
  if (GamBit(sgam_, extent)) --partExtents_;
  const std::int32_t free = FreeInExtent(extent);
  const bool whole = free == extentSize_;
  const bool part = free > 0 && !whole;
  SetGamBit(gam_, extent, whole);
  SetGamBit(sgam_, extent, part);
  if (whole) ++freeExtents_;
  if (part) ++partExtents_;
}

void TFreeSpaceManager::Collect(std::int32_t extent, std::int32_t count,
                                std::vector<std::int32_t>& result) {
  const std::int64_t first = static_cast<std::int64_t>(extent) * extentSize_;
  bool taken = false;
  for (std::int32_t i = 0; i < extentSize_ && static_cast<std::int32_t>(result.size()) < count;
       ++i) {
    if (!PfsBit(first + i)) continue;
    SetPfsBit(first + i, false);
    result.push_back(static_cast<std::int32_t>(first + i + reserved_));
    pages_.Taken(result.back());
    taken = true;
  }
  if (taken) Classify(extent);
}

void TFreeSpaceManager::SetHeaderCounts() {
  pages_.SetHeaderInt(kHdrPfsPages, static_cast<std::int32_t>(pfsPages_.size()));
  pages_.SetHeaderInt(kHdrGamPages, static_cast<std::int32_t>(gamPages_.size()));
}

void TFreeSpaceManager::AppendExtent() {
  const std::int32_t x = extentCount_;
  const std::int64_t first = static_cast<std::int64_t>(x) * extentSize_;
  if (x == pfsExtents_ * static_cast<std::int64_t>(pfsPages_.size())) {
    const std::int32_t page =
        pfsPages_.empty() ? 1 : static_cast<std::int32_t>(pfsPages_.back() + pfsExtents_ * extentSize_);
    pfsPages_.push_back(page);
    pfs_.resize(pfs_.size() + static_cast<std::size_t>(pfsBytes_), 0xFF);
    pfsDirty_.push_back(true);
    SetPfsBit(first, false);
  }
  if (x == gamExtents_ * static_cast<std::int64_t>(gamPages_.size())) {
    const std::int32_t page =
        gamPages_.empty() ? 2 : static_cast<std::int32_t>(gamPages_.back() + gamExtents_ * extentSize_);
    gamPages_.push_back(page);
    gam_.resize(gam_.size() + static_cast<std::size_t>(gamBytes_), 0xFF);
    sgam_.resize(sgam_.size() + static_cast<std::size_t>(gamBytes_), 0);
    gamDirty_.push_back(true);
    SetPfsBit(first + 1, false);
    SetPfsBit(first + 2, false);
  }
  ++extentCount_;
  // A fresh extent counts as wholly free in the bitmaps until classified.
  if (GamBit(gam_, x)) ++freeExtents_;
  if (GamBit(sgam_, x)) ++partExtents_;
  Classify(x);
}

bool TFreeSpaceManager::GrowOver(std::int32_t page) {
  if (page < pages_.PageCount()) return true;
  return pages_.AddPages(page + 1 - pages_.PageCount());
}

bool TFreeSpaceManager::GetPages(std::int32_t count, std::int32_t nearPage, bool wholeExtents,
                                 std::vector<std::int32_t>& result) {
  result.clear();
  std::fill(pfsDirty_.begin(), pfsDirty_.end(), false);
  std::fill(gamDirty_.begin(), gamDirty_.end(), false);
  if (count <= 0) return true;
  const std::int32_t start = (nearPage - reserved_) / extentSize_;
  if (nearPage >= reserved_ && start < extentCount_) Collect(start, count, result);
  if (static_cast<std::int32_t>(result.size()) < count &&
      (freeExtents_ > 0 || (!wholeExtents && partExtents_ > 0))) {
    for (std::int32_t x = 0; x < extentCount_ && static_cast<std::int32_t>(result.size()) < count;
         ++x) {
      if (GamBit(gam_, x) || (!wholeExtents && GamBit(sgam_, x))) Collect(x, count, result);
    }
  }
  if (static_cast<std::int32_t>(result.size()) < count) {
    const State saved{pfs_, gam_, sgam_, pfsPages_, gamPages_, freeExtents_, partExtents_,
                      extentCount_};
    const std::vector<bool> savedPfsDirty = pfsDirty_;
    const std::vector<bool> savedGamDirty = gamDirty_;
    const std::int32_t firstNew = extentCount_;
    const std::int64_t maxExtents =
        (std::numeric_limits<std::int32_t>::max() - reserved_) / extentSize_ - 1;
    std::int64_t yield = 0;
    const auto missing = count - static_cast<std::int64_t>(result.size());
    while (yield < missing && extentCount_ < maxExtents) {
      AppendExtent();
      const std::int32_t free = FreeInExtent(extentCount_ - 1);
      yield += wholeExtents ? (free == extentSize_ ? free : 0) : free;
    }
    if (extentCount_ == firstNew) {
      RaiseSfsError("TFreeSpaceManager.GetPages - AddExtents does not append any extents.");
    }
    SetHeaderCounts();
    std::int32_t lastMap = pfsPages_.back();
    if (!gamPages_.empty()) lastMap = std::max(lastMap, gamPages_.back() + 1);
    const std::int32_t appended = extentCount_ - firstNew;
    if (!pages_.AddPages(appended * extentSize_) || !GrowOver(lastMap)) {
      pfs_ = saved.pfs;
      gam_ = saved.gam;
      sgam_ = saved.sgam;
      pfsPages_ = saved.pfsPages;
      gamPages_ = saved.gamPages;
      freeExtents_ = saved.freeExtents;
      partExtents_ = saved.partExtents;
      extentCount_ = saved.extentCount;
      pfsDirty_ = savedPfsDirty;
      gamDirty_ = savedGamDirty;
      SetHeaderCounts();
      // Give back what steps before the growth took, in memory only.
      for (std::int32_t page : result) SetPfsBit(page - reserved_, true);
      std::fill(pfsDirty_.begin(), pfsDirty_.end(), false);
      std::fill(gamDirty_.begin(), gamDirty_.end(), false);
      result.clear();
      return false;
    }
    for (std::int32_t x = firstNew; x < extentCount_ && static_cast<std::int32_t>(result.size()) < count;
         ++x) {
      if (!wholeExtents || FreeInExtent(x) == extentSize_) Collect(x, count, result);
    }
    if (static_cast<std::int32_t>(result.size()) < count) {
      RaiseSfsError("TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
    }
  }
  const std::int32_t highest = *std::max_element(result.begin(), result.end());
  if (!GrowOver(highest)) return false;
  SaveGAM();
  SavePFS();
  return true;
}

void TFreeSpaceManager::Reserve(const std::vector<std::int32_t>& pages) {
  for (std::int32_t page : pages) {
    if (page >= reserved_ && page < pages_.PageCount()) SetPfsBit(page - reserved_, false);
  }
  std::fill(pfsDirty_.begin(), pfsDirty_.end(), false);
}

void TFreeSpaceManager::FreePages(const std::vector<std::int32_t>& pages) {
  std::set<std::int32_t> touched;
  for (std::int32_t page : pages) {
    if (page < reserved_ || page >= pages_.PageCount() || IsMapPage(page)) continue;
    const std::int64_t r = page - reserved_;
    SetPfsBit(r, true);
    pages_.Released(page);
    touched.insert(static_cast<std::int32_t>(r / extentSize_));
  }
  for (std::int32_t x : touched) {
    if (x < extentCount_) Classify(x);
  }
  SaveGAM();
  SavePFS();
}

}  // namespace velmora::sfs
