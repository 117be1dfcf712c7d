/*
 * Tests TETblValue and the free functions that convert, compare and combine such values. Small
 * builders such as Str, Int and Date each make one value through the matching setter. Show prints
 * any value as "Type:text", and Outcome turns a thrown ETblException into "error <native code>",
 * so table-driven tests keep results and failures in one string column. Dates are doubles that
 * count days from 30 December 1899, with the time of day as the fraction, built by EncodeDate and
 * EncodeTime.
 */
#include "engine/storage/tbl_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

using FT = FieldType;

// Each builder starts from a default (untyped, null) value and calls one setter, so the value's
// type is whatever that setter assigns.
TETblValue Str(std::string_view s) {
  TETblValue v;
  v.SetString(s);
  return v;
}
TETblValue Wide(std::u16string_view s) {
  TETblValue v;
  v.SetWideString(s);
  return v;
}
TETblValue Int(std::int32_t i) {
  TETblValue v;
  v.SetInteger(i);
  return v;
}
TETblValue Small(std::int16_t i) {
  TETblValue v;
  v.SetSmallInt(i);
  return v;
}
TETblValue WordV(std::uint16_t i) {
  TETblValue v;
  v.SetWord(i);
  return v;
}
TETblValue Auto(std::int32_t i) {
  TETblValue v;
  v.SetAutoInc(i);
  return v;
}
TETblValue Large(std::int64_t i) {
  TETblValue v;
  v.SetLargeInt(i);
  return v;
}
TETblValue Bool(bool b) {
  TETblValue v;
  v.SetBoolean(b);
  return v;
}
TETblValue Flt(double d) {
  TETblValue v;
  v.SetFloat(d);
  return v;
}
TETblValue Cur(double d) {
  TETblValue v;
  v.SetCurrency(d);
  return v;
}
// Adds the day number and the fraction of a day. For example, Dt(2004, 3, 5) is 38051.0, and
// adding 12:00 gives 38051.5. If either encoder rejects its input, EXPECT_TRUE records a failure,
// but the sum is still returned.
double Dt(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int ms = 0) {
  double date = 0;
  double time = 0;
  EXPECT_TRUE(EncodeDate(y, m, d, date));
  EXPECT_TRUE(EncodeTime(hh, mm, ss, ms, time));
  return date + time;
}
TETblValue Date(int y, int m, int d) {
  TETblValue v;
  v.SetDate(Dt(y, m, d));
  return v;
}
// Unlike Dt, this ignores EncodeTime's result, so a rejected time does not fail the test here.
TETblValue Time(int hh, int mm, int ss, int ms = 0) {
  TETblValue v;
  double t = 0;
  EncodeTime(hh, mm, ss, ms, t);
  v.SetTime(t);
  return v;
}
TETblValue DateTime(int y, int m, int d, int hh, int mm, int ss, int ms = 0) {
  TETblValue v;
  v.SetDateTime(Dt(y, m, d, hh, mm, ss, ms));
  return v;
}
// The result is null but keeps the type passed in. The default ftUnknown gives an untyped null,
// which Show prints as "unknown:NULL".
TETblValue Null(FT type = FT::ftUnknown) {
  TETblValue v;
  v.SetNull(type);
  return v;
}

// "Type:text" for any value, so one table column can hold every expectation.
std::string Show(const TETblValue& v) {
  // Null is tested before the switch, so a typed null shows as, for example, "Integer:NULL"
  // without its payload being read.
  std::string out(TypeName(v.DataType()));
  out += ':';
  if (v.IsNull()) return out + "NULL";
  switch (v.DataType()) {
    case FT::ftString:
      return out + std::string(v.StringValue());
    case FT::ftWideString:
      return out + Utf16ToUtf8(v.WideStringValue());
    case FT::ftSmallint:
      return out + std::to_string(v.SmallIntValue());
    case FT::ftWord:
      return out + std::to_string(v.WordValue());
    case FT::ftInteger:
    // AutoInc values are read through IntegerValue, the same as plain integers.
    case FT::ftAutoInc:
      return out + std::to_string(v.IntegerValue());
    case FT::ftLargeint:
      return out + std::to_string(v.LargeIntValue());
    case FT::ftBoolean:
      return out + (v.BooleanValue() ? "true" : "false");
    case FT::ftFloat:
    // Currency is read through FloatValue, so Cur(19.99) shows as 19.99.
    case FT::ftCurrency:
      return out + FloatToText(v.FloatValue());
    // Date, time and date-time share one day-count double and differ only in which text function
    // prints it.
    case FT::ftDate:
      return out + DateToText(v.AsDateTime());
    case FT::ftTime:
      return out + TimeToText(v.AsDateTime());
    case FT::ftDateTime:
      return out + DateTimeToText(v.AsDateTime());
    default:
      return out + "?";
  }
}

