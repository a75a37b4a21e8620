// Seasonal cycles (zintsea, zintsea2, zintsea_set, zintsea_calc_nseasons),
// interval multiplication (zintmult) and the name helpers zinticms and
// zintrsimp.
#include <cstring>
#include <string>

#include "calendar_test_util.h"

using caltest::D;
using caltest::I;

namespace {

interval_season_record season_of(const char* name, int32_t nseasons = 0,
                                 interval_season_record* cycle = nullptr) {
  interval_season_record s;
  std::memset(&s, 0, sizeof s);
  s.interval = I(name);
  s.nseasons = nseasons;
  s.cycle = cycle;
  return s;
}

std::string name_of(const interval_record& r) { return std::string(r.name, r.name_length); }

// Expects r to be the interval `name` parses into (kind, unit, multiplier,
// shift and weekend alike).
void expect_interval(const interval_record& r, const char* name) {
  const interval_record want = I(name);
  EXPECT_EQ(r.kind, want.kind) << name << " got " << name_of(r);
  EXPECT_EQ(r.unit, want.unit) << name << " got " << name_of(r);
  EXPECT_EQ(r.multiplier, want.multiplier) << name << " got " << name_of(r);
  EXPECT_EQ(r.shift_minus_one, want.shift_minus_one) << name << " got " << name_of(r);
  EXPECT_EQ(r.workdays, want.workdays) << name;
  EXPECT_EQ(std::memcmp(r.weekend, want.weekend, 7), 0) << name;
  // The name reads back into the same record.
  interval_record again;
  ASSERT_EQ(zintstr(r.name, r.name_length, &again), 0) << name_of(r);
  EXPECT_EQ(again.kind, r.kind);
  EXPECT_EQ(again.multiplier, r.multiplier);
  EXPECT_EQ(again.shift_minus_one, r.shift_minus_one);
  EXPECT_EQ(again.unit, r.unit);
}

bool cleared(const interval_record& r) {
  static const interval_record zero{};
  return std::memcmp(&r, &zero, sizeof r) == 0;
}

}  // namespace

