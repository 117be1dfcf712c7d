// Password blocks (172 bytes, layout in sfs_format.h): a random 32-byte page
// key enciphered under the password, its CRC, and optional recovery data.
// MakePasswordBlock throws ESfsError for a password or question too long.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/sfs/sfs_format.h"

namespace velmora::sfs {

using PasswordBlock = std::array<std::uint8_t, kPasswordBlockSize>;

PasswordBlock MakePasswordBlock(const std::string& password, const std::string& question,
                                const std::string& answer);
// The page key as a key text (32 bytes, none of them zero) when the password
// unlocks the block. Every try costs a quarter of a second on purpose.
bool UnlockKey(const PasswordBlock& block, const std::string& password, std::string& key);

}  // namespace velmora::sfs