// Runs `op` and gives either the shown result or "error <code>".
std::string Outcome(const std::function<TETblValue()>& op) {
  try {
    return Show(op());
  } catch (const ETblException& e) {
    // Only ETblException is caught. Other exceptions, such as the std::domain_error from dividing
    // by zero, reach the test unhandled.
    return "error " + std::to_string(e.NativeErrorCode());
  }
}

TEST(TblValueTest, LifecycleAndOwnership) {
  TETblValue v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), FT::ftUnknown);
  // A default value has no type, no size and no storage block.
  EXPECT_EQ(v.DataSize(), 0);
  EXPECT_EQ(v.Data(), nullptr);

  v.SetString("abc");
  // String storage counts the terminating zero, so "abc" takes 4 bytes. A wide string takes 2
  // bytes per unit plus a 2-byte terminator (u"ab" takes 6), and a date is one 8-byte double.
  EXPECT_EQ(v.DataSize(), 4);
  EXPECT_EQ(v.Data()[3], 0);
  v.SetWideString(u"ab");
  EXPECT_EQ(v.DataSize(), 6);
  v.SetDate(Dt(2004, 3, 5));
  EXPECT_EQ(v.DataSize(), 8);

  // A borrowed block is not freed by the value, and a copy owns its own.
  const char record[] = "borrowed";
  TETblValue borrowed;
  borrowed.SetBorrowed(FT::ftString, record, sizeof record);
  EXPECT_TRUE(borrowed.DataNotOwned());
  // Copying a borrowed value allocates a new block, so the copy outlives the record buffer it came
  // from.
  const TETblValue copy = borrowed;
  EXPECT_FALSE(copy.DataNotOwned());
  EXPECT_NE(copy.Data(), borrowed.Data());
  EXPECT_EQ(copy.StringValue(), "borrowed");

  // A long string moves without copying and leaves the source cleared.
  TETblValue long_text = Str(std::string(100, 'x'));
  const std::uint8_t* block = long_text.Data();
  // 100 characters is long enough to be stored on the heap, so the moved-to value takes over the
  // same block pointer.
  TETblValue moved = std::move(long_text);
  EXPECT_EQ(moved.Data(), block);
  EXPECT_TRUE(long_text.IsNull());  // NOLINT(bugprone-use-after-move)

  // Setting a value from its own text, short (inline) or long (heap).
  TETblValue self = Str("abc");
  // The argument is a view into the value's own storage, so the setter must read it before it
  // replaces or frees that storage. The inline case and the heap case are both exercised.
  self.SetString(self.StringValue().substr(1));
  EXPECT_EQ(self.StringValue(), "bc");
  self.SetString(std::string(50, 'y') + "z");
  self.SetString(self.StringValue().substr(40));
  EXPECT_EQ(self.StringValue(), std::string(10, 'y') + "z");
  self.SetWideString(u"wide text that lives on the heap");
  self.SetWideString(self.WideStringValue().substr(5));
  EXPECT_EQ(self.WideStringValue(), u"text that lives on the heap");

  // Texts on either side of the size kept inside the value copy whole.
  for (const std::size_t n : {22u, 23u, 24u, 25u}) {
    // In each case DataSize must equal n + 1, because the terminator is counted.
    const TETblValue text = Str(std::string(n, 'q'));
    const TETblValue text_copy = text;
    EXPECT_EQ(text_copy.StringValue(), std::string(n, 'q'));
    EXPECT_EQ(text_copy.DataSize(), static_cast<std::int32_t>(n + 1));
  }
  // A text ends at its first zero byte however it was made, copied or
  // moved; one without ends at its last byte.
  for (const std::string& text : {std::string("ab\0cd", 5), std::string(30, 'r') + '\0' + "s",
                                   std::string("plain")}) {
    // Expected text is everything before the first zero. When find returns npos, substr takes the
    // whole string. For example, "ab\0cd" gives "ab".
    const std::string expected = text.substr(0, text.find('\0'));
    TETblValue set_text;
    set_text.SetString(text);
    const TETblValue copied_text = set_text;
    TETblValue moved_text = TETblValue(set_text);
    TETblValue borrowed_text;
    borrowed_text.SetBorrowed(FT::ftString, text.c_str(),
                              static_cast<std::int32_t>(text.size() + 1));
    for (const TETblValue* each : std::initializer_list<const TETblValue*>{
             &set_text, &copied_text, &moved_text, &borrowed_text}) {
      EXPECT_EQ(each->StringValue(), expected);
    }
    // Reused for other values, the value forgets what it knew of the old text.
    moved_text.SetString("plain");
    moved_text.SetBorrowed(FT::ftString, text.c_str(), static_cast<std::int32_t>(text.size() + 1));
    EXPECT_EQ(moved_text.StringValue(), expected);
    moved_text.SetInteger(7);
    moved_text.SetString(text);
    EXPECT_EQ(moved_text.StringValue(), expected);
  }
  // Assigning a borrowed view of the middle of a value's own block.
  for (const std::size_t tail : {5u, 40u}) {
    TETblValue owner = Str("0123456789" + std::string(tail, 'h'));
    TETblValue view;
    // The view starts 10 bytes into owner's block and covers the tail plus its terminator.
    // Assigning it to owner must copy the text out before the old block is released, and the
    // result then owns its data.
    view.SetBorrowed(FT::ftString, owner.Data() + 10, owner.DataSize() - 10);
    owner = view;
    EXPECT_EQ(owner.StringValue(), std::string(tail, 'h'));
    EXPECT_FALSE(owner.DataNotOwned());
  }

  TETblValue typed_null = Null(FT::ftInteger);
  EXPECT_TRUE(typed_null.IsNull());
  EXPECT_EQ(typed_null.DataType(), FT::ftInteger);
  // Clear drops the type as well, unlike SetNull with a type.
  typed_null.Clear();
  EXPECT_EQ(typed_null.DataType(), FT::ftUnknown);
}

