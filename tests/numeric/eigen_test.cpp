// The symmetric eigen-solver: accuracy against LAPACK on random matrices,
// the order, sign and cluster conventions, the steps on their own, and the
// status codes, including NaN and infinity.
#include "numeric/eigen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "numeric/packed.h"
#include "pca_support.h"

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info, size_t, size_t);
extern "C" void dgemm_(const char* transa, const char* transb, const int* m, const int* n,
                       const int* k, const double* alpha, const double* a, const int* lda,
                       const double* b, const int* ldb, const double* beta, double* c,
                       const int* ldc, size_t, size_t);
extern "C" void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau,
                        double* work, const int* lwork, int* info);
extern "C" void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda,
                        const double* tau, double* work, const int* lwork, int* info);

namespace {

constexpr double kSqrtEps = 1.053671212772351e-08;

using Matrix = std::vector<double>;  // full n x n, symmetric, either order

Matrix random_symmetric(int n, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> u(-1, 1);
  Matrix F(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) F[i * n + j] = F[j * n + i] = u(gen);
  return F;
}

// Q diag(lambda) Q' with Q a random orthogonal matrix (Householder products).
Matrix with_spectrum(const std::vector<double>& lambda, std::mt19937_64& gen) {
  const int n = static_cast<int>(lambda.size());
  std::normal_distribution<double> g;
  Matrix Q(n * n, 0.0);
  for (int i = 0; i < n; ++i) Q[i * n + i] = 1.0;
  for (int r = 0; r < 3; ++r) {
    std::vector<double> v(n);
    double vv = 0;
    for (auto& x : v) {
      x = g(gen);
      vv += x * x;
    }
    // Q = Q (I - 2 v v'/v'v)
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += Q[i * n + k] * v[k];
      for (int k = 0; k < n; ++k) Q[i * n + k] -= 2.0 * s * v[k] / vv;
    }
  }
  Matrix F(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += Q[i * n + k] * lambda[k] * Q[j * n + k];
      F[i * n + j] = s;
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) F[i * n + j] = F[j * n + i];
  return F;
}

