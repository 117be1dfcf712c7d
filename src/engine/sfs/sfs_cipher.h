// The cipher of store pages and password blocks: Rijndael with a 32-byte key
// that is the RIPEMD-256 digest of a key text, chained from an initial
// feedback block (the encipherment of 16 bytes of 0xFF); a tail shorter than
// a block is XORed with the encipherment of the feedback. Works in place on
// any length. Stateless: every call builds its own cipher state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::sfs {

class TSfsCipher {
 public:
  // Both answer false when the cipher cannot be set up (empty key text).
  static bool Encrypt(std::string_view keyText, std::uint8_t* data, std::size_t length);
  static bool Decrypt(std::string_view keyText, std::uint8_t* data, std::size_t length);
};

}  // namespace velmora::sfs
