// The fitting driver and the elliptical families: the normal copula in
// closed form from normal scores, the t copula by maximum likelihood through
// the optimization server (or by calibration of DF alone with R from
// Kendall's tau), the t log-likelihood with its derivatives, and the fit
// statistics.
//
// The t copula density (Demarta and McNeil 2005) of u with q_i = t_nu^-1(u_i):
//   log c = lgamma((d+nu)/2) + (d-1) lgamma(nu/2) - d lgamma((nu+1)/2)
//           - ((d+nu)/2) ln(1 + q'P q/nu) + ((nu+1)/2) sum ln(1 + q_i^2/nu)
//           - (ln det R)/2,                                   P = R^-1.
#include <cmath>
#include <cstring>
#include <vector>

#include "copula/bridge.h"
#include "copula/fit.h"
#include "copula/mvdensity.h"
#include "copula/procedure.h"
#include "numeric/normal.h"
#include "numeric/packed.h"
#include "runtime/strings.h"
#include "statlib/gamma.h"
#include "statlib/incomplete_beta.h"
#include "statlib/noncentral_t.h"
#include "statlib/posdf.h"
#include "statlib/restrict.h"
#include "statlib/sweep.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/optimizer.h"
#include "zok/qk.h"

namespace {

constexpr int kGroup = 671;
constexpr double kBig = 1.3407807929943e154;
constexpr double kDfMin = 1.0000000105367122;  // 1 + sqrt(eps)
constexpr double kDfMax = 100.0;
// Relative step of the central differences of the t distribution function
// in DF that give dq/dDF and d2q/dDF2: errors of order step^2 and
// eps/step^2, both near 1e-8.
constexpr double kDfStep = 1e-4;
constexpr int64_t kKeptValues = int64_t{1} << 25;  // most quantiles a fit keeps (256 MB)

using fitsvc::missing;

using fitsvc::fail_fit;
using fitsvc::log_name;
using fitsvc::zalloc;
using fitsvc::zfree;

int64_t packed_size(int64_t d) { return d * (d + 1) / 2; }
double& at(double* a, int64_t i, int64_t j) {
  return a[zisub(static_cast<int32_t>(i), static_cast<int32_t>(j))];
}
double at(const double* a, int64_t i, int64_t j) {
  return a[zisub(static_cast<int32_t>(i), static_cast<int32_t>(j))];
}

// R from the parameter values 1, 2, ... in packed row order (i > j), unit diagonal.
void correlation_from_values(double* R, int64_t d, const double* values) {
  int64_t k = 1;
  for (int64_t i = 0; i < d; ++i) {
    at(R, i, i) = 1.0;
    for (int64_t j = 0; j < i; ++j) at(R, i, j) = values[k++];
  }
}

// The terms of the t log density and of its DF derivative that depend on d
// and nu alone, so that a log-likelihood forms them once per evaluation.
double t_log_constant(int64_t d, double nu) {
  const double dd = static_cast<double>(d);
  return zlgamma((dd + nu) / 2) + (dd - 1) * zlgamma(nu / 2) - dd * zlgamma((nu + 1) / 2);
}

// psi((d+nu)/2)/2 + (d-1) psi(nu/2)/2 - d psi((nu+1)/2)/2; 1 when a digamma value failed.
int32_t t_digamma_constant(int64_t d, double nu, double* c) {
  double psi1, psi2, psi3;
  const double dd = static_cast<double>(d);
  if (zdigama(&psi1, (dd + nu) / 2) != 0 || zdigama(&psi2, nu / 2) != 0 ||
      zdigama(&psi3, (nu + 1) / 2) != 0)
    return 1;
  *c = psi1 / 2 + (dd - 1) * psi2 / 2 - dd * psi3 / 2;
  return 0;
}

// The log density of one observation with z = q'P already formed; lg from t_log_constant.
double t_obs_density(int64_t d, const double* q, const double* z, double nu, double logdet,
                     double lg) {
  double Q = 0.0;
  for (int64_t i = 0; i < d; ++i) Q += z[i] * q[i];
  double s = 0.0;
  for (int64_t i = 0; i < d; ++i) s += std::log1p(q[i] * q[i] / nu);
  const double dd = static_cast<double>(d);
  return lg - ((dd + nu) / 2) * std::log1p(Q / nu) + ((nu + 1) / 2) * s - logdet / 2;
}

// The derivatives of one observation with z = q'P already formed; psi from
// t_digamma_constant.  The statuses of oneobs_deriv_t_density past its digamma step.
int32_t t_obs_deriv(int64_t d, const double* q, const double* P, const double* z, double* M,
                    const double* dq, double nu, double psi, double* out, int32_t mode) {
  const double dd = static_cast<double>(d);
  double Q = 0.0, G = 0.0;
  for (int64_t i = 0; i < d; ++i) {
    Q += z[i] * q[i];
    G += z[i] * dq[i];
  }
  double s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int64_t i = 0; i < d; ++i) {
    const double r = q[i] * q[i] / nu;
    s1 += std::log1p(r);
    s2 += r / (1 + r);
    s3 += (2 * q[i] * dq[i] / nu) / (1 + r);
  }
  const double w = 1 + Q / nu;
  out[0] = psi - std::log1p(Q / nu) / 2 + (dd + nu) * Q / (2 * nu * nu * w) -
           (dd + nu) * G / (nu * w) + s1 / 2 - ((nu + 1) / (2 * nu)) * s2 + ((nu + 1) / 2) * s3;
  if (mode != 1) return 0;
  if (!M) return 2;
  for (int64_t i = 0; i < d; ++i)
    if (std::fabs(z[i]) > kBig) return 2;
  zmpscr(M, z, z, d, 1);
  int64_t k = 1;
  for (int64_t i = 1; i < d; ++i)
    for (int64_t j = 0; j < i; ++j) out[k++] = (dd + nu) * at(M, i, j) / (nu + Q) - at(P, i, j);
  return 0;
}

