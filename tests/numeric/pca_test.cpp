// Principal components: the three forms against LAPACK eigen-decompositions
// of matrices built independently in the test (X'X, the lag-window sum X'WX,
// covariance and correlation matrices), the compress rate, the lag windows'
// weights against closed forms, missing rows, return codes and the pool
// discipline (every block zero-filled, nothing left behind on failure).
#include "numeric/pca.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "pca_support.h"

namespace {

using pca_support::CountingPool;
using pca_support::lapack_eigen;
using pca_support::pack;

// Eigenvalues at or below this threshold count as non-positive in expected_count: they are kept
// out of both the sum and the count.
constexpr double kTiny = 1.491668147e-154;

// Builds a double from a fixed bit pattern by memcpy rather than a pointer cast; the tests below
// put this value into data rows as the marker of a missing entry.
double missing() {
  const uint64_t bits = 0xFFFFFE0000000000ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Returns nobs rows of dim values, row-major (row k at k*dim). Each value is a normal draw scaled
// by 1 + j plus half the value before it in the same row. So column 0 has scale 1, and column 1 is
// 2g + 0.5 * column 0, which gives columns of different sizes that are correlated.
std::vector<double> random_rows(int nobs, int dim, std::mt19937_64& gen) {
  std::normal_distribution<double> g;
  std::vector<double> X(static_cast<size_t>(nobs) * dim);
  // Columns of different scales, and some correlation between neighbours.
  for (int k = 0; k < nobs; ++k) {
    // Reset for each row, so the correlation links neighbouring columns within a row and never
    // carries across rows.
    double prev = 0;
    for (int j = 0; j < dim; ++j) {
      const double v = g(gen) * (1.0 + j) + 0.5 * prev;
      X[k * dim + j] = v;
      prev = v;
    }
  }
  return X;
}

// X'WX with W_kl = w[|k - l|] (W = I for the plain cross-product), full.
std::vector<double> cross_product(const std::vector<double>& X, int nobs, int dim,
                                  const std::vector<double>* w = nullptr) {
  // WX = W X, where row k is the sum over l of w[|k - l|] times row l. With no w, W is the
  // identity and WX is X itself.
  std::vector<double> WX(X.size(), 0.0);
  for (int k = 0; k < nobs; ++k)
    for (int l = 0; l < nobs; ++l) {
      // For example, with w = {1, 0.5, ...}, row 0 of WX is row 0 of X plus half of row 1, and so
      // on.
      const double wkl = w ? (*w)[std::abs(k - l)] : (k == l ? 1.0 : 0.0);
      // Skipping zero weights only saves work; the sum is unchanged.
      if (wkl == 0.0) continue;
      for (int j = 0; j < dim; ++j) WX[k * dim + j] += wkl * X[l * dim + j];
    }
  // F = X'(WX) as a full dim x dim row-major matrix. It is symmetric because W_kl depends only on
  // |k - l|.
  std::vector<double> F(static_cast<size_t>(dim) * dim, 0.0);
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j < dim; ++j)
      for (int k = 0; k < nobs; ++k) F[i * dim + j] += X[k * dim + i] * WX[k * dim + j];
  return F;
}

// The count the rate asks for, from reference eigenvalues.
int expected_count(const std::vector<double>& values, double rate) {
  // Reference values come largest first, as lapack_eigen orders them. Only the leading run above
  // kTiny is summed, and the run stops at the first value that is not above it.
  double sum = 0;
  int positive = 0;
  while (positive < static_cast<int>(values.size()) && values[positive] > kTiny)
    sum += values[positive++];
  // Returns the smallest k + 1 whose cumulative share reaches rate. For {4, 3, 2, 1} and rate 0.7
  // the shares are 0.4 and then 0.7, so the result is 2.
  double total = 0;
  for (int k = 0; k < positive; ++k) {
    total += values[k];
    if (rate <= total / sum) return k + 1;
  }
  // Reached when no share reaches rate, as with rate 1.5 or NaN (NaN never compares true): all
  // positive values are counted. With no positive value the result is 0.
  return positive;
}

// Eigenvalues within a relative tolerance, vectors equal up to sign (with the
// sign of a positive component sum, when the sum is clear of 0), unit length.
void expect_matches(const pca_result* r, const pca_support::Eigen& ref, int dim, int count,
                    double tol) {
  // A failed ASSERT here returns only from this helper. The calling test keeps running, though it
  // is marked failed.
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(pca_get_npca(r), count);
  ASSERT_EQ(pca_get_dim(r), dim);
  // Every eigenvalue tolerance is relative to the largest reference eigenvalue, so small trailing
  // values are judged on that scale.
  const double scale = ref.values[0];
  for (int k = 0; k < count; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(r->eigenvalues[k], ref.values[k], tol * scale);
    const double* v = r->eigenvectors + static_cast<size_t>(k) * dim;
    const double* u = ref.vectors.data() + static_cast<size_t>(k) * dim;
    double dot = 0, norm = 0, sum = 0;
    for (int j = 0; j < dim; ++j) {
      dot += v[j] * u[j];
      norm += v[j] * v[j];
      sum += v[j];
    }
    // Each returned vector must have unit length.
    EXPECT_NEAR(norm, 1.0, 1e-12);
    // With both vectors of unit length, |dot| near 1 means they match up to sign.
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-9);
    // The sign convention is checked only when the component sum is clearly away from 0, since
    // rounding can flip the sign of a sum near 0.
    if (std::fabs(sum) > 1e-6) {
      EXPECT_GT(sum, 0.0);
    }
  }
}

