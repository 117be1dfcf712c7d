#include "engine/storage/collation.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/coleitr.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/tblcoll.h>
#include <unicode/ucol.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <numeric>
#include <type_traits>
#include <vector>

namespace velmora {
namespace {

constexpr char32_t kPercent = U'%';
constexpr char32_t kUnderscore = U'_';
constexpr char32_t kMaxCodePoint = 0x10FFFF;
// A byte that is not part of well-formed UTF-8 becomes this plus its value,
// so it stays distinct from every real character.
constexpr char32_t kInvalidByteBase = 0x110000;
constexpr std::uint32_t kAsciiEnd = 128;

// Decodes the code point at `pos` and advances past it.
char32_t NextCodePoint(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
    min = 0x10000;
  } else {
    ++pos;
    return kInvalidByteBase + lead;
  }
  if (pos + static_cast<std::size_t>(extra) >= s.size()) {
    ++pos;
    return kInvalidByteBase + lead;
  }
  for (int k = 1; k <= extra; ++k) {
    const unsigned char next = byte(pos + static_cast<std::size_t>(k));
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kInvalidByteBase + lead;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kInvalidByteBase + lead;
  }
  pos += static_cast<std::size_t>(extra) + 1;
  return cp;
}

char32_t NextCodePoint(std::u16string_view s, std::size_t& pos) {
  const char16_t unit = s[pos++];
  if (unit >= 0xD800 && unit <= 0xDBFF && pos < s.size()) {
    const char16_t low = s[pos];
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++pos;
      return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return unit;  // lone surrogates stay themselves
}

template <typename Char>
std::basic_string_view<Char> PrefixChars(std::basic_string_view<Char> s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < s.size(); ++count) NextCodePoint(s, pos);
  return s.substr(0, pos);
}

template <typename Char>
std::vector<char32_t> DecodeAll(std::basic_string_view<Char> s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(NextCodePoint(s, pos));
  return out;
}

icu::UnicodeString CodePointText(char32_t cp) {
  icu::UnicodeString text;
  if (cp > kMaxCodePoint) {
    text.append(static_cast<char16_t>(0xFFFD));
  } else if (cp <= 0xFFFF) {
    text.append(static_cast<char16_t>(cp));
  } else {
    text.append(static_cast<UChar32>(cp));
  }
  return text;
}

int Sign(UCollationResult r) {
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// POSIX locale names carry a code set and a modifier ICU does not want.
std::string_view IcuLocaleId(std::string_view posix) {
  const std::string_view id = posix.substr(0, posix.find_first_of(".@"));
  if (id.empty() || id == "C" || id == "POSIX") return "root";
  return id;
}

}  // namespace

struct TCollation::Impl {
  icu::Locale locale;
  std::string case_locale;  // locale id handed to ICU case mapping
  std::unique_ptr<icu::Collator> collator;

  std::string Upper(std::string_view s) const {
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper(case_locale.c_str(), 0,
                              icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status)) return std::string(s);
    return out;
  }
};

TCollation::TCollation(std::string_view locale_id) : impl_(std::make_unique<Impl>()) {
  const std::string id(IcuLocaleId(locale_id));
  impl_->locale = id == "root" ? icu::Locale::getRoot() : icu::Locale(id.c_str());
  if (impl_->locale.isBogus()) impl_->locale = icu::Locale::getRoot();
  UErrorCode status = U_ZERO_ERROR;
  impl_->collator.reset(icu::Collator::createInstance(impl_->locale, status));
  if (U_FAILURE(status) || !impl_->collator) {
    status = U_ZERO_ERROR;
    impl_->locale = icu::Locale::getRoot();
    impl_->collator.reset(icu::Collator::createInstance(impl_->locale, status));
  }
  if (!impl_->collator) throw std::bad_alloc();
  impl_->case_locale = impl_->locale.getName();
  locale_name_ = impl_->case_locale.empty() ? "root" : impl_->case_locale;
}

bool TCollation::HasFastPath() const {
  EnsureFastPath();
  return fast_;
}

void TCollation::EnsureFastPath() const {
  std::call_once(fast_once_, [this] {
    BuildFastPath();
    fast_ready_.store(true, std::memory_order_release);
  });
}

bool TCollation::FastReady(std::uint32_t cost) const {
  if (fast_ready_.load(std::memory_order_acquire)) return true;
  if (slow_cost_.fetch_add(cost, std::memory_order_relaxed) < kLazyCost) return false;
  EnsureFastPath();
  return true;
}

