// Repair of a packed covariance matrix that is not positive semi-definite,
// and a packed Cholesky factorisation with symmetric diagonal pivoting that
// counts the pivots it cannot take.
//
// Scratch storage comes from the host pool of the control block (flag word
// 0x2004, blocks not cleared) and goes back to it before the routines return.
#pragma once

#include <cstdint>

// The repair method.
enum zfxmat_method : int32_t {
  ZFX_SPECTRAL = 1,     // clip the negative eigenvalues of the correlation form
  ZFX_DOWNWEIGHT = 2,   // shift by the smallest eigenvalue, scale back to the diagonal
  ZFX_RECONSTRUCT = 3,  // rebuild from the positive eigenpairs of the correlation form
};

extern "C" {

// Repairs the packed matrix A of order n in place and logs the figures
// (messages 423/301 under STIMER, 423/302 unless GENERIC).  zfxmat's result.
int32_t wfxmat(int32_t n, int32_t* count, double* A, int32_t method);

// 0, or 1 with A unchanged (bad arguments or method, no memory, eigen step
// failed).  count: method 3 starts its search there and gets the number of
// positive eigenvalues kept; methods 1 and 2 leave it alone.  *figure gets
// the largest relative change of an element (the host missing value when the
// repair fails).
int32_t zfxmat(int32_t n, int32_t* count, double* A, int32_t method, double* figure);

// Largest eigenvalue in magnitude of the packed symmetric A by power
// iteration from (1, 0, ..., 0); 0 in *lambda when the iteration cannot
// start (a zero product).  0, or 1 when scratch cannot be had.
int32_t get_maxeignv(const double* A, int32_t n, double* lambda);

// The spectral repairs (methods 1 and 3) of A into R (packed), with the
// scratch the caller supplies: w (n), *V (n*n for method 1; set by zeigen3
// for method 3), work (9n), s (n).  0, or the eigen step's status when it
// failed (below -21, 98 or 99); R is then not a result.
int32_t do_spectral(int32_t n, int32_t* count, const double* A, double* w, double** V,
                    double* work, double* R, double* s, int32_t method);

// The eigen driver computing vectors only for the eigenvalues above the
// underflow limit: *count becomes their number and *V a new array of
// *count * n doubles from the host pool (unchanged when none).  Statuses as
// zeigen2's; 99 also when the vectors cannot be allocated.
int32_t zeigen3(int32_t n, double* A, double* w, int32_t* count, double** V, double* work);

// Largest relative difference |a - b| / |(a + b)/2| over the packed elements.
double get_diff(int32_t n, const double* A, const double* B);

// Pivoted packed Cholesky in place; perm (n indices, may be null) gets the
// input index of the variable at each position.  The number of pivots not
// above the tolerance.
int64_t zcholp(int64_t n, int64_t* perm, double* A, double tol);

}  // extern "C"