// Q diag(lambda) Q' with Q the orthogonal factor of a Gaussian matrix (Haar
// distributed): no structure the reduction could exploit.
Matrix with_spectrum_dense(const std::vector<double>& lambda, std::mt19937_64& gen) {
  const int n = static_cast<int>(lambda.size());
  std::normal_distribution<double> g;
  Matrix Q(static_cast<size_t>(n) * n);
  for (auto& x : Q) x = g(gen);
  std::vector<double> tau(n), work(64 * static_cast<size_t>(n));
  const int lwork = static_cast<int>(work.size());
  int info = 0;
  dgeqrf_(&n, &n, Q.data(), &n, tau.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  dorgqr_(&n, &n, &n, Q.data(), &n, tau.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  // F = (Q diag(lambda)) Q'.
  Matrix QL(Q.size()), F(Q.size());
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) QL[static_cast<size_t>(k) * n + i] = Q[static_cast<size_t>(k) * n + i] * lambda[k];
  const double one = 1.0, zero = 0.0;
  dgemm_("N", "T", &n, &n, &n, &one, QL.data(), &n, Q.data(), &n, &zero, F.data(), &n, 1, 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) F[static_cast<size_t>(i) * n + j] = F[static_cast<size_t>(j) * n + i];
  return F;
}

std::vector<double> packed(const Matrix& F, int n) {
  std::vector<double> A(static_cast<size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[zisub(i, j)] = F[i * n + j];
  return A;
}

double frobenius(const Matrix& F) {
  double s = 0;
  for (double v : F) s += v * v;
  return std::sqrt(s);
}

std::vector<double> lapack_eigenvalues(Matrix F, int n) {
  std::vector<double> w(n);
  int lwork = -1, info = 0;
  double query;
  dsyev_("N", "L", &n, F.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  dsyev_("N", "L", &n, F.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  std::reverse(w.begin(), w.end());  // largest first
  return w;
}

struct Decomposition {
  int status;
  std::vector<double> w;
  std::vector<double> Z;  // vector k at k*n
};

Decomposition decompose(const Matrix& F, int n, int m) {
  std::vector<double> A = packed(F, n);
  Decomposition d{0, std::vector<double>(n), std::vector<double>(static_cast<size_t>(m) * n + 1)};
  std::vector<double> work(9 * static_cast<size_t>(n));
  d.status = zeigen2(n, A.data(), d.w.data(), m, d.Z.data(), work.data());
  return d;
}

struct Errors {
  double residual;    // ||A V - V diag(w)||_F
  double orthogonal;  // ||V'V - I||_F
  double lapack;      // max |w_i - w_i(LAPACK)|
};

Errors measure(const Matrix& F, int n, const Decomposition& d) {
  // Vectors stored one after another are the columns of V in column-major
  // order; F is symmetric, so its row-major array is its column-major one.
  Matrix AV(n * n), VV(n * n);
  const double one = 1.0, zero = 0.0;
  dgemm_("N", "N", &n, &n, &n, &one, F.data(), &n, d.Z.data(), &n, &zero, AV.data(), &n, 1, 1);
  dgemm_("T", "N", &n, &n, &n, &one, d.Z.data(), &n, d.Z.data(), &n, &zero, VV.data(), &n, 1, 1);
  double res = 0, orth = 0;
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) {
      const double r = AV[k * n + i] - d.w[k] * d.Z[k * n + i];
      res += r * r;
      const double o = VV[k * n + i] - (i == k ? 1.0 : 0.0);
      orth += o * o;
    }
  const std::vector<double> wl = lapack_eigenvalues(F, n);
  double lap = 0;
  for (int i = 0; i < n; ++i) lap = std::max(lap, std::fabs(d.w[i] - wl[i]));
  return {std::sqrt(res), std::sqrt(orth), lap};
}

// Descending eigenvalues; each vector with a positive component sum, or,
// when the sum is within sqrt(eps) of 0, a non-negative dominant component.
void expect_conventions(const Decomposition& d, int n, int m) {
  for (int i = 1; i < n; ++i) EXPECT_GE(d.w[i - 1], d.w[i]) << i;
  for (int k = 0; k < m; ++k) {
    const double* z = &d.Z[static_cast<size_t>(k) * n];
    double s = 0;
    for (int i = 0; i < n; ++i) s += z[i];
    if (std::fabs(s) >= kSqrtEps) {
      EXPECT_GT(s, 0.0) << "vector " << k;
    } else {
      double top = 0;
      int dom = -1;
      for (int i = 0; i < n; ++i)
        if (std::fabs(z[i]) > top + kSqrtEps) top = std::fabs(z[dom = i]);
      if (dom >= 0) {
        EXPECT_GT(z[dom], 0.0) << "vector " << k;
      }
    }
  }
}

TEST(Eigen, RandomMatricesAgreeWithLapack) {
  std::mt19937_64 gen(20240611);
  double worst_res = 0, worst_orth = 0, worst_lap = 0;
  for (int n = 1; n <= 200; ++n) {
    const Matrix F = random_symmetric(n, gen);
    const Decomposition d = decompose(F, n, n);
    ASSERT_EQ(d.status, 0) << "n = " << n;
    const Errors e = measure(F, n, d);
    const double bound = 1e-12 * n * frobenius(F);
    EXPECT_LE(e.residual, bound) << "n = " << n;
    EXPECT_LE(e.orthogonal, bound) << "n = " << n;
    EXPECT_LE(e.lapack, bound) << "n = " << n;
    expect_conventions(d, n, n);
    worst_res = std::max(worst_res, e.residual / bound);
    worst_orth = std::max(worst_orth, e.orthogonal / bound);
    worst_lap = std::max(worst_lap, e.lapack / bound);
  }
  std::printf("  n = 1..200, as fractions of 1e-12 n ||A||_F: residual %.3g, "
              "orthogonality %.3g, eigenvalues vs LAPACK %.3g\n",
              worst_res, worst_orth, worst_lap);
}

TEST(Eigen, RepeatedEigenvaluesGiveACanonicalOrthonormalBasis) {
  std::mt19937_64 gen(5);
  const std::vector<double> lambda{5, 5, 5, 2, 2, 0, 0, 0, 0, -1, -3, -3};
  const int n = static_cast<int>(lambda.size());
  for (int trial = 0; trial < 20; ++trial) {
    const Matrix F = with_spectrum(lambda, gen);
    const Decomposition d = decompose(F, n, n);
    ASSERT_EQ(d.status, 0) << trial;
    const Errors e = measure(F, n, d);
    const double bound = 1e-12 * n * frobenius(F);
    EXPECT_LE(e.residual, bound) << trial;
    EXPECT_LE(e.orthogonal, bound) << trial;
    EXPECT_LE(e.lapack, bound) << trial;
    expect_conventions(d, n, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(d.w[i], lambda[i], 1e-13 * n) << i;
    // Within each group the first pivot coordinate (the coordinate with the
    // largest norm over the group's vectors, which any orthonormal basis of
    // the eigenspace shares) is exactly 0 in every vector but the first.
    for (int start = 0; start < n;) {
      int end = start + 1;
      while (end < n && lambda[end] == lambda[start]) ++end;
      if (end - start > 1) {
        int piv = 0;
        double best = -1;
        for (int j = 0; j < n; ++j) {
          double c = 0;
          for (int k = start; k < end; ++k) c += d.Z[k * n + j] * d.Z[k * n + j];
          if (c > best) best = c, piv = j;
        }
        EXPECT_NE(d.Z[start * n + piv], 0.0);
        for (int k = start + 1; k < end; ++k) EXPECT_EQ(d.Z[k * n + piv], 0.0) << trial << " " << k;
      }
      start = end;
    }
  }
}

// The largest orders in the accuracy tests are kept at 300 so that the
// sanitized build stays quick; the blocked steps and the matrix-product
// orthogonalisation start at order 48.
constexpr double kUnit = 1.110223024625157e-16;

// Residual ||AZ - Z diag(w)||_F / ||A||_F and ||Z'Z - I||_F at the level of
// LAPACK's divide and conquer: at most n eps and 2 n eps (the measured
// values are 10 to 20 times below; before the extra inverse-iteration pass
// the residual was 1e-13 at n = 200).
void expect_lapack_accuracy(const Matrix& F, int n, const Decomposition& d, const char* what) {
  const Errors e = measure(F, n, d);
  const double res = e.residual / frobenius(F);
  EXPECT_LE(res, n * kUnit) << what << " n = " << n;
  EXPECT_LE(e.orthogonal, 2 * n * kUnit) << what << " n = " << n;
  std::printf("  %-28s n = %3d: residual %.3g, orthogonality %.3g, eigenvalues vs LAPACK %.3g\n",
              what, n, res, e.orthogonal, e.lapack);
}

TEST(Eigen, ResidualAndOrthogonalityAtLapackLevel) {
  std::mt19937_64 gen(777);
  for (int n : {48, 64, 200, 300}) {
    const Matrix F = random_symmetric(n, gen);
    const Decomposition d = decompose(F, n, n);
    ASSERT_EQ(d.status, 0) << n;
    expect_lapack_accuracy(F, n, d, "random");
    expect_conventions(d, n, n);
  }
}

// Spectra that inverse iteration finds hard, at orders where the blocked steps
// run: exact repeats (one group for zeiggrp), clusters just wider than its
// grouping tolerance, a graded spectrum and a matrix that splits into
// independent blocks.
TEST(Eigen, ClusteredAndRepeatedSpectraAtLapackLevel) {
  std::mt19937_64 gen(31);
  struct Case {
    const char* name;
    std::vector<double> lambda;  // descending
  };
  std::vector<Case> cases;
  {
    std::vector<double> l;  // 60-fold 3, 40-fold 1, 100 distinct in [-2, 0]
    for (int i = 0; i < 60; ++i) l.push_back(3.0);
    for (int i = 0; i < 40; ++i) l.push_back(1.0);
    for (int i = 0; i < 100; ++i) l.push_back(-2.0 * i / 99.0);
    cases.push_back({"repeated 60 and 40", l});
  }
  {
    std::vector<double> l;  // 20 clusters of 10, members 1e-9 apart
    for (int c = 0; c < 20; ++c)
      for (int k = 0; k < 10; ++k) l.push_back(20.0 - c - 1e-9 * k);
    cases.push_back({"clusters 1e-9 wide", l});
  }
  {
    // 1 down to 1e-8, geometric.  (Further down, distinct eigenvalues come
    // within zeiggrp's grouping tolerance, 1000 eps times the tridiagonal's
    // absolute sum, and their vectors are mixed by design.)
    std::vector<double> l;
    for (int i = 0; i < 150; ++i) l.push_back(std::pow(10.0, -8.0 * i / 149.0));
    cases.push_back({"graded 1 .. 1e-8", l});
  }
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.lambda.size());
    const Matrix F = with_spectrum_dense(c.lambda, gen);
    const Decomposition d = decompose(F, n, n);
    ASSERT_EQ(d.status, 0) << c.name;
    expect_lapack_accuracy(F, n, d, c.name);
    expect_conventions(d, n, n);
    const double big = std::max(std::fabs(c.lambda.front()), std::fabs(c.lambda.back()));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(d.w[i], c.lambda[i], 4 * n * kUnit * big) << c.name << i;
    // Every run of equal eigenvalues: the first pivot coordinate of the
    // group is 0 in every vector but the first (the canonical basis).
    for (int start = 0; start < n;) {
      int end = start + 1;
      while (end < n && c.lambda[end] == c.lambda[start]) ++end;
      if (end - start > 1) {
        int piv = 0;
        double best = -1;
        for (int j = 0; j < n; ++j) {
          double s2 = 0;
          for (int k = start; k < end; ++k) s2 += d.Z[k * n + j] * d.Z[k * n + j];
          if (s2 > best) best = s2, piv = j;
        }
        EXPECT_NE(d.Z[start * n + piv], 0.0) << c.name;
        for (int k = start + 1; k < end; ++k) EXPECT_EQ(d.Z[k * n + piv], 0.0) << c.name << " " << k;
      }
      start = end;
    }
  }
  // Two independent random blocks of 100 and 150 rows: the tridiagonal form
  // splits between them and each block's vectors are 0 on the other.
  const int n1 = 100, n = 250;
  const Matrix B1 = random_symmetric(n1, gen), B2 = random_symmetric(n - n1, gen);
  Matrix F(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n1; ++i)
    for (int j = 0; j < n1; ++j) F[i * n + j] = B1[i * n1 + j];
  for (int i = n1; i < n; ++i)
    for (int j = n1; j < n; ++j) F[i * n + j] = B2[(i - n1) * (n - n1) + (j - n1)];
  const Decomposition d = decompose(F, n, n);
  ASSERT_EQ(d.status, 0);
  expect_lapack_accuracy(F, n, d, "two blocks");
  for (int k = 0; k < n; ++k) {
    double top = 0, bottom = 0;
    for (int i = 0; i < n; ++i) (i < n1 ? top : bottom) += d.Z[k * n + i] * d.Z[k * n + i];
    EXPECT_EQ(std::min(top, bottom), 0.0) << k;
  }
}

// The reduction and the back-transformation on their own: the columns Q of
// ztrbak3 applied to the identity are orthonormal and A Q = Q T, with T the
// tridiagonal form of ztred3 (orders on both sides of the blocked threshold
// and panel boundaries, and a matrix with rows that need no reflection).
TEST(Eigen, ReductionAndBackTransformationAreSimilarity) {
  std::mt19937_64 gen(99);
  for (int n : {47, 48, 65, 97, 160}) {
    for (int zero_rows : {0, 1}) {
      Matrix F = random_symmetric(n, gen);
      if (zero_rows) {
        // Rows 0 .. 39 and 40 .. n-1 uncoupled, row n-1 coupled to nothing:
        // rows n-1 and 40 need no reflection.
        for (int i = 40; i < n; ++i)
          for (int j = 0; j < 40; ++j) F[i * n + j] = F[j * n + i] = 0.0;
        for (int j = 0; j < n - 1; ++j) F[(n - 1) * n + j] = F[j * n + n - 1] = 0.0;
      }
      std::vector<double> A = packed(F, n), T(3 * n), Q(static_cast<size_t>(n) * n, 0.0);
      ztred3(n, A.data(), T.data());
      EXPECT_EQ(T[n], 0.0);
      EXPECT_EQ(T[2 * n], 0.0);
      if (zero_rows) {
        EXPECT_EQ(T[n + 40], 0.0);
        EXPECT_EQ(T[n + n - 1], 0.0);
      }
      for (int i = 0; i < n; ++i) Q[static_cast<size_t>(i) * n + i] = 1.0;
      ztrbak3(n, n, A.data(), Q.data());
      const double scale = frobenius(F);
      double worst_sim = 0, worst_orth = 0;
      for (int k = 0; k < n; ++k) {
        for (int i = 0; i < n; ++i) {
          double aq = 0, qq = 0;
          for (int j = 0; j < n; ++j) {
            aq += F[i * n + j] * Q[static_cast<size_t>(k) * n + j];
            qq += Q[static_cast<size_t>(i) * n + j] * Q[static_cast<size_t>(k) * n + j];
          }
          // (Q T)(i, k) = Q(i, k-1) e_k + Q(i, k) d_k + Q(i, k+1) e_{k+1}.
          double qt = Q[static_cast<size_t>(k) * n + i] * T[k];
          if (k > 0) qt += Q[static_cast<size_t>(k - 1) * n + i] * T[n + k];
          if (k + 1 < n) qt += Q[static_cast<size_t>(k + 1) * n + i] * T[n + k + 1];
          worst_sim = std::max(worst_sim, std::fabs(aq - qt));
          worst_orth = std::max(worst_orth, std::fabs(qq - (i == k ? 1.0 : 0.0)));
        }
        if (k > 0) {
          EXPECT_NEAR(T[2 * n + k], T[n + k] * T[n + k], 8 * kUnit * T[2 * n + k]) << n << " " << k;
        }
      }
      EXPECT_LE(worst_sim, 4 * n * kUnit * scale) << n;
      EXPECT_LE(worst_orth, 4 * n * kUnit) << n;
    }
  }
}

TEST(Eigen, SomeVectorsOfALargeMatrix) {
  // Fewer vectors than a panel take the iteration's own orthogonalisation,
  // all of them the matrix-product one; both give the same vectors.
  std::mt19937_64 gen(12);
  const int n = 150;
  const Matrix F = random_symmetric(n, gen);
  const Decomposition all = decompose(F, n, n);
  for (int m : {1, 7, 40}) {
    const Decomposition some = decompose(F, n, m);
    ASSERT_EQ(some.status, 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(some.w[i], all.w[i]);
    for (int i = 0; i < m * n; ++i) EXPECT_NEAR(some.Z[i], all.Z[i], 1e-13) << m << " " << i;
  }
}

TEST(Eigen, SomeVectorsOnly) {
  std::mt19937_64 gen(11);
  const int n = 30, m = 4;
  const Matrix F = random_symmetric(n, gen);
  const Decomposition all = decompose(F, n, n);
  const Decomposition some = decompose(F, n, m);
  ASSERT_EQ(some.status, 0);
  for (int i = 0; i < n; ++i) EXPECT_EQ(some.w[i], all.w[i]);
  for (int i = 0; i < m * n; ++i) EXPECT_NEAR(some.Z[i], all.Z[i], 1e-12);
  // m = 0 (or no vector array) gives the eigenvalues alone.
  std::vector<double> A = packed(F, n), w(n), work(9 * n);
  EXPECT_EQ(zeigen2(n, A.data(), w.data(), 0, nullptr, work.data()), 0);
  EXPECT_EQ(w, all.w);
}

// ---- order one, diagonal and zero matrices, bad and non-finite arguments ------

TEST(Eigen, OrderOne) {
  double A[1] = {-2.5}, w[1], Z[1], work[9];
  EXPECT_EQ(zeigen2(1, A, w, 1, Z, work), 0);
  EXPECT_EQ(w[0], -2.5);
  EXPECT_EQ(Z[0], 1.0);
  EXPECT_EQ(zisub(0, 0), 0);
}

TEST(Eigen, DiagonalMatrix) {
  const int n = 4;
  const double diag[n] = {1.0, 7.0, -2.0, 3.0};
  std::vector<double> A(10, 0.0), w(n), Z(n * n), work(9 * n);
  for (int i = 0; i < n; ++i) A[zisub(i, i)] = diag[i];
  // The eigenvalue of row i carries tag i + 1.
  std::vector<double> T(3 * n), rv(n);
  std::vector<int32_t> tags(n);
  std::vector<double> A2 = A;
  ztred3(n, A2.data(), T.data());
  ASSERT_EQ(zimtqlv(n, T.data(), w.data(), tags.data(), rv.data()), 0);
  const double want_w[n] = {7, 3, 1, -2};
  const int32_t want_tag[n] = {2, 4, 1, 3};
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(w[i], want_w[i]);
    EXPECT_EQ(tags[i], want_tag[i]);
  }
  EXPECT_EQ(T[2 * n], 2.0);  // order flag: descending
  ASSERT_EQ(zeigen2(n, A.data(), w.data(), n, Z.data(), work.data()), 0);
  const int row_of[n] = {1, 3, 0, 2};
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) EXPECT_EQ(Z[k * n + i], i == row_of[k] ? 1.0 : 0.0) << k << i;
}

TEST(Eigen, ZeroMatrix) {
  const int n = 5;
  std::vector<double> A(15, 0.0), w(n, 9.0), Z(n * n), work(9 * n);
  ASSERT_EQ(zeigen2(n, A.data(), w.data(), n, Z.data(), work.data()), 0);
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(w[k], 0.0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(Z[k * n + i], i == k ? 1.0 : 0.0);
  }
}

TEST(Eigen, BadArguments) {
  double A[3] = {1, 0, 1}, w[2], Z[4], work[18];
  EXPECT_EQ(zeigen2(0, A, w, 0, Z, work), ZEIG_ARGS);
  EXPECT_EQ(zeigen2(2, A, w, -1, Z, work), ZEIG_ARGS);
  EXPECT_EQ(zeigen2(2, A, w, 3, Z, work), ZEIG_ARGS);
  EXPECT_EQ(zeigen2(2, nullptr, w, 2, Z, work), ZEIG_ARGS);
  EXPECT_EQ(zeigen2(2, A, nullptr, 2, Z, work), ZEIG_ARGS);
  EXPECT_EQ(zeigen2(2, A, w, 2, Z, nullptr), ZEIG_ARGS);
  EXPECT_EQ(zeigen2(2, A, w, 1, nullptr, work), ZEIG_ARGS);
  EXPECT_EQ(zeigen2(2, A, w, 0, nullptr, work), 0);
}

// NaN or infinity anywhere in the matrix: a failure status, at once.
TEST(Eigen, NonFiniteMatricesFailQuickly) {
  const int n = 200;
  std::mt19937_64 gen(1);
  const Matrix F = random_symmetric(n, gen);
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    for (int where : {0, 7, n * (n + 1) / 2 - 1}) {
      std::vector<double> A = packed(F, n), w(n), Z(n * n), work(9 * n);
      A[where] = bad;
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(zeigen2(n, A.data(), w.data(), n, Z.data(), work.data()), ZEIG_ARGS);
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      EXPECT_LT(secs, 0.5);
    }
  }
}