TCollation::~TCollation() = default;

std::string TCollation::LocaleFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

const TCollation& TCollation::Default() {
  static const TCollation instance(LocaleFromEnvironment());
  return instance;
}

// The fast path relies on how the collator treats ASCII: one collation
// element per character, equal secondary weights among characters of equal
// primary weight, no contractions made of ASCII alone, punctuation not
// ignorable and digits not read as numbers. Under those conditions the first
// difference in base-letter rank decides, and for strings equal at that level
// the first difference in full rank. Every condition is checked here, and the
// finished tables are checked against the collator on all strings of one and
// two ASCII characters; any failure leaves the fast path off.
void TCollation::BuildFastPath() const {
  icu::Collator& coll = *impl_->collator;
  UErrorCode status = U_ZERO_ERROR;
  if (coll.getAttribute(UCOL_ALTERNATE_HANDLING, status) != UCOL_NON_IGNORABLE ||
      coll.getAttribute(UCOL_NUMERIC_COLLATION, status) != UCOL_OFF ||
      coll.getAttribute(UCOL_CASE_LEVEL, status) != UCOL_OFF ||
      coll.getAttribute(UCOL_STRENGTH, status) != UCOL_TERTIARY || U_FAILURE(status)) {
    return;
  }
  auto* rule_based = dynamic_cast<icu::RuleBasedCollator*>(&coll);
  if (rule_based == nullptr) return;

  std::array<bool, kAsciiEnd> excluded{};
  RankTable table;
  {
    icu::UnicodeSet contractions;
    icu::UnicodeSet expansions;
    ucol_getContractionsAndExpansions(rule_based->toUCollator(), contractions.toUSet(),
                                      expansions.toUSet(), true, &status);
    if (U_FAILURE(status)) return;
    icu::UnicodeSetIterator it(contractions);
    while (it.next()) {
      const icu::UnicodeString& s = it.getString();
      if (s.length() == 0) continue;
      const UChar32 first = s.char32At(0);
      if (first < 0 || static_cast<std::uint32_t>(first) >= kAsciiEnd) continue;
      const int32_t second_index = s.moveIndex32(0, 1);
      const UChar32 second = second_index < s.length() ? s.char32At(second_index) : -1;
      if (second >= 0 && static_cast<std::uint32_t>(second) < kAsciiEnd) {
        excluded[static_cast<std::size_t>(first)] = true;
      } else {
        table.starter[static_cast<std::size_t>(first)] = 1;
      }
    }
  }

  std::vector<char16_t> usable;
  for (char16_t c = 1; c < kAsciiEnd; ++c) {
    if (excluded[c]) continue;
    std::unique_ptr<icu::CollationElementIterator> elements(
        rule_based->createCollationElementIterator(icu::UnicodeString(c)));
    if (!elements) return;
    int count = 0;
    bool has_primary = false;
    for (int32_t order = elements->next(status);
         order != icu::CollationElementIterator::NULLORDER && U_SUCCESS(status);
         order = elements->next(status)) {
      ++count;
      has_primary = icu::CollationElementIterator::primaryOrder(order) != 0;
    }
    if (U_FAILURE(status)) return;
    if (count == 1 && has_primary) usable.push_back(c);
  }
  if (usable.empty()) return;

  std::unique_ptr<icu::Collator> primary(coll.clone());
  std::unique_ptr<icu::Collator> secondary(coll.clone());
  if (!primary || !secondary) return;
  primary->setStrength(icu::Collator::PRIMARY);
  secondary->setStrength(icu::Collator::SECONDARY);
  const auto cmp = [&status](const icu::Collator& c, char16_t x, char16_t y) {
    return Sign(c.compare(&x, 1, &y, 1, status));
  };
  const auto assign_ranks = [&](const icu::Collator& c, std::array<std::uint8_t, 128>& ranks) {
    std::vector<char16_t> order = usable;
    std::sort(order.begin(), order.end(), [&](char16_t x, char16_t y) { return cmp(c, x, y) < 0; });
    std::uint8_t rank = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0 && cmp(c, order[i - 1], order[i]) != 0) ++rank;
      ranks[order[i]] = rank;
    }
  };
  assign_ranks(*primary, table.primary);
  assign_ranks(coll, table.full);
  for (char16_t x : usable) {
    for (char16_t y : usable) {
      if (table.primary[x] == table.primary[y] && cmp(*secondary, x, y) != 0) return;
    }
    table.usable[x] = 1;
  }
  if (U_FAILURE(status)) return;
  if (!VerifyFastPath(table, false)) return;
  with_case_ = table;
  fast_ = true;

  // Without case: each byte stands for its locale upper-case form, where that
  // form is a single usable ASCII character ("i" under Turkish is not).
  RankTable folded;
  for (std::uint32_t c = 1; c < kAsciiEnd; ++c) {
    const char ch = static_cast<char>(c);
    const std::string upper = impl_->Upper(std::string_view(&ch, 1));
    if (upper.size() != 1) continue;
    const auto u = static_cast<unsigned char>(upper[0]);
    if (u >= kAsciiEnd || table.usable[u] == 0) continue;
    folded.usable[c] = 1;
    folded.primary[c] = table.primary[u];
    folded.full[c] = table.full[u];
    folded.starter[c] = table.starter[u];
  }
  if (VerifyFastPath(folded, true)) {
    without_case_ = folded;
    fast_no_case_ = true;
  }
}

