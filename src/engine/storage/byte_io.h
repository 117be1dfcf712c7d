// Little-endian reads and writes into byte buffers, and length-prefixed
// names, as the table files store them. Callers check bounds first.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace velmora::byte_io {

static_assert(std::endian::native == std::endian::little, "table files are little-endian");

template <typename T>
T Get(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

template <typename T>
void Put(std::uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof(T));
}

// A length byte and up to width - 1 characters (a longer length is cut).
inline std::string GetName(const std::uint8_t* at, int width) {
  const int length = std::min<int>(at[0], width - 1);
  return std::string(reinterpret_cast<const char*>(at + 1), static_cast<std::size_t>(length));
}

// Writes the name into width bytes (zero-filled), cut to width - 1 characters.
inline void PutName(std::uint8_t* at, int width, std::string_view name) {
  std::memset(at, 0, static_cast<std::size_t>(width));
  const auto length = std::min<std::size_t>(name.size(), static_cast<std::size_t>(width - 1));
  at[0] = static_cast<std::uint8_t>(length);
  std::memcpy(at + 1, name.data(), length);
}

}  // namespace velmora::byte_io
