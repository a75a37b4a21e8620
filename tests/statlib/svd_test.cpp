// Singular value decomposition: reconstruction, orthogonality and singular
// values against LAPACK's dgesvd on random matrices, the order and sign
// conventions, the variant that keeps V in A's storage, the left
// transformations applied to right-hand sides, the forward solve and the
// strided kernels.
#include "statlib/svd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
                        const int* lda, double* s, double* u, const int* ldu, double* vt,
                        const int* ldvt, double* work, const int* lwork, int* info, size_t, size_t);

namespace {

constexpr double kSq = 1.053671212772351e-8;

using Matrix = std::vector<double>;  // by rows

Matrix random_matrix(int m, int n, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> u(-1, 1);
  Matrix A(static_cast<size_t>(m) * n);
  for (double& x : A) x = u(gen);
  return A;
}

// A random m x m orthogonal matrix (QR of a Gaussian matrix by Gram-Schmidt
// twice), by rows.
Matrix random_orthogonal(int m, std::mt19937_64& gen) {
  std::normal_distribution<double> g;
  Matrix Q(static_cast<size_t>(m) * m);
  for (double& x : Q) x = g(gen);
  for (int c = 0; c < m; ++c) {
    for (int pass = 0; pass < 2; ++pass) {
      for (int d = 0; d < c; ++d) {
        double s = 0;
        for (int r = 0; r < m; ++r) s += Q[r * m + c] * Q[r * m + d];
        for (int r = 0; r < m; ++r) Q[r * m + c] -= s * Q[r * m + d];
      }
    }
    double s = 0;
    for (int r = 0; r < m; ++r) s += Q[r * m + c] * Q[r * m + c];
    s = std::sqrt(s);
    for (int r = 0; r < m; ++r) Q[r * m + c] /= s;
  }
  return Q;
}

// Singular values from LAPACK, descending.
std::vector<double> lapack_singular_values(int m, int n, const Matrix& A) {
  // dgesvd wants column-major: A by rows is A' column-major, same values.
  Matrix a = A;
  int mm = n, nn = m;  // the transpose has the same singular values
  int lda = mm, one = 1, lwork = -1, info = 0;
  std::vector<double> s(std::min(m, n));
  double query;
  dgesvd_("N", "N", &mm, &nn, a.data(), &lda, s.data(), nullptr, &one, nullptr, &one, &query,
          &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  dgesvd_("N", "N", &mm, &nn, a.data(), &lda, s.data(), nullptr, &one, nullptr, &one, work.data(),
          &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  return s;
}

struct Decomposition {
  Matrix U, V;
  std::vector<double> w;
  int status;
};

Decomposition decompose(int m, int n, const Matrix& A) {
  Decomposition d{A, Matrix(static_cast<size_t>(n) * n), std::vector<double>(n), 0};
  std::vector<double> e(n);
  d.status = zsvd(m, n, d.U.data(), d.V.data(), d.w.data(), e.data());
  return d;
}

// The checks every decomposition of a random matrix must pass.
void check_decomposition(int m, int n, const Matrix& A, const Decomposition& d) {
  ASSERT_EQ(d.status, 0);
  const double scale = std::max(1.0, d.w[0]);
  // A = U diag(w) V'
  double worst = 0;
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < n; ++c) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += d.U[r * n + k] * d.w[k] * d.V[c * n + k];
      worst = std::max(worst, std::fabs(s - A[r * n + c]));
    }
  EXPECT_LE(worst, 1e-13 * scale) << "reconstruction";
  // U'U = I (m >= n) and V'V = I.
  auto gram_error = [](const Matrix& M, int rows, int cols) {
    double e = 0;
    for (int a = 0; a < cols; ++a)
      for (int b = 0; b < cols; ++b) {
        double s = 0;
        for (int r = 0; r < rows; ++r) s += M[r * cols + a] * M[r * cols + b];
        e = std::max(e, std::fabs(s - (a == b ? 1.0 : 0.0)));
      }
    return e;
  };
  if (m >= n) {
    EXPECT_LE(gram_error(d.U, m, n), 1e-13) << "U orthogonality";
  }
  EXPECT_LE(gram_error(d.V, n, n), 1e-13) << "V orthogonality";
  // Descending, non-negative.
  for (int k = 0; k < n; ++k) {
    EXPECT_GE(d.w[k], 0.0);
    if (k > 0) {
      EXPECT_LE(d.w[k], d.w[k - 1]);
    }
  }
  // Against LAPACK.
  const std::vector<double> ref = lapack_singular_values(m, n, A);
  for (size_t k = 0; k < ref.size(); ++k) EXPECT_NEAR(d.w[k], ref[k], 1e-13 * scale) << k;
  for (int k = static_cast<int>(ref.size()); k < n; ++k) EXPECT_NEAR(d.w[k], 0.0, 1e-13 * scale);
  // Sign rule: the elements of column j of U and V add up to at least -kSq;
  // a sum within kSq of 0 leaves the dominant element positive.
  for (int j = 0; j < n; ++j) {
    double sum = 0, dominant = 0;
    for (int r = 0; r < m; ++r) {
      sum += d.U[r * n + j];
      if (std::fabs(d.U[r * n + j]) > std::fabs(dominant) + kSq) dominant = d.U[r * n + j];
    }
    for (int r = 0; r < n; ++r) {
      sum += d.V[r * n + j];
      if (std::fabs(d.V[r * n + j]) > std::fabs(dominant) + kSq) dominant = d.V[r * n + j];
    }
    EXPECT_GT(sum, -kSq) << "column " << j;
    if (sum < kSq) {
      EXPECT_GE(dominant, 0.0) << "column " << j;
    }
  }
}

TEST(Svd, RandomSquareAndTallMatrices) {
  std::mt19937_64 gen(20240611);
  const std::pair<int, int> shapes[] = {{1, 1}, {2, 2},  {3, 3},   {5, 5},  {8, 8},  {17, 17},
                                        {40, 40}, {100, 100}, {6, 4},  {9, 2},  {30, 13}, {7, 1}};
  for (auto [m, n] : shapes) {
    for (int rep = 0; rep < 3; ++rep) {
      SCOPED_TRACE(testing::Message() << m << "x" << n << " #" << rep);
      const Matrix A = random_matrix(m, n, gen);
      check_decomposition(m, n, A, decompose(m, n, A));
    }
  }
}

TEST(Svd, WideMatrixHasZeroTrailingValues) {
  // m < n: n - m singular values are 0; U is m x n.
  std::mt19937_64 gen(7);
  const int m = 3, n = 6;
  const Matrix A = random_matrix(m, n, gen);
  const Decomposition d = decompose(m, n, A);
  ASSERT_EQ(d.status, 0);
  const std::vector<double> ref = lapack_singular_values(m, n, A);
  for (int k = 0; k < m; ++k) EXPECT_NEAR(d.w[k], ref[k], 1e-13);
  for (int k = m; k < n; ++k) EXPECT_NEAR(d.w[k], 0.0, 1e-13);
  double worst = 0;
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < n; ++c) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += d.U[r * n + k] * d.w[k] * d.V[c * n + k];
      worst = std::max(worst, std::fabs(s - A[r * n + c]));
    }
  EXPECT_LE(worst, 1e-13);
}

