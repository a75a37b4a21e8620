// Symmetric eigen-solver.  The steps translate EISPACK (B. T. Smith et al.,
// Matrix Eigensystem Routines, EISPACK Guide, 1976; B. S. Garbow et al.,
// Extension, 1977): TRED3 (Householder tridiagonalisation of a packed
// matrix), IMTQLV (implicit QL), TRIDIB (bisection on Sturm sequences),
// TINVIT (inverse iteration) and TRBAK3 (back-transformation).  The cluster
// step is a Householder QR with column pivoting in the manner of LINPACK's
// DQRDC (J. J. Dongarra et al., LINPACK Users' Guide, 1979).
//
// Every loop that iterates to convergence has a limit, and NaN or infinity
// anywhere in the input ends in a failure status instead of a loop.
#include "numeric/eigen.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "numeric/double_limits.h"
#include "numeric/eigen_hooks.h"
#include "numeric/vector.h"

// Level-2 and level-3 BLAS (Fortran calling convention, column-major).
extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, size_t, size_t);
void dtrmm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m,
            const int* n, const double* alpha, const double* a, const int* lda, double* b,
            const int* ldb, size_t, size_t, size_t, size_t);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy, size_t);
void dtrmv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a,
            const int* lda, double* x, const int* incx, size_t, size_t, size_t);
void dsymv_(const char* uplo, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy,
            size_t);
void dsyr2k_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
             const double* a, const int* lda, const double* b, const int* ldb, const double* beta,
             double* c, const int* ldc, size_t, size_t);
}