// Value-initialising p zeroes every field this helper does not set. long_run is 1 only when a
// kernel is passed, so a null kernel selects the direct or dual form.
pca_result* run(double* data, int nobs, int dim, int method, double rate, qk_pool* pool,
                int32_t* code, pca_kernel* kernel = nullptr) {
  pca_params p{};
  p.data = data;
  p.long_run = kernel ? 1 : 0;
  p.kernel = kernel;
  p.nobs = nobs;
  p.dim = dim;
  p.compress_rate = rate;
  p.method = method;
  p.pool = pool;
  return pca_initialize(&p, code);
}

// ---- lag windows ------------------------------------------------------------------

TEST(PcaKernel, ParzenWithBandwidthTen) {
  // b = 1 * 10^1; weight 1 - 6x^2 + 6x^3 up to x = 1/2, then 2(1 - x)^3.
  pca_kernel k{PCA_PARZEN, 1.0, 1.0};
  // Parzen values at x = i/10. For i = 1: 1 - 0.06 + 0.006 = 0.946. For i = 6 (past 1/2): 2 *
  // 0.4^3 = 0.128.
  const double want[10] = {1, 0.946, 0.808, 0.622, 0.424, 0.25, 0.128, 0.054, 0.016, 0.002};
  double w[10];
  // get_kernel returns 0 on success and fills one weight for each lag.
  ASSERT_EQ(get_kernel(&k, 10, w), 0);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(w[i], want[i], 1e-15) << "lag " << i;
}

TEST(PcaKernel, BartlettDefaultBandwidthFallsJustBelowOne) {
  // A negative coefficient here, like a negative exponent in DefaultBandwidths, yields the default
  // bandwidth.
  pca_kernel k{PCA_BARTLETT, -1.0, 0.0};
  double b = 0;
  ASSERT_EQ(get_bandwidth(&k, 8, &b), 0);
  // The exponent 0.333333333 is slightly below 1/3, so 8 raised to it is just under 2 and b lands
  // just under 1. With b below 1, every Bartlett weight after lag 0 is 0.
  EXPECT_NEAR(b, 0.9999999993068528, 2e-16);  // 0.5 * 8^0.333333333
  double w[8];
  ASSERT_EQ(get_kernel(&k, 8, w), 0);
  EXPECT_EQ(w[0], 1.0);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(w[i], 0.0) << "lag " << i;
}

TEST(PcaKernel, QuadraticSpectralAgainstClosedForm) {
  // b = 3 * 5^0; values of 25/(12 pi^2 x^2) (sin a / a - cos a), a = 6 pi x / 5,
  // evaluated to 30 digits.
  pca_kernel k{PCA_QUADRATIC_SPECTRAL, 3.0, 0.0};
  // Lag 0 is the limit of the closed form as x goes to 0, which is 1.
  const double want[5] = {1.0, 0.85073648104429566, 0.49531303048304590, 0.13786058167459355,
                          -0.059156967920126650};
  double w[5];
  ASSERT_EQ(get_kernel(&k, 5, w), 0);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(w[i], want[i], 1e-14) << "lag " << i;
}

// Each case uses coefficient 2 and a negative exponent. The result does not depend on the
// coefficient and depends only on the type and the 10 lags.
TEST(PcaKernel, DefaultBandwidths) {
  struct Case {
    int32_t type;
    double want;  // for 10 lags
  } cases[] = {
      {PCA_PARZEN, 1.5848931924611135},             // 10^0.2
      {PCA_QUADRATIC_SPECTRAL, 0.79244659623055676},  // 0.5 * 10^0.2
      {7, 1.5848931924611135},                      // any other type as Parzen
  };
  // Type 7 is not a named window, yet it gets the Parzen default.
  for (const auto& c : cases) {
    pca_kernel k{c.type, 2.0, -1.0};  // a negative exponent selects the default
    double b = 0;
    ASSERT_EQ(get_bandwidth(&k, 10, &b), 0);
    EXPECT_NEAR(b, c.want, 1e-15) << "type " << c.type;
  }
}

