#include "media/format_duration.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(FormatDuration, Examples) {
  const struct {
    std::int32_t seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},
      {59, "00:00:59"},
      {3661, "01:01:01"},
      {3725, "01:02:05"},
      {360000, "100:00:00"},
      {400000, "111:06:40"},
      {2147483647, "596523:14:07"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace velmora