namespace {

constexpr double kEps = 1.110223024625157e-16;        // 2^-53
constexpr double kEps2 = 2.220446049250314e-16;       // bisection convergence
constexpr double kTiny = 2.225073858507202e-308;      // smallest normal double
constexpr double kSqrtTiny = 1.491668147e-154;        // sqrt of the underflow limit
constexpr double kSqrtEps = 1.053671212772351e-08;    // sqrt(eps)
using zok::numeric::kSqrtMaxDouble;

// Halving steps that take any finite interval down to adjacent doubles are
// fewer than 2100 (2^1024 down to 2^-1074); the limits only stop NaN.
constexpr int kBisectionLimit = 4096;
// Inverse iteration accepts any non-zero vector from pass 10 on; a vector
// still zero (or NaN) after this many passes is a failure.
constexpr int kInverseIterationLimit = 100;

// QL sweeps allowed per eigenvalue; only the test hook changes the limit of
// the eigenvalues from g_limited_from on.
constexpr int32_t kDefaultSweeps = 50;
std::atomic<int32_t> g_sweep_limit{kDefaultSweeps};
std::atomic<int32_t> g_limited_from{0};

inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

bool all_finite(const double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

}  // namespace

// ---- TRED3 -------------------------------------------------------------------

namespace {

// Below this order the level-1 loops are as fast as the blocked forms and
// need no scratch.
constexpr int32_t kBlockedFrom = 48;
constexpr int32_t kPanel = 32;  // reflectors per block

// Scratch of the blocked steps; null when the memory is not available, and
// the callers then take the unblocked path.
std::unique_ptr<double[]> scratch(int64_t count) {
  return std::unique_ptr<double[]>(new (std::nothrow) double[static_cast<size_t>(count)]);
}

void tred3_unblocked(int32_t n, double* A, double* T) {
  double* d = T;
  double* e = T + n;
  double* e2 = T + 2 * static_cast<int64_t>(n);
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t l = i;  // off-diagonal elements in row i
    double* row = A + row_start(i);
    double h = 0.0;
    double scale = 0.0;
    for (int32_t k = 0; k < l; ++k) {
      d[k] = row[k];
      scale += std::fabs(d[k]);
    }
    // A row whose scale is at the underflow limit is treated as already
    // reduced: dividing by it would overflow.
    if (l < 1 || !(scale > kTiny)) {
      e[i] = 0.0;
      e2[i] = 0.0;
    } else {
      for (int32_t k = 0; k < l; ++k) {
        d[k] /= scale;
        h += d[k] * d[k];
      }
      e2[i] = scale * scale * h;
      double f = d[l - 1];
      double g = -std::copysign(std::sqrt(h), f);
      e[i] = scale * g;
      h -= f * g;
      d[l - 1] = f - g;
      row[l - 1] = scale * d[l - 1];
      if (l > 1) {
        // p = A u / h over the part not yet reduced, then q = p - (u'p/2h) u.
        f = 0.0;
        for (int32_t j = 0; j < l; ++j) {
          e[j] = zvdots1(A + row_start(j), j, d, l) / h;
          f += e[j] * d[j];
        }
        const double hh = f / (h + h);
        for (int32_t j = 0; j < l; ++j) e[j] -= hh * d[j];
        // Reduced A = A - u q' - q u'.
        for (int32_t j = 0; j < l; ++j) {
          double* rj = A + row_start(j);
          zvxay11(rj, e, j + 1, -d[j]);
          zvxay11(rj, d, j + 1, -e[j]);
        }
      }
    }
    d[i] = row[i];
    row[i] = scale * std::sqrt(h);
  }
}

// TRED3 blocked in the manner of J. J. Dongarra, S. J. Hammarling and
// D. C. Sorensen, "Block reduction of matrices to condensed forms for
// eigenvalue computations", J. Comput. Appl. Math. 27 (1989): the rows are
// reduced a panel at a time, each row's reflection computed exactly as TRED3
// does (scaled by the sum of the absolute values of the row), while the
// rank-two updates of the panel are kept as V W' + W V' and applied to the
// part not yet reduced in one rank-2k product.  The matrix is worked on in
// full column-major storage a (its upper triangle: element (r, c), r <= c,
// is packed element (c, r)); the packed A receives TRED3's transformations.
void tred3_blocked(int32_t n, double* A, double* T, double* a, double* V, double* W) {
  double* d = T;
  double* e = T + n;
  double* e2 = T + 2 * static_cast<int64_t>(n);
  const int64_t ld = n;
  const int ldi = n;
  for (int64_t c = 0; c < n; ++c) std::memcpy(a + c * ld, A + row_start(c), sizeof(double) * (c + 1));
  const double one = 1.0, minus = -1.0, zero = 0.0;
  const int inc = 1;
  double tmp[kPanel];

  int32_t hi = n - 1;
  while (hi >= 1) {
    const int32_t lo = hi - kPanel + 1 > 1 ? hi - kPanel + 1 : 1;
    for (int32_t c = hi; c >= lo; --c) {
      const int kk = hi - c;  // panel columns done so far
      double* col = a + c * ld;
      if (kk > 0) {
        // Column c (rows 0 .. c) with the panel's updates so far.
        const int rows = c + 1;
        dgemv_("N", &rows, &kk, &minus, V, &ldi, W + c, &ldi, &one, col, &inc, 1);
        dgemv_("N", &rows, &kk, &minus, W, &ldi, V + c, &ldi, &one, col, &inc, 1);
      }
      const int32_t l = c;
      double* row = A + row_start(c);
      double* v = V + kk * ld;
      double* q = W + kk * ld;
      double scale = 0.0;
      for (int32_t k = 0; k < l; ++k) scale += std::fabs(col[k]);
      double hh = 0.0;
      if (!(scale > kTiny)) {
        e[c] = 0.0;
        e2[c] = 0.0;
        for (int32_t k = 0; k < l; ++k) row[k] = col[k];
        for (int32_t k = 0; k < l; ++k) v[k] = q[k] = 0.0;
      } else {
        double h = 0.0;
        for (int32_t k = 0; k < l; ++k) {
          v[k] = col[k] / scale;
          h += v[k] * v[k];
        }
        e2[c] = scale * scale * h;
        const double f = v[l - 1];
        const double g = -std::copysign(std::sqrt(h), f);
        e[c] = scale * g;
        h -= f * g;
        v[l - 1] = f - g;
        for (int32_t k = 0; k < l - 1; ++k) row[k] = col[k];
        row[l - 1] = scale * v[l - 1];
        hh = scale * std::sqrt(h);
        // The reflection is I - v v' with v = (scaled u) / hh, |v|^2 = 2.
        const double inv = 1.0 / std::sqrt(h);
        for (int32_t k = 0; k < l; ++k) v[k] *= inv;
        // q = A v - (v'A v / 2) v, A the part not yet reduced with the
        // panel's updates taken into account.
        const int li = l;
        dsymv_("U", &li, &one, a, &ldi, v, &inc, &zero, q, &inc, 1);
        if (kk > 0) {
          dgemv_("T", &li, &kk, &one, W, &ldi, v, &inc, &zero, tmp, &inc, 1);
          dgemv_("N", &li, &kk, &minus, V, &ldi, tmp, &inc, &one, q, &inc, 1);
          dgemv_("T", &li, &kk, &one, V, &ldi, v, &inc, &zero, tmp, &inc, 1);
          dgemv_("N", &li, &kk, &minus, W, &ldi, tmp, &inc, &one, q, &inc, 1);
        }
        double vq = 0.0;
        for (int32_t k = 0; k < l; ++k) vq += v[k] * q[k];
        const double half = 0.5 * vq;
        for (int32_t k = 0; k < l; ++k) q[k] -= half * v[k];
      }
      d[c] = col[c];
      row[c] = hh;
    }
    // The part not yet reduced (at least row 0): a -= V W' + W V'.
    const int rows = lo;
    const int k = hi - lo + 1;
    dsyr2k_("U", "N", &rows, &k, &minus, V, &ldi, W, &ldi, &one, a, &ldi, 1, 1);
    hi = lo - 1;
  }
  d[0] = a[0];
  A[0] = 0.0;  // TRED3 leaves scale * sqrt(h) = 0 for the first row
  e[0] = 0.0;
  e2[0] = 0.0;
}

}  // namespace

void ztred3(int32_t n, double* A, double* T) {
  if (n >= kBlockedFrom) {
    const int64_t nn = n;
    auto buf = scratch(nn * nn + 2 * nn * kPanel);
    if (buf) {
      tred3_blocked(n, A, T, buf.get(), buf.get() + nn * nn, buf.get() + nn * nn + nn * kPanel);
      return;
    }
  }
  tred3_unblocked(n, A, T);
}

// ---- IMTQLV ------------------------------------------------------------------

