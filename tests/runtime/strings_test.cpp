/*
 * Tests the byte-string helpers that work on fixed-width, blank-padded fields. They cover filling
 * tests, moves with padding, case-blind comparison through the host upcase table, justification,
 * searches, decimal conversion, the missing-value test, joining, ordered comparison, length,
 * stripping and wztxxlt translation. Destinations are Guarded buffers followed by guard bytes, so
 * any write past the field shows, and overlapping moves are checked against memmove on a copy. In
 * wzstcat and wzstmov a negative destination length asks for a NUL-terminated field of that many
 * bytes, NUL included. Tests that depend on host tables or the character set replace them in the
 * control block through GcbOverride.
 */
#include "runtime/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "gcb_override.h"

namespace {

// Filler byte written after a destination field; any change to it means a write past the field.
constexpr char kGuard = '#';
// The status wztxxlt returns for a mode it rejects. It is only compared, never taken apart.
constexpr int kBadMode = static_cast<int>(0x8000200Au);

// A destination of `room` bytes followed by guard bytes that must survive.
struct Guarded {
  // Holds room bytes for the field plus 8 guard bytes, all filled with kGuard. field() gives the
  // room bytes and guard_intact() checks the 8 after them.
  explicit Guarded(size_t room) : buf(room + 8, kGuard), room(room) {}
  char* data() { return buf.data(); }
  std::string field() const { return std::string(buf.data(), room); }
  bool guard_intact() const {
    for (size_t i = room; i < buf.size(); ++i)
      if (buf[i] != kGuard) return false;
    return true;
  }
  std::vector<char> buf;
  size_t room;
};

// ---- vzatl -----------------------------------------------------------------

TEST(Vzatl, AllBytesEqual) {
  // vzatl gives 1 when the first n bytes all equal c and 0 otherwise. It also gives 1 for n of
  // zero or below.
  struct Case {
    int c;
    const char* text;
    int64_t n;
    int want;
  } cases[] = {
      {' ', "   ", 3, 1},
      {' ', "  x", 3, 0},
      {' ', "x  ", 3, 0},
      {' ', "  x", 2, 1},      // only n bytes count
      {' ', "zzz", 0, 1},      // nothing to test
      {' ', "zzz", -4, 1},
      {0xE9, "\xE9\xE9", 2, 1},  // bytes compare unsigned against the value
      {'A', "AAAAAAAAAAAAAAAAAAAB", 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text=") + c.text + " n=" + std::to_string(c.n));
    EXPECT_EQ(vzatl(c.c, c.text, c.n), c.want);
  }
}

// ---- vzmp ------------------------------------------------------------------

TEST(Vzmp, MovesAndPads) {
  struct Case {
    const char* src;
    int srclen;
    int dstlen;
    const char* want;  // the first max(dstlen, 0) bytes of the destination
  } cases[] = {
      {"HELLO", 5, 3, "HEL"},
      {"HELLO", 5, 8, "HELLO   "},
      {"HELLO", 5, 5, "HELLO"},
      {"HELLO", 0, 4, "    "},
      {"HELLO", 2, 4, "HE  "},
      {"HELLO", -3, 4, "    "},  // a negative text length moves no text
      {"HELLO", 5, 0, ""},
      {"HELLO", 5, -6, ""},      // a negative field width writes nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("srclen=") + std::to_string(c.srclen) +
                 " dstlen=" + std::to_string(c.dstlen));
    // A negative or zero width gets no room, so the guard starts right at the destination and any
    // write would show.
    const size_t room = c.dstlen > 0 ? static_cast<size_t>(c.dstlen) : 0;
    Guarded dst(room);
    vzmp(c.src, c.srclen, dst.data(), c.dstlen);
    EXPECT_EQ(dst.field(), c.want);
    EXPECT_TRUE(dst.guard_intact());
  }
}

// The expected bytes come from memmove of min(srclen, dstlen) bytes followed by blanks up to
// dstlen. For {0,6,2,6}, "ABCDEF" moves to offset 2 and gives "ABABCDEFIJKLMNOP".
TEST(Vzmp, OverlappingMovesMatchMemmove) {
  struct Case {
    int srcoff, srclen, dstoff, dstlen;
  } cases[] = {
      {0, 6, 2, 6},   // field starts inside the text
      {0, 10, 1, 10},
      {2, 6, 0, 6},   // field below the text
      {0, 4, 2, 6},   // overlapping text, then blanks
      {3, 5, 3, 5},   // same place
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.srcoff) + "->" + std::to_string(c.dstoff));
    char got[16], want[16];
    std::memcpy(got, "ABCDEFGHIJKLMNOP", 16);
    std::memcpy(want, got, 16);
    const int copied = c.srclen < c.dstlen ? c.srclen : c.dstlen;
    std::memmove(want + c.dstoff, want + c.srcoff, static_cast<size_t>(copied));
    std::memset(want + c.dstoff + copied, ' ', static_cast<size_t>(c.dstlen - copied));
    vzmp(got + c.srcoff, c.srclen, got + c.dstoff, c.dstlen);
    EXPECT_EQ(std::string(got, 16), std::string(want, 16));
  }
}

