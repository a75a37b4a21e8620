// Week numbering, ISO and Sunday-year week dates, retail calendars and day
// counts.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>

#include "calendar_test_util.h"
#include "zok/date.h"

using caltest::D;

namespace {

int two_digits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Every day from 1 January 1582 to 31 December 9999: the three week rules
// against the C library's strftime (%G %V %u for ISO weeks, %U and %W for
// Sunday and Monday weeks), and the ISO week date back to the day.  The
// broken-down fields are advanced day by day here and checked against gmtime
// at each new year.
TEST(WeekNumbering, EveryDayAgainstTheCLibrary) {
  std::tm t{};
  const time_t start = static_cast<time_t>(D(1582, 1, 1) - 3653) * 86400;
  ASSERT_NE(gmtime_r(&start, &t), nullptr);
  ASSERT_EQ(t.tm_year + 1900, 1582);
  ASSERT_EQ(t.tm_yday, 0);
  int failures = 0;
  const int last = static_cast<int>(D(9999, 12, 31));
  for (int day = static_cast<int>(D(1582, 1, 1)); day <= last && failures < 10; ++day) {
    if (t.tm_yday == 0) {
      std::tm check{};
      const time_t s = static_cast<time_t>(day - 3653) * 86400;
      gmtime_r(&s, &check);
      ASSERT_EQ(check.tm_year, t.tm_year);
      ASSERT_EQ(check.tm_wday, t.tm_wday);
      ASSERT_EQ(check.tm_yday, 0);
    }
    char buf[32];
    ASSERT_EQ(strftime(buf, sizeof buf, "%G %V %u %U %W", &t), 15u);
    const int iso_year = std::atoi(buf);
    const int iso_week = two_digits(buf + 5), iso_day = buf[8] - '0';
    const int sunday_week = two_digits(buf + 10), monday_week = two_digits(buf + 13);

    double y, w, d;
    bool ok = zidywdd("V", 1, &y, &w, &d, day) == 0 && y == iso_year && w == iso_week && d == iso_day;
    ok = ok && zidywdd("U", 1, &y, &w, &d, day) == 0 && y == t.tm_year + 1900 &&
         std::floor(w) == sunday_week && d == t.tm_wday + 1;
    ok = ok && zidywdd("W", 1, &y, &w, &d, day) == 0 && std::floor(w) == monday_week &&
         d == iso_day;
    if (iso_year >= 1582 && iso_year <= 9999)
      ok = ok && ziddywd(iso_year, iso_week, iso_day) == day;
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "day " << day << ": " << buf;
    }

    // The next day's fields.
    const int year = t.tm_year + 1900;
    t.tm_wday = (t.tm_wday + 1) % 7;
    if (++t.tm_yday == (leap(year) ? 366 : 365)) {
      t.tm_yday = 0;
      ++t.tm_year;
    }
  }
}

TEST(WeekNumbering, WorkedDays) {
  struct {
    const char* rule;
    double date;
    double year, week, day;
  } cases[] = {
      {"V", 0, 1959, 53, 5},                   // Friday 1 January 1960
      {"U", 0, 1960, 2.0 / 7.0, 6},            // week 0 as its integer part
      {"W", 0, 1960, 3.0 / 7.0, 5},
      {"V", D(2008, 12, 29), 2009, 1, 1},      // a Monday in the next ISO year
      {"V", D(2010, 1, 3), 2009, 53, 7},
      {"V", D(2005, 1, 2), 2004, 53, 7},
      {"X", 0, 1960, -1, 3},                   // no rule: (t + 2) mod 7 + 1
      {"X", D(1960, 1, 6), 1960, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " " + std::to_string(c.date));
    double y = 0, w = 0, d = 0;
    ASSERT_EQ(zidywdd(c.rule, 1, &y, &w, &d, c.date), 0);
    EXPECT_EQ(y, c.year);
    EXPECT_DOUBLE_EQ(w, c.week);
    EXPECT_EQ(d, c.day);
  }
  // A date the host cannot split leaves -1 everywhere.
  double y = 0, w = 0, d = 0;
  EXPECT_EQ(zidywdd("V", 1, &y, &w, &d, caltest::dot()), 1);
  EXPECT_EQ(y, -1);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(d, -1);
  EXPECT_EQ(zidywdd("V", 1, &y, &w, &d, HOST_DATE_LAST + 1), 1);
  EXPECT_EQ(zidywdd("V", 1, nullptr, &w, &d, 0), 1);
}

