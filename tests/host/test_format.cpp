// The host formatter, through xpsstr and xpslstv.  Expected texts are worked
// out by hand from printf's rules and the host's directive definitions.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zok/host.h"
#include "zok/log.h"

namespace {

struct fcase {
  const char* fmt;
  std::function<int(char*, int)> run;
  std::string expected;
};

// One case: the expected text, the format and its arguments.
#define F(expected, fmt, ...) \
  fcase { fmt, [](char* b, int c) { return xpsstr(b, c, fmt, ##__VA_ARGS__); }, expected }

// Runs each case with a 500-byte cap into a 512-byte buffer. The buffer is first filled with 0x5A,
// so a missing terminator or a short write shows up as a mismatch. Each case must return a count
// in [0, 500), store exactly the expected text, and put a NUL right after it.
void run_table(const std::vector<fcase>& cases) {
  for (const auto& c : cases) {
    char buf[512];
    std::memset(buf, 0x5A, sizeof buf);
    int n = c.run(buf, 500);
    ASSERT_GE(n, 0) << c.fmt;
    ASSERT_LT(n, 500) << c.fmt;
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.expected) << "format: " << c.fmt;
    EXPECT_EQ(buf[n], '\0') << c.fmt;
  }
}

// Reinterprets a raw 64-bit pattern as a double, so the tests can pass values that no arithmetic
// produces.
double bits(uint64_t b) { return std::bit_cast<double>(b); }
// These patterns are the values the MissingValues tests expect to print as ".", "_", "A" and "Z".
// kZ's pattern is kA's minus 25 shifted left by 40.
const double kDot = bits(0xFFFFFE0000000000ull);
const double kUnderscore = bits(0xFFFFFF0000000000ull);
const double kA = bits(0xFFFFFD0000000000ull);
const double kZ = bits(0xFFFFFD0000000000ull - (25ull << 40));

TEST(Format, PrintfConversions) {
  run_table({
      F("42", "%d", 42),
      F("   42", "%5d", 42),
      F("42   |", "%-5d|", 42),
      F("00042", "%05d", 42),
      F("+42", "%+d", 42),
      F(" 42", "% d", 42),
      F("-7", "%i", -7),
      F("  -7", "%4i", -7),
      F("123456789012", "%ld", 123456789012L),
      F("-9223372036854775808", "%lld", LLONG_MIN),
      F("1", "%hd", 65537),
      F("-1", "%hhd", 255),
      F("ff", "%x", 255),
      F("FF", "%X", 255),
      F("0xff", "%#x", 255),
      F("17", "%o", 15),
      F("4294967295", "%lu", 4294967295UL),
      F("65535", "%hu", 65535),
      F("A", "%c", 'A'),
      F("  A", "%3c", 'A'),
      F("abc", "%s", "abc"),
      F("  abc", "%5s", "abc"),
      F("abc  |", "%-5s|", "abc"),
      F("ab", "%.2s", "abc"),
      F("3.141593", "%f", 3.14159265),
      F("3.14", "%.2f", 3.14159265),
      F("     3.142", "%10.3f", 3.14159265),
      F("-0.50", "%.2f", -0.5),
      F("1.500000e+00", "%e", 1.5),
      F("1.5E+00", "%.1E", 1.5),
      F("0.0001", "%g", 0.0001),
      F("1e-05", "%g", 0.00001),
      F("100%", "100%%"),
      F("   42", "%*d", 5, 42),
      F("42   |", "%*d|", -5, 42),
      F("3.14", "%.*f", 2, 3.14159),
      F("7 8 x", "%d %d %s", 7, 8, "x"),
  });
}

TEST(Format, TabCharacterInFormatIsText) {
  run_table({F("3\t4", "%i\t%i", 3, 4), F("Bucket No.\tDepth", "Bucket No.\tDepth")});
}

// A numbered %z puts a mark before the text that follows: 1 gives "ERROR: ", 2 gives "WARNING: ",
// 3 gives "NOTE: ", and any other number gives none. A negative number writes blanks as wide as
// that mark instead: -3 gives 6 blanks, -2 gives 9, and -1 through * gives 7.
TEST(Format, MessageMarks) {
  run_table({
      F("ERROR: x", "%1zx"),
      F("WARNING: x", "%2zx"),
      F("NOTE: x", "%3zx"),
      F("ERROR: y", "%*zy", 1),
      F("WARNING: y", "%*zy", 2),
      F("NOTE: y", "%*zy", 3),
      F("y", "%*zy", 0),
      F("y", "%*zy", 7),
      F("      z", "%-3zz"),
      F("         z", "%-2zz"),
      F("       z", "%*zz", -1),
      F("x", "%zx"),
      F("a NOTE: b", "a %3zb"),
      F("NOTE: 5 items", "%3z%li items", 5L),
      F("ERROR: text", "%*z%*s", 1, 4, "textual"),
  });
}

TEST(Format, HostTextDirectives) {
  // With no terminating NUL, the "%*s" case passes only if exactly 3 bytes are read.
  static const char raw[] = {'a', 'b', 'c', 'd'};  // no NUL
  // With %b, the width or * count picks that many bytes before trailing blanks are dropped. For
  // example, "%*b" with 4 and "xy  zz" takes "xy  " and prints "xy".
  run_table({
      // %*s: a byte count, then a text that needs no NUL
      F("abc", "%*s", 3, raw),
      F("[]", "[%*s]", 0, "abc"),
      F("[]", "[%*s]", -4, "abc"),
      F("pq17", "%*s%ld", 2, "pq", 17L),
      F("LIB.summary", "%*s.summary", 3, "LIBRARY"),
      // precision from * as a field: cut and padded; negative: left-justified
      F("ab   |", "%-1.*s|", 5, "ab"),
      F("abcde|", "%-1.*s|", 5, "abcdefgh"),
      F("   ab|", "%1.*s|", 5, "ab"),
      F("X  ab    |", "X%+*t%-1.*s|", 2, -6, "ab"),
      // precision without width: printf's limit
      F("abc", "%.*s", 3, "abcdef"),
      F("ab(S)", "%.*s(S)", 2, "abcdef"),
      // %b: blank-padded fields lose their trailing blanks
      F("WORK.DATA", "%8b.%*s", "WORK    ", 4, "DATA"),
      F("AB|", "%8b|", "AB"),
      F("xy|", "%*b|", 4, "xy  zz"),
      F("  v|", "%*b|", 5, "  v  "),
      F("abc|", "%b|", "abc   "),
      F("v8(2) ", "%8b(%i) ", "v8      ", 2),
      // %u: a name
      F("REGION=EAST", "%u=%*b", "REGION", 12, "EAST        "),
      F("Y=\"b\"", "%u=\"%*s\"", "Y  ", 1, "b"),
      F("  1. X (3)", "%3i. %u (%i)", 1, "X", 3),
      F("||", "|%s|", static_cast<const char*>(nullptr)),
  });
}

// %v and %*v: text the user wrote, at most 64 characters and then "...";
// a character is a whole UTF-8 sequence, never cut.
TEST(Format, UserTextIsShownUpTo64Characters) {
  // s1m is 1<<20 bytes, so even a huge * count still stops at 64 characters. e63 is 63 'e's plus
  // two two-byte sequences: 65 characters in 67 bytes. Its output keeps 64 characters (63 'e's and
  // one whole sequence) and then "...".
  static const std::string s64(64, 'n'), s65 = s64 + "x", s1m(1 << 20, 'a');
  static const std::string e63 = std::string(63, 'e') + "\xc3\xa9\xc3\xa9";  // 65 characters
  static const std::string e64 = std::string(63, 'e') + "\xc3\xa9";
  run_table({
      F("[abc]", "[%v]", "abc"),
      F("[]", "[%v]", static_cast<const char*>(nullptr)),
      F("[ab]", "[%*v]", 2, "abcdef"),
      F("[]", "[%*v]", -1, "abc"),
      F("[" + s64 + "]", "[%v]", s64.c_str()),
      F("[" + s64 + "...]", "[%v]", s65.c_str()),
      F("[" + s64 + "...]", "[%*v]", 65, s65.c_str()),
      F("[" + std::string(64, 'a') + "...]", "[%*v]", 1 << 20, s1m.c_str()),
      F("[" + e64 + "...]", "[%v]", e63.c_str()),
      F("[" + e64 + "]", "[%v]", e64.c_str()),
  });
}

// %+3t moves 3 columns right, and %5t moves to column 5, which puts c after two blanks. A target
// already passed, or a negative move, adds nothing. %n ends the line. A %n with a precision reads
// its * argument and writes nothing.
TEST(Format, LineDirectivesInStrings) {
  run_table({
      F("ab   c", "ab%+3tc"),
      F("ab   c", "ab%+*tc", 3),
      F("ab  c", "ab%5tc"),
      F("ab  c", "ab%*tc", 5),
      F("abcdefX", "abcdef%3tX"),
      F("abX", "ab%+*tX", -4),
      F("a\n  b", "a%n%3tb"),
      F("a\nb", "a%nb"),
      F("7", "%1.*n%d", 5, 7),
      F("9", "%1.4n%d", 9),
      F("Tt", "%aT%mt"),
  });
}

// Precision 99 asks for the best fit to the width. For example, 1234567.891 in width 8 becomes "
// 1234568". 123456789012.0 in width 10 switches to "1.23457E11". A value that fits in no form
// fills the width with '*'.
TEST(Format, BestFitWidths) {
  run_table({
      F("0.3333333333", "%12.99f", 1.0 / 3),
      F(" 1234568", "%8.99f", 1234567.891),
      F("        1E20", "%12.99f", 1e20),
      F("1.23457E11", "%10.99f", 123456789012.0),
      F("         0.5", "%12.99f", 0.5),
      F(" -2.25", "%6.99f", -2.25),
      F("           0", "%12.99f", 0.0),
      F("           0", "%12.99f", -0.0),
      F("     1.5E-10", "%12.99f", 1.5e-10),
      F("     0.00001", "%12.99f", 0.00001),
      F("****", "%4.99f", 1e100),
      F("1E4", "%3.99f", 12345.0),
      F("10", "%2.99f", 9.99),
      F("1E-12", "%5.99f", 1e-12),
      F("    0", "%5.99f", 1e-120),
      F("0.3", "%.99f", 0.1 + 0.2),
      F("     42", "%7.98f", 42.0),
      F("    0.125", "%9.85f", 0.125),
      F("1.5   |", "%-6.99f|", 1.5),
      F("    1.5", "%*.99f", 7, 1.5),
  });
}

TEST(Format, BestFitLargeIntegers) {
  run_table({F("   12345678901", "%14.98f", 12345678901.0),
             F("-1.23457E11", "%11.99f", -123456789012.0)});
}

// %*.$f reads the width, then a host format name as a string, then the double. A null name still
// prints the value: 7.0 in width 6 gives "     7".
TEST(Format, HostFormatsFromArguments) {
  run_table({
      F("    3.14159", "%*.$f", 11, "BEST12.", 3.14159),
      F("    2.5000", "%*.$f", 10, "12.4", 2.5),
      F("    2.5000", "%*.$f", 10, "F12.4", 2.5),
      F(" 12346", "%*.$f", 6, "12.4", 12345.678),
      F(" 1.235E+03", "%*.$f", 10, "E10.", 1234.56),
      F("        2.50", "%.$f", "F12.2", 2.5),
      F("        3", "%.$f", "best9.", 3.0),
      F("     7", "%*.$f", 6, static_cast<const char*>(nullptr), 7.0),
      F("   0.5", "%*.$f", 6, "DOLLAR8.2", 0.5),
      F("1.5   |", "%-*.$f|", 6, "BEST6.", 1.5),
      F("A       1.5", "%-1.*s%+*t%*.$f", 3, "A", 2, 6, "BEST6.", 1.5),
  });
}

// A missing value prints as its mark, right-aligned in the width. The 0 flag still pads it with
// blanks, and a precision changes nothing.
TEST(Format, MissingValuesInNumericDirectives) {
  run_table({
      F(".", "%f", kDot),
      F("       .", "%8.2f", kDot),
      F(".   |", "%-4.2f|", kDot),
      F("      .%", "%7.2f%%", kDot),
      F("      .", "%07.2f", kDot),
      F("A", "%g", kA),
      F("_", "%e", kUnderscore),
      F("           Z", "%12.99f", kZ),
      F("      .", "%7.98f", kDot),
      F("    .", "%*.$f", 5, "BEST5.", kDot),
      F("       .", "%.$f", "BEST8.", kDot),
      F("   A", "%*.$f", 4, "12.4", kA),
      F("nan", "%f", std::numeric_limits<double>::quiet_NaN()),
  });
}

// The table is indexed by the mark character itself, so each entry must format back to that
// character.
TEST(Format, MissingValuesAgreeWithTheHostTable) {
  run_table({
      F(".", "%f", host_missing_values[static_cast<unsigned char>('.')]),
      F("_", "%f", host_missing_values[static_cast<unsigned char>('_')]),
      F("B", "%f", host_missing_values[static_cast<unsigned char>('B')]),
      F("           Z|", "%12.99f|", host_missing_values[static_cast<unsigned char>('Z')]),
  });
}

// In "%5k|%d", the 3 lands in %d, which shows that the unknown %5k consumed no argument.
TEST(Format, UnknownDirectivesAreLiteralAndReadNoArgument) {
  run_table({
      F("%k", "%k"),
      F("%5k|3", "%5k|%d", 3),
      F("%*k9", "%*k%d", 9),
      F("%.$d4", "%.$d%d", 4),
      F("100%", "100%"),
      F("50%-", "50%-"),
      F("%Lz", "%Lz"),
  });
}

// ---- bounded writes ----------------------------------------------------

struct bcase {
  int cap;
  std::function<int(char*, int)> run;
  std::string expected;
};
// Works like F, but the cap comes from the case instead of being fixed at 500.
#define B(cap, expected, fmt, ...) \
  bcase { cap, [](char* b, int c) { return xpsstr(b, c, fmt, ##__VA_ARGS__); }, expected }

TEST(FormatBounds, NeverWritesPastTheCap) {
  const std::vector<bcase> cases = {
      B(5, "abcde", "%s", "abcdefghij"),
      B(5, "     ", "%300d", 7),
      B(0, "", "%s", "abc"),
      B(-3, "", "%s", "abc"),
      B(1, "", "%s", ""),
      B(6, "0.3333", "%12.99f", 1.0 / 3),
      B(4, "abcd", "%*s", 10, "abcdefghij"),
      B(3, "ERR", "%1zx"),
      B(3, "   ", "%+*tX", 50),
      B(4, "a\nb", "a%nb"),
      B(2, "ab", "ab%1.*n%s", 3, "cdef"),
      B(7, "      .", "%7.2f", kDot),
  };
  // The buffer starts 16 bytes into a 96-byte area filled with 0xA5. Any byte before the buffer or
  // past the cap that changes means the call wrote out of bounds.
  for (const auto& c : cases) {
    unsigned char area[96];
    std::memset(area, 0xA5, sizeof area);
    char* buf = reinterpret_cast<char*>(area + 16);
    int n = c.run(buf, c.cap);
    // The return value is the number of bytes stored, not the length the full text would have had.
    // For example, "%s" of "abcdefghij" at cap 5 returns 5.
    EXPECT_EQ(n, static_cast<int>(c.expected.size())) << "cap " << c.cap;
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.expected) << "cap " << c.cap;
    // A zero or negative cap allows no bytes at all. So for cap -3, every byte from buf to the end
    // of the area must stay 0xA5.
    int written = std::max(c.cap, 0);
    // A terminator is only checked when room is left. When the text fills the cap exactly, as
    // "abcde" at cap 5 does, no NUL is stored.
    if (n < written) {
      EXPECT_EQ(buf[n], '\0') << "cap " << c.cap;
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(area[i], 0xA5) << "guard before, cap " << c.cap;
    for (size_t i = 16 + static_cast<size_t>(written); i < sizeof area; ++i)
      EXPECT_EQ(area[i], 0xA5) << "guard byte " << i << ", cap " << c.cap;
  }
}

TEST(FormatBounds, NullBufferStoresNothing) {
  // A null buffer returns 0 even though the cap is 10.
  EXPECT_EQ(xpsstr(nullptr, 10, "%s", "abc"), 0);
}

// ---- argument lists ----------------------------------------------------

// Formats the same list twice through xpslstv, as a message copied to a buffer
// and then written would.
std::vector<std::string> twice(const char* text, int len, int cap, ...) {
  va_list ap;
  va_start(ap, cap);
  std::vector<std::string> out;
  for (int i = 0; i < 2; ++i) {
    char buf[128];
    // The list is passed by pointer on both passes. Equal results on the two passes show the call
    // leaves the caller's position unchanged.
    int n = xpslstv(0, buf, cap, text, len, &ap);
    out.emplace_back(buf, static_cast<size_t>(n));
  }
  va_end(ap);
  return out;
}

TEST(FormatArgumentLists, CallersListIsNotConsumed) {
  // A length of -1 makes the whole NUL-terminated text the format. "%*s" with 3 and "abcdef"
  // prints "abc".
  auto r = twice("x=%d y=%.1f %*s", -1, 100, 1, 2.5, 3, "abcdef");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], "x=1 y=2.5 abc");
  EXPECT_EQ(r[1], "x=1 y=2.5 abc");
}

TEST(FormatArgumentLists, FormatLengthLimitsTheText) {
  // Only the first 3 bytes are the format: the second directive is not there.
  auto r = twice("%d|%d", 3, 100, 5, 6);
  // Here the length is 3, so the format is just "%d|" and the 6 is never read.
  EXPECT_EQ(r[0], "5|");
  // A cut inside a directive leaves it literal.
  r = twice("v=%12.99f", 5, 100, 1.5);
  // The length of 5 ends the format at "v=%12", and that unfinished directive is copied as it
  // stands.
  EXPECT_EQ(r[0], "v=%12");
}

TEST(FormatArgumentLists, BoundedByCap) {
  // A cap of 4 stores "abcd" with no terminator, which the 128-byte buffer leaves room for.
  auto r = twice("%s", -1, 4, "abcdefgh");
  EXPECT_EQ(r[0], "abcd");
}

TEST(FormatArgumentLists, NullListCopiesTheText) {
  char buf[32];
  // With no argument list, the text is copied without formatting: "%%" stays as two characters.
  int n = xpslstv(0, buf, sizeof buf, "%d%%", -1, nullptr);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "%d%%");
  EXPECT_EQ(buf[n], '\0');
}

}  // namespace
