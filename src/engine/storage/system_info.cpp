#include "engine/storage/system_info.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace velmora {

namespace {
constexpr std::int64_t kFallbackAvailable = 512LL * 1024 * 1024;
}

std::int64_t AvailablePhysicalMemory() {
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (file == nullptr) return kFallbackAvailable;
  char line[256];
  std::int64_t result = kFallbackAvailable;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    long long kib = 0;
    if (std::strncmp(line, "MemAvailable:", 13) == 0 && std::sscanf(line + 13, "%lld", &kib) == 1) {
      result = static_cast<std::int64_t>(kib) * 1024;
      break;
    }
  }
  std::fclose(file);
  return result;
}

std::uint32_t TickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace velmora
