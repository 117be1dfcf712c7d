// The few engine-wide services the storage layer borrows: 8-bit and UTF-16
// text comparison (the collation unit), temporary name digits, and the
// engine error raised when an index names a missing field. Kept in one place
// so the rest of the storage code does not depend on how they are provided.
// CompareText* never throw; RaiseIndexFieldNotFound always throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Order of two 8-bit texts of the given lengths (no terminator needed).
int CompareText8(const char* a, std::size_t lengthA, const char* b, std::size_t lengthB,
                 bool ignoreCase);
// Order of two UTF-16 texts under the user's locale.
int CompareText16(const char16_t* a, std::size_t lengthA, const char16_t* b, std::size_t lengthB,
                  bool ignoreCase);
// prefix followed by 1 to 5 pseudo-random digits.
std::string MakeTempNameFor(const std::string& prefix);
// Engine error 1067: "Cannot add index. Field '%s' not found".
[[noreturn]] void RaiseIndexFieldNotFound(const std::string& fieldName);

}  // namespace velmora