TEST(Svd, GradedSpectrumAgainstLapack) {
  // Singular values from 1 down to 1e-12 and exact repeats.
  std::mt19937_64 gen(99);
  const int n = 12;
  std::vector<double> sigma(n);
  for (int k = 0; k < n; ++k) sigma[k] = std::pow(10.0, -k);
  sigma[3] = sigma[4] = 0.5;
  const Matrix P = random_orthogonal(n, gen), Q = random_orthogonal(n, gen);
  Matrix A(n * n, 0.0);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      for (int k = 0; k < n; ++k) A[r * n + c] += P[r * n + k] * sigma[k] * Q[c * n + k];
  check_decomposition(n, n, A, decompose(n, n, A));
}

TEST(Svd, RankDeficientMatrix) {
  // Two equal rows and a zero column: rank 3.
  const int n = 4;
  const Matrix A = {1, 2, 0, 4,  //
                    1, 2, 0, 4,  //
                    3, -1, 0, 2,  //
                    0, 5, 0, 1};
  const Decomposition d = decompose(n, n, A);
  check_decomposition(n, n, A, d);
  EXPECT_GT(d.w[2], 0.1);
  EXPECT_NEAR(d.w[3], 0.0, 1e-14);
}

TEST(Svd, DiagonalMatrixGivesPermutations) {
  const Matrix A = {1, 0, 0, 0, 3, 0, 0, 0, 2};
  const Decomposition d = decompose(3, 3, A);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.w, (std::vector<double>{3, 2, 1}));
  // Column j of U and of V is the unit vector of the j-th largest entry.
  const int where[3] = {1, 2, 0};
  for (int j = 0; j < 3; ++j)
    for (int r = 0; r < 3; ++r) {
      const double expect = r == where[j] ? 1.0 : 0.0;
      EXPECT_EQ(d.U[r * 3 + j], expect) << r << "," << j;
      EXPECT_EQ(d.V[r * 3 + j], expect) << r << "," << j;
    }
}

