// Principal components.  The eigen steps are those of the packed-matrix
// solver (EISPACK TRED3, IMTQLV with a TRIDIB fallback, TINVIT, TRBAK3), run
// here with the component count chosen between eigenvalues and vectors.
//
// Lag windows (Newey and West 1987; Andrews 1991): weight k(i/b) for lag i
// with bandwidth b,
//   Parzen               1 - 6x^2 + 6|x|^3 (|x| <= 1/2), 2(1 - |x|)^3 (< 1)
//   Bartlett             1 - |x| (|x| <= 1)
//   Quadratic Spectral   25/(12 pi^2 x^2) (sin(a)/a - cos(a)), a = 6 pi x/5
// The matrices decomposed are raw cross-products: nothing is centred or
// divided by the number of observations.
#include "numeric/pca.h"

#include <cmath>
#include <cstring>

#include "numeric/eigen.h"
#include "numeric/vector.h"
#include "runtime/kernel.h"
#include "zok/qk.h"

namespace {

constexpr double kSqrtTiny = 1.491668147e-154;  // eigenvalues above this carry variance
constexpr double kPi = 3.14159265358979323846;

inline int64_t packed_size(int64_t n) { return n * (n + 1) / 2; }

void set_code(int32_t* code, int32_t value) {
  if (code) *code = value;
}

double* take(qk_pool* pool, int64_t count) {
  if (!pool || count < 0 || count > (int64_t{1} << 40)) return nullptr;
  const int64_t bytes = (count > 0 ? count : 1) * static_cast<int64_t>(sizeof(double));
  return static_cast<double*>(pool->ops->alloc(pool, static_cast<uint64_t>(bytes), QK_POOL_ZERO));
}

void give(qk_pool* pool, void* block) {
  if (pool && block) pool->ops->release(pool, block);
}

bool row_complete(const double* row, int32_t dim) {
  return skMissArray(row, static_cast<uint64_t>(dim)) == 0;
}

// The lag-window sum over the rows whose use flag is set (all rows when use
// is null).  Rows keep their places in time: a skipped row contributes
// nothing, and the lags between the others stay what they were.
void scov_sum(const double* w, const double* x, int32_t dim, int32_t nobs,
              const unsigned char* use, double* S) {
  for (int32_t i = 0; i < dim; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      double s = S[packed_size(i) + j];
      for (int32_t k = 0; k < nobs; ++k) {
        if (use && !use[k]) continue;
        const double xki = x[static_cast<int64_t>(k) * dim + i];
        for (int32_t l = 0; l < nobs; ++l) {
          if (use && !use[l]) continue;
          const double wkl = w[k > l ? k - l : l - k];
          s += wkl * xki * x[static_cast<int64_t>(l) * dim + j];
        }
      }
      S[packed_size(i) + j] = s;
    }
  }
}

// The eigen-step status as a result code.
int32_t eigen_code(int32_t status) {
  return status == PCA_NO_MEMORY ? PCA_NO_MEMORY : PCA_EIGEN_FAILED;
}

}  // namespace

// ---- eigen step --------------------------------------------------------------

int32_t zpcaeigen(int32_t n, double* A, double* w, int32_t* count, double** vectors, double* work,
                  double rate, qk_pool* pool) {
  if (n < 1 || !A || !w || !work || !count || !vectors) return PCA_EIGEN_FAILED;
  const int64_t nn = n;
  const int32_t fallback = zeigvals(n, A, w, work);
  if (fallback > 0) return PCA_EIGEN_FAILED;

  // The total positive variance: the leading eigenvalues up to the first
  // that is not above the underflow limit.
  double sum = 0.0;
  int32_t positive = 0;
  while (positive < n && w[positive] > kSqrtTiny) sum += w[positive++];
  // Without positive variance there is nothing to explain.
  if (positive == 0) return PCA_EIGEN_FAILED;
  // The first count at which the explained share reaches the rate; a rate
  // never reached (above 1, or NaN) keeps every component with variance, so
  // the count never exceeds the eigenvalues there are.
  int32_t keep = positive;
  double total = 0.0;
  for (int32_t k = 0; k < positive; ++k) {
    total += w[k];
    if (rate <= total / sum) {
      keep = k + 1;
      break;
    }
  }

  double* V = take(pool, static_cast<int64_t>(keep) * nn);
  if (!V) return PCA_NO_MEMORY;
  const int32_t s = zeigvecs(n, keep, A, w, V, work);
  if (s == ZEIG_GROUP) {
    give(pool, V);
    return PCA_EIGEN_FAILED;
  }
  *count = keep;
  *vectors = V;
  return fallback + s;
}

