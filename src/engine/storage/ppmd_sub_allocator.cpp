#include "engine/storage/ppmd_sub_allocator.h"

#include <cstring>

#include "engine/storage/ppmd_nodes.h"

namespace velmora::ppmd {

using node::Load16;
using node::Load32;
using node::Store16;
using node::Store32;

namespace {

// A free block starts with this stamp, which no context (at most 256 symbols)
// and no state array (frequencies stay below 255) can start with.
constexpr unsigned kFreeStamp = 0xFFFF;

// Free block layout: stamp u16, units u16, next u32, previous u32 (the last
// one only while the blocks are glued).
inline unsigned Stamp(const std::uint8_t* b) {
  return Load16(b);
}
inline unsigned Units(const std::uint8_t* b) {
  return Load16(b + 2);
}
inline std::uint32_t Next(const std::uint8_t* b) {
  return Load32(b + 4);
}
inline std::uint32_t Prev(const std::uint8_t* b) {
  return Load32(b + 8);
}

}  // namespace

// Block sizes grow by 1 unit up to 4, by 2 up to 12, by 3 up to 24, then by 4.
constexpr SubAllocator::Tables::Tables() {
  unsigned units = 0;
  for (unsigned i = 0; i < kIndexCount; ++i) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    while (step-- != 0) unitsToIndex[units++] = static_cast<std::uint8_t>(i);
    indexToUnits[i] = static_cast<std::uint8_t>(units);
  }
}

const SubAllocator::Tables SubAllocator::kTables;

SubAllocator::SubAllocator(std::uint8_t* memory, std::uint32_t size)
    : base_(memory), size_(size), end_(1 + size) {
  Reset();
}

void SubAllocator::Reset() {
  base_[0] = 0;
  freeList_.fill(0);
  text_ = 1;
  hiUnit_ = end_;
  // An eighth of the memory starts as text, the rest as units.
  loUnit_ = unitsStart_ = hiUnit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glueCount_ = 0;
}

void SubAllocator::InsertNode(std::uint32_t ref, unsigned index) {
  std::uint8_t* b = At(ref);
  Store16(b, kFreeStamp);
  Store16(b + 2, UnitsOf(index));
  Store32(b + 4, freeList_[index]);
  freeList_[index] = ref;
}

std::uint32_t SubAllocator::RemoveNode(unsigned index) {
  const std::uint32_t ref = freeList_[index];
  freeList_[index] = Next(At(ref));
  return ref;
}

// Frees any number of units (up to the 16-bit count of a glued block) as
// blocks of the listed sizes.
void SubAllocator::InsertBlock(std::uint32_t ref, unsigned units) {
  while (units > kMaxUnits) {
    InsertNode(ref, kIndexCount - 1);
    ref += kMaxUnits * kUnitSize;
    units -= kMaxUnits;
  }
  unsigned index = IndexOf(units);
  if (UnitsOf(index) != units) {
    const unsigned head = UnitsOf(--index);
    InsertNode(ref + head * kUnitSize, IndexOf(units - head));
  }
  InsertNode(ref, index);
}

void SubAllocator::SplitBlock(std::uint32_t ref, unsigned oldIndex, unsigned newIndex) {
  const unsigned keep = UnitsOf(newIndex);
  InsertBlock(ref + keep * kUnitSize, UnitsOf(oldIndex) - keep);
}

void SubAllocator::GlueFreeBlocks() {
  glueCount_ = 255;

  // All free blocks in one doubly linked list.
  std::uint32_t head = 0;
  for (unsigned index = 0; index < kIndexCount; ++index) {
    for (std::uint32_t ref = freeList_[index]; ref != 0;) {
      std::uint8_t* b = At(ref);
      const std::uint32_t next = Next(b);
      Store32(b + 4, head);
      Store32(b + 8, 0);
      if (head != 0) Store32(At(head) + 8, ref);
      head = ref;
      ref = next;
    }
  }
  freeList_.fill(0);

  // Neither the gap between the two unit areas nor the end of the memory is a
  // free block.
  if (loUnit_ != hiUnit_) Store16(At(loUnit_), 0);
  Store16(At(end_), 0);

  for (std::uint32_t ref = head; ref != 0; ref = Next(At(ref))) {
    std::uint8_t* b = At(ref);
    for (;;) {
      const std::uint32_t neighbour = ref + Units(b) * kUnitSize;
      const std::uint8_t* n = At(neighbour);
      if (Stamp(n) != kFreeStamp || Units(b) + Units(n) > 0xFFFF) break;
      const std::uint32_t prev = Prev(n);
      const std::uint32_t next = Next(n);
      if (prev != 0) {
        Store32(At(prev) + 4, next);
      } else {
        head = next;
      }
      if (next != 0) Store32(At(next) + 8, prev);
      Store16(b + 2, Units(b) + Units(n));
    }
  }

  for (std::uint32_t ref = head; ref != 0;) {
    const std::uint8_t* b = At(ref);
    const std::uint32_t next = Next(b);
    InsertBlock(ref, Units(b));
    ref = next;
  }
}

std::uint32_t SubAllocator::AllocUnitsRare(unsigned index) {
  if (glueCount_ == 0) {
    GlueFreeBlocks();
    if (freeList_[index] != 0) return RemoveNode(index);
  }
  unsigned larger = index;
  do {
    if (++larger == kIndexCount) {
      // Nothing larger is free: take the space from the text area.
      const std::uint32_t bytes = UnitsOf(index) * kUnitSize;
      --glueCount_;
      if (unitsStart_ - text_ <= bytes) return 0;
      unitsStart_ -= bytes;
      return unitsStart_;
    }
  } while (freeList_[larger] == 0);
  const std::uint32_t ref = RemoveNode(larger);
  SplitBlock(ref, larger, index);
  return ref;
}

std::uint32_t SubAllocator::AllocContext() {
  if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
  if (freeList_[0] != 0) return RemoveNode(0);
  return AllocUnitsRare(0);
}

std::uint32_t SubAllocator::AllocUnits(unsigned units) {
  const unsigned index = IndexOf(units);
  if (freeList_[index] != 0) return RemoveNode(index);
  const std::uint32_t bytes = UnitsOf(index) * kUnitSize;
  if (hiUnit_ - loUnit_ >= bytes) {
    const std::uint32_t ref = loUnit_;
    loUnit_ += bytes;
    return ref;
  }
  return AllocUnitsRare(index);
}

std::uint32_t SubAllocator::ExpandUnits(std::uint32_t ref, unsigned units) {
  const unsigned oldIndex = IndexOf(units);
  if (oldIndex == IndexOf(units + 1)) return ref;
  const std::uint32_t moved = AllocUnits(units + 1);
  if (moved != 0) {
    std::memcpy(At(moved), At(ref), units * kUnitSize);
    InsertNode(ref, oldIndex);
  }
  return moved;
}

std::uint32_t SubAllocator::ShrinkUnits(std::uint32_t ref, unsigned oldUnits, unsigned newUnits) {
  const unsigned oldIndex = IndexOf(oldUnits);
  const unsigned newIndex = IndexOf(newUnits);
  if (oldIndex == newIndex) return ref;
  if (freeList_[newIndex] != 0) {
    const std::uint32_t moved = RemoveNode(newIndex);
    std::memcpy(At(moved), At(ref), newUnits * kUnitSize);
    InsertNode(ref, oldIndex);
    return moved;
  }
  SplitBlock(ref, oldIndex, newIndex);
  return ref;
}

void SubAllocator::FreeUnits(std::uint32_t ref, unsigned units) {
  InsertNode(ref, IndexOf(units));
}

}  // namespace velmora::ppmd
