/*
 * Defines TETblValue, a typed cell value of the table engine, and the free functions that name,
 * convert, compare and compute with such values. A value's bytes sit inline, on the heap, or in a
 * borrowed buffer it does not own. Every setter goes through Allocate, which clears the old
 * contents first, so setters that may be handed the value's own bytes copy them out beforehand.
 * ConvertValue is the single conversion entry: it dispatches on the source type and reports any
 * inner failure as one engine conversion error. Arithmetic and comparison first bring both
 * operands to the type given by kCommonTypes. Dates move between two forms: day numbers counted
 * from 1 with milliseconds, and a date-time double of days relative to kDateTimeEpochDay.
 */
#include "engine/storage/tbl_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include <unicode/ustring.h>

#include "engine/storage/collation.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

using FT = FieldType;

// Engine codes handed to ETblException, where each one selects a message template.
constexpr int kCodeCannotConvertType = 2092;
constexpr int kCodeConversionFailed = 2093;
constexpr int kCodeNotNumericNegate = 2089;
constexpr int kCodeNotNumericOperator = 2091;
constexpr int kCodeNotInteger = 2107;
constexpr int kCodeNotBoolean = 2113;
constexpr int kCodeNotDateTime = 2140;
constexpr int kCodeInvalidTypeCast = 25;
constexpr int kCodeCompareNotSupported = 28;

// U+FFFD, which ICU writes in place of each ill-formed sequence or lone surrogate.
constexpr char16_t kReplacementChar = 0xFFFD;
// Gregorian cycle lengths in days, which DecodeDayNumber peels off in turn to find the year.
constexpr std::int64_t kDaysPer400Years = 146097;
constexpr std::int64_t kDaysPer100Years = 36524;
constexpr std::int64_t kDaysPer4Years = 1461;
constexpr int kDaysPerYear = 365;
// Beyond this a double no longer rounds safely to a 64-bit integer.
constexpr double kInt64Limit = 9.2e18;

// Days before each month in a common year; index 12 is the whole year, so kCumulativeDays[m] -
// kCumulativeDays[m - 1] is the length of month m.
constexpr std::array<int, 13> kCumulativeDays = {0,   31,  59,  90,  120, 151, 181,
                                                 212, 243, 273, 304, 334, 365};

// ---- type tables ----

int TypeIndex(FT type) noexcept {
  // Only the thirteen types that have a row and a column in kCommonTypes get an index; every other
  // type maps to -1, which IsComputable and CommonType read as "cannot be computed with".
  switch (type) {
    case FT::ftString:
      return 0;
    case FT::ftSmallint:
      return 1;
    case FT::ftInteger:
      return 2;
    case FT::ftWord:
      return 3;
    case FT::ftBoolean:
      return 4;
    case FT::ftFloat:
      return 5;
    case FT::ftCurrency:
      return 6;
    case FT::ftDate:
      return 7;
    case FT::ftTime:
      return 8;
    case FT::ftDateTime:
      return 9;
    case FT::ftAutoInc:
      return 10;
    case FT::ftWideString:
      return 11;
    case FT::ftLargeint:
      return 12;
    default:
      return -1;
  }
}

// Rows: left type, columns: right type, both in TypeIndex order; 0 = none.
constexpr std::uint8_t kCommonTypes[13][13] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 24, 1},              // String
    {1, 2, 3, 3, 2, 6, 7, 11, 11, 11, 3, 24, 25},          // SmallInt
    {1, 3, 3, 3, 3, 6, 7, 11, 11, 11, 3, 24, 25},          // Integer
    {1, 2, 2, 4, 4, 6, 7, 11, 11, 11, 2, 24, 25},          // Word
    {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 3, 24, 25},             // Boolean
    {1, 6, 6, 6, 6, 6, 7, 11, 11, 11, 6, 24, 6},           // Float
    {1, 7, 7, 7, 7, 7, 7, 0, 0, 0, 7, 24, 7},              // Currency
    {1, 11, 11, 11, 11, 11, 0, 11, 11, 11, 11, 24, 11},    // Date
    {1, 11, 11, 11, 11, 11, 0, 11, 11, 11, 11, 24, 11},    // Time
    {1, 11, 11, 11, 11, 11, 0, 11, 11, 11, 11, 24, 11},    // DateTime
    {1, 3, 3, 3, 3, 6, 7, 11, 11, 11, 3, 24, 25},          // AutoInc
    {24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24},  // WideString
    {1, 25, 25, 25, 25, 6, 7, 11, 11, 11, 25, 24, 25},     // LargeInt
};

// One SQL type: the keyword FieldTypeFromSqlName matches, the engine type, and the name shown to
// users.
struct SqlTypeRow {
  std::string_view keyword;
  FT type;
  std::string_view display;
};

// Each FieldType appears in just one row, so the reverse lookups by type cannot find two different
// answers.
constexpr std::array<SqlTypeRow, 19> kSqlTypes = {{
    {"AUTOINC", FT::ftAutoInc, "AutoInc"},
    {"INTEGER", FT::ftInteger, "Integer"},
    {"STRING", FT::ftString, "String"},
    {"WIDESTRING", FT::ftWideString, "Wide String"},
    {"DATE", FT::ftDate, "Date"},
    {"TIME", FT::ftTime, "Time"},
    {"DATETIME", FT::ftDateTime, "DateTime"},
    {"CURRENCY", FT::ftCurrency, "Currency"},
    {"LOGICAL", FT::ftBoolean, "Logical"},
    {"MEMO", FT::ftMemo, "Memo"},
    {"FMTMEMO", FT::ftFmtMemo, "Formatted Memo"},
    {"GRAPHIC", FT::ftGraphic, "Graphic"},
    {"BLOB", FT::ftBlob, "BLOB"},
    {"SMALLINT", FT::ftSmallint, "Small Integer"},
    {"WORD", FT::ftWord, "Word"},
    {"FLOAT", FT::ftFloat, "Float"},
    {"BCD", FT::ftBCD, "BCD"},
    {"BYTES", FT::ftBytes, "Bytes"},
    {"LARGEINT", FT::ftLargeint, "Large Integer"},
}};
// Upper bound on the length of a type name, and also the size of the stack buffer that
// FieldTypeFromSqlName fills; longer names are refused before any copying.
constexpr std::size_t kMaxSqlTypeNameLength = 20;

// Boolean is not an integer type here, so boolean sources take their own branches in ConvertInto.
bool IsIntegerType(FT t) {
  return t == FT::ftSmallint || t == FT::ftInteger || t == FT::ftWord || t == FT::ftAutoInc ||
         t == FT::ftLargeint;
}
bool IsDateType(FT t) {
  return t == FT::ftDate || t == FT::ftTime || t == FT::ftDateTime;
}
bool IsComputable(FT t) {
  return TypeIndex(t) >= 0;
}

// The message arguments are the names of the source and target types.
[[noreturn]] void ThrowConversion(int code, FT from, FT to) {
  throw ETblException(code, {}, {TypeName(from), TypeName(to)});
}

// Only ASCII space, tab, CR and LF count as blanks; other whitespace stays in the text.
std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Only A to Z are folded, so bytes outside ASCII must match exactly.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// std::from_chars takes a leading '-' itself but refuses '+', so a single '+' is stripped first.
// The whole trimmed text must be consumed: " +42 " gives 42, while "12abc" and "" give false. A
// value outside [min, max] fails rather than being clamped.
bool ParseInt64(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& out) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (v < min || v > max) return false;
  out = v;
  return true;
}

