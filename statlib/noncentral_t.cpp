// Noncentral t distribution.
//
// The distribution function is the Poisson mixture of incomplete beta
// functions of Lenth (1989, algorithm AS 243),
//   P(T <= t) = Phi(-delta) + 1/2 sum_j (p_j I_x(j+1/2, nu/2) + q_j I_x(j+1, nu/2)),
// x = t^2/(nu + t^2), p_j = e^-l l^j/j!, q_j = e^-l l^(j+1/2)/Gamma(j+3/2),
// l = delta^2/2, summed outwards in both directions from an index near the
// weights' bulk with the incomplete beta values stepped by their recurrence;
// since the weights of each series have a known total, only the differences
// I_j - I_j0 are summed.  Where that series loses its accuracy (t < 0 < delta,
// or delta > 20) the function is the integral over the chi-square variable of
// Phi(t sqrt(2u/nu) - delta) times the gamma density of u.  The density is a
// series in the same mixture for |delta| < 2 and an integral otherwise.  The
// log-scale object integrates the tail on the log scale, so that neither tail
// underflows.
#include "statlib/noncentral_t.h"

#include <cmath>

#include "numeric/normal.h"
#include "runtime/numutil.h"
#include "runtime/strings.h"
#include "statlib/gamma.h"
#include "statlib/incomplete_beta.h"
#include "statlib/incomplete_gamma.h"
#include "statlib/quadrature.h"
#include "statlib/special_common.h"

