// SWEEP drivers: the stepwise driver with pivot selection and the
// normalised driver with trace scaling, the correlation form and the
// Moore-Penrose alternative (through the singular value decomposition).
#include "statlib/sweep.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "numeric/double_limits.h"
#include "numeric/packed.h"
#include "numeric/vector.h"
#include "runtime/numutil.h"
#include "runtime/startup.h"
#include "statlib/psmat.h"
#include "statlib/special_common.h"
#include "statlib/svd.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/task.h"

namespace {

constexpr double kEps = 1.110223024625157e-16;
constexpr double kTiny = 2.225073858507202e-308;   // just above the smallest normal double
constexpr double kNearTie = 1.053671212772351e-8;  // a later pivot must win by more
constexpr double kSmall = 1.491668147e-154;
using zspecial::kBig;
using zok::numeric::kCubeRootMaxDouble;  // largest scaled element accepted
constexpr double kExpMax = 709.782712893384;
constexpr double kDMax = 1.7976931348623157e308;
// The driver makes its own threaded context only from this order on.  A
// threaded step waits for every thread once per pivot, and below this order
// that costs about what the threads save.  Measured with bench/bench_sweep
// on a shared, loaded 8-core machine (2 MB of L2 cache a core), one-thread
// time over threaded time, the shortest of five repetitions, three runs:
// n = 250: 0.61-0.74 with 2 threads, 0.67-0.74 with 4; n = 500: 0.94-1.09
// with 2, 0.94-1.20 with 4; n = 1000: 1.31-1.67 with 2, 1.73-1.96 with 4;
// n = 2000: 1.29-1.53 with 2, 1.32-2.06 with 4.  A caller's own context is
// used at any order.
constexpr int32_t kThreadRows = 1000;
constexpr int64_t kPoolFlags = 12294;
constexpr int64_t kContextFlags = 8194;
constexpr int64_t kFreeFlags = 4;

inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }
inline double& at(double* a, int64_t i, int64_t j) { return a[zisub(static_cast<int32_t>(i), static_cast<int32_t>(j))]; }

double missing() {
  double d;
  const uint64_t bits = 0xFFFFFE0000000000ull;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// a / f with the result capped at +-kBig when f < 1 would overflow it.
double guarded_div(double a, double f) {
  if (f >= 1.0) return a / f;
  if (std::fabs(a) >= f * kBig) return a > 0 ? kBig : (a < 0 ? -kBig : 0.0);
  return a / f;
}

host_pool* gcb_pool() { return v_global_gcb_anchor ? v_global_gcb_anchor->pool : nullptr; }

// The machine's processor count from the kernel layer's option lookup; 1
// when it cannot be read.
int64_t host_cpu_count() {
  qk_handle* qk = Exported_QKHandle;
  if (!qk || !qk->option_get) return 1;
  int64_t value = 0;
  uint64_t size = sizeof value;
  if (qk->option_get(qk, U"host.cpucount", 13, QK_OPT_INT, &value, &size) != 0) return 1;
  return value;
}

struct sweep_options {
  bool zero = false, diagonal = false, fuzz = false, reset = false;
};

sweep_options parse_options(const char* options) {
  sweep_options o;
  if (!options) return o;
  for (const char* p = options; *p; ++p) {
    if (*p == 'z') o.zero = true;
    else if (*p == 'd') o.diagonal = true;
    else if (*p == 'f') o.fuzz = true;
    else if (*p == '0') o.reset = true;
  }
  return o;
}

// The value element (i, j) takes in the correlation form; sd holds the
// square roots of the diagonal.
double correlation_value(const double* a, const double* sd, int64_t i, int64_t j) {
  if (!(sd[i] > kSmall)) return 0.0;
  return guarded_div(a[row_start(i) + j], sd[i] * sd[j]);
}

// Whether the normalised driver must refuse the matrix: an element of the
// matrix as it would stand after the correlation form (when asked) and the
// trace scaling (on the sweep path) above kCubeRootMaxDouble in magnitude.
// Computed without changing the matrix, so a refused matrix is left as it
// was given.
bool too_large(const double* a, int32_t n, const double* sd, bool scale) {
  auto value = [&](int64_t i, int64_t j) {
    return sd ? correlation_value(a, sd, i, j) : a[row_start(i) + j];
  };
  double trace = 0.0;
  for (int64_t i = 0; i < n; ++i) trace += std::fabs(value(i, i));
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j <= i; ++j) {
      double x = value(i, j);
      if (scale && trace != 0.0) x = guarded_div(x, trace);
      if (std::fabs(x) > kCubeRootMaxDouble) return true;
    }
  }
  return false;
}

