// TETblValue: the scalar value the SQL engine and the dataset layer compute
// with: a type code (a field type code), a NULL flag and a data block laid out
// as the record stores it. Also the type and operator names used in messages,
// the SQL type-name table, type promotion, conversion, comparison and the
// arithmetic of values, and the date-time helpers they rest on.
//
// A value owns its data block unless it was set with SetBorrowed, in which
// case the block belongs to someone else and must outlive the value (or the
// next Set/Clear). Copies always own their data. Values are not synchronised:
// one thread at a time per value. The free functions are thread-safe.
//
// Setting a value from its own data is safe. Texts longer than the 32-bit
// size field throw std::length_error.
// Failures throw ETblException with the engine's codes (2089, 2091 to 2093,
// 2107, 2113, 2140, 25, 28); division by zero throws std::domain_error.
//
// Dates: a "date-time number" is days since 30 December 1899 with the time of
// day as fraction; a "day number" counts 1 January of year 1 as day 1. Date
// and time texts are ISO forms ("2004-03-05", "14:30:00",
// "2004-03-05 14:30:00"), the same in every locale.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/storage/field_types.h"

namespace velmora {

// Day number of 30 December 1899, the zero of date-time numbers.
constexpr std::int32_t kDateTimeEpochDay = 693594;
constexpr std::int32_t kMillisecondsPerDayInt = 86'400'000;
// Date-time numbers of 1 January 1 and 1 January 10000 (exclusive).
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTimeExclusive = 2958466.0;

enum class TCompareResult : std::uint8_t {
  Equal = 0,
  Greater = 1,
  Less = 2,
  LeftNull = 3,
  RightNull = 4,
  BothNull = 5,
};

class TETblValue {
 public:
  TETblValue() = default;  // NULL with type code 0
  TETblValue(const TETblValue& other);
  TETblValue& operator=(const TETblValue& other);
  TETblValue(TETblValue&& other) noexcept;
  TETblValue& operator=(TETblValue&& other) noexcept;
  ~TETblValue() = default;

  FieldType DataType() const noexcept { return type_; }
  std::int32_t DataSize() const noexcept { return size_; }
  bool IsNull() const noexcept { return is_null_; }
  bool DataNotOwned() const noexcept { return storage_ == Storage::kBorrowed; }
  // The data block (DataSize bytes), or nullptr when there is none.
  const std::uint8_t* Data() const noexcept;

  // Frees the data: NULL, type code 0, size 0.
  void Clear() noexcept;
  // A NULL that keeps a type code (the type of a NULL field or literal).
  void SetNull(FieldType type) noexcept;
  void SetString(std::string_view utf8);
  void SetWideString(std::u16string_view utf16);
  void SetSmallInt(std::int16_t v);
  void SetInteger(std::int32_t v);
  void SetWord(std::uint16_t v);
  void SetBoolean(bool v);
  void SetFloat(double v);
  void SetCurrency(double v);
  void SetAutoInc(std::int32_t v);
  void SetLargeInt(std::int64_t v);
  // Date, Time and DateTime take a date-time number; a number outside years
  // 1 to 9999 (or not finite) fails with code 2093.
  void SetDate(double date_time);
  void SetTime(double date_time);
  void SetDateTime(double date_time);
  // Raw forms: a day number, milliseconds since midnight, or milliseconds
  // since the start of day 0 (day number times 86,400,000 plus the time).
  void SetDateDay(std::int32_t day_number);
  void SetTimeMs(std::int32_t milliseconds);
  void SetDateTimeMs(double milliseconds);
  // Refers to `data` (laid out as for `type`, strings with their zero
  // terminator counted in `size`) without copying it.
  void SetBorrowed(FieldType type, const void* data, std::int32_t size) noexcept;

  // Typed views of the block; the caller has checked DataType and !IsNull.
  std::string_view StringValue() const noexcept;
  std::u16string_view WideStringValue() const noexcept;
  std::int16_t SmallIntValue() const noexcept;
  std::int32_t IntegerValue() const noexcept;  // Integer and AutoInc
  std::uint16_t WordValue() const noexcept;
  bool BooleanValue() const noexcept;
  double FloatValue() const noexcept;  // Float and Currency
  std::int64_t LargeIntValue() const noexcept;
  std::int32_t DateDay() const noexcept;
  std::int32_t TimeMs() const noexcept;
  double DateTimeMs() const noexcept;

