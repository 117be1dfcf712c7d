// TDateFormater: compiles a date format text such as 'YYYY-MM-DD HH24:NN:SS'
// into elements once, then formats date-time values with it (TOSTRING) and
// reads them back from text (TODATE). Element names match in any letter
// case; quoted text and anything that is no element is copied literally.
//
// Month and day names and the AM/PM texts come from the user's locale
// (LC_ALL, LC_TIME, LANG; English when unset, "C" or "POSIX"), read once.
// A formatter is immutable after construction and may be shared between
// threads. FormatDate throws ETblException 2093 for a date-time number
// outside years 1 to 9999; ReadDate throws ETblException 2146 for a bad
// AM/PM word and std::invalid_argument for text that is not a number or not
// a valid date or time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class TDateElement : std::uint8_t {
  YYYY = 0,
  YY,
  YEAR,
  Q,
  MONTH,
  MON,
  MM,
  M,
  RM,
  DDD,
  DD,
  DAY,
  DY,
  DW,
  D,
  HH12,
  HH24,
  HH,
  H12,
  H24,
  H,
  NN,
  N,
  SS,
  S,
  AMPM,
  Literal = 26,
};

struct TDateFormatToken {
  TDateElement Kind = TDateElement::Literal;
  std::string Text;  // the element as written, or the literal text
};

// Names a formatter prints; Default() reads them from the user's locale.
struct TDateNames {
  std::string LongMonths[12];
  std::string ShortMonths[12];
  std::string LongDays[7];  // Monday first
  std::string ShortDays[7];
  std::string Am = "AM";
  std::string Pm = "PM";

  static const TDateNames& Default();
  // Names of one locale ("de_DE", "fr"; "" or "C" give English).
  static TDateNames ForLocale(std::string_view locale_id);
};

class TDateFormater {
 public:
  explicit TDateFormater(std::string_view format, const TDateNames& names = TDateNames::Default());

  const std::vector<TDateFormatToken>& Tokens() const noexcept { return tokens_; }
  std::string FormatDate(double date_time) const;
  double ReadDate(std::string_view text) const;
  // Longest text FormatDate can give, in bytes.
  int MaxLength() const noexcept;

 private:
  std::vector<TDateFormatToken> tokens_;
  const TDateNames* names_;
};

}  // namespace velmora
