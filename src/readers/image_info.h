// GetImageInfo: width, height and colour depth of BMP, GIF, JPEG and PNG files from a few
// small reads of their headers. The file's extension picks the format. Stateless and
// thread-safe. Never fails: unknown values are 0. Never throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

struct ImageInfo {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t colorDepth = 0;  // bits per pixel
};

ImageInfo GetImageInfo(const std::string& fileName);

}  // namespace velmora
