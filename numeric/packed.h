// Packed symmetric (or lower-triangular) matrices: n(n+1)/2 doubles holding
// the lower triangle row by row; row i begins at i(i+1)/2 and element (i, j),
// in either order, is at zisub(i, j).
//
// Vector set: m vectors of length n stored one after the other, component j
// of vector k at k*n + j.
#pragma once

#include <cstdint>

extern "C" {

// Packed index of (i, j) in either order, in 64-bit arithmetic.
int64_t zisub(int32_t i, int32_t j);

// Row i of a packed Cholesky factor, rows 0 .. i-1 final and row i holding
// the input values.  Returns the diagonal remainder r before the square root
// (the diagonal is sqrt(r) when r > tol, else 0).
double zchol(int32_t i, double* L, double tol);

// y = L x for the packed lower-triangular L of order n.
void zsymvec(const double* L, const double* x, double* y, int64_t n);
// As zsymvec, result i stored at y[perm[i]].
void zsymvecp(const double* L, const double* x, double* y, const int64_t* perm, int64_t n);

// Quadratic forms with the packed symmetric A of order n and the k vectors X:
// k = 1 writes x'Ax to R[0]; k > 1 writes the packed lower triangle of X'AX.
// work holds n doubles; with accumulate set the values are added to R.
void zqform(const double* A, int64_t n, const double* X, int64_t k, double* R, double* work,
            int32_t accumulate);

// R = A diag(D) B' in packed form; A and B are m x n with (i, k) at i + k*m.
void zmpscdr(double* R, const double* A, const double* D, const double* B, int64_t m, int64_t n);

}  // extern "C"