TEST(Season, DefaultCycles) {
  struct {
    const char* name;
    double value;
    int rc;
    const char* cycle;  // null: cleared
    int32_t nseasons;
  } cases[] = {
      {"MONTH", 0, 0, "YEAR", 12},
      {"MONTH5", 0, 1, nullptr, 0},     // January 1961 begins no MONTH5 period
      {"MONTH6", 0, 0, "YEAR", 2},
      {"MONTH12", D(2021, 6, 1), 0, "YEAR", 1},  // computed: every January begins both
      {"DTHOUR", 0, 0, "DTDAY", 24},
      {"HOUR", 0, 0, "DTDAY", 24},
      {"HOUR2", 0, 0, "DTDAY", 12},
      {"HOUR5", 0, 1, nullptr, 0},      // day boundaries are no HOUR5 boundaries
      {"HOUR24", 86400 * 5 + 7, 0, "DTDAY", 1},
      {"MINUTE15", 0, 0, "DTHOUR", 4},
      {"MINUTE7", 0, 1, nullptr, 0},
      {"SECOND", 0, 0, "DTMINUTE", 60},
      {"SECOND30", 0, 0, "DTMINUTE", 2},
      {"DAY", 0, 0, "WEEK", 7},
      {"DTDAY", 0, 0, "DTWEEK", 7},
      {"DAY2", D(2021, 1, 6), 1, nullptr, 0},
      {"WEEKDAY", 0, 0, "WEEK", 5},
      {"WEEKDAY17W", 0, 0, "WEEK", 5},
      {"WEEKDAY7W", 0, 0, "WEEK", 6},
      {"WEEKDAY7W3", 0, 0, "WEEK", 6},  // whatever the multiplier is
      {"WEEK", 0, 0, "YEAR", 52},
      {"WEEK2", 0, 0, "YEAR", 26},
      {"WEEK13", 0, 0, "YEAR", 4},
      {"WEEKV", 0, 0, "YEARV", 52},
      {"TENDAY", 0, 0, "YEAR", 36},
      {"TENDAY9", 0, 0, "YEAR", 4},
      {"TENDAY36", D(2021, 3, 5), 0, "YEAR", 1},
      {"SEMIMONTH", 0, 0, "YEAR", 24},
      {"QTR", 0, 0, "YEAR", 4},
      {"QTR.2", 0, 0, "YEAR", 4},
      {"QTR3", 0, 1, nullptr, 0},
      {"SEMIYEAR", 0, 0, "YEAR", 2},
      {"YEAR", 0, 0, "YEAR", 1},
      {"YEAR2", 0, 1, nullptr, 0},
      {"YEARV", 0, 0, "YEARV", 1},
      {"R445MON", 0, 0, "R445YR", 12},
      {"R454QTR", 0, 0, "R454YR", 4},
      {"R544YR", 0, 0, "R544YR", 1},
      {"DTMONTH", 0, 0, "DTYEAR", 12},
      {"OBS5", 0, 1, nullptr, 0},
      {"OBS", 0, 1, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const interval_record r = I(c.name);
    interval_record cycle;
    std::memset(&cycle, 0x5A, sizeof cycle);
    int32_t n = -7;
    EXPECT_EQ(zintsea(&r, &cycle, &n, c.value), c.rc);
    EXPECT_EQ(n, c.nseasons);
    if (c.cycle)
      expect_interval(cycle, c.cycle);
    else
      EXPECT_TRUE(cleared(cycle));
  }
}

TEST(Season, BadArguments) {
  const interval_record r = I("MONTH");
  interval_record cycle;
  int32_t n = 0;
  EXPECT_EQ(zintsea(nullptr, &cycle, &n, 0), 2);
  EXPECT_EQ(zintsea(&r, nullptr, &n, 0), 2);
  EXPECT_EQ(zintsea(&r, &cycle, nullptr, 0), 2);
  interval_record none{};
  EXPECT_EQ(zintsea(&none, &cycle, &n, 0), 2);
  interval_season_record s{};
  EXPECT_EQ(zintsea2(&s, &cycle, &n, 0), 2);
  EXPECT_EQ(zintsea_set(nullptr, nullptr, nullptr, 0), 2);
  EXPECT_EQ(zintsea_set(&s, nullptr, nullptr, 0), 2);
}

TEST(Season, SeasonRecordRules) {
  struct {
    const char* name;
    int32_t requested;
    const char* cycle;
    int32_t nseasons;
  } cases[] = {
      {"WEEK", 0, "YEAR", 52},   {"WEEK", 53, "YEAR", 53}, {"WEEK", 52, "YEAR", 52},
      {"WEEKV", 0, "YEARV", 53}, {"WEEKV", 52, "YEARV", 52},
      {"WEEK2", 53, "YEAR", 26},  // only a plain week has a 53rd season
      {"OBS5", 0, "OBS5", 1},    {"OBS", 0, "OBS1", 1},
      {"MONTH", 53, "YEAR", 12},  // a request means nothing to other kinds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " requested " + std::to_string(c.requested));
    const interval_season_record s = season_of(c.name);
    interval_record cycle;
    int32_t n = c.requested;
    EXPECT_EQ(zintsea2(&s, &cycle, &n, 0), 0);
    EXPECT_EQ(n, c.nseasons);
    expect_interval(cycle, c.cycle);
  }
  // The record itself may receive its cycle.
  interval_season_record s = season_of("MONTH");
  int32_t n = 0;
  EXPECT_EQ(zintsea2(&s, &s.interval, &n, 0), 0);
  expect_interval(s.interval, "YEAR");
  EXPECT_EQ(n, 12);
}

TEST(Season, CountsOfACycle) {
  struct {
    const char* season;
    const char* cycle;
    int32_t requested;
    double value;
    int rc;
    int32_t count;
  } cases[] = {
      {"MONTH", "YEAR", 0, D(2021, 5, 5), 0, 12},
      {"MONTH", "QTR", 0, D(2021, 5, 5), 0, 3},
      {"DAY", "WEEK", 0, D(2021, 5, 5), 0, 7},
      {"DAY", "MONTH", 0, D(2021, 2, 5), 0, 28},
      {"HOUR", "DTDAY", 0, 86400 * 100 + 5, 0, 24},
      {"MONTH5", "YEAR", 0, D(2021, 5, 5), 1, 0},
      {"DAY", "YEAR", 0, D(2021, 5, 5), 1, 0},  // 365 is more than a cycle may hold
      // Sunday-week year 2008 has 53 weeks, 2009 has 52.
      {"WEEK", "YEAR", 0, D(2008, 6, 1), 0, 52},
      {"WEEK", "YEAR", 53, D(2008, 6, 1), 0, 53},
      {"WEEK", "YEAR", 53, D(2009, 6, 1), 0, 52},
      {"WEEK2", "YEAR", 0, D(2009, 6, 1), 0, 26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.season) + " in " + c.cycle);
    const interval_season_record s = season_of(c.season, c.requested);
    const interval_record cycle = I(c.cycle);
    int32_t out = -1;
    EXPECT_EQ(zintsea_calc_nseasons(&s, &cycle, &out, c.value), c.rc);
    EXPECT_EQ(out, c.count);
  }
}