bool TCollation::VerifyFastPath(const RankTable& table, bool no_case) const {
  std::vector<std::string> samples;
  std::vector<char> chars;
  for (std::uint32_t c = 1; c < kAsciiEnd; ++c) {
    if (table.usable[c] != 0) chars.push_back(static_cast<char>(c));
  }
  samples.reserve(chars.size() * (chars.size() + 1));
  for (char x : chars) {
    samples.emplace_back(1, x);
    for (char y : chars) samples.push_back(std::string{x, y});
  }
  bool decided = true;
  std::sort(samples.begin(), samples.end(), [&](const std::string& x, const std::string& y) {
    const int r = FastCompare<char>(table, x, y);
    if (r == kFallback) decided = false;
    return r < 0;
  });
  if (!decided) return false;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const int fast = FastCompare<char>(table, samples[i - 1], samples[i]);
    if (fast != SlowCompareUtf8(samples[i - 1], samples[i], no_case)) return false;
  }
  return true;
}

template <typename Char>
int TCollation::FastCompare(const RankTable& table, std::basic_string_view<Char> a,
                            std::basic_string_view<Char> b) {
  using Unit = std::make_unsigned_t<Char>;
  const auto code = [](Char c) { return static_cast<std::uint32_t>(static_cast<Unit>(c)); };
  const auto usable = [&](std::uint32_t c) { return c < kAsciiEnd && table.usable[c] != 0; };
  // A character that may start a contraction ranks alone only when the next
  // one cannot continue it.
  const auto next_usable = [&](std::basic_string_view<Char> s, std::size_t i) {
    return i + 1 >= s.size() || usable(code(s[i + 1]));
  };
  int tertiary = 0;
  for (std::size_t i = 0;; ++i) {
    const bool a_end = i == a.size();
    const bool b_end = i == b.size();
    if (a_end || b_end) {
      if (a_end && b_end) return tertiary;
      if (!usable(code(a_end ? b[i] : a[i]))) return kFallback;
      return a_end ? -1 : 1;
    }
    const std::uint32_t ca = code(a[i]);
    const std::uint32_t cb = code(b[i]);
    if (!usable(ca) || !usable(cb)) return kFallback;
    if (table.primary[ca] != table.primary[cb]) {
      if ((table.starter[ca] != 0 && !next_usable(a, i)) ||
          (table.starter[cb] != 0 && !next_usable(b, i))) {
        return kFallback;
      }
      return table.primary[ca] < table.primary[cb] ? -1 : 1;
    }
    if (tertiary == 0 && table.full[ca] != table.full[cb]) {
      tertiary = table.full[ca] < table.full[cb] ? -1 : 1;
    }
  }
}

int TCollation::SlowCompareUtf8(std::string_view a, std::string_view b, bool no_case) const {
  UErrorCode status = U_ZERO_ERROR;
  if (!no_case) {
    return Sign(impl_->collator->compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status));
  }
  const std::string ua = impl_->Upper(a);
  const std::string ub = impl_->Upper(b);
  return Sign(impl_->collator->compareUTF8(icu::StringPiece(ua), icu::StringPiece(ub), status));
}

