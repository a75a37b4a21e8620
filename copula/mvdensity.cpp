// Correlation repair by eigenvalue raising, and point evaluations of the
// multivariate normal and t log densities.
//
// The repair drives the packed eigen-solver's steps itself (EISPACK TRED3,
// IMTQLV with a TRIDIB fallback, TINVIT, TRBAK3, then the canonical basis
// for clusters and the sign convention), because the eigenvectors are wanted
// for the eigenvalues exactly as found, before any of them is raised.
#include "copula/mvdensity.h"

#include <cmath>
#include <cstring>

#include "numeric/eigen.h"
#include "numeric/variates.h"
#include "numeric/vector.h"
#include "runtime/pools.h"
#include "runtime/startup.h"
#include "zok/log.h"
#include "zok/qk.h"

namespace {

// Flag words of the host pools: allocate (the second a zero-filled block),
// and release.
constexpr int kScratchFlags = 0x3004;
constexpr int kBufferFlags = 0x2006;
constexpr int kFreeFlags = 4;

inline int64_t packed_size(int64_t n) { return n * (n + 1) / 2; }

host_pool* host_pool_of_gcb() { return v_global_gcb_anchor ? v_global_gcb_anchor->pool : nullptr; }

// The second host pool; a host that has none set up lends its first.
host_pool* second_pool() {
  if (!v_global_gcb_anchor) return nullptr;
  return v_global_gcb_anchor->pool2 ? v_global_gcb_anchor->pool2 : v_global_gcb_anchor->pool;
}

double* take(qk_pool* pool, int64_t count) {
  return static_cast<double*>(
      pool->ops->alloc(pool, static_cast<uint64_t>(count) * sizeof(double), QK_POOL_ZERO));
}

void give(qk_pool* pool, void* block) {
  if (block) pool->ops->release(pool, block);
}

bool all_finite(const double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

// Eigenvalues (largest first) and eigenvectors of the packed A, which is
// left holding the Householder transformations.  False when a step fails.
bool eigenpairs(int32_t n, double* A, double* w, double* Z, double* work) {
  // Bisection's eigenvalues and weakly accepted vectors will do; a vector
  // inverse iteration could not find, or no eigenvalues at all, will not.
  const int32_t s = zeigen2(n, A, w, n, Z, work);
  return s <= 0 && s != ZEIG_NO_VECTOR && s != ZEIG_NO_VECTOR + ZEIG_FALLBACK;
}

}  // namespace

// ---- correlation repair -------------------------------------------------------

int32_t fix_cov(qk_pool* pool, double* A, int64_t d) {
  if (!A || d < 1) return 1;
  if (!pool || d > MVDENS_MAX_ORDER) {
    xpmlog(MVDENS_MSG_GROUP, MVDENS_MSG_MEMORY);
    return 1;
  }
  // NaN or infinity cannot be decomposed: refuse before any step iterates.
  if (!all_finite(A, packed_size(d))) return 1;
  double* work = take(pool, 9 * d);
  double* w = take(pool, d);
  double* Z = take(pool, d * d);
  auto release_all = [&] {
    give(pool, Z);
    give(pool, w);
    give(pool, work);
  };
  if (!work || !w || !Z) {
    release_all();
    xpmlog(MVDENS_MSG_GROUP, MVDENS_MSG_MEMORY);
    return 1;
  }
  const auto n = static_cast<int32_t>(d);
  // Without one eigenvalue above the floor there is nothing to raise the
  // others to, and the square roots below would not exist.
  if (!eigenpairs(n, A, w, Z, work) || !(w[0] > FIXCOV_FLOOR)) {
    release_all();
    return 1;
  }
  // The largest eigenvalue is never tested: for a unit diagonal it is at
  // least 1.
  int32_t k = n;
  for (int32_t i = 1; i < n; ++i) {
    if (w[i] <= FIXCOV_FLOOR) {
      k = i;
      break;
    }
  }
  if (k < n) {
    const double raised = (w[k - 1] + FIXCOV_FLOOR) * 0.5;
    for (int32_t i = k; i < n; ++i) w[i] = raised;
  }
  for (int32_t j = 0; j < n; ++j) zvscl11(Z + j * d, Z + j * d, d, std::sqrt(w[j]));
  std::memset(A, 0, sizeof(double) * static_cast<size_t>(packed_size(d)));
  for (int32_t j = 0; j < n; ++j) zscp(Z + j * d, n, A, 1.0);
  release_all();
  return 0;
}

// ---- log densities ---------------------------------------------------------

double lpdfmvn(const double* x, const double* mean, const double* A, int32_t copy, int32_t d) {
  if (d < 1 || d > MVDENS_MAX_ORDER || !x || !mean || !A) return zvar_missing();
  host_pool* pool = second_pool();
  if (!pool) return zvar_missing();
  const int64_t half = packed_size(d);
  auto* work = static_cast<double*>(
      vmalcp_handler(pool, d * static_cast<int64_t>(sizeof(double)), kScratchFlags));
  auto* buf = static_cast<double*>(
      vmalcp_handler(pool, 2 * half * static_cast<int64_t>(sizeof(double)), kScratchFlags));
  double result = zvar_missing();
  if (work && buf) {
    posdf_matrix m{};
    m.n = d;
    if (copy) {
      std::memcpy(buf, A, sizeof(double) * static_cast<size_t>(half));
      m.input = buf;
    } else {
      m.input = const_cast<double*>(A);  // read only
    }
    m.factor = buf + half;
    ldmnrm_object o{};
    o.x = const_cast<double*>(x);  // read only
    o.mu = const_cast<double*>(mean);
    o.work = work;
    o.covariance = &m;
    if (zposdf(&m) == 0 && zldmnrmSet(&o) == 0 && zldmnrmEvaluate(&o) == 0) result = o.result;
  }
  if (buf) vmfree_handler(pool, buf, -1, kFreeFlags);
  if (work) vmfree_handler(pool, work, -1, kFreeFlags);
  return result;
}

int32_t AllocatePersistMemory(copula_mvt_wrapper* wrapper, int32_t d, double nu) {
  if (!wrapper || !wrapper->t.scale || d < 1 || !(nu > 0.0) || !std::isfinite(nu)) return 1;
  posdf_matrix* m = wrapper->t.scale;
  if (wrapper->capacity < d || !wrapper->work) {
    host_pool* pool = host_pool_of_gcb();
    if (!pool) return 1;
    if (wrapper->work) vmfree_handler(pool, wrapper->work, 0, kFreeFlags);
    wrapper->work = nullptr;
    wrapper->t.work = nullptr;
    wrapper->capacity = 0;
    auto* b = static_cast<double*>(
        vmalcp_handler(pool, d * static_cast<int64_t>(sizeof(double)), kBufferFlags));
    if (!b) return 1;
    wrapper->work = b;
    wrapper->capacity = d;
  }
  // The order is set before the constants, which depend on it.
  m->n = d;
  wrapper->t.work = wrapper->work;
  if (d != wrapper->order || nu != wrapper->t.nu) {
    wrapper->t.nu = nu;
    wrapper->order = 0;
    if (zldmtConstants(&wrapper->t) != 0) return 1;
    wrapper->order = d;
  }
  return 0;
}

int32_t lpdfmvt(const double* x, const double* A, int32_t copy, int32_t d, double* out, double nu) {
  if (!out) return 1;
  *out = zvar_missing();
  if (d < 1 || d > MVDENS_MAX_ORDER || !x || !A) return 1;
  host_pool* pool = second_pool();
  if (!pool) return 1;
  const int64_t half = packed_size(d);
  auto* buf = static_cast<double*>(
      vmalcp_handler(pool, 2 * half * static_cast<int64_t>(sizeof(double)), kScratchFlags));
  if (!buf) return 1;
  posdf_matrix m{};
  m.n = d;
  if (copy) {
    std::memcpy(buf, A, sizeof(double) * static_cast<size_t>(half));
    m.input = buf;
  } else {
    m.input = const_cast<double*>(A);  // read only
  }
  m.factor = buf + half;
  copula_mvt_wrapper wrapper{};
  wrapper.t.scale = &m;
  int32_t rc = 1;
  if (zposdf(&m) == 0 && AllocatePersistMemory(&wrapper, d, nu) == 0) {
    // The location is 0: the centred point is x itself.
    std::memcpy(wrapper.work, x, sizeof(double) * static_cast<size_t>(d));
    if (zldmtEvaluate(&wrapper.t) == 0) {
      *out = wrapper.t.result;
      rc = 0;
    }
  }
  vmfree_handler(pool, buf, -1, kFreeFlags);
  if (wrapper.work) {
    host_pool* hp = host_pool_of_gcb();
    if (hp) vmfree_handler(hp, wrapper.work, 0, kFreeFlags);
  }
  return rc;
}