// The steps on their own also end on NaN: the QL iteration by its sweep
// limit, the bisection and the inverse iteration with their failure results.
TEST(Eigen, StepsEndOnNan) {
  const int n = 50;
  std::vector<double> T(3 * n, 1.0), w(n, 0.0), rv(5 * n), Z(n * n);
  std::vector<int32_t> tags(n, 1);
  T[n] = 0.0;
  T[2 * n] = 0.0;
  T[10] = NAN;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<double> T1 = T;
  EXPECT_LT(zimtqlv(n, T1.data(), w.data(), tags.data(), rv.data()), 0);
  std::vector<double> T2 = T;
  EXPECT_EQ(zbisect(n, n, T2.data(), w.data(), tags.data(), rv.data(), 0.0), 0);
  EXPECT_EQ(zbisect(n, -3, T2.data(), w.data(), tags.data(), rv.data(), 0.0), 0);
  std::vector<double> T3 = T;
  std::fill(w.begin(), w.end(), 1.0);
  std::fill(tags.begin(), tags.end(), 1);
  EXPECT_EQ(ztinvit(n, n, T3.data(), w.data(), tags.data(), Z.data(), rv.data()), ZEIG_NO_VECTOR);
  // A NaN eigenvalue with a clean tridiagonal form.
  std::vector<double> T4(3 * n, 1.0);
  T4[n] = 0.0;
  T4[2 * n] = 0.0;
  w[3] = NAN;
  EXPECT_EQ(ztinvit(n, n, T4.data(), w.data(), tags.data(), Z.data(), rv.data()), ZEIG_NO_VECTOR);
  // cut on a NaN interval stops at its step limit and says so.
  zbisect_range r{1, n, -1, T4.data(), T4.data() + n, T4.data() + 2 * n};
  cut(&r, 3, NAN, 1.0);
  EXPECT_EQ(r.collapse, -2);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(secs, 1.0);
}

