#include "engine/sql/date_formater.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/storage/tbl_exception.h"
#include "engine/storage/tbl_value.h"

namespace velmora {
namespace {

double Dt(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  double date = 0;
  double time = 0;
  EXPECT_TRUE(EncodeDate(y, m, d, date));
  EXPECT_TRUE(EncodeTime(hh, mm, ss, 0, time));
  return date + time;
}

const TDateNames& English() {
  static const TDateNames names = TDateNames::ForLocale("en_US.UTF-8");
  return names;
}

TEST(DateFormaterTest, FormatsAndReadsBack) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {"YYYY-MM-DD", Dt(2004, 3, 5), "2004-03-05"},
      {"'Date: 'DD/MM/YYYY", Dt(2004, 3, 5), "Date: 05/03/2004"},
      {"yyyy-mm-dd hh24:nn:ss", Dt(2004, 3, 5, 14, 7, 9), "2004-03-05 14:07:09"},
      {"D.M.YYYY H24:N:S", Dt(1999, 12, 31, 7, 5, 3), "31.12.1999 7:5:3"},
      {"HH12:NN AMPM", Dt(1899, 12, 30, 15, 30), "03:30 PM"},
      {"HH:NN AMPM", Dt(1899, 12, 30, 0, 15), "12:15 AM"},
      {"HH12:NN AMPM", Dt(1899, 12, 30, 12, 0), "12:00 PM"},
      {"\"at\" HH24\"h\"", Dt(1899, 12, 30, 9), "at 09h"},
      {"YYYY-MM-DD", Dt(1, 1, 1), "0001-01-01"},
      {"YYYY-MM-DD", Dt(1899, 12, 29), "1899-12-29"},
  };
  for (const Case& c : cases) {
    const TDateFormater f(c.format, English());
    EXPECT_EQ(f.FormatDate(c.value), c.text) << c.format;
    EXPECT_DOUBLE_EQ(f.ReadDate(c.text), c.value) << c.format;
  }
}

TEST(DateFormaterTest, ElementsThatOnlyFormat) {
  const TDateFormater f("DW DDD Q RM YY DAY DY MONTH MON", English());
  EXPECT_EQ(f.FormatDate(Dt(2004, 3, 5)), "5 65 1 III 04 Friday Fri March Mar");
  EXPECT_EQ(TDateFormater("DDD", English()).FormatDate(Dt(2004, 2, 1)), "32");
  EXPECT_EQ(TDateFormater("DW", English()).FormatDate(Dt(2024, 6, 9)), "7");  // a Sunday
  // Reading skips names, so the month stays 0 and the date is 30 December 1899.
  EXPECT_DOUBLE_EQ(TDateFormater("DD-MON-YYYY", English()).ReadDate("05-Mar-2004"), 0.0);
  // Q sets the month to the first of its quarter (so Q 1 is January, not
  // the month 0 that would discard the date).
  EXPECT_DOUBLE_EQ(TDateFormater("YYYY Q DD", English()).ReadDate("2004 2 10"), Dt(2004, 4, 10));
  EXPECT_DOUBLE_EQ(TDateFormater("YYYY Q DD", English()).ReadDate("2004 1 10"), Dt(2004, 1, 10));
  EXPECT_DOUBLE_EQ(TDateFormater("hh24:nn", English()).ReadDate("07:05"), Dt(1899, 12, 30, 7, 5));
}

TEST(DateFormaterTest, CompilesLongestNamesFirst) {
  const TDateFormater f("MONTHMONMMMxDDDDAYD'YYYY'", English());
  std::string kinds;
  for (const TDateFormatToken& t : f.Tokens()) {
    kinds += std::to_string(static_cast<int>(t.Kind)) + "/" + t.Text + " ";
  }
  EXPECT_EQ(kinds, "4/MONTH 5/MON 6/MM 7/M 26/x 9/DDD 11/DAY 14/D 26/YYYY ");
}

TEST(DateFormaterTest, ReadErrors) {
  const TDateFormater ampm("HH12:NN AMPM", English());
  try {
    ampm.ReadDate("03:30 XM");
    ADD_FAILURE();
  } catch (const ETblException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 2146);
    EXPECT_STREQ(e.what(), "AM/PM word expected, but 'XM' found - Native error: 02146");
  }
  EXPECT_THROW(ampm.ReadDate("03:30"), ETblException);  // nothing where AM/PM should be
  const TDateFormater iso("YYYY-MM-DD", English());
  EXPECT_THROW(iso.ReadDate("2004-02-30"), std::invalid_argument);
  EXPECT_THROW(iso.ReadDate("20x4-01-01"), std::invalid_argument);
  EXPECT_THROW(iso.ReadDate(""), std::invalid_argument);
  EXPECT_THROW(TDateFormater("HH24:NN").ReadDate("25:00"), std::invalid_argument);
  EXPECT_THROW(iso.FormatDate(1e9), ETblException);
}

TEST(DateFormaterTest, MaxLength) {
  EXPECT_EQ(TDateFormater("YYYY-MM-DD", English()).MaxLength(), 10);
  EXPECT_EQ(TDateFormater("DAY, DD MONTH YYYY", English()).MaxLength(), 12 + 2 + 2 + 1 + 9 + 1 + 4);
  // Names longer than the usual widths still fit.
  const TDateNames german = TDateNames::ForLocale("de_DE");
  const TDateFormater day("DAY", german);
  for (int d = 1; d <= 7; ++d) {
    EXPECT_LE(static_cast<int>(day.FormatDate(Dt(2024, 6, d)).size()), day.MaxLength());
  }
}

}  // namespace
}  // namespace velmora
