// Default display formats of intervals and format categories.
#include <cstring>
#include <limits>
#include <string>

#include "calendar_test_util.h"

using caltest::I;

namespace {

// Result of one format call: the name cut to the returned length, the two widths, and whether the
// call left the rest of the 32-byte buffer blank.
struct format {
  std::string name;
  int width, min_width;
  bool padding_kept;  // the rest of the 32-byte buffer is still blank
};

// Builds a format from a 32-byte buffer. The name is the first len bytes. padding_kept is true
// only when every byte from len to 31 is still a blank; for example, with len 5 and "MONYY", bytes
// 5..31 must all be ' '.
format read(const char fmt[32], int16_t len, int16_t width, int16_t min_width) {
  bool blanks = true;
  // With len 32 the loop checks no bytes, so blanks stays true.
  for (int i = len; i < 32; ++i) blanks = blanks && fmt[i] == ' ';
  return {std::string(fmt, len), width, min_width, blanks};
}

// Blanking the buffer first lets read tell whether zintfmt wrote past the name. The three outputs
// start at -1, so an output the call never sets cannot pass as an expected value.
format fmt_of(const interval_record* r) {
  char buf[32];
  std::memset(buf, ' ', sizeof buf);
  int16_t len = -1, width = -1, min_width = -1;
  zintfmt(r, buf, &len, &width, &min_width);
  return read(buf, len, width, min_width);
}

// Same pattern as fmt_of, but through zintfmd, which also weighs the multiplier.
format fmd_of(const interval_record* r) {
  char buf[32];
  std::memset(buf, ' ', sizeof buf);
  int16_t len = -1, width = -1, min_width = -1;
  zintfmd(r, buf, &len, &width, &min_width);
  return read(buf, len, width, min_width);
}

// Same pattern through zintfmm, which is also given one value to display.
format fmm_of(const interval_record* r, double value) {
  char buf[32];
  std::memset(buf, ' ', sizeof buf);
  int16_t len = -1, width = -1, min_width = -1;
  zintfmm(r, buf, &len, &width, &min_width, value);
  return read(buf, len, width, min_width);
}

// Same pattern through zintfmp, which is also given the first and last values of a span.
format fmp_of(const interval_record* r, double first, double last) {
  char buf[32];
  std::memset(buf, ' ', sizeof buf);
  int16_t len = -1, width = -1, min_width = -1;
  zintfmp(r, buf, &len, &width, &min_width, first, last);
  return read(buf, len, width, min_width);
}

// Checks all four parts, so every expected case also requires that the call kept the buffer's
// blank padding.
void expect_format(const format& got, const char* name, int width, int min_width) {
  EXPECT_EQ(got.name, name);
  EXPECT_EQ(got.width, width);
  EXPECT_EQ(got.min_width, min_width);
  EXPECT_TRUE(got.padding_kept);
}

}  // namespace

TEST(DisplayFormats, ByKind) {
  struct {
    const char* interval;
    const char* name;
    int width, min_width;
  } cases[] = {
      {"MONTH", "MONYY", 7, 5},       {"DTMONTH", "DTMONYY", 7, 5},
      {"SEMIYEAR", "MONYY", 7, 5},    {"QTR", "YYQC", 6, 4},
      {"DTQTR", "DTYYQC", 6, 4},      {"QTR.2", "MONYY", 7, 5},
      {"YEAR", "YEAR", 4, 2},         {"DTYEAR", "DTYEAR", 4, 2},
      {"YEAR.7", "MONYY", 7, 5},      {"DTYEAR.7", "DTMONYY", 7, 5},
      {"WEEK", "WEEKDATX", 17, 15},   {"DTWEEK", "DTWKDATX", 17, 15},
      {"WEEKV", "WEEKV", 9, 7},       {"R445MON", "WEEKV", 9, 7},
      {"R454QTR", "WEEKV", 9, 7},     {"R544YR", "WEEKV", 9, 7},
      {"YEARV", "WEEKV", 9, 7},       {"DTWEEKV", "DTWKDATX", 17, 15},
      {"DAY", "DATE", 9, 7},          {"DTDAY", "DTDATE", 9, 7},
      {"WEEKDAY", "DATE", 9, 7},      {"TENDAY", "DATE", 9, 7},
      {"SEMIMONTH", "DATE", 9, 7},    {"SECOND", "DATETIME", 16, 16},
      {"MINUTE", "DATETIME", 13, 13}, {"MINUTE2.2", "DATETIME", 16, 16},
      {"HOUR", "DATETIME", 10, 10},   {"HOUR2.2", "DATETIME", 13, 13},
      {"OBS", "F", 6, 4},             {"12", "F", 6, 4},
      {"NONE", "D", 9, 7},
  };
  for (const auto& c : cases) {
    // Names the interval in any failure message, since all cases share one loop.
    SCOPED_TRACE(c.interval);
    const interval_record r = I(c.interval);
    expect_format(fmt_of(&r), c.name, c.width, c.min_width);
  }
}

