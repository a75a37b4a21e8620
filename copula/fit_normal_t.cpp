// The elliptical families: the normal copula in closed form from normal
// scores, the t copula by maximum likelihood through the optimization server
// (or by calibration of DF alone with R from Kendall's tau), the t
// log-likelihood with its derivatives, and the fit statistics.
//
// The t copula density (Demarta and McNeil 2005) of u with q_i = t_nu^-1(u_i):
//   log c = lgamma((d+nu)/2) + (d-1) lgamma(nu/2) - d lgamma((nu+1)/2)
//           - ((d+nu)/2) ln(1 + q'P q/nu) + ((nu+1)/2) sum ln(1 + q_i^2/nu)
//           - (ln det R)/2,                                   P = R^-1.
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "copula/bridge.h"
#include "copula/fit.h"
#include "copula/message_group.h"
#include "copula/mvdensity.h"
#include "copula/procedure.h"
#include "numeric/normal.h"
#include "numeric/packed.h"
#include "numeric/vmath.h"
#include "runtime/strings.h"
#include "statlib/gamma.h"
#include "statlib/incomplete_beta.h"
#include "statlib/noncentral_t.h"
#include "statlib/posdf.h"
#include "statlib/restrict.h"
#include "statlib/special_common.h"
#include "statlib/sweep.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/optimizer.h"
#include "zok/qk.h"

