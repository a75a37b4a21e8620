/*
 * Tests the runtime's numeric helpers: zhash bucket hashing, zputfmt splitting a format
 * specification into a name, width and decimals, zpower with its status codes, and the max, min,
 * fmax and fmin pickers. The zputfmt tests put a recording pool into the global control block
 * through GcbOverride. Each case can then check the single allocate call and the exact block that
 * zputfmt filled. The zpower tables all go through check_power, which checks the status and then
 * compares the result by value, by missing bit pattern or as NaN. Missing results are always
 * checked as raw bits, because a double comparison cannot tell them apart.
 */
#include "runtime/numutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "gcb_override.h"
#include "zok/dataset.h"

namespace {

// Copies the double's bytes into an integer through memcpy, so results can be compared bit for
// bit. This tells -0 from +0 and one NaN pattern from another, which == on doubles cannot do.
uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// The bit pattern expected when zpower, fmax or fmin should give a missing value. It is only ever
// compared as raw bits.
constexpr uint64_t kMissingDot = 0xFFFFFE0000000000ull;

// ---- zhash -------------------------------------------------------------------

TEST(Zhash, BigEndianChunksXoredModuloBuckets) {
  // Degenerate inputs are part of the table. A length of zero or below, a bucket count of zero or
  // below, and a null key each give bucket 0.
  struct Case {
    const char* key;
    int buckets;
    int length;
    int want;
  } cases[] = {
      {"abc", 101, 3, 90},                     // 0x616263 mod 101
      {"ABCDEFGHIJ", 101, 10, 73},             // (0x4142434445464748 ^ 0x494A) mod 101
      {"abcdef", 101, 3, 90},                  // only length bytes count
      {"abcdefgh", 1000, 8, 464},              // 0x6162636465666768 mod 1000
      {"abcdefghijklmnopq", 997, 17, 479},     // three chunks, the last one byte
      {"ABCDEFGHABCDEFGH", 101, 16, 0},        // equal chunks cancel
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 101, 8, 78},  // 2^64 - 1 mod 101: bytes unsigned
      {"\x80", 7, 1, 2},
      {"abc", INT_MAX, 3, 6382179},
      {"abc", 1, 3, 0},
      {"", 101, 0, 0},
      {"abc", 101, 0, 0},
      {"abc", 101, -2, 0},
      {"abc", 0, 3, 0},                        // no buckets: bucket 0, no division
      {"abc", -7, 3, 0},
      {nullptr, 101, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.key ? c.key : "(null)") << " buckets " << c.buckets
                                    << " length " << c.length);
    EXPECT_EQ(zhash(c.key, c.buckets, c.length), c.want);
  }
}

// Every prefix of the sentence is hashed into each bucket count, from 1 up to INT_MAX, the largest
// an int holds. The result must lie in [0, buckets).
TEST(Zhash, ResultAlwaysInRange) {
  const char key[] = "The quick brown fox jumps over the lazy dog";
  for (int buckets : {1, 2, 3, 101, 997, 65536, INT_MAX}) {
    for (int length = 1; length <= static_cast<int>(sizeof key) - 1; ++length) {
      const int h = zhash(key, buckets, length);
      EXPECT_GE(h, 0);
      EXPECT_LT(h, buckets);
    }
  }
}

// ---- zputfmt -----------------------------------------------------------------

// A host pool that records its allocate call and hands out a block of exactly
// the size asked, so that any write past it is caught by the address checker.
struct RecordingHostPool {
  // Must stay the first member: alloc casts the host_pool pointer it receives back to the
  // enclosing RecordingHostPool.
  host_pool pool;
  // Number of allocate calls seen, so a test can require exactly one per zputfmt call.
  int calls;
  int64_t size;
  int64_t flags;
  // When set, alloc hands out no block, to test how zputfmt behaves when the pool is empty.
  bool fail;
  // The most recent block. It is owned here and freed on the next alloc or by ~PoolInGcb.
  void* block;