TEST(WeekNumbering, IsoWeekDates) {
  EXPECT_EQ(ziddywd(2009, 1, 1), D(2008, 12, 29));
  EXPECT_EQ(ziddywd(2004, 53, 7), D(2005, 1, 2));
  EXPECT_EQ(ziddywd(2009, 53, 1), D(2009, 12, 28));
  // Weeks out of range land in the neighbouring years.
  EXPECT_EQ(ziddywd(2009, 0, 1), D(2008, 12, 22));
  EXPECT_EQ(ziddywd(2009, 54, 1), D(2010, 1, 4));
  // Years the host does not handle.
  EXPECT_DOT(ziddywd(1581, 52, 1));
  EXPECT_DOT(ziddywd(10000, 1, 1));
  EXPECT_DOT(ziddywd(-2147483647 - 1, 1, 1));
}

TEST(WeekNumbering, SundayYearWeekDates) {
  // 2010 has 52 Sunday weeks (3 January 2010 to 1 January 2011), 2014 has
  // 53 (29 December 2013 to 3 January 2015).
  struct {
    int year, week, day;
    double expect;  // 0: missing
  } cases[] = {
      {2010, 1, 1, D(2010, 1, 3)},    {2010, 52, 7, D(2011, 1, 1)},
      {2010, 53, 1, D(2011, 1, 2)},   {2010, 53, 2, 0},
      {2010, 53, 7, 0},               {2014, 1, 1, D(2013, 12, 29)},
      {2014, 53, 1, D(2014, 12, 28)}, {2014, 53, 7, D(2015, 1, 3)},
      {2009, 1, 1, D(2009, 1, 4)},    {2010, 0, 1, 0},
      {2010, 54, 1, 0},               {2010, 1, 0, 0},
      {2010, 1, 8, 0},                {1581, 1, 1, 0},
      {10000, 1, 1, 0},               {9999, 1, 1, D(9999, 1, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + " w" + std::to_string(c.week) + " d" + std::to_string(c.day));
    const double r = ziddywds(c.year, c.week, c.day);
    if (c.expect == 0)
      EXPECT_DOT(r);
    else
      EXPECT_EQ(r, c.expect);
  }
}

TEST(RetailCalendars, MonthsAndDays) {
  struct {
    int calendar;
    double date;
    int month, day, year;
  } cases[] = {
      {445, D(2009, 1, 26), 2, 1, 2009},    // Monday of ISO week 5
      {445, D(2009, 1, 25), 1, 28, 2009},   // Sunday of ISO week 4
      {445, D(2009, 2, 23), 3, 1, 2009},    // ISO week 9
      {454, D(2009, 2, 23), 2, 29, 2009},
      {544, D(2009, 2, 23), 2, 22, 2009},
      {454, D(2009, 3, 30), 4, 1, 2009},    // ISO week 14 opens the second quarter
      {544, D(2009, 3, 29), 3, 28, 2009},
      {445, D(2009, 11, 23), 12, 1, 2009},  // ISO week 48
      {454, D(2009, 11, 23), 11, 29, 2009},
      {544, D(2009, 11, 23), 11, 22, 2009},
      {445, D(2009, 12, 28), 12, 36, 2009}, // the 53rd week joins month 12
      {445, D(2010, 1, 3), 12, 42, 2009},
      {454, D(2010, 1, 3), 12, 35, 2009},
      {445, D(2008, 12, 29), 1, 1, 2009},   // ISO 2009 begins in December 2008
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.calendar) + " " + std::to_string(c.date));
    int m = -1, d = -1, y = -1;
    ASSERT_EQ(zidmdydf(&m, &d, &y, c.calendar, c.date), 0);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
    EXPECT_EQ(y, c.year);
  }
  int m = -7, d = -7, y = -7;
  EXPECT_EQ(zidmdydf(&m, &d, &y, 0, D(2009, 12, 28)), 0);  // the calendar split
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 28);
  EXPECT_EQ(y, 2009);
  m = d = y = -7;
  EXPECT_EQ(zidmdydf(&m, &d, &y, 446, D(2010, 1, 3)), -2);
  EXPECT_EQ(y, 2009);  // only the ISO year is written
  EXPECT_EQ(m, -7);
  EXPECT_EQ(d, -7);
  EXPECT_NE(zidmdydf(&m, &d, &y, 0, caltest::dot()), 0);
  EXPECT_NE(zidmdydf(&m, &d, &y, 445, caltest::dot()), 0);
}

