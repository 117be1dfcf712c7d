// Check texts: the integrity stamp kept beside a record of an encrypted table
// and beside every stored BLOB value. A check text is the CRC-32 of the bytes
// (zlib polynomial) as its four bytes little-endian, Base64-encoded with "="
// padding: 8 characters, kept as a length byte followed by the characters in
// a 13-byte slot (the rest zero). "abc" gives "wkEkNQ==".
// Pure functions; never throw.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velmora {

inline constexpr std::size_t kCheckTextSlotSize = 13;
using CheckTextSlot = std::array<std::uint8_t, kCheckTextSlotSize>;

// The check text of the bytes, in its slot form.
CheckTextSlot MakeCheckText(std::span<const std::uint8_t> bytes);

// Whether a stored slot holds the check text of the bytes: false for an
// empty stored text; otherwise every character of the computed text must
// equal the stored character at the same place. stored points at a 13-byte slot.
bool CheckTextMatches(std::span<const std::uint8_t> bytes, const std::uint8_t* stored);

}  // namespace velmora
