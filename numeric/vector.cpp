// Vector kernels and the general matrix product.
//
// The dot products keep four partial sums so that the additions do not wait
// on each other; the order of a sum is free, each kernel returns one double.
#include "numeric/vector.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "runtime/kernel.h"
#include "runtime/strings.h"

extern "C" void dgemm_(const char* transa, const char* transb, const int* m, const int* n,
                       const int* k, const double* alpha, const double* a, const int* lda,
                       const double* b, const int* ldb, const double* beta, double* c,
                       const int* ldc, size_t transa_len, size_t transb_len);

namespace {

template <typename Index>
double dot(const double* x, const double* y, Index n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  Index k = 0;
  for (; k + 4 <= n; k += 4) {
    s0 += x[k] * y[k];
    s1 += x[k + 1] * y[k + 1];
    s2 += x[k + 2] * y[k + 2];
    s3 += x[k + 3] * y[k + 3];
  }
  for (; k < n; ++k) s0 += x[k] * y[k];
  return (s0 + s1) + (s2 + s3);
}

// OpenBLAS packs the operands of a product in a buffer of its own, which it
// maps at the first product too large for its small-matrix kernels (128 MiB
// in its x86-64 build; a page more is asked for here, to be safe) and keeps
// for the life of the process.  When the mapping fails, under an
// address-space limit, it retries for ever.  So before the first product
// that may need it, the buffer is mapped here and given back, and OpenBLAS
// is made to take it at once; when it cannot be had, products are computed
// by the loops below, and the check is made again at the next product.
// OpenBLAS maps one more buffer for each caller that runs a product while
// another does: products through DGEMM take turns.
constexpr size_t kBlasBufferBytes = (size_t(128) << 20) + 4096;
std::mutex blas_turn;
bool blas_buffer_held = false;  // under blas_turn

void dgemm_by_rows(double* R, bool accumulate, const double* A, int cols_a, bool trans_a,
                   const hzm_matrix& B, int m, int k, int n) {
  // By rows R = op(A) op(B) is, by columns, R' = op(B)' op(A)'.
  const char transa = B.transposed ? 'T' : 'N';
  const char transb = trans_a ? 'T' : 'N';
  const double alpha = 1.0;
  const double beta = accumulate ? 1.0 : 0.0;
  const int lda = B.columns;
  const int ldc = n;
  dgemm_(&transa, &transb, &n, &m, &k, &alpha, B.data, &lda, A, &cols_a, &beta, R, &ldc, 1, 1);
}

bool blas_buffer_taken() {
  void* probe = mmap(nullptr, kBlasBufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, kBlasBufferBytes);
  // A product of this size is past every small-matrix kernel, so OpenBLAS
  // maps its buffer for it.
  constexpr int side = 256;
  std::unique_ptr<double[]> work(new (std::nothrow) double[3 * side * side]());
  if (!work) return false;
  const hzm_matrix B{work.get(), side, side, 0};
  dgemm_by_rows(work.get() + 2 * side * side, false, work.get() + side * side, side, false, B, side,
                side, side);
  return true;
}

// R = op(A) op(B) (+ R) with no buffer: row i of R is a sum of rows of B, or
// a row of dot products when B is used transposed.
void product_by_loops(double* R, bool accumulate, const double* A, int cols_a, bool trans_a,
                      const hzm_matrix& B, int m, int k, int n) {
  for (int64_t i = 0; i < m; ++i) {
    double* r = R + i * n;
    if (B.transposed) {
      for (int64_t j = 0; j < n; ++j) {
        const double* b = B.data + j * B.columns;
        const double s = trans_a ? zvdotj1(A + i, cols_a, b, k) : zvdot11(A + i * cols_a, b, k);
        r[j] = accumulate ? r[j] + s : s;
      }
      continue;
    }
    if (!accumulate) std::fill(r, r + n, 0.0);
    for (int64_t p = 0; p < k; ++p) {
      const double a = trans_a ? A[p * cols_a + i] : A[i * cols_a + p];
      const double* b = B.data + p * B.columns;
      for (int64_t j = 0; j < n; ++j) r[j] += a * b[j];
    }
  }
}

}  // namespace

double zinner(const double* x, const double* y, int32_t n) { return dot(x, y, n); }

double zvdot11(const double* x, const double* y, int64_t n) { return dot(x, y, n); }

double zvdotj1(const double* x, int64_t stride, const double* y, int64_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += x[k * stride] * y[k];
  return s;
}

double zvdotjj(const double* x, int64_t sx, const double* y, int64_t sy, int64_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += x[k * sx] * y[k * sy];
  return s;
}

double zvdots1(const double* row, int64_t i, const double* x, int64_t n) {
  if (n <= 0) return 0.0;
  if (i >= n) i = n - 1;
  // Row i up to the diagonal, then down column i: the element of row k+1
  // follows the element of row k after k+1 positions.
  double s = dot(row, x, i + 1);
  const double* p = row + i;
  for (int64_t k = i; k + 1 < n; ++k) {
    p += k + 1;
    s += *p * x[k + 1];
  }
  return s;
}

