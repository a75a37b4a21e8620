// Season-aware advancing and counting over 52- and 53-week years (zintyrse,
// zidywdds, zintnx_seas, zintck_seas) and whole intervals from a position
// (zintck3).
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calendar_test_util.h"
#include "common/reference_csv.h"

using caltest::D;
using caltest::I;

namespace {

// Every byte of the record is zeroed before the three fields are set, so anything else in it reads
// as zero. The cycle is only pointed to, so the record passed as cycle must outlive the returned
// copy.
interval_season_record season_of(const char* name, int32_t nseasons = 0,
                                 interval_season_record* cycle = nullptr) {
  interval_season_record s;
  std::memset(&s, 0, sizeof s);
  s.interval = I(name);
  s.nseasons = nseasons;
  s.cycle = cycle;
  return s;
}

// One line of the reference file, with its fifteen numbers in column order. The tests take d, n
// and e as inputs (a date, an advance count and an end date) and compare the library's results
// with the other columns.
struct oracle_row {
  double d, n, e, sw_year, sw_week, sw_day, yr_start, yr_next, sea_nx, sea_ck, yr_nx, yr_ck,
      v52_nx, v53_nx, v_ck;
};

std::vector<oracle_row> read_oracle() {
  std::vector<oracle_row> rows;
  for (reference_line l : reference_lines("calendar2_season52.csv")) {
    std::string& line = l.text;
    // The stream's extraction operator stops at whitespace, so turning commas into spaces lets it
    // read the comma-separated columns in order.
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream s(line);
    oracle_row r;
    s >> r.d >> r.n >> r.e >> r.sw_year >> r.sw_week >> r.sw_day >> r.yr_start >> r.yr_next >>
        r.sea_nx >> r.sea_ck >> r.yr_nx >> r.yr_ck >> r.v52_nx >> r.v53_nx >> r.v_ck;
    // A line that fails to yield all fifteen numbers leaves the stream failed, so it is skipped
    // rather than stored as a partial row.
    if (s) rows.push_back(r);
  }
  // If the file is missing or mostly unreadable, this fails the test; otherwise the loops below
  // would pass while checking no rows at all.
  EXPECT_GT(rows.size(), 500u);
  return rows;
}

}  // namespace

// zintyrse returns the start of the Sunday-week year that holds the date, and writes that year's
// number and the start of the next year.
TEST(Season52, SundayWeekYearsFromTheOracle) {
  for (const oracle_row& r : read_oracle()) {
    SCOPED_TRACE("date " + std::to_string(r.d));
    int year = 0;
    double next = 0;
    EXPECT_EQ(zintyrse(&year, &next, r.d), r.yr_start);
    EXPECT_EQ(year, r.sw_year);
    EXPECT_EQ(next, r.yr_next);

    double y, w, d;
    ASSERT_EQ(zidywdds(53, &y, &w, &d, r.d), 0);
    EXPECT_EQ(y, r.sw_year);
    EXPECT_EQ(w, r.sw_week);
    EXPECT_EQ(d, r.sw_day);
    // Mode 1 reports week 53 as week 1 of the next year, mode 52 as week 52.
    ASSERT_EQ(zidywdds(1, &y, &w, &d, r.d), 0);
    EXPECT_EQ(y, r.sw_week == 53 ? r.sw_year + 1 : r.sw_year);
    EXPECT_EQ(w, r.sw_week == 53 ? 1 : r.sw_week);
    ASSERT_EQ(zidywdds(52, &y, &w, &d, r.d), 0);
    EXPECT_EQ(y, r.sw_year);
    EXPECT_EQ(w, r.sw_week == 53 ? 52 : r.sw_week);
  }
}

TEST(Season52, WeekSeasonsFromTheOracle) {
  // The cycle given, and the cycle left for the library to find: the same.
  interval_season_record year = season_of("YEAR", 1);
  const interval_season_record with_cycle = season_of("WEEK", 52, &year);
  const interval_season_record without = season_of("WEEK");
  const interval_season_record years = season_of("YEAR");
  for (const oracle_row& r : read_oracle()) {
    SCOPED_TRACE("date " + std::to_string(r.d) + " n " + std::to_string(r.n));
    EXPECT_EQ(zintnx_seas(&with_cycle, nullptr, r.d, r.n), r.sea_nx);
    EXPECT_EQ(zintnx_seas(&without, nullptr, r.d, r.n), r.sea_nx);
    EXPECT_EQ(zintck_seas(&with_cycle, nullptr, r.d, r.e), r.sea_ck);
    EXPECT_EQ(zintck_seas(&without, nullptr, r.d, r.e), r.sea_ck);
    // A YEAR season that gets a WEEK record as its second argument is expected to follow the
    // Sunday-week years in the oracle's yr columns, not calendar years.
    EXPECT_EQ(zintnx_seas(&years, &with_cycle, r.d, r.n), r.yr_nx);
    EXPECT_EQ(zintnx_seas(&years, &without, r.d, r.n), r.yr_nx);
    EXPECT_EQ(zintck_seas(&years, &without, r.d, r.e), r.yr_ck);
  }
}