void print_matrix(const double* a, int32_t n, const swpn_print_request* print) {
  const char* title = nullptr;
  int len = 0;
  if (wkread(print->group, print->number, &title, &len) != 0) title = nullptr;
  zpsmat(a, n, print->labels, print->min_width, print->format, "I", title, " ");
}

void corr(double* a, int32_t n, const double* sd) {
  for (int64_t i = 0; i < n; ++i) {
    double* row = a + row_start(i);
    for (int64_t j = 0; j <= i; ++j) row[j] = correlation_value(a, sd, i, j);
  }
}

// Replaces the leading k x k block by its Moore-Penrose inverse and the rest
// as a sweep of that block would; returns the rank (singular values kept).
int32_t moore_penrose(double* a, int32_t k, int32_t n, swpn_context* ctx) {
  if (k == 0) return 0;
  const int64_t kk = static_cast<int64_t>(k) * k;
  double* const U = ctx->mp_work;
  double* const V = ctx->mp_work + kk;
  double* const w = ctx->work;
  double* const e = ctx->work + k;
  for (int64_t i = 0; i < k; ++i)
    for (int64_t j = 0; j < k; ++j) U[i * k + j] = at(a, i, j);
  if (zsvd(k, k, U, V, w, e) != 0) return 0;

  const double cut = zrt::fmax(kSmall, k * kEps * 100.0 * w[0]);
  int32_t rank = k;
  for (int32_t i = 0; i < k; ++i) {
    if (w[i] > cut) {
      w[i] = 1.0 / w[i];
      ctx->status[i] = '1';
    } else {
      w[i] = 0.0;
      ctx->status[i] = '0';
      --rank;
    }
  }
  for (int64_t i = 0; i < k; ++i)
    for (int64_t j = 0; j <= i; ++j) a[row_start(i) + j] = zv3s111(U + i * k, w, V + j * k, k);

  if (k < n) {
    double* const b = ctx->mp_work;  // U and V are no longer needed
    for (int64_t i = k; i < n; ++i)
      std::memcpy(b + (i - k) * k, a + row_start(i), static_cast<size_t>(k) * sizeof(double));
    for (int64_t i = k; i < n; ++i) {
      const double* bi = b + (i - k) * k;
      for (int64_t r = 0; r < k; ++r) a[row_start(i) + r] = zvdots1(a + row_start(r), r, bi, k);
    }
    for (int64_t i = k; i < n; ++i) {
      const double* bi = b + (i - k) * k;
      for (int64_t m = k; m <= i; ++m) a[row_start(i) + m] -= zvdot11(bi, a + row_start(m), k);
    }
  }
  return rank;
}

}  // namespace