TEST(TblValueTest, ReadersCheckTheirTypes) {
  EXPECT_EQ(Auto(7).AsInteger(), 7);
  EXPECT_EQ(Small(7).DataType(), FT::ftSmallint);
  // Readers do not widen: AsInteger on a SmallInt throws native error 2107, while an AutoInc is
  // accepted.
  EXPECT_THROW(
      {
        try {
          (void)Small(7).AsInteger();
        } catch (const ETblException& e) {
          EXPECT_EQ(e.NativeErrorCode(), 2107);
          throw;
        }
      },
      ETblException);
  EXPECT_TRUE(Bool(true).AsBoolean());
  EXPECT_THROW((void)Int(1).AsBoolean(), ETblException);
  EXPECT_THROW((void)Str("2004-01-01").AsDateTime(), ETblException);
  // A bare time sits on day 0, so noon is 0.5. 31 December 1899 is day 1, and 1900-01-01 06:00 is
  // 2 + 0.25.
  EXPECT_DOUBLE_EQ(Time(12, 0, 0).AsDateTime(), 0.5);  // on 30 December 1899
  EXPECT_DOUBLE_EQ(Date(1899, 12, 31).AsDateTime(), 1.0);
  EXPECT_DOUBLE_EQ(DateTime(1900, 1, 1, 6, 0, 0).AsDateTime(), 2.25);
  EXPECT_EQ(Str("x").AsText(), "x");
  EXPECT_EQ(Int(-12).AsText(), "-12");
  EXPECT_EQ(Flt(2.5).AsText(), "2.5");
  // AsText returns empty text for SmallInt and Boolean rather than a rendering or an error.
  EXPECT_EQ(Small(3).AsText(), "");
  EXPECT_EQ(Bool(true).AsText(), "");
}