int32_t zimtqlv(int32_t n, double* T, double* w, int32_t* tags, double* rv1) {
  if (n < 1) return 0;
  const double* d = T;
  const double* e = T + n;
  double* e2 = T + 2 * static_cast<int64_t>(n);
  for (int32_t i = 0; i < n; ++i) {
    w[i] = d[i];
    if (i >= 1) rv1[i - 1] = e[i];
  }
  rv1[n - 1] = 0.0;
  e2[0] = 0.0;
  int32_t k = -1;  // last split
  int32_t tag = 0;
  const int32_t limit = g_sweep_limit.load(std::memory_order_relaxed);
  const int32_t limited_from = g_limited_from.load(std::memory_order_relaxed);

  for (int32_t l = 0; l < n; ++l) {
    int j = 0;
    for (;;) {
      // a. Look for a negligible subdiagonal element.
      int32_t m = l;
      for (;; ++m) {
        if (m == n - 1) {
          if (m > k) {
            k = m;
            ++tag;
          }
          break;
        }
        const double r = std::fabs(rv1[m]);
        if (r <= kEps * (std::fabs(w[m]) + std::fabs(w[m + 1])) || r <= kSqrtTiny) {
          if (m > k) {
            e2[m + 1] = 0.0;
            k = m;
            ++tag;
          }
          break;
        }
        // An element whose square underflowed is a split for the vectors.
        if (e2[m + 1] == 0.0) {
          k = m;
          ++tag;
          break;
        }
      }
      double p = w[l];
      if (m == l) break;
      if (j >= (l >= limited_from ? limit : kDefaultSweeps)) return -(l + 1);
      ++j;

      // d. One implicit QL sweep with the Wilkinson-type shift.
      double g = (w[l + 1] - p) / (2.0 * rv1[l]);
      double r = std::fabs(g) > 1.0 ? std::fabs(g) * std::sqrt(1.0 + (1.0 / g) * (1.0 / g))
                                    : std::sqrt(g * g + 1.0);
      g = w[m] - p + (g >= 0 ? rv1[l] / (g + r) : rv1[l] / (g - r));
      double s = 1.0, c = 1.0;
      p = 0.0;
      for (int32_t i = m - 1; i >= l; --i) {
        const double f = s * rv1[i];
        const double b = c * rv1[i];
        if (std::fabs(g) > std::fabs(f)) {
          s = std::fabs(g) <= kTiny ? 0.0 : f / g;
          r = std::sqrt(s * s + 1.0);
          rv1[i + 1] = g * r;
          c = 1.0 / r;
          s *= c;
        } else {
          c = std::fabs(f) <= kTiny ? 0.0 : g / f;
          r = std::sqrt(c * c + 1.0);
          rv1[i + 1] = f * r;
          s = 1.0 / r;
          c *= s;
        }
        g = w[i + 1] - p;
        r = (w[i] - g) * s + 2.0 * c * b;
        p = s * r;
        w[i + 1] = g + p;
        g = c * r - b;
      }
      const bool stalled = std::fabs(p) <= kTiny && std::fabs(rv1[l] - g) <= kTiny;
      w[l] -= p;
      rv1[l] = g;
      rv1[m] = 0.0;
      if (!stalled) continue;

      // e. A sweep that changes nothing: accept rv1[l] as negligible when it
      // is tiny beside w[l], otherwise give up on this eigenvalue.
      if (std::fabs(rv1[l]) > kSqrtTiny &&
          (std::fabs(w[l]) > kEps || std::fabs(rv1[l]) > kSqrtEps * std::fabs(w[l])))
        return -(l + 1);
      if (l > k) {
        if (l < n - 1) e2[l + 1] = 0.0;
        k = l;
        ++tag;
      }
      break;
    }

    // f. Insert w[l] into the descending list; equal entries stay ahead.
    const double p = w[l];
    int32_t i = l;
    for (; i >= 1 && p > w[i - 1]; --i) {
      w[i] = w[i - 1];
      tags[i] = tags[i - 1];
    }
    w[i] = p;
    tags[i] = tag;
    e2[0] = 2.0;
  }
  return 0;
}

// ---- TRIDIB ------------------------------------------------------------------

int32_t sturm(const zbisect_range* r, double x) {
  int32_t s = r->p - 1;
  double u = 1.0;
  for (int32_t i = r->p; i <= r->q; ++i) {
    const double v = u == 0.0 ? std::fabs(r->e[i - 1]) / kEps : r->e2[i - 1] / u;
    u = r->d[i - 1] - x - v;
    if (u < 0.0) ++s;
  }
  return s;
}

void gersch(const zbisect_range* r, double* lower, double* upper, int32_t n) {
  double lo = r->d[r->p - 1];
  double hi = lo;
  double u0 = 0.0;
  for (int32_t i = r->p; i <= r->q; ++i) {
    const double u = i == n ? 0.0 : std::fabs(r->e[i]);
    const double di = r->d[i - 1];
    if (di - (u0 + u) < lo) lo = di - (u0 + u);
    if (di + u0 + u > hi) hi = di + u0 + u;
    u0 = u;
  }
  *lower = lo;
  *upper = hi;
}

double cut(zbisect_range* r, int32_t k, double a, double b) {
  for (int it = 0; it < kBisectionLimit; ++it) {
    const double x = (a + b) * 0.5;
    const int32_t s = sturm(r, x);
    if (x <= a || x >= b) {
      r->collapse = s;
      return x;
    }
    if (s < k) {
      a = x;
    } else if (s > k) {
      b = x;
    } else {
      return x;
    }
  }
  r->collapse = -2;
  return (a + b) * 0.5;
}

