// Vector kernels and the matrix product through DGEMM.
#include "numeric/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// This builds a double from a raw bit pattern through memcpy, without a numeric conversion. The
// default pattern is the missing marker passed to zscp below.
double missing(uint64_t bits = 0xFFFFFE0000000000ull) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

TEST(VectorKernels, EmptyVectorsGiveZero) {
  const double x[1] = {3.0}, y[1] = {4.0};
  // A zero or negative count returns 0 without reading the arrays. zvamxj below differs from this.
  EXPECT_EQ(zinner(x, y, 0), 0.0);
  EXPECT_EQ(zinner(x, y, -5), 0.0);
  EXPECT_EQ(zvdot11(x, y, 0), 0.0);
  EXPECT_EQ(zvdotj1(x, 3, y, 0), 0.0);
  EXPECT_EQ(zvdotjj(x, 3, y, 2, 0), 0.0);
  EXPECT_EQ(zvsum(x, 0), 0.0);
  EXPECT_EQ(zvamx(x, 0), 0.0);
  EXPECT_EQ(zvdots1(x, 0, y, 0), 0.0);
  EXPECT_EQ(zvenorm(0, 1, x), 0.0);
}

TEST(VectorKernels, DotProducts) {
  std::vector<double> x(11), y(11);
  double want = 0;
  for (int i = 0; i < 11; ++i) {
    x[i] = i + 1;
    // y cycles through -1, -0.5, 0 as i mod 3 runs 0, 1, 2.
    y[i] = 0.5 * (i % 3) - 1;
    want += x[i] * y[i];
  }
  EXPECT_DOUBLE_EQ(zinner(x.data(), y.data(), 11), want);
  EXPECT_DOUBLE_EQ(zvdot11(x.data(), y.data(), 11), want);
  // Strides: every second x against y, every third y.
  EXPECT_EQ(zvdotj1(x.data(), 2, y.data(), 5), 1 * -1 + 3 * -0.5 + 5 * 0 + 7 * -1 + 9 * -0.5);
  // With a y stride of 3, the indices 0, 3, 6 and 9 all have i mod 3 = 0, so every y term is -1.
  EXPECT_EQ(zvdotjj(x.data(), 2, y.data(), 3, 4), 1 * -1 + 3 * -1 + 5 * -1 + 7 * -1);
  // 1 + 2 + … + 11 = 66.
  EXPECT_EQ(zvsum(x.data(), 11), 66.0);
  // zvamx gives the largest absolute value: |-1| beats |-0.5| and 0.
  EXPECT_EQ(zvamx(y.data(), 11), 1.0);
}

TEST(VectorKernels, PackedRowProduct) {
  // [1; 2 3; 4 5 6]: row 1 with x = (1, 1, 1) is 2 + 3 + 5.
  const double S[6] = {1, 2, 3, 4, 5, 6};
  const double x[3] = {1, 1, 1};
  // S packs the lower triangle by rows, and row i starts at i(i+1)/2. Row 1 is S[1], S[2], then
  // element (2,1) = S[4], which gives 2 + 3 + 5.
  EXPECT_EQ(zvdots1(S + 1, 1, x, 3), 10.0);
  EXPECT_EQ(zvdots1(S + 0, 0, x, 3), 1 + 2 + 4);
  EXPECT_EQ(zvdots1(S + 3, 2, x, 3), 15.0);
  // i >= n is taken as n - 1.
  EXPECT_EQ(zvdots1(S + 3, 7, x, 3), 15.0);
}

TEST(VectorKernels, StridedMaximum) {
  const double x[6] = {-7, 100, 2, 100, -9, 100};
  // With stride 2 it reads -7, 2, -9, so the 100s at odd positions are skipped and the result is
  // 9.
  EXPECT_EQ(zvamxj(x, 2, 3), 9.0);
  // A count of zero or less still returns |x[0]|.
  EXPECT_EQ(zvamxj(x, 2, 0), 7.0);  // x[0] is always read
  EXPECT_EQ(zvamxj(x, 2, -1), 7.0);
}

