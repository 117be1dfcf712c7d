#include "engine/storage/ppmd_model.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/ppmd_nodes.h"
#include "engine/storage/ppmd_range_decoder.h"
#include "engine/storage/ppmd_range_encoder.h"

namespace velmora::ppmd {

using namespace node;

namespace {

// Initial escape estimates of binary contexts, by the shape of the context.
constexpr std::array<std::uint16_t, 8> kInitBinEsc = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                                      0x64A1, 0x5ABC, 0x6632, 0x6051};
// Escape share handed to a binary context that grows a second symbol.
constexpr std::array<std::uint8_t, 16> kExpEscape = {25, 14, 9, 7, 5, 5, 4, 4,
                                                     4,  3,  3, 3, 2, 2, 2, 2};

struct Tables {
  std::array<std::uint8_t, 256> ns2Index{};    // SEE row by unmasked symbol count
  std::array<std::uint8_t, 256> ns2BsIndex{};  // binary column by the suffix's symbol count
  std::array<std::uint8_t, 256> hb2Flag{};     // symbols of the upper three quarters

  constexpr Tables() {
    unsigned i = 0;
    for (; i < 3; ++i) ns2Index[i] = static_cast<std::uint8_t>(i);
    for (unsigned m = i, k = 1; i < 256; ++i) {
      ns2Index[i] = static_cast<std::uint8_t>(m);
      if (--k == 0) k = ++m - 2;
    }
    for (i = 0; i < 256; ++i) {
      ns2BsIndex[i] = static_cast<std::uint8_t>(2 * (i == 0 ? 0 : i == 1 ? 1 : i < 11 ? 2 : 3));
      hb2Flag[i] = i < 0x40 ? 0 : 0x08;
    }
  }
};
constexpr Tables kTables;

constexpr unsigned Mean(unsigned prob) {
  return (prob + (1u << 5)) >> 7;
}

void CopyState(std::uint8_t* to, const std::uint8_t* from) {
  std::memmove(to, from, kStateSize);
}

}  // namespace

Model::Model(std::uint8_t* memory, std::uint32_t size, int maxOrder)
    : heap_(memory, size), maxOrder_(maxOrder) {
  Restart();
}

void Model::Restart() {
  heap_.Reset();
  mask_.fill(0);
  maskStamp_ = 0;

  // The root holds every byte once.
  minContext_ = maxContext_ = At(heap_.AllocContext());
  SetSuffix(minContext_, 0);
  SetNumStats(minContext_, 256);
  SetSummFreq(minContext_, 256 + 1);
  const std::uint32_t stats = heap_.AllocUnits(256 / 2);
  SetStats(minContext_, stats);
  std::uint8_t* s = At(stats);
  for (unsigned i = 0; i < 256; ++i) SetState(s + i * kStateSize, i, 1, 0);
  foundState_ = s;

  orderFall_ = maxOrder_;
  runLength_ = initRunLength_ = -std::min(maxOrder_, 12) - 1;
  prevSuccess_ = 0;
  initEscape_ = 0;
  hiBitsFlag_ = 0;

  for (unsigned i = 0; i < binSumm_.size(); ++i) {
    for (unsigned k = 0; k < kInitBinEsc.size(); ++k) {
      const auto value = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) binSumm_[i][k + m] = value;
    }
  }
  for (unsigned i = 0; i < see_.size(); ++i) {
    for (SeeContext& see : see_[i]) {
      see.shift = SeeContext::kPeriodBits - 4;
      see.sum = static_cast<std::uint16_t>((5 * i + 10) << see.shift);
      see.count = 4;
    }
  }
  dummySee_ = SeeContext{0, SeeContext::kPeriodBits, 64};
}

void Model::NewMask() {
  if (++maskStamp_ == 0) {
    mask_.fill(0);
    maskStamp_ = 1;
  }
}

void Model::MaskAll() {
  const std::uint8_t* s = At(Stats(minContext_));
  for (unsigned i = NumStats(minContext_); i != 0; --i, s += kStateSize)
    mask_[Symbol(s)] = maskStamp_;
}

std::uint16_t& Model::BinaryProbability() {
  const std::uint8_t* s = OneState(minContext_);
  const std::uint32_t suffix = Suffix(minContext_);
  const unsigned suffixStats = suffix != 0 ? NumStats(At(suffix)) : 1;
  hiBitsFlag_ = kTables.hb2Flag[Symbol(foundState_)];
  const unsigned row = std::min(Freq(s), 128u) - 1;
  const unsigned column = prevSuccess_ + kTables.ns2BsIndex[std::min(suffixStats, 256u) - 1] +
                          hiBitsFlag_ + 2 * kTables.hb2Flag[Symbol(s)] +
                          ((static_cast<std::uint32_t>(runLength_) >> 26) & 0x20);
  return binSumm_[row][column];
}