// A coefficient of 0 gives bandwidth 0, and each of the three windows then weights every lag by 1.
TEST(PcaKernel, ZeroBandwidthGivesUnitWeights) {
  for (int32_t type : {PCA_PARZEN, PCA_BARTLETT, PCA_QUADRATIC_SPECTRAL}) {
    pca_kernel k{type, 0.0, 1.0};
    double w[6];
    ASSERT_EQ(get_kernel(&k, 6, w), 0);
    for (double v : w) EXPECT_EQ(v, 1.0) << "type " << type;
  }
}

TEST(PcaKernel, RefusedWindows) {
  double w[50];
  for (double& v : w) v = -7.0;
  // b = 100 * 50^1 = 5000 lags, which is more than the 50 available. The weights are pre-filled
  // with -7 so that any write would show.
  pca_kernel wide{PCA_PARZEN, 100.0, 1.0};  // b = 5000 > 50 lags
  EXPECT_EQ(get_kernel(&wide, 50, w), PCA_BANDWIDTH);
  for (double v : w) EXPECT_EQ(v, -7.0);  // untouched
  double b = -1.0;
  // get_bandwidth refuses the same window and leaves b as it found it.
  EXPECT_EQ(get_bandwidth(&wide, 50, &b), PCA_BANDWIDTH);
  EXPECT_EQ(b, -1.0);

  // An unknown type gets PCA_NO_WINDOW from get_kernel, but unlike the bandwidth refusal it sets
  // every weight to 1. A null kernel gets the same code.
  pca_kernel unknown{9, 1.0, 0.5};
  EXPECT_EQ(get_kernel(&unknown, 50, w), PCA_NO_WINDOW);
  for (double v : w) EXPECT_EQ(v, 1.0);
  EXPECT_EQ(get_kernel(nullptr, 50, w), PCA_NO_WINDOW);
}

// Through pca_initialize, every case comes back as PCA_NO_WINDOW: the oversized bandwidth, type 4,
// and type 0 with negative parameters. In each case the pool is left empty.
TEST(PcaKernel, LongRunCodesThroughInitialize) {
  std::mt19937_64 gen(3);
  auto X = random_rows(50, 3, gen);
  struct Case {
    pca_kernel kernel;
  } cases[] = {{{PCA_PARZEN, 100.0, 1.0}}, {{4, 1.0, 0.5}}, {{0, -1.0, -1.0}}};
  for (auto& c : cases) {
    CountingPool pool;
    int32_t code = -1;
    EXPECT_EQ(run(X.data(), 50, 3, PCA_TIME_SERIES, 0.9, pool.pool(), &code, &c.kernel), nullptr);
    EXPECT_EQ(code, PCA_NO_WINDOW) << "type " << c.kernel.type;
    EXPECT_TRUE(pool.live.empty());
  }
}

// ---- the lag-window sum -------------------------------------------------------------

TEST(PcaScov, MatchesMatrixProduct) {
  // Weights 1/(1 + i^2) for i lags. S is pre-zeroed because compute_scovmat adds into it.
  std::mt19937_64 gen(11);
  const int nobs = 9, dim = 4;
  auto X = random_rows(nobs, dim, gen);
  std::vector<double> w(nobs);
  for (int i = 0; i < nobs; ++i) w[i] = 1.0 / (1.0 + i * i);
  std::vector<double> S(dim * (dim + 1) / 2, 0.0);
  compute_scovmat(w.data(), X.data(), dim, nobs, S.data());
  auto F = cross_product(X, nobs, dim, &w);
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(S[i * (i + 1) / 2 + j], F[i * dim + j], 1e-12 * std::fabs(F[i * dim + i]));
  // The caller clears S: a second call adds the same sum again.
  compute_scovmat(w.data(), X.data(), dim, nobs, S.data());
  // The second call doubles the sum, which shows that accumulation, not overwrite, is the
  // contract.
  EXPECT_NEAR(S[0], 2 * F[0], 1e-12 * F[0]);
}

// ---- forms ---------------------------------------------------------------------------

TEST(PcaDirect, MatchesLapackOnCrossProduct) {
  // Every case has at least as many rows as variables. The last case is the single-variable edge
  // case, whose only eigenvector is ±1.
  struct Case {
    int nobs, dim;
    double rate;
    unsigned seed;
  } cases[] = {{20, 3, 1.0, 1}, {50, 6, 0.9, 2}, {9, 8, 0.5, 3}, {40, 10, 0.99, 4}, {5, 1, 1.0, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nobs << "x" << c.dim << " rate " << c.rate);
    std::mt19937_64 gen(c.seed);
    auto X = random_rows(c.nobs, c.dim, gen);
    auto ref = lapack_eigen(cross_product(X, c.nobs, c.dim), c.dim);
    CountingPool pool;
    int32_t code = -1;
    pca_result* r = run(X.data(), c.nobs, c.dim, PCA_TIME_SERIES, c.rate, pool.pool(), &code);
    EXPECT_EQ(code, PCA_OK);
    // The count expected follows expected_count's rule, so the library and the test must agree on
    // where the rate cut falls.
    expect_matches(r, ref, c.dim, expected_count(ref.values, c.rate), 1e-11);
    // The rate is stored exactly as passed, with no clamping.
    EXPECT_EQ(pca_get_compress_rate(r), c.rate);
    // Checks that every allocation in the run asked the pool for zero-filled memory.
    EXPECT_TRUE(pool.all_zero_filled);
    pca_cleanup(r, pool.pool());
    EXPECT_TRUE(pool.live.empty());
  }
}

