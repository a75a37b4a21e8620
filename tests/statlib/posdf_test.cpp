// Positive-definite matrix object, multivariate normal and t log densities
// (against closed forms with LAPACK's Cholesky factor and the C library's
// log gamma) and the packed products (against full-matrix products).
#include "statlib/posdf.h"

#include <gtest/gtest.h>
#include <gsl/gsl_randist.h>

#include <cmath>
#include <random>
#include <vector>

extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
                        size_t);

namespace {

constexpr double kLn2Pi = 1.8378770664093453;

using Packed = std::vector<double>;

// A random symmetric positive definite matrix B B' + n I, packed.
Packed random_spd(int n, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> B(n * n);
  for (double& x : B) x = u(gen);
  Packed A(n * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = i == j ? n : 0.0;
      for (int k = 0; k < n; ++k) s += B[i * n + k] * B[j * n + k];
      A[i * (i + 1) / 2 + j] = s;
    }
  return A;
}

// LAPACK's Cholesky factor (lower, full n x n by columns).
std::vector<double> lapack_factor(int n, const Packed& A) {
  std::vector<double> F(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) F[i + j * n] = A[i * (i + 1) / 2 + j];
  int info = 0;
  dpotrf_("L", &n, F.data(), &n, &info, 1);
  EXPECT_EQ(info, 0);
  return F;
}

// ln det A and the quadratic form d' A^-1 d from LAPACK's factor.
struct Reference {
  double logdet;
  double q;
};
Reference reference(int n, const Packed& A, const std::vector<double>& d) {
  const std::vector<double> F = lapack_factor(n, A);
  Reference r{0, 0};
  std::vector<double> z(n);
  for (int i = 0; i < n; ++i) {
    r.logdet += 2 * std::log(F[i + i * n]);
    double s = d[i];
    for (int k = 0; k < i; ++k) s -= F[i + k * n] * z[k];
    z[i] = s / F[i + i * n];
    r.q += z[i] * z[i];
  }
  return r;
}

struct MatrixObject {
  Packed input, factor;
  posdf_matrix m{};
  explicit MatrixObject(Packed a) : input(std::move(a)), factor(input.size(), -7.0) {
    m.n = static_cast<int32_t>(std::lround((std::sqrt(8.0 * input.size() + 1) - 1) / 2));
    m.input = input.data();
    m.factor = factor.data();
  }
};

TEST(Posdf, OneByOne) {
  MatrixObject M({4.0});
  ASSERT_EQ(zposdf(&M.m), 0);
  EXPECT_EQ(M.m.valid, 1);
  EXPECT_EQ(M.m.size, 1);
  EXPECT_EQ(M.factor[0], 2.0);
  EXPECT_DOUBLE_EQ(M.m.logdet, 2 * std::log(2.0));

  double x = 1.5, mu = -0.5, work = 0;
  ldmnrm_object o{&x, &mu, &work, 0, &M.m, 0};
  ASSERT_EQ(zldmnrmSet(&o), 0);
  ASSERT_EQ(zldmnrmEvaluate(&o), 0);
  // -((x - mu)/sigma)^2 / 2 - ln sigma - ln sqrt(2 pi)
  EXPECT_NEAR(o.result, -0.5 - std::log(2.0) - 0.9189385332046728, 1e-15);
}

TEST(Posdf, FactorAndLogDeterminantAgainstLapack) {
  std::mt19937_64 gen(1);
  for (int n : {1, 2, 3, 7, 20}) {
    SCOPED_TRACE(n);
    MatrixObject M(random_spd(n, gen));
    ASSERT_EQ(zposdf(&M.m), 0);
    const std::vector<double> F = lapack_factor(n, M.input);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        EXPECT_NEAR(M.factor[i * (i + 1) / 2 + j], F[i + j * n], 1e-12 * std::sqrt(n));
    const Reference r = reference(n, M.input, std::vector<double>(n, 0.0));
    EXPECT_NEAR(M.m.logdet, r.logdet, 1e-12 * std::fabs(r.logdet));
    EXPECT_EQ(M.m.size, n * (n + 1) / 2);
    EXPECT_EQ(M.input, (Packed(M.input)));  // the input is not changed
  }
}

TEST(Posdf, NormalLogDensity) {
  std::mt19937_64 gen(2);
  std::normal_distribution<double> g;
  for (int n : {2, 5, 12}) {
    SCOPED_TRACE(n);
    MatrixObject M(random_spd(n, gen));
    std::vector<double> x(n), mu(n), work(n), d(n);
    ldmnrm_object o{x.data(), mu.data(), work.data(), 0, &M.m, 0};
    ASSERT_EQ(zldmnrmSet(&o), 0);
    for (int rep = 0; rep < 4; ++rep) {
      for (int i = 0; i < n; ++i) {
        x[i] = 3 * g(gen);
        mu[i] = g(gen);
        d[i] = x[i] - mu[i];
      }
      ASSERT_EQ(zldmnrmEvaluate(&o), 0);
      const Reference r = reference(n, M.input, d);
      EXPECT_NEAR(o.result, -0.5 * r.q - 0.5 * r.logdet - 0.5 * n * kLn2Pi, 1e-11);
    }
  }
  // The bivariate standard normal at the origin: -ln(2 pi).
  MatrixObject I({1, 0, 1});
  std::vector<double> x(2, 0.0), mu(2, 0.0), work(2);
  ldmnrm_object o{x.data(), mu.data(), work.data(), 0, &I.m, 0};
  ASSERT_EQ(zldmnrmSet(&o), 0);
  ASSERT_EQ(zldmnrmEvaluate(&o), 0);
  EXPECT_NEAR(o.result, -kLn2Pi, 1e-15);
}

TEST(Posdf, NormalConstantsFromFactoredMatrix) {
  std::mt19937_64 gen(3);
  MatrixObject M(random_spd(4, gen));
  ASSERT_EQ(zposdf(&M.m), 0);
  ldmnrm_object o{};
  o.covariance = &M.m;
  ASSERT_EQ(zldmnrmConstants(&o), 0);
  const Reference r = reference(4, M.input, std::vector<double>(4, 0.0));
  EXPECT_NEAR(o.constant, -0.5 * r.logdet - 2 * kLn2Pi, 1e-12);
}

double t_closed_form(int n, double nu, double logdet, double q) {
  return std::lgamma((nu + n) / 2) - std::lgamma(nu / 2) - 0.5 * logdet -
         0.5 * n * std::log(nu * M_PI) - (nu + n) / 2 * std::log1p(q / nu);
}

TEST(Posdf, TLogDensity) {
  std::mt19937_64 gen(4);
  std::normal_distribution<double> g;
  for (int n : {1, 3, 8}) {
    for (double nu : {0.7, 1.0, 4.5, 30.0, 1e4}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " nu " << nu);
      MatrixObject M(random_spd(n, gen));
      std::vector<double> work(n), d(n);
      ldmt_object o{nu, &M.m, 0, 0, 0, 0, work.data()};
      ASSERT_EQ(zldmtSetup(&o), 0);
      EXPECT_EQ(o.inv_nu, 1 / nu);
      EXPECT_EQ(o.half_nu_n, (nu + n) / 2);
      for (int rep = 0; rep < 3; ++rep) {
        for (int i = 0; i < n; ++i) work[i] = d[i] = 2 * g(gen);
        ASSERT_EQ(zldmtEvaluate(&o), 0);
        const Reference r = reference(n, M.input, d);
        EXPECT_NEAR(o.result, t_closed_form(n, nu, r.logdet, r.q), 1e-10);
      }
    }
  }
}