// ---- wzbcup ----------------------------------------------------------------

TEST(Wzbcup, CaseBlindThroughHostTable) {
  // The result is the difference of the upcased bytes at the first differing position, and 0 when
  // n bytes agree. For "abd" against "ABC" this is 'D' - 'C' = 1.
  struct Case {
    const char* a;
    const char* b;
    int n;
    int want;
  } cases[] = {
      {"abc", "ABC", 3, 0},
      {"Name_1", "NAME_1", 6, 0},
      {"abd", "ABC", 3, 'D' - 'C'},
      {"a", "b", 1, 'A' - 'B'},
      {"Z", "a", 1, 'Z' - 'A'},
      {"abX", "ABy", 2, 0},  // only n bytes count
      {"x", "y", 0, 0},
      {"x", "y", -3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(wzbcup(c.a, c.b, c.n), c.want);
  }
}

// Swapping the upcase pointer between calls changes the results, so the table is read on each
// call. The identity table shows bytes taken as unsigned: 0xFF against 0x01 gives +254, not a
// negative value.
TEST(Wzbcup, ReadsTheTableAtEveryCallAndComparesUnsigned) {
  GcbOverride over;
  uint8_t identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  over.gcb().upcase = identity;
  EXPECT_EQ(wzbcup("a", "A", 1), 'a' - 'A');  // this table has no case
  EXPECT_EQ(wzbcup("\xFF", "\x01", 1), 0xFF - 0x01);
  EXPECT_EQ(wzbcup("\x01", "\xFF", 1), 0x01 - 0xFF);

  uint8_t fold[256];
  for (int i = 0; i < 256; ++i) fold[i] = 7;  // every byte the same
  over.gcb().upcase = fold;
  EXPECT_EQ(wzbcup("abc", "xyz", 3), 0);
}

// ---- wzbjls ----------------------------------------------------------------

TEST(Wzbjls, JustifiesInPlace) {
  // textlen spans from the first to the last non-pad byte, and offset is where that text starts
  // after the call. C, R and L in either case justify; any other mode only measures. For "AB
  // ", 5 spare bytes under 'C' put 2 on the left and 3 on the right.
  struct Case {
    const char* field;
    int mode;
    int pad;
    const char* want;
    int textlen;
    int offset;
  } cases[] = {
      {"  AB    ", 'C', ' ', "   AB   ", 2, 3},
      {"  AB    ", 'c', ' ', "   AB   ", 2, 3},
      {"  AB    ", 'R', ' ', "      AB", 2, 6},
      {"  AB    ", 'r', ' ', "      AB", 2, 6},
      {"  AB    ", 'L', ' ', "AB      ", 2, 0},
      {"  AB    ", 'l', ' ', "AB      ", 2, 0},
      {"  AB    ", 'X', ' ', "  AB    ", 2, 2},
      {"AB     ", 'C', ' ', "  AB   ", 2, 2},    // odd spare byte goes right
      {"A B    ", 'R', ' ', "    A B", 3, 4},    // inner pad bytes belong to the text
      {"A*B*****", 'R', '*', "*****A*B", 3, 5},
      {"A*B*****", 'C', '*', "**A*B***", 3, 2},
      {"**A*B***", 'L', '*', "A*B*****", 3, 0},
      {"ABCDEFGH", 'C', ' ', "ABCDEFGH", 8, 0},  // full field stays
      {"   A", 'L', ' ', "A   ", 1, 0},
      {"        ", 'C', ' ', "        ", 0, 0},  // all pad
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.field + "' mode " + static_cast<char>(c.mode));
    std::string f = c.field;
    // Starts both outputs at 99 so a call that leaves them unwritten fails.
    int textlen = 99, offset = 99;
    wzbjls(f.data(), static_cast<int>(f.size()), c.mode, &textlen, &offset, c.pad);
    EXPECT_EQ(f, c.want);
    EXPECT_EQ(textlen, c.textlen);
    EXPECT_EQ(offset, c.offset);
  }
}

