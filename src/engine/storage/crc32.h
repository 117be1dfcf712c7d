// Crc32: the CRC-32 of check texts and table files: the reflected polynomial
// 0xEDB88320 with the register inverted at start and end, the same value as
// zlib's crc32. On x86-64 long inputs are folded with carry-less multiplies
// (PCLMULQDQ, or VPCLMULQDQ on 256-bit or 512-bit registers); zlib computes
// the rest and is the whole path elsewhere. SimdLevel chooses the kernel.
// Pure function; never throws.
#pragma once

#include <cstdint>
#include <span>

namespace velmora {

// The CRC-32 of the bytes, continuing from crc (the value of the bytes
// before them; 0 to start), as zlib's crc32(crc, data, size).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace velmora