int32_t zbisect(int32_t n, int32_t m, double* T, double* w, int32_t* tags, double* rv, double eps1) {
  if (n < 1 || m == 0) return 0;
  if (m > n) m = n;
  if (m < -n) m = -n;
  const double* d = T;
  const double* e = T + n;
  double* e2 = T + 2 * static_cast<int64_t>(n);
  // NaN or infinity would leave the Sturm counts meaningless.
  if (!all_finite(d, n) || !all_finite(e + 1, n - 1)) return 0;
  // Ranks count from 1 at the smallest eigenvalue; rv4 and rv5 (lower and
  // upper ends of each rank's interval) are indexed by rank.
  auto rv4 = [rv](int32_t i) -> double& { return rv[i - 1]; };
  auto rv5 = [rv, n](int32_t i) -> double& { return rv[n + i - 1]; };

  int32_t m11 = m > 0 ? n - m + 1 : 1;
  int32_t m22 = m > 0 ? n : -m;

  e2[0] = 0.0;
  for (int32_t i = 2; i <= n; ++i)
    if (std::fabs(e[i - 1]) <= kEps * (std::fabs(d[i - 1]) + std::fabs(d[i - 2]))) e2[i - 1] = 0.0;

  zbisect_range range{1, n, -1, d, e, e2};
  double xu, x0;
  gersch(&range, &xu, &x0, n);
  double x1 = std::fmax(std::fabs(xu), std::fabs(x0)) * kEps * n;
  xu -= x1;
  x0 += x1;
  if (!std::isfinite(xu) || !std::isfinite(x0) || !std::isfinite(x1)) return 0;

  // An interval holding exactly the wanted ranks; a cluster straddling a
  // boundary rank makes the cut collapse and is taken whole.
  if (m11 > 1) {
    range.collapse = -1;
    xu = cut(&range, m11 - 1, xu, x0);
    if (range.collapse == -2) return 0;
    if (range.collapse != -1) {
      xu -= x1;
      m11 = sturm(&range, xu) + 1;
    }
  }
  if (m22 < n) {
    range.collapse = -1;
    x0 = cut(&range, m22, xu, x0);
    if (range.collapse == -2) return 0;
    if (range.collapse != -1) {
      x0 += x1;
      m22 = sturm(&range, x0);
    }
  }
  const int32_t count = m22 - m11 + 1;
  if (count < 1) return 0;

  int32_t placed = 0;
  int32_t tag = 0;
  int32_t q = 0;
  while (placed < count && q < n) {
    ++tag;
    const int32_t p = q + 1;
    for (q = p; q < n && e2[q] != 0.0; ++q) {
    }
    int32_t m1, m2;
    if (p == q) {
      if (!(xu <= d[p - 1] && d[p - 1] <= x0)) continue;
      m1 = m2 = p;
      rv5(p) = d[p - 1];
    } else {
      range.p = p;
      range.q = q;
      double lo, hi;
      gersch(&range, &lo, &hi, n);
      const double big = std::fmax(std::fabs(lo), std::fabs(hi));
      const double tol = eps1 > 0 ? eps1 : kEps * big;
      const double xb = kEps * big * (q - p + 1);
      const double lb = std::fmax(xu, lo - xb);
      const double ub = std::fmin(x0, hi + xb);
      m1 = sturm(&range, lb) + 1;
      m2 = sturm(&range, ub);
      if (m1 > m2) continue;
      for (int32_t i = m1; i <= m2; ++i) {
        rv4(i) = lb;
        rv5(i) = ub;
      }
      double b = ub;
      for (int32_t k = m2; k >= m1; --k) {
        double a = lb;
        for (int32_t i = k; i >= m1; --i) {
          if (rv4(i) > lb) {
            a = rv4(i);
            break;
          }
        }
        if (rv5(k) < b) b = rv5(k);
        for (int it = 0; it < kBisectionLimit && b - a > kEps2 * (std::fabs(a) + std::fabs(b)) + tol;
             ++it) {
          const double x = (a + b) * 0.5;
          if (x <= a || x >= b) break;  // adjacent doubles: nothing left to halve
          const int32_t s = sturm(&range, x);
          if (s >= k) {
            b = x;
          } else {
            a = x;
            if (s < m1) {
              rv4(m1) = x;
            } else {
              rv4(s + 1) = x;
              if (rv5(s) > x) rv5(s) = x;
            }
          }
        }
        rv5(k) = a < 0.0 && 0.0 < b ? 0.0 : (a + b) * 0.5;
      }
    }
    // Merge the block's eigenvalues (ascending) into w (TRIDIB's merge: an
    // eigenvalue equal to one already placed goes after it).
    if (m2 - m1 + 1 > n - placed) m2 = m1 + (n - placed) - 1;
    const int32_t s = placed;
    placed += m2 - m1 + 1;
    int32_t j = 1;
    int32_t k = m1;
    for (int32_t l = 1; l <= placed; ++l) {
      if (j <= s) {
        if (k > m2) break;
        if (rv5(k) >= w[l - 1]) {
          ++j;
          continue;
        }
        for (int32_t i = l + s - j; i >= l; --i) {
          w[i] = w[i - 1];
          tags[i] = tags[i - 1];
        }
      }
      w[l - 1] = rv5(k);
      tags[l - 1] = tag;
      ++k;
    }
  }

  if (m > 0) {
    for (int32_t i = 0, j = placed - 1; i < j; ++i, --j) {
      std::swap(w[i], w[j]);
      std::swap(tags[i], tags[j]);
    }
    e2[0] = 2.0;
  }
  return placed;
}

// ---- TINVIT ------------------------------------------------------------------