// The sign is handled by hand because from_chars for doubles also refuses '+'. A second sign after
// the first is refused. The isfinite check rejects the "inf" and "nan" spellings that from_chars
// would otherwise accept.
bool ParseDouble(std::string_view text, double& out) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
  out = negative ? -v : v;
  return true;
}

// Rounds half to even, as the engine always has; false when out of range.
bool RoundToInt64(double v, std::int64_t& out) {
  if (!std::isfinite(v)) return false;
  const double r = std::nearbyint(v);
  if (r <= -kInt64Limit || r >= kInt64Limit) return false;
  out = static_cast<std::int64_t>(r);
  return true;
}

// Rounds toward negative infinity where / truncates: for a = -7, b = 2 the quotient -3 leaves a
// remainder and the signs differ, so the result is -4.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads between min_len and max_len decimal digits starting at pos. On too few digits it returns
// -1 and leaves pos where it was; on success pos moves past the digits. At most four digits are
// ever requested, so v cannot overflow.
int ParseDigits(std::string_view s, std::size_t& pos, std::size_t min_len, std::size_t max_len) {
  std::size_t len = 0;
  int v = 0;
  while (pos + len < s.size() && len < max_len && s[pos + len] >= '0' && s[pos + len] <= '9') {
    v = v * 10 + (s[pos + len] - '0');
    ++len;
  }
  if (len < min_len) return -1;
  pos += len;
  return v;
}

// Accepts Y-M-D with 1 to 4 year digits and 1 or 2 digits for month and day, for example
// "2024-2-29". Range and calendar checks are left to EncodeDate.
bool ParseDatePart(std::string_view s, std::size_t& pos, double& date) {
  const int year = ParseDigits(s, pos, 1, 4);
  if (year < 0 || pos >= s.size() || s[pos] != '-') return false;
  ++pos;
  const int month = ParseDigits(s, pos, 1, 2);
  if (month < 0 || pos >= s.size() || s[pos] != '-') return false;
  ++pos;
  const int day = ParseDigits(s, pos, 1, 2);
  return day >= 0 && EncodeDate(year, month, day, date);
}

// Accepts H:MM, H:MM:SS or H:MM:SS.f with 1 to 3 fraction digits; minutes and seconds need exactly
// two digits. A fourth fraction digit is left unread, so the caller's end-of-text check rejects
// it.
bool ParseTimePart(std::string_view s, std::size_t& pos, double& time) {
  const int hour = ParseDigits(s, pos, 1, 2);
  if (hour < 0 || pos >= s.size() || s[pos] != ':') return false;
  ++pos;
  const int minute = ParseDigits(s, pos, 2, 2);
  if (minute < 0) return false;
  int second = 0;
  int ms = 0;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    second = ParseDigits(s, pos, 2, 2);
    if (second < 0) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      const std::size_t start = pos;
      ms = ParseDigits(s, pos, 1, 3);
      if (ms < 0) return false;
      // Scales the fraction to milliseconds by the digits actually read: ".5" is 5 and becomes
      // 500, ".05" is 5 read from two digits and becomes 50.
      for (std::size_t digits = pos - start; digits < 3; ++digits) ms *= 10;
    }
  }
  // Value ranges such as hour 24 or minute 60 are rejected in EncodeTime, not here.
  return EncodeTime(hour, minute, second, ms, time);
}

// Pads a single digit with one zero: 7 gives "07".
std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// ---- conversion ----

