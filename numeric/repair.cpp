// Covariance repair.  Methods 1 and 3 work on the correlation form of the
// matrix, whose eigenpairs the packed solver gives; method 1 clips the
// negative eigenvalues and rescales to a unit diagonal, method 3 keeps the
// positive eigenpairs only (both in the manner of the spectral projections
// of Higham 1988, 2002, without iterating to the nearest matrix).  Method 2
// shifts the matrix by the magnitude of its smallest eigenvalue, which the
// eigen-solver gives, and scales the result back to the original diagonal.
#include "numeric/repair.h"

#include <cmath>
#include <cstring>

#include "numeric/double_limits.h"
#include "numeric/eigen.h"
#include "numeric/packed.h"
#include "numeric/vector.h"
#include "runtime/pools.h"
#include "runtime/startup.h"
#include "zok/log.h"

namespace {

constexpr double kEps = 1.110223024625157e-16;             // 2^-53
constexpr double kSqrtTiny = 1.491668147e-154;             // sqrt of the underflow limit
using zok::numeric::kSqrtMaxDouble;
using zok::numeric::kCubeRootMaxDouble;
constexpr double kScaleFloor = 2.812644285236322e-102;     // smallest usable s_i s_j
constexpr int kPowerIterations = 100;
constexpr double kPowerTolerance = 1e-6;  // on successive estimates

constexpr int kScratchFlags = 0x2004;  // host-pool blocks, not cleared
constexpr int kFreeFlags = 4;

constexpr int kTimeGroup = 423;
constexpr int kTimeMessage = 301;
constexpr int kFigureMessage = 302;

inline int64_t packed_size(int64_t n) { return n * (n + 1) / 2; }
inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

host_pool* scratch_pool() { return v_global_gcb_anchor ? v_global_gcb_anchor->pool : nullptr; }

double* grab(int64_t count) {
  host_pool* pool = scratch_pool();
  if (!pool || count < 0 || count > (int64_t{1} << 40)) return nullptr;
  const int64_t bytes = (count > 0 ? count : 1) * static_cast<int64_t>(sizeof(double));
  return static_cast<double*>(vmalloc_handler(pool, bytes, kScratchFlags));
}

void drop(void* block) {
  if (block) vmfree_handler(scratch_pool(), block, 0, kFreeFlags);
}

double missing_value() {
  if (v_global_gcb_anchor && v_global_gcb_anchor->missing)
    return v_global_gcb_anchor->missing[static_cast<unsigned char>('.')];
  const uint64_t bits = HOST_MISSING_DOT;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

bool all_finite(const double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

// The relative change of one element, as get_diff measures it (0 when the
// mean of the two values is too small to divide by).
double relative_change(double a, double b) {
  const double m = (a + b) * 0.5;
  if (m == 0.0 || !(std::fabs(m) > kEps)) return 0.0;
  return std::fabs((a - b) / m);
}

// The smallest eigenvalue of the packed A from the eigen-solver, on a copy
// scaled by the largest magnitude so that no step overflows.  0, or 1 when
// scratch cannot be had or the eigenvalues cannot be placed.
int32_t smallest_eigenvalue(int32_t n, const double* A, double* lambda) {
  const int64_t nn = n;
  const int64_t np = packed_size(nn);
  double* B = grab(np + 10 * nn);
  if (!B) return 1;
  double* w = B + np;
  double* work = w + nn;
  double scale = 0.0;
  for (int64_t k = 0; k < np; ++k) scale = std::fmax(scale, std::fabs(A[k]));
  if (scale == 0.0) {
    drop(B);
    *lambda = 0.0;
    return 0;
  }
  for (int64_t k = 0; k < np; ++k) B[k] = A[k] / scale;
  const int32_t status = zeigvals(n, B, w, work);
  *lambda = w[n - 1] * scale;
  drop(B);
  return status > 0 ? 1 : 0;
}

// Method 2: F (A + delta I) F with F = diag(f), f_i = sqrt(a_ii / (delta + a_ii))
// and delta the magnitude of the smallest eigenvalue when that is negative.
// The eigenvalue comes from the eigen-solver, not from power iterations: a
// shift short of it by even a little leaves the result indefinite, and the
// iterations stop far from working precision when the two largest
// eigenvalues of A or of its shifted form lie close together.
int32_t down_weight(int32_t n, double* A, double* figure) {
  const int64_t nn = n;
  double* f = grab(nn);
  if (!f) return 1;
  double smallest = 0.0;
  if (smallest_eigenvalue(n, A, &smallest) != 0) {
    drop(f);
    return 1;
  }
  // A matrix that is already positive semi-definite is not shifted.
  const double delta = smallest < 0.0 ? -smallest : 0.0;
  for (int64_t i = 0; i < nn; ++i) {
    const double a = A[row_start(i) + i];
    const double den = delta + a;
    // A variance of 0 (or a negative one) gets factor 0, not a division by 0.
    const double q = den > 0.0 ? a / den : 0.0;
    f[i] = q > 0.0 ? std::sqrt(q) : 0.0;
  }
  double change = 0.0;
  for (int64_t i = 0; i < nn; ++i) {
    // A negative variance cannot stay: its row becomes all 0, as in the
    // spectral repairs.
    double& d = A[row_start(i) + i];
    if (d < 0.0) {
      change = std::fmax(change, relative_change(d, 0.0));
      d = 0.0;
    }
    for (int64_t j = 0; j < i; ++j) {
      double& a = A[row_start(i) + j];
      const double b = f[i] * f[j] * a;
      const double c = relative_change(a, b);
      if (c > change) change = c;
      a = b;
    }
  }
  drop(f);
  *figure = change;
  return 0;
}

}  // namespace

// ---- eigen driver with positive vectors ---------------------------------------

int32_t zeigen3(int32_t n, double* A, double* w, int32_t* count, double** V, double* work) {
  if (n < 1 || !count || *count < 0 || *count > n || !A || !w || !work || !V) return ZEIG_ARGS;
  const int32_t fallback = zeigvals(n, A, w, work);
  if (fallback > 0) return fallback;
  int32_t h = *count;
  while (h < n && w[h] > kSqrtTiny) ++h;
  while (h > 0 && w[h - 1] < kSqrtTiny) --h;
  *count = h;
  if (h == 0) return fallback;
  double* Z = grab(static_cast<int64_t>(h) * n);
  if (!Z) {
    *count = 0;
    return ZEIG_ARGS;
  }
  *V = Z;
  const int32_t s = zeigvecs(n, h, A, w, Z, work);
  return s == ZEIG_GROUP ? s : fallback + s;
}

// ---- spectral repairs ------------------------------------------------------------

int32_t do_spectral(int32_t n, int32_t* count, const double* A, double* w, double** V,
                    double* work, double* R, double* s, int32_t method) {
  const int64_t nn = n;
  std::memcpy(R, A, sizeof(double) * static_cast<size_t>(packed_size(nn)));
  // Correlation form; a row without positive variance becomes all 0.
  for (int64_t i = 0; i < nn; ++i) {
    const double d = R[row_start(i) + i];
    s[i] = d > 0.0 ? std::sqrt(d) : 0.0;
    for (int64_t j = 0; j <= i; ++j) {
      const double q = s[j] * s[i];
      double& r = R[row_start(i) + j];
      r = q > kScaleFloor ? r / q : 0.0;
    }
  }

  int32_t status;
  if (method == ZFX_RECONSTRUCT)
    status = zeigen3(n, R, w, count, V, work);
  else
    // Every eigenpair enters the clipped matrix, whatever count the caller
    // asked for.
    status = zeigen2(n, R, w, n, *V, work);
  // Eigenvalues that could not be placed (98), or a matrix the solver
  // refused (99), leave nothing to build on.
  if (status < -21 || status == ZEIG_BISECT || status == ZEIG_ARGS) return status;

  if (method == ZFX_RECONSTRUCT) {
    zmpscdr(R, *V, w, *V, nn, *V ? *count : 0);
    for (int64_t i = 0; i < nn; ++i) {
      const double d = R[row_start(i) + i];
      if (d > 0.0 && d < kSqrtMaxDouble) s[i] /= std::sqrt(d);
    }
  } else {
    double* Z = *V;
    double* g = work;  // the solver is done with its work space
    for (int64_t k = 0; k < nn; ++k)
      if (w[k] < 0.0) w[k] = 0.0;
    for (int64_t i = 0; i < nn; ++i) {
      double t = 0.0;
      for (int64_t k = 0; k < nn; ++k) {
        const double v = Z[k * nn + i];
        t += std::fabs(v) > kSqrtMaxDouble ? kCubeRootMaxDouble : v * v * w[k];
      }
      g[i] = t > 0.0 ? std::sqrt(1.0 / t) : 1.0;
    }
    for (int64_t k = 0; k < nn; ++k) {
      w[k] = std::sqrt(w[k]);
      double* z = Z + k * nn;
      for (int64_t i = 0; i < nn; ++i) z[i] *= g[i];
      for (int64_t i = 0; i < nn; ++i) z[i] *= w[k];
    }
    for (int64_t i = 0; i < nn; ++i)
      for (int64_t j = 0; j <= i; ++j) R[row_start(i) + j] = zvdotjj(Z + i, nn, Z + j, nn, nn);
  }

  // Back to the covariance scale.
  for (int64_t i = 0; i < nn; ++i)
    for (int64_t j = 0; j <= i; ++j) R[row_start(i) + j] = s[j] * s[i] * R[row_start(i) + j];
  return 0;
}

// ---- the repair ---------------------------------------------------------------------

int32_t zfxmat(int32_t n, int32_t* count, double* A, int32_t method, double* figure) {
  double dummy = 0.0;
  if (!figure) figure = &dummy;
  *figure = missing_value();
  if (n < 1 || !A) return 1;
  // NaN or infinity leaves no matrix to repair; every method refuses it
  // rather than hand back a result built on it.
  if (!all_finite(A, packed_size(n))) return 1;
  if (method == ZFX_DOWNWEIGHT) return down_weight(n, A, figure);
  if (method != ZFX_SPECTRAL && method != ZFX_RECONSTRUCT) return 1;

  const int64_t nn = n;
  double* R = grab(packed_size(nn));
  double* w = grab(nn);
  double* s = grab(nn);
  double* work = grab(9 * nn);
  double* V = method == ZFX_SPECTRAL ? grab(nn * nn) : nullptr;
  auto release = [&] {
    drop(R);
    drop(w);
    drop(s);
    drop(work);
    drop(V);
  };
  if (!R || !w || !s || !work || (method == ZFX_SPECTRAL && !V)) {
    release();
    return 1;
  }
  int32_t kept = count ? *count : 0;
  if (do_spectral(n, &kept, A, w, &V, work, R, s, method) != 0) {
    release();
    return 1;
  }
  *figure = get_diff(n, A, R);
  std::memcpy(A, R, sizeof(double) * static_cast<size_t>(packed_size(nn)));
  if (method == ZFX_RECONSTRUCT && count) *count = kept;
  release();
  return 0;
}

int32_t wfxmat(int32_t n, int32_t* count, double* A, int32_t method) {
  const double t0 = wzdttme();
  double figure = missing_value();
  const int32_t r = zfxmat(n, count, A, method, &figure);
  int rc = 0;
  if (xoptbgt("STIMER", &rc) != 0 && rc == 0) {
    double e = wzdttme() - t0;
    if (!(e > 0.0)) e = 0.0;
    xpmlog(kTimeGroup, kTimeMessage, std::floor(e / 60.0), std::fmod(e, 60.0));
  }
  // The figure says the matrix was repaired: a failed repair has none.
  rc = 0;
  const int generic = xoptbgt("GENERIC", &rc);
  if (r == 0 && (rc != 0 || generic == 0)) xpmlog(kTimeGroup, kFigureMessage, figure);
  return r;
}

// ---- helpers ----------------------------------------------------------------------

int32_t get_maxeignv(const double* A, int32_t n, double* lambda) {
  if (lambda) *lambda = 0.0;
  if (!A || !lambda || n < 1) return 0;
  const int64_t nn = n;
  double* x = grab(2 * nn);
  if (!x) return 1;
  double* y = x + nn;
  for (int64_t i = 0; i < nn; ++i) x[i] = i == 0 ? 1.0 : 0.0;
  double previous = 0.0;
  for (int it = 0; it < kPowerIterations; ++it) {
    for (int64_t i = 0; i < nn; ++i) y[i] = zvdots1(A + row_start(i), i, x, nn);
    const double nu = zvenorm(nn, 1, y);
    // A zero product forms no estimate: the last one (0 at the start) stands.
    if (nu == 0.0) break;
    zvscls(y, x, nn, 1.0 / nu);
    zqform(A, nn, x, 1, lambda, y, 0);
    if (std::fabs(*lambda - previous) <= kPowerTolerance) break;
    previous = *lambda;
  }
  drop(x);
  return 0;
}

double get_diff(int32_t n, const double* A, const double* B) {
  if (n < 1 || !A || !B) return 0.0;
  double largest = 0.0;
  const int64_t np = packed_size(n);
  for (int64_t k = 0; k < np; ++k) {
    const double c = relative_change(A[k], B[k]);
    if (c > largest) largest = c;
  }
  return largest;
}