TEST(Svd, OneByOneNegative) {
  // U and V have opposite signs: the sum is 0 and U, looked at first,
  // decides.
  const Decomposition d = decompose(1, 1, {-2.0});
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.w[0], 2.0);
  EXPECT_EQ(d.U[0], 1.0);
  EXPECT_EQ(d.V[0], -1.0);
}

TEST(Svd, ZeroMatrix) {
  const Decomposition d = decompose(3, 3, Matrix(9, 0.0));
  EXPECT_EQ(d.status, 0);
  for (double w : d.w) EXPECT_EQ(w, 0.0);
}

TEST(Svd, VInAStorage) {
  // With V the same array as A, U is not formed and A receives V:
  // A'A = V diag(w^2) V'.
  std::mt19937_64 gen(3);
  const int n = 9;
  const Matrix A = random_matrix(n, n, gen);
  Matrix V = A;
  std::vector<double> w(n), e(n);
  ASSERT_EQ(zsvd(n, n, V.data(), V.data(), w.data(), e.data()), 0);
  const std::vector<double> ref = lapack_singular_values(n, n, A);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(w[k], ref[k], 1e-13 * ref[0]);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      double ata = 0, vwv = 0, vtv = 0;
      for (int r = 0; r < n; ++r) {
        ata += A[r * n + a] * A[r * n + b];
        vwv += V[a * n + r] * w[r] * w[r] * V[b * n + r];
        vtv += V[r * n + a] * V[r * n + b];
      }
      EXPECT_NEAR(vwv, ata, 1e-13 * ref[0] * ref[0]);
      EXPECT_NEAR(vtv, a == b ? 1.0 : 0.0, 1e-13);
    }
}