namespace {

// Eigenvectors from inverse iteration whose eigenvalues are further apart than
// this multiple of the block's largest absolute row sum (a bound on its norm)
// are orthogonal to a few units of rounding already: the component of one
// along the other is bounded by the residual over the gap.
constexpr double kBand = 0.25;

// Gram-Schmidt of the vectors Z[first .. last-1] (rows p .. p+len-1, the
// rest 0), each against the earlier ones whose eigenvalues lie within band of
// its own, a panel at a time: the panel is projected off the vectors before
// it by two matrix products, then each of its vectors off the panel's earlier
// ones by two matrix-vector products; every vector ends with unit length.  w
// is descending over the run.  The inputs are eigenvectors from inverse
// iteration, already orthogonal to the order of the rounding over the
// eigenvalue gap, so one classical pass keeps the orthogonality at the
// rounding level (L. Giraud, J. Langou and M. Rozloznik, "The loss of
// orthogonality in the Gram-Schmidt orthogonalization process", Comput. Math.
// Appl. 50 (2005)).
void orthogonalise_run(int32_t n, int32_t p, int32_t len, int32_t first, int32_t last, double* Z,
                       const double* w, double band, double* work) {
  const int64_t nn = n;
  const int ld = n;
  const int rows = len;
  const double one = 1.0, minus = -1.0, zero = 0.0;
  for (int32_t b0 = first; b0 < last; b0 += kPanel) {
    const int32_t b1 = b0 + kPanel < last ? b0 + kPanel : last;
    const int k = b1 - b0;
    double* Y = Z + b0 * nn + p;
    int32_t j0 = b0;
    while (j0 > first && std::fabs(w[j0 - 1] - w[b1 - 1]) < band) --j0;
    const int before = b0 - j0;
    if (before > 0) {
      const double* Q = Z + j0 * nn + p;
      dgemm_("T", "N", &before, &k, &rows, &one, Q, &ld, Y, &ld, &zero, work, &before, 1, 1);
      dgemm_("N", "N", &rows, &k, &before, &minus, Q, &ld, work, &before, &one, Y, &ld, 1, 1);
    }
    for (int32_t c = b0; c < b1; ++c) {
      double* z = Z + c * nn + p;
      const int earlier = c - b0;
      if (earlier > 0) {
        const int inc = 1;
        dgemv_("T", &rows, &earlier, &one, Y, &ld, z, &inc, &zero, work, &inc, 1);
        dgemv_("N", &rows, &earlier, &minus, Y, &ld, work, &inc, &one, z, &inc, 1);
      }
      const double norm = std::sqrt(zinner(z, z, len));
      if (norm > 0.0) {
        const double inv = 1.0 / norm;
        for (int32_t i = 0; i < len; ++i) z[i] *= inv;
      }
    }
  }
}

}  // namespace

