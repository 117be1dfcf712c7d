// TTableCipher: the cipher of encrypted tables, made once per password and
// kept by the table's manager. The key is the RIPEMD-256 digest of the
// password's bytes; blocks are Rijndael with that 32-byte key and 16-byte
// blocks, chained by a feedback block F that starts, for every buffer, as
// the encipherment of sixteen 0xFF bytes:
//   encipher a whole block: C = E(P xor F), then F = C xor F;
//   decipher a whole block: P = D(C) xor F, then F = C xor F;
//   a tail of r < 16 bytes is xored with the first r bytes of E(F).
// The output has the length of the input. This chaining is the stored
// format of encrypted tables and BLOB values: it must not change.
// On x86-64 AES-NI or VAES do the work where SimdLevel allows; the bytes
// are the same as through Crypto++.
// Thread safety: Encipher and Decipher are const and keep no state between
// calls, so one cipher may serve concurrent callers. Crypto++ failures pass
// through as std::exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace velmora {

class TTableCipher {
 public:
  static constexpr std::size_t kBlockSize = 16;
  static constexpr std::size_t kKeySize = 32;

  explicit TTableCipher(std::string_view password);
  ~TTableCipher();
  TTableCipher(const TTableCipher&) = delete;
  TTableCipher& operator=(const TTableCipher&) = delete;

  // Each call is a fresh buffer: the feedback starts from its initial value.
  void Encipher(std::uint8_t* data, std::size_t size) const;
  void Decipher(std::uint8_t* data, std::size_t size) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

}  // namespace velmora
