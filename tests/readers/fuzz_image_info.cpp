// Fuzzes the image header reader; the first byte picks the extension.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "readers/image_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kExtensions[] = {".bmp", ".gif", ".jpg", ".png"};
  const std::string path =
      "/tmp/velmora_fuzz_image_" + std::to_string(::getpid()) + kExtensions[data[0] % 4];
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  (void)velmora::GetImageInfo(path);
  ::unlink(path.c_str());
  return 0;
}