TEST(TblValueTest, NamesAndSqlTypes) {
  EXPECT_EQ(TypeName(FT::ftWideString), "WideString");
  EXPECT_EQ(TypeName(FT::ftBCD), "unknown");
  // Type numbers and operator numbers with no name fall back to "unknown".
  EXPECT_EQ(TypeName(99), "unknown");
  EXPECT_EQ(OperatorName(39), "COUNT(*)");
  EXPECT_EQ(OperatorName(25), "||");
  EXPECT_EQ(OperatorName(10), "unknown");  // IN has no name
  EXPECT_EQ(OperatorName(200), "unknown");

  // Matching ignores case and accepts aliases. An empty name, "INT" and an over-long name all give
  // ftUnknown.
  const std::pair<const char*, FT> names[] = {
      {"varchar", FT::ftString},     {"VARCHAR2", FT::ftString},
      {"char", FT::ftString},        {"BOOLEAN", FT::ftBoolean},
      {"logical", FT::ftBoolean},    {"AutoInc", FT::ftAutoInc},
      {"largeint", FT::ftLargeint},  {"FmtMemo", FT::ftFmtMemo},
      {"bytes", FT::ftBytes},        {"widestring", FT::ftWideString},
      {"nosuchtype", FT::ftUnknown}, {"", FT::ftUnknown},
      {"INT", FT::ftUnknown},        {"STRINGSTRINGSTRINGSTRING", FT::ftUnknown},
  };
  for (const auto& [name, type] : names) EXPECT_EQ(FieldTypeFromSqlName(name), type) << name;
  EXPECT_EQ(SqlTypeDisplayName(FT::ftSmallint), "Small Integer");
  EXPECT_TRUE(IsSqlFieldType(FT::ftBCD));
  EXPECT_FALSE(IsSqlFieldType(FT::ftVarBytes));
  EXPECT_TRUE(IsNumericType(FT::ftAutoInc));
  EXPECT_FALSE(IsNumericType(FT::ftBoolean));
  // IsNumericType also takes a raw number: 25 counts as numeric and -1 does not.
  EXPECT_TRUE(IsNumericType(25));
  EXPECT_FALSE(IsNumericType(-1));
}

TEST(TblValueTest, CommonTypeIsAsymmetric) {
  struct Case {
    FT left;
    FT right;
    FT common;
  };
  // Results depend on argument order: Word then Integer gives SmallInt, while Integer then Word
  // gives Integer. Two Dates widen to DateTime, and two AutoIncs become Integer. Pairs with no
  // shared form give ftUnknown.
  const Case cases[] = {
      {FT::ftWord, FT::ftInteger, FT::ftSmallint},
      {FT::ftInteger, FT::ftWord, FT::ftInteger},
      {FT::ftWord, FT::ftAutoInc, FT::ftSmallint},
      {FT::ftAutoInc, FT::ftAutoInc, FT::ftInteger},
      {FT::ftDate, FT::ftDate, FT::ftDateTime},
      {FT::ftBoolean, FT::ftDate, FT::ftUnknown},
      {FT::ftCurrency, FT::ftTime, FT::ftUnknown},
      {FT::ftLargeint, FT::ftFloat, FT::ftFloat},
      {FT::ftFloat, FT::ftLargeint, FT::ftFloat},
      {FT::ftString, FT::ftWideString, FT::ftWideString},
      {FT::ftDate, FT::ftString, FT::ftString},
      {FT::ftBCD, FT::ftInteger, FT::ftUnknown},
      {FT::ftInteger, FT::ftBlob, FT::ftUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommonType(c.left, c.right), c.common)
        << TypeName(c.left) << " " << TypeName(c.right);
  }
}