void SetIntegerOfType(TETblValue& out, FT target, std::int64_t v) {
  // Narrowing goes through the unsigned type of the same width, so out-of-range values wrap modulo
  // the width: 70000 as SmallInt or Word keeps the low 16 bits, 4464. Any target not listed,
  // LargeInt included, is stored as LargeInt.
  switch (target) {
    case FT::ftSmallint:
      out.SetSmallInt(static_cast<std::int16_t>(static_cast<std::uint16_t>(v)));
      break;
    case FT::ftWord:
      out.SetWord(static_cast<std::uint16_t>(v));
      break;
    case FT::ftInteger:
      out.SetInteger(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
      break;
    case FT::ftAutoInc:
      out.SetAutoInc(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
      break;
    default:
      out.SetLargeInt(v);
      break;
  }
}

// Widens each integer type to int64 according to its own size; Word is read unsigned, so 65535
// stays 65535. Types not listed are read as an 8-byte LargeInt.
std::int64_t IntegerOf(const TETblValue& v) {
  switch (v.DataType()) {
    case FT::ftSmallint:
      return v.SmallIntValue();
    case FT::ftWord:
      return v.WordValue();
    case FT::ftInteger:
    case FT::ftAutoInc:
      return v.IntegerValue();
    default:
      return v.LargeIntValue();
  }
}

// Sets a date type from a date-time number; false when out of range.
bool SetDateOfType(TETblValue& out, FT target, double date_time) {
  // SplitDateTime yields a day number and milliseconds. Date keeps only the day, Time only the
  // milliseconds, and DateTime the total milliseconds counted from day number 0. When the split
  // fails, out is left untouched.
  std::int32_t day = 0;
  std::int32_t ms = 0;
  if (!SplitDateTime(date_time, day, ms)) return false;
  if (target == FT::ftDate) {
    out.SetDateDay(day);
  } else if (target == FT::ftTime) {
    out.SetTimeMs(ms);
  } else {
    out.SetDateTimeMs(static_cast<double>(day) * kMillisecondsPerDay + ms);
  }
  return true;
}

// Integer targets other than LargeInt are parsed within the int32 range and then wrapped to the
// target width, so "40000" as SmallInt becomes -25536. Boolean never fails: only "true", in any
// ASCII case, gives true. Whatever target is left after these branches is a date type, parsed by
// TextToDateTime.
bool ConvertFromString(std::string_view text, FT target, TETblValue& out) {
  if (target == FT::ftString) {
    out.SetString(text);
    return true;
  }
  if (target == FT::ftWideString) {
    out.SetWideString(Utf8ToUtf16(text));
    return true;
  }
  if (IsIntegerType(target)) {
    std::int64_t v = 0;
    const bool wide = target == FT::ftLargeint;
    if (!ParseInt64(text, wide ? std::numeric_limits<std::int64_t>::min() : INT32_MIN,
                    wide ? std::numeric_limits<std::int64_t>::max() : INT32_MAX, v)) {
      return false;
    }
    SetIntegerOfType(out, target, v);
    return true;
  }
  if (target == FT::ftBoolean) {
    out.SetBoolean(EqualsIgnoreAsciiCase(text, "true"));
    return true;
  }
  if (target == FT::ftFloat || target == FT::ftCurrency) {
    double v = 0;
    if (!ParseDouble(text, v)) return false;
    target == FT::ftFloat ? out.SetFloat(v) : out.SetCurrency(v);
    return true;
  }
  double dt = 0;
  bool has_date = false;
  bool has_time = false;
  if (!TextToDateTime(text, dt, has_date, has_time)) return false;
  // A Date needs a date part and a Time needs a time part; a DateTime takes either, with the
  // missing half read as zero.
  if (target == FT::ftDate && !has_date) return false;
  if (target == FT::ftTime && !has_time) return false;
  return SetDateOfType(out, target, dt);
}

// Every number-like source read as one double and one integer.
bool ConvertFromNumber(FT source, double number, FT target, TETblValue& out,
                       const std::string& text) {
  // text is the source's own text form, used for string targets so that numbers are not printed
  // twice in different ways. Booleans are true for any non-zero number.
  switch (target) {
    case FT::ftString:
      out.SetString(text);
      return true;
    case FT::ftWideString:
      out.SetWideString(Utf8ToUtf16(text));
      return true;
    case FT::ftBoolean:
      out.SetBoolean(number != 0);
      return true;
    case FT::ftFloat:
      out.SetFloat(number);
      return true;
    case FT::ftCurrency:
      out.SetCurrency(number);
      return true;
    default:
      break;
  }
  if (IsIntegerType(target)) {
    std::int64_t v = 0;
    // A Time source gives 0 for every integer target, whatever its time of day.
    if (source == FT::ftTime) {
      v = 0;
    } else if (!RoundToInt64(number, v)) {
      return false;
    }
    SetIntegerOfType(out, target, v);
    return true;
  }
  // The targets left here are date types, so the number is read as a date-time: 1.5 is the day
  // after the epoch day at noon.
  return SetDateOfType(out, target, number);
}

bool ConvertInto(const TETblValue& value, FT target, TETblValue& out) {
  const FT source = value.DataType();
  // Wide text goes through UTF-8, so both string sources share the same parsing.
  if (source == FT::ftString) return ConvertFromString(value.StringValue(), target, out);
  if (source == FT::ftWideString) {
    return ConvertFromString(Utf16ToUtf8(value.WideStringValue()), target, out);
  }
  if (IsIntegerType(source)) {
    const std::int64_t v = IntegerOf(value);
    // Integer-to-integer conversion bypasses double, so LargeInt values beyond 2^53 keep their
    // exact bits apart from the width wrap.
    if (IsIntegerType(target)) {
      SetIntegerOfType(out, target, v);
      return true;
    }
    return ConvertFromNumber(source, static_cast<double>(v), target, out, std::to_string(v));
  }
  if (source == FT::ftBoolean) {
    const bool b = value.BooleanValue();
    // Boolean-to-Currency, Boolean-to-date and Currency-to-date conversions are refused, while
    // Float-to-date is allowed.
    if (target == FT::ftCurrency || IsDateType(target)) return false;
    if (IsIntegerType(target)) {
      SetIntegerOfType(out, target, b ? 1 : 0);
      return true;
    }
    return ConvertFromNumber(source, b ? 1.0 : 0.0, target, out, b ? "true" : "false");
  }
  if (source == FT::ftFloat || source == FT::ftCurrency) {
    if (source == FT::ftCurrency && IsDateType(target)) return false;
    const double d = value.FloatValue();
    return ConvertFromNumber(source, d, target, out, FloatToText(d));
  }
  // Date, Time, DateTime
  const double dt = value.AsDateTime();
  // Time sources print as a time of day; Date and DateTime print through DateTimeToText.
  const std::string text = source == FT::ftTime ? TimeToText(dt) : DateTimeToText(dt);
  return ConvertFromNumber(source, dt, target, out, text);
}

std::size_t CharCount(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the two-byte "é" counts
  // once.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::size_t CharCount(std::u16string_view s) {
  std::size_t n = 0;
  // Low surrogates are skipped, so a surrogate pair counts as one character.
  for (char16_t c : s) n += (c >= 0xDC00 && c <= 0xDFFF) ? 0 : 1;
  return n;
}

// Only operator< is used, so a NaN double compares Equal with any value.
template <typename T>
TCompareResult Order(T a, T b) {
  if (a < b) return TCompareResult::Less;
  if (b < a) return TCompareResult::Greater;
  return TCompareResult::Equal;
}

TCompareResult OrderSign(int sign) {
  if (sign < 0) return TCompareResult::Less;
  if (sign > 0) return TCompareResult::Greater;
  return TCompareResult::Equal;
}

// Brings both operands of an arithmetic operator to one type; false when the
// two types have no common type.
bool Unify(TETblValue& accumulator, TETblValue& operand) {
  // When the types already match nothing is converted. Otherwise the accumulator is converted
  // before the operand, so if the operand's conversion throws, the accumulator has already changed
  // type.
  if (accumulator.DataType() == operand.DataType()) return true;
  const FT common = CommonType(accumulator.DataType(), operand.DataType());
  if (common == FT::ftUnknown) return false;
  ConvertValue(accumulator, common);
  ConvertValue(operand, common);
  return true;
}

// Adds in the unsigned type, where overflow is defined and wraps: SmallInt 32767 + 1 gives -32768.
template <typename T>
T WrapAdd(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}

// Types narrower than unsigned would be promoted to signed int, where 65535 * 65535 overflows;
// widening to unsigned first keeps the product defined. Word 300 * 300 gives 90000 mod 65536,
// which is 24464.
template <typename T>
T WrapMul(T a, T b) {
  using U = std::make_unsigned_t<T>;
  using Wide = std::conditional_t<(sizeof(T) < sizeof(unsigned)), unsigned, U>;
  return static_cast<T>(
      static_cast<U>(static_cast<Wide>(static_cast<U>(a)) * static_cast<Wide>(static_cast<U>(b))));
}

template <typename T>
T WrapNeg(T a) {
  using U = std::make_unsigned_t<T>;
  // Negating the most negative value gives itself back, -32768 for a SmallInt, and a Word 1
  // becomes 65535.
  return static_cast<T>(static_cast<U>(U{0} - static_cast<U>(a)));
}

}  // namespace

// ---- TETblValue ----

TETblValue::TETblValue(const TETblValue& other) {
  CopyFrom(other);
}

TETblValue& TETblValue::operator=(const TETblValue& other) {
  // Without this guard, CopyFrom would clear this value before reading from it.
  if (this != &other) CopyFrom(other);
  return *this;
}

TETblValue::TETblValue(TETblValue&& other) noexcept {
  MoveFrom(other);
}

TETblValue& TETblValue::operator=(TETblValue&& other) noexcept {
  if (this != &other) MoveFrom(other);
  return *this;
}

// A null or empty source copies only the type and the null flag. Any other source, borrowed ones
// included, is copied into storage this value owns.
void TETblValue::CopyFrom(const TETblValue& other) {
  const std::uint8_t* source = other.Data();
  if (source == nullptr || other.size_ <= 0) {
    Clear();
    type_ = other.type_;
    is_null_ = other.is_null_;
    return;
  }
  // Allocate frees this value's heap block before returning, so a source lying inside that block
  // is copied to a temporary first.
  if (Overlaps(source, static_cast<std::size_t>(other.size_))) {
    // A borrowed view of this value's own block: copy it out before reuse.
    const std::unique_ptr<std::uint8_t[]> temp(
        new std::uint8_t[static_cast<std::size_t>(other.size_)]);
    std::memcpy(temp.get(), source, static_cast<std::size_t>(other.size_));
    std::memcpy(Allocate(other.type_, other.size_), temp.get(),
                static_cast<std::size_t>(other.size_));
  } else {
    const FT type = other.type_;
    const std::int32_t size = other.size_;
    std::memcpy(Allocate(type, size), source, static_cast<std::size_t>(size));
  }
  is_null_ = other.is_null_;
  text_to_end_ = other.text_to_end_;
}

// Takes over other's heap block, inline bytes or borrowed pointer, then leaves other as an untyped
// null.
void TETblValue::MoveFrom(TETblValue& other) noexcept {
  Clear();
  type_ = other.type_;
  size_ = other.size_;
  is_null_ = other.is_null_;
  text_to_end_ = other.text_to_end_;
  storage_ = other.storage_;
  block_ = other.block_;
  heap_ = std::move(other.heap_);
  other.Clear();
}

// Returns nullptr for a value without storage, which callers treat as no data.
const std::uint8_t* TETblValue::Data() const noexcept {
  switch (storage_) {
    case Storage::kInline:
      return block_.bytes.data();
    case Storage::kHeap:
      return heap_.get();
    case Storage::kBorrowed:
      return block_.borrowed;
    case Storage::kNone:
      break;
  }
  return nullptr;
}

// Afterwards the value is null, of type ftUnknown and without storage.
void TETblValue::Clear() noexcept {
  heap_.reset();
  storage_ = Storage::kNone;
  type_ = FT::ftUnknown;
  size_ = 0;
  is_null_ = true;
  text_to_end_ = false;
}

// The type is kept so that a typed null can still be converted and compared by type.
void TETblValue::SetNull(FieldType type) noexcept {
  Clear();
  type_ = type;
}

// Clears first, which releases any heap block, then hands back a zero-filled block of size bytes:
// inline up to kInlineSize, on the heap above that. The value is marked non-null, so the caller
// must fill the block.
std::uint8_t* TETblValue::Allocate(FieldType type, std::int32_t size) {
  Clear();
  std::uint8_t* block = nullptr;
  if (static_cast<std::size_t>(size) <= kInlineSize) {
    block_.bytes = {};
    storage_ = Storage::kInline;
    block = block_.bytes.data();
  } else {
    heap_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size));
    storage_ = Storage::kHeap;
    block = heap_.get();
  }
  type_ = type;
  size_ = size;
  is_null_ = false;
  return block;
}

