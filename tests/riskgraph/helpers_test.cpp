// The graph engine's small helpers as tables: missing-value kinds, format
// classes of the 55 date and time names, lmax.
#include "riskgraph/helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "zok/host.h"

namespace {

// Reinterprets a 64-bit pattern as a double without any numeric conversion, so a row of the table
// can name a NaN bit pattern exactly rather than through an arithmetic value.
double bits(uint64_t b) { return __builtin_bit_cast(double, b); }

// Each row pairs a double with the kind wzmisc must return: 0 for ordinary numbers, zero, infinity
// and a plain quiet NaN, and other kinds for the host's missing values and for raw NaN patterns.
TEST(Helpers, MissingValueKinds) {
  struct kind_case {
    const char* what;
    double x;
    int kind;
  };
  // The host_missing_values entries are indexed by the character that names the missing value, so
  // '.', '_', 'A' and 'Z' check wzmisc against the host's own table rather than against
  // spelled-out bit patterns.
  const kind_case cases[] = {
      {"number", 1.0, 0},
      {"zero", 0.0, 0},
      {"infinity", std::numeric_limits<double>::infinity(), 0},
      {"quiet NaN", std::numeric_limits<double>::quiet_NaN(), 0},  // top bits 7FF8: no missing value
      {"ordinary", host_missing_values['.'], 2},
      {"underscore", host_missing_values['_'], 1},
      {"A", host_missing_values['A'], 3},
      {"Z", host_missing_values['Z'], 28},
      {"byte A1", bits(0xFFFFA10000000000ull), 95},
      {"byte 80", bits(0xFFFF800000000000ull), 128},
      {"byte 7F", bits(0xFFFF7F0000000000ull), -127},
      {"low bits ignored", bits(0xFFFFFE00FFFFFFFFull), 2},
  };
  // The what text is streamed into the failure message, so a failing row names itself instead of
  // only showing two numbers.
  for (const kind_case& c : cases) EXPECT_EQ(wzmisc(c.x), c.kind) << c.what;
}

// zintfmx classifies a blank-padded 8-character format name: 1 for every name in dates, 2 for
// every name in times, 0 for anything else, including null.
TEST(Helpers, FormatClasses) {
  const char* const dates[] = {
      "DATE",     "DAY",      "DDMMYY",   "DOWNAME", "JULDAY", "JULIAN", "MMDDYY", "MMYY",
      "MMYYC",    "MMYYD",    "MMYYP",    "MMYYS",   "MMYYN",  "MONNAME", "MONTH", "MONYY",
      "QTR",      "QTRR",     "NENGO",    "WEEKDATE", "WEEKDATX", "WEEKDAY", "WORDDATE",
      "WORDDATX", "YEAR",     "YYMM",     "YYMMC",   "YYMMD",  "YYMMP",  "YYMMS",  "YYMMN",
      "YYMON",    "YYMMDD",   "YYQ",      "YYQC",    "YYQD",   "YYQP",   "YYQS",   "YYQN",
      "YYQR",     "YYQRC",    "YYQRD",    "YYQRP",   "YYQRS",  "YYQRN"};
  const char* const times[] = {"DATETIME", "HHMM",   "HOUR",   "MMSS",    "TIME",
                               "TOD",      "DTYEAR", "DTYYQC", "DTMONYY", "DTWKDATX"};
  // Guards the counts the heading comment gives: 45 date names plus 10 time names make the 55
  // listed, so adding or dropping a name without updating the comment fails to compile.
  static_assert(sizeof dates / sizeof *dates == 45 && sizeof times / sizeof *times == 10);
  // Pads a name with blanks to exactly eight characters, the width zintfmx compares; for example
  // "DAY" becomes "DAY" followed by five blanks.
  auto padded = [](std::string s) {
    s.resize(8, ' ');
    return s;
  };
  // c_str() of the temporary stays valid until the end of the full expression, which covers the
  // zintfmx call.
  for (const char* d : dates) EXPECT_EQ(zintfmx(padded(d).c_str()), 1) << d;
  for (const char* t : times) EXPECT_EQ(zintfmx(padded(t).c_str()), 2) << t;

  // Nine bytes hold eight name characters plus the terminating NUL of a string literal, so each
  // row is exactly the fixed-width field zintfmx reads.
  struct name_case {
    const char name[9];
    int cls;
  };
  // The class-0 rows show the match covers all eight bytes: a fragment of an entry, a name with a
  // width, a stray character after blanks or NUL padding in place of blanks never matches.
  const name_case cases[] = {
      {"mmddyy  ", 1},  // case does not matter
      {"Time    ", 2},
      {"dtwkdatx", 2},
      {"DATE9   ", 0},  // widths are not part of the name
      {"BEST    ", 0},
      {"F       ", 0},
      {"        ", 0},
      {"AY      ", 0},  // inside DAY, never a whole entry
      {"ATETIME ", 0},
      {"YYQRN  X", 0},
      {{'D', 'A', 'T', 'E', 0, 0, 0, 0, 0}, 0},  // NUL bytes are not blanks
      {{' ', 0, 'D', 'A', 'Y', ' ', ' ', ' ', 0}, 0},  // would straddle two entries
  };
  // Streaming c.name works as text because each row ends in a NUL within its nine bytes.
  for (const name_case& c : cases) EXPECT_EQ(zintfmx(c.name), c.cls) << c.name;
  // A null name yields class 0 instead of being dereferenced.
  EXPECT_EQ(zintfmx(nullptr), 0);
  // The name is not changed.
  char name[9] = "mmddyy  ";
  // A writable buffer is passed so that any in-place case folding for the case-insensitive match
  // would show up in the next check.
  zintfmx(name);
  EXPECT_STREQ(name, "mmddyy  ");
}

// lmax works on int64_t; the rows cover both orders, negatives, the two extremes of the range and
// equal arguments.
TEST(Helpers, Lmax) {
  constexpr int64_t lo = std::numeric_limits<int64_t>::min();
  constexpr int64_t hi = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(lmax(1, 2), 2);
  EXPECT_EQ(lmax(2, 1), 2);
  EXPECT_EQ(lmax(-5, -9), -5);
  EXPECT_EQ(lmax(lo, hi), hi);
  EXPECT_EQ(lmax(lo, lo), lo);
  // 2 to the 40th does not fit in 32 bits, so this row fails if either argument is narrowed to int
  // on the way in.
  EXPECT_EQ(lmax(int64_t{1} << 40, 3), int64_t{1} << 40);
}

}  // namespace
