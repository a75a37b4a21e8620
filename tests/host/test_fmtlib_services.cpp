// The exported format services: lookup, references, rendering into callers'
// fields, informats, the numeric reader; and the character formats.
// Expected values are worked out by hand from the formats' rules.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/format.h"
#include "zok/format.h"

namespace {

// Returns the raw bits of a double so that missing values, which are NaN patterns, can be compared
// exactly. EXPECT_EQ on the doubles themselves would fail for any NaN.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }
constexpr uint64_t kDot = 0xFFFFFE0000000000ull;
constexpr uint64_t kUnder = 0xFFFFFF0000000000ull;
double host_missing(uint64_t b) { return std::bit_cast<double>(b); }
// The letter patterns step down from 0xFD in the third byte: letter('A') has 0xFD there and
// letter('Z') has 0xFD - 25 = 0xE4. c must be an upper-case letter.
double letter(char c) { return host_missing(0xFFFFFD0000000000ull - (static_cast<uint64_t>(c - 'A') << 40)); }

// Looks up a format ('F') or an informat ('I') by its nul-terminated name, passing a null first
// argument. info and code receive the attributes and the reference when they are given.
host_fmtref lookup(const char* name, int kind, host_format_info* info = nullptr, int* code = nullptr) {
  return xfrname(nullptr, name, static_cast<int>(std::strlen(name)), kind, info, code);
}

// A caller's field with guard bytes on both sides.
struct guarded {
  // The number of '#' bytes on each side of the field. Any write outside the width changes one of
  // them.
  static constexpr int kGuard = 16;
  std::vector<char> buf;
  int width;
  // The whole buffer starts as '#', so the field itself also shows whether a call wrote into it.
  explicit guarded(int w) : buf(static_cast<size_t>(w + 2 * kGuard), '#'), width(w) {}
  char* place() { return buf.data() + kGuard; }
  std::string text() const { return std::string(buf.data() + kGuard, static_cast<size_t>(width)); }
  // Checks the kGuard bytes at each end, and returns true only if both margins are untouched.
  bool guards_intact() const {
    for (int i = 0; i < kGuard; ++i)
      if (buf[static_cast<size_t>(i)] != '#' || buf[buf.size() - 1 - static_cast<size_t>(i)] != '#')
        return false;
    return true;
  }
};

TEST(FmtlibServices, LookupByNameGivesTheFormatsAttributes) {
  struct lcase {
    const char* name;
    int kind;
    char type;
    int8_t category;
    int16_t dw, mn, mx;
  };
  const lcase cases[] = {
      {"DATE", 'F', 'N', HOST_FMTCAT_DATE, 7, 5, 11},
      {"datetime", 'F', 'N', HOST_FMTCAT_DATETIME, 16, 7, 40},
      {"WEEKDATX    ", 'F', 'N', HOST_FMTCAT_DATE, 29, 3, 37},  // blank-padded name
      {"TIME", 'F', 'N', HOST_FMTCAT_TIME, 8, 2, 20},
      {"HHMM", 'F', 'N', HOST_FMTCAT_TIME, 5, 2, 20},
      {"BEST", 'F', 'N', HOST_FMTCAT_NUM, 12, 1, 32},
      {"F", 'F', 'N', HOST_FMTCAT_NUM, 12, 1, 32},
      {"$CHAR", 'F', 'C', HOST_FMTCAT_CHAR, 8, 1, 32767},
      {"$", 'F', 'C', HOST_FMTCAT_CHAR, 8, 1, 32767},
      {"BEST", 'I', 'N', HOST_FMTCAT_NUM, 12, 1, 32},
      {"DATE", 'I', 'N', HOST_FMTCAT_DATE, 7, 7, 32},
      {"$CHAR", 'I', 'C', HOST_FMTCAT_CHAR, 8, 1, 32767},
  };
  // info is filled with 0x5A first, so any field the lookup leaves unset shows up as a mismatch.
  // The returned reference must equal both the code output and info.code.
  for (const auto& c : cases) {
    host_format_info info;
    std::memset(&info, 0x5A, sizeof info);
    int code = -1;
    host_fmtref ref = lookup(c.name, c.kind, &info, &code);
    ASSERT_NE(ref, 0) << c.name;
    EXPECT_EQ(code, ref) << c.name;
    EXPECT_EQ(info.code, ref);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.type, c.type) << c.name;
    EXPECT_EQ(info.category, c.category) << c.name;
    EXPECT_EQ(info.default_width, c.dw) << c.name;
    EXPECT_EQ(info.min_width, c.mn) << c.name;
    EXPECT_EQ(info.max_width, c.mx) << c.name;
    // info.name holds the name without its trailing blanks. strcspn counts up to the first blank,
    // which gives 8 for "WEEKDATX    ".
    EXPECT_EQ(std::strlen(info.name), std::strcspn(c.name, " ")) << c.name;
  }
  // A format and the informat of the same name are different references.
  EXPECT_NE(lookup("DATE", 'F'), lookup("DATE", 'I'));
  // Names match without regard to case.
  EXPECT_EQ(lookup("date", 'F'), lookup("DATE", 'F'));
}

