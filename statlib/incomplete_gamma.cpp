// Regularized incomplete gamma functions, chi-square upper tails and the
// log-scale gamma object.
//
// Below the mean the power series of gamma(a, x) is summed; above it
// Legendre's continued fraction for Gamma(a, x) (Abramowitz & Stegun 6.5.31)
// is evaluated forwards by the three-term recurrences.  For shapes from 1e9 up
// the series gives way to the continued fraction for gamma(a, x)
// (A&S 6.5.29 rewritten as a fraction), and near the mean to the
// Wilson-Hilferty (1931) cube-root normal approximation, with a second-order
// correction.  A shape below 1 is shifted to a + 1 and brought back by
// P(a, x) = P(a + 1, x) + x^a e^-x / Gamma(a + 1).  Far in the upper tail the
// log-scale object uses the asymptotic expansion of Gamma(a, x), and when a
// method fails it integrates t^(a-1) e^-t over [x, inf) on the log scale.
#include "statlib/incomplete_gamma.h"

#include <cmath>

#include "numeric/normal.h"
#include "runtime/numutil.h"
#include "statlib/gamma.h"
#include "statlib/quadrature.h"
#include "statlib/special_common.h"

namespace {

using namespace zspecial;

constexpr int kSeriesTerms = 2000;
constexpr int kFractionSteps = 1000;
constexpr double kWilsonHilfertyShape = 1e9;

// Keeps the running numerators and denominators of a forward continued
// fraction evaluation in range: when the numerator before the newest leaves
// [SMALL, BIG], all four are scaled by the power of two of that numerator.
void rescale(double* n1, double* n2, double* d1, double* d2) {
  if (*n2 > kBig || *n2 < kSmall) {
    int e;
    std::frexp(*n2, &e);
    *n1 = std::ldexp(*n1, -e);
    *n2 = std::ldexp(*n2, -e);
    *d1 = std::ldexp(*d1, -e);
    *d2 = std::ldexp(*d2, -e);
  }
}

// True when the convergents c and prev agree to tol relative to c.  A NaN
// convergent counts as settled, so that NaN arguments give NaN results.
bool settled(double c, double prev, double tol) { return !(std::fabs(c - prev) >= tol * c); }

// v with P(a, x) = v e^L (L the log density of shape a): x * sum_n x^n /
// (a (a+1) ... (a+n)).  At most 2000 terms after the first.
int32_t series_value(double a, double x, double tol, double* v) {
  double t = 1.0 / a;
  double s = t;
  for (int n = 1;; ++n) {
    t *= x / (a + n);
    if (!(t / s > tol)) break;
    if (n > kSeriesTerms) return 1;
    s += t;
  }
  *v = s * x;
  return 0;
}

// v with Q(a, x) = v e^L: Legendre's fraction
// 1/(1 + g0/(1 + g1/(1 + ...))), g0 = (1-a)/x, g1 = 1/x, g2 = (2-a)/x, ...
int32_t upper_fraction(double a, double x, double tol, double* v) {
  double n2 = 0.0, n1 = 1.0, d2 = 1.0, d1 = 1.0;
  double prev = 1.0;
  double m = 0.0;
  for (int k = 0; k <= kFractionSteps; ++k) {
    double g;
    if (k % 2 == 0) {
      m += 1.0 / x;
      g = m - a / x;
    } else {
      g = m;
    }
    const double n = n1 + g * n2;
    const double d = d1 + g * d2;
    const double c = n / d;
    if (settled(c, prev, tol)) {
      *v = c;
      return 0;
    }
    prev = c;
    n2 = n1;
    n1 = n;
    d2 = d1;
    d1 = d;
    rescale(&n1, &n2, &d1, &d2);
  }
  return 1;
}

// v with P(a, x) = v e^L, for large shapes:
// (x/a)/(1 - (x/(a+1))/(1 + l2/(1 + l3/(1 + ...)))).
int32_t lower_fraction(double a, double x, double tol, double* v) {
  double n2 = x / a, n1 = x / a;
  double d2 = 1.0, d1 = 1.0 - x / (a + 1.0);
  double prev = n1 / d1;
  for (int j = 2; j <= kFractionSteps; ++j) {
    const double b = a + j;
    double l;
    if (j % 2 == 0) {
      const int m = j / 2;
      l = (m / b) * (x / (b - 1.0));
    } else {
      const int m = (j - 1) / 2;
      l = -(x / (b - 1.0)) * ((a + m) / b);
    }
    const double n = n1 + l * n2;
    const double d = d1 + l * d2;
    const double c = n / d;
    if (settled(c, prev, tol)) {
      *v = c;
      return 0;
    }
    prev = c;
    n2 = n1;
    n1 = n;
    d2 = d1;
    d1 = d;
    rescale(&n1, &n2, &d1, &d2);
  }
  return 1;
}

// ln of the gamma density of shape a at x > 0; near the mean of a large shape
// in the form that keeps the cancelling terms apart.
double log_density_of_shape(double x, double a) {
  if (a < 10.0 || std::fabs(x / a - 1.0) > 0.3)
    return (a - 1.0) * std::log(x) - x - zlgamma(a);
  return (a - 1.0) * std::log(x / a) - 0.5 * std::log(a) + (a - x) - zlgbern(a) - kLnSqrt2Pi;
}

bool near_mean(double x, double a) {
  return a >= kWilsonHilfertyShape && std::fabs(x - a) <= 0.7 * std::sqrt(a) + 0.02 * a;
}

// Wilson & Hilferty's normal approximation to the cube root of x/a, with a
// correction term of order 1/a.  Returns P, stores Q.
double wilhil(double* q, double a, double x) {
  const double r = x / a;
  if (r > 1000.0) {
    *q = 0.0;
    return 1.0;
  }
  if (r < 0.001) {
    *q = 1.0;
    return 0.0;
  }
  const double big_a = 9.0 * a;
  const double root = std::sqrt(big_a);
  const double w = (std::pow(r, 0.3333333333333333) - (1.0 - 1.0 / big_a)) * root;
  const double phi = 0.3989422804014327 * std::exp(-w * w / 2.0);
  const double c =
      phi * ((0.3333333333333333 * w * w - 1.0) * w * 0.25 - (7.0 - w * w * (4.0 + w * w)) / (15.0 * root)) /
      big_a;
  const double n = zprbnrm(-std::fabs(w));
  if (w > 0) {
    *q = n - c;
    return 1.0 - *q;
  }
  const double p = n + c;
  *q = 1.0 - p;
  return p;
}

// ln(1 + y), with -BIG standing for ln 0.
double SpecialLog1PlusX(double y) { return y == -1.0 ? -kBig : zln1px(y); }

// ---- the log-scale gamma object: r->first = p, r->second = x, r->third = a ----

int32_t zsergam(zlog_distribution* r) {
  return series_value(r->third, r->second, r->gamma.tolerance, &r->gamma.value_work);
}
int32_t zcnf1gm(zlog_distribution* r) {
  return upper_fraction(r->third, r->second, r->gamma.tolerance, &r->gamma.value_work);
}
int32_t zcnf2gm(zlog_distribution* r) {
  return lower_fraction(r->third, r->second, r->gamma.tolerance, &r->gamma.value_work);
}

// Wilson-Hilferty without the correction, on the log scale.
int32_t lwilhil(zlog_distribution* r) {
  const double a = r->third;
  const double big_a = 9.0 * a;
  const double w =
      (std::pow(r->second / a, 0.3333333333333333) - (1.0 - 1.0 / big_a)) * std::sqrt(big_a);
  double scratch;
  return zlognrm(w, &r->log_p, &r->log_q, &scratch);
}

// Series and continued fractions, with the shift of a shape below 1.  While
// shifted the record's shape holds a + 1; it is restored before every return.
int32_t zbsgam(zlog_distribution* r) {
  zlog_gamma_fields& g = r->gamma;
  const double x = r->second;
  const double a = r->third;
  const bool shifted = a < 1.0;
  g.shape_work = shifted ? a : a - 1.0;
  const double ap = shifted ? a + 1.0 : a;
  r->third = ap;
  const double L = log_density_of_shape(x, ap);
  r->log_density = L;
  bool lower = x <= ap || x <= 1.0;
  int32_t st;
  if (near_mean(x, ap)) {
    g.method = 2;
    st = lwilhil(r);
    r->third = a;
    return st;
  }
  if (lower) {
    if (ap < kWilsonHilfertyShape) {
      g.method = 0;
      st = zsergam(r);
      if (st != 0) {
        g.method = 4;
        st = zcnf2gm(r);
      }
    } else {
      g.method = 4;
      st = zcnf2gm(r);
    }
  } else {
    g.method = 3;
    st = zcnf1gm(r);
  }
  r->third = a;
  if (st != 0) return 1;
  const double v = g.value_work;
  double tail;
  if (shifted) {
    if (lower) {
      tail = SpecialLog1PlusX(v) + L;
    } else {
      if (v <= 1.0) return 1;  // Q(a+1, x) must exceed the density term it loses
      tail = std::log(v - 1.0) + L;
    }
    r->log_density = std::log(a) - std::log(x) + L;
  } else {
    if (v <= 0.0) return 1;
    tail = std::log(v) + L;
  }
  g.value_work = tail;
  const double other = SpecialLog1PlusX(-std::exp(tail));
  if (lower) {
    r->log_p = tail;
    r->log_q = other;
  } else {
    r->log_q = tail;
    r->log_p = other;
  }
  return 0;
}

// Far upper tail (x/a >= 100): Gamma(a, x) = x^(a-1) e^-x (1 + S),
// S = sum_k (a-1)(a-2)...(a-k)/x^k, the asymptotic series (A&S 6.5.32).
int32_t zasgam(zlog_distribution* r) {
  const double x = r->second;
  const double a = r->third;
  double t = (1.0 - a) / x;
  double s = 0.0;
  if (t != 0.0) {
    s = -t;
    for (int k = 2;; ++k) {
      t *= (k - a) / x;
      if (!(std::fabs(t) > 1e-12 * std::fabs(s))) break;
      if (k >= 99) return 1;
      s += (k % 2 == 0) ? t : -t;
    }
  }
  r->log_density = (a - 1.0) * std::log(x) - x - zlgamma(a);
  r->log_q = SpecialLog1PlusX(s) + r->log_density;
  r->log_p = SpecialLog1PlusX(-std::exp(r->log_q));
  return 0;
}

// t^(a'-1) e^-t on the log scale: the value divided by e^E, E the requested
// exponent, raised to the largest logarithm met so far.
int32_t fntrgam(void* user, double* value, double t) {
  zlog_distribution* r = static_cast<zlog_distribution*>(user);
  hrdys_quadrature* q = r->gamma.quadrature;
  const double v = (r->third - 1.0) * std::log(t) - t;
  if (v > q->requested_exponent) {
    if (v > kIntMax || v < -kIntMax) return 1;
    q->requested_exponent = static_cast<int32_t>(v);
  }
  *value = std::exp(v - q->requested_exponent);
  return 0;
}

// Upper tail by quadrature of t^(a'-1) e^-t over [x, inf), on the log scale.
int32_t zintgam(zlog_distribution* r) {
  zlog_gamma_fields& g = r->gamma;
  const double x = r->second;
  const double a = r->third;
  const bool shifted = a < 1.0;
  const double ap = shifted ? a + 1.0 : a;
  r->third = ap;
  hrdys_quadrature q{};
  q.tolerance = g.tolerance;
  q.type = HRDYS_HALF_LINE;
  q.lower = x;
  q.convergence = 1;
  q.abs_log_test = 1;
  q.max_halvings = 30;
  q.first_step = 1.0 / zrt::fmax(1.0, std::log(ap));
  q.log_scale = 1;
  q.base = kE;
  q.held_exponent = kExpFloor;
  q.requested_exponent = kExpFloor;
  q.endpoint_stop = 1;
  double origin = zrt::fmax(ap - 1.0, 0.0);
  if (origin < x) origin = (1.0 / ap + 1.0) * x;
  q.origin = origin;
  q.user = r;
  q.integrand = fntrgam;
  g.quadrature = &q;
  double integral;
  const int32_t st = zhrdys(&q, &integral);
  g.quadrature = nullptr;
  r->third = a;
  if (st != 0) return 1;
  const double lg = zlgamma(ap);
  const double L = (ap - 1.0) * std::log(x) - x - lg;
  const double lnq1 = std::log(integral) + q.held_exponent - lg;
  double lnq;
  if (!shifted) {
    lnq = zrt::fmin(lnq1, 0.0);
    r->log_density = L;
  } else {
    if (lnq1 <= L) return 1;
    lnq = zrt::fmin(lnq1 + SpecialLog1PlusX(-std::exp(L - lnq1)), 0.0);
    r->log_density = std::log(a) - std::log(x) + L;
  }
  r->log_q = lnq;
  r->log_p = SpecialLog1PlusX(-std::exp(lnq));
  return 0;
}

int32_t ComputeTheProbability(zlog_distribution* r) {
  const double x = r->second;
  const double a = r->third;
  if (x < 0.0 || a <= 1e-9) return 1;
  if (x == 0.0) {
    r->log_p = -kDMax;
    r->log_q = 0.0;
    r->log_density = a > 1.0 ? -kDMax : (a < 1.0 ? kDMax : 0.0);
    return 0;
  }
  r->gamma.tolerance = zrt::fmax(r->gamma.tolerance, kTol0);
  int32_t st = (x / a >= 100.0 && a >= 0.5) ? zasgam(r) : zbsgam(r);
  if (st != 0) st = zintgam(r);
  if (r->log_p > 0.0 || r->log_q > 0.0) st = 1;
  return st;
}

// Starting point of the quantile search: the normal approximation
// a + sqrt(a) z_p, at least 1.
double ComputeTheInitialGuess(zlog_distribution* r) {
  const double a = r->third;
  double x0 = a + std::sqrt(a) * zprobit(r->first);
  if (!(x0 > 1.0)) x0 = 1.0;
  r->gamma.expansion = 1.5;
  r->gamma.contraction = 0.7;
  return x0;
}

struct QuantilePoint {
  double x;
  double odds;  // ln P - ln Q
};

// Bracketing by factors, then the secant method on the log-odds against ln x.
int32_t ComputeTheQuantile(zlog_distribution* r) {
  const double p = r->first;
  const double a = r->third;
  // p <= 0, p near 1 and NaN arguments have no quantile to find.
  if (!(a > 1e-9) || !(p > 0.0) || !(p <= 1.0 - kRootEps)) return 1;
  const double ln_p = std::log(p);
  const double target = std::log(p / (1.0 - p));
  r->second = ComputeTheInitialGuess(r);
  if (ComputeTheProbability(r) != 0) return 1;
  if (r->log_p == ln_p) return 0;
  QuantilePoint cur{r->second, r->log_p - r->log_q};
  QuantilePoint prev = cur;
  const bool above = r->log_p > ln_p;
  const double factor = above ? r->gamma.contraction : r->gamma.expansion;
  for (int i = 0; i < 50; ++i) {
    prev = cur;
    r->second *= factor;
    if (ComputeTheProbability(r) != 0) return 1;
    cur = {r->second, r->log_p - r->log_q};
    if (above ? r->log_p <= ln_p : r->log_p >= ln_p) break;
  }
  QuantilePoint old_pt = prev, new_pt = cur;
  for (int it = 0; it < 70; ++it) {
    const double t = (target - old_pt.odds) / (new_pt.odds - old_pt.odds);
    const double xs = old_pt.x * std::exp(t * (std::log(new_pt.x) - std::log(old_pt.x)));
    if (xs < kTiny) return 1;
    r->second = xs;
    if (ComputeTheProbability(r) != 0) return 1;
    new_pt = old_pt;
    old_pt = {xs, r->log_p - r->log_q};
    if (std::fabs(xs - new_pt.x) < 1e-7 * zrt::fmax(std::fabs(xs), r->gamma.floor)) return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

int32_t zigamma(double* P, double* Q, double* dens, double x, double a) {
  if (a < 0.0 || x < 0.0) {
    *P = -2.0;
    *Q = -2.0;
    *dens = 0.0;
    return 1;
  }
  if (a == 0.0) {
    *P = 1.0;
    *Q = 0.0;
    *dens = 0.0;
    return 0;
  }
  if (x == 0.0) {
    *P = 0.0;
    *Q = 1.0;
    *dens = a == 1.0 ? 1.0 : 0.0;
    return 0;
  }
  const bool shifted = a < 1.0;
  const double ap = shifted ? a + 1.0 : a;
  const double L = log_density_of_shape(x, ap);
  bool lower = x <= ap || x <= 1.0;
  double tail, d;
  if (near_mean(x, ap)) {
    double q;
    const double p = wilhil(&q, ap, x);
    lower = p < q;
    tail = lower ? p : q;
    d = std::exp(L);
  } else {
    double v;
    int32_t st;
    if (lower)
      st = ap >= kWilsonHilfertyShape ? lower_fraction(ap, x, kTol0, &v)
                                      : series_value(ap, x, kTol0, &v);
    else
      st = upper_fraction(ap, x, kTol0, &v);
    if (st != 0) {
      *P = -2.0;
      *Q = -2.0;
      *dens = 0.0;
      return 1;
    }
    tail = std::exp(std::log(v) + L);
    d = L < -kExpOverflow ? 0.0 : (L > kExpOverflow ? kDMax : std::exp(L));
    if (shifted) {
      tail = lower ? tail + d : tail - d;
      d = d * (ap - 1.0) / x;
    }
  }
  tail = zrt::fmin(1.0, zrt::fmax(0.0, tail));  // NaN stays NaN
  const double other = 1.0 - tail;
  *P = lower ? tail : other;
  *Q = lower ? other : tail;
  *dens = d;
  return 0;
}

double zpgx2(int64_t df, double x) {
  double p, q, d;
  if (zigamma(&p, &q, &d, x / 2.0, static_cast<double>(df) / 2.0) != 0) return missing();
  return q;
}

double zpgx2f(double x, double df) {
  double p, q, d;
  if (zigamma(&p, &q, &d, x / 2.0, df / 2.0) != 0) return missing();
  return q;
}

double zpgx2DF1(double x) {
  if (x <= kTiny) return 1.0;
  double p, q, d;
  if (zigamma(&p, &q, &d, x / 2.0, 0.5) != 0) return missing();
  return q;
}

int32_t zldngam(double* out, double x, double a) {
  if (x < 0.0 || a <= 0.0) return 1;
  if (x == 0.0) {
    *out = a == 1.0 ? 0.0 : missing();
    return 0;
  }
  // A subnormal shape lies below zlgamma's domain (its -99 marker).
  if (a < 10.0 && zlgamma(a) == -99.0) return 1;
  *out = log_density_of_shape(x, a);
  return 0;
}

int32_t zloggam(zlog_distribution* r) {
  if (r->flags == 0 || (r->flags & ~7) != 0) return 1;
  zlog_gamma_fields& g = r->gamma;
  g.tolerance = zrt::fmax(g.tolerance, kTolBeta);
  g.floor = zrt::fmax(g.floor, 1000.0 * kTiny / g.tolerance);
  if (r->flags & ZLOG_QUANTILE) return ComputeTheQuantile(r);
  int32_t st = 0;
  if (r->flags & ZLOG_PROBABILITY) {
    st = ComputeTheProbability(r);
    if (st != 0) return st;
  }
  if (r->flags & ZLOG_DENSITY) st = zldngam(&r->log_density, r->second, r->third);
  return st;
}

}  // extern "C"
