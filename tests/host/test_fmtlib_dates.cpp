// Date, time and datetime formats.  The big table comes from
// tests/oracles/fmtlib_dates.py (Python's calendar); the cases here are worked
// out by hand.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "data/format.h"
#include "common/reference_csv.h"
#include "zok/format.h"

namespace {

// One hand-worked case: the format spec, the numeric value and the exact text expected. expected
// is a std::string so that a case can build it with right().
struct dcase {
  const char* spec;
  double value;
  std::string expected;
};

// Passes the spec's strlen as its length. rc is optional and receives the return code; the text in
// out is returned whatever that code is.
std::string fmt(const char* spec, double v, int* rc = nullptr) {
  std::string out;
  int r = zok_format_value(spec, static_cast<int>(std::strlen(spec)), v, out);
  if (rc) *rc = r;
  return out;
}

// Each case must return 0 and match exactly. EXPECT rather than ASSERT lets every mismatch in the
// list be reported in one run.
void run(const std::vector<dcase>& cases) {
  for (const auto& c : cases) {
    int rc = -1;
    std::string got = fmt(c.spec, c.value, &rc);
    EXPECT_EQ(rc, 0) << c.spec << " " << c.value;
    EXPECT_EQ(got, c.expected) << c.spec << " of " << c.value;
  }
}

// Right-aligns s in w columns by putting w - s.size() blanks in front, so w must be at least
// s.size(). For example, right("January 1, 1960", 18) gives 3 blanks before the 15 characters.
std::string right(const std::string& s, size_t w) { return std::string(w - s.size(), ' ') + s; }

// Seconds in a day. A datetime value is a day number times kDay plus the seconds into that day,
// which is how dt is built below.
constexpr double kDay = 86400;
// 30 September 1998, a Wednesday, is day 14152; 12:34:56 is 45296 seconds.
constexpr double kSep30 = 14152;
constexpr double kNoon = 45296;

// Each table row has three fields: the format spec, the value as text (parsed with strtod) and the
// expected output.
TEST(FmtlibDates, OracleTable) {
  auto rows = reference_records("fmtlib_dates.csv");
  // A table with too few rows fails here instead of passing with nothing checked.
  ASSERT_GT(rows.size(), 8000u);
  int failures = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 3u);
    const double v = std::strtod(r[1].c_str(), nullptr);
    int rc = -1;
    std::string got = fmt(r[0].c_str(), v, &rc);
    EXPECT_EQ(rc, 0) << r[0] << " " << r[1];
    // The && short-circuits, so failures counts only mismatches. Mismatches past the 40th are not
    // printed but are still counted, so the final check sees the true total.
    if (got != r[2] && ++failures <= 40)
      ADD_FAILURE() << r[0] << " of " << r[1] << ": got [" << got << "] expected [" << r[2] << "]";
  }
  EXPECT_EQ(failures, 0);
}

TEST(FmtlibDates, TheEpochAndItsNeighbours) {
  // Day 0 is Friday 1 January 1960, so WEEKDAY gives 6. Fractional and negative days show the day
  // they fall in, so -0.5 is 31 December 1959. Day 14669 is 29 February 2000, which is day 31 + 29
  // = 60 of its year, as JULIAN7 shows.
  run({
      {"DATE9.", 0, "01JAN1960"},
      {"DATE9.", 0.999, "01JAN1960"},  // a fractional date is the day it falls in
      {"DATE9.", -0.5, "31DEC1959"},
      {"DATE9.", -1, "31DEC1959"},
      {"WEEKDATX.", 0, right("Friday, 1 January 1960", 29)},
      {"WEEKDATE.", 0, right("Friday, January 1, 1960", 29)},
      {"WORDDATE.", 0, right("January 1, 1960", 18)},
      {"WEEKDAY.", 0, "6"},
      {"TIME8.", kNoon, "12:34:56"},
      {"DATETIME16.", kNoon, "01JAN60:12:34:56"},
      {"DATETIME.", -1, "31DEC59:23:59:59"},
      {"DATE9.", -137774, "15OCT1582"},
      {"DATE9.", 2936549, "31DEC9999"},
      {"YYMMDD10.", 14669, "2000-02-29"},
      {"JULIAN7.", 14669, "2000060"},
      {"NLDATE.", 14669, "   February 29, 2000"},
      {"NLDATE10.", 14669, "02/29/2000"},
  });
}

