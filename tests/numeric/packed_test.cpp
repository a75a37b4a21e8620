// Packed symmetric matrices: index, Cholesky rows, products, quadratic forms.
#include "numeric/packed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(Packed, Index) {
  EXPECT_EQ(zisub(0, 0), 0);
  EXPECT_EQ(zisub(1, 0), 1);
  EXPECT_EQ(zisub(0, 1), 1);
  EXPECT_EQ(zisub(2, 1), 4);
  EXPECT_EQ(zisub(1, 2), 4);
  EXPECT_EQ(zisub(3, 3), 9);
  // 64-bit arithmetic: no overflow for the largest 32-bit order.
  EXPECT_EQ(zisub(2147483647, 5), 2147483647LL * 2147483648LL / 2 + 5);
}

TEST(Packed, CholeskyFactorReproducesTheMatrix) {
  // A = L L' for a known L.
  const double Lk[10] = {2, 1, 3, 0.5, -1, 1.5, 0, 2, 1, 0.25};
  double A[10] = {};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k <= j; ++k) s += Lk[zisub(i, k)] * Lk[zisub(j, k)];
      A[zisub(i, j)] = s;
    }
  for (int i = 0; i < 4; ++i) {
    const double r = zchol(i, A, 1e-12);
    EXPECT_NEAR(r, Lk[zisub(i, i)] * Lk[zisub(i, i)], 1e-13);
  }
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(A[i], Lk[i], 1e-14) << i;
}

TEST(Packed, CholeskyRowThatIsNotPositive) {
  // Row 1 of [[1, 1], [1, 1 - 1e-20]]: remainder -1e-20 rounds to 0 here, so
  // build the remainder directly: a_11 = L_10^2 - 1e-20 with L_10 = 0.
  double A[3] = {1, 0, -1e-20};
  ASSERT_EQ(zchol(0, A, 0.0), 1.0);
  EXPECT_EQ(zchol(1, A, 0.0), -1e-20);
  EXPECT_EQ(A[2], 0.0);
  // Zero pivots above leave the column at 0.
  double B[3] = {0, 5, 4};
  EXPECT_EQ(zchol(0, B, 0.0), 0.0);
  EXPECT_EQ(zchol(1, B, 0.0), 4.0);
  EXPECT_EQ(B[1], 0.0);
  EXPECT_EQ(B[2], 2.0);
  // A remainder equal to the tolerance is not above it: diagonal 0, and the
  // remainder returned.
  const double tol = std::ldexp(1.0, -20);
  double C[3] = {4, 2, 1 + tol};  // remainder exactly tol
  ASSERT_EQ(zchol(0, C, tol), 4.0);
  EXPECT_EQ(zchol(1, C, tol), tol);
  EXPECT_EQ(C[2], 0.0);
  double D[1] = {0.25};
  EXPECT_EQ(zchol(0, D, 0.25), 0.25);
  EXPECT_EQ(D[0], 0.0);
}

TEST(Packed, LowerTriangularProducts) {
  const double L[6] = {1, 2, 3, 4, 5, 6};
  const double x[3] = {1, -1, 2};
  double y[3];
  zsymvec(L, x, y, 3);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], 2 - 3);
  EXPECT_EQ(y[2], 4 - 5 + 12);
  const int64_t perm[3] = {2, 0, 1};
  double yp[3];
  zsymvecp(L, x, yp, perm, 3);
  EXPECT_EQ(yp[2], y[0]);
  EXPECT_EQ(yp[0], y[1]);
  EXPECT_EQ(yp[1], y[2]);
}

TEST(Packed, QuadraticForms) {
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 5, k = 3;
  std::vector<double> A(n * (n + 1) / 2), X(n * k), work(n);
  for (auto& v : A) v = u(gen);
  for (auto& v : X) v = u(gen);
  auto full = [&](int i, int j) { return A[zisub(i, j)]; };
  auto xax = [&](int c, int d) {
    double s = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) s += X[c * n + i] * full(i, j) * X[d * n + j];
    return s;
  };
  // k = 1, stored and accumulated.
  double R1 = 100.0;
  zqform(A.data(), n, X.data(), 1, &R1, work.data(), 0);
  EXPECT_NEAR(R1, xax(0, 0), 1e-14);
  zqform(A.data(), n, X.data(), 1, &R1, work.data(), 1);
  EXPECT_NEAR(R1, 2 * xax(0, 0), 1e-14);
  // k = 3 writes 6 values: the packed X'AX.
  std::vector<double> R(7, -5.0);
  zqform(A.data(), n, X.data(), k, R.data(), work.data(), 0);
  for (int c = 0; c < k; ++c)
    for (int d = 0; d <= c; ++d) EXPECT_NEAR(R[zisub(c, d)], xax(c, d), 1e-14) << c << d;
  EXPECT_EQ(R[6], -5.0);
  zqform(A.data(), n, X.data(), k, R.data(), work.data(), 1);
  EXPECT_NEAR(R[zisub(2, 1)], 2 * xax(2, 1), 1e-14);
  // k <= 0: nothing.
  double R0 = 9.0;
  zqform(A.data(), n, X.data(), 0, &R0, work.data(), 0);
  EXPECT_EQ(R0, 9.0);
}

TEST(Packed, SpectralProduct) {
  // A (3x2, (i,k) at i + 3k) diag(D) B' into packed 3x3.
  const double A[6] = {1, 2, 3, 4, 5, 6};
  const double B[6] = {1, 0, -1, 2, 1, 0};
  const double D[2] = {10, -1};
  double R[6];
  zmpscdr(R, A, D, B, 3, 2);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      const double want = A[i] * D[0] * B[j] + A[i + 3] * D[1] * B[j + 3];
      EXPECT_EQ(R[zisub(i, j)], want) << i << j;
    }
}

}  // namespace