TEST(Eigen, OverflowEndsWithAFailureStatus) {
  // Entries near the overflow limit: the reduction overflows, the QL
  // iteration gives up after its sweep limit and the bisection refuses the
  // non-finite tridiagonal form.
  std::mt19937_64 gen(2);
  for (int n : {6, 80}) {  // the unblocked and the blocked reduction
    Matrix F = random_symmetric(n, gen);
    for (double& v : F) v *= 1.7e308;
    std::vector<double> A = packed(F, n), w(n), Z(n * n), work(9 * n);
    EXPECT_EQ(zeigen2(n, A.data(), w.data(), n, Z.data(), work.data()), ZEIG_BISECT) << n;
  }
}

TEST(Eigen, ScaledMatricesGiveScaledEigenvalues) {
  std::mt19937_64 gen(8);
  for (int n : {7, 80}) {  // the unblocked and the blocked steps
    const Matrix F = random_symmetric(n, gen);
    const Decomposition base = decompose(F, n, n);
    ASSERT_EQ(base.status, 0);
    // Off-diagonal elements at or below 1.491668147e-154 count as negligible
    // in the QL iteration, so the scales stay above that.
    for (double scale : {1e-100, 1e-10, 1e10, 1e150, 1e300}) {
      Matrix G = F;
      for (double& v : G) v *= scale;
      const Decomposition d = decompose(G, n, n);
      ASSERT_EQ(d.status, 0) << scale;
      for (int i = 0; i < n; ++i) EXPECT_NEAR(d.w[i] / scale, base.w[i], 1e-13) << scale;
      for (int i = 0; i < n * n; ++i) EXPECT_NEAR(d.Z[i], base.Z[i], 1e-12) << scale;
    }
  }
}