TEST(TblValueTest, ConversionTable) {
  struct Case {
    std::function<TETblValue()> make;
    FT target;
    std::string expected;
  };
  // Strings are trimmed of spaces and must be consumed whole, so "12abc" fails. A SmallInt target
  // keeps the low 16 bits (70000 − 65536 = 4464), but an Integer target that is out of range fails
  // with 2093. Floats round half to even (2.5 → 2, 3.5 → 4). A date target needs a day count in
  // range, so 1e12 fails. BCD and Blob targets give 2092 instead.
  const std::vector<Case> cases = {
      {[] { return Null(FT::ftString); }, FT::ftInteger, "Integer:NULL"},
      {[] { return Str("TRUE"); }, FT::ftBoolean, "Boolean:true"},
      {[] { return Str("yes"); }, FT::ftBoolean, "Boolean:false"},
      {[] { return Str(" 42 "); }, FT::ftInteger, "Integer:42"},
      {[] { return Str("70000"); }, FT::ftSmallint, "SmallInt:4464"},  // low 16 bits
      {[] { return Str("3000000000"); }, FT::ftInteger, "error 2093"},
      {[] { return Str("3000000000"); }, FT::ftLargeint, "LargeInt:3000000000"},
      {[] { return Str("12abc"); }, FT::ftInteger, "error 2093"},
      {[] { return Str("1.5e3"); }, FT::ftFloat, "Float:1500"},
      {[] { return Str("nan"); }, FT::ftFloat, "error 2093"},
      {[] { return Str("2004-01-05"); }, FT::ftDate, "Date:2004-01-05"},
      {[] { return Str("2004-01-05 10:30:00"); }, FT::ftDateTime, "DateTime:2004-01-05 10:30:00"},
      {[] { return Str("10:30"); }, FT::ftTime, "Time:10:30:00"},
      {[] { return Str("2004-02-30"); }, FT::ftDate, "error 2093"},
      {[] { return Str("r\xC3\xA9sum\xC3\xA9"); }, FT::ftWideString,
       "WideString:r\xC3\xA9sum\xC3\xA9"},
      {[] { return Wide(u"17"); }, FT::ftInteger, "Integer:17"},
      {[] { return Wide(u"\u00E9"); }, FT::ftString, "String:\xC3\xA9"},
      {[] { return Flt(2.5); }, FT::ftInteger, "Integer:2"},  // halves round to even
      {[] { return Flt(3.5); }, FT::ftInteger, "Integer:4"},
      {[] { return Flt(-2.5); }, FT::ftLargeint, "LargeInt:-2"},
      {[] { return Flt(1e300); }, FT::ftInteger, "error 2093"},
      {[] { return Cur(19.99); }, FT::ftFloat, "Float:19.99"},
      {[] { return Cur(19.99); }, FT::ftString, "String:19.99"},
      {[] { return Cur(1); }, FT::ftDate, "error 2093"},
      {[] { return Flt(1e20); }, FT::ftString, "String:1E20"},
      {[] { return Flt(0.1); }, FT::ftWideString, "WideString:0.1"},
      {[] { return Flt(38051.5); }, FT::ftDateTime, "DateTime:2004-03-05 12:00:00"},
      {[] { return Flt(1e12); }, FT::ftDate, "error 2093"},
      {[] { return Int(-1); }, FT::ftWord, "Word:65535"},
      {[] { return WordV(65535); }, FT::ftInteger, "Integer:65535"},
      {[] { return WordV(65535); }, FT::ftSmallint, "SmallInt:-1"},
      {[] { return Int(5); }, FT::ftAutoInc, "AutoInc:5"},
      {[] { return Auto(5); }, FT::ftBoolean, "Boolean:true"},
      {[] { return Int(0); }, FT::ftBoolean, "Boolean:false"},
      {[] { return Int(38051); }, FT::ftDate, "Date:2004-03-05"},
      {[] { return Large(-123); }, FT::ftString, "String:-123"},
      {[] { return Bool(true); }, FT::ftString, "String:true"},
      {[] { return Bool(true); }, FT::ftSmallint, "SmallInt:1"},
      {[] { return Bool(true); }, FT::ftFloat, "Float:1"},
      {[] { return Bool(true); }, FT::ftCurrency, "error 2093"},
      {[] { return Bool(false); }, FT::ftDate, "error 2093"},
      {[] { return Date(2004, 3, 5); }, FT::ftString, "String:2004-03-05"},
      {[] { return Date(2004, 3, 5); }, FT::ftInteger, "Integer:38051"},
      {[] { return DateTime(2004, 3, 5, 18, 0, 0); }, FT::ftInteger, "Integer:38052"},
      {[] { return DateTime(2004, 3, 5, 18, 0, 0); }, FT::ftDate, "Date:2004-03-05"},
      {[] { return DateTime(2004, 3, 5, 18, 0, 0); }, FT::ftTime, "Time:18:00:00"},
      {[] { return Time(6, 0, 0); }, FT::ftInteger, "Integer:0"},
      {[] { return Time(6, 0, 0); }, FT::ftFloat, "Float:0.25"},
      {[] { return Time(6, 0, 0); }, FT::ftString, "String:06:00:00"},
      {[] { return Time(6, 0, 0); }, FT::ftDateTime, "DateTime:1899-12-30 06:00:00"},
      {[] { return Time(6, 0, 0); }, FT::ftBoolean, "Boolean:true"},
      {[] { return Int(1); }, FT::ftBCD, "error 2092"},
      {[] { return Int(1); }, FT::ftBlob, "error 2092"},
  };
  for (const Case& c : cases) {
    // Each case builds a fresh value and converts it in place. It records either the shown result
    // or the error code. On a mismatch, c.make() is called again only to describe the input.
    const std::string got = Outcome([&] {
      TETblValue v = c.make();
      ConvertValue(v, c.target);
      return v;
    });
    EXPECT_EQ(got, c.expected) << Show(c.make()) << " -> " << TypeName(c.target);
  }
  // A failed conversion names both the source type and the target type in its message.
  try {
    TETblValue v = Bool(true);
    ConvertValue(v, FT::ftCurrency);
  } catch (const ETblException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Can't convert data type from 'Boolean' to 'Currency' - Native error: 02093");
  }
}

