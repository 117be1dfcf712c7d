// String collation and LIKE matching for the whole table engine: index order,
// dataset searches and filters, SQL comparisons and ordering, and the name
// directory of the single-file store all compare text through this unit.
//
// 8-bit text is UTF-8 and ordered by ICU collation under the user's locale
// (LC_ALL, LC_COLLATE, LANG; "C", "POSIX" or unset mean the root collation).
// A per-byte rank table is a fast path for ASCII text: it is built from the
// collator once the object has made enough costly comparisons to repay the
// building (some milliseconds, a large share of a short process) or sort keys
// are asked for, checked against it, and used only where it gives exactly the
// collator's answer, so results never depend on which path ran. "Without
// case" compares the locale's upper-case forms. UTF-16 text (wide strings) is
// ordered by the same collator.
//
// A TCollation is immutable after construction; every method is const and
// may be called from several threads at once. The strings passed in are
// never written. Comparisons return negative, zero or positive. Limits count
// characters (code points), not bytes. Nothing here throws except
// std::bad_alloc; malformed UTF-8 or UTF-16 is compared, never rejected.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TCollation {
 public:
  // `locale_id` in POSIX ("de_DE.UTF-8") or ICU form; "", "C" and "POSIX"
  // give the root collation.
  explicit TCollation(std::string_view locale_id);
  ~TCollation();
  TCollation(const TCollation&) = delete;
  TCollation& operator=(const TCollation&) = delete;

  // The collation of the user's locale, built on first use and kept for the
  // life of the process.
  static const TCollation& Default();
  // The locale named by LC_ALL, LC_COLLATE or LANG (first one set), as given.
  static std::string LocaleFromEnvironment();

  int Compare(std::string_view a, std::string_view b) const;
  int CompareNoCase(std::string_view a, std::string_view b) const;
  // Only the first `n` characters of each string count; n = 0 gives 0.
  int CompareN(std::string_view a, std::string_view b, std::size_t n) const;
  int CompareNoCaseN(std::string_view a, std::string_view b, std::size_t n) const;

  int CompareWide(std::u16string_view a, std::u16string_view b, bool no_case) const;
  int CompareWideN(std::u16string_view a, std::u16string_view b, std::size_t n, bool no_case) const;

  // Sort key of 8-bit text whose characters all take the ASCII fast path:
  // appends to `out` bytes whose order (byte by byte, a shorter key that is
  // the start of a longer one first) is exactly Compare's (CompareNoCase's
  // with no_case) and answers true. No key is the start of a different key,
  // so keys may be joined. Answers false and leaves `out` alone otherwise.
  bool AppendFastKey(std::string_view text, bool no_case, std::vector<std::uint8_t>& out) const;

  // LIKE with "%" (any run of characters) and "_" (one character); other
  // pattern characters match a text character that collates equal to them.
  // Runs in time proportional to text length times pattern length.
  bool Like(std::string_view text, std::string_view pattern, bool no_case) const;
  bool LikeWide(std::u16string_view text, std::u16string_view pattern, bool no_case) const;

  // Name of the ICU locale actually used ("root" for the root collation).
  const std::string& LocaleName() const { return locale_name_; }
  // True when the ASCII fast path passed its checks for this locale (built
  // now when it was not yet).
  bool HasFastPath() const;

 private:
  struct Impl;
  // Per-byte tables of the ASCII fast path, one set with case and one
  // without (the latter already folded to upper case).
  struct RankTable {
    std::array<std::uint8_t, 128> primary{};  // rank at the base-letter level
    std::array<std::uint8_t, 128> full{};     // rank with accents and case
    std::array<std::uint8_t, 128> usable{};   // 1: safe to rank anywhere
    std::array<std::uint8_t, 128> starter{};  // 1: may start a contraction
  };
  static constexpr int kFallback = 2;  // fast compare cannot decide
  // What the comparisons made without the fast path may cost before it is
  // built (some ten milliseconds of building): a comparison without case, of
  // wide text or of LIKE characters costs some hundred nanoseconds more than
  // the tables, one with case a few.
  static constexpr std::uint32_t kLazyCost = 1u << 20;
  static constexpr std::uint32_t kCostlyComparison = 32;

  template <typename Char>
  static int FastCompare(const RankTable& table, std::basic_string_view<Char> a,
                         std::basic_string_view<Char> b);
  template <typename Char>
  bool LikeImpl(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern,
                bool no_case) const;
  bool CharsEqual(char32_t a, char32_t b, bool no_case) const;
  int SlowCompareUtf8(std::string_view a, std::string_view b, bool no_case) const;
  int SlowCompareUtf16(std::u16string_view a, std::u16string_view b, bool no_case) const;
  // Whether the fast path tables below may be read: counts the comparisons
  // made without them and builds them once there were enough.
  bool FastReady(std::uint32_t cost) const;
  void EnsureFastPath() const;
  void BuildFastPath() const;
  bool VerifyFastPath(const RankTable& table, bool no_case) const;

  std::string locale_name_;
  std::unique_ptr<Impl> impl_;
  // Written once, under fast_once_, before fast_ready_ is set; read only
  // after FastReady() or EnsureFastPath().
  mutable std::once_flag fast_once_;
  mutable std::atomic<bool> fast_ready_{false};
  mutable std::atomic<std::uint32_t> slow_cost_{0};
  mutable RankTable with_case_;
  mutable RankTable without_case_;
  mutable bool fast_ = false;          // with_case_ may be used
  mutable bool fast_no_case_ = false;  // without_case_ may be used
};

// Shorthands on TCollation::Default().
int CollateCompare(std::string_view a, std::string_view b);
int CollateCompareNoCase(std::string_view a, std::string_view b);
int CollateCompareN(std::string_view a, std::string_view b, std::size_t n);
int CollateCompareNoCaseN(std::string_view a, std::string_view b, std::size_t n);
bool LikeMatch(std::string_view text, std::string_view pattern, bool no_case);
bool LikeMatchWide(std::u16string_view text, std::u16string_view pattern, bool no_case);

}  // namespace velmora
