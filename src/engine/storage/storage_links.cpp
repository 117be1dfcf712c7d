#include "engine/storage/storage_links.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/storage/storage_error.h"
#include "engine/storage/system_info.h"

namespace velmora {

namespace {
unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
}  // namespace

int CompareText8(const char* a, std::size_t lengthA, const char* b, std::size_t lengthB,
                 bool ignoreCase) {
  const std::size_t n = std::min(lengthA, lengthB);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (ignoreCase) {
      x = Lower(x);
      y = Lower(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
}

int CompareText16(const char16_t* a, std::size_t lengthA, const char16_t* b, std::size_t lengthB,
                  bool ignoreCase) {
  const std::size_t n = std::min(lengthA, lengthB);
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = a[i];
    char16_t y = b[i];
    if (ignoreCase && x < 128) x = Lower(static_cast<unsigned char>(x));
    if (ignoreCase && y < 128) y = Lower(static_cast<unsigned char>(y));
    if (x != y) return x < y ? -1 : 1;
  }
  return lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
}

std::string MakeTempNameFor(const std::string& prefix) {
  static std::mt19937 engine{std::random_device{}()};
  std::uniform_int_distribution<std::int64_t> pick(0, 2'147'483'646);
  return prefix + std::to_string((pick(engine) + TickCount()) % 100'000);
}

void RaiseIndexFieldNotFound(const std::string& fieldName) {
  RaiseStorageError("Cannot add index. Field '" + fieldName + "' not found");
}

}  // namespace velmora
