// Model: a PPM model with information inheritance (PPMII) over bytes. Context
// statistics live in a suffix tree in the sub-allocator's memory; contexts of
// one symbol are coded as binary events with adaptive probabilities, escapes
// from the others through secondary escape estimation (SEE). New symbols and
// new contexts inherit their first frequencies from shorter contexts. When
// the memory is exhausted the model starts afresh.
// Encoder and decoder run the same updates, so a Model codes one stream in
// one direction only. The memory belongs to the caller (see SubAllocator).
#pragma once

#include <array>
#include <cstdint>

#include "engine/storage/ppmd_see_context.h"
#include "engine/storage/ppmd_sub_allocator.h"

namespace velmora::ppmd {

class RangeDecoder;
class RangeEncoder;

class Model {
 public:
  static constexpr int kMinOrder = 2;
  static constexpr int kMaxOrder = 16;
  static constexpr int kEndSymbol = -1;  // escapes past the shortest context
  static constexpr int kDamaged = -2;

  // Precondition: kMinOrder <= maxOrder <= kMaxOrder; memory as SubAllocator.
  Model(std::uint8_t* memory, std::uint32_t size, int maxOrder);

  // Codes a byte, or kEndSymbol. False only if the model cannot code the
  // symbol, which would be a fault of the model.
  bool Encode(RangeEncoder& coder, int symbol);
  // A byte, kEndSymbol, or kDamaged when the input cannot come from Encode.
  int Decode(RangeDecoder& coder);

 private:
  static constexpr unsigned kMaxFreq = 124;
  static constexpr unsigned kIntervalBits = 7;
  static constexpr unsigned kBinScale = 1u << 14;

  void Restart();
  std::uint8_t* At(std::uint32_t ref) const { return heap_.At(ref); }
  std::uint32_t RefOf(const std::uint8_t* p) const { return heap_.RefOf(p); }

  std::uint16_t& BinaryProbability();
  // Climbs to the next shorter context with unmasked symbols; false past the root.
  bool EscapeToSuffix(unsigned masked);
  SeeContext& EscapeEstimate(unsigned masked, unsigned& escapeFreq);
  void NewMask();
  void MaskAll();
  bool Masked(unsigned symbol) const { return mask_[symbol] == maskStamp_; }

  void UpdateFirst();
  void UpdateOther();
  void UpdateAfterEscape();
  void UpdateBinary();
  void NextContext();
  void UpdateModel();
  void Rescale();
  std::uint32_t CreateSuccessors(bool skip);
  std::uint8_t* FindState(std::uint8_t* context, unsigned symbol);

  SubAllocator heap_;
  int maxOrder_;
  std::uint8_t* minContext_ = nullptr;  // the context being coded
  std::uint8_t* maxContext_ = nullptr;  // the longest context of this position
  std::uint8_t* foundState_ = nullptr;  // the state of the last coded symbol
  int orderFall_ = 0;
  int runLength_ = 0;
  int initRunLength_ = 0;
  unsigned initEscape_ = 0;
  unsigned prevSuccess_ = 0;
  unsigned hiBitsFlag_ = 0;

  std::array<std::uint8_t, 256> mask_{};
  std::uint8_t maskStamp_ = 0;

  std::array<std::array<std::uint16_t, 64>, 128> binSumm_{};
  std::array<std::array<SeeContext, 16>, 25> see_{};
  SeeContext dummySee_;
};

}  // namespace velmora::ppmd