bool Model::EscapeToSuffix(unsigned masked) {
  do {
    ++orderFall_;
    const std::uint32_t suffix = Suffix(minContext_);
    if (suffix == 0) return false;
    minContext_ = At(suffix);
  } while (NumStats(minContext_) <= masked);
  return true;
}

SeeContext& Model::EscapeEstimate(unsigned masked, unsigned& escapeFreq) {
  const unsigned numStats = NumStats(minContext_);
  const std::uint32_t suffix = Suffix(minContext_);
  if (numStats == 256 || suffix == 0) {
    escapeFreq = 1;
    return dummySee_;
  }
  const unsigned unmasked = numStats - masked;
  const unsigned column = (unmasked < NumStats(At(suffix)) - numStats ? 1 : 0) +
                          2 * (SummFreq(minContext_) < 11 * numStats ? 1 : 0) +
                          4 * (masked > unmasked ? 1 : 0) + hiBitsFlag_;
  SeeContext& see = see_[kTables.ns2Index[unmasked - 1]][column];
  escapeFreq = see.Mean();
  return see;
}

bool Model::Encode(RangeEncoder& coder, int symbol) {
  unsigned masked = 0;
  if (NumStats(minContext_) != 1) {
    std::uint8_t* s = At(Stats(minContext_));
    const unsigned total = SummFreq(minContext_);
    if (static_cast<int>(Symbol(s)) == symbol) {
      coder.Encode(0, Freq(s), total);
      foundState_ = s;
      UpdateFirst();
      return true;
    }
    prevSuccess_ = 0;
    unsigned low = Freq(s);
    for (unsigned i = NumStats(minContext_) - 1; i != 0; --i) {
      s += kStateSize;
      if (static_cast<int>(Symbol(s)) == symbol) {
        coder.Encode(low, Freq(s), total);
        foundState_ = s;
        UpdateOther();
        return true;
      }
      low += Freq(s);
    }
    hiBitsFlag_ = kTables.hb2Flag[Symbol(foundState_)];
    NewMask();
    MaskAll();
    coder.Encode(low, total - low, total);
    masked = NumStats(minContext_);
  } else {
    std::uint16_t& prob = BinaryProbability();
    std::uint8_t* s = OneState(minContext_);
    if (static_cast<int>(Symbol(s)) == symbol) {
      coder.EncodeBit(prob, false);
      prob = static_cast<std::uint16_t>(prob + (1u << kIntervalBits) - Mean(prob));
      foundState_ = s;
      UpdateBinary();
      return true;
    }
    coder.EncodeBit(prob, true);
    prob = static_cast<std::uint16_t>(prob - Mean(prob));
    initEscape_ = kExpEscape[prob >> 10];
    NewMask();
    mask_[Symbol(s)] = maskStamp_;
    prevSuccess_ = 0;
    masked = 1;
  }
  for (;;) {
    if (!EscapeToSuffix(masked)) return symbol == kEndSymbol;
    unsigned escapeFreq = 0;
    SeeContext& see = EscapeEstimate(masked, escapeFreq);
    std::uint8_t* s = At(Stats(minContext_));
    std::uint8_t* hit = nullptr;
    unsigned low = 0;
    unsigned sum = 0;
    // The symbol is never masked here: it would have been coded before.
    for (unsigned i = NumStats(minContext_); i != 0; --i, s += kStateSize) {
      if (static_cast<int>(Symbol(s)) == symbol) {
        hit = s;
        low = sum;
      }
      sum += Freq(s) & (Masked(Symbol(s)) ? 0u : ~0u);
    }
    const unsigned total = sum + escapeFreq;
    if (hit != nullptr) {
      coder.Encode(low, Freq(hit), total);
      see.Update();
      foundState_ = hit;
      UpdateAfterEscape();
      return true;
    }
    coder.Encode(sum, escapeFreq, total);
    see.AddEscape(total);
    MaskAll();
    masked = NumStats(minContext_);
  }
}

