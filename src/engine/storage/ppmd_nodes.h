// Byte layout of the PPM model's nodes inside the model memory. Nodes are
// addressed by 32-bit offsets from the start of the memory (0 = none) and read
// through memcpy, so they need no alignment.
//   state (6 bytes):    symbol u8, frequency u8, successor u32
//   context (12 bytes): symbol count u16, frequency sum u16, states u32,
//                       suffix u32; a context of one symbol keeps that state
//                       in place of the sum and the states reference (+2).
// A successor at or below the text position points into the text (the
// context has not been built yet); above it, it is a context.
#pragma once

#include <cstdint>
#include <cstring>

namespace velmora::ppmd::node {

constexpr unsigned kStateSize = 6;

inline std::uint32_t Load32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
inline void Store32(std::uint8_t* at, std::uint32_t v) {
  std::memcpy(at, &v, 4);
}
inline unsigned Load16(const std::uint8_t* at) {
  std::uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}
inline void Store16(std::uint8_t* at, unsigned v) {
  const auto v16 = static_cast<std::uint16_t>(v);
  std::memcpy(at, &v16, 2);
}

// States.
inline unsigned Symbol(const std::uint8_t* s) {
  return s[0];
}
inline unsigned Freq(const std::uint8_t* s) {
  return s[1];
}
inline void SetFreq(std::uint8_t* s, unsigned f) {
  s[1] = static_cast<std::uint8_t>(f);
}
inline std::uint32_t Successor(const std::uint8_t* s) {
  return Load32(s + 2);
}
inline void SetSuccessor(std::uint8_t* s, std::uint32_t ref) {
  Store32(s + 2, ref);
}
inline void SetState(std::uint8_t* s, unsigned symbol, unsigned freq, std::uint32_t successor) {
  s[0] = static_cast<std::uint8_t>(symbol);
  s[1] = static_cast<std::uint8_t>(freq);
  Store32(s + 2, successor);
}
inline void SwapStates(std::uint8_t* a, std::uint8_t* b) {
  std::uint8_t tmp[kStateSize];
  std::memcpy(tmp, a, kStateSize);
  std::memcpy(a, b, kStateSize);
  std::memcpy(b, tmp, kStateSize);
}

// Contexts.
inline unsigned NumStats(const std::uint8_t* c) {
  return Load16(c);
}
inline void SetNumStats(std::uint8_t* c, unsigned n) {
  Store16(c, n);
}
inline unsigned SummFreq(const std::uint8_t* c) {
  return Load16(c + 2);
}
inline void SetSummFreq(std::uint8_t* c, unsigned f) {
  Store16(c + 2, f);
}
inline std::uint32_t Stats(const std::uint8_t* c) {
  return Load32(c + 4);
}
inline void SetStats(std::uint8_t* c, std::uint32_t ref) {
  Store32(c + 4, ref);
}
inline std::uint32_t Suffix(const std::uint8_t* c) {
  return Load32(c + 8);
}
inline void SetSuffix(std::uint8_t* c, std::uint32_t ref) {
  Store32(c + 8, ref);
}
inline std::uint8_t* OneState(std::uint8_t* c) {
  return c + 2;
}

}  // namespace velmora::ppmd::node
