// Determining and checking the interval of a series: the vector forms
// (zintdgv, zintdcv), the open-data-set forms reading one BY group
// (zintdgp, zintdcp) and the by-name forms (zintdgd, zintdcd).  Every case
// goes through all three and must give the same answer.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "calendar_test_util.h"
#include "common/open_request.h"
#include "test_series_util.h"
#include "zok/dataset.h"

using caltest::D;
using caltest::I;

namespace {

// Dates count days and datetimes count seconds, so a date becomes a datetime by multiplying by DAY
// and adding an offset in seconds.
constexpr double DAY = 86400, HOUR = 3600;

// The record's name is read by its stored length, not up to a terminator.
std::string name_of(const interval_record& r) { return std::string(r.name, r.name_length); }

// Turns each {year, month, day} triple into a date through D; only the first three entries of each
// inner list are read.
std::vector<double> days(std::initializer_list<std::initializer_list<int>> ymd) {
  std::vector<double> v;
  for (const auto& d : ymd) {
    const int* p = d.begin();
    v.push_back(D(p[0], p[1], p[2]));
  }
  return v;
}

// Dates from `first` to `last` whose weekday (0 = Sunday) is not in `off`.
std::vector<double> working(double first, double last, std::initializer_list<int> off) {
  std::vector<double> v;
  for (double d = first; d <= last; ++d) {
    // Shifting by 5 maps day 0 to 5, Friday, when Sunday is 0; e.g. Monday 1 March 2021 gives 1.
    // Every date used here is after day 0, so the sum stays non-negative and the result stays in
    // 0..6.
    const int wd = static_cast<int>((static_cast<long>(d) + 5) % 7);  // day 0 is a Friday
    bool skip = false;
    // With an empty `off`, nothing is skipped and every date from first to last is kept, as in the
    // daily case.
    for (int o : off) skip = skip || o == wd;
    if (!skip) v.push_back(d);
  }
  return v;
}

// Takes the vector by value and returns it mapped through x * k + plus; with k = DAY and plus = 9
// * HOUR, each date becomes 9:00 on that day.
std::vector<double> scaled(std::vector<double> v, double k, double plus) {
  for (double& x : v) x = x * k + plus;
  return v;
}

// One series run through the vector, open-data-set and by-name forms; the two determination codes
// differ only where the vector form turns down the series as a whole.
struct series_case {
  const char* what;
  std::vector<double> values;
  const char* check_with;  // interval for the check
  int check;               // its code
  const char* guess;       // determined interval (null: none expected)
  int determined;          // determination's code (data-set forms)
  int determined_vector;   // the vector form's code
};

// Builds a fresh list on each call; DataSetByGroups numbers the BY groups from the position in
// this list, so the order is part of that test.
std::vector<series_case> cases() {
  // The missing value, used to put a gap in a series.
  const double dot = caltest::dot();
  const double mar1 = D(2021, 3, 1);  // a Monday
  // Monday 1 to Friday 12 March, then Sunday 14 with Saturday 13 left out.
  std::vector<double> with_sunday = working(mar1, D(2021, 3, 12), {0, 6});
  with_sunday.push_back(D(2021, 3, 14));
  std::vector<double> holiday = working(mar1, D(2021, 3, 12), {0, 6});
  // The list starts on Monday 1 March, so indices 0 to 4 are 1 to 5 March and index 5 is 8 March.
  holiday.erase(holiday.begin() + 5);  // Monday 8 March
  std::vector<double> hourly;
  // Six datetimes on 1 March, from 9:00 to 14:00.
  for (int h = 9; h <= 14; ++h) hourly.push_back(mar1 * DAY + h * HOUR);
  return {
      {"monthly", days({{2021, 1, 1}, {2021, 2, 1}, {2021, 3, 1}, {2021, 4, 1}, {2021, 5, 1}, {2021, 6, 1}}),
       "MONTH", 0, "MONTH", 0, 0},
      {"monthly with a gap", days({{2021, 1, 1}, {2021, 2, 1}, {2021, 4, 1}, {2021, 5, 1}}), "MONTH", 1,
       "MONTH", 1, 1},
      {"two in one month", days({{2021, 1, 1}, {2021, 1, 16}, {2021, 2, 1}}), "MONTH", 2, "SEMIMONTH",
       0, 0},
      {"weekdays", working(mar1, D(2021, 3, 12), {0, 6}), "DAY", 1, "WEEKDAY", 0, 0},
      {"weekdays and a holiday", holiday, "WEEKDAY", 1, "WEEKDAY", 1, 1},
      // No Saturday in it: the week with Saturday off fits, with gaps.
      {"weekdays and a Sunday", with_sunday, "WEEKDAY", 2, "WEEKDAY7W", 1, 1},
      {"every day but Saturday", working(D(2021, 2, 28), D(2021, 3, 20), {6}), "WEEKDAY", 2,
       "WEEKDAY7W", 0, 0},
      {"Thursdays and Fridays off", working(D(2021, 2, 28), D(2021, 3, 20), {4, 5}), "WEEKDAY", 2,
       "WEEKDAY56W", 0, 0},
      {"Sundays off", working(D(2021, 2, 28), D(2021, 3, 20), {0}), "WEEKDAY1W", 0, "WEEKDAY1W", 0, 0},
      {"daily", working(mar1, D(2021, 3, 10), {}), "DAY", 0, "DAY", 0, 0},
      // A Thursday, a Saturday, then daily: no working-day pattern fits.
      {"first step two days", days({{2021, 3, 4}, {2021, 3, 6}, {2021, 3, 7}, {2021, 3, 8}, {2021, 3, 9}}),
       "DAY", 1, "DAY", 1, 1},
      {"datetime weekdays", scaled(working(mar1, D(2021, 3, 12), {0, 6}), DAY, 9 * HOUR), "DTWEEKDAY",
       0, "DTWEEKDAY", 0, 0},
      {"hourly", hourly, "HOUR", 0, "HOUR", 0, 0},
      {"observation numbers", {1, 2, 3, 4, 5}, "OBS", 0, "1", 0, 0},
      {"equal values", {10, 12, 12}, "DAY", 21, nullptr, 21, 21},
      {"descending", {10, 9, 11}, "DAY", 20, nullptr, 20, 20},
      {"a missing value", {mar1, dot, mar1 + 2}, "DAY", 10, nullptr, 10, 10},
      {"two values", {mar1, mar1 + 1}, "DAY", 0, nullptr, 30, 30},
      // The vector form refuses two values at once; the scan meets the missing one first.
      {"two values, one missing", {mar1, dot}, "DAY", 10, nullptr, 10, 30},
      {"one value", {mar1}, "DAY", 0, nullptr, 30, 30},
      {"steps of 2 and 3 days", {mar1, mar1 + 2, mar1 + 5}, "DAY", 1, nullptr, 2, 2},
  };
}

// Seventeen significant digits let each value written to the CSV read back as the same double; a
// missing value is written as ".".
std::string number(double v) {
  if (host_is_missing(v)) return ".";
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

// All the cases as BY groups of one data set, G numbering the cases.
std::string grouped_csv(const std::vector<series_case>& all) {
  std::string csv = "G,DATE,LABEL\n";
  for (size_t g = 0; g < all.size(); ++g)
    for (double v : all[g].values) csv += std::to_string(g + 1) + "," + number(v) + ",x\n";
  return csv;
}

// A failed lookup is recorded as a test failure, but 0 is still returned and the caller carries on
// with it.
int var_number(host_dataset* ds, const char* name) {
  int32_t n = 0;
  EXPECT_EQ(xvfind(ds, name, static_cast<int>(std::strlen(name)), &n, 0), XO_OK);
  return n;
}

// Compares the fields that define the interval (kind, unit, multiplier and the seven weekend
// bytes) rather than its name; a case with no guess skips the comparison.
void expect_guess(const interval_record& r, const series_case& c) {
  if (!c.guess) return;
  const interval_record want = I(c.guess);
  EXPECT_EQ(r.kind, want.kind) << "got " << name_of(r);
  EXPECT_EQ(r.unit, want.unit) << "got " << name_of(r);
  EXPECT_EQ(r.multiplier, want.multiplier) << "got " << name_of(r);
  EXPECT_EQ(std::memcmp(r.weekend, want.weekend, 7), 0) << "got " << name_of(r);
}

}  // namespace

TEST(Series, VectorForms) {
  for (const series_case& c : cases()) {
    SCOPED_TRACE(c.what);
    const interval_record iv = I(c.check_with);
    EXPECT_EQ(zintdcv(c.values.data(), static_cast<long>(c.values.size()), &iv), c.check);
    // Left unset because expect_guess reads it only when a guess is expected.
    interval_record r;
    EXPECT_EQ(zintdgv(c.values.data(), static_cast<long>(c.values.size()), &r, nullptr),
              c.determined_vector);
    expect_guess(r, c);
  }
}

TEST(Series, DataSetByGroups) {
  caltest::temp_library lib("CALSER");
  const std::vector<series_case> all = cases();
  lib.write("GROUPS", grouped_csv(all));
  const host_open_request rq = open_request("CALSER", "GROUPS", XO_INPUT);
  host_dataset* ds = nullptr;
  ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
  const int32_t g = var_number(ds, "G");
  const int date = var_number(ds, "DATE");
  // G is the only BY variable, so each xbynext steps to the next case's group.
  ASSERT_EQ(xbyset(ds, 1, &g, nullptr, 0), XO_OK);
  for (const series_case& c : all) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(xbynext(ds), XO_OK);
    const interval_record iv = I(c.check_with);
    double first_last[2];
    EXPECT_EQ(zintdcp(ds, date, &iv, first_last), c.check);
    // All the cases start with a non-missing value, so the first value is always compared here.
    if (!host_is_missing(c.values[0])) {
      EXPECT_EQ(first_last[0], c.values[0]);
    }
    interval_record r;
    EXPECT_EQ(zintdgp(ds, date, &r, nullptr), c.determined);
    expect_guess(r, c);
    // Each pass reads the group again and leaves it at its start: the group
    // reads whole once more, and a second check gives the same answer.
    double again[2];
    EXPECT_EQ(zintdcp(ds, date, &iv, again), c.check);
    // Bit patterns are compared, so the second check must report exactly the values of the first.
    EXPECT_EQ(caltest::bits(again[0]), caltest::bits(first_last[0]));
    EXPECT_EQ(caltest::bits(again[1]), caltest::bits(first_last[1]));
    host_cursor cur;
    std::memset(&cur, 0, sizeof cur);
    cur.ds = ds;
    // The flag value is passed as it stands; the loop depends only on xybyget stopping at the
    // group's end.
    cur.flags = 8;
    size_t read = 0;
    // Reads the current group once more and requires every value, in order, with no value too many
    // or too few.
    while (xybyget(&cur) == XO_OK) {
      double v;
      ASSERT_EQ(xvget1f(ds, date, &v), XO_OK);
      ASSERT_LT(read, c.values.size());
      EXPECT_EQ(caltest::bits(v), caltest::bits(c.values[read]));
      ++read;
    }
    EXPECT_EQ(read, c.values.size());
  }
  // Every group has been taken by the loop, so no group is left.
  EXPECT_EQ(xbynext(ds), XO_EOF);
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
}