// ---- bisection ---------------------------------------------------------------------

TEST(Eigen, BisectionFallbackGivesTheSameDecomposition) {
  // With QL allowed no sweep, the eigenvalues come from bisection on the
  // tridiagonal form as the reduction left it: status -1, and eigenvalues and
  // vectors as accurate as the QL path's, for random, clustered, indefinite
  // and scaled spectra.
  struct Case {
    const char* name;
    std::vector<double> lambda;  // empty: a random symmetric matrix of order n
    int n;
    double scale;
  } cases[] = {
      {"random 2", {}, 2, 1.0},
      {"random 7", {}, 7, 1.0},
      {"random 40", {}, 40, 1.0},
      {"repeated", {3.0, 3.0, 3.0, 1.0, -2.0, -2.0}, 6, 1.0},
      {"indefinite", {11.96, 2.74, 0.026, -0.479}, 4, 1.0},
      {"large", {}, 12, 1e150},
      {"small", {}, 12, 1e-100},
  };
  std::mt19937_64 gen(20261215);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.n;
    Matrix F = c.lambda.empty() ? random_symmetric(n, gen) : with_spectrum(c.lambda, gen);
    for (auto& x : F) x *= c.scale;
    const Decomposition ql = decompose(F, n, n);
    ASSERT_EQ(ql.status, ZEIG_OK);
    // QL gives up at the first eigenvalue, and half-way, after it has
    // settled the first half and marked their splits.
    for (int32_t from : {0, n / 2}) {
      if (from > 0 && n < 4) continue;
      SCOPED_TRACE(testing::Message() << "QL gives up from " << from);
      Decomposition bisected;
      {
        pca_support::ForcedBisection forced(from);
        bisected = decompose(F, n, n);
      }
      ASSERT_EQ(bisected.status, ZEIG_FALLBACK);
      const double norm = frobenius(F);
      const Errors e = measure(F, n, bisected);
      EXPECT_LE(e.residual, 1e-13 * n * norm);
      EXPECT_LE(e.orthogonal, 1e-13 * n);
      EXPECT_LE(e.lapack, 1e-14 * n * norm);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(bisected.w[i], ql.w[i], 1e-14 * n * norm) << i;
      expect_conventions(bisected, n, n);
    }
  }
  // A diagonal matrix needs no sweep: the limit does not touch it.
  pca_support::ForcedBisection forced;
  EXPECT_EQ(decompose({2.0, 0.0, 0.0, 5.0}, 2, 2).status, ZEIG_OK);
}

