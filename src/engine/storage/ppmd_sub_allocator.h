// SubAllocator: carves the model memory into the PPM model's text area and
// its nodes. The text (the symbols seen so far) grows from the bottom; nodes
// are handed out in units of 12 bytes from the top, in 38 block sizes of 1 to
// 128 units, with a free list per size. When the lists run dry the free
// blocks are glued to their free neighbours and cut again; when that fails
// too the units take space from the text area. An allocation returns 0 when
// the memory is exhausted; the model then starts afresh.
// The memory belongs to the caller and must hold BytesFor(size) bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora::ppmd {

class SubAllocator {
 public:
  static constexpr std::uint32_t kUnitSize = 12;
  static constexpr unsigned kMaxUnits = 128;

  // A reserved first byte (offset 0 means "none"), the model memory, and one
  // unit that stops the gluing at the top.
  static constexpr std::size_t BytesFor(std::uint32_t size) { return 1 + size + kUnitSize; }

  SubAllocator(std::uint8_t* memory, std::uint32_t size);

  // Forgets every node and the text.
  void Reset();

  std::uint8_t* At(std::uint32_t ref) const { return base_ + ref; }
  std::uint32_t RefOf(const std::uint8_t* p) const { return static_cast<std::uint32_t>(p - base_); }

  std::uint32_t AllocContext();
  std::uint32_t AllocUnits(unsigned units);
  // Room for one unit more than `units`; the block may move (0 on failure,
  // the old block then stays valid).
  std::uint32_t ExpandUnits(std::uint32_t ref, unsigned units);
  // Cuts a block of `oldUnits` down to `newUnits`; the block may move.
  std::uint32_t ShrinkUnits(std::uint32_t ref, unsigned oldUnits, unsigned newUnits);
  void FreeUnits(std::uint32_t ref, unsigned units);

  // Appends a symbol to the text; false when the text has reached the nodes.
  bool PushText(std::uint8_t symbol) {
    base_[text_++] = symbol;
    return text_ < unitsStart_;
  }
  void PopText() { --text_; }
  std::uint32_t Text() const { return text_; }

 private:
  static constexpr unsigned kIndexCount = 38;

  struct Tables {
    std::array<std::uint8_t, kIndexCount> indexToUnits{};
    std::array<std::uint8_t, kMaxUnits> unitsToIndex{};
    constexpr Tables();
  };
  static const Tables kTables;

  static unsigned IndexOf(unsigned units) { return kTables.unitsToIndex[units - 1]; }
  static unsigned UnitsOf(unsigned index) { return kTables.indexToUnits[index]; }

  void InsertNode(std::uint32_t ref, unsigned index);
  std::uint32_t RemoveNode(unsigned index);
  void SplitBlock(std::uint32_t ref, unsigned oldIndex, unsigned newIndex);
  void InsertBlock(std::uint32_t ref, unsigned units);
  void GlueFreeBlocks();
  std::uint32_t AllocUnitsRare(unsigned index);

  std::uint8_t* base_;
  std::uint32_t size_;
  std::uint32_t end_;  // first byte after the model memory
  std::uint32_t text_ = 0;
  std::uint32_t unitsStart_ = 0;
  std::uint32_t loUnit_ = 0;  // units are cut upwards from here ...
  std::uint32_t hiUnit_ = 0;  // ... and contexts downwards from here
  unsigned glueCount_ = 0;
  std::array<std::uint32_t, kIndexCount> freeList_{};
};

}  // namespace velmora::ppmd
