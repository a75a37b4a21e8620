// The positive-definite matrix object (a packed symmetric matrix with its
// packed Cholesky factor and log determinant), the multivariate normal and t
// log-density objects built on it, and three products with packed matrices.
//
// Packed matrices hold the lower triangle by rows (element (i, j), i >= j, at
// i(i+1)/2 + j); column-major m x n matrices hold (i, j) at i + j*m.  Nothing
// here allocates or calls the host: every buffer belongs to the caller.
//
// Calling order: fill the object's inputs (and the matrix object's order,
// input and factor buffer); call the set-up once (or zposdf and then the
// constants function); then, for each point, store the point (normal: x and
// mu; t: the centred point in work) and call the evaluation.  After a change
// of nu only the t constants need recomputing.
#pragma once

#include <cstdint>

#include "zok/abi.h"

struct posdf_matrix {
  int32_t n;       // order, set by the caller
  int64_t size;    // n(n+1)/2, set by zposdf
  double* input;   // the packed symmetric matrix (not changed)
  double* factor;  // n(n+1)/2 doubles: receives the packed factor L, A = L L'
  double logdet;   // ln det A = 2 sum ln L_ii
  uint8_t valid;   // 1 when factor and logdet are valid
};
ZOK_OFFSET(posdf_matrix, n, 0);
ZOK_OFFSET(posdf_matrix, size, 8);
ZOK_OFFSET(posdf_matrix, input, 16);
ZOK_OFFSET(posdf_matrix, factor, 24);
ZOK_OFFSET(posdf_matrix, logdet, 32);
ZOK_OFFSET(posdf_matrix, valid, 40);

// Multivariate normal N(mu, Sigma).
struct ldmnrm_object {
  double* x;                 // the point (n doubles)
  double* mu;                // the mean (n doubles)
  double* work;              // n doubles: receives L^-1 (x - mu)
  double result;             // the log density at x
  posdf_matrix* covariance;
  double constant;           // -ln det Sigma / 2 - n ln sqrt(2 pi)
};
ZOK_OFFSET(ldmnrm_object, x, 0);
ZOK_OFFSET(ldmnrm_object, mu, 8);
ZOK_OFFSET(ldmnrm_object, work, 16);
ZOK_OFFSET(ldmnrm_object, result, 24);
ZOK_OFFSET(ldmnrm_object, covariance, 32);
ZOK_OFFSET(ldmnrm_object, constant, 40);

// Multivariate t with nu degrees of freedom and scale matrix Sigma.
struct ldmt_object {
  double nu;
  posdf_matrix* scale;
  double result;     // the log density
  double half_nu_n;  // (nu + n) / 2
  double inv_nu;     // 1 / nu
  double constant;   // ln G((nu+n)/2) - ln G(nu/2) - ln det Sigma / 2 - (n/2)(ln nu + ln pi)
  double* work;      // n doubles: the centred point x - mu, put there by the caller
                     // before each evaluation; receives L^-1 (x - mu)
};
ZOK_OFFSET(ldmt_object, nu, 0);
ZOK_OFFSET(ldmt_object, scale, 8);
ZOK_OFFSET(ldmt_object, result, 16);
ZOK_OFFSET(ldmt_object, half_nu_n, 24);
ZOK_OFFSET(ldmt_object, inv_nu, 32);
ZOK_OFFSET(ldmt_object, constant, 40);
ZOK_OFFSET(ldmt_object, work, 48);

// Statuses.
inline constexpr int32_t ZPOSDF_REFUSED = 1;     // zposdf: bad arguments or not positive definite
inline constexpr int32_t ZLDM_BAD_LOGGAMMA = 1;  // zldmtSetup, zldmtConstants
inline constexpr int32_t ZLDM_NULL = 1;          // evaluations: a null object or buffer
inline constexpr int32_t ZLDMT_NOT_PD = 1001;    // zldmtSetup: zposdf failed
inline constexpr int32_t ZLDMNRM_NOT_PD = 1002;  // zldmnrmSet: zposdf failed (or a null object)
inline constexpr int32_t ZLDMT_BAD_NU = 1002;    // zldmtSetup: nu <= 0 (or a null object)

extern "C" {

// Factors the input into the factor buffer; every pivot must keep at least
// 1.110223024625157e-14 of the diagonal value it had before its row was
// factored.  0, or 1 (valid = 0) when n <= 0, a pointer is null, or the
// matrix is not positive definite.
int32_t zposdf(posdf_matrix* m);

int32_t zldmnrmSet(ldmnrm_object* o);        // 0, or 1002 when zposdf fails
int32_t zldmnrmConstants(ldmnrm_object* o);  // 0: the constant from a factored matrix
int32_t zldmnrmEvaluate(ldmnrm_object* o);   // 0: result = log density at x

int32_t zldmtSetup(ldmt_object* o);      // 0; 1002 nu <= 0; 1001 zposdf fails; 1 log gamma
int32_t zldmtConstants(ldmt_object* o);  // 0, or 1 when a log gamma fails
int32_t zldmtEvaluate(ldmt_object* o);   // 0: result = log density at the centred point

// R = L B: L packed lower-triangular m x m, B and R column-major m x n.
void zmpclc(double* R, const double* L, const double* B, int64_t m, int64_t n);
// R = X S: X column-major m x n, S packed symmetric n x n, R by rows (i*n + j).
void zmprcs(double* R, const double* X, const double* S, int64_t m, int64_t n);
// R = X Y' for j <= i, packed lower m x m: X and Y column-major m x n.
void zmpscr(double* R, const double* X, const double* Y, int64_t m, int64_t n);

}  // extern "C"