TEST(Season52, IsoWeekSeasonsFromTheOracle) {
  interval_season_record iso_year = season_of("YEARV", 1);
  const interval_season_record k52 = season_of("WEEKV", 52, &iso_year);
  const interval_season_record k53 = season_of("WEEKV", 53, &iso_year);
  const interval_season_record defaulted = season_of("WEEKV");  // 53 seasons unless 52 is asked
  for (const oracle_row& r : read_oracle()) {
    SCOPED_TRACE("date " + std::to_string(r.d) + " n " + std::to_string(r.n));
    EXPECT_EQ(zintnx_seas(&k52, nullptr, r.d, r.n), r.v52_nx);
    EXPECT_EQ(zintnx_seas(&k53, nullptr, r.d, r.n), r.v53_nx);
    // Left at zero, the WEEKV count must give the 53-season answers.
    EXPECT_EQ(zintnx_seas(&defaulted, nullptr, r.d, r.n), r.v53_nx);
    EXPECT_EQ(zintck_seas(&k52, nullptr, r.d, r.e), r.v_ck);
  }
}

TEST(Season52, WorkedExamples) {
  int year = 0;
  double next = 0;
  EXPECT_EQ(zintyrse(&year, &next, D(2010, 1, 3)), D(2010, 1, 3));  // a Sunday
  EXPECT_EQ(year, 2010);
  // 2 January 2010 is a Saturday, so it still belongs to the Sunday-week year that began on 4
  // January 2009.
  EXPECT_EQ(zintyrse(&year, &next, D(2010, 1, 2)), D(2009, 1, 4));
  EXPECT_EQ(year, 2009);
  EXPECT_EQ(next, D(2010, 1, 3));

  // The Sunday-week year 2008 began on 30 December 2007 and has 53 weeks:
  // its 53rd week begins on Sunday 28 December 2008.
  double y, w, d;
  zidywdds(1, &y, &w, &d, D(2008, 12, 30));
  EXPECT_EQ(y, 2009);
  EXPECT_EQ(w, 1);
  zidywdds(52, &y, &w, &d, D(2008, 12, 30));
  EXPECT_EQ(w, 52);
  zidywdds(53, &y, &w, &d, D(2008, 12, 30));
  EXPECT_EQ(y, 2008);
  EXPECT_EQ(w, 53);
  EXPECT_EQ(d, 3);  // a Tuesday

  interval_season_record cycle = season_of("YEAR", 1);
  const interval_season_record week = season_of("WEEK", 52, &cycle);
  // With 52 seasons, week 53 of 2008 and week 1 of 2009 form one season, which starts on 28
  // December 2008.
  EXPECT_EQ(zintnx_seas(&week, nullptr, D(2008, 12, 30), 0), D(2008, 12, 28));
  EXPECT_EQ(zintnx_seas(&week, nullptr, D(2009, 1, 6), 0), D(2008, 12, 28));  // week 1 of 2009
  EXPECT_EQ(zintnx_seas(&week, nullptr, D(2008, 12, 30), 1), D(2009, 1, 11));  // week 2 of 2009
  EXPECT_EQ(zintck_seas(&week, nullptr, D(2008, 12, 17), D(2008, 12, 24)), 1);  // weeks 51, 52
  // Both dates lie in that merged season, so no boundary is crossed.
  EXPECT_EQ(zintck_seas(&week, nullptr, D(2008, 12, 30), D(2009, 1, 7)), 0);   // weeks 53, 1

  // Asked for 53 seasons, every week is its own season.
  const interval_season_record week53 = season_of("WEEK", 53, &cycle);
  // With 53 seasons, week 1 of 2009 is its own season, so it starts on 4 January.
  EXPECT_EQ(zintnx_seas(&week53, nullptr, D(2009, 1, 6), 0), D(2009, 1, 4));
  EXPECT_EQ(zintck_seas(&week53, nullptr, D(2008, 12, 30), D(2009, 1, 7)), 1);
}