// These cases have fewer rows than variables, including a single row. Here the dual form works
// from the smaller nobs x nobs problem.
TEST(PcaDual, FewObservationsMatchLapack) {
  struct Case {
    int nobs, dim;
    double rate;
    unsigned seed;
  } cases[] = {{2, 5, 1.0, 7}, {3, 8, 1.0, 8}, {4, 9, 0.8, 9}, {1, 6, 1.0, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nobs << "x" << c.dim);
    std::mt19937_64 gen(c.seed);
    auto X = random_rows(c.nobs, c.dim, gen);
    auto ref = lapack_eigen(cross_product(X, c.nobs, c.dim), c.dim);
    CountingPool pool;
    int32_t code = -1;
    pca_result* r = run(X.data(), c.nobs, c.dim, PCA_TIME_SERIES, c.rate, pool.pool(), &code);
    EXPECT_EQ(code, PCA_OK);
    // X'X has rank nobs: the reference's further eigenvalues are rounding.
    auto leading = ref.values;
    leading.resize(c.nobs);
    const int count = expected_count(leading, c.rate);
    expect_matches(r, ref, c.dim, count, 1e-11);
    pca_cleanup(r, pool.pool());
    EXPECT_TRUE(pool.live.empty());
  }
}

// The reference is X'WX with weights from get_kernel over nobs lags, built independently by
// cross_product.
TEST(PcaLongRun, MatchesLapackOnWindowedSum) {
  struct Case {
    int nobs, dim;
    pca_kernel kernel;
    unsigned seed;
  } cases[] = {
      {12, 3, {PCA_PARZEN, 1.0, 1.0}, 21},
      {15, 4, {PCA_BARTLETT, 0.5, 1.0}, 22},
      {10, 5, {PCA_QUADRATIC_SPECTRAL, 3.0, 0.0}, 23},
      {3, 6, {PCA_PARZEN, -1.0, -1.0}, 24},  // fewer rows than variables: no dual form here
  };
  // Taken by non-const reference because get_kernel and run take non-const kernel pointers.
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "window " << c.kernel.type);
    std::mt19937_64 gen(c.seed);
    auto X = random_rows(c.nobs, c.dim, gen);
    std::vector<double> w(c.nobs);
    // The reference weights come from the same window the run uses, so this test checks the
    // windowed sum and eigen step, not the weights.
    ASSERT_EQ(get_kernel(&c.kernel, c.nobs, w.data()), 0);
    auto ref = lapack_eigen(cross_product(X, c.nobs, c.dim, &w), c.dim);
    CountingPool pool;
    int32_t code = -1;
    // 0.999 rather than 1: with fewer rows than variables the trailing
    // eigenvalues are rounding, which no two solvers share.
    pca_result* r =
        run(X.data(), c.nobs, c.dim, PCA_TIME_SERIES, 0.999, pool.pool(), &code, &c.kernel);
    EXPECT_EQ(code, PCA_OK);
    expect_matches(r, ref, c.dim, expected_count(ref.values, 0.999), 1e-10);
    pca_cleanup(r, pool.pool());
    EXPECT_TRUE(pool.live.empty());
  }
}

// With the default Bartlett bandwidth for 8 lags just under 1, the weights are {1, 0, ...}, W is
// the identity, and the long-run result must equal the plain one.
TEST(PcaLongRun, BartlettBelowOneLagIsTheDirectForm) {
  // With weight 1 at lag 0 and 0 elsewhere the windowed sum is X'X.
  std::mt19937_64 gen(31);
  auto X = random_rows(8, 3, gen);
  pca_kernel k{PCA_BARTLETT, -1.0, -1.0};
  CountingPool pool;
  int32_t c1 = -1, c2 = -1;
  pca_result* a = run(X.data(), 8, 3, PCA_TIME_SERIES, 1.0, pool.pool(), &c1, &k);
  pca_result* b = run(X.data(), 8, 3, PCA_TIME_SERIES, 1.0, pool.pool(), &c2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->npca, b->npca);
  for (int i = 0; i < a->npca; ++i)
    EXPECT_NEAR(a->eigenvalues[i], b->eigenvalues[i], 1e-12 * b->eigenvalues[0]);
}

