// Guessing an interval from three consecutive values (zintget) and fitting
// one period between two values (zintfit).  Series are made with the C
// library's calendar (caltest::D), the expected names by reasoning from the
// calendar: which day of the week or month the values fall on and how far
// apart they are.
#include <cstring>
#include <string>

#include "calendar_test_util.h"

using caltest::D;
using caltest::I;

namespace {

// Dates from D are day numbers, while datetimes are seconds, so these constants convert between
// them.
constexpr double DAY = 86400, HOUR = 3600, MIN = 60;

// Datetime in seconds; for example, T(2021, 3, 1, 9) is D(2021, 3, 1) * 86400 + 32400.
double T(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  return D(y, m, d) * DAY + hh * HOUR + mm * MIN + ss;
}

// Uses name_length rather than a terminating NUL, so only the returned part of the name is
// compared.
std::string name_of(const interval_record& r) { return std::string(r.name, r.name_length); }

// The result must be exactly the record `name` parses into, name included.
void expect_named(const interval_record& r, const char* name) {
  // The expected record is produced by parsing the name, so each check here matches what zintstr
  // would give for the same text.
  const interval_record want = I(name);
  EXPECT_EQ(name_of(r), name);
  EXPECT_EQ(r.kind, want.kind) << name;
  EXPECT_EQ(r.unit, want.unit) << name;
  EXPECT_EQ(r.multiplier, want.multiplier) << name;
  EXPECT_EQ(r.shift_minus_one, want.shift_minus_one) << name;
  // The weekend flags are compared as 7 raw bytes, one per weekday.
  EXPECT_EQ(std::memcmp(r.weekend, want.weekend, 7), 0) << name;
}

// The "u" record that zintget and zintfit leave on failure: unit 'u', kind 0, multiplier 1, no
// shift and an empty name.
void expect_undetermined(const interval_record& r) {
  EXPECT_EQ(r.unit, 'u');
  EXPECT_EQ(r.kind, 0);
  EXPECT_EQ(r.multiplier, 1);
  EXPECT_EQ(r.shift_minus_one, 0);
  EXPECT_EQ(r.name_length, 0);
}

// One zintget case: three values, and either the expected interval name or, when name is null, the
// expected nonzero return code.
struct get_case {
  const char* what;
  double a, b, c;
  const char* name;  // null: expect code rc and the "u" record
  int rc;
};

// The record is filled with 0x77 before each call, so a field zintget leaves unset cannot match an
// expected value by chance.
void run_get(const get_case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const get_case& c = cases[i];
    SCOPED_TRACE(c.what);
    interval_record r;
    std::memset(&r, 0x77, sizeof r);
    // A null second argument asks for no info record.
    const int rc = zintget(&r, nullptr, c.a, c.b, c.c);
    if (c.name) {
      EXPECT_EQ(rc, 0);
      expect_named(r, c.name);
    } else {
      EXPECT_EQ(rc, c.rc);
      expect_undetermined(r);
    }
  }
}

}  // namespace