TEST(FmtlibServices, LookupFailuresAreClean) {
  struct fcase {
    const char* name;
    int length;
    int kind;
  };
  // A failed lookup returns 0, sets code to 0 and leaves info untouched; the test checks that the
  // first name byte still holds 0x5A. Only upper-case 'F' and 'I' are accepted as kinds, and
  // lengths of 0 or less fail.
  const fcase cases[] = {
      {"NOSUCH", 6, 'F'}, {"WEEKDATX", 8, 'I'},  // a format with no informat
      {"DATE", 4, 'X'},   {"DATE", 4, 'f'},      {"DATE", 0, 'F'},
      {"DATE", -3, 'F'},  {"DATE9", 5, 'F'},     // a width is not part of the name
      {"DOLLAR", 6, 'F'}, {"ANYDTDTE", 8, 'I'},  {"QTRR", 4, 'F'},
  };
  for (const auto& c : cases) {
    host_format_info info;
    std::memset(&info, 0x5A, sizeof info);
    int code = -1;
    EXPECT_EQ(xfrname(nullptr, c.name, c.length, c.kind, &info, &code), 0) << c.name;
    EXPECT_EQ(code, 0) << c.name;
    EXPECT_EQ(static_cast<unsigned char>(info.name[0]), 0x5A) << "info left alone: " << c.name;
  }
  // With a null name and null outputs, the call still returns 0.
  EXPECT_EQ(xfrname(nullptr, nullptr, 4, 'F', nullptr, nullptr), 0);
}

TEST(FmtlibServices, XpfsFillsExactlyTheCallersField) {
  const host_fmtref date = lookup("DATE", 'F');
  const host_fmtref dt = lookup("DATETIME", 'F');
  const host_fmtref comma = lookup("COMMA", 'F');
  struct pcase {
    int width;
    host_fmtref ref;
    double value;
    std::string expected;
    int status;
  };
  // xpfs writes exactly width bytes, and BYVALUE and VALUESET render as BEST. A width above the
  // format's maximum renders at that maximum with padding in front: at 40, "1.5" is 32 columns of
  // BEST plus 8 blanks. A width below the minimum gives stars. Status 1 means an unknown
  // reference, and status 2 means a reference that is not a numeric format; both still render as
  // BEST.
  const pcase cases[] = {
      {12, HOST_FMTREF_BYVALUE, 3.25, "        3.25", 0},
      {16, HOST_FMTREF_VALUESET, -1e-20, "          -1E-20", 0},
      {12, HOST_FMTREF_BYVALUE, host_missing(kUnder), "           _", 0},
      {1, HOST_FMTREF_BYVALUE, 42, "*", 0},
      {40, HOST_FMTREF_BYVALUE, 1.5, std::string(37, ' ') + "1.5", 0},  // BEST at 32, padded
      {9, date, 0, "01JAN1960", 0},
      {12, date, 0, " 01-JAN-1960", 0},  // widest DATE is 11
      {4, date, 0, "****", 0},
      {16, dt, 45296, "01JAN60:12:34:56", 0},
      {12, comma, 1234567, "   1,234,567", 0},
      {12, 123456, 2.5, "         2.5", 1},               // no such reference: BEST, status 1
      {12, lookup("$CHAR", 'F'), 2.5, "         2.5", 2},  // character format
      {12, lookup("BEST", 'I'), 2.5, "         2.5", 2},  // informat
  };
  for (const auto& c : cases) {
    guarded g(c.width);
    EXPECT_EQ(xpfs(c.width, c.ref, g.place(), c.value), c.status) << c.expected;
    EXPECT_EQ(g.text(), c.expected);
    EXPECT_TRUE(g.guards_intact()) << c.expected;
  }
  guarded g(4);
  // Status 3 refuses the call: a width of 0, a negative width, 40000, or a null field.
  EXPECT_EQ(xpfs(0, HOST_FMTREF_BYVALUE, g.place(), 1), 3);
  EXPECT_EQ(xpfs(-5, HOST_FMTREF_BYVALUE, g.place(), 1), 3);
  EXPECT_EQ(xpfs(40000, HOST_FMTREF_BYVALUE, g.place(), 1), 3);
  EXPECT_EQ(g.text(), "####");  // nothing written on a refused call
  EXPECT_EQ(xpfs(4, HOST_FMTREF_BYVALUE, nullptr, 1), 3);
}

