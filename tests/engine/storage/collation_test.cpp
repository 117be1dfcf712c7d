#include "engine/storage/collation.h"

#include <gtest/gtest.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

int Sign(int v) {
  return (v > 0) - (v < 0);
}

// The locale comparison the collation must always agree with, built here
// straight from ICU.
class Reference {
 public:
  explicit Reference(const std::string& locale)
      : locale_(locale == "root" ? icu::Locale::getRoot() : icu::Locale(locale.c_str())) {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(locale_, status));
  }
  int Compare(const std::string& a, const std::string& b, bool no_case) const {
    UErrorCode status = U_ZERO_ERROR;
    const std::string x = no_case ? Upper(a) : a;
    const std::string y = no_case ? Upper(b) : b;
    return Sign(collator_->compareUTF8(x, y, status));
  }

 private:
  std::string Upper(const std::string& s) const {
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper(locale_.getName(), 0, s, sink, nullptr, status);
    return out;
  }
  icu::Locale locale_;
  std::unique_ptr<icu::Collator> collator_;
};

const char* const kLocales[] = {"root", "en_US", "de_DE", "da_DK", "tr_TR", "sv_SE", "fr_FR"};

TEST(CollationTest, TrickyPairsEqualTheLocaleComparison) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a", "A"},
      {"ab", "Aa"},
      {"abc", "ABD"},
      {"resume", "r\xC3\xA9sum\xC3\xA9"},
      {"cote", "c\xC3\xB4te"},
      {"c\xC3\xB4te", "cot\xC3\xA9"},
      {"item10", "item9"},
      {"a-b", "ab"},
      {"a b", "ab"},
      {"a_b", "a-b"},
      {"", "a"},
      {"", ""},
      {"Z", "a"},
      {"z", "\xC3\xA4"},
      {"aa", "\xC3\xA5"},
      {"aab", "ab"},
      {"I", "\xC4\xB1"},
      {"i", "I"},
      {"istanbul", "ISTANBUL"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},
      {"e\xCC\x81", "\xC3\xA9"},
      {"La",
       "L\xC2\xB7"
       "a"},
      {"lla", "l\xC2\xB7la"},
      {"\x01"
       "a",
       "a"},
      {"\xFF", "\xFE"},
      {"a\xFF", "a"},
      {"1", "!"},
      {"~", "a"},
      {"\xE4\xB8\xAD", "\xE6\x96\x87"},
      {"Abc", "abc"},
      {"abc", "abcd"},
      {"ABC", "abcd"},
      {"\xF0\x9F\x98\x80", "a"},
  };
  for (const char* locale : kLocales) {
    const TCollation collation(locale);
    const Reference reference(locale);
    for (const auto& [a, b] : pairs) {
      for (bool no_case : {false, true}) {
        SCOPED_TRACE(std::string(locale) + " '" + a + "' vs '" + b +
                     "' no_case=" + std::to_string(no_case));
        const int expected = reference.Compare(a, b, no_case);
        EXPECT_EQ(Sign(no_case ? collation.CompareNoCase(a, b) : collation.Compare(a, b)),
                  expected);
        EXPECT_EQ(Sign(no_case ? collation.CompareNoCase(b, a) : collation.Compare(b, a)),
                  -expected);
      }
    }
  }
}

// Random ASCII text is where the rank table answers; it must never differ
// from the collator.
TEST(CollationTest, FastPathAgreesOnRandomAscii) {
  std::mt19937 rng(20261212);
  const std::string alphabet =
      "aAbBcClLiIzZ09 -_.,'!~\x01\x7F"
      "aeiouAEIOU";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 6);
  const auto random_text = [&] {
    std::string s;
    for (int i = length(rng); i > 0; --i) s += alphabet[pick(rng)];
    return s;
  };
  for (const char* locale : kLocales) {
    const TCollation collation(locale);
    collation.HasFastPath();  // built now, so that the comparisons below run on it
    const Reference reference(locale);
    for (int i = 0; i < 1500; ++i) {
      const std::string a = random_text();
      std::string b = random_text();
      if (i % 3 == 0) b = a.substr(0, a.size() / 2) + b;  // shared prefixes decide late
      ASSERT_EQ(Sign(collation.Compare(a, b)), reference.Compare(a, b, false))
          << locale << " '" << a << "' '" << b << "'";
      ASSERT_EQ(Sign(collation.CompareNoCase(a, b)), reference.Compare(a, b, true))
          << locale << " '" << a << "' '" << b << "'";
    }
  }
  EXPECT_TRUE(TCollation("root").HasFastPath());
  EXPECT_TRUE(TCollation("en_US.UTF-8").HasFastPath());
}