// TINVIT with two additions.  An accepted vector gets one more pass of the
// iteration (as in the inverse iteration of E. R. Jessup and I. C. F. Ipsen,
// "Improving the accuracy of inverse iteration", SIAM J. Sci. Stat. Comput.
// 13 (1992)): the acceptance test only bounds the residual by eps4, n times
// the rounding of the matrix, and the extra pass takes it to the rounding of
// the eigenvalue.  And when the matrix is one block with more than kPanel
// vectors asked, a vector is orthogonalised inside the iteration only
// against the earlier vectors of its group whose eigenvalues lie within
// 1e-3 of the largest row sum of the block (those that the iteration could
// not separate from it); the rest of the group within kBand is taken off
// afterwards by orthogonalise_run, with matrix products.
int32_t ztinvit(int32_t n, int32_t m, double* T, const double* w, int32_t* tags, double* Z,
                double* rv) {
  if (n < 1 || m < 1) return 0;
  const int64_t nn = n;
  std::memset(Z, 0, sizeof(double) * static_cast<size_t>(m) * static_cast<size_t>(n));
  const double* d = T;
  const double* e = T + nn;
  const double* e2 = T + 2 * nn;
  if (!all_finite(d, nn) || !all_finite(e + 1, nn - 1) || !all_finite(w, m)) return ZEIG_NO_VECTOR;
  const double order = 1.0 - e2[0];
  if (n == 1) tags[0] = 1;
  double* rv1 = rv;
  double* rv2 = rv + nn;
  double* rv3 = rv + 2 * nn;
  double* rv4 = rv + 3 * nn;
  double* rv6 = rv + 4 * nn;

  // One block holding every row: the vectors of a group are consecutive and
  // the later orthogonalisation can work on them as a matrix.
  bool one_block = m > kPanel;
  for (int32_t i = 1; one_block && i < n; ++i)
    if (e2[i] == 0.0) one_block = false;
  std::unique_ptr<double[]> panel;
  if (one_block) {
    panel = scratch(static_cast<int64_t>(m) * kPanel);
    if (!panel) one_block = false;
  }
  // The back substitution is a chain of dependent operations: with the rows
  // of the triangular factor divided by their pivots beforehand, each step
  // is a product and a difference instead of two of each and a quotient.
  // Without the memory the quotients are taken.
  std::unique_ptr<double[]> scaled_rows;
  if (n >= kBlockedFrom) scaled_rows = scratch(3 * nn);
  double* rinv = scaled_rows.get();
  double* rv2s = rinv ? rinv + nn : nullptr;
  double* rv3s = rinv ? rinv + 2 * nn : nullptr;

  int32_t status = 0;
  int32_t q = -1;
  int32_t tag = 0;
  do {
    const int32_t p = q + 1;
    for (q = p; q < n - 1 && e2[q + 1] != 0.0; ++q) {
    }
    ++tag;
    const int32_t len = q - p + 1;
    bool first = true;
    int32_t s = p;
    int32_t group = 0;
    int32_t run_start = 0;  // first vector of the current group (one_block)
    double x0 = 0.0;
    double eps2 = 0.0, eps3 = 0.0, eps4 = 0.0, uk = 0.0, near = 0.0, band = 0.0;

    for (int32_t r = 0; r < m; ++r) {
      if (tags[r] != tag) continue;
      double* z = Z + r * nn;
      double x1 = w[r];
      if (p == q) {
        z[p] = 1.0;
        x0 = x1;
        continue;
      }
      if (first) {
        // Grouping criterion, zero-pivot replacement and starting size.
        double norm = std::fabs(d[p]);
        double rowmax = 0.0;
        for (int32_t i = p; i <= q; ++i) {
          if (i > p) norm += std::fabs(d[i]) + std::fabs(e[i]);
          const double rs = std::fabs(d[i]) + (i > p ? std::fabs(e[i]) : 0.0) +
                            (i < q ? std::fabs(e[i + 1]) : 0.0);
          if (rs > rowmax) rowmax = rs;
        }
        eps2 = 1.0e-3 * norm;
        eps3 = kEps * norm;
        eps4 = len * eps3;
        uk = eps4 / std::sqrt(static_cast<double>(len));
        near = 1.0e-3 * rowmax;
        band = kBand * rowmax;
        s = p;
        first = false;
        group = 0;
        run_start = r;
      } else if (std::fabs(x1 - x0) >= eps2) {
        if (one_block && r - run_start > 1) orthogonalise_run(n, p, len, run_start, r, Z, w, band, panel.get());
        group = 0;
        run_start = r;
      } else {
        ++group;
        if (order * (x1 - x0) <= 0.0) x1 = x0 + order * eps3;
      }
      // Earlier vectors of the group to orthogonalise against inside the
      // iteration: all of them, or with one_block those near w[r].
      int32_t inside = group;
      if (one_block) {
        inside = 0;
        while (inside < group && std::fabs(w[r] - w[r - inside - 1]) < near) ++inside;
      }

      // Elimination with interchanges of T - x1 I; the starting vector is uk.
      double u = 0.0, v = 0.0;
      for (int32_t i = p; i <= q; ++i) {
        rv6[i] = uk;
        if (i == p) {
          u = d[i] - x1;
          if (i != q) v = e[i + 1];
          continue;
        }
        if (std::fabs(e[i]) >= std::fabs(u)) {
          const double xu = u / e[i];
          rv4[i] = xu;
          rv1[i - 1] = e[i];
          rv2[i - 1] = d[i] - x1;
          rv3[i - 1] = i != q ? e[i + 1] : 0.0;
          u = v - xu * rv2[i - 1];
          v = -xu * rv3[i - 1];
        } else {
          const double xu = e[i] / u;
          rv4[i] = xu;
          rv1[i - 1] = u;
          rv2[i - 1] = v;
          rv3[i - 1] = 0.0;
          u = d[i] - x1 - xu * v;
          if (i != q) v = e[i + 1];
        }
      }
      if (u == 0.0) u = eps3;
      rv1[q] = u;
      rv2[q] = 0.0;
      rv3[q] = 0.0;
      if (rinv)
        for (int32_t i = p; i <= q; ++i) {
          rinv[i] = 1.0 / rv1[i];
          rv2s[i] = rv2[i] * rinv[i];
          rv3s[i] = rv3[i] * rinv[i];
        }

      // The accepted vector is kept in z while the extra pass runs.
      bool accepted = false;
      bool refined = false;
      for (int its = 1; its <= kInverseIterationLimit; ++its) {
        // Back substitution.
        u = 0.0;
        v = 0.0;
        if (rinv) {
          for (int32_t i = q; i >= p; --i) {
            rv6[i] = (rv6[i] * rinv[i] - v * rv3s[i]) - u * rv2s[i];
            v = u;
            u = rv6[i];
          }
        } else {
          for (int32_t i = q; i >= p; --i) {
            rv6[i] = (rv6[i] - u * rv2[i] - v * rv3[i]) / rv1[i];
            v = u;
            u = rv6[i];
          }
        }
        // Orthogonalise against the earlier vectors of the group.
        int32_t j = r;
        for (int32_t jj = 0; jj < inside; ++jj) {
          do {
            --j;
          } while (tags[j] != tag);
          const double* zj = Z + j * nn + p;
          const double xu = zinner(rv6 + p, zj, len);
          zvaxpy(rv6 + p, rv6 + p, zj, len, -xu);
        }
        double norm = 0.0;
        for (int32_t i = p; i <= q; ++i) norm += std::fabs(rv6[i]);

        if (accepted) {
          refined = norm > 0.0 && std::isfinite(norm);
          break;
        }
        if (norm >= 1.0) {
          accepted = true;
        } else if (its >= 3 && norm >= 0.01) {
          accepted = true;
          if (status > ZEIG_WEAK1) status = ZEIG_WEAK1;
        } else if (its >= 10 && norm >= 1.0e-4) {
          accepted = true;
          if (status > ZEIG_WEAK2) status = ZEIG_WEAK2;
        } else if (its >= 10 && norm > 0.0) {
          accepted = true;
          if (status > ZEIG_WEAK3) status = ZEIG_WEAK3;
        }
        if (accepted) std::memcpy(z + p, rv6 + p, sizeof(double) * static_cast<size_t>(len));

        // A new right-hand side: a unit pulse when the vector vanished,
        // otherwise the vector scaled back to eps4.
        if (norm == 0.0) {
          rv6[s] = eps4;
          s = s + 1 > q ? p : s + 1;
        } else {
          const double xu = eps4 / norm;
          for (int32_t i = p; i <= q; ++i) rv6[i] *= xu;
        }
        for (int32_t i = p + 1; i <= q; ++i) {
          u = rv6[i];
          // rv1[i-1] = e[i] records a row interchange of the elimination.
          if (rv1[i - 1] == e[i]) {
            u = rv6[i - 1];
            rv6[i - 1] = rv6[i];
          }
          rv6[i] = u - rv4[i] * rv6[i - 1];
        }
      }

      if (!accepted) {
        status = ZEIG_NO_VECTOR;
        z[p] = 1.0;
      } else {
        double* y = refined ? rv6 + p : z + p;
        const double big = zvamx(y, len);
        if (big > kSqrtMaxDouble / std::sqrt(static_cast<double>(len)))
          for (int32_t i = 0; i < len; ++i) y[i] /= big;
        const double xu = 1.0 / std::sqrt(zinner(y, y, len));
        for (int32_t i = 0; i < len; ++i) z[p + i] = y[i] * xu;
      }
      x0 = x1;
    }
    if (one_block && !first && m - run_start > 1)
      orthogonalise_run(n, p, len, run_start, m, Z, w, band, panel.get());
  } while (q < n - 1);
  return status;
}