TEST(FmtlibServices, XfxpnRendersByCodeWidthAndDecimals) {
  // The codes come from the lookup's code output, which the first test shows is equal to the
  // returned reference.
  int dcode = 0, fcode = 0, dtcode = 0, tcode = 0;
  lookup("D", 'F', nullptr, &dcode);
  lookup("F", 'F', nullptr, &fcode);
  lookup("DATE", 'F', nullptr, &dtcode);
  lookup("TIME", 'F', nullptr, &tcode);
  struct xcase {
    int width, decimals, code;
    double value;
    int capacity;
    const char* expected;  // what lands in the first bytes
    int status;
  };
  // Width 0 takes the format's default. Code 0 renders a plain number as width.decimals (8.3,
  // 10.4), or as BEST12. when the width is 0 too. A width above capacity is narrowed to it: 30
  // becomes 20, giving 19 blanks and "5", and DATE9. becomes DATE5.. Status 1 means an unknown
  // code, and status 2 a character format.
  const xcase cases[] = {
      {8, 0, dcode, 1.5, 20, "   1.500", 0},
      {10, 0, dcode, 1234.5678, 20, " 1234.5678", 0},
      {8, 2, fcode, 3.14159, 20, "    3.14", 0},
      {0, 0, fcode, 7, 20, "           7", 0},  // default width 12: 11 blanks
      {0, 0, 0, 0.1, 20, "         0.1", 0},         // no format: BEST12.
      {8, 3, 0, 4.032253, 20, "   4.032", 0},           // 8.3: width and decimals, no name
      {10, 4, 0, -0.07484359, 20, "   -0.0748", 0},     // 10.4
      {8, 0, 0, 3.6, 20, "       4", 0},                // 8.: a whole number
      {30, 0, fcode, 5, 20, "                   5", 0},  // narrowed to the capacity: 19 blanks
      {9, 0, dtcode, 0, 5, "01JAN", 0},              // narrowed: DATE5.
      {8, 0, tcode, 45296, 20, "12:34:56", 0},
      {8, 0, 999999, 2, 20, "       2", 1},
      {8, 0, static_cast<int>(lookup("$", 'F')), 2, 20, "       2", 2},
      {8, 0, fcode, host_missing(kDot), 20, "       .", 0},
  };
  for (const auto& c : cases) {
    guarded g(c.capacity);
    std::memset(g.place(), ' ', static_cast<size_t>(c.capacity));  // "into blanks"
    EXPECT_EQ(xfxpn(c.width, c.decimals, c.code, c.value, g.place(), c.capacity), c.status)
        << c.expected;
    const std::string t = g.text();
    EXPECT_EQ(t.substr(0, std::strlen(c.expected)), c.expected);
    // The text must start at the first byte with nothing but blanks after it, so xfxpn writes
    // left-aligned text and puts nothing else in the rest of the capacity.
    EXPECT_EQ(t.find_first_not_of(' ', std::strlen(c.expected)), std::string::npos) << "[" << t << "]";
    EXPECT_TRUE(g.guards_intact()) << c.expected;
  }
  char b[4] = {'#', '#', '#', '#'};
  // A capacity of 0 or a null buffer gives status 3, and b keeps its '#' bytes.
  EXPECT_EQ(xfxpn(8, 0, fcode, 1, b, 0), 3);
  EXPECT_EQ(xfxpn(8, 0, fcode, 1, nullptr, 8), 3);
  EXPECT_EQ(std::string(b, 4), "####");
}