TEST(DisplayFormats, HandMadeRecords) {
  // A null record gets the same D 9/7 as NONE.
  expect_format(fmt_of(nullptr), "D", 9, 7);
  interval_record r{};
  expect_format(fmt_of(&r), "D", 9, 7);  // kind 0
  // Unit 'u' takes precedence over MONTH's kind, so the result is F 6/4, not MONYY.
  r = I("MONTH");
  r.unit = 'u';
  expect_format(fmt_of(&r), "F", 6, 4);
  r = I("HOUR");
  // A shift alone widens HOUR from 10 to 13, the same as HOUR2.2 in ByKind.
  r.shift_minus_one = 1;
  expect_format(fmt_of(&r), "DATETIME", 13, 13);
  r.kind = 33;  // a code no name produces
  // When the kind is not one the names produce, the unit decides: 'd' gives DATE 9/7 and 's' gives
  // DATETIME 16/16.
  r.unit = 'd';
  expect_format(fmt_of(&r), "DATE", 9, 7);
  r.unit = 's';
  expect_format(fmt_of(&r), "DATETIME", 16, 16);
  // A custom interval whose format cannot be found gives an empty name.
  interval_record custom{};
  custom.kind = ZINT_CUSTOM;
  custom.unit = 'd';
  std::strcpy(custom.name, "FISCAL2.1");
  custom.name_length = 9;
  // Snapshot of the record, so its bytes can be compared after the call.
  const interval_record before = custom;
  const format f = fmt_of(&custom);
  EXPECT_EQ(f.name, "");
  EXPECT_EQ(f.width, 0);
  EXPECT_EQ(std::memcmp(&custom, &before, sizeof custom), 0);  // the record is not changed
}

