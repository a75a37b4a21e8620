// Incomplete beta function, beta and t quantiles, and the log-scale beta
// object.
//
// I_x(a, b) comes from the continued fraction of the hypergeometric form
// I_x(a, b) = x^a (1-x)^(b-1) / (a B(a, b)) 2F1(1, 1-b; a+1; -x/(1-x)),
// whose partial numerators are rational in x/(1-x) (Gauss's fraction), taken
// on the tail that lies away from the mean and evaluated forwards; a first
// shape below 1 is shifted by I_x(a, b) = I_x(a+1, b) + x^a (1-x)^b/(a B(a, b)).
// When the fraction does not settle for large shapes, Paulson's (1942) normal
// approximation of the cube root of an F variate takes over.
//
// The quantile follows algorithm AS 109 (Cran, Martin & Thomas 1977): the
// starting point of Majumder & Bhattacharjee (1973, AS 63/64) and Newton's
// method, or Halley's when both shapes exceed 1.  The t quantile inverts
// P(|T| > t) = I_{nu/(nu+t^2)}(nu/2, 1/2), and near the median solves the
// series of the t distribution function (Hill 1970) by Newton's method.
#include "statlib/incomplete_beta.h"

#include <cmath>

#include "numeric/normal.h"
#include "runtime/numutil.h"
#include "statlib/gamma.h"
#include "statlib/quadrature.h"
#include "statlib/special_common.h"