TEST(Season52, MultipliedWeeksAndDatetimes) {
  // Two-week seasons, 26 a year: a date in week 3 is in the season that
  // begins with week 3, and the next season begins with week 5.
  interval_season_record cycle = season_of("YEAR", 1);
  const interval_season_record two = season_of("WEEK2", 26, &cycle);
  // Sunday-week year 2021 began on Sunday 3 January 2021.
  EXPECT_EQ(zintnx_seas(&two, nullptr, D(2021, 1, 20), 0), D(2021, 1, 17));
  EXPECT_EQ(zintnx_seas(&two, nullptr, D(2021, 1, 20), 1), D(2021, 1, 31));
  // The seasons start on 3, 17 and 31 January, so two boundaries are crossed.
  EXPECT_EQ(zintck_seas(&two, nullptr, D(2021, 1, 3), D(2021, 1, 31)), 2);

  // A datetime week: the same seasons in seconds.
  interval_season_record dtcycle = season_of("DTYEAR", 1);
  const interval_season_record dtweek = season_of("DTWEEK", 52, &dtcycle);
  // The values are day numbers times 86400 seconds. One hour into 30 December is still in the
  // merged week 53 season, so one step lands on midnight of 11 January, as in the date case.
  EXPECT_EQ(zintnx_seas(&dtweek, nullptr, D(2008, 12, 30) * 86400 + 3600, 1), D(2009, 1, 11) * 86400);
  EXPECT_EQ(zintck_seas(&dtweek, nullptr, D(2008, 12, 30) * 86400, D(2009, 1, 7) * 86400 + 5), 0);
}

TEST(Season52, OtherIntervalsAdvanceAsUsual) {
  const interval_season_record month = season_of("MONTH", 12);
  EXPECT_EQ(zintnx_seas(&month, nullptr, D(2021, 5, 17), 2), D(2021, 7, 1));
  // The count crosses the starts of June through January: eight boundaries.
  EXPECT_EQ(zintck_seas(&month, nullptr, D(2021, 5, 17), D(2022, 1, 1)), 8);
  // YEAR without a week record: plain years.
  const interval_season_record year = season_of("YEAR");
  EXPECT_EQ(zintnx_seas(&year, nullptr, D(2021, 5, 17), 1), D(2022, 1, 1));
  // With no season record, the result is the host's missing value.
  EXPECT_TRUE(host_is_missing(zintnx_seas(nullptr, nullptr, 0, 0)));
  interval_season_record cycle = season_of("YEAR", 1);
  const interval_season_record week = season_of("WEEK", 52, &cycle);
  // A missing input date or end value gives a missing result instead of a number.
  EXPECT_TRUE(host_is_missing(zintnx_seas(&week, nullptr, caltest::dot(), 0)));
  EXPECT_TRUE(host_is_missing(zintck_seas(&week, nullptr, D(2020, 1, 1), caltest::dot())));
}

// zintck3 counts whole intervals measured from the first position, not boundaries crossed. A month
// that starts on 31 January ends on the last day of February, so 29 February 2000 completes one
// month and 28 February does not.
TEST(Season52, WholeIntervalsFromAPosition) {
  struct {
    const char* name;
    double a, b, expect;
  } cases[] = {
      {"MONTH", D(2000, 1, 31), D(2000, 2, 28), 0},
      {"MONTH", D(2000, 1, 31), D(2000, 2, 29), 1},
      {"MONTH", D(2000, 1, 15), D(2000, 2, 14), 0},
      {"MONTH", D(2000, 1, 15), D(2000, 2, 15), 1},
      {"MONTH", D(2000, 1, 15), D(2001, 1, 14), 11},
      {"YEAR", D(2000, 2, 29), D(2001, 2, 28), 1},
      {"YEAR", D(2000, 3, 1), D(2001, 2, 28), 0},
      {"WEEK", D(2021, 1, 6), D(2021, 1, 12), 0},  // Wednesday to Tuesday
      {"WEEK", D(2021, 1, 6), D(2021, 1, 13), 1},
      {"DAY", D(2021, 1, 6), D(2021, 1, 6), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const interval_record r = I(c.name);
    // The same rule holds for other kinds. 29 February 2000 to 28 February 2001 is a whole year.
    // Wednesday to the next Tuesday is not a whole week.
    EXPECT_EQ(zintck3(&r, c.a, c.b), c.expect);
  }
  const interval_record m = I("MONTH");
  EXPECT_TRUE(host_is_missing(zintck3(&m, caltest::dot(), D(2000, 1, 1))));
  EXPECT_TRUE(host_is_missing(zintck3(nullptr, 0, 1)));
}

TEST(Season52, DatesOutsideTheHostRange) {
  double y, w, d;
  // -200000 lies outside the host's date range, so the call returns 1 and sets the year to
  // missing.
  EXPECT_EQ(zidywdds(1, &y, &w, &d, -200000), 1);
  EXPECT_TRUE(host_is_missing(y));
  // A null output pointer is refused with the same code, 1.
  EXPECT_EQ(zidywdds(1, nullptr, &w, &d, 0), 1);
  int year = 7;
  // A missing date gives a missing result and resets the year to 0, so the 7 set above must not
  // survive.
  EXPECT_TRUE(host_is_missing(zintyrse(&year, nullptr, caltest::dot())));
  EXPECT_EQ(year, 0);
}
