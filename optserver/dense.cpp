// Small dense linear algebra for the Newton-type techniques: Cholesky
// factors and solves, symmetric eigen decomposition by Jacobi rotations, and
// the generalised inverse by sweeping.  Problems have a few dozen
// parameters, so plain O(n^3) loops serve.
#include <algorithm>
#include <cmath>

#include "optserver/internal.h"

namespace zopt {

// Factors column by column in place, writing L into the lower triangle and leaving the upper
// triangle untouched. For [[4,2],[2,3]]: L00=2, L10=1, then d=3-1=2, so L11=√2.
bool chol(double* A, int n) {
  const size_t nn = static_cast<size_t>(n);
  for (int j = 0; j < n; ++j) {
    double d = A[j * nn + j];
    for (int k = 0; k < j; ++k) d -= A[j * nn + k] * A[j * nn + k];
    // The negated test also rejects a NaN pivot.
    if (!(d > 0) || !std::isfinite(d)) return false;
    const double r = std::sqrt(d);
    A[j * nn + j] = r;
    for (int i = j + 1; i < n; ++i) {
      double s = A[i * nn + j];
      for (int k = 0; k < j; ++k) s -= A[i * nn + k] * A[j * nn + k];
      A[i * nn + j] = s / r;
    }
  }
  return true;
}

// Forward substitution solves L y = b into x, then back substitution solves L' x = y, reading L'
// as the column L[k][i].
void chol_solve(const double* L, int n, const double* b, double* x) {
  const size_t nn = static_cast<size_t>(n);
  for (int i = 0; i < n; ++i) {
    double s = b[i];
    for (int k = 0; k < i; ++k) s -= L[i * nn + k] * x[k];
    x[i] = s / L[i * nn + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = x[i];
    for (int k = i + 1; k < n; ++k) s -= L[k * nn + i] * x[k];
    x[i] = s / L[i * nn + i];
  }
}

// Cyclic Jacobi method (Golub and Van Loan 2013, algorithm 8.5.3, with the
// rotation of Rutishauser 1971).  A full orthonormal basis comes out even
// for repeated eigenvalues, which the trust-region step needs.
bool jacobi_eigen(double* A, int n, double* w, double* V) {
  const size_t nn = static_cast<size_t>(n);
  // Non-finite input is refused before any rotation.
  for (size_t i = 0; i < nn * nn; ++i)
    if (!std::isfinite(A[i])) return false;
  for (size_t i = 0; i < nn; ++i)
    for (size_t j = 0; j < nn; ++j) V[i * nn + j] = i == j ? 1.0 : 0.0;
  // After 100 sweeps the current diagonal is used as it stands, and the function still returns
  // true.
  constexpr int kSweeps = 100;
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    double off = 0, total = 0;
    for (size_t i = 0; i < nn; ++i)
      for (size_t j = 0; j < nn; ++j) {
        total += A[i * nn + j] * A[i * nn + j];
        if (i != j) off += A[i * nn + j] * A[i * nn + j];
      }
    // Stops once the off-diagonal squared mass is at most eps² of the total. off == 0 also ends
    // the loop for a zero matrix, where total is 0.
    if (off <= kEps * kEps * total || off == 0) break;
    for (size_t p = 0; p + 1 < nn; ++p)
      for (size_t q = p + 1; q < nn; ++q) {
        const double apq = A[p * nn + q];
        if (apq == 0) continue;
        // t is the smaller root of t² + 2θt - 1 = 0, which keeps the rotation angle within π/4.
        // For A=[[1,1],[1,1]]: θ=0, t=1, c=s=1/√2, and the rotation leaves diag(0,2).
        const double theta = (A[q * nn + q] - A[p * nn + p]) / (2 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        // The columns are rotated (A J), then the rows (J' A); V accumulates J, so its columns
        // become the eigenvectors.
        for (size_t k = 0; k < nn; ++k) {
          const double akp = A[k * nn + p], akq = A[k * nn + q];
          A[k * nn + p] = c * akp - s * akq;
          A[k * nn + q] = s * akp + c * akq;
        }
        for (size_t k = 0; k < nn; ++k) {
          const double apk = A[p * nn + k], aqk = A[q * nn + k];
          A[p * nn + k] = c * apk - s * aqk;
          A[q * nn + k] = s * apk + c * aqk;
        }
        for (size_t k = 0; k < nn; ++k) {
          const double vkp = V[k * nn + p], vkq = V[k * nn + q];
          V[k * nn + p] = c * vkp - s * vkq;
          V[k * nn + q] = s * vkp + c * vkq;
        }
      }
  }
  // Sort ascending, carrying the vectors (columns) along.
  std::vector<int> order(nn);
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  // A[i*(nn+1)] is the diagonal element i, and A itself stays unsorted.
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return A[static_cast<size_t>(a) * (nn + 1)] < A[static_cast<size_t>(b) * (nn + 1)]; });
  std::vector<double> Vs(nn * nn);
  for (size_t k = 0; k < nn; ++k) {
    const size_t src = static_cast<size_t>(order[k]);
    w[k] = A[src * (nn + 1)];
    for (size_t i = 0; i < nn; ++i) Vs[i * nn + k] = V[i * nn + src];
  }
  std::copy(Vs.begin(), Vs.end(), V);
  return true;
}