// The covariance is centred and divided by nobs - 1. The correlation scales each entry by the
// square roots of its two diagonal entries.
TEST(PcaCovariance, CovarianceAndCorrelationMatchLapack) {
  std::mt19937_64 gen(41);
  const int nobs = 60, dim = 5;
  auto X = random_rows(nobs, dim, gen);
  // Sample covariance and correlation, centred, built here.
  std::vector<double> mean(dim, 0.0);
  for (int k = 0; k < nobs; ++k)
    for (int j = 0; j < dim; ++j) mean[j] += X[k * dim + j] / nobs;
  std::vector<double> C(dim * dim, 0.0);
  for (int k = 0; k < nobs; ++k)
    for (int i = 0; i < dim; ++i)
      for (int j = 0; j < dim; ++j)
        C[i * dim + j] += (X[k * dim + i] - mean[i]) * (X[k * dim + j] - mean[j]) / (nobs - 1);
  std::vector<double> R(dim * dim);
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j < dim; ++j)
      R[i * dim + j] = C[i * dim + j] / std::sqrt(C[i * dim + i] * C[j * dim + j]);
  // The two correlation cases differ only in rate, so a partial count and the full count are both
  // covered.
  struct Case {
    const std::vector<double>* full;
    int method;
    double rate;
  } cases[] = {{&C, PCA_COVARIANCE, 0.95}, {&R, PCA_CORRELATION, 0.7}, {&R, PCA_CORRELATION, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << " rate " << c.rate);
    auto ref = lapack_eigen(*c.full, dim);
    auto P = pack(*c.full, dim);
    CountingPool pool;
    int32_t code = -1;
    // For the covariance and correlation methods, the data is the packed matrix itself. nobs is
    // passed along, but the matrix is already built.
    pca_result* r = run(P.data(), nobs, dim, c.method, c.rate, pool.pool(), &code);
    EXPECT_EQ(code, PCA_OK);
    expect_matches(r, ref, dim, expected_count(ref.values, c.rate), 1e-12);

    // The factor: F'F is the rank-npca approximation, and so is the
    // generated covariance matrix.
    const int m = pca_get_npca(r);
    // The factor holds m rows of dim values, and it is checked only through F'F.
    std::vector<double> F(static_cast<size_t>(m) * dim);
    pca_get_pcafactor(r, F.data());
    int32_t gcode = -1;
    // pca_generate_covmatrix allocates a packed matrix from the pool. The caller owns it and must
    // release it.
    double* G = pca_generate_covmatrix(r, pool.pool(), &gcode);
    ASSERT_NE(G, nullptr);
    EXPECT_EQ(gcode, PCA_OK);
    for (int i = 0; i < dim; ++i)
      for (int j = 0; j <= i; ++j) {
        double approx = 0, ftf = 0;
        for (int k = 0; k < m; ++k) {
          // approx is the sum over the first m components of lambda_k v_k(i) v_k(j), the rank-m
          // approximation taken from the reference.
          approx += ref.values[k] * ref.vectors[k * dim + i] * ref.vectors[k * dim + j];
          ftf += F[k * dim + i] * F[k * dim + j];
        }
        EXPECT_NEAR(ftf, approx, 1e-12 * ref.values[0]);
        EXPECT_NEAR(G[i * (i + 1) / 2 + j], approx, 1e-12 * ref.values[0]);
      }
    // Released through the pool's own ops. Without this, live would not be empty after cleanup.
    pool.base.ops->release(pool.pool(), G);
    pca_cleanup(r, pool.pool());
    EXPECT_TRUE(pool.live.empty());
  }
}

// ---- compress rate -------------------------------------------------------------------------

TEST(PcaRate, CountOnKnownSpectrum) {
  // Diagonal covariances: the eigenvalues are the diagonal, the vectors the axes.
  struct Case {
    // The matrix is diagonal, so its eigenvalues are exactly these entries, sorted.
    double diag[4];
    double rate;
    // For {4, 3, 2, 1} the cumulative shares are 0.4, 0.7, 0.9 and 1.0. So 0.7 gives 2, 0.71 gives
    // 3, and 1.5 is never reached and gives all 4. For {4, 3, 0, -1} only 4 and 3 are positive, so
    // any rate gives 2. Rate 0 gives 1. NaN gives 4.
    int want;
  } cases[] = {
      {{4, 3, 2, 1}, 0.4, 1},   {{4, 3, 2, 1}, 0.5, 2},  {{4, 3, 2, 1}, 0.7, 2},
      {{4, 3, 2, 1}, 0.71, 3},  {{4, 3, 2, 1}, 1.0, 4},  {{4, 3, 2, 1}, 1.5, 4},
      {{4, 3, 0, -1}, 1.0, 2},  {{4, 3, 0, -1}, 3.0, 2}, {{1, 2, 3, 4}, 0.0, 1},
      {{4, 3, 2, 1}, std::nan(""), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.diag[0] << "," << c.diag[1] << "," << c.diag[2] << ","
                                    << c.diag[3] << " rate " << c.rate);
    std::vector<double> P(10, 0.0);
    for (int i = 0; i < 4; ++i) P[i * (i + 1) / 2 + i] = c.diag[i];
    CountingPool pool;
    int32_t code = -1;
    // nobs 0 is accepted for the covariance method, whose data is already the packed matrix.
    pca_result* r = run(P.data(), 0, 4, PCA_COVARIANCE, c.rate, pool.pool(), &code);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->npca, c.want);
    pca_cleanup(r, pool.pool());
  }
}