int Model::Decode(RangeDecoder& coder) {
  unsigned masked = 0;
  if (NumStats(minContext_) != 1) {
    std::uint8_t* s = At(Stats(minContext_));
    const unsigned total = SummFreq(minContext_);
    const std::uint32_t count = coder.Threshold(total);
    unsigned high = Freq(s);
    if (count < high) {
      coder.Decode(0, high);
      foundState_ = s;
      const int symbol = static_cast<int>(Symbol(s));
      UpdateFirst();
      return symbol;
    }
    prevSuccess_ = 0;
    for (unsigned i = NumStats(minContext_) - 1; i != 0; --i) {
      s += kStateSize;
      high += Freq(s);
      if (high > count) {
        coder.Decode(high - Freq(s), Freq(s));
        foundState_ = s;
        const int symbol = static_cast<int>(Symbol(s));
        UpdateOther();
        return symbol;
      }
    }
    if (count >= total) return kDamaged;
    hiBitsFlag_ = kTables.hb2Flag[Symbol(foundState_)];
    coder.Decode(high, total - high);
    NewMask();
    MaskAll();
    masked = NumStats(minContext_);
  } else {
    std::uint16_t& prob = BinaryProbability();
    std::uint8_t* s = OneState(minContext_);
    if (!coder.DecodeBit(prob)) {
      prob = static_cast<std::uint16_t>(prob + (1u << kIntervalBits) - Mean(prob));
      foundState_ = s;
      const int symbol = static_cast<int>(Symbol(s));
      UpdateBinary();
      return symbol;
    }
    prob = static_cast<std::uint16_t>(prob - Mean(prob));
    initEscape_ = kExpEscape[prob >> 10];
    NewMask();
    mask_[Symbol(s)] = maskStamp_;
    prevSuccess_ = 0;
    masked = 1;
  }
  for (;;) {
    if (!EscapeToSuffix(masked)) return kEndSymbol;
    unsigned escapeFreq = 0;
    SeeContext& see = EscapeEstimate(masked, escapeFreq);
    const unsigned numStats = NumStats(minContext_);
    // One pass over the context: the unmasked states and their sum.
    std::array<std::uint8_t*, 256> unmasked;
    unsigned count = 0;
    unsigned sum = 0;
    std::uint8_t* s = At(Stats(minContext_));
    for (unsigned i = numStats; i != 0; --i, s += kStateSize) {
      // Without branches: whether a symbol is masked is not predictable.
      const unsigned keep = Masked(Symbol(s)) ? 0 : 1;
      unmasked[count] = s;
      count += keep;
      sum += Freq(s) & (0u - keep);
    }
    const unsigned total = sum + escapeFreq;
    const std::uint32_t target = coder.Threshold(total);
    if (target < sum) {
      unsigned high = 0;
      unsigned i = 0;
      for (;; ++i) {
        high += Freq(unmasked[i]);
        if (high > target) break;
      }
      s = unmasked[i];
      coder.Decode(high - Freq(s), Freq(s));
      see.Update();
      foundState_ = s;
      const int symbol = static_cast<int>(Symbol(s));
      UpdateAfterEscape();
      return symbol;
    }
    if (target >= total) return kDamaged;
    coder.Decode(sum, escapeFreq);
    see.AddEscape(total);
    MaskAll();
    masked = numStats;
  }
}

// The first symbol of a context was coded.
void Model::UpdateFirst() {
  prevSuccess_ = 2 * Freq(foundState_) > SummFreq(minContext_) ? 1 : 0;
  runLength_ += static_cast<int>(prevSuccess_);
  SetSummFreq(minContext_, SummFreq(minContext_) + 4);
  SetFreq(foundState_, Freq(foundState_) + 4);
  if (Freq(foundState_) > kMaxFreq) Rescale();
  NextContext();
}

// Another symbol of the first context tried was coded: it moves up one place
// when it has become more frequent than its neighbour.
void Model::UpdateOther() {
  std::uint8_t* s = foundState_;
  SetFreq(s, Freq(s) + 4);
  SetSummFreq(minContext_, SummFreq(minContext_) + 4);
  if (Freq(s) > Freq(s - kStateSize)) {
    SwapStates(s, s - kStateSize);
    foundState_ = s -= kStateSize;
    if (Freq(s) > kMaxFreq) Rescale();
  }
  NextContext();
}

void Model::UpdateAfterEscape() {
  SetSummFreq(minContext_, SummFreq(minContext_) + 4);
  SetFreq(foundState_, Freq(foundState_) + 4);
  if (Freq(foundState_) > kMaxFreq) Rescale();
  runLength_ = initRunLength_;
  UpdateModel();
}

void Model::UpdateBinary() {
  if (Freq(foundState_) < 128) SetFreq(foundState_, Freq(foundState_) + 1);
  prevSuccess_ = 1;
  ++runLength_;
  NextContext();
}

