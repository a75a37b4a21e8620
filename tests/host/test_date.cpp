// The host's date services: splitting and building dates, weekdays, years,
// time of day, and the text conversion into the session encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "zok/date.h"
#include "zok/host.h"

namespace {

// Copies the double's eight bytes into an integer so that results are compared by exact bit
// pattern. This tells one missing-value encoding from another, which an == on doubles cannot do.
uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// This is the bit pattern expected whenever a date function refuses its input.
const uint64_t kDot = HOST_MISSING_DOT;

// Gregorian rule: 1900 is not a leap year, being divisible by 100 but not 400, while 2000 is one.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Months run from 1 to 12, so len is indexed by m - 1. February of a leap year gives 29:
// month_length(2000, 2) is 29 and month_length(1900, 2) is 28.
int month_length(int y, int m) {
  static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : len[m - 1];
}

}  // namespace

// Each case checks both builders, the splitter, the weekday and the year against one known day
// number. Day 0 is 1960-01-01, weekday 6.
TEST(HostDates, FixedPoints) {
  // Day numbers from python's datetime: date(y, m, d) - date(1960, 1, 1).
  struct {
    int year, month, day;
    double date;
    int weekday;  // 1 = Sunday
  } cases[] = {
      {1960, 1, 1, 0, 6},          {1959, 12, 31, -1, 5},    {1582, 1, 1, -138061, 6},
      {9999, 12, 31, 2936549, 6},  {2000, 2, 29, 14669, 3},  {1970, 1, 1, 3653, 5},
      {1900, 3, 1, -21855, 5},     {2009, 12, 28, 18259, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    EXPECT_EQ(ziddmdy(c.month, c.day, c.year), c.date);
    EXPECT_EQ(zmdy(c.month, c.day, c.year), c.date);
    int m = 0, d = 0, y = 0;
    // Returns 0 on success, writing month, day and year through the three pointers.
    ASSERT_EQ(zidmdyd(&m, &d, &y, c.date), 0);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(zwekday(c.date), c.weekday);
    EXPECT_EQ(zyear(c.date), c.year);
  }
}

// Every day of the host's range, against a calendar counted forward here and
// checked against the C library's gmtime at the start of every year.
TEST(HostDates, EveryDayOfTheRange) {
  // The loop starts at HOST_DATE_FIRST, so that day number must be 1 January 1582 for this counted
  // calendar to line up.
  int y = 1582, m = 1, d = 1, wday = 5;  // 1 January 1582 was a Friday (0 = Sunday)
  int failures = 0;
  // Stops after ten failures so that one wrong offset does not flood the output with every later
  // day.
  for (int date = HOST_DATE_FIRST; date <= HOST_DATE_LAST && failures < 10; ++date) {
    if (m == 1 && d == 1) {
      std::tm t{};
      // Day 3653 is 1970-01-01, so (date - 3653) * 86400 gives seconds since that day as gmtime_r
      // expects. For example, date 0 gives -315619200 seconds.
      const time_t s = static_cast<time_t>(date - 3653) * 86400;
      ASSERT_NE(gmtime_r(&s, &t), nullptr);
      ASSERT_EQ(t.tm_year + 1900, y);
      ASSERT_EQ(t.tm_yday, 0);
      // tm_wday counts 0 = Sunday like wday, while zwekday counts from 1, hence the wday + 1
      // below.
      ASSERT_EQ(t.tm_wday, wday);
    }
    int sm = 0, sd = 0, sy = 0;
    // The check at date + 0.75 requires the fraction to be dropped toward the earlier day. For
    // date -1, the value -0.25 must still split to 1959-12-31, not to day 0.
    const bool ok = zidmdyd(&sm, &sd, &sy, date) == 0 && sm == m && sd == d && sy == y &&
                    zidmdyd(&sm, &sd, &sy, date + 0.75) == 0 && sd == d &&
                    ziddmdy(m, d, y) == date && zwekday(date) == wday + 1 && zyear(date) == y;
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "day " << date << " is " << y << "-" << m << "-" << d;
    }
    // The weekday and the day, month and year advance together, so each stays in step with date.
    wday = (wday + 1) % 7;
    if (++d > month_length(y, m)) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
  // After the last day the counter has rolled past 9999-12-31. So y == 10000 shows the loop
  // reached that day as HOST_DATE_LAST.
  EXPECT_EQ(y, 10000);
}

TEST(HostDates, OutsideTheRange) {
  // The -7 sentinels show that a refused split leaves its outputs unwritten.
  int m = -7, d = -7, y = -7;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Half a day before HOST_DATE_FIRST falls, by the flooring above, on the day before the range.
  const double bad_dates[] = {HOST_DATE_FIRST - 1, HOST_DATE_LAST + 1, -0.5 + HOST_DATE_FIRST,
                              host_missing_values['.'], host_missing_values['Z'], nan, inf, -inf};
  for (double date : bad_dates) {
    SCOPED_TRACE(date);
    // Out-of-range, missing, NaN and infinite dates all return 1, and their weekday and year are
    // 0.
    EXPECT_EQ(zidmdyd(&m, &d, &y, date), 1);
    EXPECT_EQ(m, -7);  // not written
    EXPECT_EQ(zwekday(date), 0);
    EXPECT_EQ(zyear(date), 0);
  }
  // A null output pointer gives 2, a code distinct from the one for a bad date.
  EXPECT_EQ(zidmdyd(nullptr, &d, &y, 0), 2);
  EXPECT_EQ(zidmdyd(&m, nullptr, &y, 0), 2);

  struct {
    int month, day, year;
  } bad_parts[] = {{2, 29, 1900}, {2, 30, 2000}, {4, 31, 2001}, {13, 1, 2001}, {0, 1, 2001},
                   {1, 0, 2001},  {1, 32, 2001}, {12, 31, 1581}, {1, 1, 10000}, {1, 1, -2147483647}};
  for (const auto& p : bad_parts) {
    SCOPED_TRACE(std::to_string(p.year) + "-" + std::to_string(p.month) + "-" + std::to_string(p.day));
    EXPECT_EQ(bits(ziddmdy(p.month, p.day, p.year)), kDot);
    EXPECT_EQ(bits(zmdy(p.month, p.day, p.year)), kDot);
  }
  // The valid leap day still builds, so the refusals above come from the checks and not from
  // February itself.
  EXPECT_EQ(ziddmdy(2, 29, 2000), 14669);
  // zmdy takes doubles, so a fractional month, a missing year, NaN and a year too large for an int
  // are each refused with the dot.
  EXPECT_EQ(bits(zmdy(2.5, 1, 2000)), kDot);
  EXPECT_EQ(bits(zmdy(2, 1, host_missing_values['.'])), kDot);
  EXPECT_EQ(bits(zmdy(nan, 1, 2000)), kDot);
  EXPECT_EQ(bits(zmdy(2, 1, 1e300)), kDot);
}

TEST(HostDates, TimeOfDay) {
  // ztimprt reduces seconds into [0, 86400) and keeps fractions. Three days plus 61 s gives 61,
  // and -1 wraps to 86399 rather than staying negative.
  EXPECT_EQ(ztimprt(0), 0);
  EXPECT_EQ(ztimprt(43200.5), 43200.5);
  EXPECT_EQ(ztimprt(86400 * 3 + 61), 61);
  EXPECT_EQ(ztimprt(-1), 86399);
  EXPECT_EQ(ztimprt(-86400), 0);
  // A missing value passes through with its own bit pattern, while infinity becomes the dot.
  EXPECT_EQ(bits(ztimprt(host_missing_values['A'])), bits(host_missing_values['A']));
  EXPECT_EQ(bits(ztimprt(std::numeric_limits<double>::infinity())), kDot);
}

// len is in-out: the buffer's capacity going in and the bytes written coming out. The call returns
// 0 for a full copy and 2 when the text is cut to the capacity. It returns 1 for null text, a
// negative length or a null len.
TEST(HostText, ProductTextIntoSessionEncoding) {
  char out[8];
  // Filling with '#' shows that no byte past the reported length is written.
  std::memset(out, '#', sizeof out);
  int len = 8;
  EXPECT_EQ(wztxcm2s("DATETIME", 8, out, &len), 0);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(std::memcmp(out, "DATETIME", 8), 0);
  std::memset(out, '#', sizeof out);
  len = 4;
  EXPECT_EQ(wztxcm2s("DATETIME", 8, out, &len), 2);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::memcmp(out, "DATE####", 8), 0);
  len = 8;
  EXPECT_EQ(wztxcm2s(nullptr, 3, out, &len), 1);
  EXPECT_EQ(len, 0);
  len = 8;
  EXPECT_EQ(wztxcm2s("ABC", -1, out, &len), 1);
  EXPECT_EQ(wztxcm2s("ABC", 3, out, nullptr), 1);
  len = 8;
  // Empty text is not an error; it returns 0 with len 0.
  EXPECT_EQ(wztxcm2s("", 0, out, &len), 0);
  EXPECT_EQ(len, 0);
}