// Time kinds get a time-of-day format sized by the multiplier. HOUR4 is 10 wide, HOUR5..23 are 11,
// and HOUR24 switches to DATETIME. MINUTE is 6 wide up to 15 and 7 from 16, with min_width 6 from
// 61; at 1440 it becomes DATETIME. SECOND is MMSS 5 at 1, MMSS 6 up to 15, and TIME from 16.
// DTHOUR stays DATETIME, while THOUR is HHMM.
TEST(DisplayFormats, ByMultiplier) {
  struct {
    const char* interval;
    const char* name;
    int width, min_width;
  } cases[] = {
      {"HOUR4", "HHMM", 10, 8},      {"HOUR5", "HHMM", 11, 8},     {"HOUR23", "HHMM", 11, 8},
      {"HOUR24", "DATETIME", 10, 10}, {"DTHOUR", "DATETIME", 10, 10},
      {"dthour2", "DATETIME", 10, 10}, {"THOUR", "HHMM", 10, 8},
      {"MINUTE", "HHMM", 6, 5},      {"MINUTE15", "HHMM", 6, 5},   {"MINUTE16", "HHMM", 7, 5},
      {"MINUTE60", "HHMM", 7, 5},    {"MINUTE61", "HHMM", 7, 6},   {"MINUTE1439", "HHMM", 7, 6},
      {"MINUTE1440", "DATETIME", 13, 13},
      {"SECOND", "MMSS", 5, 5},      {"SECOND6", "MMSS", 6, 5},    {"SECOND15", "MMSS", 6, 5},
      {"SECOND16", "TIME", 8, 5},    {"SECOND3600", "TIME", 8, 5},
      {"MONTH", "MONYY", 7, 5},      {"OBS", "F", 6, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    const interval_record r = I(c.interval);
    expect_format(fmd_of(&r), c.name, c.width, c.min_width);
  }
}

// For HOUR, values 0 through 86400 inclusive give TIME 10/8. 86401, -1 and a missing value give
// DATETIME 10/10. HOUR2.2 still gives TIME at 172801 and DATETIME at 172802. MONTH ignores the
// value.
TEST(DisplayFormats, ByValue) {
  const interval_record hour = I("HOUR"), shifted = I("HOUR2.2"), month = I("MONTH");
  expect_format(fmm_of(&hour, 3600), "TIME", 10, 8);
  expect_format(fmm_of(&hour, 0), "TIME", 10, 8);
  expect_format(fmm_of(&hour, 86400), "TIME", 10, 8);
  expect_format(fmm_of(&hour, 86401), "DATETIME", 10, 10);
  expect_format(fmm_of(&hour, -1), "DATETIME", 10, 10);
  expect_format(fmm_of(&hour, caltest::dot()), "DATETIME", 10, 10);
  expect_format(fmm_of(&shifted, 172801), "TIME", 13, 8);
  expect_format(fmm_of(&shifted, 172802), "DATETIME", 13, 13);
  expect_format(fmm_of(&month, 5), "MONYY", 7, 5);
}

TEST(DisplayFormats, BySpan) {
  struct {
    const char* interval;
    double first, last;
    const char* name;
    int width, min_width;
  } cases[] = {
      {"SECOND", 0, 59, "MMSS", 5, 5},
      {"SECOND", 0, 7200, "TIME", 6, 6},       // more than 1000 steps
      {"SECOND61", 0, 60939, "MMSS", 6, 6},    // 1015 minutes
      {"SECOND60", 0, 60000, "MMSS", 6, 6},    // exactly 1000 minutes: four digits
      {"SECOND", 0, 1e30, "TIME", 20, 20},     // capped
      {"MINUTE", 0, 60000, "HHMM", 6, 6},      // 1000 minutes
      {"MINUTE", 0, 300000, "HHMM", 4, 4},     // 5000 steps: 83 hours
      {"MINUTE60", 0, 360000, "HHMM", 5, 5},   // 100 hours
      {"HOUR", 0, 3600000, "HHMM", 6, 3},      // 1000 hours
      {"HOUR", 0, 3603600, "HOUR", 3, 3},      // 1001 steps
      {"HOUR", 0, 36000, "HHMM", 4, 1},
      {"SECOND", 172800, 172860, "MMSS", 5, 5},   // first at the limit
      {"SECOND", 172801, 172860, "DATETIME", 16, 16},
      {"SECOND", -1, 60, "DATETIME", 16, 16},
      {"SECOND", 0, caltest::dot(), "DATETIME", 16, 16},
      {"DTSECOND", 0, 59, "DATETIME", 16, 16},
      {"MONTH", 0, 59, "MONYY", 7, 5},
  };
  // Several cases share an interval name, so the trace adds both ends of the span.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.interval) + " " + std::to_string(c.first) + ".." + std::to_string(c.last));
    const interval_record r = I(c.interval);
    expect_format(fmp_of(&r, c.first, c.last), c.name, c.width, c.min_width);
  }
}