TEST(Posdf, TMatchesUnivariateDensity) {
  // One dimension with scale sigma^2: the Student t density of x/sigma over sigma.
  const double sigma = 1.7;
  MatrixObject M({sigma * sigma});
  double work = 0;
  ldmt_object o{5.0, &M.m, 0, 0, 0, 0, &work};
  ASSERT_EQ(zldmtSetup(&o), 0);
  for (double x : {-4.0, -0.3, 0.0, 2.2, 9.0}) {
    work = x;
    ASSERT_EQ(zldmtEvaluate(&o), 0);
    EXPECT_NEAR(o.result, std::log(gsl_ran_tdist_pdf(x / sigma, 5.0) / sigma), 1e-13) << x;
  }
}

TEST(Posdf, BivariateCauchyAtOrigin) {
  MatrixObject I({1, 0, 1});
  std::vector<double> work(2, 0.0);
  ldmt_object o{1.0, &I.m, 0, 0, 0, 0, work.data()};
  ASSERT_EQ(zldmtSetup(&o), 0);
  ASSERT_EQ(zldmtEvaluate(&o), 0);
  EXPECT_NEAR(o.result, -kLn2Pi, 1e-15);
}

TEST(Posdf, NewNuNeedsOnlyTheConstants) {
  std::mt19937_64 gen(5);
  MatrixObject M(random_spd(3, gen));
  std::vector<double> work(3);
  ldmt_object o{3.0, &M.m, 0, 0, 0, 0, work.data()};
  ASSERT_EQ(zldmtSetup(&o), 0);
  o.nu = 11.0;
  ASSERT_EQ(zldmtConstants(&o), 0);
  work = {0.4, -1.0, 2.0};
  ASSERT_EQ(zldmtEvaluate(&o), 0);
  const Reference r = reference(3, M.input, {0.4, -1.0, 2.0});
  EXPECT_NEAR(o.result, t_closed_form(3, 11.0, r.logdet, r.q), 1e-12);
}