TEST(FmtlibDates, OutsideTheCalendarShowsStars) {
  // Each value here fills the whole width with stars. The DATETIME19 case is the last second of
  // day 2936549 plus 0.5, which rounds up past 31 December 9999.
  run({
      {"DATE9.", -138062, "*********"},  // 31 December 1581
      {"DATE9.", 2936550, "*********"},  // 1 January 10000
      {"DATE11.", 6589335, "***********"},
      {"WEEKDATX17.", 1e12, "*****************"},
      {"YEAR4.", -1e300, "****"},
      {"DATETIME19.", 2936549 * kDay + 86399.5, "*******************"},  // rounds into 10000
      {"DATETIME16.", 1e300, "****************"},
      {"DTDATE9.", std::numeric_limits<double>::infinity(), "*********"},
      {"TIME8.", 1e16, "********"},
  });
}

TEST(FmtlibDates, MissingValues) {
  // The three bit patterns are named after the character each one shows. The formats right-align
  // that single character in the full width.
  const double dot = std::bit_cast<double>(0xFFFFFE0000000000ull);
  const double under = std::bit_cast<double>(0xFFFFFF0000000000ull);
  const double c = std::bit_cast<double>(0xFFFFFB0000000000ull);
  run({
      {"DATE9.", dot, "        ."},
      {"WEEKDATX17.", under, "                _"},
      {"MONYY7.", c, "      C"},
      {"TIME8.", dot, "       ."},
      {"HHMM5.", under, "    _"},
      {"DATETIME16.", c, "               C"},
      {"DTWKDATX17.", dot, "                ."},
  });
}

TEST(FmtlibDates, IntervalDisplayFormatsAtTheirWidths) {
  // Every (name, width) an interval's default display takes, with the
  // narrowest width beside it.
  const double dt = kSep30 * kDay + kNoon;
  // dt is 14152 * 86400 + 45296, so the DT formats show the same date that DATE shows for kSep30.
  // WEEKV9 shows week 40 and weekday 3, counting Monday as 1.
  run({
      {"DATETIME16.", dt, "30SEP98:12:34:56"},
      {"DATETIME13.", dt, "30SEP98:12:34"},
      {"DATETIME10.", dt, "30SEP98:12"},
      {"DATE9.", kSep30, "30SEP1998"},
      {"DATE7.", kSep30, "30SEP98"},
      {"DTDATE9.", dt, "30SEP1998"},
      {"DTDATE7.", dt, "30SEP98"},
      {"WEEKDATX17.", kSep30, " Wed, 30 Sep 1998"},
      {"WEEKDATX15.", kSep30, " Wed, 30 Sep 98"},
      {"DTWKDATX17.", dt, " Wed, 30 Sep 1998"},
      {"DTWKDATX15.", dt, " Wed, 30 Sep 98"},
      {"WEEKV9.", kSep30, " 1998W403"},
      {"WEEKV7.", kSep30, "1998W40"},
      {"MONYY7.", kSep30, "SEP1998"},
      {"MONYY5.", kSep30, "SEP98"},
      {"DTMONYY7.", dt, "SEP1998"},
      {"DTMONYY5.", dt, "SEP98"},
      {"YYQC6.", kSep30, "1998:3"},
      {"YYQC4.", kSep30, "98:3"},
      {"DTYYQC6.", dt, "1998:3"},
      {"DTYYQC4.", dt, "98:3"},
      {"YEAR4.", kSep30, "1998"},
      {"YEAR2.", kSep30, "98"},
      {"DTYEAR4.", dt, "1998"},
      {"DTYEAR2.", dt, "98"},
      {"F6.", 42, "    42"},
      {"F4.", 42, "  42"},
      {"D9.", 1.5, "    1.500"},
      {"D7.", 1.5, "   1.50"},  // (7 - 2) / 2 = 2 decimals
      {"HHMM10.", kNoon, "     12:35"},  // 12:34:56 to the nearest minute
      {"HHMM11.", kNoon, "      12:35"},
      {"HHMM8.", kNoon, "   12:35"},
      {"HHMM6.", kNoon, " 12:35"},
      {"HHMM7.", kNoon, "  12:35"},
      {"HHMM5.", kNoon, "12:35"},
      {"MMSS5.", 754, "12:34"},
      {"MMSS6.", 754, " 12:34"},
      {"TIME8.", kNoon, "12:34:56"},
      {"TIME5.", kNoon, "12:34"},
      {"TIME10.", kNoon, "  12:34:56"},
      {"TIME13.", kNoon, "     12:34:56"},
      {"HOUR2.", kNoon, "13"},  // 12.58 hours
      {"HOUR3.", 3 * 3600.0, "  3"},
  });
}