// zfmttype returns 8, 9, 10 or 4 for date, time, datetime and numeric names, 0 for other known
// names, and -1 for unknown text. Lowercase "date", a width suffix as in "MONYY7", empty text and
// a leading blank all count as unknown. zfmtunits returns 'd', 's', 'o', or 0 for the rest.
TEST(FormatCategories, NamesAndUnits) {
  struct {
    const char* name;
    int length;  // -1: the text's own length
    int type;
    int unit;
  } cases[] = {
      {"DATE", -1, 8, 'd'},      {"DATETIME", -1, 10, 's'}, {"DTDATE", -1, 10, 's'},
      {"TIME", -1, 9, 's'},      {"HHMM", -1, 9, 's'},      {"TOD", -1, 9, 's'},
      {"F", -1, 4, 'o'},         {"BEST", -1, 4, 'o'},      {"Z", -1, 4, 'o'},
      {"DOLLAR", -1, 0, 0},      {"$CHAR", -1, 0, 0},       {"$", -1, 0, 0},
      {"PD", -1, 0, 0},          {"JDATEYMD", -1, 0, 0},    {"LOGPROB", -1, 0, 0},
      {"MONYY", -1, 8, 'd'},     {"WEEKDATX", -1, 8, 'd'},  {"YYQC", -1, 8, 'd'},
      {"YEAR", -1, 8, 'd'},      {"WEEKV", -1, 8, 'd'},     {"DTWKDATX", -1, 10, 's'},
      {"DTMONYY", -1, 10, 's'},  {"DTYEAR", -1, 10, 's'},   {"DTYYQC", -1, 10, 's'},
      {"B8601DA", -1, 8, 'd'},   {"YYWEEKW", -1, 8, 'd'},   {"AFRDFDD", -1, 8, 'd'},
      {"YMDDTTM", -1, 10, 's'},  {"TWMDY", -1, 10, 's'},    {"STIMER", -1, 9, 's'},
      {"ANYDTTME", -1, 9, 's'},  {"NLBEST", -1, 4, 'o'},    {"EURO", -1, 0, 0},
      {"date", -1, -1, 0},       {"MONYY7", -1, -1, 0},     {"", -1, -1, 0},
      {"DATE    ", 8, 8, 'd'},   // blank padded to its field
      {"DATETIME", 4, 8, 'd'},   // only the given length is read
      {" DATE", -1, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A length of -1 means the whole C string. Trailing blanks inside the given length are ignored
    // ("DATE    " with 8), and the length can cut a name short ("DATETIME" with 4 reads "DATE").
    const int len = c.length >= 0 ? c.length : static_cast<int>(std::strlen(c.name));
    EXPECT_EQ(zfmttype(c.name, len), c.type);
    EXPECT_EQ(zfmtunits(c.name, len), c.unit);
  }
  // Null text with a nonzero length gives -1, as unknown text does.
  EXPECT_EQ(zfmttype(nullptr, 4), -1);
}

// Walks the whole fmtinfox table. For each row it counts the category and checks that zfmttype on
// the row's own name returns that category's code; any category other than the four named ones
// must give 0.
TEST(FormatCategories, TableCounts) {
  // Rows per category: 272 date, 21 time, 57 datetime, 38 numeric, 250 others.
  int date = 0, time = 0, datetime = 0, num = 0, other = 0;
  for (const fmtinfox_row& row : fmtinfox) {
    // The conditional after this line picks one counter per row; any category text other than the
    // four named ones adds to other.
    const std::string c = row.category;
    (c == "date" ? date : c == "time" ? time : c == "datetime" ? datetime : c == "num" ? num : other)++;
    // Every name finds its own row first.
    const int type = zfmttype(row.name, static_cast<int>(std::strlen(row.name)));
    EXPECT_EQ(type, c == "date" ? 8 : c == "time" ? 9 : c == "datetime" ? 10 : c == "num" ? 4 : 0)
        << row.name;
  }
  // The five totals add up to 638 rows, so a row added or recategorized fails here.
  EXPECT_EQ(date, 272);
  EXPECT_EQ(time, 21);
  EXPECT_EQ(datetime, 57);
  EXPECT_EQ(num, 38);
  EXPECT_EQ(other, 250);
}