TEST(TblValueTest, ComparisonTable) {
  using R = TCompareResult;
  struct Case {
    std::function<TETblValue()> left;
    std::function<TETblValue()> right;
    bool no_case;
    bool prefix;
    // When result is empty, CompareValues must throw ETblException with native code `error`.
    std::optional<R> result;  // nullopt: expect `error`
    int error;
  };
  // Numbers of different types compare by value: SmallInt -1 is less than Word 1, and Word 65535
  // is greater than Integer 1. A string against a date is parsed as a date and must parse, or the
  // compare fails with 2093. A string against an integer compares as text, so "10" is less than 9.
  // With prefix set, the left side only has to start with the right side, and a shorter left side
  // is Less.
  const std::vector<Case> cases = {
      {[] { return Null(); }, [] { return Null(); }, false, false, R::BothNull, 0},
      {[] { return Null(FT::ftInteger); }, [] { return Int(1); }, false, false, R::LeftNull, 0},
      {[] { return Int(1); }, [] { return Null(); }, false, false, R::RightNull, 0},
      {[] { return Int(2); }, [] { return Flt(2.0); }, false, false, R::Equal, 0},
      {[] { return Small(-1); }, [] { return WordV(1); }, false, false, R::Less, 0},
      {[] { return WordV(65535); }, [] { return Int(1); }, false, false, R::Greater, 0},
      {[] { return Large(1LL << 40); }, [] { return Int(1); }, false, false, R::Greater, 0},
      {[] { return Bool(true); }, [] { return Bool(false); }, false, false, R::Greater, 0},
      {[] { return Bool(true); }, [] { return Date(2004, 1, 1); }, false, false, std::nullopt, 25},
      {[] { return Str("2004-01-05"); }, [] { return Date(2004, 1, 5); }, false, false, R::Equal,
       0},
      {[] { return Date(2004, 1, 6); }, [] { return Str("2004-01-05"); }, false, false, R::Greater,
       0},
      {[] { return Str("5 Jan 2004"); }, [] { return Date(2004, 1, 5); }, false, false,
       std::nullopt, 2093},
      {[] { return Date(2004, 1, 5); }, [] { return Date(2004, 1, 5); }, false, false, R::Equal, 0},
      {[] { return DateTime(2004, 1, 5, 1, 2, 3, 4); },
       [] { return DateTime(2004, 1, 5, 1, 2, 3, 5); }, false, false, R::Less, 0},
      {[] { return Time(10, 0, 0); }, [] { return Time(9, 59, 59); }, false, false, R::Greater, 0},
      {[] { return Str("abc"); }, [] { return Str("ABC"); }, true, false, R::Equal, 0},
      {[] { return Str("abc"); }, [] { return Str("ABC"); }, false, false, R::Less, 0},
      {[] { return Str("abcdef"); }, [] { return Str("abc"); }, false, true, R::Equal, 0},
      {[] { return Str("abcdef"); }, [] { return Str("abc"); }, false, false, R::Greater, 0},
      {[] { return Str("ABCdef"); }, [] { return Str("abc"); }, true, true, R::Equal, 0},
      {[] { return Str("ab"); }, [] { return Str("abc"); }, false, true, R::Less, 0},
      {[] { return Wide(u"Stra\u00DFe"); }, [] { return Wide(u"stra\u00DF"); }, true, true,
       R::Equal, 0},
      {[] { return Str("10"); }, [] { return Int(9); }, false, false, R::Less, 0},  // as text
      {[] { return Cur(19.99); }, [] { return Flt(19.99); }, false, false, R::Equal, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + Show(c.left()) + " vs " + Show(c.right()));
    try {
      // left() and right() build fresh values on every call, so the trace and the comparison use
      // separate objects.
      const R r = CompareValues(c.left(), c.right(), c.no_case, c.prefix);
      ASSERT_TRUE(c.result.has_value()) << "expected error " << c.error;
      EXPECT_EQ(static_cast<int>(r), static_cast<int>(*c.result));
    } catch (const ETblException& e) {
      EXPECT_FALSE(c.result.has_value());
      EXPECT_EQ(e.NativeErrorCode(), c.error);
    }
  }
}

