// Conversions of the text found inside media files to the program's UTF-8.
// Pure functions; invalid input never fails: bad sequences become U+FFFD.
// Nothing here throws except std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace velmora::readers {

// ISO-8859-1 bytes to UTF-8.
std::string Latin1ToUtf8(std::string_view text);

// UTF-16 code units from bytes (pairs), low byte first unless `bigEndian`. Stops at the
// first zero unit; unpaired surrogates become U+FFFD; a trailing odd byte is ignored.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);

// UTF-8 bytes with invalid or truncated sequences replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace velmora::readers