TEST(Season, SettingTheCycle) {
  // No request: the defaults.
  {
    interval_season_record cycle{};
    interval_season_record s = season_of("MONTH", 0, &cycle);
    EXPECT_EQ(zintsea_set(&s, nullptr, nullptr, 0), 0);
    expect_interval(cycle.interval, "YEAR");
    EXPECT_EQ(s.nseasons, 12);
  }
  // A count alone: the interval multiplied by it, given its simplest name.
  {
    interval_season_record cycle{};
    interval_season_record s = season_of("MONTH", 0, &cycle);
    int32_t n = 12;
    EXPECT_EQ(zintsea_set(&s, nullptr, &n, 0), 0);
    expect_interval(cycle.interval, "YEAR");
    EXPECT_EQ(s.nseasons, 12);
    n = 4;
    EXPECT_EQ(zintsea_set(&s, nullptr, &n, 0), 0);
    expect_interval(cycle.interval, "MONTH4");
    EXPECT_EQ(s.nseasons, 4);
    n = 1;
    EXPECT_EQ(zintsea_set(&s, nullptr, &n, 0), 0);
    expect_interval(cycle.interval, "MONTH");
    EXPECT_EQ(s.nseasons, 1);
  }
  // A cycle name, in any case; the name comes back upper-cased.
  {
    interval_season_record cycle{};
    interval_season_record s = season_of("MONTH", 0, &cycle);
    const interval_record wanted = I("qtr");
    EXPECT_EQ(zintsea_set(&s, &wanted, nullptr, D(2021, 5, 5)), 0);
    EXPECT_EQ(name_of(cycle.interval), "QTR");
    EXPECT_EQ(s.nseasons, 3);
    EXPECT_EQ(name_of(wanted), "qtr");  // the caller's record is not touched
  }
  // A name and a count that agree, and that do not.
  {
    interval_season_record cycle{};
    interval_season_record s = season_of("MONTH", 0, &cycle);
    const interval_record year = I("YEAR");
    int32_t n = 12;
    EXPECT_EQ(zintsea_set(&s, &year, &n, 0), 0);
    n = 10;
    EXPECT_EQ(zintsea_set(&s, &year, &n, 0), 2);
  }
  // An OBS cycle gives the count.
  {
    interval_season_record cycle{};
    interval_season_record s = season_of("MONTH", 0, &cycle);
    const interval_record obs = I("OBS6");
    EXPECT_EQ(zintsea_set(&s, &obs, nullptr, 0), 0);
    expect_interval(cycle.interval, "SEMIYEAR");
    EXPECT_EQ(s.nseasons, 6);
    int32_t n = 5;
    EXPECT_EQ(zintsea_set(&s, &obs, &n, 0), 2);
  }
  // The record's own count and cycle are the request when none is given.
  {
    interval_season_record cycle{};
    cycle.interval = I("year");
    interval_season_record s = season_of("MONTH", 12, &cycle);
    EXPECT_EQ(zintsea_set(&s, nullptr, nullptr, 0), 0);
    EXPECT_EQ(name_of(cycle.interval), "YEAR");
    EXPECT_EQ(s.nseasons, 12);
    s.nseasons = 7;
    EXPECT_EQ(zintsea_set(&s, nullptr, nullptr, 0), 2);
  }
  // 53 weeks asked of a year that has them, and of one that has not.
  {
    interval_season_record cycle{};
    interval_season_record s = season_of("WEEK", 0, &cycle);
    const interval_record year = I("YEAR");
    int32_t n = 53;
    EXPECT_EQ(zintsea_set(&s, &year, &n, D(2008, 6, 1)), 0);
    EXPECT_EQ(s.nseasons, 53);
    n = 53;
    EXPECT_EQ(zintsea_set(&s, &year, &n, D(2009, 6, 1)), 2);
  }
  // Without a cycle record of its own, a scratch record stands in.
  {
    interval_season_record s = season_of("DAY");
    EXPECT_EQ(zintsea_set(&s, nullptr, nullptr, 0), 0);
    EXPECT_EQ(s.nseasons, 7);
  }
}

