// Ranks and concordance counts: random tied data (with missing values)
// against O(n^2) brute force, and small cases with ties and missing values
// worked by hand.
#include "statlib/ranks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "zok/host.h"

namespace {

// Builds a double from a fixed bit pattern through memcpy, which copies the bytes without breaking
// aliasing rules; the tests here use the result wherever an observation is to be missing.
double dot() {
  const uint64_t bits = 0xFFFFFE0000000000ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Reads the first m slots of a work area through zrank_slot and returns them as plain integers, so
// the index order left by zrankl2, zrankl or zbredf can be compared with EXPECT_EQ; the area must
// already have been filled by one of them.
std::vector<int64_t> slots(const std::vector<double>& area, int64_t m) {
  std::vector<int64_t> out(m);
  for (int64_t k = 0; k < m; ++k) out[k] = zrank_slot(area.data(), k);
  return out;
}

// Integer values from a small range (many ties), a share of them missing.
std::vector<double> tied(int n, int levels, double missing_share, std::mt19937_64& gen) {
  std::uniform_int_distribution<int> v(0, levels - 1);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> x(n);
  // Each element draws u first and draws v only when it is not missing, so the random stream used
  // depends on the missing share. Values are v * 0.5 - 1: levels 3 gives -1, -0.5 and 0, and
  // levels 1 makes every present value -1, all ties.
  for (double& e : x) e = u(gen) < missing_share ? dot() : v(gen) * 0.5 - 1;
  return x;
}

// The expected order: non-missing indexes by value, then by index.
std::vector<int64_t> expected_order(const std::vector<double>& x, bool skip) {
  // With skip clear, missing indexes are kept as well, and the comparator below moves them to the
  // front.
  std::vector<int64_t> idx;
  for (size_t i = 0; i < x.size(); ++i)
    if (!skip || !host_is_missing(x[i])) idx.push_back(static_cast<int64_t>(i));
  // stable_sort keeps equal values in index order, which is the tie rule zrankl2 is held to. Two
  // missing values compare equal, so they also stay in index order.
  std::stable_sort(idx.begin(), idx.end(), [&](int64_t a, int64_t b) {
    const bool ma = host_is_missing(x[a]), mb = host_is_missing(x[b]);
    // A missing element sorts before any present one.
    if (ma != mb) return ma;
    return !ma && x[a] < x[b];
  });
  return idx;
}

// phi(a, b): 1, 1/2, 0 for a <, =, > b.
double phi(double a, double b) { return a < b ? 1.0 : a == b ? 0.5 : 0.0; }

// Midrank of x_i among the complete pairs.
double brute_midrank(const std::vector<double>& x, const std::vector<double>& y, size_t i) {
  // Starting at 1 and adding phi(x_j, x_i) counts 1 for each smaller value and 1/2 for each tie,
  // which gives the midrank. For x = (3, 1, 3, 2) and i = 0 this is 1 + 1 + 0.5 + 1 = 3.5. Only
  // pairs with both x_j and y_j present count, so a missing y lowers the ranks of the other x
  // values.
  double r = 1;
  for (size_t j = 0; j < x.size(); ++j)
    if (j != i && !host_is_missing(x[j]) && !host_is_missing(y[j])) r += phi(x[j], x[i]);
  return r;
}

TEST(Ranks, QuicksortOrderAgainstStableSort) {
  std::mt19937_64 gen(1);
  // Sizes run from 1 to 3000, and levels run from 1 (all values equal) to 100000 (mostly
  // distinct), each with and without missing values.
  for (int n : {1, 2, 3, 7, 8, 9, 40, 41, 200, 3000}) {
    for (int levels : {1, 3, 50, 100000}) {
      for (double share : {0.0, 0.2}) {
        SCOPED_TRACE(testing::Message() << n << " " << levels << " " << share);
        const std::vector<double> x = tied(n, levels, share, gen);
        // Each input is ranked twice: with skip set, missing values are dropped and m counts the
        // rest; with skip clear, m must equal n.
        for (int skip : {1, 0}) {
          // Every zrankl2 call in these tests gets a work area of 2 * n doubles.
          std::vector<double> area(2 * n);
          const int64_t m = zrankl2(x.data(), n, area.data(), skip);
          const std::vector<int64_t> expect = expected_order(x, skip);
          ASSERT_EQ(m, static_cast<int64_t>(expect.size()));
          EXPECT_EQ(slots(area, m), expect);
        }
      }
    }
  }
}

TEST(Ranks, QuicksortPatterns) {
  // Sorted, reversed, organ-pipe and sawtooth inputs.
  const int n = 1500;
  std::vector<std::vector<double>> inputs(4, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    inputs[0][i] = i;
    inputs[1][i] = n - i;
    // The organ pipe rises to n/2 and falls again, so every value except 0 and n/2 appears twice.
    inputs[2][i] = std::min(i, n - i);
    // The sawtooth repeats 0..36, so each value is tied about 40 times.
    inputs[3][i] = i % 37;
  }
  for (const auto& x : inputs) {
    std::vector<double> area(2 * n);
    // With no missing values, skip set must still return all n indexes.
    ASSERT_EQ(zrankl2(x.data(), n, area.data(), 1), n);
    EXPECT_EQ(slots(area, n), expected_order(x, true));
  }
}

// zrankl2's order on values that stress its distribution pass: signed
// zeros, infinities, NaN that is not a missing value, missing values (left
// in with skip clear), subnormals, a range that overflows, a range too
// narrow to scale, one value with a few outliers.  Expected: NaN (missing
// included) first, then the numbers, -0 equal to +0, ties by index.
TEST(Ranks, QuicksortOrderOnSpecialValues) {
  const double inf = HUGE_VAL, nan = std::nan("");
  std::mt19937_64 gen(11);
  std::normal_distribution<double> z(0, 1);
  std::uniform_int_distribution<int> pick(0, 99);
  const int n = 5000;
  auto make = [&](auto value) {
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = value(i);
    return x;
  };
  const std::vector<std::vector<double>> inputs = {
      make([&](int) {
        // p, drawn uniformly from 0..99, picks a category: 3% +0, 3% -0, 2% each for +inf, -inf
        // and NaN, 3% missing, 2% subnormal multiples, and the rest standard normal.
        const int p = pick(gen);
        if (p < 3) return 0.0;
        if (p < 6) return -0.0;
        if (p < 8) return inf;
        if (p < 10) return -inf;
        if (p < 12) return nan;
        if (p < 15) return dot();
        // 4.9e-324 is the smallest positive subnormal double, so this yields 0 or a small multiple
        // of it.
        if (p < 17) return 4.9e-324 * pick(gen);
        return z(gen);
      }),
      make([&](int i) { return i % 3 == 0 ? -1.7e308 : i % 3 == 1 ? 1.7e308 : z(gen); }),
      make([&](int) { return 4.9e-324 * pick(gen); }),
      make([&](int) { return std::nextafter(1.0, 2.0) * (1 + pick(gen) * 1e-15); }),
      make([&](int i) { return i % 97 == 0 ? z(gen) * 1e6 : 3.0; }),
      make([&](int) { return static_cast<double>(pick(gen) % 7) - 3; }),
  };
  for (size_t c = 0; c < inputs.size(); ++c) {
    const std::vector<double>& x = inputs[c];
    for (int skip : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "input " << c << " skip " << skip);
      std::vector<int64_t> expect;
      for (int i = 0; i < n; ++i)
        if (!skip || !host_is_missing(x[i])) expect.push_back(i);
      // This comparator differs from expected_order's: isnan puts every NaN first, and < treats -0
      // and +0 as equal, so they stay in index order. With skip set, missing values are already
      // filtered out, while the plain NaNs remain.
      std::stable_sort(expect.begin(), expect.end(), [&](int64_t a, int64_t b) {
        const bool na = std::isnan(x[a]), nb = std::isnan(x[b]);
        if (na != nb) return na;
        return !na && x[a] < x[b];
      });
      std::vector<double> area(2 * n);
      const int64_t m = zrankl2(x.data(), n, area.data(), skip);
      ASSERT_EQ(m, static_cast<int64_t>(expect.size()));
      EXPECT_EQ(slots(area, m), expect);
    }
  }
}

TEST(Ranks, MergeSortOrder) {
  std::mt19937_64 gen(2);
  for (int n : {1, 2, 3, 5, 16, 101, 2048}) {
    for (int levels : {2, 10, 1000000}) {
      SCOPED_TRACE(testing::Message() << n << " " << levels);
      const std::vector<double> x = tied(n, levels, 0.15, gen);
      // The area is prefilled with -1.0 so that any slot zrankl does not write stays visible.
      std::vector<double> index(2 * n, -1.0);
      const int64_t m = zrankl(x.data(), n, index.data(), 1);
      std::vector<int64_t> got = slots(index, m);
      std::vector<int64_t> expect = expected_order(x, true);
      ASSERT_EQ(m, static_cast<int64_t>(expect.size()));
      // Values ascending; the indexes a permutation of the non-missing ones.
      for (int64_t k = 1; k < m; ++k) EXPECT_LE(x[got[k - 1]], x[got[k]]);
      std::sort(got.begin(), got.end());
      std::sort(expect.begin(), expect.end());
      EXPECT_EQ(got, expect);
    }
  }
  // Runs in both directions.
  std::vector<double> runs = {1, 5, 9, 8, 7, 2, 3, 4, 10, 0, 6};
  std::vector<double> index(2 * runs.size());
  // With skip clear and nothing missing, all 11 indexes come back.
  ASSERT_EQ(zrankl(runs.data(), runs.size(), index.data(), 0), 11);
  const std::vector<int64_t> got = slots(index, 11);
  // Distinct values let strict < be checked.
  for (size_t k = 1; k < got.size(); ++k) EXPECT_LT(runs[got[k - 1]], runs[got[k]]);
}

TEST(Ranks, MidranksAndTieSumsAgainstBruteForce) {
  std::mt19937_64 gen(3);
  for (int n : {1, 6, 60, 400}) {
    SCOPED_TRACE(n);
    const std::vector<double> x = tied(n, 7, 0.1, gen), y = tied(n, 5, 0.1, gen);
    // ranks starts at 0, so any observation zbrpair leaves unwritten reads back as 0.
    std::vector<double> area(2 * n), ranks(n, 0.0), ties(4);
    const int64_t m = zrankl2(x.data(), n, area.data(), 1);
    // zbrpair reads zrankl2's order from area, takes m (the number of present x values), and
    // returns the number of complete pairs.
    const int64_t g = zbrpair(x.data(), y.data(), ranks.data(), m, area.data(), ties.data());
    int64_t complete = 0;
    for (int i = 0; i < n; ++i) complete += !host_is_missing(x[i]) && !host_is_missing(y[i]);
    EXPECT_EQ(g, complete);
    for (int i = 0; i < n; ++i) {
      if (host_is_missing(x[i]) || host_is_missing(y[i])) {
        EXPECT_EQ(ranks[i], 0.0) << i;
      } else {
        EXPECT_EQ(ranks[i], brute_midrank(x, y, i)) << i;
      }
    }
    // Tie sums from the group sizes among the complete pairs.
    std::vector<double> values;
    for (int i = 0; i < n; ++i)
      if (!host_is_missing(x[i]) && !host_is_missing(y[i])) values.push_back(x[i]);
    double expect[4] = {0, 0, 0, 0};
    std::sort(values.begin(), values.end());
    for (size_t a = 0; a < values.size();) {
      size_t b = a;
      while (b < values.size() && values[b] == values[a]) ++b;
      const double t = static_cast<double>(b - a);
      if (t > 1) {
        // These are the four sums over tie groups of size t. For t = 2 they are 18, 2, 0 and 6,
        // the hand case below.
        expect[0] += t * (t - 1) * (2 * t + 5);
        expect[1] += t * (t - 1);
        expect[2] += t * (t - 1) * (t - 2);
        expect[3] += t * (t - 1) * (t + 1);
      }
      a = b;
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ties[k], expect[k]) << k;
  }
}

TEST(Ranks, ConcordanceCountsAgainstBruteForce) {
  std::mt19937_64 gen(4);
  for (int n : {1, 2, 9, 64, 333, 1500}) {
    for (bool presorted : {false, true}) {
      SCOPED_TRACE(testing::Message() << n << (presorted ? " presorted" : ""));
      // Midrank-like positive values with ties, a few observations unranked (0).
      std::uniform_int_distribution<int> v(1, 6);
      std::vector<double> x(n), y(n);
      for (int i = 0; i < n; ++i) {
        // Values are 0.5 to 3 in steps of 0.5, positive like midranks, with many ties.
        x[i] = v(gen) * 0.5;
        y[i] = v(gen) * 0.5;
        // Every 11th observation starting at index 5 gets x = 0 and so stays unranked; this
        // happens only in the unsorted case.
        if (i % 11 == 5 && !presorted) x[i] = 0;
      }
      if (presorted) {
        // Every point listed, in (x, y) order, as the correlation engine hands
        // its midranks over.
        std::vector<int> p(n);
        std::iota(p.begin(), p.end(), 0);
        std::sort(p.begin(), p.end(), [&](int a, int b) {
          return x[a] != x[b] ? x[a] < x[b] : y[a] < y[b];
        });
        std::vector<double> sx(n), sy(n);
        for (int i = 0; i < n; ++i) sx[i] = x[p[i]], sy[i] = y[p[i]];
        x.swap(sx);
        y.swap(sy);
      }
      int64_t g = 0;
      // g counts the points with both coordinates positive, which is all n when presorted.
      for (int i = 0; i < n; ++i) g += x[i] > 0 && y[i] > 0;
      std::vector<double> xorder(n), yorder(n), buffer(n), counts(n);
      zbredf(x.data(), y.data(), n, g, xorder.data(), yorder.data(), buffer.data(), counts.data());
      const std::vector<int64_t> xo = slots(xorder, g), yo = slots(yorder, g);
      // The (x, y) order, and the y order with ties in (x, y) order.
      std::vector<int64_t> position(n, -1);
      // position maps each listed observation to its place in the x order, and unlisted
      // observations keep -1.
      for (int64_t k = 0; k < g; ++k) position[xo[k]] = k;
      for (int64_t k = 1; k < g; ++k) {
        const int64_t a = xo[k - 1], b = xo[k];
        // The x order is ascending in x, with ties broken by y.
        EXPECT_TRUE(x[a] < x[b] || (x[a] == x[b] && y[a] <= y[b])) << k;
        const int64_t c = yo[k - 1], d = yo[k];
        // In the y order, ties are broken by place in the x order.
        EXPECT_TRUE(y[c] < y[d] || (y[c] == y[d] && position[c] < position[d])) << k;
      }
      std::vector<int64_t> sorted_y = yo;
      std::sort(sorted_y.begin(), sorted_y.end());
      std::vector<int64_t> sorted_x = xo;
      std::sort(sorted_x.begin(), sorted_x.end());
      // Both lists must hold exactly the same observations.
      EXPECT_EQ(sorted_x, sorted_y);
      // count_t = 1 + #{s before t in the (x, y) order with y_s <= y_t}.
      for (int i = 0; i < n; ++i) {
        int64_t expect = 0;
        if (position[i] >= 0) {
          expect = 1;
          // This is an O(g^2) count of the earlier points in the x order whose y does not exceed
          // y_i, plus 1 for the point itself.
          for (int64_t k = 0; k < position[i]; ++k) expect += y[xo[k]] <= y[i];
        }
        EXPECT_EQ(zrank_slot(counts.data(), i), expect) << i;
      }
    }
  }
}

TEST(Ranks, BivariateRanksAgainstBruteForce) {
  std::mt19937_64 gen(5);
  for (int n : {1, 2, 3, 10, 77, 500}) {
    for (double share : {0.0, 0.12}) {
      SCOPED_TRACE(testing::Message() << n << " " << share);
      const std::vector<double> x = tied(n, 6, share, gen), y = tied(n, 4, share, gen);
      // zbrank gets a work area of 4 * n doubles.
      std::vector<double> R(n), S(n), Q(n), work(4 * n);
      const int64_t g = zbrank(x.data(), y.data(), R.data(), S.data(), Q.data(), n, work.data());
      int64_t complete = 0;
      for (int i = 0; i < n; ++i) complete += !host_is_missing(x[i]) && !host_is_missing(y[i]);
      ASSERT_EQ(g, complete);
      for (int i = 0; i < n; ++i) {
        if (host_is_missing(x[i]) || host_is_missing(y[i])) {
          // Unlike zbrpair, zbrank writes the missing value into all three outputs for an
          // incomplete pair.
          EXPECT_TRUE(host_is_missing(R[i]) && host_is_missing(S[i]) && host_is_missing(Q[i])) << i;
          continue;
        }
        EXPECT_EQ(R[i], brute_midrank(x, y, i)) << i;
        EXPECT_EQ(S[i], brute_midrank(y, x, i)) << i;
        // Each other point adds phi(x) * phi(y), so a point tied in both coordinates adds 1/4; the
        // identical-points case below gets 1 + 0.25 = 1.25.
        double q = 1;
        for (int j = 0; j < n; ++j)
          if (j != i && !host_is_missing(x[j]) && !host_is_missing(y[j])) q += phi(x[j], x[i]) * phi(y[j], y[i]);
        EXPECT_EQ(Q[i], q) << i;
      }
    }
  }
}

TEST(Ranks, SmallCasesWithTiesAndMissingValuesByHand) {
  // Midranks of (3, 1, 3, 2) and the tie sums of the pair of 3s.
  {
    const std::vector<double> x = {3, 1, 3, 2}, y = {0, 0, 0, 0};
    std::vector<double> area(8), ranks(4), ties(4);
    // y is all 0, so every pair is complete.
    ASSERT_EQ(zrankl2(x.data(), 4, area.data(), 1), 4);
    EXPECT_EQ(zbrpair(x.data(), y.data(), ranks.data(), 4, area.data(), ties.data()), 4);
    EXPECT_EQ(ranks, (std::vector<double>{3.5, 1, 3.5, 2}));
    // One tie group of size 2 gives 2*1*9, 2*1, 0 and 2*1*3.
    EXPECT_EQ(ties, (std::vector<double>{18, 2, 0, 6}));
  }
  // Bivariate ranks with ties in both coordinates.
  {
    const std::vector<double> x = {1, 1, 2, 3}, y = {1, 2, 2, 3};
    std::vector<double> R(4), S(4), Q(4), work(16);
    EXPECT_EQ(zbrank(x.data(), y.data(), R.data(), S.data(), Q.data(), 4, work.data()), 4);
    EXPECT_EQ(R, (std::vector<double>{1.5, 1.5, 3, 4}));
    EXPECT_EQ(S, (std::vector<double>{1, 2.5, 2.5, 4}));
    // For (1, 2): 1 + 0.5*1 = 1.5, from (1, 1). For (2, 2): 1 + 1*1 + 1*0.5 = 2.5.
    EXPECT_EQ(Q, (std::vector<double>{1, 1.5, 2.5, 4}));
  }
  // Identical points.
  {
    const std::vector<double> x = {1, 1, 2, 3};
    std::vector<double> R(4), S(4), Q(4), work(16);
    EXPECT_EQ(zbrank(x.data(), x.data(), R.data(), S.data(), Q.data(), 4, work.data()), 4);
    EXPECT_EQ(Q, (std::vector<double>{1.25, 1.25, 3, 4}));
  }
  // y missing at observation 2.
  {
    const std::vector<double> x = {1, 4, 2, 3}, y = {2, 1, dot(), 3};
    std::vector<double> R(4), S(4), Q(4), work(16);
    // Only three pairs are complete, and x is ranked among 1, 4 and 3.
    EXPECT_EQ(zbrank(x.data(), y.data(), R.data(), S.data(), Q.data(), 4, work.data()), 3);
    EXPECT_TRUE(host_is_missing(R[2]) && host_is_missing(S[2]) && host_is_missing(Q[2]));
    EXPECT_EQ(R[0], 1);
    EXPECT_EQ(R[3], 2);
    EXPECT_EQ(R[1], 3);
  }
  // zrankl2 of (2, 1, 2); with the middle value missing and skip set.
  {
    const std::vector<double> x = {2, 1, 2};
    std::vector<double> area(6);
    ASSERT_EQ(zrankl2(x.data(), 3, area.data(), 0), 3);
    // Value 1 at index 1 comes first, and the tied 2s follow in index order.
    EXPECT_EQ(slots(area, 3), (std::vector<int64_t>{1, 0, 2}));
    const std::vector<double> z = {2, dot(), 2};
    // Skip drops index 1, leaving two indexes.
    ASSERT_EQ(zrankl2(z.data(), 3, area.data(), 1), 2);
    EXPECT_EQ(slots(area, 2), (std::vector<int64_t>{0, 2}));
  }
  // Points sorted in both coordinates: counts 1, 2, ..., g.
  {
    const std::vector<double> x = {1, 2, 3, 4, 5}, y = {2, 3, 5, 7, 11};
    std::vector<double> xo(5), yo(5), buf(5), counts(5);
    zbredf(x.data(), y.data(), 5, 5, xo.data(), yo.data(), buf.data(), counts.data());
    EXPECT_EQ(slots(counts, 5), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  }
  // Empty input.
  std::vector<double> area(2);
  // With n = 0, both routines return 0.
  EXPECT_EQ(zrankl2(area.data(), 0, area.data(), 1), 0);
  EXPECT_EQ(zrankl(area.data(), 0, area.data(), 1), 0);
}

}  // namespace
