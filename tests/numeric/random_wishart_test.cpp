// Wishart draws through the Bartlett decomposition.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/random.h"
#include "numeric/wishart.h"
#include "runtime/startup.h"
#include "zok/pool.h"
#include "zok/qk.h"

namespace {

// Owns a host pool for the length of one test; the destructor hands it back through xmpoold.
struct HostPool {
  HostPool() : p(xmpoolc(65536, 65536, 0)) {}
  ~HostPool() { xmpoold(p); }
  host_pool* p;
};

// zwishin is expected to accept only p >= 1 and a finite df > p - 1, so p = 1 takes df = 0.5 but
// not df = 0.
TEST(Wishart, Refusals) {
  HostPool pool;
  struct Case {
    int32_t p;
    double df;
    bool accepted;
  } cases[] = {
      {3, 2.0, false},        // df = p - 1: the last diagonal has shape 0
      {3, 1.5, false},        {3, 2.0000001, true}, {3, 3.0, true},
      {1, 0.5, true},         {1, 0.0, false},      {3, NAN, false},
      {3, INFINITY, false},   {0, 5.0, false},      {-2, 5.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p << ", " << c.df);
    zwish_state* s = zwishin(c.p, 17, pool.p, nullptr, c.df);
    EXPECT_EQ(s != nullptr, c.accepted);
    if (s) {
      EXPECT_EQ(s->dimension, c.p);
      EXPECT_EQ(s->df, c.df);
      EXPECT_EQ(s->seed, 17u);
      // Packed lower triangle of p(p+1)/2 entries, pre-filled with NaN so that any entry zwishr2
      // leaves unwritten fails isfinite.
      std::vector<double> a(c.p * (c.p + 1) / 2, NAN);
      zwishr2(a.data(), s);
      for (double v : a) EXPECT_TRUE(std::isfinite(v));
      zrndfre(s->generator);
    }
  }
  // With neither a host pool nor a qk pool, zwishin must refuse.
  EXPECT_EQ(zwishin(2, 17, nullptr, nullptr, 5.0), nullptr);
}

TEST(Wishart, DrawsRowByRowTheDiagonalBeforeTheNormals) {
  // Row by row: the diagonal from Gamma((nu - i)/2), then the normals left of it.
  const double nu = 6.5;
  // Here the state comes from a qk pool while the host pool is null.
  qk_pool* qp = Exported_QKHandle->pool_create(Exported_QKHandle, nullptr, nullptr, "wishart");
  zwish_state* s = zwishin(3, 4242, nullptr, qp, nu);
  ASSERT_NE(s, nullptr);
  // A generator with the state's seed, which replays the expected draws one by one.
  zrnd_generator* twin = zrndalo(4242);
  for (int draw = 0; draw < 20; ++draw) {
    double a[6];
    zwishr2(a, s);
    const double r = std::sqrt(nu);
    // The packed index of (i, j) is i(i+1)/2 + j: row 1 takes a[2] then a[1], row 2 takes a[5]
    // then a[3] and a[4], every entry divided by sqrt(nu).
    EXPECT_EQ(a[0], std::sqrt(2 * zrndgam(twin, nu / 2)) / r);
    EXPECT_EQ(a[2], std::sqrt(2 * zrndgam(twin, (nu - 1) / 2)) / r);
    EXPECT_EQ(a[1], zrndnor(twin) / r);
    EXPECT_EQ(a[5], std::sqrt(2 * zrndgam(twin, (nu - 2) / 2)) / r);
    EXPECT_EQ(a[3], zrndnor(twin) / r);
    EXPECT_EQ(a[4], zrndnor(twin) / r);
  }
  zrndfre(twin);
  zrndfre(s->generator);
  Exported_QKHandle->pool_destroy(Exported_QKHandle, qp);
}

TEST(Wishart, MomentsOfAAt) {
  // W = A A' is Wishart(nu, I/nu): E W = I, Var W_ii = 2/nu, Var W_ij = 1/nu.
  struct Case {
    int32_t p;
    double nu;
  } cases[] = {{1, 3.0}, {3, 7.0}, {4, 3.5}};
  HostPool pool;
  constexpr int kDraws = 40000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p << ", " << c.nu);
    zwish_state* s = zwishin(c.p, 99, pool.p, nullptr, c.nu);
    ASSERT_NE(s, nullptr);
    const int p = c.p;
    std::vector<double> sum(p * p, 0), sum2(p * p, 0), a(p * (p + 1) / 2);
    for (int d = 0; d < kDraws; ++d) {
      zwishr2(a.data(), s);
      // Packed lower-triangular access: (2, 1) maps to a[4].
      auto at = [&](int i, int j) { return a[i * (i + 1) / 2 + j]; };
      for (int i = 0; i < p; ++i)
        for (int j = 0; j <= i; ++j) {
          double w = 0;
          // A is lower triangular and j <= i, so (A A')_ij needs only k <= j.
          for (int k = 0; k <= j; ++k) w += at(i, k) * at(j, k);
          sum[i * p + j] += w;
          sum2[i * p + j] += w * w;
        }
    }
    for (int i = 0; i < p; ++i)
      for (int j = 0; j <= i; ++j) {
        double mean = sum[i * p + j] / kDraws;
        // Population variance over the draws; it must match 2/nu or 1/nu within 8 percent.
        double var = sum2[i * p + j] / kDraws - mean * mean;
        double want_var = (i == j ? 2.0 : 1.0) / c.nu;
        EXPECT_NEAR(mean, i == j ? 1.0 : 0.0, 5 * std::sqrt(want_var / kDraws)) << i << j;
        EXPECT_NEAR(var, want_var, 0.08 * want_var) << i << j;
      }
    zrndfre(s->generator);
  }
}

TEST(Wishart, NullArgumentsDoNothing) {
  HostPool pool;
  zwish_state* s = zwishin(2, 5, pool.p, nullptr, 4.0);
  ASSERT_NE(s, nullptr);
  // A null output or a null state must return without writing anything.
  zwishr2(nullptr, s);
  double a[3] = {1, 2, 3};
  zwishr2(a, nullptr);
  EXPECT_EQ(a[0], 1.0);
  zrndfre(s->generator);
}

}  // namespace
