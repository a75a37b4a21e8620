// mrs_generator: seeding, the stream, its equality with zrnd_generator's,
// the fill-buffer entries and the edge cases of the table, binomial, Poisson,
// gamma and beta variates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/reference_csv.h"
#include "numeric/random.h"
#include "statlib/clock.h"
#include "statlib/mrs_generator.h"

namespace {

// The caller's zero-filled block, seeded and initialised.
std::unique_ptr<mrs_generator> make(int64_t seed, uint32_t count = 0, double* buffer = nullptr) {
  // Value-initialisation zeroes every field, so only seed, buffer_count and buffer are set before
  // zmrsrnd seeds the state. A nonzero return from zmrsrnd is recorded as a test failure, but the
  // object is still returned.
  auto g = std::make_unique<mrs_generator>();  // value-initialised: all zero
  g->seed = seed;
  g->buffer_count = count;
  g->buffer = buffer;
  EXPECT_EQ(zmrsrnd(g.get()), 0);
  return g;
}

// Copies the double's bytes into an integer so that comparisons can see NaN payloads, such as the
// missing value, and signed zeros, which == cannot tell apart.
uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The clock-seed rule applied to a clock reading, for bracketing.
int64_t clock_seed(double t) {
  // Takes the fractional part of t/1000, scales it by 1e9 and adds 1, so the result lies in
  // 1..1000000000; for example, t = 12500 gives x = 12.5, fraction 0.5, seed 500000001.
  double x = t * 0.001;
  return static_cast<int64_t>(std::floor((x - std::floor(x)) * 1e9)) + 1;
}

// Seeds from 1 to 4294967295 are kept as given; zero, negative values and values of 2^32 or more
// are replaced by a clock seed.
TEST(MrsGenerator, SeedRule) {
  struct Case {
    int64_t seed;
    bool clock;
  } cases[] = {{1, false},          {4294967295, false}, {0, true},
               {-1, true},          {4294967296, true},  {INT64_MIN, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const double t0 = qkzdttme();
    auto g = make(c.seed);
    const double t1 = qkzdttme();
    if (c.clock) {
      EXPECT_GE(g->seed, 1);
      EXPECT_LE(g->seed, 1000000000);
      // clock_seed rises with t except where t/1000 crosses a whole number and it falls back near
      // 1, so the bracket is only checked when no such crossing happened between the two readings.
      if (clock_seed(t0) <= clock_seed(t1)) {  // no wrap of t/1000 between the readings
        EXPECT_GE(g->seed, clock_seed(t0));
        EXPECT_LE(g->seed, clock_seed(t1));
      }
    } else {
      EXPECT_EQ(g->seed, c.seed);
    }
    // The written-back seed is mirrored in seed_used, and its low 32 bits become the first state
    // word.
    EXPECT_EQ(g->seed_used, g->seed);
    EXPECT_EQ(g->mt.mt[0], static_cast<uint32_t>(g->seed));
    // The written-back seed reproduces the stream, in this object and another.
    auto ref = make(g->seed);
    std::vector<double> first;
    for (int i = 0; i < 10; ++i) {
      first.push_back(g->GetOneVariateUNIFORM(g.get()));
      EXPECT_EQ(first.back(), ref->GetOneVariateUNIFORM(ref.get()));
    }
    // The normal draw can leave spare_ready set; re-running zmrsrnd on the same object must clear
    // it and restart from the stored seed, or the ten uniforms below would not repeat.
    g->GetOneVariateNORMAL(g.get());  // leaves a spare that the restart drops
    ASSERT_EQ(zmrsrnd(g.get()), 0);
    EXPECT_EQ(g->spare_ready, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(g->GetOneVariateUNIFORM(g.get()), first[i]);
  }
  // A null generator is refused with 1.
  EXPECT_EQ(zmrsrnd(nullptr), 1);
}

TEST(MrsGenerator, StreamMatchesOracle) {
  std::unique_ptr<mrs_generator> g;
  int64_t current = -1;
  int pos = 0, checked = 0;
  // Each reference line gives a seed, a position and the 32-bit word expected there; consecutive
  // lines with the same seed share one generator, and pos keeps counting from the previous line.
  for (const reference_line& l : reference_lines("random_mt1998.txt", false)) {
    std::istringstream f(l.text);
    int64_t seed;
    uint64_t want;
    int want_pos;
    f >> seed >> want_pos >> want;
    if (seed != current) {
      g = make(seed);
      current = seed;
      pos = 0;
    }
    uint32_t got = 0;
    // Odd positions read a raw word and even positions a uniform, so both paths are checked
    // against one stream; truncating u * 2^32 must give back the word the uniform came from.
    while (pos < want_pos) {
      if (pos % 2) {
        got = GetNextState(g.get());
      } else {
        double u = g->GetOneVariateUNIFORM(g.get());
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
        got = static_cast<uint32_t>(u * 4294967296.0);
      }
      ++pos;
    }
    EXPECT_EQ(got, want) << "seed " << seed << " position " << want_pos;
    // last_output holds the last word taken, whichever path took it.
    EXPECT_EQ(g->last_output, want);
    ++checked;
  }
  // Keeps a missing or nearly empty reference file from passing with no checks.
  EXPECT_GT(checked, 100);
}

TEST(MrsGenerator, SameStreamAsZrndGenerator) {
  for (uint64_t seed : {1ull, 4357ull, 987654321ull, 4294967295ull}) {
    SCOPED_TRACE(seed);
    auto m = make(static_cast<int64_t>(seed));
    zrnd_generator* z = zrndalo(seed);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 3000; ++i) {
      double um = m->GetOneVariateUNIFORM(m.get());
      double uz = zrndmt(z);
      // Dividing each uniform by its own type's scale and rounding recovers the state word, so
      // equal integers mean both generators took the same word.
      ASSERT_EQ(std::llround(um / MRS_SCALE), std::llround(uz / ZRND_SCALE)) << i;
      // ZRND_SCALE is the smaller factor, so for the same positive word the zrnd uniform is
      // smaller.
      ASSERT_LT(uz, um);  // the smaller scale
    }
    zrndfre(z);
  }
}

TEST(MrsGenerator, FillBufferEqualsOneValueDraws) {
  const double prob[] = {0.1, 0.6, 0.2};
  struct Case {
    const char* name;
    std::function<int32_t(mrs_generator*)> fill;
    std::function<double(mrs_generator*)> one;
  } cases[] = {
      {"uniform", [](mrs_generator* g) { return g->FillTheBufferUNIFORM(g); },
       [](mrs_generator* g) { return g->GetOneVariateUNIFORM(g); }},
      {"normal", [](mrs_generator* g) { return g->FillTheBufferNORMAL(g); },
       [](mrs_generator* g) { return g->GetOneVariateNORMAL(g); }},
      {"cauchy", [](mrs_generator* g) { return g->FillTheBufferCAUCHY(g); },
       [](mrs_generator* g) { return g->GetOneVariateCAUCHY(g); }},
      {"gamma 0.4", [](mrs_generator* g) { return g->FillTheBufferGAMMA(g, 0.4); },
       [](mrs_generator* g) { return g->GetOneVariateGAMMA(g, 0.4); }},
      {"gamma 3.3", [](mrs_generator* g) { return g->FillTheBufferGAMMA(g, 3.3); },
       [](mrs_generator* g) { return g->GetOneVariateGAMMA(g, 3.3); }},
      {"poisson 20.5", [](mrs_generator* g) { return g->FillTheBufferPOISSON(g, 20.5); },
       [](mrs_generator* g) { return g->GetOneVariatePOISSON(g, 20.5); }},
      {"beta 0.3, 4", [](mrs_generator* g) { return g->FillTheBufferBETA(g, 0.3, 4.0); },
       [](mrs_generator* g) { return g->GetOneVariateBETA(g, 0.3, 4.0); }},
      {"beta 2, 9", [](mrs_generator* g) { return g->FillTheBufferBETA(g, 2.0, 9.0); },
       [](mrs_generator* g) { return g->GetOneVariateBETA(g, 2.0, 9.0); }},
      {"binomial 500, 0.4", [](mrs_generator* g) { return g->FillTheBufferBINOMIAL(g, 500, 0.4); },
       [](mrs_generator* g) { return g->GetOneVariateBINOMIAL(g, 500, 0.4); }},
      {"binomial 30, 0.7", [](mrs_generator* g) { return g->FillTheBufferBINOMIAL(g, 30, 0.7); },
       [](mrs_generator* g) { return g->GetOneVariateBINOMIAL(g, 30, 0.7); }},
      {"table", [&](mrs_generator* g) { return g->FillTheBufferTABLE(g, 3, prob); },
       [&](mrs_generator* g) { return g->GetOneVariateTABLE(g, 3, prob); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only five slots are filled; the sixth keeps the sentinel -7, which shows that a fill writes
    // no more than buffer_count values. It is reset before each round.
    double buf[6] = {-7, -7, -7, -7, -7, -7};
    auto g = make(31337, 5, buf);
    auto twin = make(31337);
    // Three rounds also check state carried from one fill to the next, such as a normal spare.
    for (int round = 0; round < 3; ++round) {
      buf[5] = -7;
      ASSERT_EQ(c.fill(g.get()), 0);
      // Each buffered value must match the twin's one-value draw bit for bit.
      for (int i = 0; i < 5; ++i) EXPECT_EQ(bits(buf[i]), bits(c.one(twin.get()))) << i;
      EXPECT_EQ(buf[5], -7.0);
    }
    // Both consumed the same uniforms, the last one kept alike.
    EXPECT_EQ(g->last_output, twin->last_output);
    // After three fills both generators stand at the same point in the stream.
    EXPECT_EQ(g->GetOneVariateUNIFORM(g.get()), twin->GetOneVariateUNIFORM(twin.get()));
  }
}

// The uniform fill tempers the words left before each regeneration in one
// run: across regenerations, and where a word tempers to zero (which the
// draws skip), it gives the one-value draws, and the same last output.
TEST(MrsGenerator, UniformFillAcrossRegenerationsAndZeroWords) {
  std::vector<double> buf(1000);
  auto g = make(2718, static_cast<uint32_t>(buf.size()), buf.data());
  auto twin = make(2718);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    if (round >= 2) {
      // A zero word ahead in the state of both (word 0 tempers to 0).
      ASSERT_EQ(g->mt.index, twin->mt.index);
      // The zero word is placed at the same index in both states, nine words past index, or at
      // word 3 when fewer than nine words remain before ZMT_N.
      const int32_t at = g->mt.index < ZMT_N - 9 ? g->mt.index + 9 : 3;
      g->mt.mt[at] = twin->mt.mt[at] = 0;
    }
    ASSERT_EQ(g->FillTheBufferUNIFORM(g.get()), 0);
    for (size_t i = 0; i < buf.size(); ++i)
      ASSERT_EQ(bits(buf[i]), bits(twin->GetOneVariateUNIFORM(twin.get()))) << i;
    EXPECT_EQ(g->last_output, twin->last_output);
    // Equal indexes show that the fill took exactly as many words as the 1000 one-value draws.
    EXPECT_EQ(g->mt.index, twin->mt.index);
  }
}

// The gamma fill takes its uniforms from runs of tempered state words: over
// many regenerations, through a zero word, and for every method (a below 1,
// a = 1, a above 1), it gives the one-value draws and leaves the stream
// where they leave it.
TEST(MrsGenerator, GammaFillAcrossRegenerationsAndZeroWords) {
  for (double a : {0.4, 1.0, 3.3}) {
    SCOPED_TRACE(a);
    std::vector<double> buf(700);
    auto g = make(1618, static_cast<uint32_t>(buf.size()), buf.data());
    auto twin = make(1618);
    for (int round = 0; round < 3; ++round) {
      if (round == 2) {
        // As in the uniform test, the zero word is placed five words ahead of index, or at word 2
        // near the end of the state.
        const int32_t at = g->mt.index < ZMT_N - 5 ? g->mt.index + 5 : 2;
        g->mt.mt[at] = twin->mt.mt[at] = 0;
      }
      ASSERT_EQ(g->FillTheBufferGAMMA(g.get(), a), 0);
      for (size_t i = 0; i < buf.size(); ++i)
        ASSERT_EQ(bits(buf[i]), bits(twin->GetOneVariateGAMMA(twin.get(), a))) << i;
      EXPECT_EQ(g->last_output, twin->last_output);
      EXPECT_EQ(g->mt.index, twin->mt.index);
    }
  }
}

// The gamma fill with scaled logarithms gives the gamma fill's variates,
// takes the same uniforms, and beside each variate x a ln x: equal to it
// computed from x wherever x is a normal double, finite and at most
// a ln 2^-1022 where x is subnormal or 0; missing with the variate.
TEST(MrsGenerator, GammaFillWithScaledLogs) {
  // This is the smallest positive normal double; anything below it is subnormal or zero.
  const double normal_min = std::numeric_limits<double>::min();
  // The tiny shapes 0.001 and 0.02 give variates that underflow to subnormal or zero, which the
  // scaled-log output must still cover.
  for (double a : {0.001, 0.02, 0.4, 1.0, 3.3}) {
    SCOPED_TRACE(a);
    std::vector<double> buf(700), logs(700);
    auto g = make(2718, static_cast<uint32_t>(buf.size()), buf.data());
    auto twin = make(2718);
    int tiny = 0;
    for (int round = 0; round < 2; ++round) {
      // The variates go to the generator's own buffer and the matching a ln x values to logs.
      ASSERT_EQ(mrs_fill_gamma_log(g.get(), a, logs.data()), 0);
      for (size_t i = 0; i < buf.size(); ++i) {
        ASSERT_EQ(bits(buf[i]), bits(twin->GetOneVariateGAMMA(twin.get(), a))) << i;
        // For normal x, the log must agree with a ln x to a relative 1e-14.
        if (buf[i] >= normal_min) {
          EXPECT_NEAR(logs[i], a * std::log(buf[i]), 1e-14 * std::max(1.0, std::fabs(logs[i])))
              << i;
        } else {
          ++tiny;
          EXPECT_TRUE(std::isfinite(logs[i])) << i;
          // Because ln(normal_min) is negative, multiplying by 1 - 1e-14 moves the bound slightly
          // towards zero, which loosens it.
          EXPECT_LE(logs[i], a * std::log(normal_min) * (1 - 1e-14)) << i;
        }
      }
      EXPECT_EQ(g->last_output, twin->last_output);
      EXPECT_EQ(g->mt.index, twin->mt.index);
    }
    // Two rounds of 700 give 1400 variates, so more than 500 tiny ones means a large share
    // underflowed.
    if (a == 0.001) {
      EXPECT_GT(tiny, 500);  // about half of 1400
    }
    if (a >= 0.4) {
      EXPECT_EQ(tiny, 0);
    }
  }
  double buf[2], logs[2];
  auto g = make(12, 2, buf);
  // A NaN shape still succeeds, but it writes the missing value to both the variate and the log
  // slots.
  EXPECT_EQ(mrs_fill_gamma_log(g.get(), NAN, logs), 0);
  EXPECT_EQ(bits(logs[0]), 0xFFFFFE0000000000ull);
  EXPECT_EQ(bits(buf[1]), 0xFFFFFE0000000000ull);
  // A null logs array, or a buffer_count of zero, is refused with 1.
  EXPECT_EQ(mrs_fill_gamma_log(g.get(), 0.5, nullptr), 1);
  auto none = make(12, 0, buf);
  EXPECT_EQ(mrs_fill_gamma_log(none.get(), 0.5, logs), 1);
}

TEST(MrsGenerator, NormalSpareCarriesOverBetweenFills) {
  double buf[3];
  auto g = make(8080, 3, buf);
  auto twin = make(8080);
  std::vector<double> got;
  for (int fill = 0; fill < 3; ++fill) {
    ASSERT_EQ(g->FillTheBufferNORMAL(g.get()), 0);
    got.insert(got.end(), buf, buf + 3);
    // Normals come in pairs. Fills of three give running totals of 3, 6 and 9, so a spare is left
    // after the first and third fills and not after the second.
    EXPECT_EQ(g->spare_ready, fill % 2 == 0 ? 1 : 0);  // odd running totals leave a spare
  }
  // This draw uses up the remaining spare, which makes ten values that must match
  // MakeNormalSequence on the twin.
  got.push_back(g->GetOneVariateNORMAL(g.get()));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], MakeNormalSequence(twin.get())) << i;
}

TEST(MrsGenerator, FillRefusals) {
  double buf[4] = {1, 2, 3, 4};
  struct Case {
    uint32_t count;
    double* buffer;
  } cases[] = {{4, nullptr}, {0, buf}, {0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    auto g = make(5, c.count, c.buffer);
    auto twin = make(5);
    EXPECT_EQ(g->FillTheBufferUNIFORM(g.get()), 1);
    EXPECT_EQ(g->FillTheBufferNORMAL(g.get()), 1);
    EXPECT_EQ(g->FillTheBufferGAMMA(g.get(), 2.0), 1);
    EXPECT_EQ(g->FillTheBufferTABLE(g.get(), 0, nullptr), 1);
    // A refused fill leaves the caller's buffer untouched.
    EXPECT_EQ(buf[0], 1.0);
    // A refused fill takes no uniforms, so both generators are still in step.
    EXPECT_EQ(g->GetOneVariateUNIFORM(g.get()), twin->GetOneVariateUNIFORM(twin.get()));
  }
  // The free-function entry also refuses a null generator.
  EXPECT_EQ(FillTheBufferUNIFORM(nullptr), 1);
}

TEST(MrsGenerator, MissingValueForUnusableParameters) {
  const uint64_t kMissing = 0xFFFFFE0000000000ull;
  struct Case {
    const char* name;
    std::function<double(mrs_generator*)> draw;
  } cases[] = {
      {"beta 0, 2", [](mrs_generator* g) { return g->GetOneVariateBETA(g, 0.0, 2.0); }},
      {"beta 0.5, -1", [](mrs_generator* g) { return g->GetOneVariateBETA(g, 0.5, -1.0); }},
      {"beta NaN, NaN", [](mrs_generator* g) { return g->GetOneVariateBETA(g, NAN, NAN); }},
      {"gamma NaN", [](mrs_generator* g) { return g->GetOneVariateGAMMA(g, NAN); }},
      {"gamma -inf", [](mrs_generator* g) { return g->GetOneVariateGAMMA(g, -INFINITY); }},
      {"gamma 0", [](mrs_generator* g) { return g->GetOneVariateGAMMA(g, 0.0); }},
      {"poisson NaN", [](mrs_generator* g) { return g->GetOneVariatePOISSON(g, NAN); }},
      {"binomial p 2", [](mrs_generator* g) { return g->GetOneVariateBINOMIAL(g, 4, 2.0); }},
      {"table null", [](mrs_generator* g) { return g->GetOneVariateTABLE(g, 2, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = make(12);
    EXPECT_EQ(bits(c.draw(g.get())), kMissing);
  }
  double buf[2];
  auto g = make(12, 2, buf);
  // A NaN shape in the gamma fill returns 0 but writes the missing value into every slot.
  EXPECT_EQ(g->FillTheBufferGAMMA(g.get(), NAN), 0);
  EXPECT_EQ(bits(buf[0]), kMissing);
  EXPECT_EQ(bits(buf[1]), kMissing);
  // A uniform draw on a null generator also gives the missing value.
  EXPECT_EQ(bits(GetOneVariateUNIFORM(nullptr)), kMissing);
}

TEST(MrsGenerator, EdgeCasesOfTableBinomialPoissonGammaAndBeta) {
  // The probabilities add up to 0.9, so a uniform above 0.9 falls past the last listed category.
  const double prob[] = {0.2, 0.3, 0.4};
  auto g = make(4444);
  auto twin = make(4444);
  int fours = 0;
  for (int i = 0; i < 20000; ++i) {
    double u = twin->GetOneVariateUNIFORM(twin.get());
    // Each table draw takes one uniform, the same one the twin drew. For example, u = 0.95 exceeds
    // the cumulative values 0.2, 0.5 and 0.9, which gives category 4.
    double cat = g->GetOneVariateTABLE(g.get(), 3, prob);
    if (u > 0.9) {
      EXPECT_EQ(cat, 4.0);
      ++fours;
    }
    // With zero categories the result is 1, yet a uniform is still taken, so the twin drops one to
    // stay in step.
    EXPECT_EQ(g->GetOneVariateTABLE(g.get(), 0, prob), 1.0);
    twin->GetOneVariateUNIFORM(twin.get());
  }
  EXPECT_GT(fours, 0);
  for (int i = 0; i < 5000; ++i) {
    // Binomial variates with n = 301 must be whole numbers between 0 and 301, and a Poisson mean
    // of 0 must give 0.
    double k = g->GetOneVariateBINOMIAL(g.get(), 301, 0.5);
    ASSERT_TRUE(k >= 0 && k <= 301 && k == std::trunc(k)) << k;
    ASSERT_EQ(g->GetOneVariatePOISSON(g.get(), 0.0), 0.0);
  }
  // Gamma(1) is -ln u; Beta(1, 1) is u; Beta(2, 1) is u^(1/2), also right after
  // a Beta(2, 3) request.
  auto a = make(99), b = make(99);
  for (int i = 0; i < 500; ++i) {
    // Each draw from a is matched by b taking the same uniforms, so the two stay in lockstep
    // through all four checks.
    EXPECT_EQ(a->GetOneVariateGAMMA(a.get(), 1.0), -std::log(b->GetOneVariateUNIFORM(b.get())));
    EXPECT_EQ(a->GetOneVariateBETA(a.get(), 1.0, 1.0), b->GetOneVariateUNIFORM(b.get()));
    EXPECT_EQ(a->GetOneVariateBETA(a.get(), 2.0, 3.0), b->GetOneVariateBETA(b.get(), 2.0, 3.0));
    // Uses a tolerance because the generator's square root of u may be computed differently from
    // std::sqrt.
    EXPECT_DOUBLE_EQ(a->GetOneVariateBETA(a.get(), 2.0, 1.0),
                     std::sqrt(b->GetOneVariateUNIFORM(b.get())));
  }
}

TEST(MrsGenerator, SameSeedSameMixedDraws) {
  const double prob[] = {0.25, 0.25, 0.25};
  double ba[4], bb[4];
  auto a = make(2718, 4, ba), b = make(2718, 4, bb);
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    // The shape cycles through 11 values from 0.2 to 3.9 in steps of 0.37, so gamma and beta are
    // tested on both sides of 1, and Poisson means run from 2 to 39.
    const double shape = 0.2 + 0.37 * (i % 11);
    EXPECT_EQ(a->GetOneVariateGAMMA(a.get(), shape), b->GetOneVariateGAMMA(b.get(), shape));
    EXPECT_EQ(a->FillTheBufferNORMAL(a.get()), b->FillTheBufferNORMAL(b.get()));
    EXPECT_EQ(std::memcmp(ba, bb, sizeof ba), 0);
    EXPECT_EQ(a->GetOneVariatePOISSON(a.get(), shape * 10),
              b->GetOneVariatePOISSON(b.get(), shape * 10));
    // n grows from 10 to 409 over the loop, so the binomial is tested across a range of sizes.
    EXPECT_EQ(a->GetOneVariateBINOMIAL(a.get(), 10 + i, 0.3),
              b->GetOneVariateBINOMIAL(b.get(), 10 + i, 0.3));
    EXPECT_EQ(a->GetOneVariateBETA(a.get(), shape, 1.5), b->GetOneVariateBETA(b.get(), shape, 1.5));
    EXPECT_EQ(a->GetOneVariateTABLE(a.get(), 3, prob), b->GetOneVariateTABLE(b.get(), 3, prob));
    EXPECT_EQ(a->GetOneVariateCAUCHY(a.get()), b->GetOneVariateCAUCHY(b.get()));
  }
}

}  // namespace