// ---- TRBAK3 ------------------------------------------------------------------

namespace {

void trbak3_unblocked(int32_t n, int32_t m, const double* A, double* Z) {
  for (int32_t i = 1; i < n; ++i) {
    const double* row = A + row_start(i);
    const double h = row[i];
    if (!(std::fabs(h) > kSqrtTiny)) continue;
    for (int32_t j = 0; j < m; ++j) {
      double* z = Z + static_cast<int64_t>(j) * n;
      // Dividing twice avoids underflow of h*h.
      const double s = (zinner(row, z, i) / h) / h;
      zvaxpy(z, z, row, i, -s);
    }
  }
}

// TRBAK3 blocked: the reflections of rows i0 .. i0+k-1 (H_i = I - v v',
// v = row i / its diagonal) are applied at once as I - V T' V', T the upper
// triangular factor of H_i0 ... H_i0+k-1 = I - V T V' (the compact WY form of
// R. Schreiber and C. Van Loan, "A storage-efficient WY representation for
// products of Householder transformations", SIAM J. Sci. Stat. Comput. 10
// (1989)).  The vectors are applied in TRBAK3's order, H_i0 first.
void trbak3_blocked(int32_t n, int32_t m, const double* A, double* Z, double* V, double* Tf,
                    double* W) {
  const int ldz = n;
  const int ldt = kPanel;
  const double one = 1.0, minus = -1.0, zero = 0.0;
  const int inc = 1;
  const int mi = m;
  for (int32_t i0 = 1; i0 < n; i0 += kPanel) {
    const int32_t i1 = i0 + kPanel < n ? i0 + kPanel : n;
    const int k = i1 - i0;
    const int rows = i1 - 1;  // rows 0 .. i1-2 are touched
    const int ldv = rows;
    for (int j = 0; j < k; ++j) {
      const int32_t i = i0 + j;
      const double* row = A + row_start(i);
      const double h = row[i];
      double* v = V + static_cast<int64_t>(j) * ldv;
      double* t = Tf + static_cast<int64_t>(j) * ldt;
      if (std::fabs(h) > kSqrtTiny) {
        const double inv = 1.0 / h;
        for (int32_t r = 0; r < i; ++r) v[r] = row[r] * inv;
        t[j] = 1.0;
      } else {
        for (int32_t r = 0; r < i; ++r) v[r] = 0.0;
        t[j] = 0.0;
      }
      for (int32_t r = i; r < rows; ++r) v[r] = 0.0;
      if (j > 0) {
        // T(0:j, j) = -T(0:j, 0:j) V(:, 0:j)' v_j (t_j = 1).
        dgemv_("T", &rows, &j, &one, V, &ldv, v, &inc, &zero, t, &inc, 1);
        dtrmv_("U", "N", "N", &j, Tf, &ldt, t, &inc, 1, 1, 1);
        const double tau = -t[j];
        for (int r = 0; r < j; ++r) t[r] *= tau;
      }
    }
    // Z(0:rows, :) -= V T' V' Z(0:rows, :).
    dgemm_("T", "N", &k, &mi, &rows, &one, V, &ldv, Z, &ldz, &zero, W, &k, 1, 1);
    dtrmm_("L", "U", "T", "N", &k, &mi, &one, Tf, &ldt, W, &k, 1, 1, 1, 1);
    dgemm_("N", "N", &rows, &mi, &k, &minus, V, &ldv, W, &k, &one, Z, &ldz, 1, 1);
  }
}

}  // namespace

void ztrbak3(int32_t n, int32_t m, const double* A, double* Z) {
  if (m < 1 || n <= 1) return;
  if (n >= kBlockedFrom) {
    const int64_t nn = n;
    auto buf = scratch(nn * kPanel + kPanel * kPanel + static_cast<int64_t>(kPanel) * m);
    if (buf) {
      trbak3_blocked(n, m, A, Z, buf.get(), buf.get() + nn * kPanel,
                     buf.get() + nn * kPanel + kPanel * kPanel);
      return;
    }
  }
  trbak3_unblocked(n, m, A, Z);
}

// ---- clusters and signs --------------------------------------------------------

int32_t modqrd(int32_t k, int32_t n, int32_t first, int32_t* pivots, double* Z, double* norms,
               double* copies, double* scratch, double eta) {
  (void)scratch;
  const int64_t nn = n;
  auto X = [&](int32_t r, int32_t j) -> double& { return Z[(first + r) * nn + j]; };
  auto column_norm = [&](int32_t j, int32_t from) {
    double s = 0.0;
    for (int32_t r = from; r < k; ++r) s += X(r, j) * X(r, j);
    return std::sqrt(s);
  };
  for (int32_t j = 0; j < n; ++j) copies[j] = norms[j] = column_norm(j, 0);

  int32_t deficient = 0;
  const int32_t steps = k < n ? k : n;
  for (int32_t l = 0; l < steps; ++l) {
    int32_t pv = l;
    for (int32_t j = l + 1; j < n; ++j)
      if (norms[j] > norms[pv]) pv = j;
    pivots[l] = pv;
    if (pv != l) {
      std::swap(norms[l], norms[pv]);
      std::swap(copies[l], copies[pv]);
      for (int32_t r = l; r < k; ++r) std::swap(X(r, l), X(r, pv));
    }
    double nu = column_norm(l, l);
    if (nu > eta) {
      if (X(l, l) < 0.0) nu = -nu;
      const double inv = 1.0 / nu;
      for (int32_t r = l; r < k; ++r) X(r, l) *= inv;
      X(l, l) += 1.0;
      for (int32_t j = l + 1; j < n; ++j) {
        double t = 0.0;
        for (int32_t r = l; r < k; ++r) t += X(r, l) * X(r, j);
        t = -t / X(l, l);
        for (int32_t r = l; r < k; ++r) X(r, j) += t * X(r, l);
        if (norms[j] != 0.0) {
          double qq = X(l, j) / norms[j];
          qq = 1.0 - qq * qq;
          if (qq < 0.0) qq = 0.0;
          const double ratio = norms[j] / copies[j];
          if (1.0 + 0.5 * qq * ratio * ratio == 1.0) {
            norms[j] = copies[j] = column_norm(j, l + 1);
          } else {
            norms[j] *= std::sqrt(qq);
          }
        }
      }
      X(l, l) = -nu;
    } else {
      ++deficient;
      X(l, l) = 0.0;
    }
    for (int32_t r = l + 1; r < k; ++r) X(r, l) = 0.0;
  }
  // Row r took part in the exchanges of steps 0 .. r; undo them last first.
  for (int32_t r = 0; r < k; ++r)
    for (int32_t s = (r < steps - 1 ? r : steps - 1); s >= 0; --s) std::swap(X(r, s), X(r, pivots[s]));
  return deficient;
}