// The t distributions a log-likelihood evaluation takes its quantiles from:
// at DF and, for the derivatives in DF, one step to either side.
struct t_margins {
  zt_dist at, up, down;
  double dlogf;  // psi((nu+1)/2)/2 - psi(nu/2)/2 - 1/(2 nu): d ln f/d nu less its t terms
  bool derivatives;
};

// 1 when DF cannot be prepared (the quantiles are then 0, as zqt leaves them).
int32_t prepare_margins(t_margins* k, double nu, bool derivatives) {
  k->derivatives = false;
  if (zt_prepare(&k->at, nu) != 0) return 1;
  if (!derivatives) return 0;
  double p1, p2;
  if (zt_prepare(&k->up, nu * (1 + kDfStep)) != 0 || zt_prepare(&k->down, nu * (1 - kDfStep)) != 0 ||
      zdigama(&p1, (nu + 1) / 2) != 0 || zdigama(&p2, nu / 2) != 0)
    return 0;
  k->dlogf = (p1 - p2) / 2 - 1 / (2 * nu);
  k->derivatives = true;
  return 0;
}

// F(q) - u under the t distribution d, without the cancellation 1 - P(T > q)
// would bring beside u.
double distribution_less(const zt_dist* d, double q, double u) {
  double upper, density;
  if (zt_upper(d, std::fabs(q), &upper, &density) != 0) return 0.0;
  return q < 0 ? upper - u : (1 - u) - upper;
}