TEST(Series, FirstAndLastValues) {
  const double mar1 = D(2021, 3, 1);
  caltest::temp_library lib("CALFL");
  // Group 1 steps by 1 then 2 days, a gap under DAY; group 2 repeats mar1 and then jumps 9 days.
  lib.write("S", "G,DATE\n1," + number(mar1) + "\n1," + number(mar1 + 1) + "\n1," +
                     number(mar1 + 3) + "\n2," + number(mar1) + "\n2," + number(mar1) + "\n2," +
                     number(mar1 + 9) + "\n");
  lib.write("EMPTY", "DATE\n", R"({"variables":[{"name":"DATE","type":"num"}]})");
  const host_open_request rq = open_request("CALFL", "S", XO_INPUT);
  host_dataset* ds = nullptr;
  ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
  const int32_t g = var_number(ds, "G");
  const int date = var_number(ds, "DATE");
  ASSERT_EQ(xbyset(ds, 1, &g, nullptr, 0), XO_OK);
  const interval_record day = I("DAY");
  double fl[2];
  ASSERT_EQ(xbynext(ds), XO_OK);
  EXPECT_EQ(zintdcp(ds, date, &day, fl), 1);
  EXPECT_EQ(fl[0], mar1);
  EXPECT_EQ(fl[1], mar1 + 3);
  ASSERT_EQ(xbynext(ds), XO_OK);
  // Group 2 gives 21, the code for equal values; the check stops at the second row, so the last
  // value reported is mar1, not mar1 + 9.
  EXPECT_EQ(zintdcp(ds, date, &day, fl), 21);
  EXPECT_EQ(fl[0], mar1);
  EXPECT_EQ(fl[1], mar1);  // where the check stopped
  EXPECT_EQ(xoclose(ds, 0), XO_OK);

  // Nothing to read: nothing to report either.
  const host_open_request rq2 = open_request("CALFL", "EMPTY", XO_INPUT);
  ASSERT_EQ(xoopen(&ds, &rq2), XO_OK);
  // With no rows, the check reports 0 and leaves both first and last missing.
  EXPECT_EQ(zintdcp(ds, var_number(ds, "DATE"), &day, fl), 0);
  EXPECT_DOT(fl[0]);
  EXPECT_DOT(fl[1]);
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
}