// A diagonal of -1, 0, 0 has no positive eigenvalue, so there is nothing to take a share of. The
// run fails and frees everything.
TEST(PcaRate, NoPositiveVarianceIsAFailure) {
  std::vector<double> P(6, 0.0);
  P[0] = -1.0;
  CountingPool pool;
  int32_t code = -1;
  EXPECT_EQ(run(P.data(), 0, 3, PCA_COVARIANCE, 0.9, pool.pool(), &code), nullptr);
  EXPECT_EQ(code, PCA_EIGEN_FAILED);
  EXPECT_TRUE(pool.live.empty());
}

TEST(PcaRate, BisectionFallbackIsReportedAndRefused) {
  // With QL allowed no sweep the eigenvalues come from bisection: the eigen
  // step says so (-1) with the same count, eigenvalues and vectors as LAPACK's,
  // and the covariance form refuses such a decomposition (code 3).
  std::mt19937_64 gen(62);
  // X'X from 40 rows of 9 variables has full rank, so every eigenvalue is positive and the share
  // loop below needs no threshold.
  const int n = 9;
  std::vector<double> X = random_rows(40, n, gen), F(n * n, 0.0);
  for (int k = 0; k < 40; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) F[i * n + j] += X[k * n + i] * X[k * n + j];
  const auto want = lapack_eigen(F, n);
  // With the default start index 0, QL takes no sweep for any eigenvalue while this object lives,
  // up to the end of the test.
  pca_support::ForcedBisection forced;
  CountingPool pool;
  auto A = pack(F, n);
  // zpcaeigen's scratch is sized 9 * n here.
  std::vector<double> w(n), work(9 * n);
  int32_t count = 0;
  double* V = nullptr;
  // The return value -1 reports the bisection fallback. Even so, the count, values and vectors are
  // filled in, and V is allocated from the pool.
  ASSERT_EQ(zpcaeigen(n, A.data(), w.data(), &count, &V, work.data(), 0.9, pool.pool()), -1);
  double total = 0, sum = 0;
  for (double v : want.values) sum += v;
  int expect_count = 0;
  while (total / sum < 0.9) total += want.values[expect_count++];
  ASSERT_EQ(count, expect_count);
  for (int k = 0; k < count; ++k) {
    EXPECT_NEAR(w[k], want.values[k], 1e-12 * want.values[0]) << k;
    double dot = 0;
    for (int i = 0; i < n; ++i) dot += V[k * n + i] * want.vectors[k * n + i];
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-10) << k;
  }
  // V belongs to the caller, who releases it through the pool.
  pool.pool()->ops->release(pool.pool(), V);
  // Repacking gives get_pca_cov the original matrix, whatever zpcaeigen left in A.
  A = pack(F, n);
  int32_t code = -1;
  // The bisection switch is still on, so the covariance form sees the fallback and refuses. It
  // returns null with PCA_EIGEN_FAILED and frees everything.
  EXPECT_EQ(get_pca_cov(A.data(), n, pool.pool(), &code, 0.9), nullptr);
  EXPECT_EQ(code, PCA_EIGEN_FAILED);
  EXPECT_TRUE(pool.live.empty());
}

// ---- missing values ---------------------------------------------------------------------------