TEST(Bisection, ClusterAtTheBoundaryIsTakenWhole) {
  // diag(1, 2, 2), m = 1: no point has exactly two eigenvalues below it.
  const int n = 3;
  std::vector<double> T{1, 2, 2, 0, 0, 0, 0, 0, 0}, w(n, -1.0), rv(2 * n);
  std::vector<int32_t> tags(n, 0);
  EXPECT_EQ(zbisect(n, 1, T.data(), w.data(), tags.data(), rv.data(), 0.0), 2);
  EXPECT_EQ(w[0], 2.0);
  EXPECT_EQ(w[1], 2.0);
  EXPECT_EQ(T[2 * n], 2.0);  // order flag: descending
}

TEST(Bisection, ZeroIsExact) {
  // d = (-2, 2, 1), e = (., 2, 2): eigenvalues 4, 0, -3; the interval of
  // the middle one brackets 0 at convergence.
  std::vector<double> T{-2, 2, 1, 0, 2, 2, 0, 4, 4}, w(3), rv(6);
  std::vector<int32_t> tags(3);
  ASSERT_EQ(zbisect(3, 3, T.data(), w.data(), tags.data(), rv.data(), 0.0), 3);
  EXPECT_NEAR(w[0], 4.0, 1e-15);
  EXPECT_EQ(w[1], 0.0);
  EXPECT_NEAR(w[2], -3.0, 1e-15);
  for (int t : tags) EXPECT_EQ(t, 1);
  // [[1, 1], [1, 1]]: the rounded Sturm counts place 0 within one rounding.
  std::vector<double> T2{1, 1, 0, 1, 0, 1}, w2(2), rv2(4);
  ASSERT_EQ(zbisect(2, 2, T2.data(), w2.data(), tags.data(), rv2.data(), 0.0), 2);
  EXPECT_NEAR(w2[0], 2.0, 1e-15);
  EXPECT_LE(std::fabs(w2[1]), 2.3e-16);
}