// A length of zero or below reports 0 and 0 and leaves the field alone. Null output pointers are
// allowed, and the field is still justified.
TEST(Wzbjls, EmptyOrNegativeLengthAndNullOutputs) {
  for (int len : {0, -5}) {
    SCOPED_TRACE(len);
    char f[] = "  AB";
    int textlen = 99, offset = 99;
    wzbjls(f, len, 'R', &textlen, &offset, ' ');
    EXPECT_EQ(textlen, 0);
    EXPECT_EQ(offset, 0);
    EXPECT_STREQ(f, "  AB");
  }
  char f[] = "AB  ";
  wzbjls(f, 4, 'R', nullptr, nullptr, ' ');
  EXPECT_STREQ(f, "  AB");
  char blank[] = "    ";
  wzbjls(blank, 4, 'R', nullptr, nullptr, ' ');
  EXPECT_STREQ(blank, "    ");
}

// ---- wzstjls, wzstjus ---------------------------------------------------------

TEST(Wzstjls, JustifiesBlankPaddedText) {
  struct just_case {
    const char* text;
    int mode;
    const char* after;
    int length;
    int offset;
  };
  // Each case runs three ways: wzstjls with outputs, wzstjus, whose return value is the text
  // length, and wzstjls with null outputs. All three must leave the same field. Mode 0, like 'X',
  // only measures.
  const just_case cases[] = {
      {"  abc     ", 'C', "   abc    ", 3, 3},
      {"  abc     ", 'c', "   abc    ", 3, 3},
      {"  abc     ", 'R', "       abc", 3, 7},
      {"  abc     ", 'r', "       abc", 3, 7},
      {"  abc     ", 'L', "abc       ", 3, 0},
      {"  abc     ", 'l', "abc       ", 3, 0},
      {"  abc     ", 'X', "  abc     ", 3, 2},  // only measures
      {"  abc     ", 0, "  abc     ", 3, 2},
      {"ab   ", 'C', " ab  ", 2, 1},  // the odd blank goes to the right
      {"a b      c", 'C', "a b      c", 10, 0},
      {"          ", 'C', "          ", 0, 0},
      {"   x", 'L', "x   ", 1, 0},
  };
  for (const just_case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + char(c.mode ? c.mode : '0'));
    std::string s = c.text;
    int32_t length = -1, offset = -1;
    wzstjls(s.data(), static_cast<int32_t>(s.size()), c.mode, &length, &offset);
    EXPECT_EQ(s, c.after);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(offset, c.offset);
    s = c.text;
    EXPECT_EQ(wzstjus(s.data(), static_cast<int32_t>(s.size()), c.mode), c.length);
    EXPECT_EQ(s, c.after);
    s = c.text;
    wzstjls(s.data(), static_cast<int32_t>(s.size()), c.mode, nullptr, nullptr);
    EXPECT_EQ(s, c.after);
  }
  // With length 0 nothing is read or written, even through a one-byte buffer.
  int32_t length = -1, offset = -1;
  char one = 'q';
  wzstjls(&one, 0, 'R', &length, &offset);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(one, 'q');
}

// ---- wzbpos / wzstpos --------------------------------------------------------

TEST(Wzbpos, FindsFirstByte) {
  // Gives the index of the first match or -1. A null text or a length of zero or below gives -1.
  // Only the low 8 bits of the byte argument count, so 0x1C3 looks for 0xC3.
  struct Case {
    const char* text;
    int len;
    int byte;
    int want;
  } cases[] = {
      {"ABCA", 4, 'C', 2},
      {"ABCA", 4, 'A', 0},
      {"ABCA", 4, 'Z', -1},
      {"ABCA", 2, 'C', -1},   // beyond len
      {"ABCA", 0, 'A', -1},
      {"ABCA", -1, 'A', -1},
      {nullptr, 4, 'A', -1},
      {"a\xC3", 2, 0x1C3, 1},  // low 8 bits of the byte argument
      {"x\xE9", 2, 0xE9, 1},
      {"A\0B", 3, 'B', 2},     // NUL is an ordinary byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " len " + std::to_string(c.len));
    EXPECT_EQ(wzbpos(c.text, c.len, c.byte), c.want);
    // wzstpos must give the same answers as wzbpos for every case.
    EXPECT_EQ(wzstpos(c.text, c.len, c.byte), c.want);
  }
}