TEST(Season, NamesFromKinds) {
  interval_record r;
  EXPECT_EQ(zinticms(ZINT_MONTH, 3, 2, &r), 0);
  EXPECT_EQ(name_of(r), "MONTH3.2");
  expect_interval(r, "MONTH3.2");
  EXPECT_EQ(zinticms(ZINT_MONTH, -1, 0, &r), 1);
  EXPECT_EQ(zinticms(ZINT_MONTH, 0, -1, &r), 2);
  EXPECT_EQ(zinticms(ZINT_R445YR, 0, 0, &r), 103);
  EXPECT_EQ(zinticms(ZINT_CUSTOM, 0, 0, &r), 103);
  EXPECT_EQ(zinticms(ZINT_SEMIMONTH, 0, 0, &r), 0);
  EXPECT_EQ(name_of(r), "SEMIMON");
  EXPECT_EQ(zinticms(ZINT_WEEK, 2, 3, &r), 0);
  expect_interval(r, "WEEK2.3");
  EXPECT_EQ(zinticms(ZINT_MONTH, 40000, 0, &r), 1);  // the parser's code: multiplier too large
  EXPECT_EQ(zinticms(ZINT_MONTH, 1, 2, &r), 2);      // shift beyond one month
  EXPECT_EQ(zinticms(ZINT_MONTH, 1, 0, nullptr), ZINT_E_NULL);
}

