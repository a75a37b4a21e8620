// Advancing by intervals (zintnx2, zintnx3, zintshft) and counting interval
// boundaries (zintck2).
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calendar_test_util.h"
#include "common/reference_csv.h"

using caltest::D;
using caltest::I;

namespace {

constexpr double X = -9e99;  // expected: the ordinary missing value

struct nx_case {
  const char* name;
  double start;
  double n;
  double expect;  // X: the ordinary missing value
};

void run_nx(const nx_case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const nx_case& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.start) + " by " + std::to_string(c.n));
    const interval_record r = I(c.name);
    const double got = zintnx2(&r, c.start, c.n);
    if (c.expect == X)
      EXPECT_DOT(got);
    else
      EXPECT_EQ(got, c.expect);
  }
}

constexpr double H = 3600, DAYSEC = 86400;

}  // namespace

TEST(Advance, DayAndWeekKinds) {
  const nx_case cases[] = {
      {"WEEK", 0, 0, -5},      // Sunday 27 December 1959
      {"WEEK.2", 0, 0, -4},    // weeks from Monday
      {"WEEKV", 0, 0, -4},
      {"WEEK", 0, 1, 2},
      {"WEEK", -5, 0, -5},
      {"WEEK", -6, 0, -12},
      {"WEEK2", 0, 0, -5},     // cycles of two weeks from 27 December 1959
      {"WEEK2", 9, 0, 9},
      {"WEEK2", 8, 0, -5},
      {"DAY3", 0, 0, 0},
      {"DAY3", 2, 0, 0},
      {"DAY3", 3, 0, 3},
      {"DAY3.2", 0, 0, -2},
      {"DAY3", -1, 0, -3},
      {"DAY", 10.75, -3, 7},   // the time of day is dropped
      {"DAY", 9.9999999999999, 0, 10},  // a hair below a whole day counts as that day
      {"DTDAY", 43200, 0, 0},
      {"DTDAY", 43200, 1, DAYSEC},
      {"DTWEEK", 43200, 0, -5 * DAYSEC},
  };
  run_nx(cases, std::size(cases));
}

TEST(Advance, WorkingDays) {
  const nx_case cases[] = {
      {"WEEKDAY", 1, 0, 0},      // Saturday 2 January 1960 belongs to Friday
      {"WEEKDAY", 1, 1, 3},      // the next working day is Monday
      {"WEEKDAY", 2, -1, -1},    // Sunday: back to Friday, one more back is Thursday
      {"WEEKDAY", 0, 5, 7},
      {"WEEKDAY", 0, -5, -7},
      {"WEEKDAY1W", 1, 0, 1},    // only Sunday off
      {"WEEKDAY1W", 1, 1, 3},
      {"WEEKDAY67W", 1, 0, -1},  // Friday and Saturday off: back to Thursday
      {"WEEKDAY67W", 0, 0, -1},
      {"WEEKDAY67W", 0, 1, 2},
      // Groups of two working days begin at working-day numbers 0, 2, 4 ...
      // counted from Friday 1 January 1960: {Fri 0, Mon 3}, {Tue 4, Wed 5},
      // {Thu 6, Fri 7}.
      {"WEEKDAY2", 5, 0, 4},
      {"WEEKDAY2", 5, 1, 6},
      {"WEEKDAY2", 3, 0, 0},
      {"WEEKDAY2", 1, 0, 0},
      {"WEEKDAY2", 5, -1, 0},
      // With shift 2 they begin at odd numbers: {Thu -1, Fri 0}, {Mon 3, Tue 4}.
      {"WEEKDAY2.2", 0, 0, -1},
      {"WEEKDAY2.2", 4, 0, 3},
      {"WEEKDAY2.2", 4, -1, -1},
      {"DTWEEKDAY", 1.5 * DAYSEC, 1, 3 * DAYSEC},
  };
  run_nx(cases, std::size(cases));
}

