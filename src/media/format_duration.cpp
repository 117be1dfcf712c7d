#include "media/format_duration.h"

#include <cstdio>

namespace velmora {

std::string FormatDuration(std::int32_t seconds) {
  constexpr std::int32_t kSecondsPerHour = 3600;
  constexpr std::int32_t kSecondsPerMinute = 60;
  const std::int32_t hours = seconds / kSecondsPerHour;
  const std::int32_t minutes = (seconds / kSecondsPerMinute) % kSecondsPerMinute;
  const std::int32_t secs = seconds % kSecondsPerMinute;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.2d:%.2d:%.2d", static_cast<int>(hours),
                static_cast<int>(minutes), static_cast<int>(secs));
  return buffer;
}

}  // namespace velmora