TEST(TblValueTest, ArithmeticTable) {
  struct Case {
    const char* op;
    std::function<TETblValue()> left;
    std::function<TETblValue()> right;
    std::string expected;
  };
  // The left value is copied into an accumulator and the named operation runs on it. AddValues'
  // last flag sets which null side is ignored. Without the flag, a null right side leaves the left
  // value and a null left side stays null; with the flag it is the other way round.
  const auto run = [](const Case& c) {
    return Outcome([&] {
      TETblValue acc = c.left();
      const std::string op = c.op;
      if (op == "+") AddValues(acc, c.right(), false);
      if (op == "+first") AddValues(acc, c.right(), true);
      if (op == "*") MultiplyValues(acc, c.right());
      if (op == "/") DivideValues(acc, c.right());
      if (op == "neg") NegateValue(acc);
      return acc;
    });
  };
  // Integer arithmetic wraps in the operand type: 32767 + 1 gives -32768, 65536 × 65536 gives 0,
  // and 300 × 300 = 90000 keeps its low 16 bits as 24464. Integer plus Float gives Float, text
  // plus a number concatenates, Date plus Integer gives DateTime, and 2004-02-28 plus day 1 gives
  // Date 2004-02-29. 7 / 2 gives Float 3.5. Negation rejects AutoInc, Currency and strings with
  // 2089, and INT64_MIN negates to itself.
  const std::vector<Case> cases = {
      {"+", [] { return Int(5); }, [] { return Null(); }, "Integer:5"},
      {"+", [] { return Null(); }, [] { return Int(5); }, "unknown:NULL"},
      {"+first", [] { return Null(); }, [] { return Int(5); }, "Integer:5"},
      {"+first", [] { return Int(5); }, [] { return Null(); }, "unknown:NULL"},
      {"+", [] { return Int(2); }, [] { return Flt(0.5); }, "Float:2.5"},
      {"+", [] { return Str("ab"); }, [] { return Int(5); }, "String:ab5"},
      {"+", [] { return Wide(u"x"); }, [] { return Str("y"); }, "WideString:xy"},
      {"+", [] { return Small(32767); }, [] { return Small(1); }, "SmallInt:-32768"},
      {"+", [] { return Int(2147483647); }, [] { return Int(1); }, "Integer:-2147483648"},
      {"+", [] { return WordV(65535); }, [] { return WordV(1); }, "Word:0"},
      {"+", [] { return Auto(1); }, [] { return Auto(2); }, "AutoInc:3"},
      {"+", [] { return Date(2004, 3, 5); }, [] { return Int(1); }, "DateTime:2004-03-06"},
      {"+", [] { return Date(2004, 2, 28); }, [] { return Date(1899, 12, 31); }, "Date:2004-02-29"},
      {"+", [] { return Bool(true); }, [] { return Bool(true); }, "error 2091"},
      {"+", [] { return Bool(true); }, [] { return Date(2004, 1, 1); }, "error 2091"},
      {"neg", [] { return Int(5); }, [] { return Null(); }, "Integer:-5"},
      {"neg", [] { return Null(FT::ftInteger); }, [] { return Null(); }, "Integer:NULL"},
      {"neg", [] { return Large(INT64_MIN); }, [] { return Null(); },
       "LargeInt:-9223372036854775808"},
      {"neg", [] { return Auto(5); }, [] { return Null(); }, "error 2089"},
      {"neg", [] { return Cur(5); }, [] { return Null(); }, "error 2089"},
      {"neg", [] { return Str("5"); }, [] { return Null(); }, "error 2089"},
      {"*", [] { return Int(5); }, [] { return Null(); }, "unknown:NULL"},
      {"*", [] { return Int(6); }, [] { return Int(7); }, "Integer:42"},
      {"*", [] { return Int(65536); }, [] { return Int(65536); }, "Integer:0"},
      {"*", [] { return Small(300); }, [] { return Small(300); }, "SmallInt:24464"},
      {"*", [] { return Cur(2.5); }, [] { return Int(2); }, "Currency:5"},
      {"*", [] { return Auto(3); }, [] { return Auto(4); }, "AutoInc:12"},
      {"*", [] { return Str("2"); }, [] { return Str("3"); }, "error 2091"},
      {"/", [] { return Int(7); }, [] { return Int(2); }, "Float:3.5"},
      {"/", [] { return Int(7); }, [] { return Null(); }, "unknown:NULL"},
      {"/", [] { return Str("x"); }, [] { return Int(2); }, "error 2093"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c), c.expected) << Show(c.left()) << " " << c.op << " " << Show(c.right());
  }
  TETblValue acc = Int(1);
  // Division by zero raises std::domain_error rather than ETblException, so it is checked outside
  // Outcome.
  EXPECT_THROW(DivideValues(acc, Int(0)), std::domain_error);
}