int TCollation::SlowCompareUtf16(std::u16string_view a, std::u16string_view b, bool no_case) const {
  UErrorCode status = U_ZERO_ERROR;
  if (!no_case) {
    return Sign(impl_->collator->compare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                         static_cast<int32_t>(b.size()), status));
  }
  icu::UnicodeString ua(a.data(), static_cast<int32_t>(a.size()));
  icu::UnicodeString ub(b.data(), static_cast<int32_t>(b.size()));
  ua.toUpper(impl_->locale);
  ub.toUpper(impl_->locale);
  return Sign(impl_->collator->compare(ua, ub, status));
}

int TCollation::Compare(std::string_view a, std::string_view b) const {
  // The collator's own comparison of 8-bit text with case is only a few
  // nanoseconds slower than the tables: it counts little toward them.
  if (FastReady(1) && fast_) {
    const int r = FastCompare<char>(with_case_, a, b);
    if (r != kFallback) return r;
  }
  return SlowCompareUtf8(a, b, false);
}

int TCollation::CompareNoCase(std::string_view a, std::string_view b) const {
  if (FastReady(kCostlyComparison) && fast_no_case_) {
    const int r = FastCompare<char>(without_case_, a, b);
    if (r != kFallback) return r;
  }
  return SlowCompareUtf8(a, b, true);
}

// With every character usable, the fast compare decides at the first
// differing base-letter rank, then by length, then at the first differing
// full rank: base ranks (shifted past the 0 end mark), 0, full ranks.
bool TCollation::AppendFastKey(std::string_view text, bool no_case,
                               std::vector<std::uint8_t>& out) const {
  EnsureFastPath();  // keys are asked for in bulk (index builds)
  if (!(no_case ? fast_no_case_ : fast_)) return false;
  const RankTable& table = no_case ? without_case_ : with_case_;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= kAsciiEnd || table.usable[u] == 0) return false;
  }
  const std::size_t start = out.size();
  out.resize(start + 2 * text.size() + 1);
  std::uint8_t* at = out.data() + start;
  for (const char c : text)
    *at++ = static_cast<std::uint8_t>(table.primary[static_cast<unsigned char>(c)] + 1);
  *at++ = 0;
  for (const char c : text) *at++ = table.full[static_cast<unsigned char>(c)];
  return true;
}

int TCollation::CompareN(std::string_view a, std::string_view b, std::size_t n) const {
  return Compare(PrefixChars(a, n), PrefixChars(b, n));
}

int TCollation::CompareNoCaseN(std::string_view a, std::string_view b, std::size_t n) const {
  return CompareNoCase(PrefixChars(a, n), PrefixChars(b, n));
}

int TCollation::CompareWide(std::u16string_view a, std::u16string_view b, bool no_case) const {
  if (FastReady(kCostlyComparison) && (no_case ? fast_no_case_ : fast_)) {
    const int r = FastCompare<char16_t>(no_case ? without_case_ : with_case_, a, b);
    if (r != kFallback) return r;
  }
  return SlowCompareUtf16(a, b, no_case);
}

int TCollation::CompareWideN(std::u16string_view a, std::u16string_view b, std::size_t n,
                             bool no_case) const {
  return CompareWide(PrefixChars(a, n), PrefixChars(b, n), no_case);
}

bool TCollation::CharsEqual(char32_t a, char32_t b, bool no_case) const {
  if (a == b) return true;
  const RankTable& table = no_case ? without_case_ : with_case_;
  if (FastReady(kCostlyComparison) && (no_case ? fast_no_case_ : fast_) && a < kAsciiEnd &&
      b < kAsciiEnd && table.usable[a] != 0 && table.usable[b] != 0) {
    return table.full[a] == table.full[b];
  }
  const icu::UnicodeString ta = CodePointText(a);
  const icu::UnicodeString tb = CodePointText(b);
  return SlowCompareUtf16(
             std::u16string_view(ta.getBuffer(), static_cast<std::size_t>(ta.length())),
             std::u16string_view(tb.getBuffer(), static_cast<std::size_t>(tb.length())),
             no_case) == 0;
}