// The fast path is built only after many comparisons: the answers given
// before it exists and after are the same.
TEST(CollationTest, AnswersDoNotChangeWhenTheFastPathIsBuilt) {
  const std::vector<std::string> texts = {"file10.mp3", "file9.mp3", "File9.mp3", "a-b", "ab",
                                          "",           "Zebra",     "zebra",     "l",   "L"};
  for (const char* locale : {"root", "de_DE", "tr_TR"}) {
    const TCollation collation(locale);
    std::vector<int> before;
    for (const std::string& a : texts) {
      for (const std::string& b : texts) {
        before.push_back(Sign(collation.Compare(a, b)) * 3 + Sign(collation.CompareNoCase(a, b)));
      }
    }
    collation.HasFastPath();
    std::vector<int> after;
    for (const std::string& a : texts) {
      for (const std::string& b : texts) {
        after.push_back(Sign(collation.Compare(a, b)) * 3 + Sign(collation.CompareNoCase(a, b)));
      }
    }
    EXPECT_EQ(before, after) << locale;
  }
}

// Several threads compare the very same strings through one shared
// collation; every answer equals the one computed alone.
TEST(CollationTest, SharedStringsAcrossThreads) {
  const TCollation collation("de_DE");
  const std::vector<std::string> texts = {"Apfel",
                                          "apfel",
                                          "\xC3\x84pfel",
                                          "Zebra",
                                          "stra\xC3\x9F"
                                          "e",
                                          "STRASSE",
                                          "item10",
                                          "item9",
                                          "",
                                          "a-b"};
  std::vector<int> expected;
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      expected.push_back(Sign(collation.Compare(a, b)) * 3 + Sign(collation.CompareNoCase(a, b)));
    }
  }
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        std::size_t k = 0;
        for (const std::string& a : texts) {
          for (const std::string& b : texts) {
            const int got = Sign(collation.Compare(a, b)) * 3 + Sign(collation.CompareNoCase(a, b));
            if (got != expected[k++]) ++mismatches[static_cast<std::size_t>(t)];
            if (collation.Like(a, "%e%", true) != (a.find_first_of("eE") != std::string::npos)) {
              ++mismatches[static_cast<std::size_t>(t)];
            }
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(CollationTest, LimitedComparisonCountsCharacters) {
  const TCollation collation("en_US");
  struct Case {
    const char* a;
    const char* b;
    std::size_t n;
    int sign;
  };
  const Case cases[] = {
      {"abcd", "abcx", 3, 0},
      {"ab", "abc", 3, -1},
      {"abc", "ab", 3, 1},
      {"abc", "xyz", 0, 0},
      {"abcd", "abcx", 4, -1},
      {"\xC3\xA4"
       "bc",
       "\xC3\xA4"
       "bd",
       2, 0},  // two characters, three bytes
      {"\xC3\xA4"
       "bc",
       "\xC3\xA4"
       "bd",
       3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b + " " + std::to_string(c.n));
    EXPECT_EQ(Sign(collation.CompareN(c.a, c.b, c.n)), c.sign);
  }
  EXPECT_EQ(collation.CompareNoCaseN("ABCD", "abcx", 3), 0);
  EXPECT_LT(collation.CompareNoCaseN("ABCD", "abcx", 4), 0);
  EXPECT_EQ(collation.CompareWideN(u"abcd", u"ABCX", 3, true), 0);
  EXPECT_NE(collation.CompareWideN(u"abcd", u"ABCX", 3, false), 0);
}

TEST(CollationTest, WideComparisonMatchesEightBit) {
  const TCollation collation("de_DE");
  const std::pair<std::u16string, std::string> texts[] = {{u"apfel", "apfel"},
                                                          {u"\u00C4pfel", "\xC3\x84pfel"},
                                                          {u"Zebra", "Zebra"},
                                                          {u"\u00DF", "\xC3\x9F"},
                                                          {u"ss", "ss"},
                                                          {u"\U0001F600", "\xF0\x9F\x98\x80"},
                                                          {u"", ""}};
  for (const auto& [wa, a] : texts) {
    for (const auto& [wb, b] : texts) {
      EXPECT_EQ(Sign(collation.CompareWide(wa, wb, false)), Sign(collation.Compare(a, b)))
          << a << " " << b;
      EXPECT_EQ(Sign(collation.CompareWide(wa, wb, true)), Sign(collation.CompareNoCase(a, b)))
          << a << " " << b;
    }
  }
}

TEST(CollationTest, TurkishCaseFolding) {
  const TCollation turkish("tr_TR.UTF-8");
  const TCollation english("en_US");
  // Under Turkish rules "i" upper-cases to dotted capital I, not to "I".
  EXPECT_NE(turkish.CompareNoCase("i", "I"), 0);
  EXPECT_EQ(turkish.CompareNoCase("i", "\xC4\xB0"), 0);
  EXPECT_EQ(turkish.CompareNoCase("\xC4\xB1", "I"), 0);
  EXPECT_EQ(english.CompareNoCase("i", "I"), 0);
  EXPECT_TRUE(turkish.Like("Istanbul", "\xC4\xB1stanbul", true));
  EXPECT_FALSE(turkish.Like("Istanbul", "istanbul", true));
}

TEST(CollationTest, LocaleFromEnvironment) {
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved;
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? v : "", v != nullptr});
  }
  setenv("LC_ALL", "", 1);
  setenv("LC_COLLATE", "da_DK.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(TCollation::LocaleFromEnvironment(), "da_DK.UTF-8");
  setenv("LC_ALL", "sv_SE.UTF-8@euro", 1);
  EXPECT_EQ(TCollation::LocaleFromEnvironment(), "sv_SE.UTF-8@euro");
  EXPECT_EQ(TCollation(TCollation::LocaleFromEnvironment()).LocaleName(), "sv_SE");
  for (const Saved& s : saved) {
    if (s.set) {
      setenv(s.name, s.value.c_str(), 1);
    } else {
      unsetenv(s.name);
    }
  }
  for (const char* plain : {"C", "POSIX", "", "C.UTF-8"}) {
    EXPECT_EQ(TCollation(plain).LocaleName(), "root") << plain;
  }
}

