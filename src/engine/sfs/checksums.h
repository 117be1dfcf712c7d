// Checksums of the store's pages and password blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::sfs {

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
std::uint16_t Crc16Arc(const std::uint8_t* data, std::size_t length);
// XOR of the little-endian 32-bit words; a trailing partial word does not count.
std::uint32_t XorWords(const std::uint8_t* data, std::size_t length);

}  // namespace velmora::sfs
