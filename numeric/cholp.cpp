// Right-looking Cholesky factorisation of a packed symmetric matrix with
// symmetric diagonal pivoting (the largest remaining diagonal first, as in
// Higham 2002, section 10.3).  A pivot not above the tolerance is counted and
// its column left at 0, so a matrix that is not positive definite shows in
// the count instead of ending the factorisation.
#include <cmath>
#include <utility>

#include "numeric/repair.h"

namespace {

constexpr double kTiny = 2.225073858507202e-308;  // smallest normal double
constexpr double kTinyFactor = 10000.0;

// Packed index of (i, j) in either order.
inline int64_t at(int64_t i, int64_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

// Exchanges variables k < p of the packed symmetric matrix.
void swap_variables(double* A, int64_t n, int64_t k, int64_t p) {
  for (int64_t j = 0; j < k; ++j) std::swap(A[at(k, j)], A[at(p, j)]);
  for (int64_t j = k + 1; j < p; ++j) std::swap(A[at(j, k)], A[at(p, j)]);
  std::swap(A[at(k, k)], A[at(p, p)]);
  for (int64_t j = p + 1; j < n; ++j) std::swap(A[at(j, k)], A[at(j, p)]);
}

}  // namespace

int64_t zcholp(int64_t n, int64_t* perm, double* A, double tol) {
  if (n < 1 || !A) return 0;
  // A tolerance that cannot tell a pivot from rounding (or is NaN) is raised.
  if (!(tol >= kTiny)) tol = kTinyFactor * kTiny;
  if (perm)
    for (int64_t i = 0; i < n; ++i) perm[i] = i;
  int64_t count = 0;
  for (int64_t k = 0; k < n; ++k) {
    if (perm) {
      int64_t p = k;
      for (int64_t j = k + 1; j < n; ++j)
        if (A[at(j, j)] > A[at(p, p)]) p = j;
      if (p != k) {
        swap_variables(A, n, k, p);
        std::swap(perm[k], perm[p]);
      }
    }
    const double d = A[at(k, k)];
    if (d > tol) {
      const double r = std::sqrt(d);
      A[at(k, k)] = r;
      for (int64_t j = k + 1; j < n; ++j) A[at(j, k)] /= r;
      for (int64_t j = k + 1; j < n; ++j) {
        const double ajk = A[at(j, k)];
        for (int64_t i = k + 1; i <= j; ++i) A[at(j, i)] -= A[at(i, k)] * ajk;
      }
    } else {
      ++count;
      A[at(k, k)] = d < -tol ? d : 0.0;
      for (int64_t j = k + 1; j < n; ++j) A[at(j, k)] = 0.0;
    }
  }
  return count;
}