TEST(DayCounts, ActualDaysAgainstTheCLibrary) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> year(1, 9999), month(1, 12), day(1, 28);
  for (int i = 0; i < 2000; ++i) {
    const int y1 = year(rng), m1 = month(rng), d1 = day(rng);
    const int y2 = year(rng), m2 = month(rng), d2 = day(rng);
    SCOPED_TRACE(std::to_string(y1) + "-" + std::to_string(m1) + "-" + std::to_string(d1) + " " +
                 std::to_string(y2) + "-" + std::to_string(m2) + "-" + std::to_string(d2));
    ASSERT_EQ(static_cast<double>(diff_actual(m1, d1, y1, m2, d2, y2)), D(y2, m2, d2) - D(y1, m1, d1));
  }
  EXPECT_EQ(diff_actual(2, 28, 2000, 3, 1, 2000), 2);
  EXPECT_EQ(diff_actual(2, 28, 1900, 3, 1, 1900), 1);
  EXPECT_EQ(diff_actual(12, 31, 1999, 1, 1, 2000), 1);
}

TEST(DayCounts, ActualActual) {
  struct {
    int m1, d1, y1, m2, d2, y2;
    int64_t days;
    double years;
  } cases[] = {
      {12, 31, 2003, 1, 1, 2005, 367, 1.0 / 365 + 366.0 / 366},
      {1, 1, 2004, 12, 31, 2004, 365, 365.0 / 366},
      {3, 1, 2003, 3, 1, 2003, 0, 0},
      {7, 1, 2003, 7, 1, 2008, 1827, (184.0 + 365 * 3) / 365 + (366.0 + 182) / 366},
      {1, 1, 1900, 1, 1, 1901, 365, 1.0},  // 1900 is a common year
      {1, 1, 2000, 1, 1, 2001, 366, 1.0},
      {1, 1, 2005, 12, 31, 2003, -367, -(1.0 / 365 + 366.0 / 366)},  // backwards
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.y1) + " " + std::to_string(c.y2));
    int64_t days = -99;
    double years = -99;
    diff_actact(c.m1, c.d1, c.y1, c.m2, c.d2, c.y2, &days, &years);
    EXPECT_EQ(days, c.days);
    EXPECT_NEAR(years, c.years, 1e-12);
  }
}

TEST(DayCounts, ThirtyThreeSixtyAndMonthEnds) {
  struct {
    int m1, d1, y1, m2, d2, y2;
    int64_t expect;
  } cases[] = {
      {2, 28, 2007, 3, 31, 2007, 30},  // day1 and day2 become 30
      {1, 31, 2007, 2, 28, 2007, 28},
      {2, 28, 2007, 2, 28, 2008, 358},  // 28 February 2008 is no month end
      {2, 28, 2007, 2, 29, 2008, 360},  // both month ends: day2 becomes 30 too
      {2, 29, 2008, 3, 31, 2008, 30},
      {1, 30, 2007, 3, 31, 2007, 60},
      {1, 15, 2007, 3, 31, 2007, 76},   // day1 below 30 keeps day2 at 31
      {12, 31, 2006, 1, 31, 2007, 30},
      {3, 15, 2009, 1, 15, 2007, -780},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.m1) + "/" + std::to_string(c.d1) + "/" + std::to_string(c.y1) +
                 " " + std::to_string(c.m2) + "/" + std::to_string(c.d2) + "/" + std::to_string(c.y2));
    EXPECT_EQ(diff_30_360(c.m1, c.d1, c.y1, c.m2, c.d2, c.y2), c.expect);
  }
  EXPECT_EQ(lastDay(2000, 2), 29);
  EXPECT_EQ(lastDay(1900, 2), 28);
  EXPECT_EQ(lastDay(2004, 2), 29);
  EXPECT_EQ(lastDay(2001, 4), 30);
  EXPECT_EQ(lastDay(2001, 11), 30);
  EXPECT_EQ(lastDay(2001, 12), 31);
  EXPECT_EQ(lastDay(2001, 13), 31);
  EXPECT_EQ(isLeapYear(2000), 1);
  EXPECT_EQ(isLeapYear(2100), 0);
  EXPECT_EQ(isLeapYear(1996), 1);
  EXPECT_EQ(isLeapYear(1999), 0);
}
