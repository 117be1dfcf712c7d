// Fuzzes the PE version resource reader and the version block walk.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "readers/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/velmora_fuzz_pe_" + std::to_string(::getpid()) + ".exe";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const velmora::TVersionInfo info(path);
  (void)info.CompanyName();
  ::unlink(path.c_str());
  return 0;
}