// ---- wzcichr ---------------------------------------------------------------

TEST(Wzcichr, WritesDecimalWithoutTerminator) {
  struct Case {
    int value;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-5, "-5"},
      {7, "7"},
      {-1, "-1"},
      {10, "10"},
      {1000000000, "1000000000"},
      {INT_MAX, "2147483647"},
      {INT_MIN, "-2147483648"},
      {INT_MIN + 1, "-2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // 11 bytes is the length of "-2147483648", the longest output. The whole buffer, room
    // included, is then filled with guards, so every byte past the digits must stay a guard.
    Guarded out(11);
    std::memset(out.data(), kGuard, out.buf.size());
    const int n = wzcichr(c.value, out.data());
    const size_t want_len = std::strlen(c.want);
    EXPECT_EQ(n, static_cast<int>(want_len));
    EXPECT_EQ(std::string(out.data(), want_len), c.want);
    for (size_t i = want_len; i < out.buf.size(); ++i) EXPECT_EQ(out.buf[i], kGuard) << i;
  }
}

// ---- wzmis -----------------------------------------------------------------

double from_bits(uint64_t bits) {
  // Builds a double from a bit pattern through memcpy, for feeding exact patterns to wzmis.
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

TEST(Wzmis, TopSixteenBitsAllOnes) {
  // Only the top sixteen bits decide. 0xFFFF000000000000 is missing, while 0xFFFE000000000000 and
  // a negative quiet NaN with top bits 0xFFF8 are not.
  struct Case {
    uint64_t bits;
    int want;
  } cases[] = {
      {0xFFFFFE0000000000ull, 1},  // '.'
      {0xFFFFFF0000000000ull, 1},  // '_'
      {0xFFFFFD0000000000ull, 1},  // 'A'
      {0xFFFF000000000000ull, 1},
      {0xFFFFFFFFFFFFFFFFull, 1},
      {0x7FF8000000000000ull, 0},  // quiet NaN
      {0xFFF8000000000000ull, 0},  // negative quiet NaN, top bits 0xFFF8
      {0xFFFE000000000000ull, 0},
      {0xFFF0000000000000ull, 0},  // -infinity
      {0x3FF0000000000000ull, 0},  // 1.0
      {0x0000000000000000ull, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.bits);
    EXPECT_EQ(wzmis(from_bits(c.bits)), c.want);
  }
}

// ---- wzstcat ---------------------------------------------------------------

TEST(Wzstcat, JoinsIntoPaddedAndTerminatedFields) {
  // Joins n pieces, putting the low byte of sep between them but not after the last; sep -1 adds
  // none. A positive dstlen pads with blanks; a negative one gives |dstlen| bytes ending in a NUL.
  // ret counts text bytes without padding or NUL. For dstlen -4, only 3 text bytes fit, giving
  // "AB," and 3.
  struct Case {
    int dstlen;
    int sep;
    int n;
    const char* p1; int l1;
    const char* p2; int l2;
    const char* p3; int l3;
    const char* want;  // the room bytes, plus the NUL for a terminated field
    size_t want_len;
    int ret;
  } cases[] = {
      {6, ',', 2, "AB", 2, "CD", 2, nullptr, 0, "AB,CD ", 6, 5},
      {-4, ',', 2, "AB", 2, "CD", 2, nullptr, 0, "AB,\0", 4, 3},
      {-6, ',', 2, "AB", 2, "CD", 2, nullptr, 0, "AB,CD\0", 6, 5},
      {3, ',', 2, "AB", 2, "CD", 2, nullptr, 0, "AB,", 3, 3},
      {2, ',', 2, "AB", 2, "CD", 2, nullptr, 0, "AB", 2, 2},  // full: no separator
      {6, -1, 2, "AB", 2, "CD", 2, nullptr, 0, "ABCD  ", 6, 4},
      {4, '-', 2, "A", 1, "B", 1, nullptr, 0, "A-B ", 4, 3},  // none after the last
      {8, '/', 3, "AB", 2, "", 0, "CD", 2, "AB//CD  ", 8, 6},
      {6, ',', 3, "AB", 2, "xx", -5, "CD", 2, "AB,,CD", 6, 6},  // negative length: empty
      {8, ',', 3, "ABCDE", 5, "FGH", 3, "IJ", 2, "ABCDE,FG", 8, 8},
      {-1, ',', 2, "AB", 2, "CD", 2, nullptr, 0, "\0", 1, 0},
      {3, ',', 0, "AB", 2, "CD", 2, nullptr, 0, "   ", 3, 0},
      {0, ',', 2, "AB", 2, "CD", 2, nullptr, 0, "", 0, 0},
      {5, 0x12C, 2, "A", 1, "B", 1, nullptr, 0, "A,B  ", 5, 3},  // low byte of sep
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "dstlen " << c.dstlen << " want '"
                                    << std::string(c.want, c.want_len) << "'");
    // The buffer holds exactly want_len bytes, so the guard begins right after the last byte the
    // call may write.
    Guarded dst(c.want_len);
    const int r = wzstcat(dst.data(), c.dstlen, c.sep, c.n, c.p1, c.l1, c.p2, c.l2, c.p3, c.l3);
    EXPECT_EQ(r, c.ret);
    EXPECT_EQ(dst.field(), std::string(c.want, c.want_len));
    EXPECT_TRUE(dst.guard_intact());
  }
}

