#include "engine/sql/date_formater.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "engine/storage/tbl_exception.h"
#include "engine/storage/tbl_value.h"

namespace velmora {
namespace {

constexpr int kCodeAmPmExpected = 2146;
constexpr int kCodeConversionFailed = 2093;
constexpr std::size_t kLongestElementName = 5;
constexpr int kMonthsPerQuarter = 3;

struct ElementName {
  std::string_view name;
  TDateElement kind;
};

constexpr std::array<ElementName, 26> kElements = {{
    {"YYYY", TDateElement::YYYY}, {"YY", TDateElement::YY},       {"YEAR", TDateElement::YEAR},
    {"Q", TDateElement::Q},       {"MONTH", TDateElement::MONTH}, {"MON", TDateElement::MON},
    {"MM", TDateElement::MM},     {"M", TDateElement::M},         {"RM", TDateElement::RM},
    {"DDD", TDateElement::DDD},   {"DD", TDateElement::DD},       {"DAY", TDateElement::DAY},
    {"DY", TDateElement::DY},     {"DW", TDateElement::DW},       {"D", TDateElement::D},
    {"HH12", TDateElement::HH12}, {"HH24", TDateElement::HH24},   {"HH", TDateElement::HH},
    {"H12", TDateElement::H12},   {"H24", TDateElement::H24},     {"H", TDateElement::H},
    {"NN", TDateElement::NN},     {"N", TDateElement::N},         {"SS", TDateElement::SS},
    {"S", TDateElement::S},       {"AMPM", TDateElement::AMPM},
}};

constexpr std::array<std::string_view, 12> kRomanMonths = {"I",   "II",   "III", "IV", "V",  "VI",
                                                           "VII", "VIII", "IX",  "X",  "XI", "XII"};

bool FindElement(std::string_view upper, TDateElement& kind) {
  for (const ElementName& e : kElements) {
    if (e.name == upper) {
      kind = e.kind;
      return true;
    }
  }
  return false;
}

std::string Padded(int v, std::size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

std::string Utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

[[noreturn]] void ThrowNotInteger(std::string_view text) {
  throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
}

int ToInt(std::string_view text) {
  if (text.empty() || text.size() > 9) ThrowNotInteger(text);
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') ThrowNotInteger(text);
    v = v * 10 + (c - '0');
  }
  return v;
}

bool IsDigitAt(std::string_view text, std::size_t pos) {
  return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

std::string_view Slice(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos >= text.size()) return {};
  return text.substr(pos, n);
}

std::string LocaleForNames() {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

int TwelveHour(int hour) {
  return hour % 12 == 0 ? 12 : hour % 12;
}

}  // namespace

TDateNames TDateNames::ForLocale(std::string_view locale_id) {
  std::string id(locale_id.substr(0, locale_id.find_first_of(".@")));
  if (id.empty() || id == "C" || id == "POSIX") id = "en_US";
  TDateNames names;
  UErrorCode status = U_ZERO_ERROR;
  const icu::DateFormatSymbols symbols(icu::Locale(id.c_str()), status);
  if (U_FAILURE(status)) return ForLocale("en_US");
  using Symbols = icu::DateFormatSymbols;
  int32_t count = 0;
  const icu::UnicodeString* months = symbols.getMonths(count, Symbols::FORMAT, Symbols::WIDE);
  for (int i = 0; i < 12 && i < count; ++i) names.LongMonths[i] = Utf8(months[i]);
  months = symbols.getMonths(count, Symbols::FORMAT, Symbols::ABBREVIATED);
  for (int i = 0; i < 12 && i < count; ++i) names.ShortMonths[i] = Utf8(months[i]);
  // ICU counts weekdays from 1 = Sunday; ours start on Monday.
  const icu::UnicodeString* days = symbols.getWeekdays(count, Symbols::FORMAT, Symbols::WIDE);
  for (int i = 0; i < 7; ++i) {
    const int icu_index = i == 6 ? 1 : i + 2;
    if (icu_index < count) names.LongDays[i] = Utf8(days[icu_index]);
  }
  days = symbols.getWeekdays(count, Symbols::FORMAT, Symbols::ABBREVIATED);
  for (int i = 0; i < 7; ++i) {
    const int icu_index = i == 6 ? 1 : i + 2;
    if (icu_index < count) names.ShortDays[i] = Utf8(days[icu_index]);
  }
  const icu::UnicodeString* am_pm = symbols.getAmPmStrings(count);
  if (count >= 2) {
    names.Am = Utf8(am_pm[0]);
    names.Pm = Utf8(am_pm[1]);
  }
  return names;
}

const TDateNames& TDateNames::Default() {
  static const TDateNames names = ForLocale(LocaleForNames());
  return names;
}

TDateFormater::TDateFormater(std::string_view format, const TDateNames& names) : names_(&names) {
  std::string literal;
  const auto flush_literal = [&] {
    if (literal.empty()) return;
    tokens_.push_back({TDateElement::Literal, literal});
    literal.clear();
  };
  std::size_t pos = 0;
  while (pos < format.size()) {
    const char c = format[pos];
    if (c == '\'' || c == '"') {
      flush_literal();
      const std::size_t close = format.find(c, pos + 1);
      const std::size_t end = close == std::string_view::npos ? format.size() : close;
      const std::string_view quoted = format.substr(pos + 1, end - pos - 1);
      if (!quoted.empty()) tokens_.push_back({TDateElement::Literal, std::string(quoted)});
      pos = close == std::string_view::npos ? format.size() : close + 1;
      continue;
    }
    bool matched = false;
    for (std::size_t n = std::min(kLongestElementName, format.size() - pos); n > 0; --n) {
      std::string upper(format.substr(pos, n));
      for (char& ch : upper) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      }
      TDateElement kind{};
      if (FindElement(upper, kind)) {
        flush_literal();
        tokens_.push_back({kind, std::string(format.substr(pos, n))});
        pos += n;
        matched = true;
        break;
      }
    }
    if (!matched) literal += format[pos++];
  }
  flush_literal();
}

std::string TDateFormater::FormatDate(double date_time) const {
  std::int32_t day_number = 0;
  std::int32_t ms = 0;
  if (!SplitDateTime(date_time, day_number, ms)) {
    throw ETblException(kCodeConversionFailed, {}, {"Float", "DateTime"});
  }
  int year = 0;
  int month = 0;
  int day = 0;
  DecodeDayNumber(day_number, year, month, day);
  const int seconds_of_day = ms / 1000;
  const int hour = seconds_of_day / 3600;
  const int minute = seconds_of_day / 60 % 60;
  const int second = seconds_of_day % 60;
  const int weekday = (day_number - 1) % 7 + 1;  // day 1 was a Monday
  double year_start = 0;
  EncodeDate(year, 1, 1, year_start);
  const int day_of_year =
      static_cast<int>(std::trunc(date_time)) - static_cast<int>(year_start) + 1;

  std::string out;
  for (const TDateFormatToken& t : tokens_) {
    switch (t.Kind) {
      case TDateElement::YYYY:
      case TDateElement::YEAR:
        out += Padded(year, 4);
        break;
      case TDateElement::YY:
        out += Padded(year % 100, 2);
        break;
      case TDateElement::Q:
        out += std::to_string((month - 1) / kMonthsPerQuarter + 1);
        break;
      case TDateElement::MONTH:
        out += names_->LongMonths[month - 1];
        break;
      case TDateElement::MON:
        out += names_->ShortMonths[month - 1];
        break;
      case TDateElement::MM:
        out += Padded(month, 2);
        break;
      case TDateElement::M:
        out += std::to_string(month);
        break;
      case TDateElement::RM:
        out += kRomanMonths[static_cast<std::size_t>(month - 1)];
        break;
      case TDateElement::DDD:
        out += std::to_string(day_of_year);
        break;
      case TDateElement::DD:
        out += Padded(day, 2);
        break;
      case TDateElement::DAY:
        out += names_->LongDays[weekday - 1];
        break;
      case TDateElement::DY:
        out += names_->ShortDays[weekday - 1];
        break;
      case TDateElement::DW:
        out += std::to_string(weekday);
        break;
      case TDateElement::D:
        out += std::to_string(day);
        break;
      case TDateElement::HH12:
      case TDateElement::HH:
        out += Padded(TwelveHour(hour), 2);
        break;
      case TDateElement::HH24:
        out += Padded(hour, 2);
        break;
      case TDateElement::H12:
      case TDateElement::H:
        out += std::to_string(TwelveHour(hour));
        break;
      case TDateElement::H24:
        out += std::to_string(hour);
        break;
      case TDateElement::NN:
        out += Padded(minute, 2);
        break;
      case TDateElement::N:
        out += std::to_string(minute);
        break;
      case TDateElement::SS:
        out += Padded(second, 2);
        break;
      case TDateElement::S:
        out += std::to_string(second);
        break;
      case TDateElement::AMPM:
        out += hour < 12 ? names_->Am : names_->Pm;
        break;
      case TDateElement::Literal:
        out += t.Text;
        break;
    }
  }
  return out;
}

double TDateFormater::ReadDate(std::string_view text) const {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int am_pm = 0;  // 0 none, 1 AM, 2 PM
  std::size_t pos = 0;
  const auto fixed = [&](std::size_t n) {
    const int v = ToInt(Slice(text, pos, n));
    pos += n;
    return v;
  };
  const auto one_or_two = [&] { return fixed(IsDigitAt(text, pos + 1) ? 2 : 1); };
  for (const TDateFormatToken& t : tokens_) {
    switch (t.Kind) {
      case TDateElement::YYYY:
      case TDateElement::YEAR:
        year = fixed(4);
        break;
      case TDateElement::YY:
        year = fixed(2);
        break;
      case TDateElement::Q:  // the quarter's first month
        month = kMonthsPerQuarter * fixed(1) - (kMonthsPerQuarter - 1);
        break;
      case TDateElement::MM:
        month = fixed(2);
        break;
      case TDateElement::M:
        month = one_or_two();
        break;
      case TDateElement::DD:
        day = fixed(2);
        break;
      case TDateElement::D:
        day = one_or_two();
        break;
      case TDateElement::HH12:
      case TDateElement::HH24:
      case TDateElement::HH:
        if (IsDigitAt(text, pos + 1)) hour = ToInt(Slice(text, pos, 2));
        pos += 2;
        break;
      case TDateElement::H12:
      case TDateElement::H24:
      case TDateElement::H:
        hour = one_or_two();
        break;
      case TDateElement::NN:
        minute = fixed(2);
        break;
      case TDateElement::N:
        minute = one_or_two();
        break;
      case TDateElement::SS:
        second = fixed(2);
        break;
      case TDateElement::S:
        second = one_or_two();
        break;
      case TDateElement::AMPM: {
        std::string word(Slice(text, pos, 2));
        std::string upper = word;
        for (char& ch : upper) {
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        }
        if (upper == "PM") {
          am_pm = 2;
        } else if (upper == "AM") {
          am_pm = 1;
        } else {
          throw ETblException(kCodeAmPmExpected, {}, {word});
        }
        pos += 2;
        break;
      }
      // Names, Roman months, day of year and weekday are skipped by the
      // length of the element as written, literals by their length.
      case TDateElement::MONTH:
      case TDateElement::MON:
      case TDateElement::RM:
      case TDateElement::DDD:
      case TDateElement::DAY:
      case TDateElement::DY:
      case TDateElement::DW:
      case TDateElement::Literal:
        pos += t.Text.size();
        break;
    }
  }
  // 12 AM is midnight and 12 PM noon on a 12-hour clock.
  if (am_pm != 0 && hour == 12) hour = 0;
  if (am_pm == 2) hour += 12;

  double date = 0;
  if (year != 0 && month != 0 && day != 0 && !EncodeDate(year, month, day, date)) {
    throw std::invalid_argument("Invalid argument to date encode");
  }
  double time = 0;
  if (!EncodeTime(hour, minute, second, 0, time)) {
    throw std::invalid_argument("Invalid argument to time encode");
  }
  return date < 0 ? date - time : date + time;
}

int TDateFormater::MaxLength() const noexcept {
  const auto longest = [](const std::string* names, int count, std::size_t floor) {
    std::size_t n = floor;
    for (int i = 0; i < count; ++i) n = std::max(n, names[i].size());
    return static_cast<int>(n);
  };
  int total = 0;
  for (const TDateFormatToken& t : tokens_) {
    switch (t.Kind) {
      case TDateElement::YYYY:
      case TDateElement::YEAR:
        total += 4;
        break;
      case TDateElement::Q:
        total += 1;
        break;
      case TDateElement::MONTH:
        total += longest(names_->LongMonths, 12, 9);
        break;
      case TDateElement::MON:
        total += longest(names_->ShortMonths, 12, 3);
        break;
      case TDateElement::DDD:
        total += 3;
        break;
      case TDateElement::DAY:
        total += longest(names_->LongDays, 7, 12);
        break;
      case TDateElement::DY:
        total += longest(names_->ShortDays, 7, 2);
        break;
      case TDateElement::AMPM:
        total += static_cast<int>(std::max({std::size_t{2}, names_->Am.size(), names_->Pm.size()}));
        break;
      case TDateElement::Literal:
        total += static_cast<int>(t.Text.size());
        break;
      default:
        total += 2;
        break;
    }
  }
  return total;
}

}  // namespace velmora
