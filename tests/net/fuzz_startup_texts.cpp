// Feeds arbitrary bytes to what the start-up reads from disk and from the
// update server: the host cache merge (first half cache, second half seed),
// the first-run marker and the start-up data's key=value lines. No input may
// crash, hang or read out of bounds, and a merged cache is whole lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "net/host_cache_files.h"
#include "net/startup_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const qsizetype half = bytes.size() / 2;
  const QByteArray merged = velmora::net::MergeCacheText(bytes.left(half), bytes.mid(half));
  if (!merged.isEmpty() && !merged.endsWith("\r\n")) std::abort();

  const QString text = QString::fromUtf8(bytes);
  (void)velmora::net::IsFirstRunOver(text);
  (void)velmora::net::UpdateCachesValue(text);
  (void)velmora::net::IsSeedName(text);
  return 0;
}