TEST(TblValueTest, DatesRoundTrip) {
  // Every 97th day from 1 January 1 to 31 December 9999 survives decoding
  // and encoding.
  for (std::int32_t day = 1; day <= 3652059; day += 97) {
    int y = 0;
    int m = 0;
    int d = 0;
    DecodeDayNumber(day, y, m, d);
    double dt = 0;
    ASSERT_TRUE(EncodeDate(y, m, d, dt)) << day;
    // DecodeDayNumber counts from 1 January 1, while the encoded double counts from 30 December
    // 1899, so kDateTimeEpochDay is added before comparing.
    ASSERT_EQ(static_cast<std::int32_t>(dt) + kDateTimeEpochDay, day) << y << "-" << m << "-" << d;
  }
  double dt = 0;
  ASSERT_TRUE(EncodeDate(2000, 2, 29, dt));
  // 1900 is not a leap year, and year 10000 is outside the accepted range.
  EXPECT_FALSE(EncodeDate(1900, 2, 29, dt));
  EXPECT_FALSE(EncodeDate(10000, 1, 1, dt));
  EXPECT_DOUBLE_EQ(Dt(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(Dt(2004, 3, 5), 38051.0);

  // Each text must print back unchanged. The last one lies before 30 December 1899, so a day
  // before the epoch must keep its time of day.
  const char* texts[] = {"2004-03-05", "0001-01-01", "9999-12-31 23:59:59", "1899-12-29 06:00:00"};
  for (const char* text : texts) {
    bool has_date = false;
    bool has_time = false;
    ASSERT_TRUE(TextToDateTime(text, dt, has_date, has_time)) << text;
    EXPECT_EQ(DateTimeToText(dt), text);
  }
  bool has_date = false;
  bool has_time = false;
  // Rejected inputs: empty text, a year alone, month 13, hour 24, a one-digit minute, trailing
  // characters and a negative year.
  for (const char* bad : {"", "2004", "2004-13-01", "24:00", "10:5", "2004-01-01x", "-1-01-01"}) {
    EXPECT_FALSE(TextToDateTime(bad, dt, has_date, has_time)) << bad;
  }
  // Out-of-range date-time numbers are refused rather than overflowing.
  TETblValue v;
  EXPECT_THROW(v.SetDateTime(1e300), ETblException);
  EXPECT_THROW(v.SetDate(std::nan("")), ETblException);
}

TEST(TblValueTest, TextConversionReplacesIllFormedInput) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Case> wellFormed = {
      {"", u""},
      {"plain", u"plain"},
      {"r\xC3\xA9sum\xC3\xA9", u"r\u00E9sum\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},  // outside the basic plane: a surrogate pair
  };
  for (const auto& c : wellFormed) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  // Truncated, overlong and stray bytes become U+FFFD; the rest of the text survives.
  for (const std::string bad : {"a\xC3", "a\xC0\xAF", "a\x80", "a\xED\xA0\x80"}) {
    const std::u16string wide = Utf8ToUtf16(bad);
    ASSERT_FALSE(wide.empty()) << bad;
    EXPECT_EQ(wide.front(), u'a');
    EXPECT_NE(wide.find(u'\uFFFD'), std::u16string::npos) << bad;
  }
  const std::u16string loneSurrogates = {u'x', char16_t(0xD800), u'y', char16_t(0xDC00)};
  // Each lone surrogate becomes U+FFFD, written as three UTF-8 bytes, while the characters around
  // it are kept.
  EXPECT_EQ(Utf16ToUtf8(loneSurrogates), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmora
