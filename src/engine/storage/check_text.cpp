#include "engine/storage/check_text.h"

#include <algorithm>

#include "engine/storage/crc32.h"

namespace velmora {

namespace {

// The Base64 form of four bytes is 8 characters; a slot holds at most 12.
constexpr std::size_t kEncodedLength = 8;
static_assert(kEncodedLength <= kCheckTextSlotSize - 1);

// Base64 of exactly four bytes (one full group and one padded group). Done
// here rather than through a general encoder because it runs for every
// record an encrypted table loads or writes.
void EncodeFourBytes(std::uint32_t value, std::uint8_t* out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::uint8_t b[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  out[0] = static_cast<std::uint8_t>(kAlphabet[b[0] >> 2]);
  out[1] = static_cast<std::uint8_t>(kAlphabet[((b[0] & 0x03) << 4) | (b[1] >> 4)]);
  out[2] = static_cast<std::uint8_t>(kAlphabet[((b[1] & 0x0F) << 2) | (b[2] >> 6)]);
  out[3] = static_cast<std::uint8_t>(kAlphabet[b[2] & 0x3F]);
  out[4] = static_cast<std::uint8_t>(kAlphabet[b[3] >> 2]);
  out[5] = static_cast<std::uint8_t>(kAlphabet[(b[3] & 0x03) << 4]);
  out[6] = '=';
  out[7] = '=';
}

}  // namespace

CheckTextSlot MakeCheckText(std::span<const std::uint8_t> bytes) {
  CheckTextSlot slot{};
  slot[0] = static_cast<std::uint8_t>(kEncodedLength);
  EncodeFourBytes(Crc32(bytes), slot.data() + 1);
  return slot;
}

bool CheckTextMatches(std::span<const std::uint8_t> bytes, const std::uint8_t* stored) {
  if (stored[0] == 0) return false;
  const CheckTextSlot computed = MakeCheckText(bytes);
  // Compared over the computed text's length, which always lies inside the slot.
  return std::equal(computed.begin() + 1, computed.begin() + 1 + kEncodedLength, stored + 1);
}

}  // namespace velmora