void Model::NextContext() {
  const std::uint32_t successor = Successor(foundState_);
  if (orderFall_ == 0 && successor > heap_.Text()) {
    minContext_ = maxContext_ = At(successor);
  } else {
    UpdateModel();
  }
}

// Halves the frequencies of the current context (the coded symbol first),
// keeps the states sorted by frequency and drops those that fall to zero.
void Model::Rescale() {
  std::uint8_t* const stats = At(Stats(minContext_));
  const unsigned numStats = NumStats(minContext_);
  {
    std::uint8_t found[kStateSize];
    CopyState(found, foundState_);
    std::memmove(stats + kStateSize, stats, static_cast<std::size_t>(foundState_ - stats));
    CopyState(stats, found);
  }
  std::uint8_t* s = stats;
  unsigned escapeFreq = SummFreq(minContext_) - Freq(s);
  const unsigned adder = orderFall_ != 0 ? 1 : 0;
  unsigned freq = (Freq(s) + 4 + adder) >> 1;
  SetFreq(s, freq);
  unsigned sum = freq;
  for (unsigned i = 1; i < numStats; ++i) {
    s += kStateSize;
    escapeFreq -= Freq(s);
    freq = (Freq(s) + adder) >> 1;
    SetFreq(s, freq);
    sum += freq;
    if (freq > Freq(s - kStateSize)) {
      std::uint8_t moving[kStateSize];
      CopyState(moving, s);
      std::uint8_t* t = s;
      do {
        CopyState(t, t - kStateSize);
        t -= kStateSize;
      } while (t != stats && freq > Freq(t - kStateSize));
      CopyState(t, moving);
    }
  }
  if (Freq(s) == 0) {
    unsigned zeros = 0;
    do {
      ++zeros;
      s -= kStateSize;
    } while (Freq(s) == 0);
    escapeFreq += zeros;
    const unsigned remaining = numStats - zeros;
    SetNumStats(minContext_, remaining);
    if (remaining == 1) {
      std::uint8_t only[kStateSize];
      CopyState(only, stats);
      unsigned f = Freq(only);
      do {
        f -= f >> 1;
        escapeFreq >>= 1;
      } while (escapeFreq > 1);
      heap_.FreeUnits(Stats(minContext_), (numStats + 1) >> 1);
      foundState_ = OneState(minContext_);
      CopyState(foundState_, only);
      SetFreq(foundState_, f);
      return;
    }
    const unsigned oldUnits = (numStats + 1) >> 1;
    const unsigned newUnits = (remaining + 1) >> 1;
    if (oldUnits != newUnits) {
      SetStats(minContext_, heap_.ShrinkUnits(Stats(minContext_), oldUnits, newUnits));
    }
  }
  SetSummFreq(minContext_, sum + escapeFreq - (escapeFreq >> 1));
  foundState_ = At(Stats(minContext_));
}

std::uint8_t* Model::FindState(std::uint8_t* context, unsigned symbol) {
  if (NumStats(context) == 1) {
    std::uint8_t* s = OneState(context);
    return Symbol(s) == symbol ? s : nullptr;
  }
  std::uint8_t* s = At(Stats(context));
  for (unsigned i = NumStats(context); i != 0; --i, s += kStateSize) {
    if (Symbol(s) == symbol) return s;
  }
  return nullptr;
}

// Builds the contexts that the text after the found state's occurrence calls
// for, from the longest suffix that already has one down to the current
// context; each new context starts with the symbol that followed in the text,
// at a frequency inherited from the shorter context. 0 when memory runs out.
std::uint32_t Model::CreateSuccessors(bool skip) {
  std::uint8_t* c = minContext_;
  const std::uint32_t upBranch = Successor(foundState_);
  const unsigned symbol = Symbol(foundState_);
  std::array<std::uint8_t*, kMaxOrder + 2> chain{};
  unsigned depth = 0;
  if (!skip) chain[depth++] = foundState_;
  while (Suffix(c) != 0) {
    c = At(Suffix(c));
    std::uint8_t* s = FindState(c, symbol);
    if (s == nullptr) return 0;
    if (Successor(s) != upBranch) {
      if (Successor(s) <= heap_.Text()) return 0;
      c = At(Successor(s));
      break;
    }
    if (depth == chain.size()) return 0;
    chain[depth++] = s;
  }
  if (depth == 0) return RefOf(c);
  if (upBranch == 0 || upBranch > heap_.Text()) return 0;

  const unsigned upSymbol = *At(upBranch);
  unsigned upFreq = 0;
  if (NumStats(c) != 1) {
    const std::uint8_t* s = FindState(c, upSymbol);
    if (s == nullptr) return 0;
    const unsigned cf = Freq(s) - 1;
    const unsigned s0 = std::max(1u, SummFreq(c) - NumStats(c) - cf);
    upFreq = 1 + (2 * cf <= s0 ? (5 * cf > s0 ? 1 : 0) : (2 * cf + 3 * s0 - 1) / (2 * s0));
  } else {
    upFreq = Freq(OneState(c));
  }
  do {
    const std::uint32_t child = heap_.AllocContext();
    if (child == 0) return 0;
    std::uint8_t* n = At(child);
    SetNumStats(n, 1);
    SetState(OneState(n), upSymbol, upFreq, upBranch + 1);
    SetSuffix(n, RefOf(c));
    SetSuccessor(chain[--depth], child);
    c = n;
  } while (depth != 0);
  return RefOf(c);
}

