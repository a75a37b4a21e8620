// Positive-definite matrix object, multivariate normal and t log densities,
// products with packed matrices.
#include "statlib/posdf.h"

#include <cmath>
#include <cstring>

#include "numeric/normal.h"
#include "numeric/packed.h"
#include "numeric/vector.h"
#include "statlib/gamma.h"
#include "statlib/svd.h"

namespace {

// Factors a packed symmetric matrix into its packed Cholesky factor and log determinant, then uses
// them for multivariate normal and t log densities, and also forms three products involving packed
// matrices. zposdf copies the input into the factor buffer and factors it there row by row. The
// density set-ups call zposdf and then build a constant from logdet. Each evaluation solves
// against the factor and combines the squared length of the result with that constant. Evaluations
// never check valid, so set-up must have succeeded first.
constexpr double kLnSqrt2Pi = 0.9189385332046728;
constexpr double kLnPi = 1.1447298858494002;
constexpr double kLogGammaError = -99.0;
// A pivot must keep this fraction of the diagonal value it had before its
// row was factored.
constexpr double kPivotFraction = 100.0 * 1.110223024625157e-16;

// Offset of row i in a packed lower triangle: rows of 1, 2 and 3 elements put row 3 at 6.
inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

// d is row i's diagonal before the row is factored, and zchol's result must reach d*tau or the
// matrix is refused. A zero diagonal is refused before zchol runs.
bool DecomposeLLT(int32_t n, double* A, double tau) {
  for (int32_t i = 0; i < n; ++i) {
    const double d = A[row_start(i) + i];
    if (d == 0.0) return false;
    const double floor = d * tau;
    const double r = zchol(i, A, floor);
    if (r < floor) return false;
  }
  return true;
}

double ComputeLogDet(int32_t n, const double* L) {
  double s = 0.0;
  // ln det(L L') = 2 sum ln L_ii.
  for (int32_t i = 0; i < n; ++i) s += std::log(L[row_start(i) + i]);
  return 2.0 * s;
}

}  // namespace

int32_t zposdf(posdf_matrix* m) {
  if (!m) return ZPOSDF_REFUSED;
  m->valid = 0;
  // valid is already cleared here, so every refusal leaves the object marked invalid.
  if (m->n <= 0 || !m->input || !m->factor) return ZPOSDF_REFUSED;
  m->size = row_start(m->n);
  // Copying keeps input unchanged; n = 3 copies 6 doubles.
  std::memmove(m->factor, m->input, static_cast<size_t>(m->size) * sizeof(double));
  if (!DecomposeLLT(m->n, m->factor, kPivotFraction)) return ZPOSDF_REFUSED;
  m->logdet = ComputeLogDet(m->n, m->factor);
  m->valid = 1;
  return 0;
}

int32_t zldmnrmConstants(ldmnrm_object* o) {
  if (!o || !o->covariance) return ZLDMNRM_NOT_PD;
  o->constant = -0.5 * o->covariance->logdet - o->covariance->n * kLnSqrt2Pi;
  return 0;
}

int32_t zldmnrmSet(ldmnrm_object* o) {
  if (!o || !o->covariance) return ZLDMNRM_NOT_PD;
  if (zposdf(o->covariance) != 0) return ZLDMNRM_NOT_PD;
  return zldmnrmConstants(o);
}

int32_t zldmnrmEvaluate(ldmnrm_object* o) {
  if (!o || !o->covariance || !o->x || !o->mu || !o->work || !o->covariance->factor)
    return ZLDM_NULL;
  const int32_t n = o->covariance->n;
  // After this call and the next, work holds L^-1 (x - mu), so its squared length is the quadratic
  // form (x - mu)' Sigma^-1 (x - mu).
  zvaxpy(o->work, o->x, o->mu, n, -1.0);
  zchol2(n, o->covariance->factor, o->work);
  o->result = -0.5 * zvdot11(o->work, o->work, n) + o->constant;
  return 0;
}

int32_t zldmtConstants(ldmt_object* o) {
  if (!o || !o->scale) return ZLDM_BAD_LOGGAMMA;
  const double nu = o->nu;
  const int32_t n = o->scale->n;
  o->inv_nu = 1.0 / nu;
  o->half_nu_n = (nu + n) / 2.0;
  const double g1 = zlgamma(o->half_nu_n);
  const double g2 = zlgamma(nu / 2.0);
  // A log gamma equal to -99 counts as a failure.
  if (g1 == kLogGammaError || g2 == kLogGammaError) return ZLDM_BAD_LOGGAMMA;
  o->constant = g1 - g2 - 0.5 * o->scale->logdet - (n / 2.0) * (std::log(nu) + kLnPi);
  return 0;
}

int32_t zldmtSetup(ldmt_object* o) {
  if (!o || !o->scale) return ZLDMT_BAD_NU;
  if (o->nu <= 0.0) return ZLDMT_BAD_NU;
  if (zposdf(o->scale) != 0) return ZLDMT_NOT_PD;
  return zldmtConstants(o);
}

int32_t zldmtEvaluate(ldmt_object* o) {
  if (!o || !o->scale || !o->work || !o->scale->factor) return ZLDM_NULL;
  const int32_t n = o->scale->n;
  zchol2(n, o->scale->factor, o->work);
  const double q = zvdot11(o->work, o->work, n);
  // The log density is the constant minus ((nu + n)/2) ln(1 + q/nu).
  o->result = o->constant - o->half_nu_n * zln1px(q * o->inv_nu);
  return 0;
}

void zmpclc(double* R, const double* L, const double* B, int64_t m, int64_t n) {
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t i = 0; i < m; ++i) {
      const double* row = L + row_start(i);
      double s = 0.0;
      // Row i of L has entries only for k <= i.
      for (int64_t k = 0; k <= i; ++k) s += row[k] * B[k + j * m];
      R[i + j * m] = s;
    }
  }
}

void zmprcs(double* R, const double* X, const double* S, int64_t m, int64_t n) {
  for (int64_t i = 0; i < m; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      double s = 0.0;
      for (int64_t k = 0; k < n; ++k) {
        // Only the lower triangle is stored, so element (j, k) with k > j is read as (k, j).
        const double sjk = k <= j ? S[row_start(j) + k] : S[row_start(k) + j];
        s += X[i + k * m] * sjk;
      }
      R[i * n + j] = s;
    }
  }
}

void zmpscr(double* R, const double* X, const double* Y, int64_t m, int64_t n) {
  for (int64_t i = 0; i < m; ++i) {
    // Only j <= i is formed because R is stored packed.
    for (int64_t j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int64_t k = 0; k < n; ++k) s += X[i + k * m] * Y[j + k * m];
      R[row_start(i) + j] = s;
    }
  }
}