// The first and second derivatives in DF of the quantile q of u.  With
// F(q(nu), nu) = u: q' = -F_nu/f and q'' = -(f_q q'^2 + 2 f_nu q' + F_nunu)/f,
// where f_q/f = -(nu+1) q/(nu + q^2) and f_nu/f = dlogf - ln(1 + q^2/nu)/2 +
// (nu+1) q^2/(2 nu (nu + q^2)); F_nu and F_nunu by central differences of F in
// DF (F at the quantile itself is u).
void quantile_derivatives(const t_margins& k, double q, double u, double* q1, double* q2) {
  *q1 = *q2 = 0;
  if (!k.derivatives) return;
  const double nu = k.at.nu, h = kDfStep * nu;
  const double up = distribution_less(&k.up, q, u), down = distribution_less(&k.down, q, u);
  const double qq = q * q;
  const double l1p = std::log1p(qq / nu);
  const double f = std::exp(k.at.log_f0 - (nu + 1) / 2 * l1p);
  if (!(f > 0)) return;
  const double F1 = (up - down) / (2 * h), F2 = (up + down) / (h * h);
  const double d1 = -F1 / f;
  const double fq = -(nu + 1) * q / (nu + qq);
  const double fnu = k.dlogf - l1p / 2 + (nu + 1) * qq / (2 * nu * (nu + qq));
  *q1 = d1;
  *q2 = -(fq * d1 * d1 + 2 * fnu * d1 + F2 / f);
}

// trigamma terms of the second DF derivative of the t log density:
// psi'((d+nu)/2)/4 + (d-1) psi'(nu/2)/4 - d psi'((nu+1)/2)/4.
double t_trigamma_constant(int64_t d, double nu) {
  int32_t st;
  const double dd = static_cast<double>(d);
  return (ztigama(&st, (dd + nu) / 2) + (dd - 1) * ztigama(&st, nu / 2) -
          dd * ztigama(&st, (nu + 1) / 2)) / 4;
}

// The second derivatives of the log-likelihood summed over the rows, built
// up one row at a time: parameter 0 is DF, parameter a = 1, 2, ... the
// correlation r_kl (k > l) in packed row order.  Per row, with z = P q,
// s = nu + Q, Q = q'z and y_a = z_k z_l,
//   d2/dr_a dr_b  = (d+nu) (2 y_a y_b/s^2 - (P_km z_n z_l + P_kn z_m z_l
//                   + z_k P_lm z_n + z_k P_ln z_m)/s) + P_km P_ln + P_kn P_lm,
//   d2/dnu dr_a   = y_a (1/s - (d+nu)(1 + 2G)/s^2) + (d+nu)(w_k z_l + z_k w_l)/s,
// with q' = dq/dnu, w = P q', G = z'q'; and in DF alone
//   d2/dnu2 = C'' - A' - (d+nu)/2 A'' + sum B_i' + (nu+1)/2 sum B_i''
// of A = ln(1 + Q/nu) and B_i = ln(1 + q_i^2/nu).  The terms linear in z z'
// are summed as a d x d matrix and the parts that do not depend on the row
// added once at the end.
struct t_hessian_sum {
  int64_t d = 0, p = 0;
  double rows = 0, nunu = 0;
  std::vector<double> yy;     // packed (p-1) x (p-1): sum 2 (d+nu)/s^2 y_a y_b
  std::vector<double> zz;     // d x d: sum (d+nu)/s z z'
  std::vector<double> cross;  // p-1: the DF-correlation terms
  std::vector<double> y, w;

  void start(int64_t dim, int64_t params) {
    d = dim;
    p = params;
    rows = nunu = 0;
    const size_t k = static_cast<size_t>(p - 1);
    yy.assign(k * (k + 1) / 2, 0.0);
    zz.assign(static_cast<size_t>(d * d), 0.0);
    cross.assign(k, 0.0);
    y.assign(k, 0.0);
    w.assign(static_cast<size_t>(d), 0.0);
  }

