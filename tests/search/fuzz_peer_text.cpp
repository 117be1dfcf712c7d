// Feeds arbitrary bytes, as a peer's file name or artist, to the text the
// Search page shows: no input may crash, and what comes out is never longer
// than the limit and holds no control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "search/peer_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString shown = velmora::SafePeerText(text, 64);
  if (shown.size() > 64 + 1) std::abort();  // the cut may end in an ellipsis
  for (const QChar c : shown) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) std::abort();
  }
  return 0;
}
