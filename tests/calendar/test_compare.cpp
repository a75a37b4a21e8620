// Comparing intervals (zintc).
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "calendar_test_util.h"

using caltest::I;

namespace {

// Table rows use X to mark an expected missing result. No real expected ratio equals it, so the
// loop can tell these rows apart and check them with EXPECT_DOT instead of by equality.
constexpr double X = -9e99;  // expected: the ordinary missing value

}  // namespace

TEST(Compare, Table) {
  struct {
    const char* a;
    const char* b;
    double expect;
  } cases[] = {
      // same kind and shift: multipliers alone
      {"YEAR", "YEAR", 0},
      {"MONTH6", "MONTH2", 3},
      {"MONTH2", "MONTH6", -3},
      {"MONTH3", "MONTH2", X},
      {"OBS3", "OBS", 3},
      {"WEEK", "WEEK2", -2},
      {"YEARV2", "YEARV", 2},
      // months
      {"YEAR", "MONTH", 12},
      {"MONTH", "YEAR", -12},
      {"QTR", "MONTH3", 0},
      {"YEAR", "QTR.2", X},
      {"QTR.2", "MONTH", 3},
      {"QTR.2", "MONTH3.2", 0},
      {"YEAR", "QTR", 4},
      {"YEAR.4", "QTR", 4},       // April is a quarter boundary
      {"YEAR.3", "QTR", X},
      {"SEMIYEAR", "YEAR", -2},
      {"MONTH", "TENDAY", 3},
      {"QTR", "SEMIMONTH", 6},
      {"MONTH", "DAY", 1},        // a varying number of days
      {"MONTH", "DAY2", X},
      {"MONTH", "HOUR", 1},
      {"MONTH", "HOUR5", X},      // 5 hours do not divide a day
      {"MONTH", "MINUTE30", 1},
      {"MONTH", "SECOND7", X},
      {"MONTH", "WEEK", X},
      {"MONTH", "WEEKDAY", X},
      {"MONTH", "WEEKV", X},
      {"MONTH", "R445MON", X},
      {"MONTH", "YEARV", X},
      // tendays and half months
      {"TENDAY", "MONTH", -3},
      {"TENDAY3", "QTR", -3},
      {"TENDAY", "YEAR", -36},
      {"TENDAY", "SEMIMONTH", X},
      {"TENDAY", "DAY", 1},
      {"TENDAY", "R454MON", X},
      {"SEMIMONTH", "YEAR", -24},
      {"SEMIMONTH2", "MONTH", 0},
      {"SEMIMONTH", "TENDAY", X},
      {"SEMIMONTH", "HOUR", 1},
      // time kinds
      {"HOUR", "DAY", -24},
      {"SECOND", "MINUTE", -60},
      {"MINUTE", "SECOND", 60},
      {"HOUR", "WEEK", -168},
      {"HOUR", "TENDAY", -240},
      {"HOUR", "MONTH", -1},
      {"HOUR5", "MONTH", X},
      {"MINUTE", "WEEKDAY", -1},
      {"HOUR", "WEEKV", X},
      {"HOUR", "R445YR", X},
      // days
      {"DAY", "SECOND", 86400},
      {"DAY", "MINUTE", 1440},
      {"DAY", "HOUR", 24},
      {"DAY", "WEEK", -7},
      {"DAY7", "WEEK", X},
      {"DAY", "WEEKDAY", -1},
      {"DAY2", "WEEKDAY", X},
      {"DAY", "YEAR", -1},
      {"DAY3.2", "YEAR", X},
      {"DAY", "R445MON", X},
      {"DAY", "YEARV", X},
      // working days
      {"WEEKDAY", "DAY", 1},
      {"WEEKDAY", "DAY2", X},
      {"WEEKDAY", "HOUR", 1},
      {"WEEKDAY", "HOUR5", X},
      {"WEEKDAY", "SECOND", 1},
      {"WEEKDAY", "WEEKDAY2", -2},
      {"WEEKDAY", "WEEKDAY7W", X},
      {"WEEKDAY", "WEEK", -5},
      {"WEEKDAY7W", "WEEK", -6},
      {"WEEKDAY56W", "WEEK", -5},
      {"WEEKDAY3", "WEEK", X},    // three working days do not make up weeks
      {"WEEKDAY", "MONTH", X},
      // weeks
      {"WEEK", "DAY", 7},
      {"WEEK", "HOUR", 168},
      {"WEEK", "SECOND", 604800},
      {"WEEK", "WEEKDAY", 5},
      {"WEEK", "WEEKDAY7W", 6},
      {"WEEK", "WEEKDAY2", X},
      {"WEEK", "WEEK.2", X},
      {"WEEK", "WEEKV", X},
      {"WEEK", "MONTH", X},
      {"WEEKV", "DAY", 7},
      {"WEEKV", "WEEK", X},
      {"WEEKV", "WEEKV2", -2},
      {"WEEKV", "WEEKV.2", X},
      {"WEEKV", "YEARV", X},
      {"WEEKV", "R445MON", X},
      // ISO-week years and retail calendars
      {"YEARV", "WEEKV", X},
      {"YEARV", "YEARV.2", X},
      {"YEARV", "DAY", 364},
      {"YEARV", "R445YR", 0},
      {"YEARV2", "R445YR", 2},
      {"YEARV", "R445YR2", -2},
      {"YEARV", "R454MON12", 0},
      {"YEARV", "R445MON", X},
      {"YEARV.2", "R445YR", X},
      {"YEARV", "R445YR.2", X},
      {"YEARV", "MONTH", X},
      {"R445YR", "YEARV", 0},
      {"R445QTR4", "YEARV", 0},
      {"R445YR2", "YEARV", 2},
      {"R445YR", "YEARV2", -2},
      {"R445MON", "YEARV", X},
      {"R445YR", "R445MON", 12},
      {"R445MON", "R445QTR", -3},
      {"R445QTR", "R454MON", X},
      {"R445YR", "R454MON", X},
      {"R445MON", "DAY", 1},
      {"R445MON", "HOUR", 1},
      {"R445MON", "WEEKDAY", X},
      {"R445MON", "WEEK", X},
      {"R445MON", "MONTH", X},
  };
  for (const auto& c : cases) {
    // The pair's names label any failure, so the failing row can be found among the many cases
    // checked by this one loop.
    SCOPED_TRACE(std::string(c.a) + " against " + c.b);
    const interval_record a = I(c.a), b = I(c.b);
    const double got = zintc(&a, &b);
    // An exact compare with X is enough here, since X is a plain constant copied into the table
    // and never computed.
    if (c.expect == X)
      EXPECT_DOT(got);
    else
      EXPECT_EQ(got, c.expect);
  }
}

