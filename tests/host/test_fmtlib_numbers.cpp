// Numeric formats through the host's specification entry.  The big table
// comes from tests/oracles/fmtlib_numbers.py; the cases here are worked out
// by hand.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "data/format.h"
#include "common/reference_csv.h"

namespace {

// One hand-worked case: the format spec, the value and the exact expected text, all fixed at
// compile time.
struct ncase {
  const char* spec;
  double value;
  const char* expected;
};

// Gives the spec's strlen as its length. rc, when given, receives the return code; the text is
// returned whatever the code is.
std::string fmt(const char* spec, double v, int* rc = nullptr) {
  std::string out;
  int r = zok_format_value(spec, static_cast<int>(std::strlen(spec)), v, out);
  if (rc) *rc = r;
  return out;
}

// Every case must return 0 and match exactly. Mismatches are reported without stopping the loop.
void run(const std::vector<ncase>& cases) {
  for (const auto& c : cases) {
    int rc = -1;
    std::string got = fmt(c.spec, c.value, &rc);
    EXPECT_EQ(rc, 0) << c.spec << " " << c.value;
    EXPECT_EQ(got, c.expected) << c.spec << " of " << c.value;
  }
}

// Puts third_byte into bits 40 to 47, below two top bytes of 0xFF. For example, missing(0xFE) is
// 0xFFFFFE0000000000. third_byte must fit in one byte, or it spills into the upper bytes.
double missing(uint64_t third_byte) { return std::bit_cast<double>(0xFFFF000000000000ull | (third_byte << 40)); }

TEST(FmtlibNumbers, OracleTable) {
  auto rows = reference_records("fmtlib_numbers.csv");
  // Stops a short or unread table from passing with no rows checked. Mismatches past the 40th are
  // counted but not printed.
  ASSERT_GT(rows.size(), 2000u);
  int failures = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 3u);
    const double v = std::strtod(r[1].c_str(), nullptr);
    int rc = -1;
    std::string got = fmt(r[0].c_str(), v, &rc);
    EXPECT_EQ(rc, 0) << r[0] << " " << r[1];
    if (got != r[2] && ++failures <= 40)
      ADD_FAILURE() << r[0] << " of " << r[1] << ": got [" << got << "] expected [" << r[2] << "]";
  }
  EXPECT_EQ(failures, 0);
}

TEST(FmtlibNumbers, RoundingIsOnTheDecimalDigits) {
  // Rounding works on the decimal digits, so 2.675, which is stored just below that value, still
  // gives 2.68. Ties go away from zero: 0.5 rounds to 1, 2.5 to 3 and -0.5 to -1.
  run({
      {"F8.2", 2.675, "    2.68"},     // binary 2.67499999... still rounds up
      {"F8.2", 1.005, "    1.01"},
      {"F8.2", 0.125, "    0.13"},     // a tie goes away from zero
      {"F8.2", -0.125, "   -0.13"},
      {"F8.2", -0.001, "    0.00"},    // no minus sign on a zero
      {"F8.0", 0.5, "       1"},
      {"F8.0", -0.5, "      -1"},
      {"F8.0", 2.5, "       3"},
      {"BEST12.", 0.1 + 0.2, "         0.3"},  // 15 significant digits hide the noise
      {"BEST20.", 1.0 / 3, "   0.333333333333333"},
      {"BEST12.", 2.0 / 3, ".66666666667"},  // dropping the "0" keeps a digit
      {"COMMA12.2", 1234567.891, "1,234,567.89"},
      {"COMMA8.", -999.5, "  -1,000"},
  });
}