TEST(PcaMissing, IncompleteRowsAreLeftOutByEveryForm) {
  struct Case {
    int nobs, dim;
    pca_kernel* kernel;
  };
  // Bandwidth 1 * 10^1 = 10 fits within the 10 rows of the long-run case.
  pca_kernel parzen{PCA_PARZEN, 1.0, 1.0};
  // The cases are the direct form (more rows than variables), the dual form (3 rows, 7 variables)
  // and the long-run form.
  const Case cases[] = {{12, 3, nullptr}, {3, 7, nullptr}, {10, 3, &parzen}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nobs << "x" << c.dim << (c.kernel ? " long-run" : ""));
    std::mt19937_64 gen(51);
    auto X = random_rows(c.nobs, c.dim, gen);
    // Row 1 loses a value.  The reference: the direct and dual forms drop the
    // row; the long-run form keeps the others' places in time, which is the
    // same as a row of zeros.
    auto with_gap = X;
    // Only one entry of row 1 is marked missing, yet the whole row must stop counting.
    with_gap[1 * c.dim + 1] = missing();
    std::vector<double> ref_rows;
    int ref_nobs = c.nobs;
    // The long-run reference keeps row 1 as zeros, so the other rows keep their lag distances.
    if (c.kernel) {
      ref_rows = X;
      for (int j = 0; j < c.dim; ++j) ref_rows[1 * c.dim + j] = 0.0;
    } else {
      // The direct and dual reference simply drops row 1, leaving nobs - 1 rows.
      for (int k = 0; k < c.nobs; ++k)
        if (k != 1)
          ref_rows.insert(ref_rows.end(), X.begin() + k * c.dim, X.begin() + (k + 1) * c.dim);
      ref_nobs = c.nobs - 1;
    }
    CountingPool pool;
    int32_t c1 = -1, c2 = -1;
    pca_result* a =
        run(with_gap.data(), c.nobs, c.dim, PCA_TIME_SERIES, 1.0, pool.pool(), &c1, c.kernel);
    pca_result* b =
        run(ref_rows.data(), ref_nobs, c.dim, PCA_TIME_SERIES, 1.0, pool.pool(), &c2, c.kernel);
    // The vectors below are compared component by component, without a sign flip. Both runs must
    // pick the same sign for the same matrix.
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(c1, PCA_OK);
    ASSERT_EQ(a->npca, b->npca);
    for (int k = 0; k < a->npca; ++k) {
      EXPECT_NEAR(a->eigenvalues[k], b->eigenvalues[k], 1e-12 * b->eigenvalues[0]);
      for (int j = 0; j < c.dim; ++j)
        EXPECT_NEAR(a->eigenvectors[k * c.dim + j], b->eigenvectors[k * c.dim + j], 1e-9);
    }
    pca_cleanup(a, pool.pool());
    pca_cleanup(b, pool.pool());
    EXPECT_TRUE(pool.live.empty());
  }
}

TEST(PcaMissing, NoCompleteRowFails) {
  // Each row has a missing entry, so no complete row is left, and the dual form fails with nothing
  // left in the pool.
  std::vector<double> X = {1, missing(), 3, 4, 5, missing()};  // 2 rows of 3: dual form
  CountingPool pool;
  int32_t code = -1;
  EXPECT_EQ(run(X.data(), 2, 3, PCA_TIME_SERIES, 1.0, pool.pool(), &code), nullptr);
  EXPECT_EQ(code, PCA_EIGEN_FAILED);
  EXPECT_TRUE(pool.live.empty());
}

// ---- codes and pool discipline -----------------------------------------------------------------

TEST(PcaCodes, BadMethodAllocatesNothing) {
  // The methods 0, 4 and -1 are rejected before any allocation. Null params are reported the same
  // way.
  std::vector<double> X(12, 1.0);
  for (int method : {0, 4, -1}) {
    CountingPool pool;
    int32_t code = -1;
    EXPECT_EQ(run(X.data(), 4, 3, method, 0.9, pool.pool(), &code), nullptr);
    EXPECT_EQ(code, PCA_BAD_METHOD);
    EXPECT_EQ(pool.allocations, 0);
  }
  int32_t code = -1;
  EXPECT_EQ(pca_initialize(nullptr, &code), nullptr);
  EXPECT_EQ(code, PCA_BAD_METHOD);
}

TEST(PcaCodes, BadDataAndEigenFailures) {
  // A NaN off-diagonal entry and an infinite diagonal entry are rejected as eigen failures, as are
  // null data, zero rows and zero variables.
  std::vector<double> nan_cov = {1.0, std::nan(""), 1.0};
  std::vector<double> inf_cov = {1.0, 0.5, HUGE_VAL};
  std::vector<double> X(6, 1.0);
  struct Case {
    double* data;
    int nobs, dim, method;
    int32_t want;
  } cases[] = {
      {nan_cov.data(), 0, 2, PCA_COVARIANCE, PCA_EIGEN_FAILED},
      {inf_cov.data(), 0, 2, PCA_CORRELATION, PCA_EIGEN_FAILED},
      {nullptr, 3, 2, PCA_TIME_SERIES, PCA_EIGEN_FAILED},
      {X.data(), 0, 2, PCA_TIME_SERIES, PCA_EIGEN_FAILED},
      {X.data(), 3, 0, PCA_TIME_SERIES, PCA_EIGEN_FAILED},
      {X.data(), 3, 0, PCA_COVARIANCE, PCA_EIGEN_FAILED},
  };
  for (const auto& c : cases) {
    CountingPool pool;
    int32_t code = -1;
    EXPECT_EQ(run(c.data, c.nobs, c.dim, c.method, 0.9, pool.pool(), &code), nullptr);
    EXPECT_EQ(code, c.want);
    EXPECT_TRUE(pool.live.empty());
  }
  int32_t code = -1;
  // A null pool is reported as PCA_NO_MEMORY.
  EXPECT_EQ(run(X.data(), 3, 2, PCA_TIME_SERIES, 0.9, nullptr, &code), nullptr);
  EXPECT_EQ(code, PCA_NO_MEMORY);
}

