// PPMd packing of BLOB values (compression levels 2 and 3): the plain bytes
// are cut into chunks, and each chunk is coded by a fresh PPMII model
// (variant letter "G") and stored as
//   uint32 LE length N, then N bytes: a uint32 LE info word and the range
//   coded chunk, which ends with the coder's end symbol.
// Info word: bits 0-3 model order - 1, bits 4-11 model memory in MB - 1,
// bits 12-15 variant letter - 'A'; the upper 16 bits are written as zero and
// not read.
// The model memory is shared by the whole process (ModelMemory): calls of
// Pack and Unpack from any thread are serialised on its mutex. Neither
// function throws; bad input or exhausted memory give false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::ppmd {

inline constexpr char kVariant = 'G';
inline constexpr int kMinMemoryMb = 1;
inline constexpr int kMaxMemoryMb = 256;  // the info word's 8 bits

// The two levels' parameters.
inline constexpr int kDefaultOrder = 5;
inline constexpr int kDefaultMemoryMb = 20;
inline constexpr std::size_t kDefaultChunkSize = 819'200;
inline constexpr int kMaxOrderLevel = 16;
inline constexpr int kMaxMemoryMbLevel = 50;
inline constexpr std::size_t kMaxChunkSize = 1'638'400;

std::uint32_t InfoWord(int order, int memoryMb);

// Packs plain as the chunk sequence; false on failure (never throws for bad
// input). Empty input gives false: callers store empty values unpacked.
bool Pack(std::span<const std::uint8_t> plain, int order, int memoryMb, std::size_t chunkSize,
          std::vector<std::uint8_t>& packed);

// Unpacks exactly plainSize bytes; false for a wrong variant letter, an
// order or memory size out of range, a damaged/truncated chunk, a size
// mismatch, and for plainSize 0 (nothing is ever packed empty).
bool Unpack(std::span<const std::uint8_t> packed, std::size_t plainSize,
            std::vector<std::uint8_t>& plain);

}  // namespace velmora::ppmd