TEST(Svd, RightHandSidesReceiveUTransposed) {
  // The stages applied to B = I turn it into U' (before the clean-up, which
  // does not touch B).
  std::mt19937_64 gen(5);
  const int n = 7;
  Matrix A = random_matrix(n, n, gen);
  Matrix B(n * n, 0.0), V(n * n);
  for (int i = 0; i < n; ++i) B[i * n + i] = 1.0;
  std::vector<double> w(n), e(n);
  const double anorm = zsvd1(1, n, n, n, n, n, n, A.data(), B.data(), V.data(), w.data(), e.data());
  ASSERT_EQ(zsvd2(1, n, n, n, n, n, n, A.data(), B.data(), V.data(), w.data(), e.data(), anorm), 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_NEAR(B[i * n + j], A[j * n + i], 1e-13);
}

TEST(Svd, Statuses) {
  std::vector<double> A(4, 1.0), V(4), w(2), e(2);
  EXPECT_EQ(zsvd(0, 2, A.data(), V.data(), w.data(), e.data()), 0);
  EXPECT_EQ(zsvd(2, 2, nullptr, V.data(), w.data(), e.data()), ZSVD_ARGS);
  EXPECT_EQ(zsvd(2, 2, A.data(), V.data(), nullptr, e.data()), ZSVD_ARGS);
  // V in A's storage needs n rows in A.
  EXPECT_EQ(zsvd(1, 2, A.data(), A.data(), w.data(), e.data()), ZSVD_ARGS);
  // NaN cannot converge: a failure code, and the call returns.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> B = {1, nan, 2, 3};
  const int status = zsvd(2, 2, B.data(), V.data(), w.data(), e.data());
  EXPECT_LT(status, 0);
  EXPECT_GE(status, -2);
}

TEST(Svd, ForwardSolve) {
  // L y = b for a random packed L: b made from a known y.
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(0.5, 2.0);
  const int n = 6;
  std::vector<double> L(n * (n + 1) / 2), y(n), b(n, 0.0);
  for (double& x : L) x = u(gen);
  for (double& x : y) x = u(gen) - 1.25;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k <= i; ++k) b[i] += L[i * (i + 1) / 2 + k] * y[k];
  zchol2(n, L.data(), b.data());
  for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], y[i], 1e-14);

  // The identity returns b unchanged.
  std::vector<double> I = {1, 0, 1, 0, 0, 1}, c = {3, -4, 5};
  zchol2(3, I.data(), c.data());
  EXPECT_EQ(c, (std::vector<double>{3, -4, 5}));

  // A zero diagonal element makes its component 0, and later rows use 0.
  std::vector<double> Z = {2, 7, 0, 1, 1, 4}, d = {4, 9, 10};
  zchol2(3, Z.data(), d.data());
  EXPECT_EQ(d, (std::vector<double>{2, 0, 2}));  // (10 - 1*2 - 1*0) / 4
}

TEST(Svd, VectorKernels) {
  const double x[] = {1, -3, 3};
  EXPECT_EQ(zvamxi(x, 3), 1);
  EXPECT_EQ(zvamxi(x, 1), 0);
  EXPECT_EQ(zvamxi(x, 0), 0);
  const double y[] = {0.5, -0.25, 4, 2};
  EXPECT_EQ(zvamxi(y, 4), 2);

  // Strided: every other element.
  double s[] = {1, 100, -2, 100, 3, 100};
  EXPECT_EQ(zvasumj(s, 2, 3), 6.0);
  EXPECT_EQ(zvasumj(s, 2, 0), 0.0);
  double t[] = {10, 0, 20, 0, 30};
  zvxayjj(t, 2, s, 2, 3, 2.0);
  EXPECT_EQ((std::vector<double>(t, t + 5)), (std::vector<double>{12, 0, 16, 0, 36}));
  zvxayjj(t, 2, s, 2, 3, 0.0);
  EXPECT_EQ(t[0], 12.0);

  // c = 0, s = 1: x <- y, y <- -x.
  double p[] = {1, 2, 3}, q[] = {4, 0, 5, 0, 6};
  zvrotg(p, 1, q, 2, 3, 0.0, 1.0);
  EXPECT_EQ((std::vector<double>(p, p + 3)), (std::vector<double>{4, 5, 6}));
  EXPECT_EQ((std::vector<double>{q[0], q[2], q[4]}), (std::vector<double>{-1, -2, -3}));
  // A general rotation with both old values.
  double r1[] = {3}, r2[] = {4};
  zvrotg(r1, 1, r2, 1, 1, 0.6, 0.8);
  EXPECT_DOUBLE_EQ(r1[0], 0.6 * 3 + 0.8 * 4);
  EXPECT_DOUBLE_EQ(r2[0], 0.6 * 4 - 0.8 * 3);

  const double a[] = {1, 2, 3}, b[] = {4, 5, 6}, c[] = {-1, 0.5, 2};
  EXPECT_EQ(zv3s111(a, b, c, 3), -4.0 + 5.0 + 36.0);
  EXPECT_EQ(zv3s111(a, b, c, 0), 0.0);
}

}  // namespace