TEST(Guess, MonthBasedSeries) {
  const get_case cases[] = {
      {"firsts of months", D(2021, 1, 1), D(2021, 2, 1), D(2021, 3, 1), "MONTH", 0},
      {"15ths of months", D(2021, 1, 15), D(2021, 2, 15), D(2021, 3, 15), "MONTH", 0},
      {"last days 2001", D(2001, 1, 31), D(2001, 2, 28), D(2001, 3, 31), "MONTH", 0},
      {"months and a gap", D(2021, 1, 1), D(2021, 2, 1), D(2021, 4, 1), "MONTH", 0},
      {"two months", D(2021, 1, 1), D(2021, 3, 1), D(2021, 5, 1), "MONTH2", 0},
      {"two months from February", D(2021, 2, 1), D(2021, 4, 1), D(2021, 6, 1), "MONTH2.2", 0},
      {"quarters", D(2021, 1, 1), D(2021, 4, 1), D(2021, 7, 1), "QTR", 0},
      {"quarters from February", D(2021, 2, 1), D(2021, 5, 1), D(2021, 8, 1), "QTR.2", 0},
      {"quarters from December", D(2020, 12, 1), D(2021, 3, 1), D(2021, 6, 1), "QTR.3", 0},
      {"quarters mid-month", D(2021, 1, 15), D(2021, 4, 15), D(2021, 7, 15), "QTR", 0},
      {"half years", D(2020, 1, 1), D(2020, 7, 1), D(2021, 1, 1), "SEMIYEAR", 0},
      {"half years from April", D(2020, 4, 1), D(2020, 10, 1), D(2021, 4, 1), "SEMIYEAR.4", 0},
      {"years", D(2019, 1, 1), D(2020, 1, 1), D(2021, 1, 1), "YEAR", 0},
      {"years in July", D(2019, 7, 15), D(2020, 7, 15), D(2021, 7, 15), "YEAR.7", 0},
      {"two years", D(2020, 1, 1), D(2022, 1, 1), D(2024, 1, 1), "YEAR2", 0},
      {"two years from an odd year", D(2021, 1, 1), D(2023, 1, 1), D(2025, 1, 1), "YEAR2.13", 0},
      {"half months", D(2021, 1, 1), D(2021, 1, 16), D(2021, 2, 1), "SEMIMONTH", 0},
      {"half months inside", D(2021, 1, 5), D(2021, 1, 20), D(2021, 2, 5), "SEMIMONTH", 0},
      {"tendays", D(2021, 1, 1), D(2021, 1, 11), D(2021, 1, 21), "TENDAY", 0},
      {"tendays across a month", D(2021, 1, 21), D(2021, 2, 1), D(2021, 2, 11), "TENDAY", 0},
      {"tendays inside", D(2021, 1, 3), D(2021, 1, 13), D(2021, 1, 23), "TENDAY", 0},
      // 28 February 2004 is no last day, and nothing else fits.
      {"last days 2004", D(2004, 1, 31), D(2004, 2, 28), D(2004, 3, 31), nullptr, 1},
  };
  run_get(cases, std::size(cases));
}

// For each starting weekday, the shift is the weekday's position counting Sunday as 1, so a
// Wednesday start gives WEEK.4.
TEST(Guess, WeeksOnEachWeekday) {
  static const char* const names[7] = {"WEEK", "WEEK.2", "WEEK.3", "WEEK.4",
                                       "WEEK.5", "WEEK.6", "WEEK.7"};
  for (int wd = 0; wd < 7; ++wd) {
    // Sunday 3 January 2021 and the days after it.
    const double a = D(2021, 1, 3) + wd;
    SCOPED_TRACE(names[wd]);
    interval_record r;
    // ASSERT ends the test on a failed guess, before expect_named reads a record that was never
    // filled.
    ASSERT_EQ(zintget(&r, nullptr, a, a + 7, a + 14), 0);
    expect_named(r, names[wd]);
    // Datetimes at midnight: the same with "DT".
    ASSERT_EQ(zintget(&r, nullptr, a * DAY, (a + 7) * DAY, (a + 14) * DAY), 0);
    // The same dates as midnight datetimes must give the DT form of the same name.
    expect_named(r, (std::string("DT") + names[wd]).c_str());
  }
  const get_case cases[] = {
      // Two-week periods are counted from Sunday 27 December 1959.
      {"fortnights", D(2021, 1, 3), D(2021, 1, 17), D(2021, 1, 31), "WEEK2", 0},
      {"fortnights a week later", D(2021, 1, 10), D(2021, 1, 24), D(2021, 2, 7), "WEEK2.8", 0},
  };
  run_get(cases, std::size(cases));
}