void Model::UpdateModel() {
  const unsigned symbol = Symbol(foundState_);
  const unsigned freq = Freq(foundState_);
  std::uint32_t successorOfFound = Successor(foundState_);

  // The shorter context learns the symbol too.
  if (freq < kMaxFreq / 4 && Suffix(minContext_) != 0) {
    std::uint8_t* c = At(Suffix(minContext_));
    if (NumStats(c) != 1) {
      std::uint8_t* s = FindState(c, symbol);
      if (s != nullptr) {
        if (s != At(Stats(c)) && Freq(s) >= Freq(s - kStateSize)) {
          SwapStates(s, s - kStateSize);
          s -= kStateSize;
        }
        if (Freq(s) < kMaxFreq - 9) {
          SetFreq(s, Freq(s) + 2);
          SetSummFreq(c, SummFreq(c) + 2);
        }
      }
    } else {
      std::uint8_t* s = OneState(c);
      if (Freq(s) < 32) SetFreq(s, Freq(s) + 1);
    }
  }

  if (orderFall_ == 0) {
    const std::uint32_t context = CreateSuccessors(true);
    if (context == 0) {
      Restart();
      return;
    }
    minContext_ = maxContext_ = At(context);
    SetSuccessor(foundState_, context);
    return;
  }

  if (!heap_.PushText(static_cast<std::uint8_t>(symbol))) {
    Restart();
    return;
  }
  std::uint32_t successor = heap_.Text();
  if (successorOfFound != 0) {
    if (successorOfFound <= heap_.Text()) {
      successorOfFound = CreateSuccessors(false);
      if (successorOfFound == 0) {
        Restart();
        return;
      }
    }
    if (--orderFall_ == 0) {
      successor = successorOfFound;
      if (maxContext_ != minContext_) heap_.PopText();
    }
  } else {
    SetSuccessor(foundState_, successor);
    successorOfFound = RefOf(minContext_);
  }

  // Every longer context that escaped gets the symbol, at a frequency taken
  // from its share in the context where it was found.
  const unsigned ns = NumStats(minContext_);
  const unsigned s0 = SummFreq(minContext_) - ns - (freq - 1);
  for (std::uint8_t* c = maxContext_; c != minContext_;) {
    const unsigned ns1 = NumStats(c);
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        const std::uint32_t stats = heap_.ExpandUnits(Stats(c), ns1 >> 1);
        if (stats == 0) {
          Restart();
          return;
        }
        SetStats(c, stats);
      }
      const unsigned summ = SummFreq(c);
      SetSummFreq(c, summ + (2 * ns1 < ns ? 1 : 0) +
                         2 * ((4 * ns1 <= ns ? 1 : 0) & (summ <= 8 * ns1 ? 1 : 0)));
    } else {
      const std::uint32_t stats = heap_.AllocUnits(1);
      if (stats == 0) {
        Restart();
        return;
      }
      std::uint8_t* p = At(stats);
      CopyState(p, OneState(c));
      SetStats(c, stats);
      SetFreq(p, Freq(p) < kMaxFreq / 4 - 1 ? Freq(p) * 2 : kMaxFreq - 4);
      SetSummFreq(c, Freq(p) + initEscape_ + (ns > 3 ? 1 : 0));
    }
    unsigned cf = 2 * freq * (SummFreq(c) + 6);
    const unsigned sf = s0 + SummFreq(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      SetSummFreq(c, SummFreq(c) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      SetSummFreq(c, SummFreq(c) + cf);
    }
    SetState(At(Stats(c)) + ns1 * kStateSize, symbol, cf, successor);
    SetNumStats(c, ns1 + 1);
    if (Suffix(c) == 0) break;
    c = At(Suffix(c));
  }
  maxContext_ = minContext_ = At(successorOfFound);
}

}  // namespace velmora::ppmd
