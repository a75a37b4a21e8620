// Faure sequence: base and digit choice, the first points, agreement with an
// exact-arithmetic oracle, the counter's wrap and the pools.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/reference_csv.h"
#include "numeric/faure.h"
#include "runtime/startup.h"
#include "zok/pool.h"
#include "zok/qk.h"

namespace {

struct HostPool {
  HostPool() : p(xmpoolc(65536, 65536, 0)) {}
  ~HostPool() { xmpoold(p); }
  host_pool* p;
};

struct QkPool {
  QkPool() : p(Exported_QKHandle->pool_create(Exported_QKHandle, nullptr, nullptr, "faure")) {}
  ~QkPool() { Exported_QKHandle->pool_destroy(Exported_QKHandle, p); }
  qk_pool* p;
};

// The listed bases are the smallest prime not below the dimension, with 2 for dimension 1:
// dimension 4 gives 5, 256 gives 257, and 281 keeps 281. So dimensions that share a base also
// share digits and skip.
TEST(Faure, BaseDigitsAndSkip) {
  struct Case {
    int32_t dimension;
    uint64_t base;
    int32_t digits;
    uint64_t skip;
  } cases[] = {
      {1, 2, 63, 14},   {2, 2, 63, 14},   {3, 3, 39, 79},
      {4, 5, 26, 623},  {5, 5, 26, 623},  {256, 257, 7, 9007199254740990ull},
      {281, 281, 6, 9007199254740990ull},
  };
  HostPool pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dimension);
    // Here the state comes from the host pool with no qk pool. The other tests pass the qk pool in
    // the third argument instead.
    zfaure_state* s = zfaurei(c.dimension, pool.p, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->base, c.base);
    EXPECT_EQ(s->digits, c.digits);
    EXPECT_EQ(s->skip, c.skip);
    EXPECT_EQ(s->dimension, c.dimension);
    // The first entry of powers must be the reciprocal of the base, for example 1/257 for
    // dimension 256.
    EXPECT_DOUBLE_EQ(s->powers[0], 1.0 / c.base);
  }
}

TEST(Faure, FirstPointsInTwoDimensions) {
  HostPool pool;
  zfaure_state* s = zfaurei(2, pool.p, nullptr);
  ASSERT_NE(s, nullptr);
  // Every expected value is a multiple of 1/32 (0.9375 = 30/32), so it is exact in binary and the
  // checks can use exact equality.
  const double expected[3][2] = {{0.9375, 0.0625}, {0.03125, 0.53125}, {0.53125, 0.03125}};
  for (const auto& point : expected) {
    double out[2];
    // A return of 0 means the call wrote dimension coordinates into out.
    ASSERT_EQ(zfaure(out, s), 0);
    EXPECT_EQ(out[0], point[0]);
    EXPECT_EQ(out[1], point[1]);
  }
}

TEST(Faure, MatchesExactOracle) {
  // dimension -> points -> coordinates, from tests/data/random_faure.txt
  std::map<int, std::vector<std::vector<double>>> oracle;
  // Each line reads "dim point coord value" with point counting from 1. Coordinates are appended
  // in file order, so the coord field is read but not used for placement.
  for (const reference_line& l : reference_lines("random_faure.txt", false)) {
    std::istringstream f(l.text);
    int dim, point, coord;
    double value;
    f >> dim >> point >> coord >> value;
    auto& pts = oracle[dim];
    // The vector grows to the largest point number seen, which stores point p at index p - 1.
    if (static_cast<int>(pts.size()) < point) pts.resize(point);
    pts[point - 1].push_back(value);
  }
  // Fewer than nine dimensions means the data file could not be read in full.
  ASSERT_GE(oracle.size(), 9u) << "tests/data/random_faure.txt missing or damaged";
  QkPool pool;
  for (const auto& [dim, points] : oracle) {
    SCOPED_TRACE(dim);
    // The state is taken from the qk pool, so it is freed through zfauref with that same pool.
    zfaure_state* s = zfaurei(dim, nullptr, pool.p);
    ASSERT_NE(s, nullptr);
    std::vector<double> out(dim);
    for (size_t i = 0; i < points.size(); ++i) {
      ASSERT_EQ(zfaure(out.data(), s), 0);
      // The tolerance is absolute, 1e-15, on values in [0, 1).
      for (int j = 0; j < dim; ++j) ASSERT_NEAR(out[j], points[i][j], 1e-15) << i << ", " << j;
    }
    zfauref(nullptr, pool.p, s);
  }
}

TEST(Faure, CounterWrapsWithinItsDigits) {
  // A counter at b^d - 1 wraps to index 0 (all coordinates 0), then index 1
  // (coordinate j is 1/b for every j: the Pascal matrix fixes e_0).
  for (int32_t dim : {2, 281, 300}) {
    SCOPED_TRACE(dim);
    HostPool pool;
    zfaure_state* s = zfaurei(dim, pool.p, nullptr);
    ASSERT_NE(s, nullptr);
    // With every digit at base - 1 the counter holds b^d - 1, the largest value that d digits can
    // hold. For dimension 2 that is 2^63 - 1.
    for (int32_t k = 0; k < s->digits; ++k) s->counter[k] = s->base - 1;
    // Filling with -1 makes any coordinate left unwritten fail the check against 0.
    std::vector<double> out(dim, -1.0);
    ASSERT_EQ(zfaure(out.data(), s), 0);
    for (double v : out) EXPECT_EQ(v, 0.0);
    ASSERT_EQ(zfaure(out.data(), s), 0);
    for (double v : out) EXPECT_DOUBLE_EQ(v, 1.0 / s->base);
  }
}

TEST(Faure, PoolsAndRefusals) {
  // A state is refused when neither pool is given, and when the dimension is zero or negative.
  EXPECT_EQ(zfaurei(3, nullptr, nullptr), nullptr);
  HostPool hp;
  EXPECT_EQ(zfaurei(0, hp.p, nullptr), nullptr);
  EXPECT_EQ(zfaurei(-4, hp.p, nullptr), nullptr);
  zfaure_state* s = zfaurei(7, hp.p, nullptr);
  ASSERT_NE(s, nullptr);
  double out[7];
  EXPECT_EQ(zfaure(out, s), 0);
  // A null output array or a null state returns 1.
  EXPECT_EQ(zfaure(nullptr, s), 1);
  EXPECT_EQ(zfaure(out, nullptr), 1);
  zfauref(hp.p, nullptr, s);
  // Freeing a null state must be accepted without effect.
  zfauref(hp.p, nullptr, nullptr);
  QkPool qp;
  s = zfaurei(7, nullptr, qp.p);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(zfaure(out, s), 0);
  zfauref(nullptr, qp.p, s);
}

TEST(Faure, IsPrime) {
  struct Case {
    uint64_t n;
    int32_t prime;
  } cases[] = {
      {0, 0},          {1, 1},          {2, 1},          {3, 1},
      {4, 0},          {9, 0},          {25, 0},         {97, 1},
      {281, 1},        {7919, 1},       {65521ull * 65521ull, 0},
      {4294967291ull, 1},  // largest prime below 2^32
      {4294967295ull, 0},  // 3 * 5 * 17 * 257 * 65537
      {4294967311ull, 1},  // smallest prime above 2^32
      {18446744073709551614ull, 0},
  };
  // The table counts 1 as prime. 65521 squared checks that trial division reaches the square root,
  // and the last case is even.
  for (const Case& c : cases) EXPECT_EQ(IsPrime(c.n), c.prime) << c.n;
}

}  // namespace
