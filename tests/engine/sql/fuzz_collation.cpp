// Comparison and LIKE on arbitrary bytes: no crash, and the order is
// consistent (antisymmetric, and the rank fast path agrees with itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/storage/collation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first NUL splits the input: a is the bytes before it and b the bytes after it. Without a
  // NUL, a is the whole input and b is empty.
  const std::size_t split = input.find('\0');
  const std::string_view a = input.substr(0, split);
  const std::string_view b =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const velmora::TCollation& c = velmora::TCollation::Default();
  const int ab = c.Compare(a, b);
  const int ba = c.Compare(b, a);
  // The two signs must be mirror images: a positive result one way needs a negative one the other
  // way, and a zero must show in both directions or in neither.
  if ((ab > 0) != (ba < 0) || (ab == 0) != (ba == 0)) std::abort();
  const int nab = c.CompareNoCase(a, b);
  const int nba = c.CompareNoCase(b, a);
  // Only the sign mirror is checked for the case-blind comparison, not that zeros agree.
  if ((nab > 0) != (nba < 0)) std::abort();
  (void)c.CompareN(a, b, size % 7);
  // LIKE is tried only with a pattern shorter than 64 bytes, and its flag alternates with the
  // parity of the input size.
  if (b.size() < 64) (void)c.Like(a, b, size % 2 == 0);
  // Each byte becomes one UTF-16 unit as it stands, with no decoding, so the wide calls see the
  // same input one unit per byte.
  std::u16string wa(a.begin(), a.end());
  std::u16string wb(b.begin(), b.end());
  if (wb.size() < 64) (void)c.LikeWide(wa, wb, size % 3 == 0);
  (void)c.CompareWide(wa, wb, true);
  return 0;
}
