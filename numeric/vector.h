// Vector kernels and the general matrix product.  The kernels allocate
// nothing, keep no state and call no host service; a count of zero or less is
// an empty vector unless a kernel says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zok/abi.h"

// The right-hand operand of hzmmultr, passed by value; each field has its own
// 64-bit slot.  Matrices are stored by rows: element (i, j) of an r x c
// matrix is at i*c + j.
struct hzm_matrix {
  const double* data;
  alignas(8) int32_t rows;
  alignas(8) int32_t columns;
  alignas(8) int32_t transposed;  // 0: as stored; any other value: the transpose
};
ZOK_OFFSET(hzm_matrix, data, 0);
ZOK_OFFSET(hzm_matrix, rows, 8);
ZOK_OFFSET(hzm_matrix, columns, 16);
ZOK_OFFSET(hzm_matrix, transposed, 24);
static_assert(sizeof(hzm_matrix) == 32);

// Results of hzmmultr.  Only HZM_DONE means that R was written.
inline constexpr int32_t HZM_DONE = 0;
inline constexpr int32_t HZM_EMPTY = 1;     // a dimension below 1: nothing written
inline constexpr int32_t HZM_MISMATCH = 2;  // op(A), op(B) do not conform: nothing written
inline constexpr int32_t HZM_NO_DATA = 3;   // a null matrix: nothing written

extern "C" {

double zinner(const double* x, const double* y, int32_t n);
double zvdot11(const double* x, const double* y, int64_t n);
double zvdotj1(const double* x, int64_t stride, const double* y, int64_t n);
double zvdotjj(const double* x, int64_t sx, const double* y, int64_t sy, int64_t n);
// (S x)_i for the packed symmetric S of order n; row points at the start of
// packed row i.  i >= n is taken as n - 1.
double zvdots1(const double* row, int64_t i, const double* x, int64_t n);
double zvsum(const double* x, int64_t n);
double zvamx(const double* x, int64_t n);
// max |x[k*stride]|; x[0] is always read (n <= 0 gives |x[0]|).
double zvamxj(const double* x, int64_t stride, int64_t n);
double zvenorm(int64_t n, int64_t stride, const double* x);
void zvscls(const double* x, double* y, int64_t n, double a);
void zvscl11(double* y, const double* x, int64_t n, double a);
void zvxay11(double* x, const double* y, int64_t n, double a);
void zvaxpy(double* z, const double* y, const double* x, int32_t n, double a);
// Adds w x x' to the packed matrix S: 1 when added, 0 when skipped (a missing
// value in x, a missing or zero weight).
int32_t zscp(const double* x, int32_t n, double* S, double w);

// R = op(A) op(B) (+ R when accumulating) through DGEMM; R = s op(M) when
// one operand is a single number.  The result is HZM_DONE when R was
// written, else the reason it was not.  Unlike the kernels it keeps one
// piece of state: whether the BLAS library holds the buffer its products
// need; while that buffer cannot be mapped (an address-space limit), the
// product is computed by plain loops instead.
int32_t hzmmultr(double* R, int32_t accumulate, const double* A, int32_t rows_a, int32_t cols_a,
                 int32_t trans_a, hzm_matrix B);
// R = s op(M), op(M) e x f (M stored f x e by rows when transposed).
void zsmultr(double* R, int32_t accumulate, const double* M, int32_t e, int32_t f, int32_t trans,
             double s);

}  // extern "C"
