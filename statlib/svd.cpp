// Singular value decomposition by Householder bidiagonalisation and
// implicitly shifted QR (Golub & Kahan 1965; Golub & Reinsch 1970), following
// the EISPACK routines SVD and MINFIT, with these changes of our own:
// - tests for a non-zero scale, h or g are tests for a magnitude above TINY,
//   so that subnormal columns and rows are left alone instead of divided by;
// - the double divisions of the accumulations are guarded the same way;
// - every rotation whose radius is not above TINY is the identity;
// - the result is cleaned (tiny elements to 0, a sign rule) and sorted.
#include "statlib/svd.h"

#include <cmath>

#include "numeric/vector.h"

namespace {

constexpr double kEps = 1.110223024625157e-16;
constexpr double kTiny = 2.225073858507202e-308;  // just above the smallest normal double
constexpr double kSq = 1.053671212772351e-8;
constexpr int kMaxIterations = 50;

// Strided views of the caller's row-major arrays.
struct Mat {
  double* p;
  int64_t ld;
  double& operator()(int64_t r, int64_t c) const { return p[r * ld + c]; }
  double* at(int64_t r, int64_t c) const { return p + r * ld + c; }
};

// sqrt(a^2 + b^2) without destructive underflow or overflow; 0 when both are
// negligible.
double radius(double a, double b) {
  const double fa = std::fabs(a), fb = std::fabs(b);
  if (fb < fa) {
    const double q = b / a;
    return fa * std::sqrt(1.0 + q * q);
  }
  if (fb > kTiny) {
    const double q = a / b;
    return fb * std::sqrt(1.0 + q * q);
  }
  return 0.0;
}

// (a / b) / c, dividing in two steps where that keeps the intermediate in
// range; once by the product when b alone is negligible; 0 when both are.
double quotient(double a, double b, double c) {
  if (std::fabs(b) > kTiny) return (a / b) / c;
  const double bc = b * c;
  if (std::fabs(bc) > kTiny) return a / bc;
  return 0.0;
}

double sign_of(double magnitude, double s) { return s >= 0.0 ? magnitude : -magnitude; }

void negate_column(const Mat& M, int64_t rows, int64_t c) {
  for (int64_t r = 0; r < rows; ++r) M(r, c) = -M(r, c);
}

void swap_columns(const Mat& M, int64_t rows, int64_t a, int64_t b) {
  for (int64_t r = 0; r < rows; ++r) {
    const double t = M(r, a);
    M(r, a) = M(r, b);
    M(r, b) = t;
  }
}

}  // namespace

double zsvd1(int32_t wantu, int32_t m, int32_t n, int32_t p, int32_t lda, int32_t ldb, int32_t ldv,
             double* Ap, double* Bp, double* Vp, double* w, double* e) {
  const Mat A{Ap, lda}, B{Bp, ldb}, V{Vp, ldv};
  if (!Bp) p = 0;
  if (Vp == Ap) wantu = 0;  // V lives in A's storage: there is no room for U
  double g = 0.0, scale = 0.0, anorm = 0.0;

  for (int32_t i = 0; i < n; ++i) {
    const int32_t l = i + 1;
    e[i] = scale * g;
    g = 0.0;
    double s = 0.0;
    scale = 0.0;
    // Left transformation: column i, rows i .. m-1.
    if (i < m) {
      scale = zvasumj(A.at(i, i), lda, m - i);
      if (scale > kTiny) {
        for (int32_t k = i; k < m; ++k) {
          A(k, i) /= scale;
          s += A(k, i) * A(k, i);
        }
        const double f = A(i, i);
        g = -sign_of(std::sqrt(s), f);
        const double h = f * g - s;
        A(i, i) = f - g;
        if (std::fabs(h) > kTiny) {
          for (int32_t j = l; j < n; ++j) {
            const double t = zvdotjj(A.at(i, i), lda, A.at(i, j), lda, m - i) / h;
            zvxayjj(A.at(i, j), lda, A.at(i, i), lda, m - i, t);
          }
          for (int32_t j = 0; j < p; ++j) {
            const double t = zvdotjj(A.at(i, i), lda, B.at(i, j), ldb, m - i) / h;
            zvxayjj(B.at(i, j), ldb, A.at(i, i), lda, m - i, t);
          }
        }
        for (int32_t k = i; k < m; ++k) A(k, i) *= scale;
      }
    }
    w[i] = scale * g;
    g = 0.0;
    s = 0.0;
    scale = 0.0;
    // Right transformation: row i, columns i+1 .. n-1.
    if (i < m && i != n - 1) {
      scale = zvasumj(A.at(i, l), 1, n - l);
      if (scale > kTiny) {
        for (int32_t k = l; k < n; ++k) {
          A(i, k) /= scale;
          s += A(i, k) * A(i, k);
        }
        const double f = A(i, l);
        g = -sign_of(std::sqrt(s), f);
        const double h = f * g - s;
        A(i, l) = f - g;
        if (std::fabs(h) > kTiny) {
          for (int32_t k = l; k < n; ++k) e[k] = A(i, k) / h;
          if (i != m - 1) {
            for (int32_t j = l; j < m; ++j) {
              const double t = zinner(A.at(j, l), A.at(i, l), n - l);
              zvxay11(A.at(j, l), e + l, n - l, t);
            }
          }
        }
        for (int32_t k = l; k < n; ++k) A(i, k) *= scale;
      }
    }
    const double here = std::fabs(w[i]) + std::fabs(e[i]);
    if (here > anorm) anorm = here;
  }

  // V from the right transformations, last to first.  With V in A's storage
  // (MINFIT) row i still holds its transformation when it is read.
  if (Vp) {
    int32_t l = n;
    for (int32_t i = n - 1; i >= 0; --i) {
      if (i < n - 1) {
        if (std::fabs(g) > kTiny) {
          for (int32_t j = l; j < n; ++j) V(j, i) = quotient(A(i, j), A(i, l), g);
          for (int32_t j = l; j < n; ++j) {
            const double t = zvdotjj(A.at(i, l), 1, V.at(l, j), ldv, n - l);
            zvxayjj(V.at(l, j), ldv, V.at(l, i), ldv, n - l, t);
          }
        }
        for (int32_t j = l; j < n; ++j) {
          V(i, j) = 0.0;
          V(j, i) = 0.0;
        }
      }
      V(i, i) = 1.0;
      g = e[i];
      l = i;
    }
  }

  // U from the left transformations, in A.
  if (wantu) {
    const int32_t mn = m < n ? m : n;
    for (int32_t i = mn - 1; i >= 0; --i) {
      const int32_t l = i + 1;
      g = w[i];
      for (int32_t j = l; j < n; ++j) A(i, j) = 0.0;
      if (std::fabs(g) > kTiny) {
        if (i != mn - 1) {
          for (int32_t j = l; j < n; ++j) {
            const double s = zvdotjj(A.at(l, i), lda, A.at(l, j), lda, m - l);
            const double f = quotient(s, A(i, i), g);
            zvxayjj(A.at(i, j), lda, A.at(i, i), lda, m - i, f);
          }
        }
        for (int32_t j = i; j < m; ++j) A(j, i) /= g;
      } else {
        for (int32_t j = i; j < m; ++j) A(j, i) = 0.0;
      }
      A(i, i) += 1.0;
    }
  }
  return anorm;
}