  // Date, Time or DateTime as a date-time number; other types fail with 2140.
  double AsDateTime() const;
  // Integer or AutoInc; other types fail with 2107.
  std::int32_t AsInteger() const;
  // Boolean; other types fail with 2113.
  bool AsBoolean() const;
  // String, Integer and Float as text; every other type gives "".
  std::string AsText() const;

 private:
  enum class Storage : std::uint8_t { kNone, kInline, kHeap, kBorrowed };
  // Numbers, dates and texts of up to 23 bytes live in the value itself: most
  // texts of a media library (names, types, years) then need no allocation.
  static constexpr std::size_t kInlineSize = 24;

  std::uint8_t* Allocate(FieldType type, std::int32_t size);
  template <typename T>
  void SetFixed(FieldType type, T v);
  template <typename T>
  T ReadFixed() const noexcept;
  void CopyFrom(const TETblValue& other);
  bool Overlaps(const void* p, std::size_t bytes) const noexcept;
  void MoveFrom(TETblValue& other) noexcept;

  // An inline block and a borrowed address are never needed together.
  union Block {
    std::array<std::uint8_t, kInlineSize> bytes;
    const std::uint8_t* borrowed;
  };

  // Laid out to keep the value at 40 bytes: copies of a field hold one per
  // record.
  FieldType type_ = FieldType::ftUnknown;
  bool is_null_ = true;
  Storage storage_ = Storage::kNone;
  // Set by SetString when the text holds no zero byte: it then runs to the
  // block's last byte, and StringValue need not look for its end.
  bool text_to_end_ = false;
  std::int32_t size_ = 0;
  Block block_{};
  std::unique_ptr<std::uint8_t[]> heap_;
};

static_assert(sizeof(TETblValue) <= 40);

// Names used in messages: "String", "SmallInt", ..., "unknown".
std::string_view TypeName(FieldType type) noexcept;
std::string_view TypeName(int code) noexcept;
// Operator names used in dumps and messages; "unknown" for the others.
std::string_view OperatorName(int code) noexcept;
bool IsNumericType(FieldType type) noexcept;
bool IsNumericType(int code) noexcept;
// Field type of an SQL type name (any case; BOOLEAN, CHAR, VARCHAR and
// VARCHAR2 are aliases); ftUnknown when none matches.
FieldType FieldTypeFromSqlName(std::string_view name) noexcept;
// The SQL keyword and display name of a type ("" when it has none).
std::string_view SqlTypeKeyword(FieldType type) noexcept;
std::string_view SqlTypeDisplayName(FieldType type) noexcept;
// True for the types a table field may have in SQL and datasets.
bool IsSqlFieldType(FieldType type) noexcept;

// Common type of two operands; ftUnknown when there is none.
FieldType CommonType(FieldType left, FieldType right) noexcept;
// Converts `value` in place to `target` (throws 2092 or 2093).
void ConvertValue(TETblValue& value, FieldType target);
// Compares two values; the inputs are not changed.
TCompareResult CompareValues(const TETblValue& left, const TETblValue& right, bool case_insensitive,
                             bool prefix);
void AddValues(TETblValue& accumulator, const TETblValue& operand, bool first_value);
void NegateValue(TETblValue& value);
void MultiplyValues(TETblValue& accumulator, const TETblValue& operand);
void DivideValues(TETblValue& accumulator, const TETblValue& operand);

// UTF-8 <-> UTF-16; malformed input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Date helpers. Encode functions return false for an invalid date or time.
bool EncodeDate(int year, int month, int day, double& date_time) noexcept;
bool EncodeTime(int hour, int minute, int second, int millisecond, double& date_time) noexcept;
// Splits a date-time number in range into day number and milliseconds
// (rounded); false when out of range or not finite.
bool SplitDateTime(double date_time, std::int32_t& day_number, std::int32_t& milliseconds) noexcept;
double JoinDateTime(std::int32_t day_number, std::int32_t milliseconds) noexcept;
void DecodeDayNumber(std::int32_t day_number, int& year, int& month, int& day) noexcept;
bool IsLeapYear(int year) noexcept;
// Date-time texts: date only when the time is 0.
std::string DateTimeToText(double date_time);
std::string DateToText(double date_time);
std::string TimeToText(double date_time);
// Reads "YYYY-MM-DD", "HH:MM[:SS[.mmm]]" or both separated by a blank or
// "T", with blanks around; false when the text is none of these.
bool TextToDateTime(std::string_view text, double& date_time, bool& has_date, bool& has_time);
// Shortest text that reads back as the same double ("2.5", "1E20").
std::string FloatToText(double v);

}  // namespace velmora
