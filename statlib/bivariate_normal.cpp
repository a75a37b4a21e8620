// Bivariate normal probability and Owen's T function.
//
// Phi2 follows Owen (1956): Phi2(h, k; rho) = Phi(h)/2 + Phi(k)/2
// - T(h, a_h) - T(k, a_k) - beta, with a_h = (k - rho h)/(h sqrt(1 - rho^2)),
// a_k likewise and beta = 1/2 when h k < 0.  Every Phi/2 of a positive
// argument is carried as 1/2 - Phi(-|h|)/2 and the halves are counted, so that
// small probabilities are not lost to cancellation.  T(h, a) comes from its
// power series in h^2/2 for small a and h (Owen 1956, series T1), from the
// transformed trapezoid quadrature otherwise, and for a > 1 from Owen's
// identity T(h, a) + T(ah, 1/a) = Phi(h)/2 + Phi(ah)/2 - Phi(h) Phi(ah).  The
// special cases rho = 0, +-1, h = k = 0 have closed forms; with exactly one
// argument at 0 the probability is integrated directly.
#include "statlib/bivariate_normal.h"

#include <cmath>

#include "numeric/normal.h"
#include "runtime/numutil.h"
#include "statlib/gamma.h"
#include "statlib/quadrature.h"
#include "statlib/special_common.h"