TEST(FmtlibServices, XffmtReadsNumbers) {
  const host_fmtref best = lookup("BEST", 'I');
  const host_fmtref f = lookup("F", 'I');
  const host_fmtref comma = lookup("COMMA", 'I');
  struct rcase {
    host_fmtref ref;
    int width, decimals;
    const char* text;
    uint64_t expected_bits;
    int status;
  };
  auto b = [](double d) { return bits(d); };
  // Empty, blank or "." text reads as kDot, and "._" reads as kUnder. A "." before a letter of
  // either case reads as that letter's missing value. Non-numbers, commas, hex, "inf" or an
  // out-of-range exponent give status 4 and kDot. Only the first width bytes are read. F's
  // decimals are implied when no point is written: "1234" with 2 decimals is 12.34, and "-7" with
  // 3 is -0.007.
  const rcase cases[] = {
      {best, 32, 0, "2.5", b(2.5), 0},
      {best, 32, 0, "  -1.25e3  ", b(-1250), 0},
      {best, 32, 0, "+7", b(7), 0},
      {best, 32, 0, ".5", b(0.5), 0},
      {best, 32, 0, "0.1", b(0.1), 0},
      {best, 32, 0, "", kDot, 0},
      {best, 32, 0, "     ", kDot, 0},
      {best, 32, 0, ".", kDot, 0},
      {best, 32, 0, "._", kUnder, 0},
      {best, 32, 0, ".a", b(letter('A')), 0},
      {best, 32, 0, ".Z", b(letter('Z')), 0},
      {best, 32, 0, "abc", kDot, 4},
      {best, 32, 0, "1,000", kDot, 4},
      {best, 32, 0, "1e999", kDot, 4},
      {best, 32, 0, "inf", kDot, 4},
      {best, 32, 0, "0x1p3", kDot, 4},
      {best, 32, 0, "1 2", kDot, 4},
      {best, 32, 0, "-", kDot, 4},
      {best, 3, 0, "12345", b(123), 0},  // only the first width bytes count
      {f, 8, 2, "1234", b(12.34), 0},    // implied decimals
      {f, 8, 2, "12.5", b(12.5), 0},     // a written point wins
      {f, 8, 2, "5e1", b(50), 0},
      {f, 12, 3, "-7", b(-0.007), 0},
      {comma, 20, 0, "$1,234,567.50", b(1234567.5), 0},
      {comma, 20, 0, "-1,000", b(-1000), 0},
      {comma, 20, 0, "$", kDot, 4},
  };
  for (const auto& c : cases) {
    // out is an 8-byte uint64_t, so missing values come back as bits that can be compared exactly.
    uint64_t out = 0;
    const int status = xffmt(c.ref, c.width, c.decimals, c.text, static_cast<int>(std::strlen(c.text)),
                             &out, 8);
    EXPECT_EQ(status, c.status) << "[" << c.text << "]";
    EXPECT_EQ(out, c.expected_bits) << "[" << c.text << "] read " << std::bit_cast<double>(out);
  }
  double v = 0;
  // Status 1 means a reference that is not an informat, or an unknown one. Status 2 means a width
  // above BEST's 32 or too many decimals. Status 3 means an output smaller than 8 bytes, null text
  // or output, or a negative length.
  EXPECT_EQ(xffmt(lookup("BEST", 'F'), 12, 0, "1", 1, &v, 8), 1);  // a format, not an informat
  EXPECT_EQ(xffmt(77, 12, 0, "1", 1, &v, 8), 1);
  EXPECT_EQ(xffmt(best, 33, 0, "1", 1, &v, 8), 2);
  EXPECT_EQ(xffmt(best, 12, 32, "1", 1, &v, 8), 2);
  EXPECT_EQ(xffmt(best, 12, 0, "1", 1, &v, 4), 3);
  EXPECT_EQ(xffmt(best, 12, 0, nullptr, 1, &v, 8), 3);
  EXPECT_EQ(xffmt(best, 12, 0, "1", -1, &v, 8), 3);
  EXPECT_EQ(xffmt(best, 12, 0, "1", 1, nullptr, 8), 3);
}

