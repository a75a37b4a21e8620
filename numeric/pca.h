// Principal components of a covariance structure: the leading eigenpairs of
// the raw cross-product matrix X'X of a time series, of its lag-window
// (long-run) estimate, or of a packed covariance matrix.  The number kept is
// the smallest that explains the requested share of the total positive
// variance (the compress rate).
//
// Every block comes from the kernel-layer pool named in the request (zero
// filled) and belongs to it; pca_cleanup gives a result back.  Nothing here
// writes to the log.
#pragma once

#include <cstdint>

#include "zok/abi.h"

struct qk_pool;

// Return codes (written through the code argument).
enum : int32_t {
  PCA_OK = 0,
  PCA_NO_MEMORY = 1,
  PCA_BAD_METHOD = 2,
  PCA_EIGEN_FAILED = 3,
  PCA_BANDWIDTH = 5,  // get_kernel / get_bandwidth: bandwidth above the number of lags
  PCA_NO_WINDOW = 6,  // the lag window cannot be formed
};

// Lag windows.
enum : int32_t { PCA_PARZEN = 1, PCA_BARTLETT = 2, PCA_QUADRATIC_SPECTRAL = 3 };

// Methods of pca_params.
enum : int32_t { PCA_TIME_SERIES = 1, PCA_COVARIANCE = 2, PCA_CORRELATION = 3 };

struct pca_kernel {
  int32_t type;     // PCA_PARZEN, PCA_BARTLETT, PCA_QUADRATIC_SPECTRAL
  double c;         // with exponent: bandwidth c * lags^exponent when both >= 0
  double exponent;
};
ZOK_OFFSET(pca_kernel, type, 0);
ZOK_OFFSET(pca_kernel, c, 8);
ZOK_OFFSET(pca_kernel, exponent, 16);

struct pca_params {
  double* data;          // nobs rows of dim values (method 1); packed matrix of order dim
                         // (methods 2, 3), overwritten by the eigen step
  int32_t long_run;      // method 1: non-zero selects the lag-window estimate
  pca_kernel* kernel;    // the lag window of the long-run estimate
  int32_t nobs;
  int32_t dim;
  double compress_rate;  // share of the positive variance to explain, 0 < rate <= 1
  int32_t method;        // 1 time series, 2 or 3 packed covariance
  qk_pool* pool;
};
ZOK_OFFSET(pca_params, data, 0);
ZOK_OFFSET(pca_params, long_run, 8);
ZOK_OFFSET(pca_params, kernel, 16);
ZOK_OFFSET(pca_params, nobs, 24);
ZOK_OFFSET(pca_params, dim, 28);
ZOK_OFFSET(pca_params, compress_rate, 32);
ZOK_OFFSET(pca_params, method, 40);
ZOK_OFFSET(pca_params, pool, 48);

struct pca_result {
  int32_t npca;          // components kept
  int32_t dim;
  double compress_rate;  // as requested
  double* eigenvalues;   // npca, largest first
  double* eigenvectors;  // npca vectors of dim, unit length
};
ZOK_OFFSET(pca_result, npca, 0);
ZOK_OFFSET(pca_result, dim, 4);
ZOK_OFFSET(pca_result, compress_rate, 8);
ZOK_OFFSET(pca_result, eigenvalues, 16);
ZOK_OFFSET(pca_result, eigenvectors, 24);

extern "C" {

pca_result* pca_initialize(pca_params* params, int32_t* code);
pca_result* get_pca_ts(double* data, int32_t dim, int32_t nobs, qk_pool* pool, int32_t* code,
                       double rate);
pca_result* get_spca_ts(double* data, int32_t dim, int32_t nobs, pca_kernel* kernel,
                        qk_pool* pool, int32_t* code, double rate);
pca_result* get_pca_cov(double* packed, int32_t order, qk_pool* pool, int32_t* code, double rate);

// Eigenvalues of the packed matrix (destroyed) into w (n), the number kept
// for the rate into *count and their vectors (count * n, from the pool) into
// *vectors; work holds 9n doubles.  0, 1 (memory), 3 (bad arguments, or
// eigenvalues that cannot be placed), or the eigen-solver's negative status
// (bisection fallback, vectors accepted below the full criterion), with
// which the vectors are handed out all the same.
int32_t zpcaeigen(int32_t n, double* A, double* w, int32_t* count, double** vectors, double* work,
                  double rate, qk_pool* pool);

// Lag weights of lags 0 .. n-1 into w: 0, PCA_BANDWIDTH (w untouched) or
// PCA_NO_WINDOW (unknown type; every weight 1).
int32_t get_kernel(const pca_kernel* kernel, int64_t n, double* w);
// 0, or PCA_BANDWIDTH (nothing stored) when the bandwidth exceeds n.
int32_t get_bandwidth(const pca_kernel* kernel, int64_t n, double* bandwidth);
// S_ij += sum over k, l of w[|k - l|] x_ki x_lj for j <= i (S packed, cleared
// by the caller); no missing-value test.
void compute_scovmat(const double* w, const double* data, int32_t dim, int32_t nobs, double* S);

// out[k*dim + j] = sqrt(eigenvalue k) * eigenvector k [j].
void pca_get_pcafactor(const pca_result* result, double* out);
// The packed rank-npca matrix F'F, from the pool.
double* pca_generate_covmatrix(const pca_result* result, qk_pool* pool, int32_t* code);

int32_t pca_get_npca(const pca_result* result);
int32_t pca_get_dim(const pca_result* result);
double* pca_get_eigenvalues(const pca_result* result);
double* pca_get_eigenvectors(const pca_result* result);
double pca_get_compress_rate(const pca_result* result);
void pca_cleanup(pca_result* result, qk_pool* pool);

}  // extern "C"