TEST(FmtlibNumbers, BestAtEveryWidth) {
  // 1/3 to 15 digits is 0.333333333333333 (17 columns); narrower widths drop
  // the "0" and then digits; in one column not even ".3" fits and the value
  // rounds to 0.
  for (int w = 1; w <= 32; ++w) {
    std::string spec = "BEST" + std::to_string(w) + ".";
    // For w = 5 the text is ".3333", five columns wide. Widths 2 to 16 keep w - 1 threes after the
    // dropped "0", and w = 1 rounds the value to "0".
    std::string text = w >= 17 ? "0.333333333333333" : w >= 2 ? "." + std::string(w - 1, '3') : "0";
    EXPECT_EQ(fmt(spec.c_str(), 1.0 / 3), std::string(w - text.size(), ' ') + text) << spec;
  }
  // 1e15 is plain in 16 columns, "1E15" from 4 to 15, stars below.
  for (int w = 1; w <= 32; ++w) {
    std::string spec = "BEST" + std::to_string(w) + ".";
    // 1e15 needs 16 columns in plain digits and 4 columns as "1E15". Below that, for example w =
    // 3, the expected text is "***".
    std::string text = w >= 16 ? "1000000000000000" : w >= 4 ? "1E15" : std::string(w, '*');
    EXPECT_EQ(fmt(spec.c_str(), 1e15), std::string(w - text.size(), ' ') + text) << spec;
  }
  // -1234.5678: every width from the full text down to E notation.
  run({
      {"BEST10.", -1234.5678, "-1234.5678"},
      {"BEST9.", -1234.5678, "-1234.568"},
      {"BEST6.", -1234.5678, " -1235"},
      {"BEST5.", -1234.5678, "-1235"},
      {"BEST4.", -1234.5678, "-1E3"},
      {"BEST3.", -1234.5678, "***"},
      {"BEST1.", 7, "7"},
      {"BEST1.", 0.6, "1"},
      {"BEST2.", -0.4, " 0"},
      {"BEST8.", 1.23456789e-10, "1.23E-10"},
      {"BEST12.", 1e-10, "0.0000000001"},
      {"BEST5.", 1e-10, "1E-10"},
      {"BEST12.", 1.5e300, "     1.5E300"},
      {"BEST12.", -2.5e-300, "   -2.5E-300"},
      {"BEST12.", 0, "           0"},
      {"BEST12.", -0.0, "           0"},
  });
}

TEST(FmtlibNumbers, NarrowWidthsLoseDecimalsThenUseENotation) {
  // Decimals are dropped first when the width is short: F5.2 of 123.456 keeps one decimal
  // ("123.5") and F4.2 keeps none. E notation or stars appear only when the integer part cannot
  // fit. Z pads with zeros after the sign, and PERCENT multiplies by 100 before adding "%".
  run({
      {"F5.2", 123.456, "123.5"},
      {"F4.2", 123.456, " 123"},
      {"F3.", 1234, "1E3"},
      {"F2.1", 0.5, ".5"},
      {"8.2", 1e20, "    1E20"},
      {"F6.", 123456789, "1.23E8"},
      {"COMMA6.", 1234567, "1.23E6"},
      {"COMMA7.", 1234, "  1,234"},
      {"COMMA9.2", 12345.678, "12,345.68"},
      {"COMMA8.2", 12345.678, "12,345.7"},
      {"COMMA6.2", 12345.678, "12,346"},
      {"COMMA5.2", 12345.678, "12346"},
      {"Z8.2", -3.14159, "-0003.14"},
      {"Z8.2", 3.14159, "00003.14"},
      {"Z4.", 7, "0007"},
      {"Z3.1", 0.25, "0.3"},
      {"Z2.", 123, "**"},
      {"PERCENT8.1", 0.125, "   12.5%"},
      {"PERCENT6.", -0.25, "  -25%"},
      {"PERCENT6.2", 0.12345, "12.35%"},
      {"PERCENT5.2", 0.12345, "12.3%"},
      {"PERCENT4.", 12.5, "****"},
      {"E10.", 12345, " 1.235E+04"},
      {"E10.", -12345, "-1.235E+04"},
      {"E7.", 0.00042, "  4E-04"},
      {"E12.", 1e-300, "1.00000E-300"},
      {"E12.2", 0, "    0.00E+00"},
      {"E8.", 9.99999, " 1.0E+01"},
      {"PVALUE6.", 0.00001, "<.0001"},
      {"PVALUE6.", 0.0123, "0.0123"},
      {"PVALUE8.3", 0.0004, "   <.001"},
      {"PVALUE8.3", 0.0005, "   <.001"},
      {"PVALUE8.3", 0.001, "   0.001"},
      {"PVALUE6.", -0.0, "<.0001"},
      {"D8.", 1.5, "   1.500"},
      {"D8.", 123456.7, "123456.7"},
      {"D8.", 0.00123, " 0.00123"},
      {"D8.", 0.0123, "   0.012"},
      {"D8.", 1e10, "    1E10"},
      {"D12.", 3.14159265, "     3.14159"},
  });
}