TEST(FmtlibServices, XffmtReadsDatesAndTimes) {
  struct rcase {
    const char* informat;
    int width;
    const char* text;
    double expected;  // NAN for "not valid"
  };
  // NAN marks text that must be rejected. The check uses isnan because NAN never compares equal.
  const double bad = NAN;
  // Two-digit years below 20 are read as 20yy: "01JAN20" is 1920, day -14610, which is 40 * 365 +
  // 10 leap days before day 0. 1900 is not a leap year, so 29FEB1900 fails. DATETIME takes ':', a
  // blank or 'T' before the time, and reads a date alone as midnight. TIME reads "12" as 12 * 3600
  // = 43200.
  const rcase cases[] = {
      {"DATE", 9, "01JAN1960", 0},
      {"DATE", 9, "31dec1959", -1},
      {"DATE", 11, "29-FEB-2000", 14669},
      {"DATE", 9, "1 jan 60", 0},
      {"DATE", 9, "01JAN19", 21550},  // 2019-01-01: a two-digit year below 20 is 20yy
      {"DATE", 9, "01JAN20", -14610},  // 1920-01-01
      {"DATE", 9, "29FEB1900", bad},
      {"DATE", 9, "01XYZ1960", bad},
      {"DATE", 9, "01JAN196", bad},
      {"DATE", 9, "15OCT1582", -137774},
      {"DATE", 9, "31DEC9999", 2936549},
      {"DATE", 9, "31DEC1581", bad},
      {"DDMMYY", 10, "31/12/1999", 14609},
      {"DDMMYY", 8, "311299", 14609},
      {"DDMMYY", 8, "31121999", 14609},
      {"DDMMYY", 8, "1-1-60", 0},
      {"DDMMYY", 8, "31/02/99", bad},
      {"DDMMYY", 8, "3112999", bad},
      {"MMDDYY", 10, "02/29/2000", 14669},
      {"MMDDYY", 10, "02/30/2000", bad},
      {"MMDDYY", 8, "12.31.99", 14609},
      {"YYMMDD", 10, "2000-02-29", 14669},
      {"YYMMDD", 8, "20000229", 14669},
      {"YYMMDD", 8, "000229", 14669},
      {"YYMMDD", 8, "60:1:1", 0},
      {"DATETIME", 18, "01JAN1960:12:34:56", 45296},
      {"DATETIME", 20, "01jan60 12:34:56.5", 45296.5},
      {"DATETIME", 18, "31DEC1959T23:59", -60},
      {"DATETIME", 18, "01JAN1960", 0},
      {"DATETIME", 18, "01JAN1960:24:00", bad},
      {"DATETIME", 18, "01JAN1960:12:60", bad},
      {"TIME", 8, "12:34:56", 45296},
      {"TIME", 8, "-1:00", -3600},
      {"TIME", 9, "100:00:00", 360000},
      {"TIME", 11, "0:00:01.25", 1.25},
      {"TIME", 8, "12", 43200},
      {"TIME", 8, "12:60", bad},
      {"TIME", 8, "1:2:3:4", bad},
      {"TIME", 8, "ab:cd", bad},
  };
  for (const auto& c : cases) {
    const host_fmtref ref = lookup(c.informat, 'I');
    ASSERT_NE(ref, 0) << c.informat;
    double v = 0;
    const int status = xffmt(ref, c.width, 0, c.text, static_cast<int>(std::strlen(c.text)), &v, 8);
    if (std::isnan(c.expected)) {
      EXPECT_EQ(status, 4) << c.informat << " [" << c.text << "]";
      // A rejected text must also set the output to kDot, overwriting the 0 it started with.
      EXPECT_EQ(bits(v), kDot) << c.informat << " [" << c.text << "]";
    } else {
      EXPECT_EQ(status, 0) << c.informat << " [" << c.text << "]";
      EXPECT_EQ(v, c.expected) << c.informat << " [" << c.text << "]";
    }
  }
}