TEST(Advance, MonthBasedKinds) {
  const nx_case cases[] = {
      {"QTR", D(2000, 5, 15), 0, D(2000, 4, 1)},
      {"QTR.2", D(2000, 4, 15), 0, D(2000, 2, 1)},
      {"QTR.2", D(2000, 5, 15), 0, D(2000, 5, 1)},
      {"YEAR.7", D(2000, 3, 15), 0, D(1999, 7, 1)},
      {"YEAR", D(2000, 3, 15), -41, D(1959, 1, 1)},
      {"SEMIMONTH", D(2000, 1, 15), 0, D(2000, 1, 1)},
      {"SEMIMONTH", D(2000, 1, 16), 0, D(2000, 1, 16)},
      {"SEMIMONTH", D(2000, 1, 16), 1, D(2000, 2, 1)},
      {"TENDAY", D(2000, 2, 25), 0, D(2000, 2, 21)},
      {"TENDAY", D(2000, 2, 25), 1, D(2000, 3, 1)},
      {"TENDAY", D(2000, 2, 11), -2, D(2000, 1, 21)},
      {"MONTH", D(2000, 1, 31), 1, D(2000, 2, 1)},
      {"MONTH3", D(1960, 5, 9), 0, D(1960, 4, 1)},   // cycles from January 1960
      {"MONTH3", D(1959, 12, 31), 0, D(1959, 10, 1)},
      {"SEMIYEAR", D(2000, 8, 1), 1, D(2001, 1, 1)},
      {"DTMONTH", D(2000, 2, 15) * DAYSEC + 5 * H, 0, D(2000, 2, 1) * DAYSEC},
      // Retail calendars: ISO week 6 of 2009 lies in retail month 2 (weeks 5 to 8).
      {"R445MON", D(2009, 2, 2), 0, D(2009, 1, 26)},
      {"R445MON", D(2009, 2, 8), 0, D(2009, 1, 26)},
      {"R445MON", D(2009, 2, 8), 1, D(2009, 2, 23)},
      {"R454MON", D(2009, 2, 23), 0, D(2009, 1, 26)},  // month 2 of 4-5-4 has weeks 5 to 9
      {"R445QTR", D(2009, 12, 31), 0, D(2009, 9, 28)},  // the fourth quarter takes week 53
      {"R445YR", D(2010, 1, 3), 0, D(2008, 12, 29)},
      {"R445YR", D(2010, 1, 3), 1, D(2010, 1, 4)},
      // ISO-week years: 1 January 2010 lies in week 53 of ISO 2009.
      {"YEARV", D(2010, 1, 1), 0, D(2008, 12, 29)},
      {"YEARV", D(2010, 1, 4), 0, D(2010, 1, 4)},
      {"YEARV.2", D(2010, 1, 4), 0, D(2009, 1, 5)},  // week 2 of ISO 2009
      {"YEARV.53", 0, 0, X},  // not a valid name: see the parse table
  };
  for (const nx_case& c : cases) {
    if (std::string(c.name) == "YEARV.53") continue;
    run_nx(&c, 1);
  }
}

TEST(Advance, TimeAndObservationKinds) {
  const nx_case cases[] = {
      {"HOUR2", 5400, 0, 0},
      {"HOUR2.2", 5400, 0, H},   // HOUR2.2 intervals begin at odd hours
      {"HOUR2.2", 3599, 0, -H},
      {"HOUR", -1, 0, -H},
      {"DTHOUR", 10 * H + 59, 3, 13 * H},
      {"MINUTE15", 1000, 1, 1800},
      {"MINUTE15.3", 1000, 0, 120},
      {"SECOND", 12.7, 2, 14},
      {"SECOND", 12.9999999999999, 0, 13},
      {"HOUR", 3.6e15 + 5, 1, 3.6e15 + 3600},  // time kinds have no date range
      {"OBS3", 7, 1, 9},
      {"OBS3.2", 6, 0, 7},           // the shift is added after the alignment
      {"OBS", 7, -9, -2},
      {"OBS4", -1, 0, -4},
  };
  run_nx(cases, std::size(cases));
}

