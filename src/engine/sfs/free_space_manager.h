// TFreeSpaceManager: which pages of the store are free. Pages are grouped in
// extents of E pages. PFS pages hold one bit per page (1 = free) and are
// authoritative; GAM pages hold one bit per extent (1 = wholly free) and SGAM
// pages one bit per extent (1 = partly used), and only steer the search.
// Map pages live inside the extents they describe and are appended with them.
// Holds all three bitmaps in memory; writes the changed map pages at the end
// of every GetPages and FreePages. Throws ESfsError with the map's messages;
// GetPages answers false when the store cannot grow (no space).
// Not thread-safe: used under the store's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sfs/page_file_manager.h"

namespace velmora::sfs {

class TFreeSpaceManager {
 public:
  // Loads the maps; throws when they do not match the header.
  explicit TFreeSpaceManager(TPageFileManager& pages);

  // count pages, preferably from the extent holding nearPage; in whole-extent
  // mode only wholly free extents are taken beyond that one.
  bool GetPages(std::int32_t count, std::int32_t nearPage, bool wholeExtents,
                std::vector<std::int32_t>& result);
  void FreePages(const std::vector<std::int32_t>& pages);
  // Pages known to be in use whatever the maps say (the directory's): they
  // are never handed out. Changes memory only.
  void Reserve(const std::vector<std::int32_t>& pages);

  bool IsFree(std::int32_t page) const;
  // A PFS, GAM or SGAM page.
  bool IsMapPage(std::int32_t page) const;
  std::int32_t ExtentCount() const { return extentCount_; }
  std::int32_t FreeExtentCount() const { return freeExtents_; }
  std::int32_t PartlyUsedExtentCount() const { return partExtents_; }
  const std::vector<std::int32_t>& PfsPages() const { return pfsPages_; }
  const std::vector<std::int32_t>& GamPages() const { return gamPages_; }

 private:
  struct State;

  void LoadPFS();
  void LoadGAM();
  void SavePFS();
  void SaveGAM();
  bool PfsBit(std::int64_t r) const;
  void SetPfsBit(std::int64_t r, bool free);
  bool GamBit(const std::vector<std::uint8_t>& map, std::int32_t x) const;
  void SetGamBit(std::vector<std::uint8_t>& map, std::int32_t x, bool value);
  void Collect(std::int32_t extent, std::int32_t count, std::vector<std::int32_t>& result);
  // Sets the extent's GAM/SGAM bits and the counts from its PFS bits.
  void Classify(std::int32_t extent);
  std::int32_t FreeInExtent(std::int32_t extent) const;
  void AppendExtent();
  bool GrowOver(std::int32_t page);
  void SetHeaderCounts();

  TPageFileManager& pages_;
  std::int32_t usable_ = 0;
  std::int32_t extentSize_ = 0;   // E
  std::int32_t reserved_ = 0;
  std::int32_t pfsBytes_ = 0;     // P
  std::int64_t pfsExtents_ = 0;   // XP
  std::int32_t gamBytes_ = 0;     // G
  std::int64_t gamExtents_ = 0;   // XG
  std::vector<std::uint8_t> pfs_;
  std::vector<std::uint8_t> gam_;
  std::vector<std::uint8_t> sgam_;
  std::vector<std::int32_t> pfsPages_;
  std::vector<std::int32_t> gamPages_;
  std::vector<bool> pfsDirty_;
  std::vector<bool> gamDirty_;
  std::int32_t freeExtents_ = 0;
  std::int32_t partExtents_ = 0;
  std::int32_t extentCount_ = 0;
};

}  // namespace velmora::sfs
