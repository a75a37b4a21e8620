// Singular value decomposition A = U diag(w) V' of a real m x n matrix
// (Golub & Kahan 1965; Golub & Reinsch 1970, as in the EISPACK routines SVD
// and MINFIT), the forward solve with a packed Cholesky factor, and the
// strided vector kernels they use.
//
// Dense matrices are stored by rows with an explicit row stride: element
// (r, c) of A at r*lda + c, of B (m x p) at r*ldb + c, of V (n x n) at
// r*ldv + c.  In every stage, when V is the same array as A, U is not formed
// (wantu = 0) and V is written into A's storage with A's stride; when V is
// null, V is not formed.  Nothing here allocates or calls the host.
#pragma once

#include <cstdint>

// zsvd statuses besides those of zsvd2.
inline constexpr int32_t ZSVD_OK = 0;
inline constexpr int32_t ZSVD_NOT_SETTLED = 1;  // a superdiagonal element above sqrt(tol)
inline constexpr int32_t ZSVD_ARGS = 2;         // a null A, w or e with m, n >= 1

extern "C" {

// A becomes U (m x n, stride n), V (when not null) receives V (n x n, stride
// n), w the singular values in descending order; e is n doubles of scratch.
// 0, ZSVD_ARGS, or the failure code of zsvd2 (the clean-up is then skipped).
// m or n below 1 is an empty decomposition: 0, nothing touched.
int32_t zsvd(int32_t m, int32_t n, double* A, double* V, double* w, double* e);

// Householder reduction to bidiagonal form (diagonal in w, superdiagonal in
// e, e[0] = 0), the left transformations applied to the p columns of B, then
// the accumulation of V and (with wantu) of U in A.  Returns anorm, the
// largest |w_i| + |e_i|.
double zsvd1(int32_t wantu, int32_t m, int32_t n, int32_t p, int32_t lda, int32_t ldb, int32_t ldv,
             double* A, double* B, double* V, double* w, double* e);

// Implicitly shifted QR on the bidiagonal form.  0 converged; -(k+1) when
// singular value k does not settle within 50 iterations or a cancellation
// rotation degenerates; 1 when a superdiagonal element is left above
// sqrt(tol), tol = max(m, n) * 2^-53 * anorm.
int32_t zsvd2(int32_t wantu, int32_t m, int32_t n, int32_t p, int32_t lda, int32_t ldb, int32_t ldv,
              double* A, double* B, double* V, double* w, double* e, double anorm);

// Sign convention (tiny elements to 0, then a positive column sum, or a
// positive dominant element when the sum is near 0) and descending order.
void zsvdsor(int32_t wantu, int32_t m, int32_t n, int32_t lda, int32_t ldv, double* A, double* V,
             double* w);

// Forward solve L y = b in place with the packed lower-triangular L of order
// n; a zero diagonal element makes its component 0.
void zchol2(int32_t n, const double* L, double* b);

// Strided kernels; strides count elements, n <= 0 does nothing (a sum is 0).
// Index of the first element of largest magnitude; 0 when n <= 1.
int64_t zvamxi(const double* x, int64_t n);
// y_k += a x_k; nothing when a = 0.
void zvxayjj(double* y, int64_t incy, const double* x, int64_t incx, int64_t n, double a);
// Sum of |x_k|.
double zvasumj(const double* x, int64_t inc, int64_t n);
// Plane rotation: x_k <- c x_k + s y_k, y_k <- c y_k - s x_k (old values).
void zvrotg(double* x, int64_t incx, double* y, int64_t incy, int64_t n, double c, double s);
// Sum of x_k y_k z_k over contiguous vectors.
double zv3s111(const double* x, const double* y, const double* z, int64_t n);

}  // extern "C"