int32_t zsweepr(double* a, int32_t k1, int32_t k2, int32_t n, char* status, double* diag,
                double tol, double* work, double* logdet, const char* options,
                psweep_context* pctx, int32_t ncpu) {
  if (!a || !status || n < 1 || k1 < 0 || k2 >= n) return 0;

  // 1. Context: the caller's, or one of our own for a large matrix when
  // threads are asked for.  Without memory for it the sweep runs on this
  // thread.
  psweep_context* ctx = pctx;
  bool own = false;
  if (!ctx && n >= kThreadRows) {
    int64_t count = ncpu < 0 ? host_cpu_count() : ncpu;
    if (count > 1) {
      if (count > INT32_MAX) count = INT32_MAX;
      host_pool* pool = gcb_pool();
      auto* made = pool ? static_cast<psweep_context*>(
                              pool->alloc(pool, sizeof(psweep_context), kPoolFlags))
                        : nullptr;
      if (made && zpsweepi(static_cast<int32_t>(count), n, 0, 0, made) == ZPSWEEP_OK) {
        ctx = made;
        own = true;
      } else if (made) {
        pool->release(pool, made, 0, kFreeFlags);
      }
    }
  }
  auto end_context = [&] {
    if (!own) return;
    zpsweept(ctx);
    host_pool* pool = gcb_pool();
    pool->release(pool, ctx, 0, kFreeFlags);
    own = false;
  };

  // 2, 3. Options and tolerances.
  const sweep_options opt = parse_options(options);
  const bool absolute = !(tol >= 0.0);
  const double select = absolute ? -tol : tol;
  const double step_tol = absolute ? -kTiny : zrt::fmin(tol, kTiny);

  // 4.
  if (logdet) *logdet = 0.0;
  if (opt.reset) std::memset(status, '0', static_cast<size_t>(n));
  if (opt.diagonal && diag) {
    for (int64_t i = 0; i < n; ++i) {
      diag[i] = a[row_start(i) + i];
      if (opt.fuzz && std::fabs(diag[i]) <= kEps) diag[i] = 0.0;
    }
  }

  // 5. Pivot loop.
  int32_t steps = 0;
  try {
    for (int64_t pass = 0; pass <= static_cast<int64_t>(k2) - k1; ++pass) {
      double best = 0.0;
      double threshold = select;
      int32_t choice = -1;
      for (int32_t j = k1; j <= k2; ++j) {
        if (status[j] != '0') continue;
        const double w = diag ? std::fabs(diag[j]) : 1.0;
        if (w == 0.0) continue;
        double ratio = a[row_start(j) + j] / w;
        if (absolute) ratio = std::fabs(ratio);
        if (ratio > threshold) {
          choice = j;
          best = ratio;
          threshold = ratio + kNearTie;
        }
      }
      if (choice < 0 || !(best > select)) break;
      ++steps;
      if (logdet) *logdet += std::log(a[row_start(choice) + choice]);
      if (ctx) zpsweep(a, choice, status, ctx, step_tol);
      else zsweep(a, choice, n, status, work, step_tol);
    }
  } catch (...) {
    // An end request from the threaded step: stop our pool (its threads
    // finish first) and pass the request on.
    end_context();
    throw;
  }

  // 6.
  if (opt.zero) {
    for (int32_t j = k1; j <= k2; ++j) {
      if (status[j] != '0') continue;
      for (int32_t i = 0; i < n; ++i) at(a, i, j) = 0.0;
    }
  }

  // 7.
  end_context();
  return steps;
}