TEST(Bisection, AgreesWithQlAndSelectsEitherEnd) {
  std::mt19937_64 gen(9);
  const int n = 40;
  const Matrix F = random_symmetric(n, gen);
  std::vector<double> A = packed(F, n), T(3 * n), w(n), rv(2 * n);
  std::vector<int32_t> tags(n);
  ztred3(n, A.data(), T.data());
  const std::vector<double> T0 = T;
  ASSERT_EQ(zimtqlv(n, T.data(), w.data(), tags.data(), rv.data()), 0);
  const std::vector<double> wq = w;
  T = T0;
  ASSERT_EQ(zbisect(n, n, T.data(), w.data(), tags.data(), rv.data(), 0.0), n);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], wq[i], 1e-13 * n) << i;
  // The three largest, largest first; the four smallest, ascending.
  T = T0;
  ASSERT_EQ(zbisect(n, 3, T.data(), w.data(), tags.data(), rv.data(), 0.0), 3);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], wq[i], 1e-13 * n) << i;
  T = T0;
  ASSERT_EQ(zbisect(n, -4, T.data(), w.data(), tags.data(), rv.data(), 0.0), 4);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[i], wq[n - 1 - i], 1e-13 * n) << i;
  EXPECT_EQ(T[2 * n], 0.0);  // ascending
  T = T0;
  EXPECT_EQ(zbisect(n, 0, T.data(), w.data(), tags.data(), rv.data(), 0.0), 0);
}

TEST(Bisection, SturmCountsAndGerschgorinBounds) {
  // d = (1, 2, 3), e = (., 1, 1).
  const double d[3] = {1, 2, 3}, e[3] = {0, 1, 1}, e2[3] = {0, 1, 1};
  zbisect_range r{1, 3, -1, d, e, e2};
  // Eigenvalues 2 - sqrt(3), 2, 2 + sqrt(3).
  EXPECT_EQ(sturm(&r, 0.0), 0);
  EXPECT_EQ(sturm(&r, 1.0), 1);
  EXPECT_EQ(sturm(&r, 2.5), 2);
  EXPECT_EQ(sturm(&r, 4.0), 3);
  double lo, hi;
  gersch(&r, &lo, &hi, 3);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 4.0);
  // A block from row 2: p - 1 plus the block's own count.
  zbisect_range b{2, 3, -1, d, e, e2};
  EXPECT_EQ(sturm(&b, 0.0), 1);
  const double x = cut(&r, 2, 0.0, 4.0);
  EXPECT_EQ(sturm(&r, x), 2);
  EXPECT_EQ(r.collapse, -1);
}

// ---- inverse iteration ---------------------------------------------------------------

