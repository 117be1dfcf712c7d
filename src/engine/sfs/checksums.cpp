#include "engine/sfs/checksums.h"

#include <array>
#include <cstring>

namespace velmora::sfs {

namespace {

constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}

constexpr auto kCrcTable = MakeCrcTable();

}  // namespace

std::uint16_t Crc16Arc(const std::uint8_t* data, std::size_t length) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
  }
  return crc;
}

std::uint32_t XorWords(const std::uint8_t* data, std::size_t length) {
  // Eight bytes at a time: the two halves of the 64-bit XOR are the XOR of
  // the 32-bit words they hold.
  // Four lanes at a time keep the XORs independent of each other.
  std::uint64_t lanes[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    for (int lane = 0; lane < 4; ++lane) {
      std::uint64_t word;
      std::memcpy(&word, data + i + 8 * lane, 8);
      lanes[lane] ^= word;
    }
  }
  std::uint64_t wide = lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3];
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    wide ^= word;
  }
  auto sum = static_cast<std::uint32_t>(wide ^ (wide >> 32));
  if (i + 4 <= length) {
    std::uint32_t word;
    std::memcpy(&word, data + i, 4);
    sum ^= word;
  }
  return sum;
}

}  // namespace velmora::sfs