int32_t zsvd2(int32_t wantu, int32_t m, int32_t n, int32_t p, int32_t lda, int32_t ldb, int32_t ldv,
              double* Ap, double* Bp, double* Vp, double* w, double* e, double anorm) {
  const Mat A{Ap, lda}, B{Bp, ldb}, V{Vp, ldv};
  if (!Bp) p = 0;
  if (Vp == Ap) wantu = 0;
  const double tol = static_cast<double>(m > n ? m : n) * kEps * anorm;

  for (int32_t k = n - 1; k >= 0; --k) {
    int iterations = 0;
    for (;;) {
      // Splitting: the lowest l such that e_l is negligible, or the
      // cancellation of e_l when w_{l-1} is.  e_0 is zero by construction;
      // l = 0 always ends the search so that w_{-1} is never read.
      int32_t l = k;
      bool cancel = false;
      for (; l >= 0; --l) {
        if (l == 0 || std::fabs(e[l]) <= tol) break;
        if (std::fabs(w[l - 1]) <= tol) {
          cancel = true;
          break;
        }
      }
      if (cancel) {
        const int32_t l1 = l - 1;
        double c = 0.0, s = 1.0;
        for (int32_t i = l; i <= k; ++i) {
          const double f = s * e[i];
          e[i] = c * e[i];
          if (std::fabs(f) <= tol) break;
          const double g = w[i];
          const double h = radius(f, g);
          if (h == 0.0 || (std::fabs(f) <= kTiny && std::fabs(g) <= kTiny)) return -(k + 1);
          w[i] = h;
          c = g / h;
          s = -f / h;
          if (wantu) zvrotg(A.at(0, l1), lda, A.at(0, i), lda, m, c, s);
          if (p > 0) zvrotg(B.at(l1, 0), 1, B.at(i, 0), 1, p, c, s);
        }
      }
      // Convergence.
      double z = w[k];
      if (l == k) {
        if (z < 0.0) {
          w[k] = -z;
          if (Vp) negate_column(V, n, k);
        }
        break;
      }
      if (iterations == kMaxIterations) return -(k + 1);
      ++iterations;
      // Shift from the bottom 2 x 2 minor.
      double x = w[l];
      double y = w[k - 1];
      double g = e[k - 1];
      double h = e[k];
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = radius(f, 1.0);
      f = ((x - z) * (x + z) + h * (y / (f + sign_of(g, f)) - h)) / x;
      // QR sweep.
      double c = 1.0, s = 1.0;
      for (int32_t i1 = l; i1 < k; ++i1) {
        const int32_t i = i1 + 1;
        g = e[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = radius(f, h);
        e[i1] = z;
        if (std::fabs(z) > kTiny) {
          c = f / z;
          s = h / z;
        } else {
          c = 1.0;
          s = 0.0;
        }
        f = x * c + g * s;
        g = -x * s + g * c;
        h = y * s;
        y = y * c;
        if (Vp) zvrotg(V.at(0, i1), ldv, V.at(0, i), ldv, n, c, s);
        z = radius(f, h);
        w[i1] = z;
        if (std::fabs(z) > kTiny) {
          c = f / z;
          s = h / z;
        } else {
          c = 1.0;
          s = 0.0;
        }
        f = c * g + s * y;
        x = -s * g + c * y;
        if (wantu) zvrotg(A.at(0, i1), lda, A.at(0, i), lda, m, c, s);
        if (p > 0) zvrotg(B.at(i1, 0), 1, B.at(i, 0), 1, p, c, s);
      }
      e[l] = 0.0;
      e[k] = f;
      w[k] = x;
    }
  }
  return zvamx(e, n) > std::sqrt(tol) ? ZSVD_NOT_SETTLED : 0;
}

void zsvdsor(int32_t wantu, int32_t m, int32_t n, int32_t lda, int32_t ldv, double* Ap, double* Vp,
             double* w) {
  const Mat A{Ap, lda}, V{Vp, ldv};
  const double small = 1.110223024625157e-14 * n;
  const bool have_u = wantu && Ap && Vp != Ap;
  const bool have_v = Vp != nullptr;

  for (int32_t j = 0; j < n; ++j) {
    double sum = 0.0;
    auto clean = [&](const Mat& M, int32_t rows) {
      for (int32_t r = 0; r < rows; ++r) {
        if (std::fabs(M(r, j)) <= small) M(r, j) = 0.0;
        sum += M(r, j);
      }
    };
    if (have_u) clean(A, m);
    if (have_v) clean(V, n);
    bool flip = false;
    if (sum <= -kSq) {
      flip = true;
    } else if (!(sum >= kSq)) {
      // Near-zero sum: the dominant element decides; a later element must
      // beat the largest so far by more than kSq, so near ties go to the first.
      double best = 0.0, threshold = kSq;
      auto scan = [&](const Mat& M, int32_t rows) {
        for (int32_t r = 0; r < rows; ++r) {
          const double a = std::fabs(M(r, j));
          if (a > threshold) {
            best = M(r, j);
            threshold = a + kSq;
          }
        }
      };
      if (have_u) scan(A, m);
      if (have_v) scan(V, n);
      flip = best < 0.0;
    }
    if (flip) {
      if (have_u) negate_column(A, m, j);
      if (have_v) negate_column(V, n, j);
    }
  }

  for (int32_t j = 0; j + 1 < n; ++j) {
    double big = w[j];
    int32_t at = -1;
    for (int32_t k = j + 1; k < n; ++k) {
      if (w[k] > big) {
        big = w[k];
        at = k;
      }
    }
    if (at < 0) continue;
    w[at] = w[j];
    w[j] = big;
    if (have_u) swap_columns(A, m, j, at);
    if (have_v) swap_columns(V, n, j, at);
  }
}

int32_t zsvd(int32_t m, int32_t n, double* A, double* V, double* w, double* e) {
  if (m < 1 || n < 1) return ZSVD_OK;
  if (!A || !w || !e) return ZSVD_ARGS;
  // V in A's storage needs n rows there.
  if (V == A && m < n) return ZSVD_ARGS;
  const int32_t wantu = V != A ? 1 : 0;
  const double anorm = zsvd1(wantu, m, n, 0, n, 0, n, A, nullptr, V, w, e);
  const int32_t status = zsvd2(wantu, m, n, 0, n, 0, n, A, nullptr, V, w, e, anorm);
  if (status != 0) return status;
  zsvdsor(wantu, m, n, n, n, A, V, w);
  return ZSVD_OK;
}

void zchol2(int32_t n, const double* L, double* b) {
  for (int32_t i = 0; i < n; ++i) {
    const double* row = L + static_cast<int64_t>(i) * (i + 1) / 2;
    b[i] = row[i] == 0.0 ? 0.0 : (b[i] - zinner(row, b, i)) / row[i];
  }
}

int64_t zvamxi(const double* x, int64_t n) {
  if (n <= 1) return 0;
  int64_t at = 0;
  double best = std::fabs(x[0]);
  for (int64_t k = 1; k < n; ++k) {
    const double a = std::fabs(x[k]);
    if (a > best) {
      best = a;
      at = k;
    }
  }
  return at;
}

void zvxayjj(double* y, int64_t incy, const double* x, int64_t incx, int64_t n, double a) {
  if (n <= 0 || a == 0.0) return;
  for (int64_t k = 0; k < n; ++k) y[k * incy] += a * x[k * incx];
}

double zvasumj(const double* x, int64_t inc, int64_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += std::fabs(x[k * inc]);
  return s;
}

void zvrotg(double* x, int64_t incx, double* y, int64_t incy, int64_t n, double c, double s) {
  for (int64_t k = 0; k < n; ++k) {
    const double xo = x[k * incx];
    const double yo = y[k * incy];
    x[k * incx] = c * xo + s * yo;
    y[k * incy] = c * yo - s * xo;
  }
}

double zv3s111(const double* x, const double* y, const double* z, int64_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += x[k] * y[k] * z[k];
  return s;
}
