/*
 * Checks the kernel-layer helpers against hand-worked cases. They cover the unsupported status,
 * the missing-value scan over doubles given by bit pattern, byte and 32-bit-unit string and memory
 * routines (length, copy, case change, fill, compare, scan), and duplication into a pool block.
 * They also cover the four forwarders that pass fixed integers plus a va_list to a slot of a
 * journal's method table. The fakes record what they saw in shared state (RecordingPool fields,
 * the global seen), which each test resets before its call. Where the standard library has an
 * equivalent, such as memmove, the expected bytes come from it rather than from a written-out
 * string.
 */
#include "runtime/kernel.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "zok/qk.h"

namespace {

// memcpy moves the exact bit pattern into a double, so the missing-value patterns below are built
// bit for bit rather than from arithmetic.
double from_bits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// ---- status and scans --------------------------------------------------------

TEST(SkUnsup, ReturnsUnsupportedStatus) { EXPECT_EQ(skUnsup(), 0x803FC004u); }

// Only the two miss_ patterns count as missing: quiet NaNs of either sign give 0. A missing value
// at index 1 with n of 1 is not seen.
TEST(SkMissArray, FindsAnyMissingValue) {
  const double one = 1.0;
  const double miss_top = from_bits(0xFFFF000000000000ull);
  const double miss_dot = from_bits(0xFFFFFE0000000000ull);
  const double qnan = from_bits(0x7FF8000000000000ull);
  const double neg_qnan = from_bits(0xFFF8000000000000ull);
  struct Case {
    std::vector<double> values;
    uint64_t n;
    int want;
  } cases[] = {
      {{one, miss_top}, 2, 1},
      {{miss_dot}, 1, 1},
      {{one, 2.0, 3.0}, 3, 0},
      {{one, miss_dot}, 1, 0},  // only n values are looked at
      {{miss_dot}, 0, 0},
      {{qnan, neg_qnan, one}, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " size " << c.values.size());
    EXPECT_EQ(skMissArray(c.values.data(), c.n), c.want);
  }
}

// ---- strings -----------------------------------------------------------------

TEST(SkStrLen, CountsUnitsBeforeTerminator) {
  // A null string counts as length 0. skStrLen counts bytes, so a three-byte UTF-8 character gives
  // 3, while skStrTLen counts char32_t units, so one euro sign and one emoji give 2.
  EXPECT_EQ(skStrLen(nullptr), 0u);
  EXPECT_EQ(skStrLen(""), 0u);
  EXPECT_EQ(skStrLen("abc"), 3u);
  EXPECT_EQ(skStrLen("\xE2\x82\xAC"), 3u);  // bytes, not characters
  EXPECT_EQ(skStrTLen(nullptr), 0u);
  EXPECT_EQ(skStrTLen(U""), 0u);
  EXPECT_EQ(skStrTLen(U"abc"), 3u);
  EXPECT_EQ(skStrTLen(U"\u20AC\U0001F600"), 2u);
}

// The '#' left after the terminator shows that exactly strlen+1 bytes are copied. A null source
// still writes one terminator, and a null destination is ignored.
TEST(SkStrCpy, CopiesWithTerminator) {
  char dst[8];
  std::memset(dst, '#', sizeof dst);
  skStrCpy("abc", dst);
  EXPECT_EQ(std::string(dst, 5), std::string("abc\0#", 5));

  std::memset(dst, '#', sizeof dst);
  skStrCpy(nullptr, dst);
  EXPECT_EQ(std::string(dst, 2), std::string("\0#", 2));

  skStrCpy("abc", nullptr);  // does nothing, and does not fail
}

TEST(SkStrTCpy, CopiesWithTerminator) {
  char32_t dst[6];
  for (auto& u : dst) u = U'#';
  skStrTCpy(U"x\u20ACz", dst);
  EXPECT_EQ(std::u32string(dst, 5), std::u32string(U"x\u20ACz\0#", 5));

  for (auto& u : dst) u = U'#';
  skStrTCpy(nullptr, dst);
  EXPECT_EQ(dst[0], 0u);
  EXPECT_EQ(dst[1], U'#');

  skStrTCpy(U"abc", nullptr);
}

// Only the first n bytes are touched, and only ASCII letters change. Bytes such as 0xE9 and 0xC9
// stay, and so do '@', '[', '`' and '{', which sit just outside the letter ranges.
TEST(SkStrUpLow, ChangeOnlyAsciiLetters) {
  struct Case {
    const char* in;
    uint64_t n;
    const char* up;
    const char* low;
  } cases[] = {
      {"aZ\xE9", 3, "AZ\xE9", "az\xE9"},
      {"abcd", 2, "ABcd", "abcd"},
      {"ABCD", 2, "ABCD", "abCD"},
      {"m@[`{z", 6, "M@[`{Z", "m@[`{z"},  // neighbours of the letter ranges stay
      {"\xC9\xE0Qq", 4, "\xC9\xE0QQ", "\xC9\xE0qq"},
      {"abc", 0, "abc", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string up = c.in, low = c.in;
    skStrUp(up.data(), c.n);
    skStrLow(low.data(), c.n);
    EXPECT_EQ(up, c.up);
    EXPECT_EQ(low, c.low);
  }
}

// ---- memory ------------------------------------------------------------------

TEST(SkMemSet, FillsBytesAndUnits) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  // A count of 0 below leaves the buffer as it was.
  skMemSet(buf, 0x141, 5);  // the byte stored is the low byte: 'A'
  EXPECT_EQ(std::string(buf, 8), "AAAAA###");
  skMemSet(buf, 'z', 0);
  EXPECT_EQ(std::string(buf, 8), "AAAAA###");

  char32_t units[5] = {U'#', U'#', U'#', U'#', U'#'};
  // The unit form fills whole char32_t values, so a character above 0xFFFF is stored intact in
  // each of the 3 units.
  skMemTSet(units, U'\U0001F600', 3);
  EXPECT_EQ(std::u32string(units, 5), std::u32string(U"\U0001F600\U0001F600\U0001F600##"));
}

// skMemCpy is not memmove: an upward overlap copies already-overwritten bytes, while a downward
// overlap (down+1 to down) still gives the memmove result "BCDEE".
TEST(SkMemCpy, CopiesFromFirstToLast) {
  char dst[6] = "?????";
  skMemCpy("abcd", dst, 4);
  EXPECT_EQ(std::string(dst, 5), "abcd?");

  // Copied one byte at a time upwards, a destination one above the source
  // repeats the first byte.
  char buf[6] = "ABCDE";
  skMemCpy(buf, buf + 1, 4);
  EXPECT_EQ(std::string(buf, 5), "AAAAA");

  char down[6] = "ABCDE";
  skMemCpy(down + 1, down, 4);
  EXPECT_EQ(std::string(down, 5), "BCDEE");
}

// Unlike skMemCpy above, the overlap is handled: ABCDEF moved two places up gives ABABCDEF, as
// memmove would.
TEST(SkMemSCpy, SixBytesTwoAbove) {
  char buf[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'x', 'x'};
  skMemSCpy(buf, buf + 2, 6);
  EXPECT_EQ(std::string(buf, 8), "ABABCDEF");
}

// Each case starts from the same 24-letter buffer and compares against std::memmove. The largest
// offset plus count is 16, so all cases stay inside 24. The cases cover distance below, equal to
// and above the overlap, a destination below the source, the same place, and n of 0.
TEST(SkMemSCpy, EveryArrangementMatchesMemmove) {
  struct Case {
    int srcoff, dstoff, n;
    const char* arrangement;
  } cases[] = {
      {0, 2, 6, "above, distance 2 < overlap 4"},
      {0, 1, 8, "above, distance 1 < overlap 7"},
      {0, 1, 15, "above, distance 1 < overlap 14"},
      {0, 3, 10, "above, distance 3 < overlap 7"},
      {0, 4, 6, "above, distance 4 >= overlap 2"},
      {0, 2, 4, "above, distance 2 = overlap 2"},
      {0, 5, 10, "above, distance 5 = overlap 5"},
      {1, 8, 8, "above, distance 7 >= overlap 1"},
      {0, 3, 3, "adjacent, no overlap"},
      {0, 8, 8, "disjoint"},
      {4, 0, 8, "below"},
      {1, 0, 15, "below by one"},
      {3, 3, 5, "same place"},
      {0, 2, 0, "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arrangement);
    char got[24], want[24];
    std::memcpy(got, "ABCDEFGHIJKLMNOPQRSTUVWX", 24);
    std::memcpy(want, got, 24);
    std::memmove(want + c.dstoff, want + c.srcoff, static_cast<size_t>(c.n));
    skMemSCpy(got + c.srcoff, got + c.dstoff, static_cast<uint64_t>(c.n));
    EXPECT_EQ(std::string(got, 24), std::string(want, 24));
  }
}

// Bytes compare as unsigned, so 0xFF is above 0x01. The result is exactly -1, 0 or 1, decided by
// the first difference within n.
TEST(SkMemCmp, UnsignedByteOrder) {
  struct Case {
    const char* a;
    const char* b;
    uint64_t n;
    int want;
  } cases[] = {
      {"\x01", "\xFF", 1, -1},
      {"\xFF", "\x01", 1, 1},
      {"abc", "abc", 3, 0},
      {"abc", "abd", 3, -1},
      {"b", "a", 1, 1},
      {"az", "ba", 2, -1},  // the first difference decides
      {"abX", "abY", 2, 0},
      {"x", "y", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(skMemCmp(c.a, c.b, c.n), c.want);
  }
}

// Units compare by code value: the euro sign 0x20AC is above 'z', and 'A' is below 0x10FFFF.
TEST(SkWMemCmp, CharacterOrder) {
  struct Case {
    const char32_t* a;
    const char32_t* b;
    uint64_t n;
    int want;
  } cases[] = {
      {U"abc", U"abd", 3, -1},
      {U"b", U"a", 1, 1},
      {U"abc", U"abc", 3, 0},
      {U"\u20AC", U"z", 1, 1},
      {U"A", U"\U0010FFFF", 1, -1},
      {U"az", U"ba", 2, -1},
      {U"x", U"y", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " first " << static_cast<uint32_t>(c.a[0]));
    EXPECT_EQ(skWMemCmp(c.a, c.b, c.n), c.want);
  }
}

// Gives 1 when every one of the first n units equals the value, else 0. With n of 0 the answer is
// 1, and 0xE9 passed as an int matches the byte 0xE9.
TEST(SkMemNot, AllUnitsEqualValue) {
  EXPECT_EQ(skMemNot(' ', "   ", 3), 1);
  EXPECT_EQ(skMemNot(' ', "  x", 3), 0);
  EXPECT_EQ(skMemNot(' ', "x  ", 3), 0);
  EXPECT_EQ(skMemNot(' ', "  x", 2), 1);
  EXPECT_EQ(skMemNot(' ', "xyz", 0), 1);
  EXPECT_EQ(skMemNot(0xE9, "\xE9\xE9", 2), 1);
  EXPECT_EQ(skMemTNot(U'x', U"xxx", 3), 1);
  EXPECT_EQ(skMemTNot(U'x', U"xxy", 3), 0);
  EXPECT_EQ(skMemTNot(U'x', U"yyy", 0), 1);
  EXPECT_EQ(skMemTNot(U'\u20AC', U"\u20AC\u20AC", 2), 1);
}

// skMemScan gives the index of the first unit equal to the byte, and skMemNScan the index of the
// first that differs. Both give -1 when there is none, when n is 0, or when the buffer is null.
TEST(SkMemScan, FirstEqualAndFirstDifferent) {
  struct Case {
    const char* buf;
    uint64_t n;
    int byte;
    int64_t scan;
    int64_t nscan;
  } cases[] = {
      {"ABCB", 4, 'B', 1, 0},
      {"AAAB", 4, 'A', 0, 3},
      {"AAA", 3, 'A', 0, -1},
      {"xyz", 3, 'q', -1, 0},
      {"ABCD", 0, 'A', -1, -1},
      {nullptr, 4, 'A', -1, -1},
      {"ab\xE9", 3, 0xE9, 2, 0},
      {"\xE9\xE9z", 3, 0xE9, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.buf ? c.buf : "(null)") << " n " << c.n);
    EXPECT_EQ(skMemScan(c.buf, c.n, c.byte), c.scan);
    EXPECT_EQ(skMemNScan(c.buf, c.n, c.byte), c.nscan);
  }
}

// Same rules as skMemNScan over char32_t units: a difference past n (index 2 with n 2) is not
// found.
TEST(SkMemTNScan, FirstDifferentUnit) {
  EXPECT_EQ(skMemTNScan(U"aab", 3, U'a'), 2);
  EXPECT_EQ(skMemTNScan(U"baa", 3, U'a'), 0);
  EXPECT_EQ(skMemTNScan(U"aaa", 3, U'a'), -1);
  EXPECT_EQ(skMemTNScan(U"aab", 2, U'a'), -1);
  EXPECT_EQ(skMemTNScan(U"abc", 0, U'a'), -1);
  EXPECT_EQ(skMemTNScan(nullptr, 3, U'a'), -1);
}

// A kernel-layer pool that records its allocate calls.
struct RecordingPool {
  // pool must stay the first member: alloc casts the qk_pool* back to RecordingPool*, and the
  // static_assert below checks it.
  qk_pool pool;
  int calls;
  uint64_t size;
  uint64_t flags;
  bool fail;
  void* block;

  // Records the call count, size and flags. Each call frees the previous block, so only the last
  // block is live, and the holder frees it. malloc(1) for size 0 keeps a success non-null.
  static void* alloc(qk_pool* p, uint64_t size, uint64_t flags) {
    auto* self = reinterpret_cast<RecordingPool*>(p);
    ++self->calls;
    self->size = size;
    self->flags = flags;
    if (self->fail) return nullptr;
    std::free(self->block);
    self->block = std::malloc(size ? size : 1);
    return self->block;
  }
  static void release(qk_pool*, void*) {}
  static void destroy(qk_pool*) {}
};
// Order alloc, release, destroy is the qk_pool_ops member order this aggregate initialisation
// relies on.
constexpr qk_pool_ops recording_ops{RecordingPool::alloc, RecordingPool::release,
                                    RecordingPool::destroy};
static_assert(std::is_standard_layout_v<RecordingPool> && offsetof(RecordingPool, pool) == 0);

struct RecordingPoolHolder {
  // flags starts at 99 so that a call passing 0 is distinguishable from no call.
  RecordingPool rp{{&recording_ops}, 0, 0, 99, false, nullptr};
  ~RecordingPoolHolder() { std::free(rp.block); }
};

// The block holds exactly 7 bytes, including the embedded NUL, which shows the copy is by count,
// not by terminator, and it is requested with flags 0.
TEST(SkMemDup, CopiesIntoABlockOfThePool) {
  RecordingPoolHolder holder;
  RecordingPool& rp = holder.rp;
  const char src[] = "abc\0def";
  void* block = skMemDup(src, 7, &rp.pool);
  ASSERT_NE(block, nullptr);
  EXPECT_NE(block, static_cast<const void*>(src));
  EXPECT_EQ(std::memcmp(block, src, 7), 0);
  EXPECT_EQ(rp.calls, 1);
  EXPECT_EQ(rp.size, 7u);
  EXPECT_EQ(rp.flags, 0u);
}

// A null source returns null without touching the pool, a null pool returns null, and a failing
// pool returns null after exactly one attempt.
TEST(SkMemDup, NullWhenSomethingIsMissing) {
  RecordingPoolHolder holder;
  RecordingPool& rp = holder.rp;
  EXPECT_EQ(skMemDup(nullptr, 4, &rp.pool), nullptr);
  EXPECT_EQ(rp.calls, 0);
  EXPECT_EQ(skMemDup("abcd", 4, nullptr), nullptr);
  rp.fail = true;
  EXPECT_EQ(skMemDup("abcd", 4, &rp.pool), nullptr);
  EXPECT_EQ(rp.calls, 1);
}

// ---- forwarders --------------------------------------------------------------

// What a fake journal's method saw.  Every method reads the same list: an int,
// a text and a double.
struct Seen {
  // method holds the 1-based slot of the fake that ran. u holds the integer arguments by position;
  // u[0] is unused by the status-to-buffer method, which stores its first argument in status.
  int method = 0;
  void* obj = nullptr;
  uint64_t u[5] = {};
  int64_t status = 0;
  int list_int = 0;
  std::string list_text;
  double list_double = 0;
};
Seen seen;

// Every forwarder test passes an int, a const char* and a double in this order; reading other
// types would be undefined.
void read_list(va_list* ap) {
  seen.list_int = va_arg(*ap, int);
  seen.list_text = va_arg(*ap, const char*);
  seen.list_double = va_arg(*ap, double);
}

// Table slot 4 (fifth); reports 505 so the forwarder's return value can be checked as passed
// through.
int msg_to_buf(void* obj, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
               va_list* ap) {
  seen.method = 5;
  seen.obj = obj;
  seen.u[0] = a1, seen.u[1] = a2, seen.u[2] = a3, seen.u[3] = a4, seen.u[4] = a5;
  read_list(ap);
  return 505;
}
int msg_to_jnl(void* obj, uint64_t level, uintptr_t a2, uintptr_t a3, va_list* ap) {
  seen.method = 6;
  seen.obj = obj;
  seen.u[0] = level, seen.u[1] = a2, seen.u[2] = a3;
  read_list(ap);
  return -606;
}
int status_to_buf(void* obj, int64_t status, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                  va_list* ap) {
  seen.method = 7;
  seen.obj = obj;
  seen.status = status;
  seen.u[1] = a2, seen.u[2] = a3, seen.u[3] = a4;
  read_list(ap);
  return 707;
}
int status_to_jnl(void* obj, uint64_t level, int64_t status, va_list* ap) {
  seen.method = 8;
  seen.obj = obj;
  seen.u[0] = level;
  seen.status = status;
  read_list(ap);
  return static_cast<int>(0x823FC022u);
}
// Fills slots 0 to 3 so that a forwarder indexing the wrong slot fails the test.
int never_called(void) {
  ADD_FAILURE() << "a forwarder reached a method it does not own";
  return 0;
}

// Only slots 4 to 7 are real, in the order message-to-buffer, message-to-journal,
// status-to-buffer, status-to-journal.
void* const fake_methods[8] = {
    reinterpret_cast<void*>(&never_called), reinterpret_cast<void*>(&never_called),
    reinterpret_cast<void*>(&never_called), reinterpret_cast<void*>(&never_called),
    reinterpret_cast<void*>(&msg_to_buf),   reinterpret_cast<void*>(&msg_to_jnl),
    reinterpret_cast<void*>(&status_to_buf), reinterpret_cast<void*>(&status_to_jnl),
};

// The five integers reach the method unchanged, the remaining arguments arrive as one va_list, and
// the method's 505 comes back unchanged.
TEST(Forwarders, MessageToBuffer) {
  qk_journal journal{fake_methods};
  seen = Seen{};
  const int r = qklMessageToBuf(&journal, 11, 22, 33, 44, 55, 7, "seven", 7.5);
  EXPECT_EQ(r, 505);
  EXPECT_EQ(seen.method, 5);
  EXPECT_EQ(seen.obj, &journal);
  EXPECT_EQ(seen.u[0], 11u);
  EXPECT_EQ(seen.u[1], 22u);
  EXPECT_EQ(seen.u[2], 33u);
  EXPECT_EQ(seen.u[3], 44u);
  EXPECT_EQ(seen.u[4], 55u);
  EXPECT_EQ(seen.list_int, 7);
  EXPECT_EQ(seen.list_text, "seven");
  EXPECT_EQ(seen.list_double, 7.5);
}

// The 32-bit level is zero-extended: 0xFFFFFFFF arrives as 0x00000000FFFFFFFF, not all ones. The
// same table is reached through a qk_logger.
TEST(Forwarders, MessageToJournalWidensLevelWithoutSign) {
  struct Case {
    uint32_t level;
    uint64_t want;
  } cases[] = {{0xFFFFFFFFu, 0x00000000FFFFFFFFull}, {0x80000000u, 0x0000000080000000ull}, {3, 3}};
  qk_logger logger{fake_methods};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    seen = Seen{};
    const int r = qklMessageToJnl(&logger, c.level, 0xA2, 0xA3, -1, "text", -2.25);
    EXPECT_EQ(r, -606);
    EXPECT_EQ(seen.method, 6);
    EXPECT_EQ(seen.obj, &logger);
    EXPECT_EQ(seen.u[0], c.want);
    EXPECT_EQ(seen.u[1], 0xA2u);
    EXPECT_EQ(seen.u[2], 0xA3u);
    EXPECT_EQ(seen.list_int, -1);
    EXPECT_EQ(seen.list_text, "text");
    EXPECT_EQ(seen.list_double, -2.25);
  }
}

// The 32-bit status is sign-extended: 0x823FC022 arrives as 0xFFFFFFFF823FC022, and -5 stays -5.
TEST(Forwarders, StatusToBufferWidensStatusWithSign) {
  struct Case {
    int32_t status;
    int64_t want;
  } cases[] = {
      {-5, -5},
      {static_cast<int32_t>(0x823FC022u), static_cast<int64_t>(0xFFFFFFFF823FC022ull)},
      {0x7FFFFFFF, 0x7FFFFFFF},
  };
  qk_journal journal{fake_methods};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    seen = Seen{};
    const int r = qklStatusToBuf(&journal, c.status, 2, 3, 4, 42, "insert", 1e300);
    EXPECT_EQ(r, 707);
    EXPECT_EQ(seen.method, 7);
    EXPECT_EQ(seen.obj, &journal);
    EXPECT_EQ(seen.status, c.want);
    EXPECT_EQ(seen.u[1], 2u);
    EXPECT_EQ(seen.u[2], 3u);
    EXPECT_EQ(seen.u[3], 4u);
    EXPECT_EQ(seen.list_int, 42);
    EXPECT_EQ(seen.list_text, "insert");
    EXPECT_EQ(seen.list_double, 1e300);
  }
}

// In one call the level is zero-extended and the status sign-extended, and a negative int result
// passes back unchanged.
TEST(Forwarders, StatusToJournalWidensBoth) {
  qk_journal journal{fake_methods};
  seen = Seen{};
  const int r = qklStatusToJnl(&journal, 0xFFFFFFFFu, -5, 0, "zero", 0.5);
  EXPECT_EQ(r, static_cast<int>(0x823FC022u));
  EXPECT_EQ(seen.method, 8);
  EXPECT_EQ(seen.obj, &journal);
  EXPECT_EQ(seen.u[0], 0x00000000FFFFFFFFull);
  EXPECT_EQ(seen.status, -5);
  EXPECT_EQ(seen.list_int, 0);
  EXPECT_EQ(seen.list_text, "zero");
  EXPECT_EQ(seen.list_double, 0.5);
}

}  // namespace