template <typename T>
void TETblValue::SetFixed(FieldType type, T v) {
  // Dates and times keep the record's 8-byte block even though 4 are used.
  const std::int32_t size = IsDateType(type) ? 8 : static_cast<std::int32_t>(sizeof(T));
  // The 8-byte date block keeps the 4 bytes after a day number or a time zero, because Allocate
  // hands out zero-filled memory.
  std::memcpy(Allocate(type, size), &v, sizeof(T));
}

template <typename T>
T TETblValue::ReadFixed() const noexcept {
  // A missing block, or one smaller than T, reads as 0. So a null value reads 0, and LargeIntValue
  // on a 4-byte Integer block also reads 0 rather than the integer.
  T v{};
  const std::uint8_t* block = Data();
  if (block != nullptr && static_cast<std::size_t>(size_) >= sizeof(T))
    std::memcpy(&v, block, sizeof(T));
  return v;
}

// Tests whether [p, p + bytes) and this value's block intersect. std::less gives a total order on
// pointers, so pointers into unrelated buffers can be compared.
bool TETblValue::Overlaps(const void* p, std::size_t bytes) const noexcept {
  const std::uint8_t* block = Data();
  if (block == nullptr || bytes == 0) return false;
  const auto* begin = static_cast<const std::uint8_t*>(p);
  const std::less<const std::uint8_t*> before;
  return before(begin, block + size_) && before(block, begin + bytes);
}

// Stores the bytes plus a trailing NUL, so size_ is the length + 1; the INT32_MAX limit keeps that
// sum within int32. text_to_end_ records that the text has no embedded NUL, which lets StringValue
// skip scanning.
void TETblValue::SetString(std::string_view utf8) {
  if (utf8.size() >= static_cast<std::size_t>(INT32_MAX)) throw std::length_error("Text too long");
  // The text may point into this value's own block, which Allocate would free, so it is copied
  // first and the call is repeated.
  if (Overlaps(utf8.data(), utf8.size())) {
    SetString(std::string(utf8));  // setting a value from its own text
    return;
  }
  const auto len = static_cast<std::int32_t>(utf8.size());
  std::uint8_t* block = Allocate(FT::ftString, len + 1);
  if (len > 0) std::memcpy(block, utf8.data(), utf8.size());
  block[len] = 0;
  text_to_end_ = std::memchr(utf8.data(), 0, utf8.size()) == nullptr;
}

// The limit keeps (units + 1) * 2 bytes within int32. The block ends with one zero UTF-16 unit,
// and text_to_end_ stays false from Clear.
void TETblValue::SetWideString(std::u16string_view utf16) {
  if (utf16.size() >= static_cast<std::size_t>(INT32_MAX / 2)) {
    throw std::length_error("Text too long");
  }
  if (Overlaps(utf16.data(), utf16.size() * 2)) {
    SetWideString(std::u16string(utf16));
    return;
  }
  const std::size_t units = utf16.size() + 1;
  std::uint8_t* block = Allocate(FT::ftWideString, static_cast<std::int32_t>(units * 2));
  if (!utf16.empty()) std::memcpy(block, utf16.data(), utf16.size() * 2);
  block[units * 2 - 2] = 0;
  block[units * 2 - 1] = 0;
}

void TETblValue::SetSmallInt(std::int16_t v) {
  SetFixed(FT::ftSmallint, v);
}
void TETblValue::SetInteger(std::int32_t v) {
  SetFixed(FT::ftInteger, v);
}
void TETblValue::SetWord(std::uint16_t v) {
  SetFixed(FT::ftWord, v);
}
// Booleans are stored as one byte, 0 or 1.
void TETblValue::SetBoolean(bool v) {
  SetFixed(FT::ftBoolean, static_cast<std::uint8_t>(v ? 1 : 0));
}
void TETblValue::SetFloat(double v) {
  SetFixed(FT::ftFloat, v);
}
void TETblValue::SetCurrency(double v) {
  SetFixed(FT::ftCurrency, v);
}
void TETblValue::SetAutoInc(std::int32_t v) {
  SetFixed(FT::ftAutoInc, v);
}
void TETblValue::SetLargeInt(std::int64_t v) {
  SetFixed(FT::ftLargeint, v);
}
// A day number counted from 1, not a date-time double; SetDate takes the double form.
void TETblValue::SetDateDay(std::int32_t day_number) {
  SetFixed(FT::ftDate, day_number);
}
void TETblValue::SetTimeMs(std::int32_t milliseconds) {
  SetFixed(FT::ftTime, milliseconds);
}
// Total milliseconds from day number 0, as SetDateOfType computes them.
void TETblValue::SetDateTimeMs(double milliseconds) {
  SetFixed(FT::ftDateTime, milliseconds);
}

void TETblValue::SetDate(double date_time) {
  // A date-time out of range is reported as a failed Float-to-Date conversion.
  if (!SetDateOfType(*this, FT::ftDate, date_time)) {
    ThrowConversion(kCodeConversionFailed, FT::ftFloat, FT::ftDate);
  }
}
void TETblValue::SetTime(double date_time) {
  if (!SetDateOfType(*this, FT::ftTime, date_time)) {
    ThrowConversion(kCodeConversionFailed, FT::ftFloat, FT::ftTime);
  }
}
void TETblValue::SetDateTime(double date_time) {
  if (!SetDateOfType(*this, FT::ftDateTime, date_time)) {
    ThrowConversion(kCodeConversionFailed, FT::ftFloat, FT::ftDateTime);
  }
}

// Points at the caller's bytes without copying, so the buffer must outlive every read of this
// value; copying the value makes an owned copy. Null data or a size of zero or less leaves a typed
// null.
void TETblValue::SetBorrowed(FieldType type, const void* data, std::int32_t size) noexcept {
  Clear();
  type_ = type;
  if (data == nullptr || size <= 0) return;
  block_.borrowed = static_cast<const std::uint8_t*>(data);
  storage_ = Storage::kBorrowed;
  size_ = size;
  is_null_ = false;
}

