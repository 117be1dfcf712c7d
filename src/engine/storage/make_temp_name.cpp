#include "engine/storage/make_temp_name.h"

#include <chrono>
#include <cstdint>
#include <random>

namespace velmora {
namespace {

constexpr std::uint32_t kRandomLimit = 2'147'483'646;  // largest random part
constexpr std::uint64_t kNameModulus = 100'000;        // at most five digits

std::uint64_t TickCountMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

std::string MakeTempName(std::string_view prefix) {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::uint32_t> random_part(0, kRandomLimit);
  const std::uint64_t number = (random_part(generator) + TickCountMs()) % kNameModulus;
  std::string name(prefix);
  name += std::to_string(number);
  return name;
}

}  // namespace velmora