TEST(PcaCodes, EveryAllocationFailureIsCleanedUp) {
  std::mt19937_64 gen(61);
  // dual and gap have fewer rows than variables, so they take the dual form.
  auto direct = random_rows(10, 3, gen);
  auto dual = random_rows(2, 6, gen);
  auto gap = random_rows(2, 6, gen);
  // The missing entry goes in row 0, and a complete third row of 0.5 * j is appended. The dual
  // form must then copy out the complete rows, which adds allocations.
  gap[1] = missing();  // the dual form then copies the complete rows
  gap.resize(3 * 6);
  for (int j = 0; j < 6; ++j) gap[12 + j] = 0.5 * j;
  auto cov = pack(cross_product(direct, 10, 3), 3);
  pca_kernel k{PCA_PARZEN, 1.0, 1.0};
  struct Case {
    const char* name;
    std::vector<double> data;
    int nobs, dim, method;
    pca_kernel* kernel;
  } cases[] = {
      {"direct", direct, 10, 3, PCA_TIME_SERIES, nullptr},
      {"dual", dual, 2, 6, PCA_TIME_SERIES, nullptr},
      {"dual with a gap", gap, 3, 6, PCA_TIME_SERIES, nullptr},
      {"long-run", direct, 10, 3, PCA_TIME_SERIES, &k},
      {"covariance", cov, 0, 3, PCA_COVARIANCE, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // How many allocations a successful run makes.
    int needed;
    {
      CountingPool pool;
      // Each run gets its own copy of the input, so no run sees what an earlier one may have
      // written into the buffer.
      auto data = c.data;
      int32_t code = -1;
      pca_result* r = run(data.data(), c.nobs, c.dim, c.method, 1.0, pool.pool(), &code, c.kernel);
      ASSERT_NE(r, nullptr);
      needed = pool.allocations;
      // A successful result keeps exactly three blocks: the record, the values and the vectors.
      // Every temporary has been released.
      EXPECT_EQ(static_cast<int>(pool.live.size()), 3);  // record, values, vectors
    }
    for (int fail = 0; fail < needed; ++fail) {
      SCOPED_TRACE(fail);
      CountingPool pool;
      pool.fail_at = fail;
      auto data = c.data;
      int32_t code = -1;
      EXPECT_EQ(run(data.data(), c.nobs, c.dim, c.method, 1.0, pool.pool(), &code, c.kernel),
                nullptr);
      // Whichever allocation fails, the code is PCA_NO_MEMORY and no block is left in the pool.
      EXPECT_EQ(code, PCA_NO_MEMORY);
      EXPECT_TRUE(pool.live.empty()) << pool.live.size() << " blocks left";
    }
  }
}

// Every accessor returns 0 or null for a null result, and cleanup of a null result releases
// nothing.
TEST(PcaAccessors, NullResult) {
  EXPECT_EQ(pca_get_npca(nullptr), 0);
  EXPECT_EQ(pca_get_dim(nullptr), 0);
  EXPECT_EQ(pca_get_eigenvalues(nullptr), nullptr);
  EXPECT_EQ(pca_get_eigenvectors(nullptr), nullptr);
  EXPECT_EQ(pca_get_compress_rate(nullptr), 0.0);
  CountingPool pool;
  pca_cleanup(nullptr, pool.pool());
  EXPECT_EQ(pool.releases, 0);
  std::vector<double> P = {2.0, 0.0, 1.0};
  int32_t code = -1;
  // The packed diag(2, 1) is a trivial covariance that succeeds with rate 1.
  pca_result* r = get_pca_cov(P.data(), 2, pool.pool(), &code, 1.0);
  ASSERT_NE(r, nullptr);
  const int before = pool.releases;
  // Without a pool, cleanup releases nothing, so the same result can still be read and cleaned up
  // properly afterwards.
  pca_cleanup(r, nullptr);  // nothing without the pool
  EXPECT_EQ(pool.releases, before);
  // The accessors return the result's own arrays, not copies.
  EXPECT_EQ(pca_get_eigenvalues(r), r->eigenvalues);
  EXPECT_EQ(pca_get_eigenvectors(r), r->eigenvectors);
  pca_cleanup(r, pool.pool());
  EXPECT_TRUE(pool.live.empty());
}

}  // namespace