// ---- forms -------------------------------------------------------------------

pca_result* get_pca_cov(double* packed, int32_t order, qk_pool* pool, int32_t* code, double rate) {
  set_code(code, PCA_OK);
  if (!pool) {
    set_code(code, PCA_NO_MEMORY);
    return nullptr;
  }
  if (!packed || order < 1) {
    set_code(code, PCA_EIGEN_FAILED);
    return nullptr;
  }
  auto* result = static_cast<pca_result*>(pool->ops->alloc(pool, sizeof(pca_result), QK_POOL_ZERO));
  double* work = take(pool, 9 * static_cast<int64_t>(order));
  double* w = take(pool, order);
  if (!result || !work || !w) {
    give(pool, result);
    give(pool, work);
    give(pool, w);
    set_code(code, PCA_NO_MEMORY);
    return nullptr;
  }
  int32_t count = 0;
  double* V = nullptr;
  const int32_t status = zpcaeigen(order, packed, w, &count, &V, work, rate, pool);
  double* values = status == 0 ? take(pool, count) : nullptr;
  if (status != 0 || !values) {
    // A decomposition that needed the fallback or accepted a weak vector is
    // refused with the others.
    give(pool, V);
    give(pool, result);
    give(pool, work);
    give(pool, w);
    set_code(code, status != 0 ? eigen_code(status) : PCA_NO_MEMORY);
    return nullptr;
  }
  std::memcpy(values, w, sizeof(double) * static_cast<size_t>(count));
  give(pool, work);
  give(pool, w);
  result->npca = count;
  result->dim = order;
  result->compress_rate = rate;
  result->eigenvalues = values;
  result->eigenvectors = V;
  return result;
}

pca_result* get_pca_ts(double* data, int32_t dim, int32_t nobs, qk_pool* pool, int32_t* code,
                       double rate) {
  set_code(code, PCA_OK);
  if (!pool) {
    set_code(code, PCA_NO_MEMORY);
    return nullptr;
  }
  if (!data || dim < 1 || nobs < 1) {
    set_code(code, PCA_EIGEN_FAILED);
    return nullptr;
  }
  const int64_t d = dim;
  const int32_t h = (dim + 1) / 2;
  if (h < nobs) {
    // Direct form: the cross-product matrix of the complete rows.
    double* S = take(pool, packed_size(d));
    if (!S) {
      set_code(code, PCA_NO_MEMORY);
      return nullptr;
    }
    for (int32_t k = 0; k < nobs; ++k) zscp(data + k * d, dim, S, 1.0);
    pca_result* r = get_pca_cov(S, dim, pool, code, rate);
    give(pool, S);
    return r;
  }

  // Dual form: the Gram matrix of the complete rows has the non-zero
  // eigenvalues of X'X, and X'u is an eigenvector of X'X for each of its
  // eigenvectors u.  Incomplete rows are left out, as the direct form does.
  int32_t m = 0;
  for (int32_t k = 0; k < nobs; ++k) m += row_complete(data + k * d, dim) ? 1 : 0;
  if (m == 0) {
    set_code(code, PCA_EIGEN_FAILED);
    return nullptr;
  }
  double* X = data;
  if (m < nobs) {
    X = take(pool, static_cast<int64_t>(m) * d);
    if (!X) {
      set_code(code, PCA_NO_MEMORY);
      return nullptr;
    }
    for (int32_t k = 0, r = 0; k < nobs; ++k)
      if (row_complete(data + k * d, dim))
        std::memcpy(X + (r++) * d, data + k * d, sizeof(double) * static_cast<size_t>(dim));
  }
  auto release_rows = [&] {
    if (X != data) give(pool, X);
  };
  double* G = take(pool, packed_size(m));
  if (!G) {
    release_rows();
    set_code(code, PCA_NO_MEMORY);
    return nullptr;
  }
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j <= i; ++j) G[packed_size(i) + j] = zvdot11(X + i * d, X + j * d, d);
  pca_result* r = get_pca_cov(G, m, pool, code, rate);
  give(pool, G);
  if (!r) {
    release_rows();
    return nullptr;
  }
  double* V = take(pool, static_cast<int64_t>(r->npca) * d);
  if (!V) {
    pca_cleanup(r, pool);
    release_rows();
    set_code(code, PCA_NO_MEMORY);
    return nullptr;
  }
  for (int32_t c = 0; c < r->npca; ++c) {
    const double* u = r->eigenvectors + static_cast<int64_t>(c) * m;
    double* v = V + c * d;
    for (int32_t j = 0; j < dim; ++j) v[j] = zvdotj1(X + j, d, u, m);
    const double norm = zvenorm(d, 1, v);
    if (norm != 0.0) zvscls(v, v, d, 1.0 / norm);
  }
  // The same sign convention as the vectors of the direct form.
  zeigref(dim, r->npca, V);
  release_rows();
  give(pool, r->eigenvectors);
  r->eigenvectors = V;
  r->dim = dim;
  return r;
}