namespace {

using zspecial::kBig;
constexpr double kDfMin = 1.0000000105367122;  // 1 + sqrt(eps)
constexpr double kDfMax = 100.0;
// Relative step of the central differences of the t distribution function
// in DF that give dq/dDF and d2q/dDF2: errors of order step^2 and
// eps/step^2, both near 1e-8.
constexpr double kDfStep = 1e-4;
constexpr int64_t kKeptValues = int64_t{1} << 25;  // most quantiles a fit keeps (256 MB)
// Largest Hessian (packed cells) a fit keeps with its last point: the one
// pass at a point then forms it whatever the call asks for, which costs
// little beside the row's other terms while the Hessian is small.
constexpr int64_t kMemoCells = 4096;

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

// Rows a log-likelihood evaluation takes at a time: their quadratic forms
// and the cells' ln(1 + q^2/nu) go through the array kernels together.
constexpr int64_t kBlockRows = 256;
constexpr int64_t kPrefetchRows = 8;

// The value v at or below 1/2 whose t quantile gives the cell's: u itself,
// or for u above 1/2 its complement, whose quantile is minus the cell's
// (true then).  With empirical margins over n rows a cell is k/(2(n+1))
// for an integer k (twice an average rank); such a cell is recognised
// (n1 = n + 1) and folded to the exact (2(n+1) - k)/(2(n+1)), formed as
// the margins form it, so that the two halves of a column share their
// values (*grid = the folded k, else -1).  Any other cell above 1/2 is
// folded to 1 - u, which is exact there.
bool fold_cell(double u, double n1, double* v, int64_t* grid) {
  const double m = 2.0 * n1;
  const double k = std::nearbyint(u * m);
  if (k >= 1.0 && k < m && (k / 2.0) / n1 == u) {
    const double j = k > n1 ? m - k : k;
    *grid = static_cast<int64_t>(j);
    *v = (j / 2.0) / n1;
    return k > n1;
  }
  *grid = -1;
  if (u > 0.5) {
    *v = 1.0 - u;
    return true;
  }
  *v = u;
  return false;
}

// The t quantile of v at the margins' DF; 0 when DF could not be prepared
// or v is not in (0, 1).
double value_quantile(const t_margins& k, bool ok, double v) {
  double q = 0.0;
  if (ok) zt_quantile(&k.at, v, &q);
  return q;
}

// The rows of the group that enter the fit.
int64_t usable_rows(copula_fit_record* fit) {
  copula_control* control = fit->control;
  int64_t n = 0;
  control->first_obs(fit);
  while (control->next_obs(fit))
    if (!control->row_excluded) ++n;
  return n;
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

  // P in full, d x d.
  void add(const double* q, const double* q1, const double* q2, const double* z, const double* P,
           double nu) {
    const double dd = static_cast<double>(d);
    for (int64_t i = 0; i < d; ++i) {
      double wi = 0.0;
      for (int64_t j = 0; j < d; ++j) wi += P[i * d + j] * q1[j];
      w[static_cast<size_t>(i)] = wi;
    }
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

// A block of rows of one evaluation: the cells' quantiles and their DF
// derivatives in, the block's share of the log-likelihood, gradient and
// Hessian out.  Per row, with z = P q, Q = q'z and G = z'q':
//   log c = lg - ((d+nu)/2) ln(1 + Q/nu) + ((nu+1)/2) sum ln(1 + q_i^2/nu) - ln det R/2,
// and the derivatives as t_obs_deriv forms them.
struct t_block {
  int64_t d;
  std::vector<double> q, q1, q2, z, l, x, a, g;
  std::vector<double> P;   // d x d, the inverse of R in full
  std::vector<double> zz;  // d x d, lower: sum (d+nu)/(nu+Q) z z' of the rows that count
  double zz_rows = 0;

  t_block(int64_t dim, const double* packed)
      : d(dim),
        q(static_cast<size_t>(kBlockRows * dim)),
        q1(q.size()),
        q2(q.size()),
        z(q.size()),
        l(q.size()),
        x(static_cast<size_t>(kBlockRows)),
        a(x.size()),
        g(x.size()),
        P(static_cast<size_t>(dim * dim)),
        zz(P.size()) {
    for (int64_t i = 0; i < d; ++i)
      for (int64_t j = 0; j <= i; ++j)
        P[static_cast<size_t>(i * d + j)] = P[static_cast<size_t>(j * d + i)] = at(packed, i, j);
  }

  double run(int64_t nb, double nu, double lg, double logdet, double* gradient, const double* psi,
             int32_t mode, t_hessian_sum* second) {
    const double dd = static_cast<double>(d);
    const double* Pf = P.data();
    for (int64_t r = 0; r < nb; ++r) {
      const double* qr = q.data() + r * d;
      double* zr = z.data() + r * d;
      for (int64_t i = 0; i < d; ++i) {
        const double* Pi = Pf + i * d;
        double zi = 0.0;
        for (int64_t j = 0; j < d; ++j) zi += Pi[j] * qr[j];
        zr[i] = zi;
      }
      double Q = 0.0, G = 0.0;
      for (int64_t i = 0; i < d; ++i) Q += zr[i] * qr[i];
      if (gradient)
        for (int64_t i = 0; i < d; ++i) G += zr[i] * q1[static_cast<size_t>(r * d + i)];
      x[static_cast<size_t>(r)] = Q;
      g[static_cast<size_t>(r)] = G;
      a[static_cast<size_t>(r)] = Q / nu;
    }
    zvlog1p(a.data(), a.data(), nb);
    const int64_t cells = nb * d;
    for (int64_t c = 0; c < cells; ++c) {
      const double qc = q[static_cast<size_t>(c)];
      l[static_cast<size_t>(c)] = qc * qc / nu;
    }
    zvlog1p(l.data(), l.data(), cells);

    double sum = 0.0;
    for (int64_t r = 0; r < nb; ++r) {
      const double* qr = q.data() + r * d;
      const double* q1r = q1.data() + r * d;
      const double* zr = z.data() + r * d;
      const double* lr = l.data() + r * d;
      const double Q = x[static_cast<size_t>(r)], A = a[static_cast<size_t>(r)];
      double s1 = 0.0;
      for (int64_t i = 0; i < d; ++i) s1 += lr[i];
      sum += lg - ((dd + nu) / 2) * A + ((nu + 1) / 2) * s1 - logdet / 2;
      if (!gradient) continue;
      if (psi) {
        const double G = g[static_cast<size_t>(r)];
        double s2 = 0.0, s3 = 0.0;
        for (int64_t i = 0; i < d; ++i) {
          const double rr = qr[i] * qr[i] / nu, t = 1 / (1 + rr);
          s2 += rr * t;
          s3 += (2 * qr[i] * q1r[i] / nu) * t;
        }
        const double w = 1 + Q / nu;
        gradient[0] += *psi - A / 2 + (dd + nu) * Q / (2 * nu * nu * w) - (dd + nu) * G / (nu * w) +
                       s1 / 2 - ((nu + 1) / (2 * nu)) * s2 + ((nu + 1) / 2) * s3;
        // The correlations' terms (d+nu) z_i z_j/(nu+Q) - P_ij, the second
        // part added once for all rows in finish; a row whose z overflowed
        // (a singular R) has none.
        bool finite = mode == 1;
        for (int64_t i = 0; i < d && finite; ++i) finite = !(std::fabs(zr[i]) > kBig);
        if (finite) {
          const double c = (dd + nu) / (nu + Q);
          for (int64_t i = 1; i < d; ++i) {
            const double ci = c * zr[i];
            double* row = zz.data() + i * d;
            for (int64_t j = 0; j < i; ++j) row[j] += ci * zr[j];
          }
          zz_rows += 1;
        }
      }
      if (second) second->add(qr, q1r, q2.data() + r * d, zr, Pf, nu);
    }
    return sum;
  }

  // The correlations' gradient of the rows run (gradient[1 ..], mode 1).
  void finish(double* gradient, const double* packed) const {
    int64_t k = 1;
    for (int64_t i = 1; i < d; ++i)
      for (int64_t j = 0; j < i; ++j)
        gradient[k++] += zz[static_cast<size_t>(i * d + j)] - zz_rows * at(packed, i, j);
  }
};

// One pass over the group: the log-likelihood with its gradient and
// (packed) Hessian when asked for; see density_T.
double t_loglik_pass(copula_fit_record* fit, double* R, int64_t d, int32_t mode, double* gradient,
                double* hessian, double df, const double* values, char* byte_work, double* work) {
  copula_control* control = fit->control;
  const int64_t m = packed_size(d);
  const int64_t p = mode == 1 ? d * (d - 1) / 2 + 1 : 1;
  double* sweep_work = work;
  double* P = sweep_work + 3 * d;  // the rest of work is the fit's layout, unused here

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

  // The quantiles and their DF derivatives depend on the observation and DF
  // alone, and through the cell's value at or below 1/2 (fold_cell).  Inside
  // a fit they are kept once per distinct such value for the DF they were
  // last formed at: a new DF costs one quantile per distinct value, and the
  // gradient, the Hessian and the difference quotients of the covariance at
  // one point all find them ready.
  copula_problem* pr = fit->results.problem;
  const bool keep = pr && pr->cell_slots && pr->work == work;
  double n1;
  if (keep) {
    if (!(pr->quantile_df == nu)) {
      pr->quantile_df = nu;
      pr->quantile_filled = 0;
      pr->derivative_filled = 0;
    }
    double* sq = pr->quantiles;
    if (!pr->quantile_filled)
      for (int64_t s = 0; s < pr->slot_count; ++s)
        sq[3 * s] = value_quantile(margins, margins_ok, pr->slot_u[s]);
    if (gradient && !pr->derivative_filled)
      for (int64_t s = 0; s < pr->slot_count; ++s)
        quantile_derivatives(margins, sq[3 * s], pr->slot_u[s], &sq[3 * s + 1], &sq[3 * s + 2]);
    pr->quantile_filled = 1;
    if (gradient) pr->derivative_filled = 1;
    n1 = pr->slot_n1;
  } else {
    n1 = static_cast<double>(usable_rows(fit)) + 1.0;
  }

  t_block blk(d, P);
  double sum = 0.0;
  int64_t row = 0;
  bool more = true;
  control->first_obs(fit);
  while (more) {
    int64_t nb = 0;
    while (nb < kBlockRows && (more = control->next_obs(fit) != 0)) {
      if (control->row_excluded) continue;
      const double* u = control->current_obs;
      double* qr = blk.q.data() + nb * d;
      double* q1r = blk.q1.data() + nb * d;
      double* q2r = blk.q2.data() + nb * d;
      if (keep && row < pr->quantile_rows) {
        const int32_t* cs = pr->cell_slots + row * d;
        // The slots are spread over the table: ask for those of a row
        // further on while this one is gathered.
        if (row + kPrefetchRows < pr->quantile_rows)
          for (int64_t i = 0; i < d; ++i) {
            const int32_t c = cs[kPrefetchRows * d + i];
            __builtin_prefetch(pr->quantiles + 3 * static_cast<int64_t>(c >= 0 ? c : ~c));
          }
        for (int64_t i = 0; i < d; ++i) {
          const int32_t c = cs[i];
          const double* sq = pr->quantiles + 3 * static_cast<int64_t>(c >= 0 ? c : ~c);
          const double sign = c >= 0 ? 1.0 : -1.0;
          qr[i] = sign * sq[0];
          if (gradient) {
            q1r[i] = sign * sq[1];
            q2r[i] = sign * sq[2];
          }
        }
      } else {
        for (int64_t i = 0; i < d; ++i) {
          double v;
          int64_t grid;
          const double sign = fold_cell(u[i], n1, &v, &grid) ? -1.0 : 1.0;
          const double qv = value_quantile(margins, margins_ok, v);
          qr[i] = sign * qv;
          if (gradient) {
            double a, b;
            quantile_derivatives(margins, qv, v, &a, &b);
            q1r[i] = sign * a;
            q2r[i] = sign * b;
          }
        }
      }
      ++nb;
      ++row;
    }
    if (nb == 0) break;
    sum += blk.run(nb, nu, lg, logdet, gradient, psi_ok ? &psi : nullptr, mode,
                   hessian ? &second : nullptr);
  }
  if (gradient && mode == 1) blk.finish(gradient, P);
  if (hessian) second.finish(hessian, P, t_trigamma_constant(d, nu));
  return sum;
}

// The log-likelihood of the group, with its gradient and Hessian when asked
// for.  Inside a fit that keeps its quantiles, the optimizer asks for the
// value, the gradient and the Hessian at each point in turn: the first call
// at a point forms all three in one pass and keeps them (problem.h), and the
// calls after it at the same DF and R read them.
double t_loglik(copula_fit_record* fit, double* R, int64_t d, int32_t mode, double* gradient,
                double* hessian, double df, const double* values, char* byte_work, double* work) {
  copula_problem* pr = fit->results.problem;
  const int64_t p = mode == 1 ? d * (d - 1) / 2 + 1 : 1;
  const int64_t m = packed_size(d), pp = packed_size(p);
  if (!pr || !pr->cell_slots || pr->work != work || !pr->t_memo || p != pr->t_memo_params)
    return t_loglik_pass(fit, R, d, mode, gradient, hessian, df, values, byte_work, work);
  if (mode == 1 && values) correlation_from_values(R, d, values);
  double* memo = pr->t_memo;  // valid, mode, DF, R (m), L, gradient (p), Hessian (pp)
  double* key = memo + 1;
  double* kept_R = memo + 3;
  double* L = kept_R + m;
  double* g = L + 1;
  double* H = g + p;
  const double mode_value = mode;
  const bool hit = memo[0] == 1.0 && key[0] == mode_value &&
                   std::memcmp(&key[1], &df, sizeof df) == 0 &&
                   std::memcmp(kept_R, R, static_cast<size_t>(m) * 8) == 0;
  if (!hit) {
    memo[0] = 0.0;
    *L = t_loglik_pass(fit, R, d, mode, g, H, df, values, byte_work, work);
    memo[0] = 1.0;
    key[0] = mode_value;
    key[1] = df;
    std::memcpy(kept_R, R, static_cast<size_t>(m) * 8);
  }
  if (gradient) std::memcpy(gradient, g, static_cast<size_t>(p) * 8);
  if (gradient && hessian) std::memcpy(hessian, H, static_cast<size_t>(pp) * 8);
  return *L;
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

int32_t fit_copula_normal(copula_control* control, copula_fit_record* fit) {
  const int64_t d = control->var_count;
  const int64_t m = packed_size(d);
  qk_pool* pool = control->group_pool;
  auto* S = static_cast<double*>(zalloc(pool, (m + d) * 8));
  auto* z = static_cast<double*>(zalloc(pool, d * 8));
  if (!S || !z) {
    zfree(pool, S);
    zfree(pool, z);
    xpmlog(COPULA_MESSAGE_GROUP, 301);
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
    xpmlog(COPULA_MESSAGE_GROUP, 301);
    return 1;
  }
  fit->results.correlation = R;
  fit->results.dimension = static_cast<int32_t>(d);

  const int64_t p = cal ? 1 : d * (d - 1) / 2 + 1;
  fit->results.free_parameters = static_cast<int32_t>(p);

  auto* problem = static_cast<copula_problem*>(zalloc(pool, sizeof(copula_problem)));
  auto* bounds = static_cast<double*>(zalloc(pool, 2 * p * 8));
  if (!problem || !bounds) {
    xpmlog(COPULA_MESSAGE_GROUP, 301);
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
    xpmlog(COPULA_MESSAGE_GROUP, 301);
    return 1;
  }

  // The quantiles and their first two DF derivatives the log-likelihood
  // keeps, once per distinct value; without the memory every evaluation
  // forms them afresh.
  t_keep_quantiles(problem, control->group_obs);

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
  t_release_quantiles(problem);
  problem->sweep_status = nullptr;
  problem->work = nullptr;
  return 0;
}

int32_t t_keep_quantiles(copula_problem* pr, int64_t max_rows) {
  t_release_quantiles(pr);
  const int64_t d = pr->dimension;
  qk_pool* pool = pr->pool;
  if (!pr->fit || !pr->fit->control || d <= 0) return 1;
  const int64_t n = usable_rows(pr->fit);
  const int64_t rows = n < max_rows ? n : max_rows;
  if (rows <= 0 || rows > INT32_MAX / d || rows * d > kKeptValues) return 1;
  const int64_t cells = rows * d;
  const double n1 = static_cast<double>(n) + 1.0;
  // Each folded value k/(2(n+1)) of the empirical margins gets one slot,
  // every other cell its own; grid holds the slots of the folded k.
  auto* slots = static_cast<int32_t*>(zalloc(pool, cells * 4));
  auto* grid = static_cast<int32_t*>(zalloc(pool, (n + 2) * 4));
  if (!slots || !grid) {
    zfree(pool, slots);
    zfree(pool, grid);
    return 1;
  }
  int64_t count = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // First the slots are numbered, then (with the room known) their values written.
    int64_t row = 0, next = 0;
    copula_control* control = pr->fit->control;
    control->first_obs(pr->fit);
    while (row < rows && control->next_obs(pr->fit)) {
      if (control->row_excluded) continue;
      for (int64_t i = 0; i < d; ++i) {
        double v;
        int64_t k;
        const bool mirrored = fold_cell(control->current_obs[i], n1, &v, &k);
        int64_t s;
        if (k >= 0 && grid[k] > 0) {
          s = grid[k] - 1;
        } else {
          s = next++;
          if (k >= 0) grid[k] = static_cast<int32_t>(s + 1);
          if (pass == 1) pr->slot_u[s] = v;
        }
        slots[row * d + i] = static_cast<int32_t>(mirrored ? ~s : s);
      }
      ++row;
    }
    count = next;
    if (pass == 0) {
      if (4 * count > kKeptValues) break;
      std::memset(grid, 0, static_cast<size_t>(n + 2) * 4);
      pr->slot_u = static_cast<double*>(zalloc(pool, count * 8));
      pr->quantiles = static_cast<double*>(zalloc(pool, 3 * count * 8));
      if (!pr->slot_u || !pr->quantiles) break;
    }
  }
  zfree(pool, grid);
  pr->cell_slots = slots;
  pr->slot_count = count;
  if (!pr->slot_u || !pr->quantiles) {
    t_release_quantiles(pr);
    return 1;
  }
  pr->slot_n1 = n1;
  pr->quantile_rows = rows;
  // Room for one point's value, gradient and Hessian where the Hessian is small.
  const int64_t p = pr->calibration ? 1 : d * (d - 1) / 2 + 1;
  if (packed_size(p) <= kMemoCells) {
    pr->t_memo = static_cast<double*>(zalloc(pool, (4 + packed_size(d) + p + packed_size(p)) * 8));
    if (pr->t_memo) pr->t_memo_params = p;
  }
  pr->quantile_filled = pr->derivative_filled = 0;
  return 0;
}

void t_release_quantiles(copula_problem* pr) {
  zfree(pr->pool, pr->cell_slots);
  zfree(pr->pool, pr->slot_u);
  zfree(pr->pool, pr->quantiles);
  zfree(pr->pool, pr->t_memo);
  pr->t_memo = nullptr;
  pr->t_memo_params = 0;
  pr->cell_slots = nullptr;
  pr->slot_u = nullptr;
  pr->quantiles = nullptr;
  pr->slot_count = pr->quantile_rows = 0;
  pr->quantile_filled = pr->derivative_filled = 0;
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