TEST(FmtlibDates, TimesBeyondADayAndNegative) {
  // TIME does not wrap at 24 hours (90000 s is 25:00:00) but TOD does: 90000 - 86400 gives
  // 01:00:00, and -1 gives 23:59:59. HHMM5. of -90 s is -1.5 minutes, rounded away from zero to
  // -2.
  run({
      {"TIME8.", 90000, "25:00:00"},
      {"TIME8.", 360000, "  100:00"},  // no room for the seconds
      {"TIME9.", 360000, "100:00:00"},
      {"TIME8.", -3600, "-1:00:00"},
      {"TIME10.2", -0.004, "0:00:00.00"},  // rounds to zero: no sign
      {"TIME11.2", 59.995, " 0:01:00.00"},
      {"TIME12.3", 45296.789, "12:34:56.789"},
      {"TIME11.3", 45296.789, "12:34:56.79"},  // one decimal fewer, rounded again
      {"TOD8.", 90000, "01:00:00"},
      {"TOD8.", -1, "23:59:59"},
      {"TOD5.", 3600 * 7.5, "07:30"},
      {"HHMM5.", -90, "-0:02"},
      {"MMSS8.2", 61.255, " 1:01.26"},
      {"HOUR5.2", -5400, "-1.50"},
      {"DATETIME20.2", -0.25, " 31DEC59:23:59:59.75"},
      {"DATETIME21.2", -0.25, "31DEC1959:23:59:59.75"},
      {"DATETIME17.2", -0.25, " 01JAN60:00:00:00"},  // no room for decimals: -0.25 rounds to 0
  });
}

TEST(FmtlibDates, EveryMonthByName) {
  const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};
  // The first day of each month of 2001, worked out from month lengths:
  // 2001-01-01 is day 14976.
  const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Day 14976 is 1 January 2001. Adding each month's length moves to the first day of the next
  // month, since 2001 has a 28-day February.
  double day = 14976;
  for (int m = 0; m < 12; ++m) {
    // Takes the first three letters of the month name and upper-cases them for the MONYY text. The
    // unsigned char cast keeps std::toupper's argument in its valid range.
    std::string upper(months[m], 3);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(fmt("MONNAME9.", day), right(months[m], 9));
    EXPECT_EQ(fmt("MONYY7.", day), upper + "2001");
    EXPECT_EQ(fmt("MONTH2.", day), right(std::to_string(m + 1), 2));
    // m / 3 + 1 maps months 0 to 2 to quarter 1, and September (m = 8) to quarter 3.
    EXPECT_EQ(fmt("QTR1.", day), std::to_string(m / 3 + 1));
    day += lengths[m];
  }
  // After twelve months, day is 14976 + 365 = 15341, which must be the first day of the next year.
  EXPECT_EQ(fmt("DATE9.", day), "01JAN2002");
}

TEST(FmtlibDates, TheFormatTextsOfTheProductVariableLists) {
  // Numeric formats the results variable lists name: each must be accepted.
  const char* specs[] = {"D8.", "D10.", "D12.", "F4.", "F5.", "F7.", "F8.", "DATE9.", "comma16.12",
                         "NLDATE."};
  for (const char* s : specs) {
    int rc = -1;
    // Checks that 12.5 gives return code 0 and no star, that is, the text fits the format's width.
    std::string out = fmt(s, 12.5, &rc);
    EXPECT_EQ(rc, 0) << s;
    EXPECT_EQ(out.find('*'), std::string::npos) << s << ": " << out;
  }
}

}  // namespace