// With text_to_end_ the view is size_ - 1, leaving out the stored NUL. Otherwise it is cut at the
// first NUL, or spans the whole block if there is none: SetString("ab\0c") reads back as "ab".
std::string_view TETblValue::StringValue() const noexcept {
  const std::uint8_t* block = Data();
  if (block == nullptr) return {};
  const char* text = reinterpret_cast<const char*>(block);
  if (text_to_end_) return std::string_view(text, static_cast<std::size_t>(size_) - 1);
  const auto* end = static_cast<const char*>(std::memchr(text, 0, static_cast<std::size_t>(size_)));
  return std::string_view(text, end != nullptr ? static_cast<std::size_t>(end - text)
                                               : static_cast<std::size_t>(size_));
}

std::u16string_view TETblValue::WideStringValue() const noexcept {
  const std::uint8_t* block = Data();
  if (block == nullptr) return {};
  // Owned blocks are aligned; a borrowed wide block must be 2-byte aligned.
  const auto* text = reinterpret_cast<const char16_t*>(block);
  // Reads unit by unit through memcpy and stops at the first zero unit or at size_ / 2; an odd
  // last byte is never read.
  const std::size_t max_units = static_cast<std::size_t>(size_) / 2;
  std::size_t n = 0;
  while (n < max_units) {
    char16_t unit = 0;
    std::memcpy(&unit, block + n * 2, 2);
    if (unit == 0) break;
    ++n;
  }
  return std::u16string_view(text, n);
}

std::int16_t TETblValue::SmallIntValue() const noexcept {
  return ReadFixed<std::int16_t>();
}
std::int32_t TETblValue::IntegerValue() const noexcept {
  return ReadFixed<std::int32_t>();
}
std::uint16_t TETblValue::WordValue() const noexcept {
  return ReadFixed<std::uint16_t>();
}
bool TETblValue::BooleanValue() const noexcept {
  return ReadFixed<std::uint8_t>() != 0;
}
double TETblValue::FloatValue() const noexcept {
  return ReadFixed<double>();
}
std::int64_t TETblValue::LargeIntValue() const noexcept {
  return ReadFixed<std::int64_t>();
}
// The day number is the first 4 bytes of the 8-byte date block.
std::int32_t TETblValue::DateDay() const noexcept {
  return ReadFixed<std::int32_t>();
}
std::int32_t TETblValue::TimeMs() const noexcept {
  return ReadFixed<std::int32_t>();
}
double TETblValue::DateTimeMs() const noexcept {
  return ReadFixed<double>();
}

// A Date is midnight of its day; a Time is its time of day on the epoch day, so only the day
// fraction. A DateTime's milliseconds are rounded and clamped, then split with floor division so
// that negative totals keep a positive time part: -1 ms becomes day -1 at 86399999 ms. A
// non-finite total gives 0, and types outside these three throw.
double TETblValue::AsDateTime() const {
  switch (type_) {
    case FT::ftDate:
      return JoinDateTime(DateDay(), 0);
    case FT::ftTime:
      return JoinDateTime(kDateTimeEpochDay, TimeMs());
    case FT::ftDateTime: {
      const double total = std::round(DateTimeMs());
      if (!std::isfinite(total)) return 0;
      const auto ms = static_cast<std::int64_t>(std::clamp(total, -kInt64Limit, kInt64Limit));
      const std::int64_t day = FloorDiv(ms, kMillisecondsPerDayInt);
      return JoinDateTime(
          static_cast<std::int32_t>(std::clamp<std::int64_t>(day, INT32_MIN, INT32_MAX)),
          static_cast<std::int32_t>(ms - day * kMillisecondsPerDayInt));
    }
    default:
      throw ETblException(kCodeNotDateTime);
  }
}

std::int32_t TETblValue::AsInteger() const {
  // Only Integer and AutoInc qualify; SmallInt, Word and LargeInt throw rather than being
  // converted.
  if (type_ != FT::ftInteger && type_ != FT::ftAutoInc) throw ETblException(kCodeNotInteger);
  return IntegerValue();
}

bool TETblValue::AsBoolean() const {
  if (type_ != FT::ftBoolean) throw ETblException(kCodeNotBoolean);
  return BooleanValue();
}

// Only String, Integer and Float have a text here; every other type gives an empty string, not an
// error.
std::string TETblValue::AsText() const {
  switch (type_) {
    case FT::ftString:
      return std::string(StringValue());
    case FT::ftInteger:
      return std::to_string(IntegerValue());
    case FT::ftFloat:
      return FloatToText(FloatValue());
    default:
      return {};
  }
}

// ---- names ----

std::string_view TypeName(FieldType type) noexcept {
  switch (type) {
    case FT::ftString:
      return "String";
    case FT::ftSmallint:
      return "SmallInt";
    case FT::ftInteger:
      return "Integer";
    case FT::ftWord:
      return "Word";
    case FT::ftBoolean:
      return "Boolean";
    case FT::ftFloat:
      return "Float";
    case FT::ftCurrency:
      return "Currency";
    case FT::ftDate:
      return "Date";
    case FT::ftTime:
      return "Time";
    case FT::ftDateTime:
      return "DateTime";
    case FT::ftAutoInc:
      return "AutoInc";
    case FT::ftWideString:
      return "WideString";
    case FT::ftLargeint:
      return "LargeInt";
    default:
      return "unknown";
  }
}

// The cast to FieldType is made only for codes in 0 to 255; anything else is "unknown" straight
// away.
std::string_view TypeName(int code) noexcept {
  if (code < 0 || code > 255) return "unknown";
  return TypeName(static_cast<FieldType>(code));
}

// Codes that are not listed, including the gaps such as 10 to 13, give "unknown". The arithmetic
// functions below use 20, 21 and 22 for their error messages.
std::string_view OperatorName(int code) noexcept {
  switch (code) {
    case 1:
      return "=";
    case 2:
      return "<>";
    case 3:
      return ">";
    case 4:
      return "<";
    case 5:
      return ">=";
    case 6:
      return "<=";
    case 7:
      return "NOT";
    case 8:
      return "AND";
    case 9:
      return "OR";
    case 14:
      return "LIKE";
    case 15:
      return "NOT LIKE";
    case 16:
      return "IS NULL";
    case 17:
      return "IS NOT NULL";
    case 20:
      return "+";
    case 21:
      return "-";
    case 22:
      return "*";
    case 23:
      return "/";
    case 25:
      return "||";
    case 26:
      return "UPPER";
    case 27:
      return "LOWER";
    case 28:
      return "TRIM";
    case 29:
      return "LTRIM";
    case 30:
      return "RTRIM";
    case 34:
      return "SUM";
    case 35:
      return "AVG";
    case 36:
      return "MIN";
    case 37:
      return "MAX";
    case 38:
      return "COUNT";
    case 39:
      return "COUNT(*)";
    default:
      return "unknown";
  }
}

bool IsNumericType(FieldType type) noexcept {
  // Boolean and the date types do not count as numeric here.
  return IsIntegerType(type) || type == FT::ftFloat || type == FT::ftCurrency;
}

bool IsNumericType(int code) noexcept {
  return code >= 0 && code <= 255 && IsNumericType(static_cast<FieldType>(code));
}