TEST(VectorKernels, ScaledNorm) {
  const double a[2] = {3, 4};
  EXPECT_EQ(zvenorm(2, 1, a), 5.0);
  const double z[2] = {0, 0};
  EXPECT_EQ(zvenorm(2, 1, z), 0.0);
  const double s[4] = {3, 99, 4, 99};
  // Stride 2 reads 3 and 4 and skips the 99s.
  EXPECT_EQ(zvenorm(2, 2, s), 5.0);
  // No overflow or underflow in the squares.
  const double big[2] = {3e300, 4e300};
  // Squaring 4e300 would overflow, so an exact 5e300 shows the squares are taken after scaling.
  EXPECT_DOUBLE_EQ(zvenorm(2, 1, big), 5e300);
  const double tiny[2] = {3e-300, 4e-300};
  EXPECT_DOUBLE_EQ(zvenorm(2, 1, tiny), 5e-300);
  // An element negligible beside the largest adds nothing.
  const double mixed[2] = {1e20, 1.0};
  // 1e40 + 1 rounds back to 1e40, so the result is exactly 1e20.
  EXPECT_EQ(zvenorm(2, 1, mixed), 1e20);
}

TEST(VectorKernels, Scaling) {
  double x[3] = {1, 2, 3}, y[3] = {0, 0, 0};
  // zvscls writes a·x into its second argument, giving y = (2, 4, 6).
  zvscls(x, y, 3, 2.0);
  EXPECT_EQ(y[2], 6.0);
  // zvscl11 writes into its first argument, the reverse order from zvscls. Here y = -x.
  zvscl11(y, x, 3, -1.0);
  EXPECT_EQ(y[1], -2.0);
  zvscl11(x, x, 3, 3.0);  // in place
  EXPECT_EQ(x[0], 3.0);
  EXPECT_EQ(x[2], 9.0);
}

TEST(VectorKernels, AddMultiple) {
  double x[3] = {1, 2, 3};
  const double y[3] = {10, 20, 30};
  // This computes x += a·y: 1 + 0.5·10 = 6 and 3 + 0.5·30 = 18.
  zvxay11(x, y, 3, 0.5);
  EXPECT_EQ(x[0], 6.0);
  EXPECT_EQ(x[2], 18.0);
  zvxay11(x, x, 3, 1.0);  // same array: (1 + a) x
  EXPECT_EQ(x[0], 12.0);
  zvxay11(x, y, 3, 0.0);  // a = 0: nothing
  zvxay11(x, y, 0, 5.0);  // n = 0: nothing
  // x[1] went 2, then 12, then 24. Equality here shows that a = 0 and n = 0 left x alone.
  EXPECT_EQ(x[1], 2 * 12.0);

  double z[3] = {-1, -1, -1};
  const double a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
  zvaxpy(z, a, b, 3, 0.0);  // z != y, a = 0: copy y
  EXPECT_EQ(z[0], 1.0);
  EXPECT_EQ(z[2], 3.0);
  // This computes z = y + a·x with y as the second argument: 2 + 2·5 = 12.
  zvaxpy(z, a, b, 3, 2.0);
  EXPECT_EQ(z[1], 2.0 + 10.0);
  zvaxpy(z, z, b, 3, 0.0);  // z = y, a = 0: untouched
  EXPECT_EQ(z[1], 12.0);
  // 12 + 5 = 17.
  zvaxpy(z, z, b, 3, 1.0);
  EXPECT_EQ(z[1], 17.0);
  zvaxpy(z, a, b, 0, 1.0);
  // z[0] went 1, then 1 + 2·4 = 9, then 9 + 4 = 13. The count of zero changed nothing.
  EXPECT_EQ(z[0], 1.0 + 8.0 + 4.0);
}