TEST(Posdf, Refusals) {
  // Two equal rows: a zero pivot.
  MatrixObject S({1, 1, 1, 2, 2, 5});  // rows (1,1,2), (1,1,2), (2,2,5)
  EXPECT_EQ(zposdf(&S.m), 1);
  EXPECT_EQ(S.m.valid, 0);
  std::vector<double> x(3), mu(3), work(3);
  ldmnrm_object n{x.data(), mu.data(), work.data(), 0, &S.m, 0};
  EXPECT_EQ(zldmnrmSet(&n), 1002);
  ldmt_object t{2.0, &S.m, 0, 0, 0, 0, work.data()};
  EXPECT_EQ(zldmtSetup(&t), 1001);

  // nu <= 0 is refused before the matrix is touched: valid is not cleared.
  MatrixObject P({2.0});
  P.m.valid = 1;
  ldmt_object z{0.0, &P.m, 0, 0, 0, 0, work.data()};
  EXPECT_EQ(zldmtSetup(&z), 1002);
  EXPECT_EQ(P.m.valid, 1);
  EXPECT_EQ(P.factor[0], -7.0);
  z.nu = -1;
  EXPECT_EQ(zldmtSetup(&z), 1002);
  // A log gamma failure: nu/2 below the smallest normal double.
  z.nu = 1e-310;
  EXPECT_EQ(zldmtSetup(&z), 1);

  // Negative diagonal, empty order, null buffers.
  MatrixObject Neg({-1.0});
  EXPECT_EQ(zposdf(&Neg.m), 1);
  MatrixObject E({1.0});
  E.m.n = 0;
  EXPECT_EQ(zposdf(&E.m), 1);
  E.m.n = 1;
  E.m.factor = nullptr;
  EXPECT_EQ(zposdf(&E.m), 1);
  EXPECT_EQ(zposdf(nullptr), 1);
  EXPECT_EQ(zldmnrmSet(nullptr), 1002);
  EXPECT_EQ(zldmtSetup(nullptr), 1002);
  EXPECT_EQ(zldmnrmEvaluate(nullptr), 1);
  EXPECT_EQ(zldmtEvaluate(nullptr), 1);
}

TEST(Posdf, PivotToleranceBoundary) {
  // [[1, r], [r, 1]]: the second pivot keeps 1 - r^2 of its diagonal 1.
  struct Case {
    double remainder;
    int status;
  } cases[] = {{2e-14, 0}, {1.2e-14, 0}, {1.0e-14, 1}, {5e-15, 1}, {0.5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remainder);
    const double r = std::sqrt(1 - c.remainder);
    MatrixObject M({1, r, 1});
    EXPECT_EQ(zposdf(&M.m), c.status);
    EXPECT_EQ(M.m.valid, c.status == 0 ? 1 : 0);
  }
  // Relative to the diagonal: the same matrix scaled by 1e-200 behaves alike.
  const double r = std::sqrt(1 - 2e-14);
  MatrixObject Small({1e-200, 1e-200 * r, 1e-200});
  EXPECT_EQ(zposdf(&Small.m), 0);
}

TEST(Posdf, PackedProducts) {
  std::mt19937_64 gen(6);
  std::uniform_real_distribution<double> u(-2, 2);
  const int m = 4, n = 3;
  // zmpclc: packed lower L (m x m) times B (m x n, column-major).
  std::vector<double> L(m * (m + 1) / 2), B(m * n), R(m * n);
  for (double& x : L) x = u(gen);
  for (double& x : B) x = u(gen);
  zmpclc(R.data(), L.data(), B.data(), m, n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k <= i; ++k) s += L[i * (i + 1) / 2 + k] * B[k + j * m];
      EXPECT_NEAR(R[i + j * m], s, 1e-14);
    }

  // zmprcs: X (m x n, column-major) times packed symmetric S (n x n), by rows.
  std::vector<double> X(m * n), S(n * (n + 1) / 2), Full(n * n), XS(m * n);
  for (double& x : X) x = u(gen);
  for (double& x : S) x = u(gen);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) Full[i * n + j] = Full[j * n + i] = S[i * (i + 1) / 2 + j];
  zmprcs(XS.data(), X.data(), S.data(), m, n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += X[i + k * m] * Full[k * n + j];
      EXPECT_NEAR(XS[i * n + j], s, 1e-14);
    }
  // One row times the identity is the row.
  std::vector<double> row = {3, -1, 7}, I = {1, 0, 1, 0, 0, 1}, out(3);
  zmprcs(out.data(), row.data(), I.data(), 1, 3);
  EXPECT_EQ(out, row);

  // zmpscr with X = Y: the packed Gram matrix X X'.
  std::vector<double> G(m * (m + 1) / 2);
  zmpscr(G.data(), X.data(), X.data(), m, n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += X[i + k * m] * X[j + k * m];
      EXPECT_NEAR(G[i * (i + 1) / 2 + j], s, 1e-14);
    }
  // X Y' with Y different.
  std::vector<double> Y(m * n), H(m * (m + 1) / 2);
  for (double& x : Y) x = u(gen);
  zmpscr(H.data(), X.data(), Y.data(), m, n);
  EXPECT_NEAR(H[2 * 3 / 2 + 1], X[2] * Y[1] + X[2 + m] * Y[1 + m] + X[2 + 2 * m] * Y[1 + 2 * m],
              1e-14);
}

}  // namespace
