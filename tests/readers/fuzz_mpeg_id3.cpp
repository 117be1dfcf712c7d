// Fuzzes the MPEG audio reader and both tag readers on one file per input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "readers/mpeg_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/velmora_fuzz_mpeg_" + std::to_string(::getpid()) + ".mp3";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  velmora::TMPEGaudio mpeg;
  if (mpeg.Read(path)) {
    (void)mpeg.BitRate();
    (void)mpeg.Duration();
    (void)mpeg.IsValid();
  }
  ::unlink(path.c_str());
  return 0;
}