TEST(Series, ByName) {
  caltest::temp_library lib("CALNAME");
  const std::vector<series_case> all = cases();
  for (size_t i = 0; i < all.size(); ++i) {
    const series_case& c = all[i];
    SCOPED_TRACE(c.what);
    std::string csv = "DATE,TEXT\n";
    for (double v : c.values) csv += number(v) + ",t\n";
    const std::string member = "S" + std::to_string(i);
    lib.write(member, csv);
    // Library and member are written in lower case, and the check names the variable "date", so
    // both names must match whatever their case.
    const std::string ds = "calname." + member;  // any case
    const interval_record iv = I(c.check_with);
    const int before = dataset_counts::open_now();
    double fl[2];
    EXPECT_EQ(zintdcd(ds.data(), static_cast<int>(ds.size()), "date", 4, &iv, fl), c.check);
    interval_record r;
    interval_data_info info;
    EXPECT_EQ(zintdgd(ds.data(), static_cast<int>(ds.size()), "DATE", 4, &r, &info), c.determined);
    expect_guess(r, c);
    // The by-name forms open the data set themselves, so the open count must be back where it
    // started after both calls.
    EXPECT_EQ(dataset_counts::open_now(), before);
  }
}

TEST(Series, ByNameFailures) {
  caltest::temp_library lib("CALBAD");
  // Three consecutive days, so the last row passes the DAY check with 0.
  lib.write("S", "DATE,TEXT\n22340,a\n22341,b\n22342,c\n");
  const interval_record day = I("DAY");
  struct {
    const char* ds;
    const char* var;
    int code;
  } cases[] = {
      {"", "DATE", 102},
      {"CALBAD.S.X", "DATE", 102},
      {"LONGLIBREF.S", "DATE", 102},  // a library reference is at most 8 characters
      {"CALBAD.NOSUCH", "DATE", 103},
      {"UNKNOWN.S", "DATE", 103},
      {"CALBAD.S", "", 104},
      {"CALBAD.S", "NOSUCH", 104},
      {"CALBAD.S", "TEXT", 105},
      {"CALBAD.S", "DATE", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ds) + " " + c.var);
    const int before_open = dataset_counts::opened;
    const int before = dataset_counts::open_now();
    EXPECT_EQ(zintdcd(c.ds, static_cast<int>(std::strlen(c.ds)), c.var,
                      static_cast<int>(std::strlen(c.var)), &day, nullptr),
              c.code);
    interval_record r;
    // The record is filled with a non-zero byte so a failing call has to overwrite it, and the
    // comparison below can see that it did.
    std::memset(&r, 0x44, sizeof r);
    EXPECT_EQ(zintdgd(c.ds, static_cast<int>(std::strlen(c.ds)), c.var,
                      static_cast<int>(std::strlen(c.var)), &r, nullptr),
              c.code);
    if (c.code != 0) {
      const interval_record zero{};
      EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);  // left zero-filled
    }
    EXPECT_EQ(dataset_counts::open_now(), before);  // closed on every path
    // Codes 104 and above, and 0, come after the data set was found, so each of the two calls
    // opened it once; for 102 and 103 no open is counted.
    if (c.code >= 104 || c.code == 0) {
      EXPECT_EQ(dataset_counts::opened, before_open + 2);
    }
  }
  // A text that is not the caller's to change stays as it was.
  const char name[] = "calbad.s";
  // The name is given by its length, and the array must hold the same text afterwards.
  EXPECT_EQ(zintdcd(name, 8, "DATE", 4, &day, nullptr), 0);
  EXPECT_STREQ(name, "calbad.s");
}