TEST(InverseIteration, AcceptanceTiers) {
  // d = (2, 2, 2), e = (., 1, 1): eigenvalues 2 + sqrt(2), 2, 2 - sqrt(2).
  const int n = 3;
  const double top = 2.0 + std::sqrt(2.0);
  auto run = [&](double shift) {
    std::vector<double> T{2, 2, 2, 0, 1, 1, 2, 1, 1}, Z(n), rv(5 * n);
    std::vector<int32_t> tags{1};
    const double w[1] = {shift};
    return ztinvit(n, 1, T.data(), w, tags.data(), Z.data(), rv.data());
  };
  EXPECT_EQ(run(top), 0);
  EXPECT_EQ(run(top + 3e-14), ZEIG_WEAK1);
  EXPECT_EQ(run(top + 3e-12), ZEIG_WEAK2);
  EXPECT_EQ(run(50.0), ZEIG_WEAK3);
}

TEST(InverseIteration, VectorsAreNormalisedAndBackTransformed) {
  std::mt19937_64 gen(4);
  const int n = 8;
  const Matrix F = random_symmetric(n, gen);
  std::vector<double> A = packed(F, n), T(3 * n), w(n), rv(5 * n), Z(n * n);
  std::vector<int32_t> tags(n);
  ztred3(n, A.data(), T.data());
  ASSERT_EQ(zimtqlv(n, T.data(), w.data(), tags.data(), rv.data()), 0);
  ASSERT_EQ(ztinvit(n, n, T.data(), w.data(), tags.data(), Z.data(), rv.data()), 0);
  ztrbak3(n, n, A.data(), Z.data());
  for (int k = 0; k < n; ++k) {
    double nn = 0;
    for (int i = 0; i < n; ++i) {
      double av = 0;
      for (int j = 0; j < n; ++j) av += F[i * n + j] * Z[k * n + j];
      EXPECT_NEAR(av, w[k] * Z[k * n + i], 1e-13) << k << i;
      nn += Z[k * n + i] * Z[k * n + i];
    }
    EXPECT_NEAR(nn, 1.0, 1e-14);
  }
}

// ---- clusters and signs ------------------------------------------------------------

TEST(Clusters, RankDeficientGroupIsReported) {
  const int n = 3;
  // Two equal vectors: the second QR step has nothing left.
  std::vector<double> Z{1.0, 0.0, 0.0, 1.0, 0.0, 0.0}, work(4 * n);
  const double T[9] = {1, 1, 1, 0, 0, 0, 0, 0, 0};
  const double w[2] = {1, 1};
  EXPECT_EQ(zeiggrp(n, 2, T, w, Z.data(), work.data()), 1);
  std::vector<double> Z2{0.0, 0.0, 1.0, 0.0, 0.0, 1.0};
  std::vector<int32_t> piv(2);
  std::vector<double> c(n), c2(n), s(n);
  EXPECT_EQ(modqrd(2, n, 0, piv.data(), Z2.data(), c.data(), c2.data(), s.data(), 1e-300), 1);
  EXPECT_EQ(piv[0], 2);  // the column of largest norm
}

TEST(Clusters, QrOfAnOrthonormalPair) {
  const int n = 3;
  const double r = 1.0 / std::sqrt(2.0);
  std::vector<double> Z{r, r, 0.0, 0.0, 0.0, 1.0};
  std::vector<int32_t> piv(2);
  std::vector<double> c(n), c2(n), s(n);
  EXPECT_EQ(modqrd(2, n, 0, piv.data(), Z.data(), c.data(), c2.data(), s.data(), 1e-300), 0);
  // Column 2 has the largest norm: the first row becomes -(0, 0, 1) and the
  // second is 0 there.
  EXPECT_EQ(piv[0], 2);
  EXPECT_NEAR(std::fabs(Z[2]), 1.0, 1e-15);
  EXPECT_EQ(Z[5], 0.0);
  EXPECT_NEAR(Z[3] * Z[3] + Z[4] * Z[4], 1.0, 1e-15);
  EXPECT_NEAR(Z[0] * Z[3] + Z[1] * Z[4] + Z[2] * Z[5], 0.0, 1e-15);
}

TEST(Signs, Convention) {
  const int n = 4;
  std::vector<double> Z{
      -0.5, -0.5, -0.5, -0.5,      // sum -2: negated
      0.5, 0.5, 0.5, 0.5,          // sum 2: unchanged
      0.5, -0.7, 0.5, -0.3,        // sum 0: dominant -0.7 decides
      0.7, -0.7, 0.1, -0.1,        // sum 0: the first of near-equal magnitudes decides
      1e-14, 0.0, 0.0, -1e-14,     // below 400 eps: zeroed, left unchanged
  };
  zeigref(n, 5, Z.data());
  const std::vector<double> want{0.5, 0.5, 0.5, 0.5,  0.5,  0.5, 0.5,  0.5, -0.5, 0.7,
                                 -0.5, 0.3, 0.7, -0.7, 0.1, -0.1, 0.0,  0.0, 0.0,  0.0};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Z[i], want[i]) << i;
}

}  // namespace