TEST(FmtlibNumbers, MissingValuesShowTheirLetter) {
  // a is missing(0xFD) and z is missing(0xE4), which is 0xFD - 25, so they are the letters at the
  // two ends of the range.
  const double dot = missing(0xFE), under = missing(0xFF), a = missing(0xFD), z = missing(0xE4);
  run({
      {"BEST12.", dot, "           ."},
      {"BEST12.", under, "           _"},
      {"BEST12.", a, "           A"},
      {"BEST1.", z, "Z"},
      {"F8.2", dot, "       ."},
      {"COMMA10.2", a, "         A"},
      {"E10.", under, "         _"},
      {"Z5.", dot, "    ."},
      {"PERCENT6.", z, "     Z"},
      {"PVALUE6.", dot, "     ."},
      {"D8.", dot, "       ."},
  });
}

TEST(FmtlibNumbers, NonFiniteValuesShowStars) {
  const double inf = std::numeric_limits<double>::infinity();
  // A NaN whose bits differ from the missing patterns is shown as stars, just like the infinities.
  const double nan = std::numeric_limits<double>::quiet_NaN();  // not a host missing value
  run({
      {"BEST12.", inf, "************"},
      {"BEST5.", -inf, "*****"},
      {"F8.2", nan, "********"},
      {"E10.", inf, "**********"},
  });
}

TEST(FmtlibNumbers, SpecificationsAreChecked) {
  struct bad {
    const char* spec;
    int rc;
  };
  // Each failing call must return its error code and leave out empty. out starts as "unchanged",
  // so this shows the call clears it. F5.5 asks for as many decimals as columns. The $ specs are
  // character formats, which are refused for a number.
  const bad cases[] = {
      {"NOSUCH8.", ZOK_FMT_UNKNOWN}, {"COMMAX8.", ZOK_FMT_UNKNOWN}, {"DOLLAR8.2", ZOK_FMT_UNKNOWN},
      {"BEST33.", ZOK_FMT_INVALID},  {"F33.", ZOK_FMT_INVALID},      {"F5.5", ZOK_FMT_INVALID},
      {"E6.", ZOK_FMT_INVALID},      {"DATE9.2", ZOK_FMT_INVALID},   {"DATE12.", ZOK_FMT_INVALID},
      {"PERCENT3.", ZOK_FMT_INVALID}, {"8.2.1", ZOK_FMT_INVALID},    {"", ZOK_FMT_INVALID},
      {".", ZOK_FMT_INVALID},
      {"$8.", ZOK_FMT_WRONG_TYPE},   {"$CHAR.", ZOK_FMT_WRONG_TYPE},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    int rc = zok_format_value(c.spec, static_cast<int>(std::strlen(c.spec)), 1.0, out);
    EXPECT_EQ(rc, c.rc) << c.spec;
    EXPECT_TRUE(out.empty()) << c.spec;
  }
  std::string out;
  // A null spec and a negative length are refused with the same code.
  EXPECT_EQ(zok_format_value(nullptr, 5, 1.0, out), ZOK_FMT_INVALID);
  EXPECT_EQ(zok_format_value("BEST12.", -1, 1.0, out), ZOK_FMT_INVALID);
}

TEST(FmtlibNumbers, DefaultWidthsAndCase) {
  // An omitted width takes the format's default: 12 for BEST, F, E and D, and 6 for COMMA and
  // PVALUE. Names are read case-insensitively, and blanks around the spec are ignored.
  run({
      {"BEST.", 42, "          42"},
      {"F.", 42, "          42"},
      {"COMMA.", 1234, " 1,234"},
      {"E.", 1, " 1.00000E+00"},
      {"comma16.12", 0.5, "  0.500000000000"},
      {"best5.", 3, "    3"},
      {"  F8.2  ", 1, "    1.00"},
      {"D.", 2, "     2.00000"},
      {"PVALUE.", 0.5, "0.5000"},
  });
}

}  // namespace