// ---- wzstcom ---------------------------------------------------------------

TEST(Wzstcom, BlankPaddedOrder) {
  // The shorter text counts as padded with blanks. The result is ±(index + 1) of the first
  // differing byte, negative when a is smaller: "AB" against "ABC" differs at index 2, giving -3.
  // A null text or negative length has no bytes.
  struct Case {
    const char* a;
    int alen;
    const char* b;
    int blen;
    int want;
  } cases[] = {
      {"AB", 2, "AB   ", 5, 0},
      {"AB   ", 5, "AB", 2, 0},
      {"AB", 2, "ABC", 3, -3},
      {"ABC", 3, "AB", 2, 3},
      {"ABC", 3, "ABD", 3, -3},
      {"b", 1, "a", 1, 1},
      {"a", 1, "b", 1, -1},
      {"\xFF", 1, "A", 1, 1},      // unsigned bytes
      {"AB", 2, "AB\x01", 3, 3},   // a padded with a blank sorts after 0x01
      {"AB\x01", 3, "AB", 2, -3},
      {"AB", 2, "AB  X", 5, -5},   // first non-blank of the tail decides
      {"AB  \t", 5, "AB", 2, -5},
      {"ABC", 3, "ABC", 3, 0},
      {"", 0, "", 0, 0},
      {nullptr, 5, "  ", 2, 0},    // a null text has no bytes
      {nullptr, 5, "X", 1, -1},
      {"X", 1, nullptr, 9, 1},
      {"AB", -4, "  ", 2, 0},      // a negative length has no bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(null)") << "/" << c.alen << " vs "
                                    << (c.b ? c.b : "(null)") << "/" << c.blen);
    EXPECT_EQ(wzstcom(c.a, c.alen, c.b, c.blen), c.want);
  }
}

// ---- wzstlen ---------------------------------------------------------------

TEST(Wzstlen, TerminatedLength) {
  // A null pointer gives 0 rather than being read.
  EXPECT_EQ(wzstlen(nullptr), 0);
  EXPECT_EQ(wzstlen(""), 0);
  EXPECT_EQ(wzstlen("abc"), 3);
  EXPECT_EQ(wzstlen("ab\0cd"), 2);
}

// ---- wzstmov ---------------------------------------------------------------