  void add(const double* q, const double* q1, const double* q2, const double* z, const double* P,
           double nu) {
    const double dd = static_cast<double>(d);
    zmprcs(w.data(), q1, P, 1, d);
    double Q = 0, G = 0, H1 = 0, Z2 = 0, b1 = 0, b2 = 0;
    for (int64_t i = 0; i < d; ++i) {
      Q += z[i] * q[i];
      G += z[i] * q1[i];
      H1 += q1[i] * w[i];
      Z2 += z[i] * q2[i];
      const double e = nu + q[i] * q[i];
      const double g = (1 + 2 * q[i] * q1[i]) / e;
      b1 += g - 1 / nu;
      b2 += 2 * (q1[i] * q1[i] + q[i] * q2[i]) / e - g * g + 1 / (nu * nu);
    }
    const double s = nu + Q;
    const double a1 = (1 + 2 * G) / s - 1 / nu;
    const double a2 = 2 * (H1 + Z2) / s - a1 * (a1 + 2 / nu) ;
    nunu += -a1 - (dd + nu) / 2 * a2 + b1 + (nu + 1) / 2 * b2;
    rows += 1;
    if (p == 1) return;
    const double c1 = (dd + nu) / s, c2 = 2 * c1 / s;
    const double cy = 1 / s - c1 * (1 + 2 * G) / s;
    int64_t a = 0;
    for (int64_t k = 1; k < d; ++k)
      for (int64_t l = 0; l < k; ++l, ++a) {
        y[a] = z[k] * z[l];
        cross[a] += y[a] * cy + c1 * (w[k] * z[l] + z[k] * w[l]);
      }
    double* yyp = yy.data();
    for (int64_t i = 0; i < p - 1; ++i) {
      const double yi = c2 * y[i];
      for (int64_t j = 0; j <= i; ++j) *yyp++ += yi * y[j];
    }
    for (int64_t i = 0; i < d; ++i)
      for (int64_t j = 0; j <= i; ++j) zz[i * d + j] += c1 * z[i] * z[j];
  }

  // The packed p x p sum into H; c2 the trigamma constant of DF.
  void finish(double* H, const double* P, double c2) const {
    auto S = [&](int64_t i, int64_t j) { return i >= j ? zz[i * d + j] : zz[j * d + i]; };
    H[0] = nunu + rows * c2;
    if (p == 1) return;
    int64_t a = 0;
    for (int64_t k = 1; k < d; ++k)
      for (int64_t l = 0; l < k; ++l, ++a) {
        double* row = H + (a + 1) * (a + 2) / 2;
        row[0] = cross[a];
        int64_t b = 0;
        for (int64_t m = 1; m < d && b <= a; ++m)
          for (int64_t n = 0; n < m && b <= a; ++n, ++b) {
            const double lin = at(P, k, m) * S(n, l) + at(P, k, n) * S(m, l) +
                               at(P, l, m) * S(k, n) + at(P, l, n) * S(k, m);
            const double fixed = at(P, k, m) * at(P, l, n) + at(P, k, n) * at(P, l, m);
            row[b + 1] = yy[static_cast<size_t>(a * (a + 1) / 2 + b)] - lin + rows * fixed;
          }
      }
  }
};