// The DAY2 shift follows the parity of the start's day number. Steps of 2 then 3 days fit no
// single interval and return 1.
TEST(Guess, DaysAndObservationNumbers) {
  const get_case cases[] = {
      {"days", D(2021, 3, 1), D(2021, 3, 2), D(2021, 3, 3), "DAY", 0},
      {"days of one tenday", D(2021, 3, 11), D(2021, 3, 12), D(2021, 3, 13), "DAY", 0},
      {"days and a gap", D(2021, 3, 1), D(2021, 3, 2), D(2021, 3, 4), "DAY", 0},
      {"every other day, even", D(2021, 3, 1), D(2021, 3, 3), D(2021, 3, 5), "DAY2", 0},
      {"every other day, odd", D(2021, 3, 2), D(2021, 3, 4), D(2021, 3, 6), "DAY2.2", 0},
      {"steps of 2 and 3 days", D(2021, 3, 1), D(2021, 3, 3), D(2021, 3, 6), nullptr, 1},
  };
  run_get(cases, std::size(cases));

  // Plain numbers with unit steps are observation numbers: unit 'o', kind ZINT_OBS, and the
  // multiplier as the name.
  interval_record r;
  ASSERT_EQ(zintget(&r, nullptr, 1, 2, 3), 0);
  EXPECT_EQ(r.unit, 'o');
  EXPECT_EQ(r.kind, ZINT_OBS);
  EXPECT_EQ(r.multiplier, 1);
  EXPECT_EQ(name_of(r), "1");
  // Steps of 2 and 4 give multiplier 2: every second observation also passes through 8.
  ASSERT_EQ(zintget(&r, nullptr, 2, 4, 8), 0);
  EXPECT_EQ(r.unit, 'o');
  EXPECT_EQ(r.multiplier, 2);
  EXPECT_EQ(name_of(r), "2");
}

// Datetime series get DT names for date kinds but plain names for the time kinds. Shifts count
// from 1, so hours starting at 01:00 give HOUR6.2 and quarter hours starting at :05 give
// MINUTE15.6.
TEST(Guess, TimeSeries) {
  const get_case cases[] = {
      {"09:00 on three days", T(2021, 3, 1, 9), T(2021, 3, 2, 9), T(2021, 3, 3, 9), "DTDAY", 0},
      {"midnights of months", T(2021, 1, 1), T(2021, 2, 1), T(2021, 3, 1), "DTMONTH", 0},
      {"quarters from February", T(2021, 2, 1), T(2021, 5, 1), T(2021, 8, 1), "DTQTR.2", 0},
      {"09:00, 10:00, 12:00", T(2021, 3, 1, 9), T(2021, 3, 1, 10), T(2021, 3, 1, 12), "HOUR", 0},
      {"hours over midnight", T(2021, 3, 1, 23), T(2021, 3, 2, 0), T(2021, 3, 2, 1), "HOUR", 0},
      {"six hours", T(2021, 3, 1, 0), T(2021, 3, 1, 6), T(2021, 3, 1, 12), "HOUR6", 0},
      {"six hours from 01:00", T(2021, 3, 1, 1), T(2021, 3, 1, 7), T(2021, 3, 1, 13), "HOUR6.2", 0},
      {"quarter hours", T(2021, 3, 1, 9), T(2021, 3, 1, 9, 15), T(2021, 3, 1, 9, 30), "MINUTE15", 0},
      {"quarter hours from :05", T(2021, 3, 1, 9, 5), T(2021, 3, 1, 9, 20), T(2021, 3, 1, 9, 35),
       "MINUTE15.6", 0},
      {"minutes at :30 seconds", T(2021, 3, 1, 10, 0, 30), T(2021, 3, 1, 10, 1, 30),
       T(2021, 3, 1, 10, 2, 30), "MINUTE", 0},
      {"five seconds", T(2021, 3, 1, 10), T(2021, 3, 1, 10, 0, 5), T(2021, 3, 1, 10, 0, 10),
       "SECOND5", 0},
  };
  run_get(cases, std::size(cases));
}

