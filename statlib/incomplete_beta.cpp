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
#include <limits>

#include "numeric/normal.h"
#include "runtime/numutil.h"
#include "statlib/gamma.h"
#include "statlib/quadrature.h"
#include "statlib/special_common.h"

namespace {

using namespace zspecial;

constexpr int kFractionSteps = 399;
constexpr double kLn2 = 0.6931471805599453;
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
    // Rescaled when the denominator's binary exponent passes +-354; the
    // comparison spares the exponent's extraction on the ordinary step.
    if (!(std::fabs(b_cur) < 0x1p354 && std::fabs(b_cur) >= 0x1p-355)) {
      int e;
      std::frexp(b_cur, &e);
      if (e > 354 || e < -354) {
        a_prev = std::ldexp(a_prev, -e);
        a_cur = std::ldexp(a_cur, -e);
        b_prev = std::ldexp(b_prev, -e);
        b_cur = std::ldexp(b_cur, -e);
      }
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

// ---- Student's t at fixed degrees of freedom ----------------------------------

// Steps of the t quantile's refinement.  From Hill's start three suffice
// everywhere in nu >= 1; the limit only stops NaN.
constexpr int kTQuantileSteps = 12;
// A refinement step below this fraction of t leaves an error below 1e-16 of t
// after it (the step is of third order).
constexpr double kTQuantileSettled = 2e-6;

// The upper tail P(T > t), t >= 0, and the log density at t.  With
// r = t^2/nu, P(|T| > t) = I_x(nu/2, 1/2) at x = 1/(1 + r), or 1 - I_y(1/2, nu/2)
// at y = r/(1 + r); both x and y are formed from r, so that neither loses the
// digits 1 - x would lose.  The fraction is that of zibeta, on the tail that
// lies away from the mean.  Where the tail falls below the smallest normal
// double *ln_upper receives its logarithm (else NaN: ln of *upper serves).
// 1 when the fraction does not settle.
int32_t t_upper(const zt_dist* d, double t, double* upper, double* ln_upper, double* log_density) {
  const double nu = d->nu;
  *ln_upper = std::numeric_limits<double>::quiet_NaN();
  if (t == 0.0) {
    *upper = 0.5;
    *log_density = d->log_f0;
    return 0;
  }
  const double r = t * t / nu;
  const bool finite = r < kDMax;
  const double l1p = std::log1p(r);                               // -ln x
  const double ln_r = finite ? std::log(r) : 2.0 * std::log(t) - std::log(nu);
  const double ln_x = finite ? -l1p : -ln_r;
  const double ln_y = finite ? ln_r - l1p : 0.0;                  // ln(1 - x)
  const double x = std::exp(ln_x);
  const double y = finite ? r / (1.0 + r) : 1.0;
  *log_density = d->log_f0 - (nu + 1.0) / 2.0 * (finite ? l1p : ln_r);
  const double a = d->half_nu;
  const bool exchanged = exchange_tail(x, a, 0.5);
  const double xp = exchanged ? y : x;
  const double ap = exchanged ? 0.5 : a;
  const double bp = exchanged ? a : 0.5;
  const bool shifted = ap < 1.0;
  const double app = shifted ? ap + 1.0 : ap;
  double n;
  if (beta_fraction(xp, app, bp, kTolBeta, &n) != 0) return 1;
  // x' times the beta density at x' (the same for the exchanged problem),
  // then the fraction's factor.
  const double lead = (exchanged ? ln_y : ln_x) + (a - 1.0) * ln_x - 0.5 * ln_y - d->lbeta;
  const double factor = shifted ? ((exchanged ? x : y) + n * xp * (app + bp - 1.0) / app) / ap
                                : n / ap;
  const double ip = std::exp(lead) * factor;
  if (exchanged) {
    *upper = 0.5 - 0.5 * ip;
    return 0;
  }
  *upper = 0.5 * ip;
  if (!(*upper >= kTiny)) *ln_upper = lead + std::log(factor) - kLn2;
  return 0;
}

// Hill's (1970) approximation of the t quantile with upper tail q <= 1/2
// (his algorithm 396, for nu >= 1), with the exact leading constant
// nu B(nu/2, 1/2)/2 of the tail expansion in place of his approximation of it.
double hill_start(const zt_dist* d, double q) {
  const double nu = d->nu;
  const double P = 2.0 * q;
  const double ln_x = std::log(d->tail_d * P);
  double y = std::exp(2.0 / nu * ln_x);
  if (y > 0.05 + d->hill_a) {
    const double x = zprobit(q);  // the normal deviate of the lower tail q
    const double xx = x * x;
    double c = d->hill_c;
    if (nu < 5.0) c += 0.3 * (nu - 4.5) * (x + 0.6);
    c = (((0.05 * d->hill_d * x - 5.0) * x - 7.0) * x - 2.0) * x + d->hill_b + c;
    const double v =
        (((((0.4 * xx + 6.3) * xx + 36.0) * xx + 94.5) / c - xx - 3.0) / d->hill_b + 1.0) * x;
    y = std::expm1(d->hill_a * v * v);
  } else if (y < 1e-280) {
    // Far in the tail only the leading term is left: t = sqrt(nu) (d P)^(-1/nu).
    return std::sqrt(nu) * std::exp(-ln_x / nu);
  } else {
    y = ((1.0 / (((nu + 6.0) / (nu * y) - 0.089 * d->hill_d - 0.822) * (nu + 2.0) * 3.0) +
          0.5 / (nu + 4.0)) * y - 1.0) * (nu + 1.0) / (nu + 2.0) + 1.0 / y;
  }
  return std::sqrt(nu * y);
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

int32_t zt_prepare(zt_dist* d, double nu) {
  if (!(nu > 0.0) || nu > 2.0 * kTwo53) return 1;
  d->nu = nu;
  d->half_nu = nu / 2.0;
  d->lbeta = zlbeta(nu / 2.0, 0.5);
  d->log_f0 = -0.5 * std::log(nu) - d->lbeta;
  d->median_scale = std::exp(0.5 * std::log(nu) + d->lbeta);
  d->tail_d = nu * std::exp(d->lbeta) / 2.0;
  if (nu > 0.5) {
    const double a = 1.0 / (nu - 0.5);
    const double b = 48.0 / (a * a);
    const double c = ((20700.0 * a / b - 98.0) * a - 16.0) * a + 96.36;
    d->hill_a = a;
    d->hill_b = b;
    d->hill_c = c;
    d->hill_d = ((94.5 / (b + c) - 3.0) / b + 1.0) * std::sqrt(a * kPi / 2.0) * nu;
  } else {
    d->hill_a = d->hill_b = d->hill_c = d->hill_d = 0.0;
  }
  return 0;
}

int32_t zt_upper(const zt_dist* d, double t, double* upper, double* density) {
  if (!(t >= 0.0)) return 1;
  double ln_upper, log_density;
  if (t_upper(d, t, upper, &ln_upper, &log_density) != 0) return 1;
  *density = std::exp(log_density);
  return 0;
}

double zt_density(const zt_dist* d, double t) {
  return std::exp(d->log_f0 - (d->nu + 1.0) / 2.0 * std::log1p(t * t / d->nu));
}

int32_t zt_quantile(const zt_dist* d, double p, double* t) {
  if (!(p > 0.0) || !(p < 1.0)) return 1;
  *t = 0.0;
  const double nu = d->nu;
  if (std::fabs(p - 0.5) < 0.001 && nu >= 1.0) {
    // (p - 1/2) sqrt(df) B(1/2, df/2) = integral_0^t (1 + s^2/df)^-(df+1)/2 ds
    //   = t - (1+c) t^3/6 + (1+c)(1+3c) t^5/40 - ...,  c = 1/df.
    const double r = (p - 0.5) * d->median_scale;
    if (!std::isfinite(r)) return 1;  // infinite df
    if (std::fabs(r) < kRootEps) {
      *t = r;
      return 0;
    }
    const double c = 1.0 / nu;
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
  double v;
  if (nu < 1.0) {
    // |T| > t has probability I_x(nu/2, 1/2) at x = nu/(nu + t^2).
    double x;
    if (zprobin(&x, 2.0 * q, nu / 2.0, 0.5) != 0) return 1;
    v = std::sqrt(nu * (1.0 - x) / x);
  } else if (nu == 1.0) {
    v = 1.0 / std::tan(kPi * q);  // Cauchy
  } else if (nu == 2.0) {
    v = (1.0 - 2.0 * q) / std::sqrt(2.0 * q * (1.0 - q));
  } else {
    // Hill's start, then steps of second order in the Taylor series of the
    // tail about the current point, t + delta (1 + delta (nu+1) / (2 (nu/t + t)))
    // with delta = (Q(t) - q)/f(t), which settle in one step from a start good
    // to 1e-6; far from the target the step is Newton's on ln Q against ln t,
    // which is nearly linear in the heavy tail.  The density enters by its
    // logarithm: far in a heavy tail it underflows before Q does.
    v = hill_start(d, q);
    const double ln_q = std::log(q);
    bool settled = false;
    for (int it = 0; it < kTQuantileSteps && !settled; ++it) {
      double Q, ln_Q, ln_f;
      if (t_upper(d, v, &Q, &ln_Q, &ln_f) != 0) return 1;
      const double ratio = std::isnan(ln_Q) ? Q / q : std::exp(ln_Q - ln_q);
      double s;
      if (ratio > 2.0 || ratio < 0.5) {
        if (std::isnan(ln_Q)) ln_Q = std::log(Q);
        s = v * std::expm1((ln_Q - ln_q) * std::exp(ln_Q - std::log(v) - ln_f));
      } else {
        const double delta = (ratio - 1.0) * std::exp(ln_q - ln_f);
        s = delta * (1.0 + delta * (nu + 1.0) / (2.0 * (nu / v + v)));
      }
      if (!(v + s > 0.0)) s = -0.5 * v;
      v += s;
      settled = std::fabs(s) <= kTQuantileSettled * v;
    }
    if (!settled || !std::isfinite(v)) return 1;
  }
  *t = p <= 0.5 ? -v : v;
  return 0;
}

int32_t zqt(double* t, double p, double df) {
  if (!(p > 0.0) || !(p < 1.0) || !(df > 0.0)) return 1;
  *t = 0.0;
  zt_dist d;
  if (zt_prepare(&d, df) != 0) return 1;  // df above 2^54, or infinite
  return zt_quantile(&d, p, t);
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
