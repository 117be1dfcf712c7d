// Arbitrary bytes as a query hit payload, and as its XML metadata block.
#include <cstddef>
#include <cstdint>

#include "net/core/query.h"

using namespace velmora::netcore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (const auto hit = parseQueryHit(input)) {
    // What we parsed must encode again without trouble.
    encodeQueryHit(*hit);
  }
  QList<HitFile> files(3);
  applyHitXml(input, &files);
  return 0;
}
