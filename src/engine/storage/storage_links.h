// The few engine-wide services the storage layer borrows: 8-bit and UTF-16
// text comparison (the collation unit), temporary name digits, and the
// engine error raised when an index names a missing field. Kept in one place
// so the rest of the storage code does not depend on how they are provided.
// CompareText* never throw; RaiseIndexFieldNotFound always throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Order of two 8-bit texts of the given lengths (no terminator needed).
int CompareText8(const char* a, std::size_t lengthA, const char* b, std::size_t lengthB,
                 bool ignoreCase);
// Appends a byte key of an 8-bit text whose byte order is CompareText8's and
// answers true, when the collation's fast path covers every character;
// otherwise answers false and leaves out alone. No key starts another key.
bool AppendTextKey8(const char* text, std::size_t length, bool ignoreCase,
                    std::vector<std::uint8_t>& out);
// Order of two UTF-16 texts under the user's locale.
int CompareText16(const char16_t* a, std::size_t lengthA, const char16_t* b, std::size_t lengthB,
                  bool ignoreCase);
// prefix followed by 1 to 5 pseudo-random digits.
std::string MakeTempNameFor(const std::string& prefix);
// Engine error 1067: "Cannot add index. Field '%s' not found".
[[noreturn]] void RaiseIndexFieldNotFound(const std::string& fieldName);

}  // namespace velmora