pca_result* get_spca_ts(double* data, int32_t dim, int32_t nobs, pca_kernel* kernel,
                        qk_pool* pool, int32_t* code, double rate) {
  set_code(code, PCA_OK);
  if (!pool) {
    set_code(code, PCA_NO_MEMORY);
    return nullptr;
  }
  if (!data || dim < 1 || nobs < 1) {
    set_code(code, PCA_EIGEN_FAILED);
    return nullptr;
  }
  const int64_t d = dim;
  double* S = take(pool, packed_size(d));
  double* w = take(pool, nobs);
  auto* use = static_cast<unsigned char*>(pool->ops->alloc(pool, static_cast<uint64_t>(nobs),
                                                           QK_POOL_ZERO));
  auto release = [&] {
    give(pool, S);
    give(pool, w);
    give(pool, use);
  };
  if (!S || !w || !use) {
    release();
    set_code(code, PCA_NO_MEMORY);
    return nullptr;
  }
  if (get_kernel(kernel, nobs, w) != 0) {
    release();
    set_code(code, PCA_NO_WINDOW);
    return nullptr;
  }
  bool complete = true;
  for (int32_t k = 0; k < nobs; ++k) {
    use[k] = row_complete(data + k * d, dim) ? 1 : 0;
    complete = complete && use[k];
  }
  if (complete)
    compute_scovmat(w, data, dim, nobs, S);
  else
    scov_sum(w, data, dim, nobs, use, S);
  pca_result* r = get_pca_cov(S, dim, pool, code, rate);
  release();
  return r;
}

pca_result* pca_initialize(pca_params* params, int32_t* code) {
  if (!params) {
    set_code(code, PCA_BAD_METHOD);
    return nullptr;
  }
  switch (params->method) {
    case PCA_TIME_SERIES:
      if (params->long_run)
        return get_spca_ts(params->data, params->dim, params->nobs, params->kernel, params->pool,
                           code, params->compress_rate);
      return get_pca_ts(params->data, params->dim, params->nobs, params->pool, code,
                        params->compress_rate);
    case PCA_COVARIANCE:
    case PCA_CORRELATION:
      return get_pca_cov(params->data, params->dim, params->pool, code, params->compress_rate);
    default:
      set_code(code, PCA_BAD_METHOD);
      return nullptr;
  }
}

// ---- lag windows -------------------------------------------------------------

int32_t get_bandwidth(const pca_kernel* kernel, int64_t n, double* bandwidth) {
  if (!kernel || !bandwidth) return PCA_BANDWIDTH;
  const double lags = static_cast<double>(n);
  double b;
  if (kernel->c >= 0.0 && kernel->exponent >= 0.0) {
    b = kernel->c * std::pow(lags, kernel->exponent);
  } else {
    switch (kernel->type) {
      case PCA_BARTLETT: b = 0.5 * std::pow(lags, 0.333333333); break;
      case PCA_QUADRATIC_SPECTRAL: b = 0.5 * std::pow(lags, 0.2); break;
      default: b = std::pow(lags, 0.2); break;
    }
  }
  // A bandwidth that cannot be compared (NaN) cannot form a window either.
  if (!(b <= lags)) return PCA_BANDWIDTH;
  *bandwidth = b;
  return 0;
}