int32_t zeiggrp(int32_t n, int32_t m, const double* T, const double* w, double* Z, double* work) {
  const double* d = T;
  const double* e = T + n;
  double f = std::fabs(d[0]);
  for (int32_t i = 1; i < n; ++i) f += std::fabs(d[i]) + std::fabs(e[i]);
  const double tol = f * 1.110223024625157e-13;  // 1000 eps of the tridiagonal's size
  auto* pivots = reinterpret_cast<int32_t*>(work);
  double* norms = work + n;
  double* copies = work + 2 * static_cast<int64_t>(n);
  double* scratch = work + 3 * static_cast<int64_t>(n);
  int32_t start = 0;
  for (int32_t j = 1; j <= m; ++j) {
    if (j < m && std::fabs(w[j] - w[j - 1]) < tol) continue;
    if (j - start >= 2 &&
        modqrd(j - start, n, start, pivots, Z, norms, copies, scratch, 10.0 * kTiny) != 0)
      return 1;
    start = j;
  }
  return 0;
}

void zeigref(int32_t n, int32_t m, double* Z) {
  const double small = n * 100.0 * kEps;
  for (int32_t v = 0; v < m; ++v) {
    double* z = Z + static_cast<int64_t>(v) * n;
    for (int32_t i = 0; i < n; ++i)
      if (std::fabs(z[i]) <= small) z[i] = 0.0;
    const double s = zvsum(z, n);
    bool negate;
    if (s >= kSqrtEps) {
      negate = false;
    } else if (s <= -kSqrtEps) {
      negate = true;
    } else {
      // The sign of the dominant component decides; a later component takes
      // over only when it is larger by more than sqrt(eps).
      double top = 0.0;
      int32_t dom = -1;
      for (int32_t i = 0; i < n; ++i) {
        if (std::fabs(z[i]) > top + kSqrtEps) {
          top = std::fabs(z[i]);
          dom = i;
        }
      }
      negate = dom >= 0 && z[dom] < 0.0;
    }
    if (negate)
      for (int32_t i = 0; i < n; ++i) z[i] = -z[i];
  }
}

// ---- driver ------------------------------------------------------------------

int32_t zeigvals(int32_t n, double* A, double* w, double* work) {
  const int64_t nn = n;
  // NaN or infinity cannot be decomposed; refuse before any step iterates.
  if (!all_finite(A, row_start(nn))) return ZEIG_ARGS;
  ztred3(n, A, work);
  std::memcpy(work + 5 * nn, work, sizeof(double) * 3 * static_cast<size_t>(n));
  auto* tags = reinterpret_cast<int32_t*>(work + 3 * nn);
  if (zimtqlv(n, work, w, tags, work + 4 * nn) == 0) return ZEIG_OK;
  // QL gave up on an eigenvalue: bisection on the tridiagonal form as it
  // was before QL overwrote e2.
  std::memcpy(work, work + 5 * nn, sizeof(double) * 3 * static_cast<size_t>(n));
  if (zbisect(n, n, work, w, tags, work + 4 * nn, 0.0) < n) return ZEIG_BISECT;
  return ZEIG_FALLBACK;
}

int32_t zeigvecs(int32_t n, int32_t m, const double* A, const double* w, double* Z,
                 double* work) {
  const int64_t nn = n;
  auto* tags = reinterpret_cast<int32_t*>(work + 3 * nn);
  const int32_t s = ztinvit(n, m, work, w, tags, Z, work + 4 * nn);
  ztrbak3(n, m, A, Z);
  if (m > 1 && zeiggrp(n, m, work, w, Z, work + 4 * nn) != 0) return ZEIG_GROUP;
  zeigref(n, m, Z);
  return s;
}

int32_t zeigen2(int32_t n, double* A, double* w, int32_t m, double* Z, double* work) {
  if (n < 1 || m < 0 || m > n || !A || !w || !work || (m > 0 && !Z)) return ZEIG_ARGS;
  const int32_t fallback = zeigvals(n, A, w, work);
  if (fallback > 0) return fallback;
  if (m == 0 || !Z) return fallback;
  const int32_t s = zeigvecs(n, m, A, w, Z, work);
  return s == ZEIG_GROUP ? s : fallback + s;
}

// ---- test hook ---------------------------------------------------------------

int32_t zeig_sweep_limit_for_tests(int32_t limit, int32_t from) {
  g_limited_from.store(from < 0 ? 0 : from, std::memory_order_relaxed);
  return g_sweep_limit.exchange(limit < 0 ? kDefaultSweeps : limit, std::memory_order_relaxed);
}