TEST(Wzstmov, CopiesIntoPaddedAndTerminatedFields) {
  // A positive dstlen copies up to dstlen bytes and pads with blanks. A negative one copies at
  // most |dstlen| - 1 bytes and puts the NUL right after them, with no padding. ret is the number
  // of text bytes copied: -9 with "HELLO" writes "HELLO\0" and returns 5.
  struct Case {
    const char* src;
    int srclen;
    int dstlen;
    const char* want;
    size_t want_len;
    int ret;
  } cases[] = {
      {"HELLO", 5, 3, "HEL", 3, 3},
      {"HELLO", 5, -4, "HEL\0", 4, 3},
      {"HELLO", 5, 8, "HELLO   ", 8, 5},
      {"HELLO", 5, -9, "HELLO\0", 6, 5},   // no padding after the NUL
      {"HELLO", 5, 5, "HELLO", 5, 5},
      {"HELLO", 5, -1, "\0", 1, 0},
      {"HELLO", 5, 0, "", 0, 0},
      {nullptr, 5, 4, "    ", 4, 0},
      {nullptr, 5, -4, "\0", 1, 0},
      {"HELLO", 0, 3, "   ", 3, 0},
      {"HELLO", -2, 3, "   ", 3, 0},        // a negative length copies nothing
      {"HELLO", -2, -3, "\0", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "srclen " << c.srclen << " dstlen " << c.dstlen);
    Guarded dst(c.want_len);
    EXPECT_EQ(wzstmov(c.src, c.srclen, dst.data(), c.dstlen), c.ret);
    EXPECT_EQ(dst.field(), std::string(c.want, c.want_len));
    EXPECT_TRUE(dst.guard_intact());
  }
}

TEST(Wzstmov, OverlappingMovesMatchMemmove) {
  struct Case {
    int srcoff, srclen, dstoff, dstlen;
  } cases[] = {
      {0, 6, 2, 6},   // destination inside the source: copied from the last byte
      {0, 12, 1, 12},
      {4, 8, 0, 8},   // destination below
      {0, 4, 2, 7},   // then blanks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.srcoff) + "->" + std::to_string(c.dstoff));
    char got[16], want[16];
    std::memcpy(got, "ABCDEFGHIJKLMNOP", 16);
    std::memcpy(want, got, 16);
    const int n = c.srclen < c.dstlen ? c.srclen : c.dstlen;
    std::memmove(want + c.dstoff, want + c.srcoff, static_cast<size_t>(n));
    std::memset(want + c.dstoff + n, ' ', static_cast<size_t>(c.dstlen - n));
    EXPECT_EQ(wzstmov(got + c.srcoff, c.srclen, got + c.dstoff, c.dstlen), n);
    EXPECT_EQ(std::string(got, 16), std::string(want, 16));
  }
  // A terminated destination inside the source.
  char got[16];
  std::memcpy(got, "ABCDEFGHIJKLMNOP", 16);
  // Five bytes "ABCDE" land at offset 2 and the NUL goes at offset 7, giving "ABABCDE\0IJ". The
  // source is read correctly even though the move overlaps it.
  EXPECT_EQ(wzstmov(got, 5, got + 2, -6), 5);
  EXPECT_EQ(std::string(got, 10), std::string("ABABCDE\0IJ", 10));
}

// ---- wzstndx ---------------------------------------------------------------

TEST(Wzstndx, FindsPattern) {
  // Gives the index of the first match or -1. A plen of -1 takes the pattern as NUL-terminated. An
  // empty pattern, whether plen 0, terminated empty or null with -1, is found at 0 even in empty
  // text. A text length of zero or below otherwise gives -1.
  struct Case {
    const char* text;
    int len;
    const char* pattern;
    int plen;
    int want;
  } cases[] = {
      {"HELLO", 5, "LL", 2, 2},
      {"HELLO", 5, "LO", -1, 3},     // terminated pattern
      {"HELLO", 5, "HELLO", 5, 0},
      {"HELLO", 5, "O", 1, 4},       // last position tried
      {"AAAB", 4, "AAB", 3, 1},
      {"HELLO", 5, "XY", 2, -1},
      {"HELLO", 5, "L", 1, 2},       // first of two
      {"HELLO", 5, "LX", 2, -1},
      {"HELLO", 5, "anything", 0, 0},
      {"HELLO", 5, "", -1, 0},       // terminated empty pattern
      {"HELLO", 5, nullptr, -1, 0},
      {"HELLO", 0, "H", 1, -1},
      {"HELLO", -3, "H", 1, -1},
      {"HEL", 3, "HELLO", 5, -1},    // pattern longer than text
      {"HEL", 3, "HELLO", -1, -1},
      {"A\0B", 3, "B", 1, 2},
      {"HELLO", 0, "x", 0, 0},       // an empty pattern is found even in no text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << "/" << c.len << " pattern "
                                    << (c.pattern ? c.pattern : "(null)") << "/" << c.plen);
    EXPECT_EQ(wzstndx(c.text, c.len, c.pattern, c.plen), c.want);
  }
}

// ---- wzstrip ---------------------------------------------------------------