namespace {

using namespace zspecial;

constexpr double kInv2Pi = 0.15915494309189535;
constexpr double kInv4Pi = 0.07957747154594767;
constexpr double kHalfInvSqrt2Pi = 0.19947114020071635;
constexpr double kInvSqrt2Pi = 0.3989422804014327;
constexpr double kSqrtHalf = 0.7071067811865476;
constexpr int kSeriesTerms = 200;
// Beyond this correlation the direct quadrature for an argument at 0 gives
// way to Owen's formula at 0 (owen_at_zero).
constexpr double kDirectRhoLimit = 0.999;

// e^(-q(x^2+1)) / (2 pi (x^2 + 1)), q in the user data.
int32_t T_Integrand(void* user, double* value, double x) {
  const double q = *static_cast<const double*>(user);
  const double s = x * x + 1.0;
  *value = std::exp(-q * s) * kInv2Pi / s;
  return 0;
}

// T(h, a) = e^-q/(2pi) sum_k (-q)^k/k! D_k, q = h^2/2,
// D_k = integral_0^a x^2k/(1+x^2) dx = a^(2k-1)/(2k-1) - D_(k-1),
// D_0 = arctan a, D_1 = a - arctan a.  For a < 0.13 and |h| < 3.5 the terms
// fall fast; the limit is never reached there.
double tfn1(double h, double a, int32_t* fail) {
  const double q = h * h / 2.0;
  double d = zxmatan(a);
  double coef = -q;
  double sum = std::atan(a) + coef * d;
  double power = a;  // a^(2k-1)
  for (int k = 2; k < kSeriesTerms; ++k) {
    power *= a * a;
    d = power / (2 * k - 1) - d;
    coef *= -q / k;
    const double term = coef * d;
    sum += term;
    if (!(std::fabs(term) > 1e-17 * std::fabs(sum))) return std::exp(-q) * kInv2Pi * sum;
  }
  *fail = 1;
  return 0.0;
}

// T(h, a) by quadrature over [0, a].
double tfn2(double h, double a, int32_t* fail) {
  double q = h * h / 2.0;
  if (-q < kExpUnderflow) return 0.0;
  hrdys_quadrature quad{};
  quad.type = HRDYS_INTERVAL;
  quad.lower = 0.0;
  quad.upper = a;
  quad.origin = zrt::fmin(1.0 / q, a / 2.0);
  quad.first_step = 0.5;
  quad.tolerance = kEps;
  quad.max_halvings = 15;
  quad.convergence = 1;
  quad.user = &q;
  quad.integrand = T_Integrand;
  double t;
  if (zhrdys(&quad, &t) == 0) return t;
  // A first pass that fails has found the integrand below the driver's floor
  // of 1/(eps * DBL_MAX) at the centre: T is then below about 1e-290 and
  // counts as 0, like the e^-q cut-off above.  A failure in a halving pass is
  // a quadrature that did not converge, and is reported.
  if (quad.halvings > 0) *fail = 1;
  return 0.0;
}

// T(h, a) for a <= 1; with *pending set, Phi(h)/2 is subtracted from the
// series or quadrature result and the mark cleared.
double tfn(int32_t* pending, double h, double a, int32_t* fail) {
  if (std::fabs(a) < 1e-12) return a * std::exp(-h * h / 2.0) * kInv2Pi;
  if (std::fabs(1.0 - a) < 1e-12) {
    const double ph = zprbnrm(h);
    return 0.5 * ph * (1.0 - ph) +
           kInv4Pi * std::exp(-h * h) * (a - 1.0) * (1.0 - (a - 1.0) * (h * h + 1.0));
  }
  double t = (a < 0.13 && std::fabs(h) < 3.5) ? tfn1(h, a, fail) : tfn2(h, a, fail);
  if (*pending) {
    t -= 0.5 * zprbnrm(h);
    *pending = 0;
  }
  return t;
}

// R with T(h, a) = R + (*halves) Phi(h)/2.
double owen_t(int32_t* halves, double h, double a, int32_t* fail) {
  if (!(a > 1.0)) {
    *halves = 0;
    int32_t none = 0;
    return tfn(&none, h, a, fail);
  }
  *halves = 1;
  const double ah = a * h;
  int32_t pending = 1;
  const double t = tfn(&pending, ah, 1.0 / a, fail);
  const double cross = zprbnrm(h) * zprbnrm(ah);
  if (pending == 0) return -cross - t;  // t = T(ah, 1/a) - Phi(ah)/2
  return -cross - t + 0.5 * zprbnrm(ah);
}

// Phi(h)/2 - T(h, a_h), less the 1/2 it adds to *count when h > 0.
double cp(int32_t* count, double h, double k, double rho, int32_t* fail) {
  // sqrt(1 - rho^2) and k - rho h without cancellation when |rho| is near 1
  // (and k near rho h): k - rho h = (k - h) + (1 - rho) h = (k + h) - (1 + rho) h.
  const double root = std::sqrt((1.0 - rho) * (1.0 + rho));
  const double num = rho > 0.0 ? (k - h) + (1.0 - rho) * h : (k + h) - (1.0 + rho) * h;
  const double a = num / (h * root);
  int32_t f;
  const double r = owen_t(&f, -std::fabs(h), std::fabs(a), fail);
  const int32_t m = (a >= 0.0 ? f : -f) + (h > 0.0 ? 1 : -1);
  const double half = 0.5 * zprbnrm(-std::fabs(h));
  if (h > 0.0) ++*count;
  return (a >= 0.0 ? -r : r) - half * m;
}

struct BinormData {
  double k;
  double shift;  // (h - k rho) / sqrt(1 - rho^2)
  double inv;    // 1 / sqrt(1 - rho^2)
  double slope;  // rho / sqrt(1 - rho^2)
};

// phi(k - x) Phi(x rho/sqrt(1-rho^2) + (h - k rho)/sqrt(1-rho^2)).
int32_t Binorm_Integrand(void* user, double* value, double x) {
  const BinormData* d = static_cast<const BinormData*>(user);
  const double z = d->k - x;
  *value = kInvSqrt2Pi * std::exp(-z * z / 2.0) * zprbnrm(x * d->slope + d->shift);
  return 0;
}

// Phi2(h, k; rho) = integral_0^inf phi(k - x) Phi((h - rho(k - x))/sqrt(1 - rho^2)) dx.
double UseIntegration(int32_t* status, double h, double k, double rho) {
  const double root = std::sqrt(1.0 - rho) * std::sqrt(1.0 + rho);
  BinormData data;
  data.k = k;
  data.inv = 1.0 / root;
  data.shift = (rho > 0.0 ? (h - k) + (1.0 - rho) * k : (h + k) - (1.0 + rho) * k) * data.inv;
  data.slope = rho * data.inv;
  hrdys_quadrature quad{};
  quad.type = HRDYS_HALF_LINE;
  quad.lower = 0.0;
  quad.origin = zrt::fmin(zrt::fmax(k, 0.1), 10.0);
  quad.first_step = root;
  quad.tolerance = kEps;
  quad.max_halvings = 15;
  quad.convergence = 1;
  quad.user = &data;
  quad.integrand = Binorm_Integrand;
  double result;
  if (zhrdys(&quad, &result) != 0) {
    *status = 1;
    return -1.0;
  }
  *status = 0;
  return result;
}

// Phi2(z, k; rho) for |z| < 1e-12 and |rho| near 1.  Owen's formula at
// h = 0, where T(0, +-inf) = +-1/4 and the halves cancel, is
//   Phi2(0, k; rho) = Phi(k)/2 + T(k, rho / sqrt(1 - rho^2)),
// and the first-order term z phi(z) Phi((k - rho z)/sqrt(1 - rho^2)) carries
// it to z.  The direct quadrature cannot serve there: its first step
// sqrt(1 - rho^2) leaves the sharp step of the integrand unresolved, and it
// either fails or settles on a value off by 1e-7.
double owen_at_zero(double z, double k, double rho, int32_t* fail) {
  const double root = std::sqrt((1.0 - rho) * (1.0 + rho));
  const double a = rho / root;
  int32_t halves;
  const double r = owen_t(&halves, -std::fabs(k), std::fabs(a), fail);
  const double t = r + halves * 0.5 * zprbnrm(-std::fabs(k));  // T(|k|, |a|)
  const double base = 0.5 * zprbnrm(k) + (a >= 0.0 ? t : -t);
  const double shift = (rho > 0.0 ? (k - z) + (1.0 - rho) * z : (k + z) - (1.0 + rho) * z) / root;
  return base + z * kInvSqrt2Pi * std::exp(-z * z / 2.0) * zprbnrm(shift);
}

}  // namespace

