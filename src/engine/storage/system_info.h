// Platform measures the engine sizes its caches by: available physical memory
// (MemAvailable of /proc/meminfo) and a millisecond tick count; and a way to
// fault fresh memory in at once. Never throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Bytes of physical memory available to new allocations; a conservative
// default when /proc/meminfo cannot be read.
std::int64_t AvailablePhysicalMemory();

// Milliseconds of a monotonic clock, wrapping like a 32-bit tick count.
std::uint32_t TickCount();

// Maps in the whole memory pages of [at, at + bytes) in one call, so that a
// long write into fresh memory does not fault once per page (a hint only:
// kernels without it leave the pages to fault as before).
void PrefaultMemory(void* at, std::size_t bytes);

}  // namespace velmora