TEST(FmtlibServices, XffmtReadsCharacterText) {
  const host_fmtref dollar = lookup("$", 'I'), chr = lookup("$CHAR", 'I');
  struct ccase {
    host_fmtref ref;
    int width;
    const char* text;
    int size;
    const char* expected;
    int status;
  };
  // The $ informat drops leading blanks while $CHAR keeps them, and the output is padded with
  // blanks to size. Only width bytes are read, and width 0 means 8. Status 5 means non-blank text
  // was cut to fit size; cutting only blanks gives status 0.
  const ccase cases[] = {
      {dollar, 8, "  abc", 8, "abc     ", 0},
      {chr, 8, "  abc", 8, "  abc   ", 0},
      {dollar, 2, "abcdef", 4, "ab  ", 0},
      {dollar, 0, "abcdefghij", 10, "abcdefgh  ", 0},  // default width 8
      {dollar, 10, "abcdefghij", 4, "abcd", 5},         // cut: status 5
      {dollar, 10, "ab        ", 4, "ab  ", 0},         // only blanks cut
      {dollar, 5, "", 3, "   ", 0},
  };
  for (const auto& c : cases) {
    guarded g(c.size);
    EXPECT_EQ(xffmt(c.ref, c.width, 0, c.text, static_cast<int>(std::strlen(c.text)), g.place(), c.size),
              c.status)
        << c.text;
    EXPECT_EQ(g.text(), c.expected) << c.text;
    EXPECT_TRUE(g.guards_intact()) << c.text;
  }
  char one;
  // A size of 0 gives status 3. Any decimals for text give status 2.
  EXPECT_EQ(xffmt(dollar, 8, 0, "x", 1, &one, 0), 3);
  EXPECT_EQ(xffmt(dollar, 8, 1, "x", 1, &one, 1), 2);  // no decimals for text
}

TEST(FmtlibServices, FormatThenReadGivesTheSameValue) {
  struct trip {
    const char* format;  // keeps every digit of these values
    const char* informat;
    int width;
    std::vector<double> values;
  };
  std::vector<double> days;
  // The days go from -137774 in steps of 997. The last step lands at -137774 + 3083 * 997 =
  // 2935977, so the final day 2936549 and 29 February 2000 are added by hand.
  for (double d = -137774; d <= 2936549; d += 997) days.push_back(d);
  days.push_back(2936549);
  days.push_back(14669);
  std::vector<double> datetimes;
  // Five days, from the first to the last, times four times of day give 20 datetimes.
  for (double d : {-137774.0, -1.0, 0.0, 14669.0, 2936549.0})
    for (double s : {0.0, 1.0, 45296.0, 86399.0}) datetimes.push_back(d * 86400 + s);
  const trip trips[] = {
      {"BEST32.", "BEST", 32,
       {0.1, -0.1, 123.456, 1e100, -7.25e-5, 12345678901234.5, 1e-300, 0, 42, 0.3, 2.675}},
      {"F32.10", "F", 32, {0.5, -1234.5678901234, 1e15, 3.0625}},
      {"E20.", "BEST", 20, {1.5e-300, -6.02214076e23, 9.999e99}},
      {"COMMA20.2", "COMMA", 20, {1234567.89, -0.5, 1000, 999999.99}},
      {"DATE9.", "DATE", 9, days},
      {"DDMMYY10.", "DDMMYY", 10, days},
      {"MMDDYY10.", "MMDDYY", 10, days},
      {"YYMMDD10.", "YYMMDD", 10, days},
      {"YYMMDDN8.", "YYMMDD", 8, days},
      {"DATETIME20.", "DATETIME", 20, datetimes},
      {"TIME12.", "TIME", 12, {0, 1, 59, 3600, 45296, 86399, 90000, 360000, -3600, -45296}},
      {"TIME12.2", "TIME", 12, {0.25, 45296.5, 1.75}},
  };
  for (const auto& t : trips) {
    const host_fmtref in = lookup(t.informat, 'I');
    ASSERT_NE(in, 0);
    for (double v : t.values) {
      std::string text;
      ASSERT_EQ(zok_format_value(t.format, static_cast<int>(std::strlen(t.format)), v, text), 0);
      // A value the format could not fit would show stars and could not be read back, so stars
      // stop the test.
      ASSERT_EQ(text.find('*'), std::string::npos) << t.format << " " << v;
      double back = -999;
      EXPECT_EQ(xffmt(in, t.width, 0, text.data(), static_cast<int>(text.size()), &back, 8), 0)
          << t.format << " [" << text << "]";
      // The test demands exact equality, so each listed format must keep enough digits for the
      // value read back to be the same double.
      EXPECT_EQ(back, v) << t.format << " [" << text << "]";
    }
  }
  // The ordinary missing value survives the trip; a special one shows its
  // bare letter, which an informat does not take for a value ("._", ".Q" are
  // what it reads).
  for (uint64_t m : {kDot, kUnder, bits(letter('Q'))}) {
    std::string text;
    // 7 is strlen("BEST12."), and the read below passes all 12 columns of the output.
    ASSERT_EQ(zok_format_value("BEST12.", 7, host_missing(m), text), 0);
    double back = 0;
    const int status = xffmt(lookup("BEST", 'I'), 12, 0, text.data(), 12, &back, 8);
    // Only kDot reads back with status 0. The bare "_" and "Q" give status 4, and all three come
    // back as kDot.
    EXPECT_EQ(status, m == kDot ? 0 : 4) << text;
    EXPECT_EQ(bits(back), kDot) << text;
  }
}