// The matcher's rules written as plain recursion over single-byte text, for
// comparison on small inputs.
bool ReferenceLike(std::string_view t, std::string_view p) {
  if (p == "%") return true;
  if (t.empty()) return p.empty();
  if (!p.empty() && p[0] == '%') {
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (ReferenceLike(t.substr(k), p.substr(1))) return true;
    }
    return false;
  }
  if (p.empty()) return false;
  if (p[0] != '_' && p[0] != t[0]) return false;
  return ReferenceLike(t.substr(1), p.substr(1));
}

TEST(LikeTest, PatternTable) {
  const TCollation collation("en_US");
  struct Case {
    const char* text;
    const char* pattern;
    bool no_case;
    bool match;
  };
  const Case cases[] = {
      {"abc", "a%", false, true},
      {"abc", "%c", false, true},
      {"abc", "a_c", false, true},
      {"abc", "abc", false, true},
      {"ab", "a", false, false},
      {"a", "ab", false, false},
      {"", "%", false, true},
      {"", "%%", false, false},
      {"", "", false, true},
      {"x", "", false, false},
      {"abc", "%%", false, true},
      {"abc", "%b%", false, true},
      {"abc", "%d%", false, false},
      {"abc", "___", false, true},
      {"abc", "____", false, false},
      {"ABC", "a%", false, false},
      {"ABC", "a%", true, true},
      {"ABC", "a_C", true, true},
      {"r\xC3\xA9sum\xC3\xA9", "r_sum_", false, true},  // "_" takes a whole character
      {"r\xC3\xA9sum\xC3\xA9", "R\xC3\x89%", true, true},
      {"r\xC3\xA9sum\xC3\xA9", "resume", true, false},  // accents still count
      {"100%", "100%", false, true},
      {"\xFF\xFE", "\xFF_", false, true},  // malformed bytes are characters too
      {"a\xF0\x9F\x98\x80z", "a_z", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " LIKE " + c.pattern);
    EXPECT_EQ(collation.Like(c.text, c.pattern, c.no_case), c.match);
  }
  EXPECT_TRUE(collation.LikeWide(u"r\u00E9sum\u00E9", u"R\u00C9%", true));
  EXPECT_TRUE(collation.LikeWide(u"a\U0001F600z", u"a_z", false));
  EXPECT_FALSE(collation.LikeWide(u"", u"%%", false));
  EXPECT_TRUE(collation.LikeWide(u"abc", u"%C", true));
}

TEST(LikeTest, AgreesWithTheRecursiveRules) {
  const TCollation collation("root");
  std::mt19937 rng(7);
  const std::string text_chars = "ab";
  const std::string pattern_chars = "ab%_";
  std::uniform_int_distribution<int> length(0, 7);
  for (int i = 0; i < 4000; ++i) {
    std::string t;
    std::string p;
    for (int k = length(rng); k > 0; --k) t += text_chars[rng() % text_chars.size()];
    for (int k = length(rng); k > 0; --k) p += pattern_chars[rng() % pattern_chars.size()];
    const bool expected = ReferenceLike(t, p);
    ASSERT_EQ(collation.Like(t, p, false), expected) << "'" << t << "' '" << p << "'";
    // Patterns of 64 characters and more take another path; a "%" that is not
    // last matches the same when repeated, which makes such patterns here.
    const std::size_t percent = p.find('%');
    if (percent != std::string::npos && percent + 1 < p.size()) {
      const std::string long_pattern =
          p.substr(0, percent) + std::string(70, '%') + p.substr(percent);
      ASSERT_EQ(collation.Like(t, long_pattern, false), expected) << "'" << t << "' '" << p << "'";
    }
  }
}

TEST(LikeTest, ManyPercentSignsStayPolynomial) {
  const TCollation collation("root");
  std::string pattern;
  for (int i = 0; i < 20; ++i) pattern += "%a";
  const std::string text(1000, 'a');
  EXPECT_TRUE(collation.Like(text, pattern, false));
  EXPECT_FALSE(collation.Like(text, pattern + "b", false));  // the case that used to explode
  EXPECT_FALSE(collation.Like(text, pattern + "b", true));
  const std::u16string wide_text(1000, u'a');
  std::u16string wide_pattern;
  for (int i = 0; i < 20; ++i) wide_pattern += u"%a";
  EXPECT_FALSE(collation.LikeWide(wide_text, wide_pattern + u"b", false));
}

}  // namespace
}  // namespace velmora