// Folds ASCII a to z into the stack buffer and then matches exactly, without trimming. BOOLEAN,
// CHAR, VARCHAR and VARCHAR2 are accepted as aliases: "varchar2" gives ftString, while
// "varchar(20)" matches nothing and gives ftUnknown.
FieldType FieldTypeFromSqlName(std::string_view name) noexcept {
  if (name.empty() || name.size() > kMaxSqlTypeNameLength) return FT::ftUnknown;
  char upper_buf[kMaxSqlTypeNameLength];
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    upper_buf[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  std::string_view upper(upper_buf, name.size());
  if (upper == "BOOLEAN") upper = "LOGICAL";
  if (upper == "CHAR" || upper == "VARCHAR" || upper == "VARCHAR2") upper = "STRING";
  for (const SqlTypeRow& row : kSqlTypes) {
    if (row.keyword == upper) return row.type;
  }
  return FT::ftUnknown;
}

// Types without a row, such as ftUnknown, give an empty keyword, which IsSqlFieldType relies on.
std::string_view SqlTypeKeyword(FieldType type) noexcept {
  for (const SqlTypeRow& row : kSqlTypes) {
    if (row.type == type) return row.keyword;
  }
  return {};
}

std::string_view SqlTypeDisplayName(FieldType type) noexcept {
  for (const SqlTypeRow& row : kSqlTypes) {
    if (row.type == type) return row.display;
  }
  return {};
}

bool IsSqlFieldType(FieldType type) noexcept {
  return !SqlTypeKeyword(type).empty();
}

// ---- promotion, conversion, comparison ----

FieldType CommonType(FieldType left, FieldType right) noexcept {
  // Cells hold FieldType values and are cast directly; a 0 cell means the pair has no common type.
  // The table is not symmetric, so (SmallInt, Word) and (Word, SmallInt) read different cells.
  const int l = TypeIndex(left);
  const int r = TypeIndex(right);
  if (l < 0 || r < 0) return FT::ftUnknown;
  return static_cast<FieldType>(kCommonTypes[l][r]);
}

void ConvertValue(TETblValue& value, FieldType target) {
  // A null never fails: it simply becomes a null of the target type.
  if (value.IsNull()) {
    value.SetNull(target);
    return;
  }
  const FT source = value.DataType();
  if (source == target) return;
  // Integer and AutoInc share storage, so they are converted directly without going through
  // ConvertInto.
  if ((source == FT::ftInteger && target == FT::ftAutoInc) ||
      (source == FT::ftAutoInc && target == FT::ftInteger)) {
    const std::int32_t v = value.IntegerValue();
    target == FT::ftInteger ? value.SetInteger(v) : value.SetAutoInc(v);
    return;
  }
  if (!IsComputable(source) || !IsComputable(target)) {
    ThrowConversion(kCodeCannotConvertType, source, target);
  }
  // Converting into a fresh value leaves value unchanged when the conversion fails.
  TETblValue converted;
  bool ok = false;
  try {
    ok = ConvertInto(value, target, converted);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    ok = false;  // whatever failed inside is reported as this conversion
  }
  if (!ok) ThrowConversion(kCodeConversionFailed, source, target);
  value = std::move(converted);
}

TCompareResult CompareValues(const TETblValue& left, const TETblValue& right, bool case_insensitive,
                             bool prefix) {
  // Nulls are not ordered: the result says which side is null, and no conversion is attempted.
  if (left.IsNull() && right.IsNull()) return TCompareResult::BothNull;
  if (left.IsNull()) return TCompareResult::LeftNull;
  if (right.IsNull()) return TCompareResult::RightNull;

  // Two integers compare by value: the common type of Word and Integer is
  // SmallInt, and narrowing would make 65535 sort below 1.
  if (IsIntegerType(left.DataType()) && IsIntegerType(right.DataType())) {
    return Order(IntegerOf(left), IntegerOf(right));
  }
  FT common = CommonType(left.DataType(), right.DataType());
  // A string compared with a date is parsed as that date type rather than promoted by the table,
  // so "2024-01-05" compares with a Date by day.
  if (left.DataType() == FT::ftString && IsDateType(right.DataType())) common = right.DataType();
  if (right.DataType() == FT::ftString && IsDateType(left.DataType())) common = left.DataType();
  if (common == FT::ftUnknown) throw ETblException(kCodeInvalidTypeCast);

  // Only converted copies are changed, so the caller's values stay as they were; a failed
  // conversion throws.
  TETblValue left_copy;
  TETblValue right_copy;
  const TETblValue* a = &left;
  const TETblValue* b = &right;
  if (left.DataType() != common) {
    left_copy = left;
    ConvertValue(left_copy, common);
    a = &left_copy;
  }
  if (right.DataType() != common) {
    right_copy = right;
    ConvertValue(right_copy, common);
    b = &right_copy;
  }

  const TCollation& collation = TCollation::Default();
  switch (common) {
    case FT::ftString: {
      const std::string_view x = a->StringValue();
      const std::string_view y = b->StringValue();
      if (prefix) {
        // In prefix mode the collation's N variants receive the character count of y, so the
        // comparison is bounded by the right-hand text's length in characters, not bytes.
        const std::size_t n = CharCount(y);
        return OrderSign(case_insensitive ? collation.CompareNoCaseN(x, y, n)
                                          : collation.CompareN(x, y, n));
      }
      return OrderSign(case_insensitive ? collation.CompareNoCase(x, y) : collation.Compare(x, y));
    }
    case FT::ftWideString: {
      const std::u16string_view x = a->WideStringValue();
      const std::u16string_view y = b->WideStringValue();
      if (prefix) return OrderSign(collation.CompareWideN(x, y, CharCount(y), case_insensitive));
      return OrderSign(collation.CompareWide(x, y, case_insensitive));
    }
    case FT::ftSmallint:
    case FT::ftInteger:
    case FT::ftAutoInc:
    case FT::ftLargeint:
    case FT::ftWord:
      return Order(IntegerOf(*a), IntegerOf(*b));
    case FT::ftBoolean:
      return Order(a->BooleanValue(), b->BooleanValue());
    case FT::ftFloat:
    case FT::ftCurrency:
      return Order(a->FloatValue(), b->FloatValue());
    case FT::ftDate:
      // Day numbers below 1 compare as 1, so they all tie with the first day.
      return Order(std::max(a->DateDay(), 1), std::max(b->DateDay(), 1));
    case FT::ftTime:
      return Order(a->TimeMs(), b->TimeMs());
    case FT::ftDateTime:
      // Rounding to whole milliseconds lets values that differ only by floating-point noise
      // compare equal.
      return Order(std::round(a->DateTimeMs()), std::round(b->DateTimeMs()));
    case FT::ftBCD:
      return TCompareResult::Equal;
    default:
      throw ETblException(kCodeCompareNotSupported);
  }
}

// ---- arithmetic ----

void AddValues(TETblValue& accumulator, const TETblValue& operand, bool first_value) {
  // With first_value set, a null accumulator takes the operand as it is, and a null operand turns
  // the accumulator into an untyped null. Otherwise a null on either side leaves the accumulator
  // unchanged.
  if (accumulator.IsNull() || operand.IsNull()) {
    if (!first_value) return;
    if (accumulator.IsNull()) {
      accumulator = operand;
    } else {
      accumulator.Clear();
    }
    return;
  }
  // The operand is copied because Unify may convert it.
  TETblValue right = operand;
  if (!Unify(accumulator, right)) {
    throw ETblException(kCodeNotNumericOperator, {}, {OperatorName(20)});
  }
  switch (accumulator.DataType()) {
    // Adding two strings concatenates them.
    case FT::ftString: {
      std::string text(accumulator.StringValue());
      text += right.StringValue();
      accumulator.SetString(text);
      return;
    }
    case FT::ftWideString: {
      std::u16string text(accumulator.WideStringValue());
      text += right.WideStringValue();
      accumulator.SetWideString(text);
      return;
    }
    case FT::ftSmallint:
      accumulator.SetSmallInt(WrapAdd(accumulator.SmallIntValue(), right.SmallIntValue()));
      return;
    case FT::ftWord:
      accumulator.SetWord(WrapAdd(accumulator.WordValue(), right.WordValue()));
      return;
    case FT::ftInteger:
      accumulator.SetInteger(WrapAdd(accumulator.IntegerValue(), right.IntegerValue()));
      return;
    case FT::ftAutoInc:
      accumulator.SetAutoInc(WrapAdd(accumulator.IntegerValue(), right.IntegerValue()));
      return;
    case FT::ftLargeint:
      accumulator.SetLargeInt(WrapAdd(accumulator.LargeIntValue(), right.LargeIntValue()));
      return;
    case FT::ftFloat:
      accumulator.SetFloat(accumulator.FloatValue() + right.FloatValue());
      return;
    case FT::ftCurrency:
      accumulator.SetCurrency(accumulator.FloatValue() + right.FloatValue());
      return;
    case FT::ftDate:
    case FT::ftTime:
    // Both sides are read as date-time numbers and the sum is stored in the accumulator's type; a
    // sum outside the supported range throws.
    case FT::ftDateTime: {
      const FT type = accumulator.DataType();
      const double sum = accumulator.AsDateTime() + right.AsDateTime();
      if (!SetDateOfType(accumulator, type, sum)) {
        ThrowConversion(kCodeConversionFailed, FT::ftFloat, type);
      }
      return;
    }
    default:
      // Types that unify but have no addition, such as Boolean, end here.
      throw ETblException(kCodeNotNumericOperator, {}, {OperatorName(20)});
  }
}

void NegateValue(TETblValue& value) {
  // A null stays null. AutoInc, Currency, Boolean, date and string values throw.
  if (value.IsNull()) return;
  switch (value.DataType()) {
    case FT::ftSmallint:
      value.SetSmallInt(WrapNeg(value.SmallIntValue()));
      return;
    case FT::ftWord:
      value.SetWord(WrapNeg(value.WordValue()));
      return;
    case FT::ftInteger:
      value.SetInteger(WrapNeg(value.IntegerValue()));
      return;
    case FT::ftFloat:
      value.SetFloat(-value.FloatValue());
      return;
    case FT::ftLargeint:
      value.SetLargeInt(WrapNeg(value.LargeIntValue()));
      return;
    default:
      throw ETblException(kCodeNotNumericNegate, {}, {OperatorName(21)});
  }
}

void MultiplyValues(TETblValue& accumulator, const TETblValue& operand) {
  // Any null operand makes the result an untyped null.
  if (accumulator.IsNull() || operand.IsNull()) {
    accumulator.Clear();
    return;
  }
  TETblValue right = operand;
  if (!Unify(accumulator, right)) {
    throw ETblException(kCodeNotNumericOperator, {}, {OperatorName(22)});
  }
  switch (accumulator.DataType()) {
    case FT::ftSmallint:
      accumulator.SetSmallInt(WrapMul(accumulator.SmallIntValue(), right.SmallIntValue()));
      return;
    case FT::ftWord:
      accumulator.SetWord(WrapMul(accumulator.WordValue(), right.WordValue()));
      return;
    case FT::ftInteger:
      accumulator.SetInteger(WrapMul(accumulator.IntegerValue(), right.IntegerValue()));
      return;
    case FT::ftAutoInc:  // an AutoInc is an Integer in every computation
      accumulator.SetAutoInc(WrapMul(accumulator.IntegerValue(), right.IntegerValue()));
      return;
    case FT::ftLargeint:
      accumulator.SetLargeInt(WrapMul(accumulator.LargeIntValue(), right.LargeIntValue()));
      return;
    case FT::ftFloat:
      accumulator.SetFloat(accumulator.FloatValue() * right.FloatValue());
      return;
    case FT::ftCurrency:
      accumulator.SetCurrency(accumulator.FloatValue() * right.FloatValue());
      return;
    // Strings, Booleans and dates have no multiplication and throw.
    default:
      throw ETblException(kCodeNotNumericOperator, {}, {OperatorName(22)});
  }
}

void DivideValues(TETblValue& accumulator, const TETblValue& operand) {
  // A null on either side gives an untyped null.
  if (accumulator.IsNull() || operand.IsNull()) {
    accumulator.Clear();
    return;
  }
  TETblValue right = operand;
  // Both sides become Float, so the result is always Float: 7 / 2 is 3.5. Strings are parsed as
  // numbers on the way.
  ConvertValue(accumulator, FT::ftFloat);
  ConvertValue(right, FT::ftFloat);
  const double divisor = right.FloatValue();
  // A zero divisor throws std::domain_error, not an ETblException.
  if (divisor == 0) throw std::domain_error("Floating point division by zero");
  accumulator.SetFloat(accumulator.FloatValue() / divisor);
}

// ---- text ----

// Ill-formed input never fails: bad sequences and lone surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("text too long");
  }
  // A UTF-8 sequence never yields more UTF-16 units than it has bytes: a 4-byte sequence gives 2
  // units.
  std::u16string out(utf8.size(), u'\0');  // never more units than bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), kReplacementChar, nullptr, &status);
  // ICU failures become std::runtime_error, which ConvertValue reports as a conversion failure.
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  if (utf16.empty()) return {};
  // A single UTF-16 unit, or a lone surrogate replaced by U+FFFD, takes at most 3 UTF-8 bytes, and
  // a surrogate pair takes 4 bytes for its 2 units.
  constexpr std::size_t kMaxBytesPerUnit = 3;
  // The limit keeps the buffer size within the int32 that ICU takes as capacity.
  if (utf16.size() >
      static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) / kMaxBytesPerUnit) {
    throw std::length_error("text too long");
  }
  std::string out(utf16.size() * kMaxBytesPerUnit, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(),
                     static_cast<int32_t>(utf16.size()), kReplacementChar, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string FloatToText(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  constexpr double kFixedLow = 1e-5;
  constexpr double kFixedHigh = 1e15;
  char buf[64];
  const double magnitude = std::fabs(v);
  // Zero and magnitudes in [1e-5, 1e15) print in fixed notation, the rest in scientific. to_chars
  // without a precision gives the shortest text that reads back to the same double, so 123.0
  // prints as "123".
  const bool fixed = magnitude == 0 || (magnitude >= kFixedLow && magnitude < kFixedHigh);
  const auto result = std::to_chars(
      buf, buf + sizeof buf, v, fixed ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buf, result.ptr);
  if (fixed) return text;
  // "1.5e+20" -> "1.5E20", "1e-07" -> "1E-7"
  const std::size_t e = text.find('e');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "E" + sign + exponent;
}

// ---- dates ----

bool IsLeapYear(int year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Accepts years 1 to 9999 only. The day number counts 0001-01-01 as 1; for 2000-03-01 it is 1999 *
// 365 + 499 - 19 + 4 + 59 + 1 (leap) + 1 = 730180. The result is taken relative to
// kDateTimeEpochDay.
bool EncodeDate(int year, int month, int day, double& date_time) noexcept {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // The leap day shifts only the months after February.
  const int leap = (IsLeapYear(year) && month > 2) ? 1 : 0;
  const int month_days = kCumulativeDays[static_cast<std::size_t>(month)] -
                         kCumulativeDays[static_cast<std::size_t>(month - 1)] +
                         ((month == 2 && IsLeapYear(year)) ? 1 : 0);
  if (day > month_days) return false;
  const std::int64_t y = year - 1;
  const std::int64_t day_number = y * kDaysPerYear + y / 4 - y / 100 + y / 400 +
                                  kCumulativeDays[static_cast<std::size_t>(month - 1)] + leap + day;
  date_time = static_cast<double>(day_number - kDateTimeEpochDay);
  return true;
}

bool EncodeTime(int hour, int minute, int second, int millisecond, double& date_time) noexcept {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    return false;
  }
  // Builds whole milliseconds and divides by the day length, so 12:00:00.000 gives 0.5.
  const std::int64_t ms =
      ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  date_time = static_cast<double>(ms) / kMillisecondsPerDay;
  return true;
}

bool SplitDateTime(double date_time, std::int32_t& day_number,
                   std::int32_t& milliseconds) noexcept {
  if (!std::isfinite(date_time) || date_time < kMinDateTime || date_time >= kMaxDateTimeExclusive) {
    return false;
  }
  // The time is the absolute value of the fraction, so -1.25 means one day before the epoch day at
  // 06:00, which JoinDateTime turns back into -1.25.
  double whole = std::trunc(date_time);
  auto ms =
      static_cast<std::int64_t>(std::llround(std::fabs(date_time - whole) * kMillisecondsPerDay));
  // Rounding may reach a full day, as with 0.9999999999; the carry then moves one day away from
  // the epoch day and the milliseconds restart at 0.
  if (ms >= kMillisecondsPerDayInt) {
    ms -= kMillisecondsPerDayInt;
    whole += date_time < 0 ? -1 : 1;
  }
  const double day = whole + kDateTimeEpochDay;
  // Dates before day number 1 fail.
  if (day < 1) return false;
  day_number = static_cast<std::int32_t>(day);
  milliseconds = static_cast<std::int32_t>(ms);
  return true;
}

double JoinDateTime(std::int32_t day_number, std::int32_t milliseconds) noexcept {
  const double date = static_cast<double>(day_number) - kDateTimeEpochDay;
  const double time = static_cast<double>(milliseconds) / kMillisecondsPerDay;
  // The mirror of SplitDateTime: for negative dates the time is subtracted, so the fraction keeps
  // the same sign as the day.
  return date < 0 ? date - time : date + time;
}

void DecodeDayNumber(std::int32_t day_number, int& year, int& month, int& day) noexcept {
  // t is zero-based days since 0001-01-01. For day number 730180 the steps give 4 cycles of 400
  // years, 3 of 100 and 24 of 4 years, then 3 single years, leaving t = 60 in 2000. That falls in
  // March and gives day 1.
  std::int64_t t = static_cast<std::int64_t>(day_number) - 1;
  std::int64_t y = 1;
  // Floor division keeps t non-negative when the day number is below 1.
  const std::int64_t q400 = FloorDiv(t, kDaysPer400Years);
  t -= q400 * kDaysPer400Years;
  y += q400 * 400;
  std::int64_t q100 = t / kDaysPer100Years;
  // The last day of a 400-year cycle would give 4 centuries; capping at 3 keeps it as 31 December
  // of the cycle's final leap year.
  if (q100 == 4) q100 = 3;
  t -= q100 * kDaysPer100Years;
  y += q100 * 100;
  const std::int64_t q4 = t / kDaysPer4Years;
  t -= q4 * kDaysPer4Years;
  y += q4 * 4;
  std::int64_t q1 = t / kDaysPerYear;
  // In the same way, the last day of a 4-year cycle stays in its fourth year.
  if (q1 == 4) q1 = 3;
  t -= q1 * kDaysPerYear;
  y += q1;
  year = static_cast<int>(y);
  const bool leap = IsLeapYear(year);
  int m = 1;
  // Finds the first month whose leap-adjusted start lies after t.
  while (m < 12) {
    const int next_start =
        kCumulativeDays[static_cast<std::size_t>(m)] + ((leap && m >= 2) ? 1 : 0);
    if (t < next_start) break;
    ++m;
  }
  const int start = kCumulativeDays[static_cast<std::size_t>(m - 1)] + ((leap && m > 2) ? 1 : 0);
  month = m;
  day = static_cast<int>(t - start + 1);
}

std::string DateToText(double date_time) {
  std::int32_t day_number = 0;
  std::int32_t ms = 0;
  // Out-of-range input gives an empty string. The time of day is ignored, and the year is padded
  // to four digits, so year 5 prints "0005".
  if (!SplitDateTime(date_time, day_number, ms)) return {};
  int y = 0;
  int m = 0;
  int d = 0;
  DecodeDayNumber(day_number, y, m, d);
  std::string year = std::to_string(y);
  while (year.size() < 4) year.insert(0, "0");
  return year + "-" + TwoDigits(m) + "-" + TwoDigits(d);
}

std::string TimeToText(double date_time) {
  std::int32_t day_number = 0;
  std::int32_t ms = 0;
  if (!SplitDateTime(date_time, day_number, ms)) return {};
  // Milliseconds are dropped: 0.5 prints "12:00:00".
  const int seconds = ms / 1000;
  return TwoDigits(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" +
         TwoDigits(seconds % 60);
}

std::string DateTimeToText(double date_time) {
  std::int32_t day_number = 0;
  std::int32_t ms = 0;
  if (!SplitDateTime(date_time, day_number, ms)) return {};
  // The time is shown only when the milliseconds are non-zero, so midnight prints the date alone,
  // and 500 ms past midnight prints "00:00:00".
  if (ms == 0) return DateToText(date_time);
  return DateToText(date_time) + " " + TimeToText(date_time);
}

bool TextToDateTime(std::string_view text, double& date_time, bool& has_date, bool& has_time) {
  // Text holding only a time leaves date at 0, so the result is just the day fraction; text
  // holding only a date has a time of 0.
  text = Trim(text);
  has_date = false;
  has_time = false;
  std::size_t pos = 0;
  double date = 0;
  double time = 0;
  const std::size_t colon = text.find(':');
  const std::size_t dash = text.find('-');
  // There is a date part when a '-' comes before any ':', or when there is no ':' at all. A
  // leading '-', as in "-5", then fails in ParseDatePart.
  if (dash != std::string_view::npos && (colon == std::string_view::npos || dash < colon)) {
    if (!ParseDatePart(text, pos, date)) return false;
    has_date = true;
    if (pos < text.size()) {
      // A date and a time may be separated by any run of spaces and 'T' characters.
      if (text[pos] != ' ' && text[pos] != 'T') return false;
      while (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) ++pos;
    }
  }
  if (pos < text.size()) {
    if (!ParseTimePart(text, pos, time)) return false;
    has_time = true;
  }
  // Trailing characters, or empty text, make the parse fail.
  if (pos != text.size() || (!has_date && !has_time)) return false;
  date_time = date < 0 ? date - time : date + time;
  return true;
}

}  // namespace velmora