TEST(FmtlibServices, NumericReaderByCode) {
  struct wcase {
    const char* text;
    int code;
    int status;
    double expected;
  };
  // The code is a set of bits: 1 allows a sign, 2 a decimal point, 4 an exponent and 8
  // missing-value notations, so 15 allows everything. Text that uses a feature its code lacks gets
  // status 2 and kDot. Blanks around the number and leading zeros are accepted.
  const wcase cases[] = {
      {"  42", 15, 0, 42},        {"42   ", 15, 0, 42},       {"-1.5e3", 15, 0, -1500},
      {"+7", 15, 0, 7},           {"1.5", 1, 2, NAN},         {"1.5", 2, 0, 1.5},
      {"-3", 2, 2, NAN},          {"-3", 1, 0, -3},           {"1e5", 3, 2, NAN},
      {"1e5", 4, 0, 1e5},         {"1E-2", 15, 0, 0.01},      {"1e", 15, 2, NAN},
      {"", 15, 2, NAN},           {"   ", 15, 2, NAN},        {"1,000", 15, 2, NAN},
      {"0x10", 15, 2, NAN},       {"inf", 15, 2, NAN},        {"nan", 15, 2, NAN},
      {"1e999", 15, 2, NAN},      {"+", 15, 2, NAN},          {".", 7, 2, NAN},
      {"12 3", 15, 2, NAN},       {"007", 15, 0, 7},
  };
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(wzifmn(c.text, static_cast<int>(std::strlen(c.text)), c.code, &v), c.status)
        << "[" << c.text << "] code " << c.code;
    if (c.status == 0)
      EXPECT_EQ(v, c.expected) << c.text;
    else
      EXPECT_EQ(bits(v), kDot) << c.text;
  }
  // Missing-value notations with code 8 (part of 15).
  struct mcase {
    const char* text;
    uint64_t expected;
  };
  for (const auto& m : {mcase{".", kDot}, mcase{" ._ ", kUnder}, mcase{".b", bits(letter('B'))}}) {
    double v = 0;
    EXPECT_EQ(wzifmn(m.text, static_cast<int>(std::strlen(m.text)), 15, &v), 0) << m.text;
    EXPECT_EQ(bits(v), m.expected) << m.text;
  }
  double v;
  // Status 1 is for bad arguments: codes 0 and 16, null text or output, and a negative length.
  EXPECT_EQ(wzifmn("4", 1, 0, &v), 1);
  EXPECT_EQ(wzifmn("4", 1, 16, &v), 1);
  EXPECT_EQ(wzifmn(nullptr, 1, 15, &v), 1);
  EXPECT_EQ(wzifmn("4", -1, 15, &v), 1);
  EXPECT_EQ(wzifmn("4", 1, 15, nullptr), 1);
  EXPECT_EQ(wzifmn("4xyz", 1, 15, &v), 0);  // only length bytes are read
  EXPECT_EQ(v, 4);
}