int32_t get_kernel(const pca_kernel* kernel, int64_t n, double* w) {
  if (!kernel) return PCA_NO_WINDOW;
  double b = 0.0;
  if (get_bandwidth(kernel, n, &b) != 0) return PCA_BANDWIDTH;
  if (!w) return PCA_NO_WINDOW;
  const int32_t type = kernel->type;
  for (int64_t i = 0; i < n; ++i) {
    const double x = b == 0.0 ? 0.0 : static_cast<double>(i) / b;
    const double ax = std::fabs(x);
    double v;
    switch (type) {
      case PCA_PARZEN:
        v = ax <= 0.5 ? 6.0 * x * x * (ax - 1.0) + 1.0
            : ax < 1.0 ? 2.0 * (1.0 - ax) * (1.0 - ax) * (1.0 - ax)
                       : 0.0;
        break;
      case PCA_BARTLETT:
        v = ax > 1.0 ? 0.0 : 1.0 - ax;
        break;
      case PCA_QUADRATIC_SPECTRAL:
        if (x == 0.0) {
          v = 1.0;
        } else {
          const double a = (6.0 * kPi * x) / 5.0;
          v = (std::sin(a) / a - std::cos(a)) * 25.0 / (12.0 * kPi * kPi * x * x);
        }
        break;
      default:
        v = 1.0;
        break;
    }
    w[i] = v;
  }
  return type == PCA_PARZEN || type == PCA_BARTLETT || type == PCA_QUADRATIC_SPECTRAL
             ? 0
             : PCA_NO_WINDOW;
}

void compute_scovmat(const double* w, const double* data, int32_t dim, int32_t nobs, double* S) {
  if (!w || !data || !S || dim < 1 || nobs < 1) return;
  scov_sum(w, data, dim, nobs, nullptr, S);
}

// ---- results -----------------------------------------------------------------

void pca_get_pcafactor(const pca_result* result, double* out) {
  if (!result || !out) return;
  const int64_t d = result->dim;
  for (int32_t k = 0; k < result->npca; ++k) {
    const double r = std::sqrt(result->eigenvalues[k]);
    for (int64_t j = 0; j < d; ++j) out[k * d + j] = r * result->eigenvectors[k * d + j];
  }
}

double* pca_generate_covmatrix(const pca_result* result, qk_pool* pool, int32_t* code) {
  set_code(code, PCA_OK);
  if (!pool) {
    set_code(code, PCA_NO_MEMORY);
    return nullptr;
  }
  if (!result || result->dim < 1) {
    set_code(code, PCA_EIGEN_FAILED);
    return nullptr;
  }
  const int64_t d = result->dim;
  double* M = take(pool, packed_size(d));
  double* F = take(pool, static_cast<int64_t>(result->npca) * d);
  if (!M || !F) {
    give(pool, M);
    give(pool, F);
    set_code(code, PCA_NO_MEMORY);
    return nullptr;
  }
  pca_get_pcafactor(result, F);
  for (int64_t i = 0; i < d; ++i)
    for (int64_t j = 0; j <= i; ++j)
      M[packed_size(i) + j] = zvdotjj(F + i, d, F + j, d, result->npca);
  give(pool, F);
  return M;
}

int32_t pca_get_npca(const pca_result* result) { return result ? result->npca : 0; }
int32_t pca_get_dim(const pca_result* result) { return result ? result->dim : 0; }
double* pca_get_eigenvalues(const pca_result* result) {
  return result ? result->eigenvalues : nullptr;
}
double* pca_get_eigenvectors(const pca_result* result) {
  return result ? result->eigenvectors : nullptr;
}
double pca_get_compress_rate(const pca_result* result) {
  return result ? result->compress_rate : 0.0;
}

void pca_cleanup(pca_result* result, qk_pool* pool) {
  if (!result || !pool) return;
  give(pool, result->eigenvalues);
  give(pool, result->eigenvectors);
  give(pool, result);
}