// The log-likelihood of the group, with its gradient and (packed) Hessian
// when asked for; see density_T.
double t_loglik(copula_fit_record* fit, double* R, int64_t d, int32_t mode, double* gradient,
                double* hessian, double df, const double* values, char* byte_work, double* work) {
  copula_control* control = fit->control;
  const int64_t m = packed_size(d);
  const int64_t p = mode == 1 ? d * (d - 1) / 2 + 1 : 1;
  double* sweep_work = work;
  double* P = sweep_work + 3 * d;
  double* z = P + m;
  double* q = z + d;
  double* dq = q + d;
  double* M = mode == 1 ? dq + d : nullptr;
  double* out = mode == 1 ? M + m : dq + d;

  if (mode == 1 && values) correlation_from_values(R, d, values);

  // Inverse and determinant of R by a complete sweep; a singular R gives a
  // huge quadratic form rather than a failure.
  std::memcpy(P, R, static_cast<size_t>(m) * 8);
  swpn_context ctx{};
  ctx.want_det = 1;
  ctx.capacity = static_cast<int32_t>(d);
  ctx.status = byte_work;
  ctx.tol = 1e-12;
  ctx.work = sweep_work;
  std::memset(byte_work, '0', static_cast<size_t>(d));
  double logdet;
  if (zswpn(P, nullptr, static_cast<int32_t>(d), static_cast<int32_t>(d), &ctx) != 0 ||
      ctx.rank < d) {
    fill_infinity(P, d);
    logdet = -static_cast<double>(d) * std::log(kBig);
  } else {
    logdet = std::log(ctx.determinant);
  }

  if (hessian && !gradient) hessian = nullptr;
  if (gradient) std::memset(gradient, 0, static_cast<size_t>(p) * 8);
  if (hessian) std::memset(hessian, 0, static_cast<size_t>(packed_size(p)) * 8);

  // The gamma and digamma terms depend on d and nu alone: once per evaluation.
  const double nu = df;
  const double lg = t_log_constant(d, nu);
  double psi = 0.0;
  const bool psi_ok = gradient && t_digamma_constant(d, nu, &psi) == 0;
  // The t distribution at DF, formed once for all the quantiles; with the
  // gradient, also the two beside it that give the quantiles' DF derivatives.
  t_margins margins;
  const bool margins_ok = prepare_margins(&margins, nu, gradient != nullptr) == 0;
  t_hessian_sum second;
  if (hessian) second.start(d, p);
  std::vector<double> d2q_local(hessian ? static_cast<size_t>(d) : 0);

  // The quantiles and their DF derivatives depend on the observation and DF
  // alone.  Inside a fit they are kept for the DF they were last formed at:
  // the gradient, the Hessian and the difference quotients of the covariance
  // at one point all find them ready.
  copula_problem* pr = fit->results.problem;
  const bool keep = pr && pr->quantiles && pr->work == work;
  int64_t q_ready = 0, dq_ready = 0;
  if (keep) {
    if (!(pr->quantile_df == nu)) {
      pr->quantile_df = nu;
      pr->quantile_filled = 0;
      pr->derivative_filled = 0;
    }
    q_ready = pr->quantile_filled;
    dq_ready = pr->derivative_filled;
  }

  double sum = 0.0;
  int64_t row = 0;
  control->first_obs(fit);
  while (control->next_obs(fit)) {
    if (control->row_excluded) continue;
    const double* u = control->current_obs;
    double* qr = q;
    double* dqr = dq;
    double* d2qr = d2q_local.data();
    const bool kept = keep && row < pr->quantile_rows;
    if (kept) {
      qr = pr->quantiles + row * 3 * d;
      dqr = qr + d;
      d2qr = dqr + d;
    }
    if (!kept || row >= q_ready)
      for (int64_t i = 0; i < d; ++i) {
        double qi = 0.0;
        if (margins_ok) zt_quantile(&margins.at, u[i], &qi);
        qr[i] = qi;
      }
    if (gradient && (!kept || row >= dq_ready)) {
      double scratch = 0.0;
      for (int64_t i = 0; i < d; ++i)
        quantile_derivatives(margins, qr[i], u[i], &dqr[i], hessian || kept ? &d2qr[i] : &scratch);
    }
    ++row;
    zmprcs(z, qr, P, 1, d);
    sum += t_obs_density(d, qr, z, nu, logdet, lg);
    if (gradient) {
      // What an observation does not compute adds nothing: no derivative of
      // an earlier observation may be carried over.
      std::memset(out, 0, static_cast<size_t>(p) * 8);
      if (psi_ok) t_obs_deriv(d, qr, P, z, M, dqr, nu, psi, out, mode);
      for (int64_t k = 0; k < p; ++k) gradient[k] += out[k];
      if (hessian) second.add(qr, dqr, d2qr, z, P, nu);
    }
  }
  if (keep) {
    const int64_t held = row < pr->quantile_rows ? row : pr->quantile_rows;
    if (held > pr->quantile_filled) pr->quantile_filled = held;
    if (gradient && held > pr->derivative_filled) pr->derivative_filled = held;
  }
  if (hessian) second.finish(hessian, P, t_trigamma_constant(d, nu));
  return sum;
}

}  // namespace