namespace {

using namespace zspecial;

constexpr int kFractionSteps = 399;
constexpr int kQuantileSteps = 30;
constexpr int kMedianNewtonSteps = 50;
constexpr double kDMin = 1.0 / 1.7976931348623155e304;  // densities below: step by bisection
constexpr double kLowerBound = 2.225073858507202e-293;   // 1e15 * smallest normal
constexpr double kUpperBound = 0.999999999999889;        // 1 - 1000 eps

// The continued fraction 1/(1 + d1/(1 + d2/(1 + ...))) in powers of
// M = x/(1-x), with
//   d_{2m+1} = -(a+m)(b-m-1) / ((a+2m)(a+2m+1)) M,
//   d_{2m}   =  m(a+b-1+m)   / ((a+2m-1)(a+2m)) M,
// two partial numerators per step, at most 399 steps.  Returns 0 when two
// successive convergents agree to tol, else 1; *n receives the last
// convergent either way.  A NaN convergent counts as settled.
int32_t beta_fraction(double x, double a, double b, double tol, double* n) {
  const double m_ratio = x / (1.0 - x);
  double a_prev = 0.0, a_cur = 1.0, b_prev = 1.0, b_cur = 1.0;
  double prev = 1.0;
  double conv = 1.0;
  for (int k = 1; k <= kFractionSteps; ++k) {
    const double m = k - 1;
    const double d_odd = -(a + m) * (b - m - 1.0) / ((a + 2.0 * m) * (a + 2.0 * m + 1.0)) * m_ratio;
    double an = a_cur + d_odd * a_prev;
    double bn = b_cur + d_odd * b_prev;
    a_prev = a_cur;
    a_cur = an;
    b_prev = b_cur;
    b_cur = bn;
    const double mk = k;
    const double d_even = mk * (a + b - 1.0 + mk) / ((a + 2.0 * mk - 1.0) * (a + 2.0 * mk)) * m_ratio;
    an = a_cur + d_even * a_prev;
    bn = b_cur + d_even * b_prev;
    a_prev = a_cur;
    a_cur = an;
    b_prev = b_cur;
    b_cur = bn;
    conv = b_cur == 0.0 ? kDMax : a_cur / b_cur;
    int e;
    std::frexp(b_cur, &e);
    if (e > 354 || e < -354) {
      a_prev = std::ldexp(a_prev, -e);
      a_cur = std::ldexp(a_cur, -e);
      b_prev = std::ldexp(b_prev, -e);
      b_cur = std::ldexp(b_cur, -e);
    }
    if (!(std::fabs(conv - prev) >= tol * conv)) {
      *n = conv;
      return 0;
    }
    prev = conv;
  }
  *n = conv;
  return 1;
}

// The fraction works on the tail away from the mean: the upper tail is
// exchanged for the lower tail of 1 - x with the shapes swapped when x lies
// more than two standard deviations above the mean, or above (a+3)/(a+b+6).
bool exchange_tail(double x, double a, double b) {
  const double s = a + b;
  return x * s > a + 2.0 * std::sqrt(a * b / (s + 1.0)) || x * s + 6.0 * x > a + 3.0;
}

// Starting point of the quantile search for target q <= 1/2 (AS 109, with the
// normal deviate approximation of Hastings).  Halley mode when both shapes
// exceed 1.
double quantile_start(double q, double a, double b) {
  const double r = std::sqrt(-2.0 * std::log(q));
  const double y = r - (2.30753 + 0.27061 * r) / (1.0 + (0.99229 + 0.04481 * r) * r);
  if (a > 1.0 && b > 1.0) {
    const double h0 = (y * y - 3.0) / 6.0;
    const double s = 1.0 / (2.0 * a - 1.0);
    const double t = 1.0 / (2.0 * b - 1.0);
    const double h = 2.0 / (s + t);
    const double w = y * std::sqrt(h + h0) / h - (t - s) * (h0 + 0.8333 - 0.6666 / h);
    return a / (a + b * std::exp(2.0 * w));
  }
  double x0 = a / (a + b) - y * std::sqrt(a * b / ((a + b) * (a + b + 1.0)));
  if (x0 < 1e-9) x0 = std::exp(std::log(q) / a);
  return x0;
}

// One Newton (or Halley) step of the quantile search from x, where
// I_x(a, b) = P and the density is f.  Points leaving (0, 1) are pulled back
// halfway to the end they crossed.
double quantile_step(double x, double P, double f, double q, double a, double b, bool halley) {
  double next;
  if (f < kDMin) {
    next = P > q ? 0.0 : 1.0;
  } else {
    const double diff = P - q;
    const double delta =
        halley ? diff / (f - diff / 2.0 * ((a - 1.0) / x - (b - 1.0) / (1.0 - x))) : diff / f;
    next = x - delta;
  }
  if (next >= 1.0) next = (x + 1.0) / 2.0;
  if (next <= 0.0) next = x / 2.0;
  return next;
}

// ---- the log-scale beta object: r->first = x, r->second = a, r->third = b ----

// ln(integrand) of the beta prime density t^(B-1) (1+t)^-(a+b) / B(A, B).
int32_t BetaIntegrand(void* user, double* value, double t) {
  zlog_distribution* r = static_cast<zlog_distribution*>(user);
  const zlog_beta_fields& f = r->beta;
  const double v = f.int_b1 * std::log(t) - f.int_sum * zln1px(t) - f.int_lnbeta;
  hrdys_quadrature* q = f.quadrature;
  if (q != nullptr && q->log_scale) {
    if (v > q->requested_exponent) {
      if (v > kIntMax) return 1;
      q->requested_exponent = static_cast<int32_t>(v);
    }
    *value = std::exp(v - q->requested_exponent);
  } else {
    *value = std::exp(v);
  }
  return 0;
}

void set_tails(zlog_distribution* r, double tail, bool upper) {
  const double other = zln1px(-std::exp(tail));
  if (upper) {
    r->log_q = tail;
    r->log_p = other;
  } else {
    r->log_p = tail;
    r->log_q = other;
  }
}

// The tail that holds the mean, as the integral of the beta prime density
// of X/(1-X) (or (1-X)/X) over [L, inf), on the log scale.
int32_t BetaIntegration(zlog_distribution* r) {
  zlog_beta_fields& f = r->beta;
  const double x = r->first, a = r->second, b = r->third;
  const bool upper = x < a / (a + b);
  const double shape_a = upper ? b : a;
  const double shape_b = upper ? a : b;
  const double lo = upper ? x / (1.0 - x) : (1.0 - x) / x;
  f.int_b1 = shape_b - 1.0;
  f.int_lnbeta = zlbeta(shape_a, shape_b);
  f.int_sum = a + b;
  hrdys_quadrature q{};
  q.type = HRDYS_HALF_LINE;
  q.lower = lo;
  q.tolerance = 1e-13;
  q.first_step = 1.0;
  q.origin = 1.1 * lo;
  q.max_halvings = 10;
  q.convergence = 1;
  q.log_scale = 1;
  q.base = kE;
  q.held_exponent = kExpFloor;
  q.requested_exponent = kExpFloor;
  q.user = r;
  q.integrand = BetaIntegrand;
  f.quadrature = &q;
  double integral;
  const int32_t st = zhrdys(&q, &integral);
  f.quadrature = nullptr;
  if (st != 0) return 1;
  set_tails(r, std::log(integral) + q.held_exponent, upper);
  return 0;
}

void restore_arguments(zlog_distribution* r) {
  zlog_beta_fields& f = r->beta;
  r->first = f.saved_x;
  r->second = f.saved_a;
  r->third = f.saved_b;
  f.shift_flag = 0;
  f.tail_flag = 0;
}

// The fraction on the (possibly exchanged) record; f.convergent receives the
// log of the tail it gives.  1 when the fraction does not settle.
int32_t DoTheContinuedF(zlog_distribution* r) {
  zlog_beta_fields& f = r->beta;
  if (f.tail_flag) {
    const double a = r->second;
    r->first = 1.0 - r->first;
    r->second = r->third;
    r->third = a;
  }
  const double x = r->first;
  f.complement = 1.0 - x;
  double a = r->second;
  const double b = r->third;
  f.shape_sum = a + b;
  if (a < 1.0) {
    f.shift_flag = 1;
    f.first_shape = a;
    a += 1.0;
  }
  double n;
  const int32_t st = beta_fraction(x, a, b, f.tolerance, &n);
  f.convergent = n;
  if (st != 0) return 1;
  const double v = f.shift_flag ? (1.0 - x + n * x * f.shape_sum / a) / (a - 1.0) : n / a;
  f.convergent = r->log_density + std::log(x) + std::log(v);
  return 0;
}

int32_t BetaContinuedFraction(zlog_distribution* r) {
  zlog_beta_fields& f = r->beta;
  const double x = r->first, a = r->second, b = r->third;
  r->log_density = (a - 1.0) * std::log(x) + (b - 1.0) * zln1px(-x) - zlbeta(a, b);
  f.tail_flag = exchange_tail(x, a, b) ? 1 : 0;
  const bool upper = f.tail_flag != 0;
  const int32_t st = DoTheContinuedF(r);
  const double tail = f.convergent;
  restore_arguments(r);
  if (st != 0) {
    // The fraction has not settled within its steps (large shapes near the
    // mean): its last convergent is no answer; integrate instead.
    return BetaIntegration(r);
  }
  set_tails(r, tail, upper);
  return 0;
}

int32_t ComputeTheProbability(zlog_distribution* r) {
  zlog_beta_fields& f = r->beta;
  const double x = r->first, a = r->second, b = r->third;
  f.saved_x = x;
  f.saved_a = a;
  f.saved_b = b;
  f.tolerance = zrt::fmax(f.tolerance, kTol0);
  f.first_shape = a - 1.0;
  if (a > kTwo53 || b > kTwo53 || x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0) return 1;
  // The end points: ln P and ln Q take their limits (-DBL_MAX standing for
  // ln 0) where the density is finite there.
  if (x == 0.0) {
    if (a != 1.0) return 1;
    r->log_density = std::log(b);
    r->log_p = -kDMax;
    r->log_q = 0.0;
    return 0;
  }
  if (x == 1.0) {
    if (b != 1.0) return 1;
    r->log_density = std::log(a);
    r->log_p = 0.0;
    r->log_q = -kDMax;
    return 0;
  }
  return BetaContinuedFraction(r);
}

int32_t ComputeTheDensity(zlog_distribution* r) {
  return zldnbet(&r->log_density, r->first, r->second, r->third);
}

// Evaluates the probability at both bounds of the search; a p outside what
// they enclose has no representable quantile.
int32_t CheckBoundsQ(zlog_distribution* r) {
  zlog_beta_fields& f = r->beta;
  f.ln_p = std::log(f.p);
  f.lower_bound = kLowerBound;
  f.upper_bound = kUpperBound;
  r->first = f.lower_bound;
  if (ComputeTheProbability(r) != 0) return 1;
  f.p_lower = r->log_p;
  r->first = f.upper_bound;
  if (ComputeTheProbability(r) != 0) return 1;
  f.p_upper = r->log_p;
  if (f.p_lower > f.ln_p || f.p_upper < f.ln_p) return 1;
  return 0;
}

double GetTheInitialGuess(zlog_distribution* r) {
  zlog_beta_fields& f = r->beta;
  const double p = f.p;
  if (p > 0.5) {
    f.target_p = 1.0 - p;
    f.target_a = r->third;
    f.target_b = r->second;
    f.complement_flag = 1;
  } else {
    f.target_p = p;
    f.target_a = r->second;
    f.target_b = r->third;
    f.complement_flag = 0;
  }
  f.halley_flag = f.target_a > 1.0 && f.target_b > 1.0 ? 1 : 0;
  return quantile_start(f.target_p, f.target_a, f.target_b);
}

int32_t UseHalley_sMethod(zlog_distribution* r) {
  zlog_beta_fields& f = r->beta;
  r->first = -1.0;
  double x = f.start;
  for (int step = 1; step <= kQuantileSteps; ++step) {
    double P, dens;
    if (zibeta(&P, &dens, x, f.target_a, f.target_b) != 0) return 1;
    const double next =
        quantile_step(x, P, dens, f.target_p, f.target_a, f.target_b, f.halley_flag != 0);
    if (std::fabs(f.target_p - P) < 1e-7 * f.target_p) {
      if (step == kQuantileSteps) return 1;
      r->first = f.complement_flag ? 1.0 - next : next;
      return 0;
    }
    x = next;
  }
  return 1;
}

struct LogScalePoint {
  double u;
  double odds;  // ln P - ln Q
};

// The probability at x = exp(-exp(-u)), clamped into the bounds.  1 on a
// failing evaluation, or when a clamped point still lies on the wrong side of
// the target.
int32_t ComputeTheBetaFunctionForQ(zlog_distribution* r, double u) {
  zlog_beta_fields& f = r->beta;
  double x = std::exp(-std::exp(-u));
  f.clamp = 0;
  if (x <= f.lower_bound) {
    x = f.lower_bound;
    f.clamp = 1;
  } else if (x >= f.upper_bound) {
    x = f.upper_bound;
    f.clamp = 2;
  }
  r->first = x;
  if (ComputeTheProbability(r) != 0) return 1;
  if (f.clamp == 1 && r->log_p > f.ln_p) return 1;
  if (f.clamp == 2 && r->log_p < f.ln_p) return 1;
  return 0;
}

// Bracketing and the secant method on the log-odds in u = -ln(-ln x), which
// stretches both ends of (0, 1).
int32_t UseLogScaleMethod(zlog_distribution* r) {
  zlog_beta_fields& f = r->beta;
  const double p = f.p;
  if (r->second < 1e-12 || r->third < 0.001 || p == 0.0 || p > 1.0 - kRootEps) return 1;
  f.log_stop = 1e-7;
  const double ell = std::log(p / (1.0 - p));
  double u = -std::log(-std::log(f.start));
  if (ComputeTheBetaFunctionForQ(r, u) != 0) return 1;
  if (r->log_p == f.ln_p) return 0;
  LogScalePoint cur{u, r->log_p - r->log_q};
  LogScalePoint prev = cur;
  const bool above = r->log_p > f.ln_p;
  for (int i = 0; i < kQuantileSteps; ++i) {
    prev = cur;
    u += above ? -1.0 : 1.0;
    if (ComputeTheBetaFunctionForQ(r, u) != 0) return 1;
    cur = {u, r->log_p - r->log_q};
    if (above ? r->log_p <= f.ln_p : r->log_p >= f.ln_p) break;
  }
  LogScalePoint old_pt = prev, new_pt = cur;
  for (int it = 0; it < kQuantileSteps; ++it) {
    const double d = new_pt.odds - old_pt.odds;
    if (std::fabs(d) < std::fabs(ell) * f.tolerance) return 0;
    const double us = old_pt.u + (new_pt.u - old_pt.u) * (ell - old_pt.odds) / d;
    new_pt = old_pt;
    if (ComputeTheBetaFunctionForQ(r, us) != 0) return 1;
    old_pt = {us, r->log_p - r->log_q};
    if (std::fabs(new_pt.u - us) < f.log_stop * std::fabs(us)) return 0;
  }
  return 1;
}

int32_t ComputeTheQuantile(zlog_distribution* r) {
  zlog_beta_fields& f = r->beta;
  if (f.p == 0.0) {
    r->first = 0.0;
    return 0;
  }
  if (f.p == 1.0) {
    r->first = 1.0;
    return 0;
  }
  if (CheckBoundsQ(r) != 0) return 1;
  f.start = GetTheInitialGuess(r);
  if (UseHalley_sMethod(r) == 0) return 0;
  return UseLogScaleMethod(r);
}

// Validates the request; flags 0 ask for the log probabilities.
int32_t Verify(zlog_distribution* r) {
  if (r->flags == 0) r->flags = ZLOG_PROBABILITY;
  const double a = r->second, b = r->third;
  if (a <= 0.0 || b <= 0.0) return 1;
  const double x = r->first;
  if ((r->flags & ZLOG_PROBABILITY) && (x < 0.0 || x > 1.0)) return 1;
  if (r->flags & ZLOG_QUANTILE) {
    const double p = r->beta.p;
    if (p < 0.0 || p > 1.0) return 1;
    // A quantile of a NaN probability or NaN shapes has nothing to converge to.
    if (std::isnan(p) || std::isnan(a) || std::isnan(b)) return 1;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t zibeta(double* I, double* dens, double x, double a, double b) {
  if (a > kTwo53 || b > kTwo53) return 1;
  if (x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0) {
    *I = -1.0;
    *dens = 0.0;
    return -1;
  }
  if (x == 0.0 || x == 1.0) {
    *I = x;
    *dens = 0.0;
    return 0;
  }
  const double L = (a - 1.0) * std::log(x) + (b - 1.0) * zln1px(-x) - zlbeta(a, b);
  if (L < kExpUnderflow) {
    *dens = 0.0;
    *I = x > a / (a + b) ? 1.0 : 0.0;
    return 0;
  }
  const double d = std::exp(L);
  const bool exchanged = exchange_tail(x, a, b);
  const double xp = exchanged ? 1.0 - x : x;
  const double ap = exchanged ? b : a;
  const double bp = exchanged ? a : b;
  const bool shifted = ap < 1.0;
  const double app = shifted ? ap + 1.0 : ap;
  double n;
  double value;
  if (beta_fraction(xp, app, bp, kTolBeta, &n) == 0) {
    const double ip = shifted ? xp * d * (1.0 - xp + n * xp * (app + bp - 1.0) / app) / ap
                              : xp * d * n / ap;
    value = exchanged ? 1.0 - ip : ip;
  } else if ((a > 5000.0 && b > 100.0) || (a <= 5000.0 && b > 5000.0 && a > 100.0)) {
    // Paulson: (F_{2a,2b})^(1/3) is nearly normal.
    const double f = b * x / (a * (1.0 - x));
    const double w = std::pow(f, 0.3333333333333333);
    const double ca = 0.1111111111111111 / a;
    const double cb = 0.1111111111111111 / b;
    value = zprbnrm((w * (1.0 - cb) - (1.0 - ca)) / std::sqrt(w * w * cb + ca));
  } else {
    *I = -1.0;
    *dens = 0.0;
    return -1;
  }
  *I = zrt::fmin(1.0, zrt::fmax(0.0, value));
  *dens = d;
  return 0;
}

int32_t zprobin(double* x, double p, double a, double b) {
  if (std::isnan(p) || std::isnan(a) || std::isnan(b) || p < 0.0 || p > 1.0) return 1;
  if (p == 0.0 || p == 1.0) {
    *x = p;
    return 0;
  }
  const bool exchanged = p > 0.5;
  const double q = exchanged ? 1.0 - p : p;
  const double sa = exchanged ? b : a;
  const double sb = exchanged ? a : b;
  const bool halley = sa > 1.0 && sb > 1.0;
  double xc = quantile_start(q, sa, sb);
  *x = -1.0;
  for (int step = 0; step < kQuantileSteps; ++step) {
    double P, dens;
    if (zibeta(&P, &dens, xc, sa, sb) != 0) return 1;
    const double next = quantile_step(xc, P, dens, q, sa, sb, halley);
    if (std::fabs(q - P) < 1e-7 * q) {
      *x = exchanged ? 1.0 - next : next;
      return 0;
    }
    xc = next;
  }
  return 1;
}

int32_t zqt(double* t, double p, double df) {
  if (!(p > 0.0) || !(p < 1.0) || !(df > 0.0)) return 1;
  *t = 0.0;
  if (std::fabs(p - 0.5) < 0.001 && df >= 1.0) {
    // (p - 1/2) sqrt(df) B(1/2, df/2) = integral_0^t (1 + s^2/df)^-(df+1)/2 ds
    //   = t - (1+c) t^3/6 + (1+c)(1+3c) t^5/40 - ...,  c = 1/df.
    const double r = (p - 0.5) * std::exp(0.5 * std::log(df) + zlbeta(0.5, df / 2.0));
    if (!std::isfinite(r)) return 1;  // infinite df
    if (std::fabs(r) < kRootEps) {
      *t = r;
      return 0;
    }
    const double c = 1.0 / df;
    const double c3 = (1.0 + c) / 6.0;
    const double c5 = (1.0 + c) * (1.0 + 3.0 * c) / 40.0;
    double x = r;
    for (int i = 0; i < kMedianNewtonSteps; ++i) {
      const double x2 = x * x;
      const double g = x - (c3 - c5 * x2) * x2 * x - r;
      const double dg = 1.0 - x2 * (3.0 * c3 - 5.0 * c5 * x2);
      const double next = x - g / dg;
      if (std::fabs(next - x) <= 1e-7 * std::fabs(next)) {
        *t = next;
        return 0;
      }
      x = next;
    }
    return 1;
  }
  const double q = p > 0.5 ? 1.0 - p : p;
  double x;
  if (zprobin(&x, 2.0 * q, df / 2.0, 0.5) != 0) return 1;
  const double v = std::sqrt(df * (1.0 - x) / x);
  *t = p <= 0.5 ? -v : v;
  return 0;
}

int32_t zldnbet(double* out, double x, double a, double b) {
  if (x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0) return 1;
  if (x == 0.0) {
    *out = a == 1.0 ? std::log(b) : missing();
    return 0;
  }
  if (x == 1.0) {
    *out = b == 1.0 ? std::log(a) : missing();
    return 0;
  }
  *out = (a - 1.0) * std::log(x) + (b - 1.0) * zln1px(-x) - zlbeta(a, b);
  return 0;
}

int32_t zlogbet(zlog_distribution* r) {
  if (Verify(r) != 0) return 1;
  if (r->flags & ZLOG_PROBABILITY) return ComputeTheProbability(r);
  if (r->flags & ZLOG_QUANTILE) return ComputeTheQuantile(r);
  if (r->flags & ZLOG_DENSITY) return ComputeTheDensity(r);
  return 0;
}

}  // extern "C"