extern "C" {

double ztfn(int32_t* halves, double h, double a) {
  if (std::isnan(h) || std::isnan(a)) {
    *halves = 0;
    return h + a;
  }
  int32_t fail = 0;
  const double r = owen_t(halves, h, a, &fail);
  return fail ? missing() : r;
}

double zprbbnr(int32_t* status, double h, double k, double rho) {
  if (std::isnan(h) || std::isnan(k) || std::isnan(rho)) {
    *status = 0;
    return h + k + rho;
  }
  const double s = zrt::fmin(h, k);
  const double l = zrt::fmax(h, k);
  if (std::fabs(rho) > 1.0) {
    *status = 1;
    return -1.0;
  }
  *status = 0;
  if (std::fabs(rho) < 1e-9)  // first order in rho
    return zprbnrm(s) * zprbnrm(l) +
           kInv2Pi * std::exp(-s * s / 2.0) * std::exp(-l * l / 2.0) * rho * (1.0 + 0.5 * rho * s * l);
  // Beyond |x| = 36.7 one margin is 0 or 1 to within eps times the smallest
  // normal double.
  const double bound = kExpUnderflow - std::log(kEps);
  if (-s * s / 2.0 < bound) return s < 0.0 ? 0.0 : zprbnrm(l);
  if (-l * l / 2.0 < bound) return l < 0.0 ? 0.0 : zprbnrm(s);
  if (rho == 1.0) return zprbnrm(s);
  if (rho == -1.0) return s + l <= 0.0 ? 0.0 : (zferf(s * kSqrtHalf) + zferf(l * kSqrtHalf)) / 2.0;
  double result;
  if (std::fabs(s) < 1e-12 && std::fabs(l) < 1e-12) {
    result = (s + l) * kHalfInvSqrt2Pi + std::asin(rho) * kInv2Pi + 0.25;
  } else if (std::fabs(s) < 1e-12 || std::fabs(l) < 1e-12) {
    if (std::fabs(rho) <= kDirectRhoLimit) {
      result = UseIntegration(status, s, l, rho);
    } else {
      int32_t fail = 0;
      result = std::fabs(s) < 1e-12 ? owen_at_zero(s, l, rho, &fail) : owen_at_zero(l, s, rho, &fail);
      if (fail) {
        *status = 1;
        result = 0.0;
      }
    }
  } else {
    int32_t count = h * k < 0.0 ? -1 : 0;
    int32_t fail = 0;
    const double first = cp(&count, h, k, rho, &fail);
    const double second = cp(&count, k, h, rho, &fail);
    result = first + second + 0.5 * count;
    if (fail) {
      *status = 1;
      result = 0.0;
    }
  }
  return result < 0.0 ? 0.0 : result;
}

}  // extern "C"