  // Records the request first, so a failed or non-positive request still counts as a call. It then
  // replaces any earlier block with a zeroed one of exactly the size asked. Because the block
  // starts zeroed, a test that finds blanks knows zputfmt wrote them.
  static void* alloc(host_pool* p, int64_t size, int64_t flags) {
    auto* self = reinterpret_cast<RecordingHostPool*>(p);
    ++self->calls;
    self->size = size;
    self->flags = flags;
    if (self->fail || size <= 0) return nullptr;
    std::free(self->block);
    self->block = std::malloc(static_cast<size_t>(size));
    std::memset(self->block, 0, static_cast<size_t>(size));
    return self->block;
  }
  // Does nothing and reports success; the block is freed by the owner instead.
  static int release(host_pool*, void*, int64_t, int64_t) { return 0; }
};
// The reinterpret_cast in alloc is valid only because the struct is standard layout with pool at
// offset 0.
static_assert(std::is_standard_layout_v<RecordingHostPool> &&
              offsetof(RecordingHostPool, pool) == 0);

// Pairs a recording pool with a control-block override. The constructor points the overridden pool
// at it, so zputfmt calls made while the object lives allocate from it.
struct PoolInGcb {
  RecordingHostPool rp{{RecordingHostPool::alloc, RecordingHostPool::release}, 0, 0, 0, false,
                       nullptr};
  GcbOverride over;
  PoolInGcb() { over.gcb().pool = &rp.pool; }
  ~PoolInGcb() { std::free(rp.block); }
};

// Fills the record with values zputfmt does not produce here: format "OLD", length 77, width 88
// and decimals 99. A test can then see whether any field was written.
host_var_attr marked_record() {
  host_var_attr r{};
  static const char kOld[] = "OLD";
  r.format = kOld;
  r.format_len = 77;
  r.format_width = 88;
  r.format_decimals = 99;
  return r;
}