TEST(Wzstrip, ShortFields) {
  // Gives the length up to the last non-blank byte. Only ' ' counts as blank, so a tab or NUL is
  // kept. A negative length comes back unchanged.
  struct Case {
    const char* text;
    int len;
    int want;
  } cases[] = {
      {"AB   ", 5, 2}, {"     ", 5, 0}, {"  A", 3, 3}, {"A B  ", 5, 3},
      {"AB", 2, 2},    {"", 0, 0},      {"AB", -3, -3}, {"A\0  ", 4, 2},
      {"\t ", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << std::string(c.text, c.len > 0 ? c.len : 0)
                                    << "' len " << c.len);
    EXPECT_EQ(wzstrip(c.text, c.len), c.want);
  }
}

// Fields of 17 to 151 bytes at each of eight alignments cover every start position. The bytes
// around the field are 'Z', not blank, so reading outside the field would change the result. A
// non-blank first byte makes sure the answer comes from the last non-blank byte.
TEST(Wzstrip, LongFieldsAtEveryAlignment) {
  alignas(8) char storage[160];
  for (int align = 0; align < 8; ++align) {
    for (int len : {17, 23, 24, 31, 40, 64, 100, 151}) {
      // Position of the last non-blank byte, -1 for an all-blank field.
      for (int last : {-1, 0, 1, 7, 8, len / 2, len - 9, len - 8, len - 2, len - 1}) {
        SCOPED_TRACE(testing::Message() << "align " << align << " len " << len << " last " << last);
        char* f = storage + align;
        std::memset(storage, 'Z', sizeof storage);  // bytes outside the field are not blank
        std::memset(f, ' ', static_cast<size_t>(len));
        if (last >= 0) f[last] = 'x';
        if (last > 3) f[0] = 'y';
        EXPECT_EQ(wzstrip(f, len), last + 1);
      }
    }
  }
}

// ---- wztxxlt ---------------------------------------------------------------

TEST(Wztxxlt, ModeAboveFourIsRejected) {
  // Any mode above four or below zero returns kBadMode and leaves both buffers as they were.
  for (int mode : {5, 6, 100, INT_MAX, -1, -3, INT_MIN}) {
    SCOPED_TRACE(mode);
    char src[] = "abc";
    char dst[] = "xyz";
    EXPECT_EQ(wztxxlt(mode, src, dst, 3), kBadMode);
    EXPECT_STREQ(dst, "xyz");
    EXPECT_STREQ(src, "abc");
  }
}

// Mode 2 upper-cases in the default session, both in place and into a separate buffer.
TEST(Wztxxlt, UpperCasesInTheHostSession) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"abc xyz 1!", "ABC XYZ 1!"},
      {"Name_01", "NAME_01"},
      {"ALREADY", "ALREADY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    std::string in_place = c.src;
    EXPECT_EQ(wztxxlt(2, in_place.data(), in_place.data(), static_cast<int>(in_place.size())), 0);
    EXPECT_EQ(in_place, c.want);
    std::string dst(in_place.size(), '?');
    EXPECT_EQ(wztxxlt(2, c.src, dst.data(), static_cast<int>(dst.size())), 0);
    EXPECT_EQ(dst, c.want);
  }
}

// A charset without an encoding is taken as a single-byte session, and mode 2 still upper-cases.
TEST(Wztxxlt, SingleByteSessionUpperCasesThroughHostTable) {
  GcbOverride over;
  host_charset single{nullptr, nullptr};
  over.gcb().charset = &single;
  std::string s = "abc xyz_9 Q";
  EXPECT_EQ(wztxxlt(2, s.data(), s.data(), static_cast<int>(s.size())), 0);
  EXPECT_EQ(s, "ABC XYZ_9 Q");
}

// Seven tables, table k mapping every byte to 'a' + k, show which entry a
// mode picks.
struct MarkedTables {
  // Table k maps every byte to 'a' + k, so the letter in the output shows which table a mode used.
  // list holds the pointers installed as the control block's xlate.
  MarkedTables() {
    for (int k = 0; k < 7; ++k) {
      std::memset(t[k], 'a' + k, sizeof t[k]);
      list[k] = t[k];
    }
  }
  uint8_t t[7][256];
  const uint8_t* list[7];
};