double zvsum(const double* x, int64_t n) {
  double s0 = 0.0, s1 = 0.0;
  int64_t k = 0;
  for (; k + 2 <= n; k += 2) {
    s0 += x[k];
    s1 += x[k + 1];
  }
  for (; k < n; ++k) s0 += x[k];
  return s0 + s1;
}

double zvamx(const double* x, int64_t n) {
  double m = 0.0;
  for (int64_t k = 0; k < n; ++k) {
    const double a = std::fabs(x[k]);
    if (a > m) m = a;
  }
  return m;
}

double zvamxj(const double* x, int64_t stride, int64_t n) {
  double m = std::fabs(x[0]);
  for (int64_t k = 1; k < n; ++k) {
    const double a = std::fabs(x[k * stride]);
    if (a > m) m = a;
  }
  return m;
}

double zvenorm(int64_t n, int64_t stride, const double* x) {
  if (n <= 0) return 0.0;
  const double a = stride == 1 ? zvamx(x, n) : zvamxj(x, stride, n);
  if (a == 0.0) return 0.0;
  // Dividing by the largest magnitude keeps the squares away from overflow
  // and underflow; elements negligible beside sqrt(a) (or a) add nothing.
  const double b = a > 1.0 ? std::sqrt(a) : a;
  double sum = 0.0;
  for (int64_t k = 0; k < n; ++k) {
    const double v = x[k * stride];
    if (std::fabs(v) + b == b) continue;
    const double q = v / a;
    if (q + 1.0 == 1.0) continue;
    sum += q * q;
  }
  return a * std::sqrt(sum);
}

void zvscls(const double* x, double* y, int64_t n, double a) {
  for (int64_t k = 0; k < n; ++k) y[k] = a * x[k];
}

void zvscl11(double* y, const double* x, int64_t n, double a) {
  for (int64_t k = 0; k < n; ++k) y[k] = a * x[k];
}

void zvxay11(double* x, const double* y, int64_t n, double a) {
  if (n <= 0 || a == 0.0) return;
  if (x == y) {
    const double f = 1.0 + a;
    for (int64_t k = 0; k < n; ++k) x[k] *= f;
    return;
  }
  for (int64_t k = 0; k < n; ++k) x[k] += a * y[k];
}

void zvaxpy(double* z, const double* y, const double* x, int32_t n, double a) {
  if (n <= 0) return;
  if (z == y) {
    if (a == 0.0) return;
    for (int32_t k = 0; k < n; ++k) z[k] += a * x[k];
    return;
  }
  if (a == 0.0) {
    std::memmove(z, y, static_cast<size_t>(n) * sizeof(double));
    return;
  }
  for (int32_t k = 0; k < n; ++k) z[k] = y[k] + a * x[k];
}

int32_t zscp(const double* x, int32_t n, double* S, double w) {
  if (n > 0 && skMissArray(x, static_cast<uint64_t>(n))) return 0;
  if (wzmis(w) || w == 0.0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    if (x[i] == 0.0) continue;
    double* row = S + static_cast<int64_t>(i) * (i + 1) / 2;
    zvaxpy(row, row, x, i + 1, x[i] * w);
  }
  return 1;
}

void zsmultr(double* R, int32_t accumulate, const double* M, int32_t e, int32_t f, int32_t trans,
             double s) {
  if (e <= 0 || f <= 0) return;
  const int64_t total = static_cast<int64_t>(e) * f;
  if (!trans) {
    for (int64_t t = 0; t < total; ++t) R[t] = accumulate ? R[t] + s * M[t] : s * M[t];
    return;
  }
  // M is stored f x e by rows: element (i, j) of op(M) is M[j*e + i].
  int64_t t = 0;
  for (int64_t i = 0; i < e; ++i) {
    for (int64_t j = 0; j < f; ++j, ++t) {
      const double v = s * M[j * e + i];
      R[t] = accumulate ? R[t] + v : v;
    }
  }
}

int32_t hzmmultr(double* R, int32_t accumulate, const double* A, int32_t rows_a, int32_t cols_a,
                 int32_t trans_a, hzm_matrix B) {
  if (rows_a < 1 || cols_a < 1 || B.rows < 1 || B.columns < 1) return HZM_EMPTY;
  if (!R || !A || !B.data) return HZM_NO_DATA;
  const int m = trans_a ? cols_a : rows_a;
  const int k = trans_a ? rows_a : cols_a;
  const int kb = B.transposed ? B.columns : B.rows;
  const int n = B.transposed ? B.rows : B.columns;

  if (k == kb) {
    std::lock_guard<std::mutex> turn(blas_turn);
    if (!blas_buffer_held) blas_buffer_held = blas_buffer_taken();
    if (blas_buffer_held)
      dgemm_by_rows(R, accumulate != 0, A, cols_a, trans_a != 0, B, m, k, n);
    else
      product_by_loops(R, accumulate != 0, A, cols_a, trans_a != 0, B, m, k, n);
    return HZM_DONE;
  }
  if (m == 1 && k == 1) {
    zsmultr(R, accumulate, B.data, kb, n, B.transposed, A[0]);
    return HZM_DONE;
  }
  if (kb == 1 && n == 1) {
    zsmultr(R, accumulate, A, m, k, trans_a, B.data[0]);
    return HZM_DONE;
  }
  return HZM_MISMATCH;
}
