// FormatDuration: the one place that turns a playing time in seconds into the
// "hh:mm:ss" text shown by the pages and stored by the media library.
// Pure function, no state, never throws (except std::bad_alloc).
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// "%.2d:%.2d:%.2d" of seconds div 3600, (seconds div 60) mod 60 and seconds mod 60,
// with truncating division. Hours take as many digits as they need (100:00:00).
std::string FormatDuration(std::int32_t seconds);

}  // namespace velmora