TEST(FmtlibServices, ReleasingReferences) {
  int ctx;
  // xfrdel returns 0 for HOST_FMTREF_ALL, with or without a context, and for references from
  // lookup and for BYVALUE. The values 5 and 1000000 give 1.
  EXPECT_EQ(xfrdel(&ctx, HOST_FMTREF_ALL), 0);
  EXPECT_EQ(xfrdel(nullptr, HOST_FMTREF_ALL), 0);
  EXPECT_EQ(xfrdel(&ctx, lookup("DATE", 'F')), 0);
  EXPECT_EQ(xfrdel(&ctx, lookup("BEST", 'I')), 0);
  EXPECT_EQ(xfrdel(&ctx, HOST_FMTREF_BYVALUE), 0);
  EXPECT_EQ(xfrdel(&ctx, 5), 1);
  EXPECT_EQ(xfrdel(&ctx, 1000000), 1);
  // A released reference still renders: the formats are built in.
  guarded g(9);
  EXPECT_EQ(xpfs(9, lookup("DATE", 'F'), g.place(), 0), 0);
  EXPECT_EQ(g.text(), "01JAN1960");
}

TEST(FmtlibServices, CharacterFormatsCutAndPad) {
  struct tcase {
    const char* spec;
    const char* text;
    const char* expected;
  };
  // Widths count bytes, but a multi-byte UTF-8 letter is never split. "$2." of "a" plus a two-byte
  // letter keeps "a" and a blank, and "$5." of two three-byte letters keeps one letter and 2
  // blanks. "$." takes the text's own length, and gives one blank for empty text.
  const tcase cases[] = {
      {"$8.", "abc", "abc     "},
      {"$3.", "abcdef", "abc"},
      {"$.", "hello", "hello"},
      {"$.", "", " "},
      {"$CHAR5.", "  x", "  x  "},
      {"$char12.", "a", "a           "},
      {"$3.", "a\xC3\xA9", "a\xC3\xA9"},       // a and a two-byte letter: 3 bytes
      {"$2.", "a\xC3\xA9", "a "},               // never half a letter
      {"$1.", "\xE2\x82\xAC", " "},             // a three-byte letter in one column
      {"$5.", "\xE2\x82\xAC\xE2\x82\xAC", "\xE2\x82\xAC  "},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(zok_format_text(c.spec, static_cast<int>(std::strlen(c.spec)), c.text,
                              static_cast<int>(std::strlen(c.text)), out),
              0)
        << c.spec;
    EXPECT_EQ(out, c.expected) << c.spec << " [" << c.text << "]";
  }
  std::string out;
  // 40000 is above the 32767 maximum that lookup reports for $CHAR. Every error leaves out empty.
  EXPECT_EQ(zok_format_text("$40000.", 7, "a", 1, out), ZOK_FMT_INVALID);
  EXPECT_EQ(zok_format_text("$8.2", 4, "a", 1, out), ZOK_FMT_INVALID);
  EXPECT_EQ(zok_format_text("BEST12.", 7, "a", 1, out), ZOK_FMT_WRONG_TYPE);
  EXPECT_EQ(zok_format_text("$XYZ8.", 6, "a", 1, out), ZOK_FMT_UNKNOWN);
  EXPECT_EQ(zok_format_text("$8.", 3, nullptr, 1, out), ZOK_FMT_INVALID);
  EXPECT_EQ(zok_format_text("$8.", 3, "a", -1, out), ZOK_FMT_INVALID);
  EXPECT_TRUE(out.empty());
}

}  // namespace
