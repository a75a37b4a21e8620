// Packed symmetric matrices: index, Cholesky row, products and quadratic forms.
#include "numeric/packed.h"

#include <cmath>

#include "numeric/vector.h"

namespace {

// Rows 0 .. i-1 hold 1 + 2 + ... + i values, so row i starts at i(i+1)/2; row 3 starts at 6.
inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

}  // namespace

int64_t zisub(int32_t i, int32_t j) {
  // Ordering the pair as (hi, lo) sends (i, j) and (j, i) to one slot: (1, 3) and (3, 1) both give
  // 6 + 1 = 7.
  const int64_t hi = i > j ? i : j;
  const int64_t lo = i > j ? j : i;
  return row_start(hi) + lo;
}

double zchol(int32_t i, double* L, double tol) {
  double* row_i = L + row_start(i);
  double r = 0.0;
  for (int32_t j = 0; j <= i; ++j) {
    const double* row_j = L + row_start(j);
    // Columns are done left to right, so the entries of row i before column j already hold factor
    // values when zinner reads them.
    r = row_i[j] - zinner(row_j, row_i, j);
    if (j < i) {
      // A zero pivot above leaves the column at 0: the row it belongs to was
      // not positive and contributes nothing.
      row_i[j] = row_j[j] == 0.0 ? 0.0 : r / row_j[j];
    } else {
      // A remainder at or below tol gives a zero diagonal, which the zero-pivot test above then
      // applies to column i of each later row.
      row_i[i] = r > tol ? std::sqrt(r) : 0.0;
    }
  }
  return r;
}

void zsymvec(const double* L, const double* x, double* y, int64_t n) {
  for (int64_t i = 0; i < n; ++i) y[i] = zvdot11(L + row_start(i), x, i + 1);
}

void zsymvecp(const double* L, const double* x, double* y, const int64_t* perm, int64_t n) {
  for (int64_t i = 0; i < n; ++i) y[perm[i]] = zvdot11(L + row_start(i), x, i + 1);
}

void zqform(const double* A, int64_t n, const double* X, int64_t k, double* R, double* work,
            int32_t accumulate) {
  if (k <= 0) return;
  if (k == 1) {
    double q = 0.0;
    for (int64_t j = 0; j < n; ++j) {
      const double* row = A + row_start(j);
      // Only the lower triangle is read, so each off-diagonal term a_jl x_l with l < j is doubled
      // and the diagonal is counted once.
      q += X[j] * (2.0 * zvdot11(row, X, j) + row[j] * X[j]);
    }
    R[0] = accumulate ? R[0] + q : q;
    return;
  }
  int64_t next = 0;
  for (int64_t c = 0; c < k; ++c) {
    const double* xc = X + c * n;
    for (int64_t i = 0; i < n; ++i) work[i] = zvdots1(A + row_start(i), i, xc, n);
    // R fills in packed order: column c adds entries (c, 0) .. (c, c), so k = 3 writes R[0] ..
    // R[5].
    for (int64_t d = 0; d <= c; ++d, ++next) {
      const double v = zvdot11(X + d * n, work, n);
      R[next] = accumulate ? R[next] + v : v;
    }
  }
}

void zmpscdr(double* R, const double* A, const double* D, const double* B, int64_t m, int64_t n) {
  int64_t next = 0;
  for (int64_t i = 0; i < m; ++i) {
    for (int64_t j = 0; j <= i; ++j, ++next) {
      double s = 0.0;
      for (int64_t k = 0; k < n; ++k) s += A[i + k * m] * D[k] * B[j + k * m];
      R[next] = s;
    }
  }
}