TEST(Advance, MissingValuesRangesAndGuards) {
  const interval_record month = I("MONTH"), day = I("DAY"), week = I("WEEK");
  EXPECT_DOT(zintnx2(&month, caltest::dot(), 0));
  EXPECT_DOT(zintnx2(&month, caltest::special('A'), 0));
  EXPECT_DOT(zintnx2(&month, caltest::special('M'), 0));  // .M and .I pass only for custom intervals
  EXPECT_DOT(zintnx2(&month, D(2000, 1, 1), caltest::dot()));
  EXPECT_DOT(zintnx2(&month, D(2000, 1, 1), 1e16));
  EXPECT_DOT(zintnx2(&day, 0, 9007199254740993.0 * 2));
  EXPECT_DOT(zintnx2(&day, 0, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_DOT(zintnx2(&day, std::numeric_limits<double>::infinity(), 0));
  EXPECT_DOT(zintnx2(&day, std::numeric_limits<double>::quiet_NaN(), 0));
  EXPECT_DOT(zintnx2(&day, 0, -std::numeric_limits<double>::infinity()));
  EXPECT_DOT(zintnx2(nullptr, 0, 0));
  // Dates run from -138061 (1 January 1582) to 6589335.
  EXPECT_EQ(zintnx2(&day, -138061, 0), -138061);
  EXPECT_DOT(zintnx2(&day, -138061, -1));
  EXPECT_DOT(zintnx2(&day, -138062, 1));
  EXPECT_EQ(zintnx2(&day, 6589335, 0), 6589335);
  EXPECT_DOT(zintnx2(&day, 6589335, 1));
  EXPECT_DOT(zintnx2(&month, 6589335, 1));
  EXPECT_EQ(zintnx2(&month, D(9999, 12, 31), 0), D(9999, 12, 1));
  EXPECT_DOT(zintnx2(&month, D(9999, 12, 31), 1));  // the host has no year 10000
  EXPECT_DOT(zintnx2(&month, D(1582, 1, 31), -1));
  // Overflow guards: a count whose span could leave the exact integers.
  EXPECT_DOT(zintnx2(&day, 0, 9007199254740992.0));
  EXPECT_DOT(zintnx2(&week, 0, 4e15));
  EXPECT_DOT(zintnx2(&month, D(2000, 1, 1), 3e14));
  const interval_record yearv = I("YEARV"), weekday = I("WEEKDAY");
  EXPECT_DOT(zintnx2(&yearv, D(2000, 1, 1), 9e15));
  EXPECT_DOT(zintnx2(&weekday, 0, 9e15));
  // Units that do not fit the kind.
  interval_record obs_d = I("OBS");
  obs_d.unit = 'd';
  EXPECT_DOT(zintnx2(&obs_d, 5, 1));
  interval_record hour_d = I("HOUR");
  hour_d.unit = 'd';
  EXPECT_DOT(zintnx2(&hour_d, 5, 1));
  interval_record day_o = I("DAY");
  day_o.unit = 'o';
  EXPECT_DOT(zintnx2(&day_o, 5, 1));
  // A working-day record without a working day has no answer.
  interval_record none = I("WEEKDAY");
  for (auto& f : none.weekend) f = 1;
  none.workdays = 0;
  EXPECT_DOT(zintnx2(&none, 5, 1));
  EXPECT_DOT(zintck2(&none, 5, 9));
  EXPECT_DOT(zintnx3(&none, "S", nullptr, 5, 1));
}

TEST(Advance, Alignment) {
  const interval_record month = I("MONTH"), year = I("YEAR"), hour2 = I("HOUR2"), week = I("WEEK");
  EXPECT_EQ(zintnx3(&month, "E", nullptr, D(2000, 2, 15), 0), D(2000, 2, 29));
  EXPECT_EQ(zintnx3(&month, "M", nullptr, D(2000, 2, 15), 0), D(2000, 2, 15));
  EXPECT_EQ(zintnx3(&month, "B", nullptr, D(2000, 2, 15), 0), D(2000, 2, 1));
  EXPECT_EQ(zintnx3(&month, "b", nullptr, D(2000, 2, 15), 0), D(2000, 2, 1));
  EXPECT_EQ(zintnx3(&month, "e", nullptr, D(2000, 2, 15), 0), D(2000, 2, 1));  // upper case only
  EXPECT_EQ(zintnx3(&month, nullptr, nullptr, D(2000, 2, 15), 2), D(2000, 4, 1));
  EXPECT_EQ(zintnx3(&month, "S", nullptr, D(2000, 1, 31), 1), D(2000, 2, 29));
  EXPECT_EQ(zintnx3(&month, "S", nullptr, D(2000, 1, 31), 2), D(2000, 3, 31));
  EXPECT_EQ(zintnx3(&month, "S", nullptr, D(2000, 3, 31), -1), D(2000, 2, 29));
  EXPECT_EQ(zintnx3(&year, "S", nullptr, D(2000, 5, 15), 1), D(2001, 5, 15));
  EXPECT_EQ(zintnx3(&year, "E", nullptr, D(2000, 5, 15), 0), D(2000, 12, 31));
  EXPECT_EQ(zintnx3(&year, "M", nullptr, D(2000, 5, 15), 0), D(2000, 7, 1));
  EXPECT_EQ(zintnx3(&hour2, "E", nullptr, 5400, 0), 7199);
  EXPECT_EQ(zintnx3(&hour2, "M", nullptr, 5400, 0), 3599);
  EXPECT_EQ(zintnx3(&week, "M", nullptr, 0, 0), -2);  // Wednesday of Sunday..Saturday
  EXPECT_EQ(zintnx3(&week, "S", nullptr, 0, 1), 7);   // a Friday stays a Friday
  const interval_record qtr = I("QTR");
  EXPECT_EQ(zintnx3(&qtr, "S", nullptr, D(2000, 3, 31), -1), D(1999, 12, 31));
  EXPECT_EQ(zintnx3(&qtr, "S", nullptr, D(2000, 5, 31), 1), D(2000, 8, 31));
  EXPECT_EQ(zintnx3(&qtr, "S", nullptr, D(2000, 3, 31), 1), D(2000, 6, 30));
  // Missing values pass through every alignment.
  EXPECT_DOT(zintnx3(&month, "E", nullptr, caltest::dot(), 0));
  EXPECT_DOT(zintnx3(&month, "S", nullptr, D(2000, 1, 1), caltest::dot()));
  EXPECT_DOT(zintnx3(&month, "M", nullptr, D(9999, 12, 15), 0));  // no next month to measure
  EXPECT_DOT(zintnx3(&month, "E", nullptr, D(9999, 12, 15), 0));
}

TEST(Advance, AlignmentWithShiftIntervals) {
  const interval_record year = I("YEAR"), month = I("MONTH");
  // An explicit shift interval measures the position.
  interval_record by_day = I("DAY");
  EXPECT_EQ(zintnx3(&year, "S", &by_day, D(2000, 5, 15), 1),
            D(2001, 1, 1) + (D(2000, 5, 15) - D(2000, 1, 1)));
  // A shift record of kind 0 receives the default.
  interval_record filled{};
  EXPECT_EQ(zintnx3(&year, "S", &filled, D(2000, 5, 15), 1), D(2001, 5, 15));
  EXPECT_EQ(filled.kind, ZINT_MONTH);
  EXPECT_EQ(filled.unit, 'd');
  // A working-day position too late for the target month falls back to its
  // last working day: Monday 31 January 2000 is working day 21 of January,
  // February 2000 has 21, so the 21st after 1 February is 1 March.
  interval_record by_weekday = I("WEEKDAY");
  EXPECT_EQ(zintnx3(&month, "S", &by_weekday, D(2000, 1, 31), 1), D(2000, 2, 29));
  // Datetimes keep their time of day.
  const interval_record dtmonth = I("DTMONTH");
  EXPECT_EQ(zintnx3(&dtmonth, "S", nullptr, D(2000, 1, 31) * DAYSEC + 10 * H, 1),
            D(2000, 2, 29) * DAYSEC + 10 * H);
  // A time shift interval takes the last second of the target interval.
  interval_record by_hour = I("DTHOUR");
  EXPECT_EQ(zintnx3(&dtmonth, "S", &by_hour, D(2000, 1, 31) * DAYSEC + 23.5 * H, 1),
            D(2000, 3, 1) * DAYSEC - 1);
}

TEST(Advance, DefaultShiftIntervals) {
  struct {
    const char* name;
    int kind;
    char unit;
    const char* weekend;  // null: not a working-day record
  } cases[] = {
      {"QTR", ZINT_MONTH, 'd', nullptr},         {"YEAR.3", ZINT_MONTH, 'd', nullptr},
      {"SEMIYEAR", ZINT_MONTH, 'd', nullptr},    {"DTWEEK", ZINT_DAY, 's', nullptr},
      {"WEEKV", ZINT_DAY, 'd', nullptr},         {"DAY3", ZINT_DAY, 'd', nullptr},
      {"YEARV", ZINT_WEEKV, 'd', nullptr},       {"R454YR", ZINT_R454MON, 'd', nullptr},
      {"R544QTR", ZINT_R544MON, 'd', nullptr},   {"DTR445MON", ZINT_R445MON, 's', nullptr},
      {"TENDAY", ZINT_TENDAY, 'd', nullptr},     {"SEMIMONTH", ZINT_SEMIMONTH, 'd', nullptr},
      {"DTHOUR", ZINT_HOUR, 's', nullptr},       {"MINUTE5", ZINT_MINUTE, 's', nullptr},
      {"SECOND", ZINT_SECOND, 's', nullptr},     {"OBS3", ZINT_OBS, 'o', nullptr},
      {"NONE", ZINT_NONE, 'o', nullptr},         {"WEEKDAY", ZINT_WEEKDAY, 'd', "1000001"},
      {"WEEKDAY67W", ZINT_WEEKDAY, 'd', "0000011"},
      {"DTWEEKDAY1W", ZINT_WEEKDAY, 's', "1000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const interval_record r = I(c.name);
    interval_record out;
    std::memset(&out, 0x44, sizeof out);
    ASSERT_EQ(zintshft(&r, &out), 0);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.unit, c.unit);
    EXPECT_EQ(out.multiplier, 1);
    EXPECT_EQ(out.shift_minus_one, 0);
    if (c.weekend) {
      for (int d = 0; d < 7; ++d) EXPECT_EQ(out.weekend[d], c.weekend[d] - '0');
    }
  }
  interval_record odd{};
  odd.kind = 33;
  odd.unit = 'd';
  interval_record out;
  std::memset(&out, 0x44, sizeof out);
  EXPECT_EQ(zintshft(&odd, &out), 2);
  const interval_record cleared{};
  EXPECT_EQ(std::memcmp(&out, &cleared, sizeof out), 0);
}

// Tables from python's datetime module (tests/oracles/calendar_advance.py).
TEST(Advance, AgreesWithIndependentTables) {
  int rows = 0;
  for (const reference_line& l : reference_lines("calendar_advance.csv")) {
    const std::vector<std::string> f = reference_fields(l.text);
    ASSERT_EQ(f.size(), 6u) << l.text;
    SCOPED_TRACE(l.text);
    const interval_record r = I(f[0].c_str());
    EXPECT_EQ(zintnx2(&r, std::stod(f[1]), std::stod(f[2])), std::stod(f[3]));
    EXPECT_EQ(zintck2(&r, std::stod(f[1]), std::stod(f[4])), std::stod(f[5]));
    ++rows;
  }
  EXPECT_GT(rows, 400);
}

// Counting to the result of an advance by n gives n, for every kind but OBS
// with a shift (the advance adds the shift, the count ignores it); and the
// result is a beginning.
TEST(Advance, CountingUndoesAdvancing) {
  struct family {
    const char* base;
    int max_multiplier;
    int shift_unit;
    double lo, hi;  // start values
    int max_n;
  };
  const double d_lo = D(1600, 1, 1), d_hi = D(9900, 12, 31);
  const family families[] = {
      {"DAY", 30, 1, d_lo, d_hi, 100000},
      {"WEEKDAY", 20, 1, d_lo, d_hi, 50000},
      {"WEEKDAY7W", 20, 1, d_lo, d_hi, 50000},
      {"WEEKDAY123W", 7, 1, d_lo, d_hi, 50000},
      {"WEEK", 10, 7, d_lo, d_hi, 10000},
      {"WEEKV", 10, 7, d_lo, d_hi, 10000},
      {"TENDAY", 40, 1, d_lo, d_hi, 3000},
      {"SEMIMONTH", 30, 1, d_lo, d_hi, 3000},
      {"MONTH", 30, 1, d_lo, d_hi, 1000},
      {"QTR", 8, 3, d_lo, d_hi, 300},
      {"SEMIYEAR", 4, 6, d_lo, d_hi, 150},
      {"YEAR", 5, 12, d_lo, d_hi, 60},
      {"R445MON", 24, 1, d_lo, d_hi, 1000},
      {"R454QTR", 8, 3, d_lo, d_hi, 300},
      {"R544YR", 5, 12, d_lo, d_hi, 60},
      {"YEARV", 5, 52, d_lo, d_hi, 60},
      {"DTDAY", 30, 1, d_lo * DAYSEC, d_hi * DAYSEC, 100000},
      {"DTMONTH", 30, 1, d_lo * DAYSEC, d_hi * DAYSEC, 1000},
      {"DTWEEKDAY", 5, 1, d_lo * DAYSEC, d_hi * DAYSEC, 10000},
      {"SECOND", 3600, 1, -1e9, 1e9, 1000000},
      {"MINUTE", 1440, 1, -1e9, 1e9, 100000},
      {"HOUR", 100, 1, -1e9, 1e9, 100000},
      {"DTHOUR", 100, 1, d_lo * DAYSEC, d_hi * DAYSEC, 100000},
      {"OBS", 50, 1, -1e6, 1e6, 100000},
  };
  std::mt19937_64 rng(20240611);
  for (const family& f : families) {
    std::uniform_int_distribution<int> mult(1, f.max_multiplier);
    std::uniform_real_distribution<double> start(f.lo, f.hi);
    std::uniform_int_distribution<int> count(-f.max_n, f.max_n);
    int checked = 0;
    for (int i = 0; i < 300; ++i) {
      const int m = i < 100 ? 1 : mult(rng);
      const bool obs = std::string(f.base) == "OBS";
      const int s = obs ? 1 : std::uniform_int_distribution<int>(1, f.shift_unit * m)(rng);
      const std::string name = std::string(f.base) + std::to_string(m) + "." + std::to_string(s);
      interval_record r;
      ASSERT_EQ(zintstr(name.c_str(), -1, &r), 0) << name;
      const double a = std::floor(start(rng));
      const double n = count(rng) / m;
      const double next = zintnx2(&r, a, n);
      if (host_is_missing(next)) continue;  // beyond the date range
      SCOPED_TRACE(name + " from " + std::to_string(a) + " by " + std::to_string(n));
      ASSERT_EQ(zintck2(&r, a, next), n);
      ASSERT_EQ(zintnx2(&r, next, 0), next);
      ++checked;
    }
    EXPECT_GT(checked, 200) << f.base;
  }
}

TEST(Count, WorkedCases) {
  struct {
    const char* name;
    double a, b, expect;  // X: missing
  } cases[] = {
      {"MONTH", D(2000, 1, 31), D(2000, 2, 1), 1},
      {"MONTH", D(2000, 2, 1), D(2000, 2, 29), 0},
      {"MONTH", D(2000, 3, 1), D(2000, 1, 31), -2},
      {"WEEK", 1, 2, 1},     // Saturday to Sunday
      {"WEEKV", 1, 2, 0},
      {"WEEKV", 2, 3, 1},    // Sunday to Monday
      {"QTR.2", D(2000, 1, 31), D(2000, 2, 1), 1},
      {"YEARV", D(2009, 12, 28), D(2010, 1, 4), 1},  // ISO 2009 week 53 to ISO 2010 week 1
      {"YEARV", D(2009, 12, 21), D(2009, 12, 28), 0},  // weeks 52 and 53
      {"HOUR", 0, 1, 24},    // a date record counts hours between midnights
      {"HOUR", 0.5, 1.9, 24},
      {"DTHOUR", 0, 86399, 23},
      {"HOUR2.2", 3599, 3600, 1},
      {"SECOND", 1.5, 7.2, 6},
      {"OBS3.2", 2, 3, 1},   // boundaries at multiples of 3; the shift plays no part
      {"OBS", -2.5, 4, 7},
      {"DAY", 1e153, 0, X},
      {"DAY", 0, -1e153, X},
      {"SECOND", 1e153, 0, X},
      {"MONTH", D(1582, 1, 1) - 1, 0, X},
      {"DAY", 0, 6589336, X},
      {"MONTH", 0, 6589335, X},  // the host cannot split the date
      {"WEEKDAY", 1, 2, 0},  // Saturday and Sunday both count as Friday
      {"WEEKDAY", 2, 3, 1},
      {"WEEKDAY", 0, 7, 5},
      {"WEEKDAY2", 3, 4, 1},
      {"R445MON", D(2009, 1, 25), D(2009, 1, 26), 1},
      {"R445YR", D(2009, 12, 31), D(2010, 1, 3), 0},
      {"TENDAY", D(2000, 1, 10), D(2000, 1, 11), 1},
      {"SEMIMONTH", D(2000, 1, 15), D(2000, 1, 16), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
    interval_record r = I(c.name);
    if (std::string(c.name) == "HOUR") r.unit = 'd';
    const double got = zintck2(&r, c.a, c.b);
    if (c.expect == X)
      EXPECT_DOT(got);
    else
      EXPECT_EQ(got, c.expect);
  }
  const interval_record month = I("MONTH");
  EXPECT_DOT(zintck2(&month, caltest::dot(), 0));
  EXPECT_DOT(zintck2(&month, 0, caltest::special('I')));
  EXPECT_DOT(zintck2(&month, 0, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_DOT(zintck2(&month, 0, std::numeric_limits<double>::infinity()));
  EXPECT_DOT(zintck2(nullptr, 0, 1));
}