TEST(Season, SimplifyingRetailAndIsoIntervals) {
  struct {
    const char* name;
    int rc;
    const char* becomes;
  } cases[] = {
      {"R445MON12", 0, "R445YR"},  {"R454MON6", 0, "R454QTR2"}, {"R544MON24", 0, "R544YR2"},
      {"R445MON5", 0, "R445MON5"}, {"R544QTR8", 0, "R544YR2"},  {"R454QTR3", 0, "R454QTR3"},
      {"WEEKV104", 0, "YEARV2"},   {"WEEKV53", 0, "YEARV"},     {"WEEKV3", 0, "WEEKV3"},
      {"R445YR2", 0, "R445YR2"},   {"YEARV", 0, "YEARV"},       {"MONTH12", 1, "MONTH12"},
      {"DAY", 1, "DAY"},
      // A retail shift counts months in every retail kind.
      {"R445MON12.3", 0, "R445YR.3"},
      // A WEEKV shift counts days, a YEARV shift weeks.
      {"WEEKV104.8", 0, "YEARV2.2"},
      {"WEEKV104.3", 0, "WEEKV104.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    interval_record r = I(c.name);
    EXPECT_EQ(zintrsimp(&r), c.rc);
    expect_interval(r, c.becomes);
  }
  EXPECT_EQ(zintrsimp(nullptr), 2);
}

TEST(Season, Multiplying) {
  struct {
    const char* name;
    int k;
    int flags;
    const char* product;
  } cases[] = {
      {"MONTH3", 4, 0, "YEAR"},
      {"MONTH", 12, 0, "YEAR"},
      {"MONTH", 12, 8, "MONTH12"},  // no fit
      {"MONTH", 12, 12, "MONTH12"},
      {"MONTH", 6, 0, "SEMIYEAR"},
      {"MONTH", 5, 0, "MONTH5"},
      {"QTR", 2, 0, "SEMIYEAR"},
      {"DAY", 7, 0, "DAY7"},        // days are counted from a Friday, weeks from a Sunday
      {"HOUR", 24, 0, "DTDAY"},
      {"R445MON", 3, 0, "R445QTR"},
      {"R445MON", 12, 0, "R445YR"},
      {"WEEK", 52, 0, "YEAR"},
      {"WEEK", 53, 0, "YEAR"},
      {"WEEK", 104, 0, "YEAR2"},
      {"WEEK", 52, 4, "WEEK52"},    // weeks kept as weeks
      {"WEEKV", 53, 0, "YEARV"},
      {"WEEKV", 106, 0, "YEARV2"},
      {"WEEKV", 2, 0, "WEEKV2"},
      {"OBS", 3, 0, "OBS3"},
      // The unit, the weekend and the shift are kept.
      {"DTMONTH", 2, 0, "DTMONTH2"},
      {"DTMONTH", 12, 0, "DTYEAR"},
      {"WEEKDAY67W", 3, 0, "WEEKDAY67W3"},
      {"QTR.2", 4, 0, "YEAR.2"},
      {"QTR.2", 2, 0, "SEMIYEAR.2"},
      {"WEEK.4", 2, 0, "WEEK2.4"},
      {"WEEK.4", 52, 0, "WEEK52.4"},  // a shifted week makes no year
      {"DTWEEK", 52, 0, "DTYEAR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " x " + std::to_string(c.k) + " flags " +
                 std::to_string(c.flags));
    const interval_season_record src = season_of(c.name, 9);
    interval_season_record target;
    std::memset(&target, 0x33, sizeof target);
    target.cycle = nullptr;
    EXPECT_EQ(zintmult(&src, c.k, &target, c.flags), 0);
    expect_interval(target.interval, c.product);
    EXPECT_EQ(target.nseasons, 0);
    EXPECT_EQ(target.cycle, nullptr);
  }
}

TEST(Season, MultiplyingRefusals) {
  const interval_season_record src = season_of("MONTH");
  interval_season_record target{};
  EXPECT_EQ(zintmult(nullptr, 2, &target, 0), 2);
  EXPECT_EQ(zintmult(&src, 2, nullptr, 0), 2);
  EXPECT_EQ(zintmult(&src, 0, &target, 0), 2);
  EXPECT_EQ(zintmult(&src, 40000, &target, 0), 2);  // beyond the largest multiplier
  // In place.
  interval_season_record s = season_of("MONTH3");
  EXPECT_EQ(zintmult(&s, 2, &s, 0), 0);
  expect_interval(s.interval, "SEMIYEAR");
}

TEST(Season, MultiplyingWithCycles) {
  // Rule 1: the product's own default cycle.
  {
    const interval_season_record src = season_of("MONTH");
    interval_season_record cycle{};
    interval_season_record target{};
    target.cycle = &cycle;
    EXPECT_EQ(zintmult(&src, 3, &target, 1), 0);
    expect_interval(target.interval, "QTR");
    expect_interval(cycle.interval, "YEAR");
    EXPECT_EQ(target.nseasons, 4);
  }
  // Rule 2: the source's cycle multiplied too, with the source's count.
  {
    interval_season_record src_cycle = season_of("YEAR", 1);
    const interval_season_record src = season_of("MONTH", 12, &src_cycle);
    interval_season_record cycle{};
    interval_season_record target{};
    target.cycle = &cycle;
    EXPECT_EQ(zintmult(&src, 2, &target, 2), 0);
    expect_interval(target.interval, "MONTH2");
    expect_interval(cycle.interval, "YEAR2");
    EXPECT_EQ(target.nseasons, 12);
    EXPECT_EQ(cycle.cycle, nullptr);  // the target's cycle keeps its own pointer
  }
  // Any other rule: the source's cycle, the count divided.
  {
    interval_season_record src_cycle = season_of("YEAR", 1);
    const interval_season_record src = season_of("MONTH", 12, &src_cycle);
    interval_season_record cycle{};
    interval_season_record target{};
    target.cycle = &cycle;
    EXPECT_EQ(zintmult(&src, 2, &target, 0), 0);
    expect_interval(cycle.interval, "YEAR");
    EXPECT_EQ(target.nseasons, 6);
    // Without a source cycle the source's default stands in.
    const interval_season_record bare = season_of("MONTH");
    EXPECT_EQ(zintmult(&bare, 3, &target, 0), 0);
    expect_interval(cycle.interval, "YEAR");
    EXPECT_EQ(target.nseasons, 4);
  }
}