extern "C" {

// Whether the packed correlation matrix R (unit diagonal, order d) is
// positive definite beyond rounding: every pivot of its Cholesky factor
// above kSingularPivot.  A copy is factored; without memory for it the
// matrix is taken as it is (true).
constexpr double kSingularPivot = 1e-13;
bool positive_definite(qk_pool* pool, const double* R, int64_t d) {
  const int64_t m = packed_size(d);
  auto* L = static_cast<double*>(zalloc(pool, m * 8));
  if (!L) return true;
  std::memcpy(L, R, static_cast<size_t>(m) * 8);
  bool ok = true;
  for (int64_t i = 0; i < d && ok; ++i)
    ok = zchol(static_cast<int32_t>(i), L, kSingularPivot) > kSingularPivot;
  zfree(pool, L);
  return ok;
}

void fill_infinity(double* a, int64_t d) {
  std::memset(a, 0, static_cast<size_t>(packed_size(d)) * sizeof(double));
  for (int64_t i = 0; i < d; ++i) at(a, i, i) = kBig;
}

int32_t copfit(copula_control* control, copula_fit_record* fit) {
  if (fit->margins == COPULA_EMPIRICAL) {
    const int64_t n = control->group_obs;
    const int64_t d = control->var_count;
    control->pseudo_count = n;
    control->pseudo_obs = static_cast<double*>(zalloc(control->group_pool, n * d * 8));
    if (!control->pseudo_obs) {
      xpmlog(kGroup, 301);
      return 1;
    }
    control->raw_data = 1;
    const int32_t rc = copmarg(fit, nullptr, 1);
    control->raw_data = 0;
    if (rc != 0) return rc;
    control->last_empirical_fit = fit;
  }
  int32_t rc;
  switch (fit->family) {
    case COPULA_NORMAL: rc = fit_copula_normal(control, fit); break;
    case COPULA_T: rc = fit_copula_t(control, fit); break;
    case COPULA_CLAYTON:
    case COPULA_GUMBEL:
    case COPULA_FRANK: rc = fit_copula_arch(control, fit); break;
    case 5: rc = fit_copula_normalmix(control, fit); break;
    default:
      log_name(304, fit);
      return 1;
  }
  return rc != 0 ? 1 : 0;
}

int32_t fit_copula_normalmix(copula_control*, copula_fit_record*) { return 0; }

int32_t fit_copula_normal(copula_control* control, copula_fit_record* fit) {
  const int64_t d = control->var_count;
  const int64_t m = packed_size(d);
  qk_pool* pool = control->group_pool;
  auto* S = static_cast<double*>(zalloc(pool, (m + d) * 8));
  auto* z = static_cast<double*>(zalloc(pool, d * 8));
  if (!S || !z) {
    zfree(pool, S);
    zfree(pool, z);
    xpmlog(kGroup, 301);
    return 1;
  }
  // Uncentred cross products of the normal scores; the scaling to unit
  // diagonal makes the divisor immaterial.
  double count = 0.0;
  control->first_obs(fit);
  while (control->next_obs(fit)) {
    count += 1.0;
    if (control->row_excluded) continue;
    const double* u = control->current_obs;
    for (int64_t i = 0; i < d; ++i) z[i] = zprobit(u[i]);
    for (int64_t i = 0; i < d; ++i)
      for (int64_t j = 0; j <= i; ++j) at(S, i, j) += z[i] * z[j];
  }
  for (int64_t k = 0; k < m; ++k) S[k] /= count;
  if (normalize_cov(S, d) != 0) {
    zfree(pool, z);
    return 1;
  }
  // Scores that are an exact linear function of one another (y = x) give a
  // singular correlation matrix, the boundary of the family: the estimate
  // stands, and the user is told that the copula has no density.
  if (!positive_definite(pool, S, d)) log_name(325, fit);
  fit->results.correlation = S;
  fit->results.dimension = static_cast<int32_t>(d);
  fit->results.fitted = 1;
  zfree(pool, z);
  return 0;
}

int32_t fit_copula_t(copula_control* control, copula_fit_record* fit) {
  const int64_t d = control->var_count;
  const int64_t m = packed_size(d);
  qk_pool* pool = control->group_pool;
  const bool cal = fit->method == COPULA_CAL;

  auto* R = static_cast<double*>(zalloc(pool, m * 8));
  auto* R2 = static_cast<double*>(zalloc(pool, m * 8));
  if (!R || !R2) {
    xpmlog(kGroup, 301);
    return 1;
  }
  fit->results.correlation = R;
  fit->results.dimension = static_cast<int32_t>(d);

  const int64_t p = cal ? 1 : d * (d - 1) / 2 + 1;
  fit->results.free_parameters = static_cast<int32_t>(p);

  auto* problem = static_cast<copula_problem*>(zalloc(pool, sizeof(copula_problem)));
  auto* bounds = static_cast<double*>(zalloc(pool, 2 * p * 8));
  if (!problem || !bounds) {
    xpmlog(kGroup, 301);
    return 1;
  }
  fit->results.problem = problem;
  double* lower = bounds;
  double* upper = bounds + p;

  // DF bounds: the BOUNDS statement within [1 + sqrt(eps), 100].
  if (fitsvc::parameter_bounds(control, "DF", 2, kDfMin, 320, kDfMax, lower, upper) != 0) return 1;
  for (int64_t k = 1; k < p; ++k) {
    lower[k] = -1.0;
    upper[k] = 1.0;
  }

  problem->calibration = cal ? 1 : 0;
  problem->family = COPULA_T;
  problem->dimension = d;
  problem->observations = control->group_obs;
  problem->pool = pool;
  problem->control = control;
  problem->fit = fit;
  problem->stats = &fit->results.stats;
  problem->print = &control->print;
  problem->params = &fit->params;
  problem->R = R;
  problem->lower = lower;
  problem->upper = upper;
  problem->sweep_status = static_cast<char*>(zalloc(pool, m));
  problem->work = static_cast<double*>(zalloc(pool, (m + 6 * d + (cal ? 1 : m + p)) * 8));
  fit->results.covariance = static_cast<double*>(zalloc(pool, packed_size(p) * 8));
  fit->results.std_errors = static_cast<double*>(zalloc(pool, p * 8));
  if (!problem->sweep_status || !problem->work || !fit->results.covariance ||
      !fit->results.std_errors) {
    xpmlog(kGroup, 301);
    return 1;
  }

  // The per-observation quantiles and their first two DF derivatives the
  // log-likelihood keeps (3d doubles a row); without the memory every
  // evaluation forms them afresh.
  if (control->group_obs > 0 && control->group_obs <= kKeptValues / (3 * d)) {
    problem->quantiles = static_cast<double*>(zalloc(pool, control->group_obs * 3 * d * 8));
    if (problem->quantiles) problem->quantile_rows = control->group_obs;
  }

  switch (copiset(problem)) {
    case 0: break;
    case COPISET_DATA: fail_fit(311, fit); return 1;
    case COPISET_REPORTED: fit->failed = 1; return 1;
    default: return 1;  // no memory: the run ends
  }
  // OPTMETH=NLP has no optimizer of its own: it is carried out by the same
  // server as NLO, and the log says so.
  if (fit->optimizer_method == 1) log_name(330, fit);
  if (const int32_t rc = copoptr(problem); rc != 0) {
    if (rc == COPOPTR_NOT_RUN) log_name(307, fit);
    else fail_fit(307, fit);
    return 1;
  }

  if (!cal) {
    if (fit->params.values) correlation_from_values(R, d, fit->params.values);
    std::memcpy(R2, R, static_cast<size_t>(m) * 8);
    for (int64_t k = 0; k < d; ++k) {
      if (zchol(static_cast<int32_t>(k), R2, fit->tolerance) < fit->tolerance) {
        log_name(316, fit);
        if (fix_cov(pool, R, d) != 0) {
          fail_fit(302, fit);
          return 1;
        }
        break;
      }
    }
    normalize_cov(R, d);
  }

  if (getParmCovarStd(fit) != 0) log_name(308, fit);

  fit->results.estimates = fit->params.values;
  fit->results.estimate_count = fit->params.count;
  fit->results.status = problem->status;
  fit->results.convergence_type = problem->convergence_type;
  fit->results.fitted = 1;

  zfree(pool, R2);
  zfree(pool, problem->sweep_status);
  zfree(pool, problem->work);
  zfree(pool, problem->quantiles);
  problem->sweep_status = nullptr;
  problem->work = nullptr;
  problem->quantiles = nullptr;
  problem->quantile_rows = 0;
  return 0;
}

double oneobs_t_density(int64_t d, const double* q, const double* P, double* z, double nu,
                        double logdet) {
  zmprcs(z, q, P, 1, d);
  return t_obs_density(d, q, z, nu, logdet, t_log_constant(d, nu));
}

int32_t oneobs_deriv_t_density(int64_t d, const double* q, const double* P, double* z, double* M,
                               const double* dq, double nu, double* out, int32_t mode) {
  double psi;
  if (t_digamma_constant(d, nu, &psi) != 0) return 1;
  zmprcs(z, q, P, 1, d);
  return t_obs_deriv(d, q, P, z, M, dq, nu, psi, out, mode);
}

double density_T(copula_fit_record* fit, double* R, int64_t d, int32_t mode, double* gradient,
                 double df, const double* values, char* byte_work, double* work) {
  return t_loglik(fit, R, d, mode, gradient, nullptr, df, values, byte_work, work);
}

double density_T_hessian(copula_fit_record* fit, double* R, int64_t d, int32_t mode,
                         double* gradient, double* hessian, double df, const double* values,
                         char* byte_work, double* work) {
  return t_loglik(fit, R, d, mode, gradient, hessian, df, values, byte_work, work);
}

int32_t getParmCovarStd(copula_fit_record* fit) {
  copula_problem* problem = fit->results.problem;
  optimizer_area* area = fit->control ? fit->control->optimizer : nullptr;
  const int64_t p = fit->results.free_parameters;
  const int64_t cells = packed_size(p);
  int32_t rc = 1;
  if (problem && area && area->ops.covariance) {
    area->state.cov.request = 2;
    area->state.cov.std_errors_wanted = 1;
    area->state.cov.tolerance = 1e-6;
    rc = area->ops.covariance(area);
  }
  if (rc != 0) {
    // Nothing was estimated: the covariance and standard errors are unknown,
    // not zero.
    for (int64_t k = 0; fit->results.covariance && k < cells; ++k)
      fit->results.covariance[k] = missing();
    for (int64_t k = 0; fit->results.std_errors && k < p; ++k) fit->results.std_errors[k] = missing();
    return rc;
  }
  int64_t count = area->state.cov.element_count;
  if (count > cells) count = cells;
  if (fit->results.covariance && area->state.cov.matrix)
    for (int64_t k = 0; k < count; ++k) fit->results.covariance[k] = area->state.cov.matrix[k];
  int64_t ns = area->state.param_count;
  if (ns > p) ns = p;
  if (fit->results.std_errors && area->state.cov.std_errors)
    for (int64_t k = 0; k < ns; ++k) fit->results.std_errors[k] = area->state.cov.std_errors[k];
  return 0;
}

int32_t getFitStats(copula_problem* problem) {
  copula_fit_record* fit = problem->fit;
  copula_fit_stats* st = problem->stats ? problem->stats : &fit->results.stats;
  const int32_t k = fit->results.free_parameters;
  st->free_parameters = k;
  const double L = st->loglik;
  if (wzmis(L)) {
    st->aic = missing();
    st->sbc = missing();
  } else {
    st->aic = 2.0 * (k - L);
    st->sbc = -2.0 * L + k * std::log(static_cast<double>(problem->observations));
  }
  return 0;
}

int32_t copstat(copula_fit_record* fit) {
  if (fit->results.problem) getFitStats(fit->results.problem);
  return 0;
}

}  // extern "C"
