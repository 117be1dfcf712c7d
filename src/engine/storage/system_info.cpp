#include "engine/storage/system_info.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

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

// The coarse clock (a few milliseconds of resolution, ample for the cache's
// and the write log's 100 ms and 1 s limits) costs a fraction of the precise
// one, and every record access reads it.
std::uint32_t TickCount() {
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000U +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000U);
}

void PrefaultMemory(void* at, std::size_t bytes) {
  static const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (pageSize == 0) return;
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t first = (start + pageSize - 1) / pageSize * pageSize;
  const std::uintptr_t end = (start + bytes) / pageSize * pageSize;
  if (end > first) {
    ::madvise(reinterpret_cast<void*>(first), static_cast<std::size_t>(end - first),
              MADV_POPULATE_WRITE);
  }
}

}  // namespace velmora
