// TFileUtils: whole-file read and replace of text (bytes, normally UTF-8).
// Stateless; both operations report failure through their result and never throw
// (except std::bad_alloc for a file too large for memory).
#pragma once

#include <string>
#include <string_view>

namespace velmora {

class TFileUtils {
 public:
  TFileUtils() = delete;

  // The whole file; empty when it does not exist, cannot be opened or read short.
  static std::string ReadFile(const std::string& fileName);

  // Deletes the file if it exists, creates it anew and writes the text; true exactly when
  // every byte was written.
  static bool WriteFile(const std::string& fileName, std::string_view text);
};

}  // namespace velmora