// Each case is read only by the vector form, with the extra determination info requested.
TEST(Series, DeterminationInfo) {
  struct {
    std::vector<double> values;
    const char* cycle;
    int32_t nseasons;
    const char* format;
  } cases[] = {
      {working(D(2021, 3, 1), D(2021, 3, 12), {0, 6}), "WEEK", 5, "DATE"},
      {working(D(2021, 2, 28), D(2021, 3, 20), {6}), "WEEK", 6, "DATE"},
      {scaled(working(D(2021, 3, 1), D(2021, 3, 12), {0, 6}), DAY, 0), "DTWEEK", 5, "DTDATE"},
      {days({{2021, 1, 1}, {2021, 4, 1}, {2021, 7, 1}}), "YEAR", 4, "YYQC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    interval_record r;
    interval_data_info info;
    // The info is pre-filled with a non-zero byte so every compared field must be written by the
    // call.
    std::memset(&info, 0x66, sizeof info);
    ASSERT_EQ(zintdgv(c.values.data(), static_cast<long>(c.values.size()), &r, &info), 0);
    const interval_record want = I(c.cycle);
    EXPECT_EQ(info.cycle.kind, want.kind);
    EXPECT_EQ(info.cycle.unit, want.unit);
    EXPECT_EQ(info.nseasons, c.nseasons);
    EXPECT_EQ(std::string(info.format_name, info.format_name_length), c.format);
    // DATE and DTDATE are expected with width 9, YYQC with 9 − 3 = 6.
    EXPECT_EQ(info.format_width, 9 - 3 * (std::string(c.format) == "YYQC"));
  }
}

TEST(Series, BadArguments) {
  const double v[3] = {1, 2, 3};
  interval_record r;
  const interval_record day = I("DAY");
  // Determination returns 10 for no values and 2 for no output record.
  EXPECT_EQ(zintdgv(nullptr, 3, &r, nullptr), 10);
  EXPECT_EQ(zintdgv(v, 3, nullptr, nullptr), 2);
  EXPECT_EQ(zintdcv(nullptr, 3, &day), 10);
  // Checking with no interval gives 10 for three values but 0 for a single value.
  EXPECT_EQ(zintdcv(v, 3, nullptr), 10);
  EXPECT_EQ(zintdcv(v, 1, nullptr), 0);
  // Both data-set forms return 103 when given no data set.
  EXPECT_EQ(zintdcp(nullptr, 1, &day, nullptr), 103);
  EXPECT_EQ(zintdgp(nullptr, 1, &r, nullptr), 103);
}