// The sweep operator on a packed symmetric matrix (Goodnight 1979): sweeping
// every pivot leaves the inverse; a pivot whose remainder is not above tol
// times its starting value is skipped and its row and column set to 0,
// which gives a g2-inverse of a singular matrix.
bool sweep_inverse(double* A, int n, double tol, std::vector<char>& singular) {
  const size_t nn = static_cast<size_t>(n);
  // Index into the row-wise packed lower triangle: (2,1) and (1,2) both map to 3+1=4.
  auto at = [](size_t i, size_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; };
  std::vector<double> start(nn);
  // Each pivot is judged against its own starting diagonal, not the value left by earlier sweeps.
  for (size_t k = 0; k < nn; ++k) start[k] = A[at(k, k)];
  double largest = 0;
  for (size_t k = 0; k < nn; ++k) largest = std::max(largest, std::fabs(start[k]));
  singular.assign(nn, 0);
  bool semidefinite = true;
  for (size_t k = 0; k < nn; ++k) {
    const double d = A[at(k, k)];
    const double scale = std::fabs(start[k]);
    // A pivot is skipped when it has fallen to tol times its start or below, or when its start was
    // zero. The negated test also catches NaN.
    if (!(d > tol * scale) || scale == 0) {
      // The negativity test uses the pivot's own scale, else the largest starting diagonal, else
      // 1.
      const double ref = scale > 0 ? scale : largest > 0 ? largest : 1.0;
      // A clearly negative pivot marks the matrix as not semidefinite, but sweeping continues.
      if (d < -tol * ref) semidefinite = false;
      singular[k] = 1;
      // As j runs over all n, at(k,j) reaches both the row and the column of k in packed storage.
      for (size_t j = 0; j < nn; ++j) A[at(k, j)] = 0;
      continue;
    }
    // Swept rows keep the sign convention that makes the result +inverse.
    for (size_t i = 0; i < nn; ++i) {
      if (i == k) continue;
      for (size_t j = 0; j <= i; ++j) {
        if (j == k) continue;
        // Only j <= i is updated, since packed storage holds one triangle. Row and column k are
        // still unswept here, so the update reads their old values.
        A[at(i, j)] -= A[at(i, k)] * A[at(k, j)] / d;
      }
    }
    for (size_t j = 0; j < nn; ++j)
      if (j != k) A[at(k, j)] /= d;
    // Sweeping every pivot leaves minus the inverse, so the final negation yields the inverse. A
    // 1x1 [4] becomes -1/4, then 0.25. Zeroed singular rows stay 0.
    A[at(k, k)] = -1 / d;
  }
  for (size_t i = 0; i < nn * (nn + 1) / 2; ++i) A[i] = -A[i];
  return semidefinite;
}

// Indices come out in ascending order, so index[k] maps reduced position k to the full parameter.
int gather(const std::vector<char>& free, int n, std::vector<int>& index) {
  index.clear();
  for (int i = 0; i < n; ++i)
    if (free[static_cast<size_t>(i)]) index.push_back(i);
  return static_cast<int>(index.size());
}

void reduce_matrix(const double* H, int n, const std::vector<int>& index, double* out) {
  const size_t m = index.size(), nn = static_cast<size_t>(n);
  // For example, index {0,2} of a 3x3 H picks H00, H02, H20 and H22.
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < m; ++j)
      out[i * m + j] = H[static_cast<size_t>(index[i]) * nn + static_cast<size_t>(index[j])];
}

void scatter(const std::vector<int>& index, const double* v, int n, double* d) {
  // Parameters outside index get 0, so fixed or held parameters do not move.
  std::fill(d, d + n, 0.0);
  for (size_t k = 0; k < index.size(); ++k) d[index[k]] = v[k];
}

double dot(const double* a, const double* b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

double norm2(const double* a, int n) { return std::sqrt(dot(a, a, n)); }

double chol_shifted(const double* A, int m, double* L) {
  const size_t mm = static_cast<size_t>(m);
  double largest = 0;
  for (size_t i = 0; i < mm; ++i) largest = std::max(largest, std::fabs(A[i * mm + i]));
  if (!std::isfinite(largest)) return -1;
  // The shifts tried are 0, beta, 2beta, 4beta and so on. With a largest diagonal of 50, beta =
  // 0.05, giving 0, 0.05, 0.1, 0.2 and so on.
  const double beta = 1e-3 * (largest > 0 ? largest : 1.0);
  double tau = 0;
  constexpr int kTries = 80;  // beta 2^80 exceeds any finite diagonal's scale
  for (int t = 0; t < kTries; ++t) {
    // Each try refactors a fresh copy of A, because chol overwrites its input.
    std::copy(A, A + mm * mm, L);
    for (size_t i = 0; i < mm; ++i) L[i * mm + i] += tau;
    if (chol(L, m)) return tau;
    tau = tau == 0 ? beta : 2 * tau;
  }
  return -1;
}

double newton_solve(const double* L, int m, const double* b, double* x) {
  chol_solve(L, m, b, x);
  // q is taken before the sign flip, so for b = g it is g'H^{-1}g, and x ends as the Newton step
  // -H^{-1}g.
  const double q = dot(b, x, m);
  for (int i = 0; i < m; ++i) x[i] = -x[i];
  return q;
}

double gconv2_measure(const std::vector<double>& g, const std::vector<int>& index, const double* HF,
                      double f) {
  if (f == 0 || index.empty()) return -1;
  const size_t m = index.size();
  double worst = -1;
  for (size_t k = 0; k < m; ++k) {
    // HF uses reduced positions, while g is indexed through index[k] in the full vector.
    const double h = HF[k * m + k];
    if (!(h > 0)) continue;
    // For example, g = 0.01, f = 4 and h = 1 give 0.01/2 = 0.005. Because worst starts at -1, the
    // result stays -1 when no diagonal is positive.
    worst = std::max(worst, std::fabs(g[static_cast<size_t>(index[k])]) / std::sqrt(std::fabs(f) * h));
  }
  return worst;
}

}  // namespace zopt