// Under both charsets, mode m uses table m + 2: mode 0 gives all 'c' and mode 4 gives all 'g'.
TEST(Wztxxlt, ModeSelectsTableModePlusTwo) {
  MarkedTables tables;
  host_encoding single_byte{1, 0, {0, 0, 0}};
  host_charset with_flag{&single_byte, nullptr};
  host_charset without_encoding{nullptr, nullptr};
  for (host_charset* cs : {&with_flag, &without_encoding}) {
    GcbOverride over;
    over.gcb().xlate = tables.list;
    over.gcb().charset = cs;
    for (int mode = 0; mode <= 4; ++mode) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << (cs->encoding ? " flag 0" : " none"));
      char dst[6] = "?????";
      EXPECT_EQ(wztxxlt(mode, "hello", dst, 5), 0);
      EXPECT_EQ(std::string(dst, 5), std::string(5, static_cast<char>('a' + mode + 2)));
    }
  }
}

// With encoding identifier 20, mode 2 does not use table 4, which would give all 'e'. The text
// comes back upper-cased instead.
TEST(Wztxxlt, EncodingTwentyModeTwoUsesTheHostUpperCaseService) {
  MarkedTables tables;
  GcbOverride over;
  over.gcb().xlate = tables.list;  // the table would give all 'e'
  host_encoding utf8{20, 1, {0, 0, 0}};
  host_charset cs{&utf8, nullptr};
  over.gcb().charset = &cs;
  char dst[6] = "?????";
  EXPECT_EQ(wztxxlt(2, "ab1;z", dst, 5), 0);
  EXPECT_EQ(std::string(dst, 5), "AB1;Z");
}

// In a multi-byte session other than identifier 20, single bytes go through the table. The lead
// bytes 0xC3 and 0xE2 come out unmarked, so the table did not translate them.
TEST(Wztxxlt, MultiByteSessionLeavesWideCharactersAlone) {
  // A table that upper-cases ASCII and marks every high byte, so that any
  // byte of a multi-byte character that went through it would show.
  uint8_t upper_marking[256];
  for (int c = 0; c < 256; ++c)
    upper_marking[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 0x80 ? '?' : c));
  const uint8_t* list[7] = {upper_marking, upper_marking, upper_marking, upper_marking,
                            upper_marking, upper_marking, upper_marking};
  GcbOverride over;
  over.gcb().xlate = list;
  host_encoding mb{99, 1, {0, 0, 0}};  // multi-byte, not the identifier 20
  host_charset cs{&mb, nullptr};
  over.gcb().charset = &cs;

  // 'a', a two-byte character, 'b', a three-byte character, 'c'.
  const char src[] = "a\xC3\xA9" "b\xE2\x82\xAC" "c";
  // The byte count of src without its terminator: 1 + 2 + 1 + 3 + 1 = 8.
  const int len = 8;
  char dst[8];
  EXPECT_EQ(wztxxlt(2, src, dst, len), 0);
  EXPECT_EQ(dst[0], 'A');
  EXPECT_EQ(static_cast<unsigned char>(dst[1]), 0xC3);  // lead bytes are never translated
  EXPECT_EQ(dst[3], 'B');
  EXPECT_EQ(static_cast<unsigned char>(dst[4]), 0xE2);
  EXPECT_EQ(dst[7], 'C');
}

// 40000 bytes is more than a signed sixteen-bit length can hold, and every byte must still be
// translated. Only table 4, which mode 2 selects, is replaced, with one that upper-cases.
TEST(Wztxxlt, MultiByteTextLongerThanSixteenBitLengths) {
  MarkedTables tables;
  uint8_t upper[256];
  for (int c = 0; c < 256; ++c) upper[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  tables.list[4] = upper;  // mode 2
  GcbOverride over;
  over.gcb().xlate = tables.list;
  host_encoding mb{99, 1, {0, 0, 0}};
  host_charset cs{&mb, nullptr};
  over.gcb().charset = &cs;
  std::string s(40000, 'q');
  EXPECT_EQ(wztxxlt(2, s.data(), s.data(), static_cast<int>(s.size())), 0);
  EXPECT_EQ(s, std::string(40000, 'Q'));
}

// A length of zero or below returns 0 and writes nothing.
TEST(Wztxxlt, NothingToTranslate) {
  char dst[] = "xyz";
  EXPECT_EQ(wztxxlt(2, "abc", dst, 0), 0);
  EXPECT_EQ(wztxxlt(2, "abc", dst, -4), 0);
  EXPECT_STREQ(dst, "xyz");
}

}  // namespace