// Custom kinds compare only with custom kinds of the same name, ignoring case. NONE, and OBS
// against any other kind, give missing in either order, although OBS3 against OBS gives 3 in the
// table. A null record on either side also gives missing.
TEST(Compare, CustomAndUncomparableKinds) {
  // Value-initialising with {} zeroes every field not set below, so the three records differ only
  // in their names.
  interval_record fiscal{}, fiscal_lower{}, promo{};
  // Kind, unit and multiplier are set alike on all three, so any difference in zintc's result
  // comes from the name alone.
  for (interval_record* r : {&fiscal, &fiscal_lower, &promo}) {
    r->kind = ZINT_CUSTOM;
    r->unit = 'd';
    r->multiplier = 1;
  }
  std::strcpy(fiscal.name, "FISCAL");
  fiscal.name_length = 6;
  std::strcpy(fiscal_lower.name, "fiscal");
  fiscal_lower.name_length = 6;
  std::strcpy(promo.name, "PROMO");
  promo.name_length = 5;
  EXPECT_EQ(zintc(&fiscal, &fiscal_lower), 0);  // names compare without regard to case
  EXPECT_DOT(zintc(&fiscal, &promo));
  const interval_record month = I("MONTH"), none = I("NONE"), obs = I("OBS");
  EXPECT_DOT(zintc(&fiscal, &month));
  EXPECT_DOT(zintc(&month, &fiscal));
  EXPECT_DOT(zintc(&none, &month));  // kinds without a comparison
  EXPECT_DOT(zintc(&month, &obs));
  EXPECT_DOT(zintc(&obs, &month));
  // Both argument positions are checked with null, since either side may be the one missing.
  EXPECT_DOT(zintc(nullptr, &month));
  EXPECT_DOT(zintc(&month, nullptr));
}
