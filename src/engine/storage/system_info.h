// Platform measures the engine sizes its caches by: available physical memory
// (MemAvailable of /proc/meminfo) and a millisecond tick count. Never throws.
#pragma once

#include <cstdint>

namespace velmora {

// Bytes of physical memory available to new allocations; a conservative
// default when /proc/meminfo cannot be read.
std::int64_t AvailablePhysicalMemory();

// Milliseconds of a monotonic clock, wrapping like a 32-bit tick count.
std::uint32_t TickCount();

}  // namespace velmora