// LIKE as a set of live pattern positions advanced one text character at a
// time, which answers in O(text x pattern) even for many "%". Patterns of up
// to 63 characters keep the set in one machine word.
// The matcher keeps the engine's long-standing end rule: once the text is
// used up, only an empty rest of pattern or a single "%" matches, so the
// pattern "%%" does not match the empty text.
template <typename Char>
bool TCollation::LikeImpl(std::basic_string_view<Char> text,
                          std::basic_string_view<Char> pattern_in, bool no_case) const {
  const std::vector<char32_t> pattern = DecodeAll(pattern_in);
  const std::size_t m = pattern.size();
  const bool ends_with_percent = m > 0 && pattern[m - 1] == kPercent;

  // Last text character tested at each pattern position and the answer, so
  // a run of equal text characters costs one comparison per position.
  constexpr char32_t kNoChar = kInvalidByteBase + 0x100;
  std::vector<char32_t> cached_char(m, kNoChar);
  std::vector<std::uint8_t> cached_equal(m, 0);
  const auto matches = [&](std::size_t j, char32_t c) {
    const char32_t p = pattern[j];
    if (p == kUnderscore) return true;
    if (cached_char[j] != c) {
      cached_char[j] = c;
      cached_equal[j] = CharsEqual(p, c, no_case) ? 1 : 0;
    }
    return cached_equal[j] != 0;
  };

  constexpr std::size_t kWordBits = 64;
  if (m < kWordBits) {
    std::uint64_t percent = 0;
    for (std::size_t j = 0; j < m; ++j) {
      if (pattern[j] == kPercent) percent |= std::uint64_t{1} << j;
    }
    const std::uint64_t end_bit = std::uint64_t{1} << m;
    const std::uint64_t last_percent = ends_with_percent ? std::uint64_t{1} << (m - 1) : 0;
    std::uint64_t live = 1;
    std::size_t pos = 0;
    while (pos < text.size()) {
      // "%" may match nothing while text remains.
      for (std::uint64_t before = 0; before != live;) {
        before = live;
        live |= (live & percent) << 1;
      }
      if ((live & last_percent) != 0) return true;  // a final "%" takes the rest
      if ((live & ~end_bit) == 0) return false;     // text left, pattern done
      const char32_t c = NextCodePoint(text, pos);
      std::uint64_t next = live & percent;
      for (std::uint64_t literal = live & ~percent & ~end_bit; literal != 0;
           literal &= literal - 1) {
        const auto j = static_cast<std::size_t>(std::countr_zero(literal));
        if (matches(j, c)) next |= std::uint64_t{1} << (j + 1);
      }
      live = next;
    }
    return (live & (end_bit | last_percent)) != 0;
  }

  std::vector<std::uint8_t> live(m + 1, 0);
  std::vector<std::uint8_t> next(m + 1, 0);
  live[0] = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool any = false;
    for (std::size_t j = 0; j < m; ++j) {
      if (live[j] == 0) continue;
      any = true;
      if (pattern[j] == kPercent) {
        if (j + 1 == m) return true;
        live[j + 1] = 1;
      }
    }
    if (!any) return false;
    std::fill(next.begin(), next.end(), 0);
    const char32_t c = NextCodePoint(text, pos);
    for (std::size_t j = 0; j < m; ++j) {
      if (live[j] == 0) continue;
      if (pattern[j] == kPercent) {
        next[j] = 1;
      } else if (matches(j, c)) {
        next[j + 1] = 1;
      }
    }
    live.swap(next);
  }
  return live[m] != 0 || (ends_with_percent && live[m - 1] != 0);
}

bool TCollation::Like(std::string_view text, std::string_view pattern, bool no_case) const {
  return LikeImpl<char>(text, pattern, no_case);
}

bool TCollation::LikeWide(std::u16string_view text, std::u16string_view pattern,
                          bool no_case) const {
  return LikeImpl<char16_t>(text, pattern, no_case);
}

int CollateCompare(std::string_view a, std::string_view b) {
  return TCollation::Default().Compare(a, b);
}
int CollateCompareNoCase(std::string_view a, std::string_view b) {
  return TCollation::Default().CompareNoCase(a, b);
}
int CollateCompareN(std::string_view a, std::string_view b, std::size_t n) {
  return TCollation::Default().CompareN(a, b, n);
}
int CollateCompareNoCaseN(std::string_view a, std::string_view b, std::size_t n) {
  return TCollation::Default().CompareNoCaseN(a, b, n);
}
bool LikeMatch(std::string_view text, std::string_view pattern, bool no_case) {
  return TCollation::Default().Like(text, pattern, no_case);
}
bool LikeMatchWide(std::u16string_view text, std::u16string_view pattern, bool no_case) {
  return TCollation::Default().LikeWide(text, pattern, no_case);
}

}  // namespace velmora
