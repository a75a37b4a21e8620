// zrnd_generator: seeding, SYSRANDOM, the stream, bulk use, and the closed
// forms and method choices of its variates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/reference_csv.h"
#include "numeric/random.h"
#include "runtime/strings.h"
#include "zok/host.h"
#include "test_hooks.h"

namespace {

struct Gen {
  explicit Gen(uint64_t seed) : g(zrndalo(seed)) {}
  ~Gen() { zrndfre(g); }
  Gen(const Gen&) = delete;
  Gen& operator=(const Gen&) = delete;
  zrnd_generator* operator->() const { return g; }
  operator zrnd_generator*() const { return g; }
  zrnd_generator* g;
};

uint64_t raw(double u) { return static_cast<uint64_t>(std::llround(u / ZRND_SCALE)); }

double clock_value = 0;
double fixed_clock() { return clock_value; }

struct ClockGuard {
  explicit ClockGuard(double t) {
    clock_value = t;
    zok_clock_set(fixed_clock);
  }
  ~ClockGuard() { zok_clock_set(nullptr); }
};

// Number of uniforms `draw` took: the position of g's next uniform in a
// fresh stream with the same seed, less one.
int uniforms_taken(uint64_t seed, const std::function<void(zrnd_generator*)>& draw) {
  Gen g(seed), twin(seed);
  draw(g);
  double next = zrndmt(g);
  for (int i = 0; i < 64; ++i)
    if (zrndmt(twin) == next) return i;
  return -1;
}

TEST(RandomZrnd, StreamMatchesOracle) {
  uint64_t current = 0;
  int pos = 0;
  zrnd_generator* g = nullptr;
  int checked = 0;
  for (const reference_line& l : reference_lines("random_mt1998.txt", false)) {
    std::istringstream f(l.text);
    uint64_t seed, want;
    int want_pos;
    f >> seed >> want_pos >> want;
    if (!g || seed != current) {
      zrndfre(g);
      g = zrndalo(seed);
      ASSERT_NE(g, nullptr);
      current = seed;
      pos = 0;
    }
    double u = 0;
    while (pos < want_pos) {
      u = zrndmt(g);
      ASSERT_GT(u, 0.0);
      ASSERT_LT(u, 1.0);
      ++pos;
    }
    EXPECT_EQ(raw(u), want) << "seed " << seed << " position " << want_pos;
    ++checked;
  }
  zrndfre(g);
  EXPECT_GT(checked, 100);
}

TEST(RandomZrnd, SeedRuleAndSysrandom) {
  struct Case {
    uint64_t seed;
    double clock;       // injected host clock, seconds from 1960
    uint64_t expected;  // seed of the stream (floor(frac(t/1000)*1e9)+1 for a clock seed)
  } cases[] = {
      {1, 0, 1},
      {4294967295u, 0, 4294967295u},
      {0, 1234567.891, 567891001},
      {4294967296u, 1956528000.25, 250001},
      {UINT64_MAX, 999.9999, 999999901},  // a negative seed seen as unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    ClockGuard clock(c.clock);
    Gen g(c.seed), ref(c.expected);
    ASSERT_NE(g.g, nullptr);
    EXPECT_EQ(g->state->mt[0], static_cast<uint32_t>(c.expected));
    const char* sym = zok_symget("SYSRANDOM");
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(std::string(sym), std::to_string(c.expected));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(zrndmt(g), zrndmt(ref));
  }
}

TEST(RandomZrnd, ClockSeedFromSystemClockIsInRange) {
  Gen g(0);
  const char* sym = zok_symget("SYSRANDOM");
  ASSERT_NE(sym, nullptr);
  long long seed = std::stoll(sym);
  EXPECT_GE(seed, 1);
  EXPECT_LE(seed, 1000000000);
  EXPECT_EQ(g->state->mt[0], static_cast<uint32_t>(seed));
}

TEST(RandomZrnd, ReseedRestartsTheStream) {
  Gen g(4357);
  std::vector<double> first;
  for (int i = 0; i < 700; ++i) first.push_back(zrndmt(g));
  zrndmti(4357, g);
  for (int i = 0; i < 700; ++i) ASSERT_EQ(zrndmt(g), first[i]) << i;
}

TEST(RandomZrnd, BulkUniforms) {
  struct Case {
    uint64_t count;
    bool array;
    double expected_result;  // NaN stands for the missing value
    int written;
  } cases[] = {
      {7, true, 0.0, 7},
      {1, true, 0.0, 1},
      {0, true, 0.0, 0},
      {5, false, NAN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Gen g(99), twin(99);
    std::vector<double> buf(9, -1.0);
    g->values_per_call = c.count;
    g->output = c.array ? buf.data() : nullptr;
    double r = zrndmt(g);
    if (std::isnan(c.expected_result))
      EXPECT_TRUE(wzmis(r));
    else
      EXPECT_EQ(r, c.expected_result);
    for (int i = 0; i < c.written; ++i) EXPECT_EQ(buf[i], zrndmt(twin)) << i;
    for (size_t i = c.written; i < buf.size(); ++i) EXPECT_EQ(buf[i], -1.0) << i;
    // Nothing more was drawn than was written.
    g->values_per_call = 1;
    g->output = nullptr;
    EXPECT_EQ(zrndmt(g), zrndmt(twin));
  }
}

// Bulk and scalar normal calls give the scalar stream in order, the spare
// carried between them.
TEST(RandomZrnd, BulkNormalsFollowTheScalarStream) {
  struct Case {
    const char* name;
    std::vector<int> calls;  // > 0: bulk call of that many values; 0: one scalar call
  } cases[] = {
      {"bulk 5 then scalar", {5, 0}},
      {"bulk 5 then bulk 4 then scalar", {5, 4, 0}},
      {"scalar then bulk 1 then bulk 2", {0, 1, 2, 0}},
      {"even bulks", {6, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gen g(2024), twin(2024);
    for (int n : c.calls) {
      if (n == 0) {
        g->values_per_call = 1;
        g->output = nullptr;
        EXPECT_EQ(zrndnor(g), zrndnor(twin));
        continue;
      }
      std::vector<double> buf(n + 1, 123.0);
      g->values_per_call = n;
      g->output = buf.data();
      EXPECT_EQ(zrndnor(g), 0.0);
      for (int i = 0; i < n; ++i) EXPECT_EQ(buf[i], zrndnor(twin)) << i;
      EXPECT_EQ(buf[n], 123.0);
    }
  }
}

TEST(RandomZrnd, BulkNormalErrors) {
  Gen g(7), twin(7);
  zrndnor(g);  // leaves a spare
  zrndnor(twin);
  g->values_per_call = 3;
  g->output = nullptr;
  EXPECT_TRUE(wzmis(zrndnor(g)));
  double buf[2] = {5.0, 5.0};
  g->values_per_call = 0;
  g->output = buf;
  EXPECT_EQ(zrndnor(g), 0.0);
  EXPECT_EQ(buf[0], 5.0);
  // The spare is still there and nothing was drawn.
  g->values_per_call = 1;
  g->output = nullptr;
  EXPECT_EQ(zrndnor(g), zrndnor(twin));
  EXPECT_EQ(zrndnor(g), zrndnor(twin));
}

TEST(RandomZrnd, OtherVariatesIgnoreBulkFields) {
  // Bulk settings concern zrndmt and zrndnor only: a Cauchy draw must neither
  // write into the array nor see the bulk status as a uniform.
  Gen g(11), twin(11);
  double buf[4] = {-1, -1, -1, -1};
  g->values_per_call = 4;
  g->output = buf;
  double x = zrndcau(g);
  EXPECT_EQ(x, zrndcau(twin));
  EXPECT_EQ(zrndgam(g, 2.5), zrndgam(twin, 2.5));
  for (double v : buf) EXPECT_EQ(v, -1.0);
}

TEST(RandomZrnd, OutOfDomainGivesMissingAndDrawsNothing) {
  struct Case {
    const char* name;
    std::function<double(zrnd_generator*)> draw;
  } cases[] = {
      {"gamma NaN", [](zrnd_generator* g) { return zrndgam(g, NAN); }},
      {"gamma inf", [](zrnd_generator* g) { return zrndgam(g, INFINITY); }},
      {"gamma 0", [](zrnd_generator* g) { return zrndgam(g, 0.0); }},
      {"gamma -2", [](zrnd_generator* g) { return zrndgam(g, -2.0); }},
      {"beta 0, 2", [](zrnd_generator* g) { return zrndbet(g, 0.0, 2.0); }},
      {"beta -0.5, 0.5", [](zrnd_generator* g) { return zrndbet(g, -0.5, 0.5); }},
      {"beta 0.5, 0", [](zrnd_generator* g) { return zrndbet(g, 0.5, 0.0); }},
      {"beta NaN, 2", [](zrnd_generator* g) { return zrndbet(g, NAN, 2.0); }},
      {"beta 2, inf", [](zrnd_generator* g) { return zrndbet(g, 2.0, INFINITY); }},
      {"binomial n < 0", [](zrnd_generator* g) { return zrndbin(-3, g, 0.5); }},
      {"binomial p NaN", [](zrnd_generator* g) { return zrndbin(10, g, NAN); }},
      {"binomial p > 1", [](zrnd_generator* g) { return zrndbin(10, g, 1.5); }},
      {"binomial p < 0", [](zrnd_generator* g) { return zrndbin(10, g, -0.1); }},
      {"poisson -1", [](zrnd_generator* g) { return zrndpoi(g, -1.0); }},
      {"poisson NaN", [](zrnd_generator* g) { return zrndpoi(g, NAN); }},
      {"poisson inf", [](zrnd_generator* g) { return zrndpoi(g, INFINITY); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uniforms_taken(5, [&](zrnd_generator* g) { EXPECT_TRUE(wzmis(c.draw(g))); }), 0);
  }
  EXPECT_TRUE(wzmis(zrndmt(nullptr)));
  EXPECT_TRUE(wzmis(zrndgam(nullptr, 2.0)));
  zrndfre(nullptr);
}

TEST(RandomZrnd, DegenerateShapesNeverHang) {
  // A denormal first shape makes the switching method's breakpoint 0, so that
  // no proposal can be accepted: the draw gives up with the missing value.
  Gen g(21);
  EXPECT_TRUE(wzmis(zrndbet(g, 1e-310, 0.5)));
  // Still usable afterwards.
  double x = zrndbet(g, 0.5, 0.5);
  EXPECT_GT(x, 0.0);
  EXPECT_LT(x, 1.0);
  // A denormal gamma shape is handled by the arithmetic: the draw is 0.
  EXPECT_EQ(zrndgam(g, 1e-310), 0.0);
}

TEST(RandomZrnd, TableWithoutProbabilitiesIsMissing) {
  Gen g(3);
  EXPECT_TRUE(wzmis(zrndtbl(3, nullptr, g)));
  EXPECT_EQ(zrndtbl(0, nullptr, g), 1.0);
  EXPECT_EQ(zrndtbl(-4, nullptr, g), 1.0);
}

TEST(RandomZrnd, MethodChoiceShowsInUniformsTaken) {
  struct Case {
    const char* name;
    std::function<double(zrnd_generator*)> draw;
    int uniforms;
  } cases[] = {
      // Binomial: inversion takes one uniform, the normal approximation two.
      {"binomial 300, 0.5", [](zrnd_generator* g) { return zrndbin(300, g, 0.5); }, 1},
      {"binomial 301, 0.5", [](zrnd_generator* g) { return zrndbin(301, g, 0.5); }, 2},
      {"binomial 1e6, 0.5", [](zrnd_generator* g) { return zrndbin(1000000, g, 0.5); }, 2},
      {"binomial 1e5, 0.01", [](zrnd_generator* g) { return zrndbin(100000, g, 0.01); }, 2},
      {"binomial 1e5, 1e-5", [](zrnd_generator* g) { return zrndbin(100000, g, 0.00001); }, 1},
      {"binomial 1e5, 0.99999", [](zrnd_generator* g) { return zrndbin(100000, g, 0.99999); }, 1},
      {"binomial 0, 0", [](zrnd_generator* g) { return zrndbin(0, g, 0.0); }, 1},
      // Poisson: inversion from 0 or from an integral mode takes one; a mode
      // search plus the fractional part, or the normal approximation, two.
      {"poisson 0", [](zrnd_generator* g) { return zrndpoi(g, 0.0); }, 1},
      {"poisson 3.5", [](zrnd_generator* g) { return zrndpoi(g, 3.5); }, 1},
      {"poisson 5", [](zrnd_generator* g) { return zrndpoi(g, 5.0); }, 1},
      {"poisson 10.5", [](zrnd_generator* g) { return zrndpoi(g, 10.5); }, 2},
      {"poisson 84.999", [](zrnd_generator* g) { return zrndpoi(g, 84.999); }, 2},
      {"poisson 85", [](zrnd_generator* g) { return zrndpoi(g, 85.0); }, 2},
      {"gamma 1", [](zrnd_generator* g) { return zrndgam(g, 1.0); }, 1},
      {"beta 1, 1", [](zrnd_generator* g) { return zrndbet(g, 1.0, 1.0); }, 1},
      {"table", [](zrnd_generator* g) { return zrndtbl(0, nullptr, g); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uniforms_taken(31, [&](zrnd_generator* g) { c.draw(g); }), c.uniforms);
  }
}

TEST(RandomZrnd, ClosedForms) {
  Gen g(77), twin(77);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(zrndgam(g, 1.0), -std::log(zrndmt(twin)));
    EXPECT_EQ(zrndbet(g, 1.0, 1.0), zrndmt(twin));
    // A Cheng BB request in between refills the beta cache; the closed forms
    // must not depend on it.
    EXPECT_EQ(zrndbet(g, 2.0, 3.0), zrndbet(twin, 2.0, 3.0));
    EXPECT_DOUBLE_EQ(zrndbet(g, 2.0, 1.0), std::sqrt(zrndmt(twin)));
    EXPECT_NEAR(zrndbet(g, 1.0, 2.0), 1 - std::sqrt(zrndmt(twin)), 1e-15);
    EXPECT_EQ(zrndpoi(g, 0.0), 0.0);
    zrndmt(twin);
    EXPECT_EQ(zrndbin(0, g, 0.0), 0.0);
    zrndmt(twin);
  }
}

TEST(RandomZrnd, TableFollowsCumulativeProbabilities) {
  const double prob[] = {0.2, 0.3, 0.4};
  Gen g(1234), twin(1234);
  int fourth = 0;
  for (int i = 0; i < 20000; ++i) {
    double u = zrndmt(twin);
    double expected = u <= 0.2 ? 1 : u <= 0.5 ? 2 : u <= 0.9 ? 3 : 4;
    ASSERT_EQ(zrndtbl(3, prob, g), expected) << "u = " << u;
    fourth += expected == 4;
  }
  EXPECT_GT(fourth, 0);
}

TEST(RandomZrnd, BinomialNormalApproximationStaysInRange) {
  Gen g(8);
  for (int i = 0; i < 20000; ++i) {
    double k = zrndbin(301, g, 0.5);
    ASSERT_GE(k, 0.0);
    ASSERT_LE(k, 301.0);
    ASSERT_EQ(k, std::trunc(k));
  }
}

TEST(RandomZrnd, SameSeedSameDraws) {
  const double prob[] = {0.5, 0.25};
  Gen a(555), b(555);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(zrndmt(a), zrndmt(b));
    EXPECT_EQ(zrndnor(a), zrndnor(b));
    EXPECT_EQ(zrndgam(a, 0.3 + i % 5), zrndgam(b, 0.3 + i % 5));
    EXPECT_EQ(zrndbet(a, 0.4, 2.5), zrndbet(b, 0.4, 2.5));
    EXPECT_EQ(zrndbin(40 + i, a, 0.3), zrndbin(40 + i, b, 0.3));
    EXPECT_EQ(zrndpoi(a, 12.25), zrndpoi(b, 12.25));
    EXPECT_EQ(zrndcau(a), zrndcau(b));
    EXPECT_EQ(zrndtbl(2, prob, a), zrndtbl(2, prob, b));
  }
}

}  // namespace
