// Hashing of short texts for the SQL engine's in-memory lookups (key
// tables, text lookups of stored tables): eight bytes at a time, each step
// mixed so that every bit of the result depends on every byte. Not stable
// across versions; never stored.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmora {

inline std::uint64_t MixHash(std::uint64_t h) noexcept {
  h ^= h >> 31;
  h *= 0x7FB5D329728EA185ULL;
  h ^= h >> 27;
  h *= 0x81DADEF4BC2DD44DULL;
  h ^= h >> 33;
  return h;
}

inline std::uint64_t TextHash(std::string_view text, std::uint64_t seed = 0) noexcept {
  std::uint64_t h = seed ^ (0x9E3779B97F4A7C15ULL * (text.size() + 1));
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    h = MixHash(h ^ word);
  }
  if (i < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    h = MixHash(h ^ word ^ 0xFF);
  }
  return MixHash(h);
}

}  // namespace velmora
