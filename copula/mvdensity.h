// Correlation repair for the copula procedure's model code, and the
// multivariate normal and t log densities that its plots evaluate one point
// at a time.
//
// Packed matrices hold the lower triangle by rows, d(d+1)/2 doubles.
#pragma once

#include <cstdint>

#include "copula/message_group.h"
#include "statlib/posdf.h"
#include "zok/abi.h"

struct qk_pool;

// The t wrapper: a work buffer of d doubles owned by the wrapper (from the
// host pool) and the t object, whose scale matrix is the caller's
// posdf_matrix and whose work pointer is the same buffer.  A wrapper starts
// zero-filled with t.scale set.  The buffer's room and the order the t
// constants were computed for are kept apart from the scale matrix's order,
// which a caller resets when it factors a new matrix.
struct copula_mvt_wrapper {
  double* work;
  ldmt_object t;
  int32_t capacity;  // doubles in work
  int32_t order;     // d of the t constants; 0 before the first
};
ZOK_OFFSET(copula_mvt_wrapper, work, 0);
ZOK_OFFSET(copula_mvt_wrapper, t, 8);

// Eigenvalues at or below this are raised by fix_cov.
inline constexpr double FIXCOV_FLOOR = 1.491668147e-154;
// Larger orders are refused by fix_cov and the densities.
inline constexpr int64_t MVDENS_MAX_ORDER = 46340;

// Message logged by fix_cov when its scratch memory cannot be had (no inserts).
inline constexpr int MVDENS_MSG_GROUP = COPULA_MESSAGE_GROUP;
inline constexpr int MVDENS_MSG_MEMORY = 301;

extern "C" {

// Replaces the packed symmetric A (order d) by sum_j lambda_j v_j v_j' over
// its eigenpairs, every eigenvalue from the first one at or below
// FIXCOV_FLOOR on being raised to (D + FIXCOV_FLOOR)/2, D the smallest
// eigenvalue above the floor.  The result is positive definite but not of
// unit diagonal.  0 when A has been replaced; 1 on failure, A then holding
// intermediate values: scratch memory (message (671, 301)), d < 1, NaN or
// infinity in A, no eigenvalue above the floor, or an eigen step failed.
int32_t fix_cov(qk_pool* pool, double* A, int64_t d);

// ln of the N(mean, A) density at x, or the host's missing value when A is
// not positive definite or memory or an object step fails.  copy = 0 uses A
// in place instead of a copy (A is only read either way).
double lpdfmvn(const double* x, const double* mean, const double* A, int32_t copy, int32_t d);

// 0 with *out = ln of the density at x of the d-dimensional t with nu
// degrees of freedom, location 0 and scale matrix A; 1 on failure with
// *out = the missing value.  copy as for lpdfmvn.
int32_t lpdfmvt(const double* x, const double* A, int32_t copy, int32_t d, double* out, double nu);

// Readies the wrapper for dimension d and nu: a work buffer of at least d
// doubles (kept while the dimension does not grow), the scale matrix's order
// set to d, and the t constants recomputed when d or nu changed (the scale
// matrix must have been factored).  0, or 1 when nu is not a positive finite
// number, d < 1, there is no scale matrix, memory fails or the constants
// cannot be computed.
int32_t AllocatePersistMemory(copula_mvt_wrapper* wrapper, int32_t d, double nu);

}  // extern "C"