TEST(Zputfmt, SplitsIntoNameWidthAndDecimals) {
  struct Case {
    const char* format;
    const char* name;
    int width;
    int decimals;
  } cases[] = {
      {"COMMA12.2", "COMMA", 12, 2},
      {"BEST", "BEST", 0, 0},       // absent width and decimals become 0
      {"$CHAR20.", "$CHAR", 20, 0},
      {"F8.2", "F", 8, 2},          // a one-byte name
      {"DOLLAR10.", "DOLLAR", 10, 0},
      {"E10.", "E", 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    PoolInGcb env;
    host_var_attr rec = marked_record();
    zputfmt(&rec, c.format);
    // Each call asks for one 257-byte block with flags 0x3006. The name is stored at the start of
    // that block and the width and decimals in the record.
    ASSERT_EQ(env.rp.calls, 1);
    EXPECT_EQ(env.rp.size, 257);
    EXPECT_EQ(env.rp.flags, 0x3006);
    ASSERT_EQ(rec.format, env.rp.block);  // the name lives in the pool's block
    const size_t n = std::strlen(c.name);
    EXPECT_EQ(rec.format_len, static_cast<int16_t>(n));
    EXPECT_EQ(std::string(rec.format, n), c.name);
    // Every byte after the name up to the 257th must be a blank. Since alloc zeroes the block,
    // this proves zputfmt pads it.
    EXPECT_EQ(std::string(rec.format + n, 257 - n), std::string(257 - n, ' '));
    EXPECT_EQ(rec.format_width, c.width);
    EXPECT_EQ(rec.format_decimals, c.decimals);
  }
}

// Both a pool that returns no block and, at the end, a control block with no pool at all leave
// every marked value in place.
TEST(Zputfmt, LeavesRecordAloneWhenThePoolHasNoBlock) {
  PoolInGcb env;
  env.rp.fail = true;
  host_var_attr rec = marked_record();
  zputfmt(&rec, "COMMA12.2");
  EXPECT_EQ(env.rp.calls, 1);
  EXPECT_STREQ(rec.format, "OLD");
  EXPECT_EQ(rec.format_len, 77);
  EXPECT_EQ(rec.format_width, 88);
  EXPECT_EQ(rec.format_decimals, 99);

  env.over.gcb().pool = nullptr;
  zputfmt(&rec, "COMMA12.2");
  EXPECT_STREQ(rec.format, "OLD");
  EXPECT_EQ(rec.format_len, 77);
}

TEST(Zputfmt, LongSpecificationStaysInsideTheBuffer) {
  // The block is exactly 257 bytes, so a copy past it would stop the test.
  for (size_t len : {255u, 256u, 257u, 300u, 5000u}) {
    SCOPED_TRACE(len);
    PoolInGcb env;
    const std::string spec(len, 'N');
    host_var_attr rec = marked_record();
    zputfmt(&rec, spec.c_str());
    ASSERT_EQ(rec.format, env.rp.block);
    // Whatever the length of the specification, from 255 to 5000 bytes, the recorded name length
    // stays within the 257-byte block.
    EXPECT_GE(rec.format_len, 1);
    EXPECT_LE(rec.format_len, 257);
  }
}

// ---- zpower ------------------------------------------------------------------

enum class Want { kValue, kMissing, kNaN };

// One zpower case: the expected status, the kind of result, and the value for a kValue result.
struct PowerCase {
  const char* label;
  double base;
  double exponent;
  int status;
  Want kind;
  double value;  // for kValue; compared to within 4 units in the last place
};

void check_power(const PowerCase& c) {
  SCOPED_TRACE(c.label);
  // Starts at -99 so that a call which never writes the status fails the check.
  int status = -99;
  const double r = zpower(&status, c.base, c.exponent);
  EXPECT_EQ(status, c.status);
  switch (c.kind) {
    case Want::kValue:
      EXPECT_DOUBLE_EQ(r, c.value);
      break;
    case Want::kMissing:
      EXPECT_EQ(bits_of(r), kMissingDot);
      break;
    case Want::kNaN:
      EXPECT_TRUE(std::isnan(r));
      break;
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^53. The tables expect a negative base to accept an exponent of 2^53 - 1 as integral and to
// reject 2^53.
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kSqrtOverflow = 1.3407807929943e154;

// A zero base gives status 3 and missing for any exponent that is not positive, including 0 and
// NaN. A positive exponent gives 0, even for -0.
TEST(Zpower, ZeroBase) {
  const PowerCase cases[] = {
      {"0^2", 0.0, 2.0, 0, Want::kValue, 0.0},
      {"0^1", 0.0, 1.0, 0, Want::kValue, 0.0},
      {"-0^2", -0.0, 2.0, 0, Want::kValue, 0.0},
      {"0^-1", 0.0, -1.0, 3, Want::kMissing, 0},
      {"0^0 comes before the exponent-0 rule", 0.0, 0.0, 3, Want::kMissing, 0},
      {"0^NaN", 0.0, kNaN, 3, Want::kMissing, 0},
  };
  for (const auto& c : cases) check_power(c);
}

// Exponent 0 gives 1 even for NaN and infinite bases, and exponent 1 returns the base unchanged.
TEST(Zpower, ExponentZeroOrOne) {
  const PowerCase cases[] = {
      {"5^1", 5.0, 1.0, 0, Want::kValue, 5.0},
      {"-7.5^1", -7.5, 1.0, 0, Want::kValue, -7.5},
      {"5^0", 5.0, 0.0, 0, Want::kValue, 1.0},
      {"-3^0", -3.0, 0.0, 0, Want::kValue, 1.0},
      {"NaN^0", kNaN, 0.0, 0, Want::kValue, 1.0},
      {"NaN^1", kNaN, 1.0, 0, Want::kNaN, 0},
      {"inf^0", kInf, 0.0, 0, Want::kValue, 1.0},
  };
  for (const auto& c : cases) check_power(c);
}

TEST(Zpower, IntegralExponents) {
  const PowerCase cases[] = {
      {"-2^3", -2.0, 3.0, 0, Want::kValue, -8.0},
      {"-2^2", -2.0, 2.0, 0, Want::kValue, 4.0},
      {"2^10", 2.0, 10.0, 0, Want::kValue, 1024.0},
      {"3^20", 3.0, 20.0, 0, Want::kValue, 3486784401.0},
      {"2^-3", 2.0, -3.0, 0, Want::kValue, 0.125},
      {"-2^-3", -2.0, -3.0, 0, Want::kValue, -0.125},
      {"10^-2", 10.0, -2.0, 0, Want::kValue, 0.01},
      {"1.5^2", 1.5, 2.0, 0, Want::kValue, 2.25},
      {"-1^3", -1.0, 3.0, 0, Want::kValue, -1.0},
      {"-1^4", -1.0, 4.0, 0, Want::kValue, 1.0},
      {"-1^-3", -1.0, -3.0, 0, Want::kValue, -1.0},
      {"-1^(2^53-1)", -1.0, kTwo53 - 1.0, 0, Want::kValue, -1.0},
      {"2^1023", 2.0, 1023.0, 0, Want::kValue, std::ldexp(1.0, 1023)},
      {"2^-1000", 2.0, -1000.0, 0, Want::kValue, std::ldexp(1.0, -1000)},
      {"2^-1021", 2.0, -1021.0, 0, Want::kValue, std::ldexp(1.0, -1021)},
      {"10^308", 10.0, 308.0, 0, Want::kValue, 1e308},
  };
  for (const auto& c : cases) check_power(c);
}

TEST(Zpower, NonIntegralExponents) {
  const PowerCase cases[] = {
      {"4^0.5", 4.0, 0.5, 0, Want::kValue, 2.0},
      {"2^0.5", 2.0, 0.5, 0, Want::kValue, 1.4142135623730951},
      {"8^(1/3)", 8.0, 1.0 / 3.0, 0, Want::kValue, 2.0},
      {"100^-0.5", 100.0, -0.5, 0, Want::kValue, 0.1},
      {"1^1e300", 1.0, 1e300, 0, Want::kValue, 1.0},
      {"1^-2.5", 1.0, -2.5, 0, Want::kValue, 1.0},
  };
  for (const auto& c : cases) check_power(c);
}

// A negative base gives status 2 with a non-integral, infinite, NaN or too-large exponent. This
// test comes before the overflow test, so -2^1e200 is status 2 and not 1.
TEST(Zpower, NegativeBaseNeedsAnIntegralExponent) {
  const PowerCase cases[] = {
      {"-2^0.5", -2.0, 0.5, 2, Want::kMissing, 0},
      {"-1^1e300: too large to count as integral", -1.0, 1e300, 2, Want::kMissing, 0},
      {"-3^2^53", -3.0, kTwo53, 2, Want::kMissing, 0},
      {"-2^1e200 is status 2 before the overflow test", -2.0, 1e200, 2, Want::kMissing, 0},
      {"-1^(1e15+0.5)", -1.0, 1e15 + 0.5, 2, Want::kMissing, 0},
      {"-2^inf", -2.0, kInf, 2, Want::kMissing, 0},
      {"-2^NaN", -2.0, kNaN, 2, Want::kMissing, 0},
  };
  for (const auto& c : cases) check_power(c);
}

// Overflow gives status 1 and missing, while underflow quietly gives 0 with status 0. 2^-1022 and
// 2^-1074 are still representable but are expected as 0, because the cut includes slack.
TEST(Zpower, OverflowAndUnderflow) {
  const PowerCase cases[] = {
      {"10^400", 10.0, 400.0, 1, Want::kMissing, 0},
      {"10^309", 10.0, 309.0, 1, Want::kMissing, 0},
      {"10^-400", 10.0, -400.0, 0, Want::kValue, 0.0},
      {"2^1024", 2.0, 1024.0, 1, Want::kMissing, 0},
      // ln 2 times the largest double below 1024 is just under the threshold;
      // the six units of slack push it over.
      {"2^(1024-)", 2.0, std::nextafter(1024.0, 0.0), 1, Want::kMissing, 0},
      // ln 2 times -1022 with the slack is below the underflow cut.
      {"2^-1022", 2.0, -1022.0, 0, Want::kValue, 0.0},
      {"2^-1074", 2.0, -1074.0, 0, Want::kValue, 0.0},
      {"2^1e200", 2.0, 1e200, 1, Want::kMissing, 0},
      {"0.5^1e200", 0.5, 1e200, 0, Want::kValue, 0.0},
      {"0.5^-1e200", 0.5, -1e200, 1, Want::kMissing, 0},
      {"2^-1e200", 2.0, -1e200, 0, Want::kValue, 0.0},
      {"1.5^sqrt-overflow", 1.5, kSqrtOverflow, 1, Want::kMissing, 0},
      {"2^inf", 2.0, kInf, 1, Want::kMissing, 0},
      {"0.5^inf", 0.5, kInf, 0, Want::kValue, 0.0},
      {"-3^(2^53-1)", -3.0, kTwo53 - 1.0, 1, Want::kMissing, 0},
      {"-0.5^(2^53-1)", -0.5, kTwo53 - 1.0, 0, Want::kValue, 0.0},
      {"inf^2", kInf, 2.0, 1, Want::kMissing, 0},
      {"inf^-2", kInf, -2.0, 0, Want::kValue, 0.0},
  };
  for (const auto& c : cases) check_power(c);
}

// A NaN operand gives NaN with status 0, except that 1^NaN gives 1.
TEST(Zpower, NaNOperandsAreNotTested) {
  const PowerCase cases[] = {
      {"NaN^2", kNaN, 2.0, 0, Want::kNaN, 0},
      {"NaN^0.5", kNaN, 0.5, 0, Want::kNaN, 0},
      {"2^NaN", 2.0, kNaN, 0, Want::kNaN, 0},
      {"1^NaN", 1.0, kNaN, 0, Want::kValue, 1.0},
  };
  for (const auto& c : cases) check_power(c);
}

// ---- max, min, fmax, fmin ------------------------------------------------------

TEST(MaxMin, Integers) {
  struct Case {
    int a, b, max, min;
  } cases[] = {
      {1, 2, 2, 1}, {2, 1, 2, 1}, {-3, -3, -3, -3}, {INT_MIN, INT_MAX, INT_MAX, INT_MIN},
      {0, -1, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    EXPECT_EQ(zrt::max(c.a, c.b), c.max);
    EXPECT_EQ(zrt::min(c.a, c.b), c.min);
  }
}

// The cases show that each picker returns y unless x strictly beats it. A NaN or missing x
// therefore yields y, and a NaN or missing y is returned as is. Equal zeros of either sign give
// y's zero.
TEST(FmaxFmin, SecondArgumentUnlessFirstStrictlyWins) {
  double missing;
  const uint64_t dot = kMissingDot;
  // Builds the missing value from its bits, since it is only ever handled as a bit pattern.
  std::memcpy(&missing, &dot, sizeof missing);
  struct Case {
    const char* label;
    double x, y;
    uint64_t fmax_bits, fmin_bits;
  } cases[] = {
      {"2,1", 2.0, 1.0, bits_of(2.0), bits_of(1.0)},
      {"1,2", 1.0, 2.0, bits_of(2.0), bits_of(1.0)},
      {"NaN,1", kNaN, 1.0, bits_of(1.0), bits_of(1.0)},
      {"1,NaN", 1.0, kNaN, bits_of(kNaN), bits_of(kNaN)},
      {"missing,1", missing, 1.0, bits_of(1.0), bits_of(1.0)},
      {"1,missing", 1.0, missing, dot, dot},
      {"-0,+0: equal, so y", -0.0, 0.0, bits_of(0.0), bits_of(0.0)},
      {"+0,-0: equal, so y", 0.0, -0.0, bits_of(-0.0), bits_of(-0.0)},
      {"-inf,inf", -kInf, kInf, bits_of(kInf), bits_of(-kInf)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(bits_of(zrt::fmax(c.x, c.y)), c.fmax_bits);
    EXPECT_EQ(bits_of(zrt::fmin(c.x, c.y)), c.fmin_bits);
  }
}

}  // namespace