int32_t zswpn(double* a, const char* sel, int32_t k, int32_t n, swpn_context* ctx) {
  if (!ctx || !a || !ctx->status || !ctx->work) return ZSWPN_REFUSED;
  if (n < 1 || n > ctx->capacity || k < 0 || k > n) return ZSWPN_REFUSED;
  const bool mp = ctx->moore_penrose != 0;
  if (mp && !ctx->mp_work) return ZSWPN_REFUSED;
  char* const status = ctx->status;
  double* const refdiag = ctx->work + 2 * static_cast<int64_t>(n);

  // 2. Correlation form (the standard deviations wait in the reference
  // diagonal's place until the check has passed).
  const bool correlate = ctx->corr_a && ctx->corr_b && ctx->print;
  if (correlate) {
    for (int64_t i = 0; i < n; ++i) refdiag[i] = std::sqrt(zrt::fmax(0.0, a[row_start(i) + i]));
    print_matrix(a, n, ctx->print);
  }
  // 5 (checked first, so that a refused matrix is left unchanged).
  if (too_large(a, n, correlate ? refdiag : nullptr, !mp)) return ZSWPN_REFUSED;
  if (correlate) corr(a, n, refdiag);

  // 3, 4. Trace scaling and the reference diagonal.
  double trace = 0.0;
  for (int64_t i = 0; i < n; ++i) trace += std::fabs(a[row_start(i) + i]);
  const int64_t stored = row_start(n);
  if (!mp) {
    if (trace != 0.0)
      for (int64_t t = 0; t < stored; ++t) a[t] = guarded_div(a[t], trace);
    for (int64_t i = 0; i < n; ++i) {
      const double d = a[row_start(i) + i];
      refdiag[i] = std::fabs(d) < kSmall ? 0.0 : d;
    }
  }

  // 6. Sweep, or the Moore-Penrose inverse.
  double logdet = 0.0;
  int32_t rank;
  if (mp) {
    rank = moore_penrose(a, k, n, ctx);
  } else {
    if (sel)
      for (int32_t i = 0; i < k; ++i)
        if (sel[i] != '1') status[i] = '2';
    char options[4];
    std::memcpy(options, ctx->options, sizeof options);
    options[3] = '\0';
    zsweepr(a, 0, k - 1, n, status, refdiag, ctx->tol, ctx->work, ctx->want_det ? &logdet : nullptr,
            options, nullptr, 0);
    rank = k;
    for (int32_t i = 0; i < k; ++i)
      if (status[i] != '1') --rank;
  }

  // 7. Determinant.
  if (ctx->want_det) {
    if (trace == 0.0) {
      ctx->determinant = 0.0;
    } else if (mp) {
      ctx->determinant = missing();
    } else {
      const double x = k * std::log(trace) + logdet;
      ctx->determinant = x > kExpMax ? kDMax : std::exp(x);
    }
  }

  // 8. Undo the scaling: swept-swept elements carry 1/T, unswept ones T,
  // mixed ones (coefficients) are free of it.
  if (!mp) {
    for (int64_t i = 0; i < k; ++i) {
      const bool si = status[i] == '1';
      double* row = a + row_start(i);
      for (int64_t j = 0; j <= i; ++j) {
        const bool sj = status[j] == '1';
        if (si && sj) row[j] = guarded_div(row[j], trace);
        else if (!si && !sj) row[j] *= trace;
      }
    }
    for (int64_t i = k; i < n; ++i) {
      double* row = a + row_start(i);
      for (int64_t j = 0; j < k; ++j)
        if (status[j] != '1') row[j] *= trace;
      for (int64_t j = k; j <= i; ++j) row[j] *= trace;
    }
  }

  ctx->rank = rank;
  return ZSWPN_DONE;
}

swpn_context* zswpnsu(host_pool* pool, int32_t n, swpn_print_request* print, int64_t* size,
                      int32_t mp) {
  if (!pool || n < 1) return nullptr;
  const int64_t nn = n;
  // 16 n^2 bytes must fit in a 64-bit size.
  if (mp && nn > 700000000) return nullptr;
  auto* ctx = static_cast<swpn_context*>(pool->alloc(pool, sizeof(swpn_context), kContextFlags));
  if (!ctx) return nullptr;
  int64_t total = sizeof(swpn_context);
  ctx->work = static_cast<double*>(pool->alloc(pool, 24 * nn, kContextFlags));
  ctx->status = static_cast<char*>(pool->alloc(pool, nn, kContextFlags));
  if (mp) ctx->mp_work = static_cast<double*>(pool->alloc(pool, 16 * nn * nn, kContextFlags));
  if (!ctx->work || !ctx->status || (mp && !ctx->mp_work)) {
    zswpnfr(pool, ctx);
    return nullptr;
  }
  total += 24 * nn + nn + (mp ? 16 * nn * nn : 0);
  if (size) *size = total;
  ctx->capacity = n;
  ctx->tol = 1e-10;
  ctx->print = print;
  std::memcpy(ctx->options, "  ", 3);
  if (mp) ctx->moore_penrose = 1;
  return ctx;
}

void zswpnfr(host_pool* pool, swpn_context* ctx) {
  if (!pool || !ctx) return;
  const int64_t nn = ctx->capacity;
  if (ctx->work) pool->release(pool, ctx->work, 24 * nn, kFreeFlags);
  if (ctx->status) pool->release(pool, ctx->status, nn, kFreeFlags);
  if (ctx->mp_work) pool->release(pool, ctx->mp_work, 16 * nn * nn, kFreeFlags);
  pool->release(pool, ctx, sizeof(swpn_context), kFreeFlags);
}
