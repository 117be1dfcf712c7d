#include "engine/storage/crc32.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "simd_level_scope.h"

namespace velmora {
namespace {

using testing::LevelsHere;
using testing::NameOf;
using testing::SimdLevelScope;

std::vector<std::uint8_t> RandomBytes(std::size_t n) {
  std::mt19937 random(20261213);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

std::uint32_t Zlib(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

// Every length up to 300 crosses each kernel's thresholds (64, 128 and
// 256 bytes) and every remainder of 16; the long ones run the main loops.
std::vector<std::size_t> Sizes() {
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  for (std::size_t n : {511u, 512u, 1000u, 3844u, 4096u, 65'549u, 1u << 20}) sizes.push_back(n);
  return sizes;
}

// zlib's crc32 is what the stored check texts were made with.
TEST(Crc32Test, EveryKernelMatchesZlibForAnyLengthAndStart) {
  const std::vector<std::uint8_t> bytes = RandomBytes((1u << 20) + 16);
  std::vector<std::string> wrong;
  for (const SimdLevel level : LevelsHere()) {
    const SimdLevelScope scope(level);
    for (const std::size_t offset : {0u, 1u, 3u, 8u, 13u}) {
      for (const std::size_t size : Sizes()) {
        const std::uint8_t* data = bytes.data() + offset;
        if (Crc32({data, size}) != Zlib(data, size)) {
          wrong.push_back(NameOf(level) + " at " + std::to_string(offset) + " size " +
                          std::to_string(size));
        }
      }
    }
  }
  EXPECT_THAT(wrong, ::testing::IsEmpty());
}

// A CRC carried over from earlier bytes goes on as zlib's does, whichever
// kernel computed either part.
TEST(Crc32Test, ContinuesFromAnEarlierValue) {
  const std::vector<std::uint8_t> bytes = RandomBytes(5000);
  const std::uint32_t whole = Zlib(bytes.data(), bytes.size());
  std::vector<std::string> wrong;
  for (const SimdLevel level : LevelsHere()) {
    const SimdLevelScope scope(level);
    for (const std::size_t split : {0u, 1u, 15u, 64u, 255u, 256u, 1001u, 4999u}) {
      const std::uint32_t first = Crc32({bytes.data(), split});
      if (Crc32({bytes.data() + split, bytes.size() - split}, first) != whole) {
        wrong.push_back(NameOf(level) + " split at " + std::to_string(split));
      }
    }
    if (Crc32({bytes.data(), 300}, 0xDEADBEEF) != Zlib(bytes.data(), 300, 0xDEADBEEF)) {
      wrong.push_back(NameOf(level) + " from 0xDEADBEEF");
    }
  }
  EXPECT_THAT(wrong, ::testing::IsEmpty());
}

}  // namespace
}  // namespace velmora