// Code 2 is any missing value, including special missings, and it is reported even when the values
// are also out of order. Code 3 is for values that are not ascending, are less than a day apart as
// dates, or lie past the last date. Code 1 means no interval fits.
TEST(Guess, Codes) {
  const double dot = caltest::dot();
  const get_case cases[] = {
      {"a missing", dot, D(2021, 1, 2), D(2021, 1, 3), nullptr, 2},
      {"c missing", D(2021, 1, 1), D(2021, 1, 2), dot, nullptr, 2},
      {"special missing", D(2021, 1, 1), caltest::special('Q'), D(2021, 1, 3), nullptr, 2},
      {"missing before order", D(2021, 1, 3), D(2021, 1, 2), dot, nullptr, 2},
      {"equal first two", D(2021, 1, 1), D(2021, 1, 1), D(2021, 1, 3), nullptr, 3},
      {"descending", D(2021, 1, 3), D(2021, 1, 2), D(2021, 1, 4), nullptr, 3},
      {"less than a day apart", 1000.2, 1000.7, 1002, nullptr, 3},
      {"past the last date", (6589335.0 - 2) * DAY, (6589335.0 - 1) * DAY, (6589335.0 + 1) * DAY,
       nullptr, 3},
      // Every 40000 seconds: only SECOND40000 would step through them, and
      // no interval has a multiplier above 32767.
      {"too large a multiplier", T(2021, 1, 1), T(2021, 1, 1) + 40000, T(2021, 1, 1) + 80000,
       nullptr, 1},
  };
  run_get(cases, std::size(cases));
  interval_data_info info;
  // Filling info with 0x55 shows that the call clears the info record even when it returns 2 for a
  // null record.
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(zintget(nullptr, &info, 1, 2, 3), 2);
  const interval_data_info zero{};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
}