TEST(Sscp, AddsWeightedOuterProducts) {
  double S[6] = {};
  const double x1[3] = {1, 2, 0};
  const double x2[3] = {0, 1, -1};
  // Weight times x x' is added into the packed lower triangle, and 1 reports that the row was
  // added.
  EXPECT_EQ(zscp(x1, 3, S, 1.0), 1);
  EXPECT_EQ(zscp(x2, 3, S, 2.0), 1);
  // x2 with weight 2 adds 2 to (1,1), -2 to (2,1) and 2 to (2,2). x1 adds 1, 2, 4 in the first
  // three slots.
  const double want[6] = {1, 2, 4 + 2, 0, 0 - 2, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(S[i], want[i]) << i;
}

TEST(Sscp, SkipsMissingAndZeroWeights) {
  double S[3] = {1, 2, 3};
  const double xm[2] = {1, missing()};
  const double xz[2] = {1, missing(0xFFFF410000000000ull)};  // a special missing value
  const double x[2] = {1, 1};
  // A missing element in x (either pattern), a weight of zero, or a missing weight returns 0 and
  // leaves S as it was.
  EXPECT_EQ(zscp(xm, 2, S, 1.0), 0);
  EXPECT_EQ(zscp(xz, 2, S, 1.0), 0);
  EXPECT_EQ(zscp(x, 2, S, 0.0), 0);
  EXPECT_EQ(zscp(x, 2, S, missing()), 0);
  EXPECT_EQ(S[0], 1.0);
  EXPECT_EQ(S[1], 2.0);
  EXPECT_EQ(S[2], 3.0);
}

// ---- matrix product ---------------------------------------------------------------

// op(M)(i, j) for M stored r x c by rows.
double op(const std::vector<double>& M, int r, int c, bool t, int i, int j) {
  // A row-major offset needs only the column count c, so r plays no part in the index.
  return t ? M[j * c + i] : M[i * c + j];
  (void)r;
}

TEST(MatrixProduct, AllTransposeCombinationsAgreeWithTheDefinition) {
  // The fixed seed makes every run draw the same matrices.
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  const int m = 5, k = 4, n = 3;
  for (int ta = 0; ta < 2; ++ta) {
    for (int tb = 0; tb < 2; ++tb) {
      for (int acc = 0; acc < 2; ++acc) {
        const int ra = ta ? k : m, ca = ta ? m : k;
        const int rb = tb ? n : k, cb = tb ? k : n;
        // A is stored ra × ca, so op(A) is m × k in both cases, and op(B) is k × n. R0 keeps R's
        // starting values for the accumulating case.
        std::vector<double> A(ra * ca), B(rb * cb), R(m * n), R0(m * n);
        for (auto& v : A) v = u(gen);
        for (auto& v : B) v = u(gen);
        for (auto& v : R) v = u(gen);
        R0 = R;
        // The dimensions passed are those of the stored matrices, not of op().
        ASSERT_EQ(hzmmultr(R.data(), acc, A.data(), ra, ca, ta, hzm_matrix{B.data(), rb, cb, tb}),
                  HZM_DONE);
        for (int i = 0; i < m; ++i) {
          for (int j = 0; j < n; ++j) {
            double s = acc ? R0[i * n + j] : 0.0;
            for (int l = 0; l < k; ++l) s += op(A, ra, ca, ta, i, l) * op(B, rb, cb, tb, l, j);
            EXPECT_NEAR(R[i * n + j], s, 1e-14) << ta << tb << acc << " " << i << "," << j;
          }
        }
      }
    }
  }
}

TEST(MatrixProduct, TransposedFactorTimesVector) {
  // A 2x3 with flag 1 (op(A) 3x2), B 1x2 with flag 1 (op(B) 2x1): R = A'B' (3x1).
  const double A[6] = {1, 2, 3, 4, 5, 6};
  const double B[2] = {10, 100};
  double R[3] = {-1, -1, -1};
  ASSERT_EQ(hzmmultr(R, 0, A, 2, 3, 1, hzm_matrix{B, 1, 2, 1}), HZM_DONE);
  EXPECT_EQ(R[0], 1 * 10 + 4 * 100);
  EXPECT_EQ(R[1], 2 * 10 + 5 * 100);
  EXPECT_EQ(R[2], 3 * 10 + 6 * 100);
}

TEST(MatrixProduct, ScalarOperands) {
  const double a[1] = {2.0};
  const double B[4] = {1, 2, 3, 4};
  double R[4] = {};
  ASSERT_EQ(hzmmultr(R, 0, a, 1, 1, 0, hzm_matrix{B, 2, 2, 0}), HZM_DONE);
  EXPECT_EQ(R[0], 2.0);
  EXPECT_EQ(R[3], 8.0);
  // Accumulating, and with B read transposed.
  ASSERT_EQ(hzmmultr(R, 1, a, 1, 1, 0, hzm_matrix{B, 2, 2, 1}), HZM_DONE);
  // With B transposed, R[1] adds 2·B'(0,1) = 2·3 to the earlier 4.
  EXPECT_EQ(R[1], 4.0 + 6.0);
  EXPECT_EQ(R[2], 6.0 + 4.0);
  // A single number on the right: R = b op(A), op(A) 3x2 read from a 2x3.
  const double A[6] = {1, 2, 3, 4, 5, 6};
  const double b[1] = {-1.0};
  double R2[6] = {};
  ASSERT_EQ(hzmmultr(R2, 0, A, 2, 3, 1, hzm_matrix{b, 1, 1, 0}), HZM_DONE);
  // op(A) = A' has rows (1,4), (2,5), (3,6). Scaling by -1 and storing by rows gives this.
  const double want[6] = {-1, -4, -2, -5, -3, -6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(R2[i], want[i]) << i;
}

TEST(MatrixProduct, MismatchIsReportedAndWritesNothing) {
  const double A[4] = {1, 2, 3, 4};
  const double B[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  double R[9];
  for (double& v : R) v = -7.0;
  // op(A) is 2 × 2 against a 3 × 3 B: the inner sizes 2 and 3 differ.
  EXPECT_EQ(hzmmultr(R, 0, A, 2, 2, 0, hzm_matrix{B, 3, 3, 0}), HZM_MISMATCH);
  for (double v : R) EXPECT_EQ(v, -7.0);
  // Zero rows, or a negative column count in B, gives HZM_EMPTY. A null data pointer gives
  // HZM_NO_DATA. None of the three writes R.
  EXPECT_EQ(hzmmultr(R, 0, A, 0, 2, 0, hzm_matrix{B, 3, 3, 0}), HZM_EMPTY);
  EXPECT_EQ(hzmmultr(R, 0, A, 2, 2, 0, hzm_matrix{B, 3, -1, 0}), HZM_EMPTY);
  EXPECT_EQ(hzmmultr(R, 0, nullptr, 2, 2, 0, hzm_matrix{B, 2, 2, 0}), HZM_NO_DATA);
  for (double v : R) EXPECT_EQ(v, -7.0);
}

TEST(MatrixProduct, ScalarMultipleByRowsAndTransposed) {
  // op(M) 2x3 from M stored 3x2 by rows.
  const double M[6] = {1, 2, 3, 4, 5, 6};
  double R[6];
  // Unlike hzmmultr, the sizes given here are those of op(M), 2 × 3, read from M stored 3 × 2.
  zsmultr(R, 0, M, 2, 3, 1, 10.0);
  const double want[6] = {10, 30, 50, 20, 40, 60};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(R[i], want[i]) << i;
  zsmultr(R, 1, M, 2, 3, 0, 1.0);
  // With accumulation on and scale 1, M is read as 2 × 3 and added: 10 + 1 = 11 and 60 + 6 = 66.
  EXPECT_EQ(R[0], 11.0);
  EXPECT_EQ(R[5], 66.0);
}

TEST(MatrixProduct, DescriptorLayout) {
  // The size is pinned at 32 bytes, so adding or widening a field of hzm_matrix breaks this test.
  EXPECT_EQ(sizeof(hzm_matrix), 32u);
}

}  // namespace