namespace {

using namespace zspecial;

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kSeriesTol = 2e-15;
constexpr double kOriginFloor = 4.0083367200179447e-292;  // 2 TINY / EPS
constexpr int kSeriesReach = 1000;       // terms on each side of the start index
constexpr double kDensityMaxStart = 1e6; // start index of the density series
constexpr int kDensityMaxUp = 100000;    // upward pairs of the density series

// ---- distribution function ----

struct ProbData {
  double c;         // t sqrt(2/nu)
  double delta;
  double shape_m1;  // nu/2 - 1
  double lgamma;    // ln Gamma(nu/2)
};

// Phi(c sqrt(u) - delta) u^(nu/2-1) e^-u / Gamma(nu/2).
double prob_integrand(const ProbData* d, double u) {
  return zprbnrm(d->c * std::sqrt(u) - d->delta) *
         std::exp(d->shape_m1 * std::log(u) - u - d->lgamma);
}

int32_t T_EntryProbNoScale(void* user, double* value, double u) {
  *value = prob_integrand(static_cast<const ProbData*>(user), u);
  return 0;
}

int32_t probability_by_quadrature(double* out, double t, double nu, double delta) {
  if (nu < 0.5) return 1;
  ProbData d;
  d.c = t * kSqrt2 / std::sqrt(nu);
  d.delta = delta;
  d.shape_m1 = nu / 2.0 - 1.0;
  d.lgamma = zlgamma(nu / 2.0);
  // A centre where the integrand is representable: 1, 2, 4, ..., 256.
  double u = 1.0;
  while (prob_integrand(&d, u) < kOriginFloor) {
    if (u * 2.0 > 256.0) return 1;
    u *= 2.0;
  }
  hrdys_quadrature q{};
  q.type = HRDYS_HALF_LINE;
  q.lower = 0.0;
  q.origin = u;
  q.first_step = 1.0;
  q.tolerance = 2e-15;
  q.max_halvings = 8;
  q.convergence = 1;
  q.user = &d;
  q.integrand = T_EntryProbNoScale;
  double integral;
  if (zhrdys(&q, &integral) != 0) return 1;
  *out = zrt::fmin(1.0, zrt::fmax(0.0, integral));
  return 0;
}

// S = 1/2 sum_j w_j (I_x(j+f+1/2, nu/2) - I_x(j0+f+1/2, nu/2)) and
// B = 1/2 (sum_j w_j) I_x(j0+f+1/2, nu/2) for the p-series (m even, f = 0)
// or the q-series (m odd, f = 1/2), j0 = floor(m/2).
int32_t ComputePartialSeries(int64_t m, double* S, double* B, double t, double nu, double delta,
                             double tol) {
  *S = 0.0;
  *B = 0.0;
  const double t2 = t * t;
  const double x = t2 / (nu + t2);
  const double y = nu / (nu + t2);
  if (1.0 - x < 1e-15) return 1;
  const double lambda = delta * delta / 2.0;
  const double b = nu / 2.0;
  const double h = m / 2.0;
  const double j0 = std::floor(h);
  const double f = h - j0;
  const double a0 = h + 0.5;
  double lnx, lny;
  if (b < t2) {
    lnx = zln1px(-y);
    lny = std::log(y);
  } else {
    lnx = std::log(x);
    lny = zln1px(-x);
  }
  // x^a0 y^b / (a0 B(a0, b)): the step I_x(a0, b) - I_x(a0 + 1, b).
  const double g0 = std::exp(a0 * lnx + b * lny - std::log(a0) - zlbeta(a0, b));
  double i0, dens;
  if (zibeta(&i0, &dens, x, a0, b) != 0) return 1;
  const double ell = -lambda + h * std::log(lambda) - zlgamma(1.0 + h);
  if (ell < kExpUnderflow) return 1;
  const double w0 = 0.5 * std::exp(ell);
  double i = j0, j = j0;
  const double lo = zrt::fmax(0.0, j0 - kSeriesReach);
  const double hi = j0 + kSeriesReach;
  double gb = g0, ab = 0.0, wb = w0;
  double gf = g0, af = 0.0, wf = w0;
  double eb = 1.0, ef = 1.0;
  double s = 0.0;
  for (;;) {  // at most 1000 steps on each side
    if (i > lo && std::fabs(eb) > std::fabs(s * tol)) {
      gb = gb * (i + f + 0.5) / ((i + f - 0.5 + b) * x);
      wb = wb * (i + f) / lambda;
      i -= 1.0;
      ab += gb;
      eb = ab * wb;
      s += eb;
    } else {
      eb = 0.0;
    }
    if (j < hi && std::fabs(ef) > std::fabs(s * tol)) {
      af -= gf;
      j += 1.0;
      wf = wf * lambda / (j + f);
      ef = af * wf;
      s += ef;
      gf = gf * (j + f - 0.5 + b) * x / (j + f + 0.5);
    } else {
      ef = 0.0;
    }
    if (!(std::fabs(eb + ef) > std::fabs(s * tol))) break;
  }
  if (j >= hi) return 1;
  const double omega = m % 2 == 0 ? 0.5 : 0.5 * zferf(std::fabs(delta) * 0.7071067811865476);
  *S = s;
  *B = omega * i0;
  return 0;
}

// ---- density ----

struct DensityData {
  double c;
  double delta;
  double shape;     // nu/2 - 1/2
  double constant;  // ln Gamma(nu/2) + ln(nu/2)/2 + ln sqrt(2 pi)
  hrdys_quadrature* quad;
};

// e^(L(u) - E): L(u) = (nu/2 - 1/2) ln u - u - z^2/2 - constant,
// z = c sqrt(u) - delta, E the largest truncated L met so far.
int32_t T_EntryDensityScale(void* user, double* value, double u) {
  DensityData* d = static_cast<DensityData*>(user);
  hrdys_quadrature* q = d->quad;
  const double z = d->c * std::sqrt(u) - d->delta;
  const double L = d->shape * std::log(u) - u - z * z / 2.0 - d->constant;
  if (std::fabs(L) >= kIntMax) {
    q->abort_flag = 1;
    return 1;
  }
  if (L > q->requested_exponent) q->requested_exponent = static_cast<int32_t>(L);
  const double e = L - q->requested_exponent;
  if (e > kExpOverflow) {
    q->abort_flag = 1;
    return 1;
  }
  *value = std::exp(e);
  return 0;
}

bool failed(int32_t st, double v) { return st != 0 || wzmis(v); }

// f(t) = J sum_k s^k G_k beta_k: G_k = l^(k/2) e^-l / Gamma(k/2 + 1) and beta_k
// the beta density at x = t^2/(nu+t^2) with shapes (k+1)/2 and nu/2,
// J = nu |t| / (nu + t^2)^2, s the sign of t delta.  Summed from the largest
// pair of terms downwards (all of them) and upwards (until negligible).
int32_t zldnser(double* out, double t, double nu, double delta) {
  const double t2 = t * t;
  const double x = t2 / (nu + t2);
  const double jac = nu * std::fabs(t) / ((nu + t2) * (nu + t2));
  const double lambda = delta * delta / 2.0;
  const double s = t * delta > 0.0 ? 1.0 : -1.0;
  const double hnu = nu / 2.0;
  if (std::fabs(delta) < kEps) {
    double lb = 0.0;
    if (failed(zldnbet(&lb, x, 0.5, hnu), lb)) return 1;
    *out = lb + std::log(jac);
    return 0;
  }
  const double mt = (3.0 - delta * delta * x) / 2.0;
  const double disc = mt * mt - (2.0 - (1.0 + nu) * x * delta * delta);
  const double k0 = disc > 0.0 ? std::trunc(std::sqrt(disc) - mt) : 1.0;
  if (!(k0 < kDensityMaxStart)) return 1;
  int64_t kk = static_cast<int64_t>(k0);
  if (kk % 2 == 0) ++kk;
  if (kk < 1) kk = 1;
  const double K = static_cast<double>(kk);
  double g1 = 0.0, b1 = 0.0, g2 = 0.0, b2 = 0.0;
  if (failed(zldngam(&g1, lambda, K / 2.0 + 1.0), g1) ||
      failed(zldnbet(&b1, x, (K + 1.0) / 2.0, hnu), b1) ||
      failed(zldngam(&g2, lambda, K / 2.0 + 0.5), g2) ||
      failed(zldnbet(&b2, x, K / 2.0, hnu), b2))
    return 1;
  const double w0 = std::exp(b2 - b1);
  const double a0 = std::exp(g2 - g1);
  double y = a0 * w0 + s;
  double p1 = 1.0, p2 = 1.0, a = a0, w = w0;
  for (int64_t n = kk - 2; n >= 1; n -= 2) {
    const double H = n / 2.0;
    p2 *= (H + 1.0) / lambda;
    p1 *= (H + 0.5) / ((H + 0.5 + hnu) * x);
    a *= (H + 0.5) / lambda;
    w *= H / ((H + hnu) * x);
    y += s * p2 * p1 + a * w;
  }
  p1 = 1.0;
  p2 = 1.0;
  a = a0;
  w = w0;
  double mag = a0 * w0 + 1.0;
  for (int64_t i = 1; mag > kSeriesTol * std::fabs(y); ++i) {
    if (i > kDensityMaxUp) return 1;
    const double kappa = (K + 2.0 * i) / 2.0;
    p2 *= lambda / kappa;
    a *= lambda / (kappa - 0.5);
    p1 *= (kappa - 0.5 + hnu) * x / (kappa - 0.5);
    w *= (kappa + hnu - 1.0) * x / (kappa - 1.0);
    y += a * w + s * p1 * p2;
    mag = a * w + p1 * p2;
  }
  if (std::fabs(y) <= kRootEps) return 1;  // cancelled
  *out = std::log(jac) + std::log(y) + g1 + b1;
  return 0;
}

// ---- the log-scale object: r->first = t, r->second = nu, r->third = delta ----

void CalculateTheMeanAndStdDeviation(zlog_distribution* r) {
  zlog_tnc_fields& f = r->tnc;
  const double nu = r->second, delta = r->third;
  if (delta == 0.0) {
    // The mean exists only for nu > 1 (nu = 1 is the Cauchy law).
    f.mean = nu > 1.0 ? 0.0 : missing();
    f.sd = nu > 2.0 + kRootEps ? std::sqrt(nu / (nu - 2.0)) : missing();
  } else if (nu <= 2.0 + kRootEps) {
    f.mean = missing();
    f.sd = missing();
  } else {
    f.mean = delta * std::exp(0.5 * std::log(nu / 2.0) + zlgamma(nu / 2.0 - 0.5) - zlgamma(nu / 2.0));
    const double var = (nu / 2.0) / (nu / 2.0 - 1.0) * (1.0 + delta * delta) - f.mean * f.mean;
    f.sd = var < kEps ? missing() : std::sqrt(var);
  }
  f.moments_done = 1;
}

bool nu_refused(const zlog_distribution* r) {
  const double nu = r->second;
  return nu < 0.5 && !(r->tnc.small_nu != 0 && nu > 0.01);
}

// ln of Phi(z) or 1 - Phi(z) plus the log gamma density of u, over e^E.
int32_t T_EntryProbScale(void* user, double* value, double u) {
  zlog_distribution* r = static_cast<zlog_distribution*>(user);
  zlog_tnc_fields& f = r->tnc;
  hrdys_quadrature* q = f.quadrature;
  q->endpoint_stop = 0;
  const double ell = f.half_nu_m1 * std::log(u) - u - f.lgamma_half_nu;
  const double z = f.c * std::sqrt(u) - r->third;
  double lp, lq, ld;
  if (zlognrm(z, &lp, &lq, &ld) != 0) return 1;
  const double s = ell + (f.lower_tail ? lp : lq);
  if (s > q->requested_exponent) {
    if (s > kIntMax || s < -kIntMax) return 1;
    q->requested_exponent = static_cast<int32_t>(s);
  }
  *value = std::exp(s - q->requested_exponent);
  return 0;
}

int32_t zinttnc(zlog_distribution* r) {
  zlog_tnc_fields& f = r->tnc;
  if (nu_refused(r)) return 1;
  const double t = r->first, nu = r->second, delta = r->third;
  f.c = t * kSqrt2 / std::sqrt(nu);
  f.lgamma_half_nu = zlgamma(nu / 2.0);
  hrdys_quadrature q{};
  f.quadrature = &q;
  if (f.half_nu_m1 >= 0.5) {
    q.first_step = wzmis(f.sd) ? 1.0 : 1.0 / std::sqrt(f.sd);
    const double ratio = delta / zrt::fmax(f.c, 1.0);
    q.origin = t * delta < 0.0 ? kRootEps : ratio * ratio;
  } else {
    q.origin = kRootEps;
    q.first_step = 1.0;
  }
  q.type = HRDYS_HALF_LINE;
  q.lower = 0.0;
  q.tolerance = f.tolerance;
  q.max_halvings = 20;
  q.convergence = 1;
  q.log_scale = 1;
  q.base = kE;
  q.held_exponent = -100000;
  q.requested_exponent = kExpFloor;
  q.eval_limit = zrt::max(f.eval_limit, 0);
  q.endpoint_stop = 1;
  q.user = r;
  q.integrand = T_EntryProbScale;
  double integral;
  const int32_t st = zhrdys(&q, &integral);
  f.quadrature = nullptr;
  if (st != 0 || integral <= 0.0) return 1;
  const double tail = std::log(integral) + q.held_exponent;
  const double other = zln1px(-std::exp(tail));
  if (f.lower_tail) {
    r->log_p = tail;
    r->log_q = other;
  } else {
    r->log_q = tail;
    r->log_p = other;
  }
  return 0;
}

int32_t ComputeTheProbability(zlog_distribution* r) {
  zlog_tnc_fields& f = r->tnc;
  const double t = r->first, nu = r->second, delta = r->third;
  if (nu > kIntMax) return 1;
  if (!f.moments_done) CalculateTheMeanAndStdDeviation(r);
  f.abs_t = std::fabs(t);
  f.t2 = t * t;
  f.t2_nu = f.t2 / nu;
  f.half_nu = nu / 2.0;
  f.half_nu_m1 = nu / 2.0 - 1.0;
  if (t == 0.0) return zlognrm(-delta, &r->log_p, &r->log_q, &r->log_density);
  if (delta == 0.0) {
    // Central t through the beta object: P(|T| > |t|) = I_{nu/(nu+t^2)}(nu/2, 1/2).
    zlog_distribution b{};
    b.beta.tolerance = f.tolerance;
    const bool wide = f.t2_nu > 1.0;
    if (wide) {
      b.first = 1.0 / (1.0 + f.t2_nu);
      b.second = nu / 2.0;
      b.third = 0.5;
    } else {
      b.first = f.t2_nu / (1.0 + f.t2_nu);
      b.second = 0.5;
      b.third = nu / 2.0;
    }
    if (zlogbet(&b) != 0) return 1;
    r->log_q = (wide ? b.log_p : b.log_q) - kLn2;
    r->log_p = zln1px(-std::exp(r->log_q));
    r->log_density = b.log_density;  // intermediate; only a density request defines it
    if (t < 0.0) {
      const double tmp = r->log_p;
      r->log_p = r->log_q;
      r->log_q = tmp;
    }
    return 0;
  }
  if (nu_refused(r)) return 1;
  if (delta < 0.0) {
    r->first = -t;
    r->third = -delta;
    f.reflected = 1;
  }
  f.lower_tail = r->first < r->third ? 1 : 0;
  int32_t st = zinttnc(r);
  if (st != 0) {
    // Normal approximation to (T - delta) / sqrt(1 + T^2/(2 nu)).
    const double tt = r->first, dd = r->third;
    const double z = (tt - dd) / std::sqrt(1.0 + tt * tt / (2.0 * nu));
    double scratch;
    st = zlognrm(z, &r->log_p, &r->log_q, &scratch);
  }
  if (f.reflected) {
    r->first = t;
    r->third = delta;
    f.reflected = 0;
    if (st == 0) {
      const double tmp = r->log_p;
      r->log_p = r->log_q;
      r->log_q = tmp;
    }
  }
  return st;
}

// Cornish-Fisher expansion of the noncentral t quantile to order 1/nu^2.
double ComputeTheInitialGuess(zlog_distribution* r) {
  zlog_tnc_fields& f = r->tnc;
  const double p = f.p, nu = r->second, d = r->third;
  const double z = zprobit(p);
  const double z2 = z * z;
  double t0 = d + z + (1.0 / nu) * ((1.0 + z2) * z + (2.0 * z2 + 1.0) * d + z * d * d) / 4.0 +
              (1.0 / (nu * nu)) *
                  ((5.0 * z2 * z2 + 16.0 * z2 + 3.0) * z + (12.0 * z2 * z2 + 36.0 * z2 + 3.0) * d +
                   (6.0 * z2 + 24.0) * z * d * d - 4.0 * (z2 - 1.0) * d * d * d -
                   3.0 * z * d * d * d * d) /
                  96.0;
  if (p < zprbnrm(-d)) {  // a negative quantile
    f.raise = 0.7;
    f.lower = 1.5;
    if (!(t0 < 0.0)) t0 = -1.0;
  } else {
    f.raise = 1.5;
    f.lower = 0.7;
    if (!(t0 > 0.0)) t0 = 1.0;
  }
  return t0;
}

struct TncPoint {
  double t, log_p, log_q;
  double logit() const { return log_p - log_q; }
};

int32_t ComputeTheQuantile(zlog_distribution* r) {
  zlog_tnc_fields& f = r->tnc;
  const double p = f.p, nu = r->second, delta = r->third;
  // p <= 0, p near 1 and NaN arguments have no quantile to find.
  if (!(nu >= kRootEps) || !(p > 0.0) || !(p <= 1.0 - kRootEps) || std::isnan(delta)) return 1;
  const double ln_p = std::log(p);
  const double target = std::log(p / (1.0 - p));
  r->first = ComputeTheInitialGuess(r);
  if (ComputeTheProbability(r) != 0) return 1;
  if (r->log_p == ln_p) return 0;
  TncPoint cur{r->first, r->log_p, r->log_q};
  TncPoint prev = cur;
  const bool above = r->log_p > ln_p;
  const double factor = above ? f.lower : f.raise;
  for (int i = 0; i < 50; ++i) {
    prev = cur;
    r->first *= factor;
    if (ComputeTheProbability(r) != 0) return 1;
    cur = {r->first, r->log_p, r->log_q};
    if (above ? r->log_p <= ln_p : r->log_p >= ln_p) break;
  }
  TncPoint n_pt = prev, k_pt = cur;
  for (int it = 0; it < 70; ++it) {
    const double dn = n_pt.logit(), dk = k_pt.logit();
    if (std::fabs(dk - dn) < std::fabs(target) * f.tolerance) {
      r->first = n_pt.t;
      r->log_p = n_pt.log_p;
      r->log_q = n_pt.log_q;
      return 0;
    }
    const double tp = n_pt.t + (k_pt.t - n_pt.t) * (target - dn) / (dk - dn);
    r->first = tp;
    if (ComputeTheProbability(r) != 0) return 1;
    k_pt = n_pt;
    n_pt = {tp, r->log_p, r->log_q};
    if (std::fabs(k_pt.t - tp) < f.step_tol * zrt::fmax(std::fabs(tp), f.step_floor)) return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

int32_t zplbtnc(double* out, double t, double nu, double delta) {
  *out = missing();
  if (t == 0.0) {
    *out = zprbnrm(-delta);
    return 0;
  }
  if (delta == 0.0) {
    double I, dens;
    if (zibeta(&I, &dens, nu / (nu + t * t), nu / 2.0, 0.5) != 0) return 1;
    *out = t > 0.0 ? 1.0 - I / 2.0 : I / 2.0;
    return 0;
  }
  if ((t < 0.0 && delta > 0.0) || (!(t < 0.0) && delta > 20.0))
    return probability_by_quadrature(out, t, nu, delta);
  const double r = 0.55 * (delta * delta - 1.0);
  if (r > kIntMax) return 1;
  int64_t m = r > 0.0 ? static_cast<int64_t>(r) : 0;
  if (m % 2 != 0) --m;
  double sp, bp, sq, bq;
  if (ComputePartialSeries(m, &sp, &bp, t, nu, delta, kSeriesTol) != 0) return 1;
  if (ComputePartialSeries(m + 1, &sq, &bq, t, nu, delta, kSeriesTol) != 0) return 1;
  const double sum = t * delta > 0.0 ? sp + sq + bp + bq : (sp - sq) + (bp - bq);
  const double base = zprbnrm(-delta);
  *out = zrt::fmin(1.0, zrt::fmax(0.0, t > 0.0 ? base + sum : base - sum));
  return 0;
}

int32_t zldntnc(double* out, double t, double nu, double delta) {
  if (t == 0.0) {
    *out = 0.5 * (-delta * delta + 2.0 * (zlgamma(nu / 2.0 + 0.5) - zlgamma(nu / 2.0)) -
                  std::log(2.0 * kPi * nu / 2.0));
    return 0;
  }
  if (std::fabs(delta) < 2.0 && zldnser(out, t, nu, delta) == 0) return 0;
  if (nu < 0.5) return 1;
  hrdys_quadrature q{};
  DensityData d;
  d.c = t * kSqrt2 / std::sqrt(nu);
  d.delta = delta;
  d.shape = nu / 2.0 - 0.5;
  d.constant = zlgamma(nu / 2.0) + 0.5 * std::log(nu / 2.0) + kLnSqrt2Pi;
  d.quad = &q;
  q.type = HRDYS_HALF_LINE;
  q.lower = 0.0;
  q.origin = 1.0;
  q.first_step = 1.0;
  q.tolerance = 2e-15;
  q.max_halvings = 7;
  q.convergence = 1;
  q.log_scale = 1;
  q.base = kE;
  q.held_exponent = -100000;
  q.requested_exponent = -100000;
  q.endpoint_stop = 1;
  q.user = &d;
  q.integrand = T_EntryDensityScale;
  double integral;
  if (zhrdys(&q, &integral) != 0) return 1;
  *out = std::log(integral) + q.held_exponent;
  return 0;
}

int32_t zlogtnc(zlog_distribution* r) {
  if (r->flags == 0 || (r->flags & ~7) != 0) return 1;
  zlog_tnc_fields& f = r->tnc;
  f.tolerance = zrt::fmax(kTolBeta, f.tolerance);
  f.step_floor = zrt::fmax(kRootEps, f.step_floor);
  f.step_tol = zrt::fmax(kRootEps, f.step_tol);
  if (r->flags & ZLOG_QUANTILE) return ComputeTheQuantile(r);
  int32_t st = 0;
  if (r->flags & ZLOG_PROBABILITY) {
    st = ComputeTheProbability(r);
    if (st != 0) return st;
  }
  if (r->flags & ZLOG_DENSITY) st = zldntnc(&r->log_density, r->first, r->second, r->third);
  return st;
}

}  // extern "C"