// The info record gives the cycle that contains the interval, the number of seasons per cycle, and
// a default format. For example, monthly dates give YEAR, 12 and MONYY 7, while hourly datetimes
// give DTDAY, 24 and DATETIME 10. Only kind and unit of the cycle are compared.
TEST(Guess, InfoRecord) {
  struct {
    double a, b, c;
    const char* cycle;
    int32_t nseasons;
    const char* format;
    int16_t width;
  } cases[] = {
      {D(2021, 1, 1), D(2021, 2, 1), D(2021, 3, 1), "YEAR", 12, "MONYY", 7},
      {D(2021, 1, 6), D(2021, 1, 13), D(2021, 1, 20), "YEAR", 52, "WEEKDATX", 17},
      {D(2021, 1, 1), D(2021, 4, 1), D(2021, 7, 1), "YEAR", 4, "YYQC", 6},
      {T(2021, 3, 1, 9), T(2021, 3, 1, 10), T(2021, 3, 1, 12), "DTDAY", 24, "DATETIME", 10},
      {T(2021, 3, 1, 9), T(2021, 3, 2, 9), T(2021, 3, 3, 9), "DTWEEK", 7, "DTDATE", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    interval_record r;
    interval_data_info info;
    ASSERT_EQ(zintget(&r, &info, c.a, c.b, c.c), 0);
    const interval_record want = I(c.cycle);
    EXPECT_EQ(info.cycle.kind, want.kind);
    EXPECT_EQ(info.cycle.unit, want.unit);
    EXPECT_EQ(info.nseasons, c.nseasons);
    EXPECT_EQ(std::string(info.format_name, info.format_name_length), c.format);
    EXPECT_EQ(info.format_width, c.width);
  }
}

// zintfit takes a template whose unit alone chooses dates ('d'), datetimes ('s') or observations
// ('o'). The records are value-initialized, so only unit is set. A unit of 'x' or a null template
// returns 1.
TEST(Guess, FittingOnePeriod) {
  interval_record d{}, s{}, o{}, u{};
  d.unit = 'd';
  s.unit = 's';
  o.unit = 'o';
  u.unit = 'x';
  struct {
    const interval_record* like;
    double start, end;
    const char* name;  // null: code rc
    int rc;
  } cases[] = {
      {&d, D(2021, 3, 1), D(2021, 3, 2), "DAY", 0},
      {&d, D(2021, 1, 8), D(2021, 1, 11), "WEEKDAY", 0},  // Friday to Monday
      {&d, D(2021, 3, 1), D(2021, 3, 4), "DAY3.3", 0},    // day 22340 is 2 past a DAY3 start
      {&d, D(2021, 1, 6), D(2021, 1, 13), "WEEK.4", 0},
      {&d, D(2021, 1, 1), D(2021, 1, 11), "TENDAY", 0},
      {&d, D(2021, 1, 21), D(2021, 2, 1), "TENDAY", 0},
      {&d, D(2021, 1, 1), D(2021, 1, 16), "SEMIMON", 0},
      {&d, D(2021, 1, 16), D(2021, 2, 1), "SEMIMON", 0},
      {&d, D(2021, 1, 1), D(2021, 3, 1), "MONTH2", 0},
      {&d, D(2021, 2, 1), D(2021, 4, 1), "MONTH2.2", 0},
      {&d, D(2021, 1, 15), D(2021, 2, 15), "MONTH", 0},
      {&d, D(2021, 1, 31), D(2021, 2, 28), "MONTH", 0},
      {&d, D(2021, 1, 1), D(2021, 4, 1), "QTR", 0},
      {&d, D(2021, 2, 1), D(2021, 5, 1), "QTR.2", 0},
      {&d, D(2020, 1, 1), D(2020, 7, 1), "SEMIYEAR", 0},
      {&d, D(2020, 1, 1), D(2021, 1, 1), "YEAR", 0},
      {&d, D(2020, 7, 1), D(2021, 7, 1), "YEAR.7", 0},
      {&d, D(2020, 1, 1), D(2022, 1, 1), "YEAR2", 0},
      {&o, 6, 9, "OBS3", 0},
      {&s, T(2021, 1, 1, 9), T(2021, 4, 1, 9), "DTQTR", 0},
      {&s, T(2021, 1, 6), T(2021, 1, 13), "DTWEEK.4", 0},
      {&s, T(2021, 3, 1, 1), T(2021, 3, 1, 3), "DTHOUR2.2", 0},
      {&s, T(2021, 3, 1, 10), T(2021, 3, 1, 10, 30), "DTMINUTE30", 0},
      {&s, T(2021, 3, 1, 10), T(2021, 3, 1, 10, 0, 45), "DTSECOND45", 0},
      {&d, caltest::dot(), D(2021, 1, 1), nullptr, 2},
      {&d, D(2021, 1, 1), D(2021, 1, 1), nullptr, 3},
      {&d, D(2021, 1, 2), D(2021, 1, 1), nullptr, 3},
      {&u, D(2021, 1, 1), D(2021, 2, 1), nullptr, 1},
      {nullptr, D(2021, 1, 1), D(2021, 2, 1), nullptr, 1},
  };
  for (const auto& c : cases) {
    // Failing cases have no name, so the trace uses their code instead.
    SCOPED_TRACE(c.name ? c.name : "code " + std::to_string(c.rc));
    interval_record r;
    interval_data_info info;
    // On success, the check after expect_named steps the result once from start with zintnx3 and
    // expects to land exactly on end.
    const int rc = zintfit(c.like, &r, &info, c.start, c.end);
    if (c.name) {
      EXPECT_EQ(rc, 0);
      expect_named(r, c.name);
      // One period of the result runs from start to end.
      EXPECT_EQ(zintnx3(&r, "S", nullptr, c.start, 1), c.end);
    } else {
      EXPECT_EQ(rc, c.rc);
      expect_undetermined(r);
      // On failure the info record must be all zero bytes, as zintget leaves it.
      const interval_data_info zero{};
      EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    }
  }
}

TEST(Guess, FitInfo) {
  interval_record like{};
  like.unit = 'd';
  interval_record r;
  interval_data_info info;
  // January 1 to April 1 is one quarter, so the info gives a YEAR cycle with 4 seasons and YYQC.
  ASSERT_EQ(zintfit(&like, &r, &info, D(2021, 1, 1), D(2021, 4, 1)), 0);
  EXPECT_EQ(info.cycle.kind, ZINT_YEAR);
  EXPECT_EQ(info.nseasons, 4);
  EXPECT_EQ(std::string(info.format_name, info.format_name_length), "YYQC");
  // A datetime fit reports the datetime interval's cycle, not the date one's.
  like.unit = 's';
  ASSERT_EQ(zintfit(&like, &r, &info, T(2021, 1, 1), T(2021, 4, 1)), 0);
  EXPECT_EQ(info.cycle.kind, ZINT_YEAR);
  EXPECT_EQ(info.cycle.unit, 's');
  EXPECT_EQ(std::string(info.format_name, info.format_name_length), "DTYYQC");
}
