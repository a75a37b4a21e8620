// Bivariate normal probability and Owen's T function.
//
// Phi2 follows Owen (1956): Phi2(h, k; rho) = Phi(h)/2 + Phi(k)/2
// - T(h, a_h) - T(k, a_k) - beta, with a_h = (k - rho h)/(h sqrt(1 - rho^2)),
// a_k likewise and beta = 1/2 when h k < 0.  Every Phi/2 of a positive
// argument is carried as 1/2 - Phi(-|h|)/2 and the halves are counted, so that
// small probabilities are not lost to cancellation.  For a > 1, T(h, a) comes
// from Owen's identity T(h, a) + T(ah, 1/a) = Phi(h)/2 + Phi(ah)/2
// - Phi(h) Phi(ah); for 0 <= a <= 1 it is computed by one of three fixed-cost
// methods chosen by region, after Patefield & Tandy (2000), "Fast and
// accurate calculation of Owen's T function", J. Stat. Software 5(5):
//   - h >= 3.5: the moment form (their T3): 1/(1 + x^2) is replaced by a
//     polynomial in x^2 accurate to 5e-18 relative on [0, 1], and the
//     Gaussian moments integral_0^a x^2i e^(-h^2 x^2/2) dx follow from erf
//     by a recurrence that is stable for h^2 above the polynomial's degree;
//   - h < 3.5, a <= 0.3: the series in a^2 with Poisson weights (their T1);
//   - h < 3.5, 0.3 < a <= 0.7: Gauss-Legendre quadrature of the defining
//     integral over [0, a] (their T5), 16 or 20 points by a;
//   - h < 3.5, a > 0.7: T(h, 1) = Phi(h) Phi(-h)/2 less the integral over
//     [a, 1] by an 8- or 6-point rule (their T6 in spirit).
// Each sums positive terms, terms of alternating sign smaller than the result
// by at most e^(h^2 a^2/2) <= e^3.1, or takes a fifth at most off T(h, 1), so
// T keeps its relative accuracy (about 2e-15) down to the smallest doubles;
// Phi itself is formed to the same relative accuracy far into the tail
// (norm_cdf).  Owen's formula can still cancel far in the lower tail; where
// it would lose more than about 1e-11 the probability is integrated
// directly.  The special cases rho = 0, +-1, h = k = 0 have closed forms;
// with exactly one argument at 0 the probability is integrated directly.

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
constexpr double kSqrtHalfPi = 1.2533141373155003;  // sqrt(pi/2)
// Beyond this correlation the direct quadrature for an argument at 0 gives
// way to Owen's formula at 0 (owen_at_zero).
constexpr double kDirectRhoLimit = 0.999;
// Owen's formula gives way to the direct quadrature when its sum is below
// this fraction of the terms it adds (an error beyond about 1e-11 relative).
constexpr double kCancelLimit = 1e-5;

// Polynomial in y = x^2 with |p(y)(1 + y) - 1| <= 5e-18 on [0, 1]: the
// degree-22 interpolant of 1/(1 + y) at the Chebyshev points of [0, 1],
// solved at 60 digits and rounded.
constexpr double kRecipPoly[] = {
    0.99999999999999999506,
    -0.9999999999999947731,
    0.99999999999907570687,
    -0.99999999993474107124,
    0.99999999754516889043,
    -0.99999994306292316806,
    0.99999911097044304458,
    -0.99999009511126280553,
    0.99991796823782089317,
    -0.99947954998748770037,
    0.99741206181749538062,
    -0.98973282004323819299,
    0.96702897479760824697,
    -0.91323832606180806716,
    0.81077994751742677228,
    -0.65391263691844299667,
    0.46162367553904352979,
    -0.27447613023930715027,
    0.1318875242966508611,
    -0.048727739891972228734,
    0.012905063533033740943,
    -0.0021707423941183752638,
    0.0001736593915294700211};
constexpr int kRecipTerms = sizeof kRecipPoly / sizeof kRecipPoly[0];

// Gauss-Legendre rules on [-1, 1], the nonnegative half of the nodes with
// their weights (the rules are symmetric).
constexpr double kGauss6x[] = {0.93246951420315203, 0.66120938646626451, 0.23861918608319691};
constexpr double kGauss6w[] = {0.17132449237917035, 0.36076157304813861, 0.46791393457269105};
constexpr double kGauss8x[] = {0.96028985649753623, 0.79666647741362674, 0.52553240991632899,
                               0.1834346424956498};
constexpr double kGauss8w[] = {0.10122853629037626, 0.22238103445337447, 0.31370664587788729,
                               0.36268378337836198};
constexpr double kGauss16x[] = {0.98940093499164993, 0.94457502307323258, 0.86563120238783174,
                                0.75540440835500303, 0.61787624440264375, 0.45801677765722739,
                                0.28160355077925891, 0.09501250983763744};
constexpr double kGauss16w[] = {0.027152459411754095, 0.062253523938647893, 0.095158511682492785,
                                0.12462897125553387,  0.14959598881657673,  0.16915651939500254,
                                0.18260341504492359,  0.1894506104550685};
constexpr double kGauss20x[] = {0.99312859918509492, 0.96397192727791379, 0.91223442825132591,
                                0.83911697182221882, 0.74633190646015079, 0.63605368072651503,
                                0.5108670019508271,  0.37370608871541956, 0.22778585114164508,
                                0.076526521133497334};
constexpr double kGauss20w[] = {0.017614007139152118, 0.040601429800386941, 0.062672048334109064,
                                0.083276741576704749, 0.10193011981724044,  0.11819453196151842,
                                0.13168863844917663,  0.14209610931838205,  0.14917298647260375,
                                0.15275338713072585};

// 1/(2n + 1) for the series.
constexpr int kSeriesTerms = 64;
struct OddReciprocals {
  double v[kSeriesTerms];
  constexpr OddReciprocals() : v() {
    for (int n = 0; n < kSeriesTerms; ++n) v[n] = 1.0 / (2 * n + 1);
  }
};
constexpr OddReciprocals kOdd;

// T(h, a) = (1/2pi) sum_n (-1)^n a^(2n+1)/(2n+1) P_n, P_n = e^-q sum_(k<=n)
// q^k/k! (q = h^2/2): the defining integrand's e^(-q x^2) expanded and
// integrated term by term, regrouped by powers of a.  Used for a <= 0.3 and
// h < 3.5, where 19 terms reach 1e-17 of the sum.
double tfn_series(double h, double a) {
  const double q = 0.5 * h * h;
  const double a2 = a * a;
  double weight = std::exp(-q);  // e^-q q^n/n!
  double p = weight;             // P_n
  double power = a;              // (-1)^n a^(2n+1)
  double sum = a * p;
  for (int n = 1; n < kSeriesTerms; ++n) {
    weight *= q / n;
    p += weight;
    power *= -a2;
    const double term = power * p * kOdd.v[n];
    sum += term;
    if (std::fabs(term) <= 1e-17 * sum) break;
  }
  return sum * kInv2Pi;
}

// T(h, a) = e^-q/(2pi) sum_i c_i M_i with M_i = integral_0^a x^2i e^(-q x^2) dx,
// c_i the coefficients of kRecipPoly.  M_0 = sqrt(pi/2)/h erf(a h/sqrt 2) and
// M_i = ((2i - 1) M_(i-1) - a^(2i-1) e^(-q a^2)) / (2q); the recurrence
// multiplies an error by (2i - 1)/h^2, which for h >= 3.5 keeps the total
// growth below a factor 2 over all 23 terms.
double tfn_moments(double h, double a) {
  const double q = 0.5 * h * h;
  const double inv2q = 1.0 / (h * h);
  const double a2 = a * a;
  const double ef = std::erf(a * h * kSqrtHalf);
  double m = kSqrtHalfPi / h * ef;
  // a^(2i-1) e^(-q a^2) / (2q), its own chain beside that of M_i.
  double edge = a * std::exp(-q * a2) * inv2q;
  double sum = kRecipPoly[0] * m;
  // M_i is below a^2i M_0 and below (2i-1)!!/h^2i sqrt(pi/2)/h; once either
  // bound is under 1e-17 of the sum the remaining terms do not count.
  // The recurrence is taken two steps at a time, M_(i+1) straight from
  // M_(i-1), which halves the serial chain; M_i is formed beside it.
  static_assert(kRecipTerms % 2 == 1, "pairs of terms after the first");
  const double a4 = a2 * a2;
  double pa = 1.0, pg = 1.0;
  const double cut = 1e-17 * ef;
  for (int i = 1; i < kRecipTerms; i += 2) {
    const double r1 = (2 * i - 1) * inv2q, r2 = (2 * i + 1) * inv2q;
    const double e1 = edge, e2 = edge * a2;
    const double m1 = m * r1 - e1;
    const double m2 = m * (r1 * r2) - (e1 * r2 + e2);
    sum += kRecipPoly[i] * m1 + kRecipPoly[i + 1] * m2;
    m = m2;
    edge *= a4;
    pa *= a4;
    pg *= r1 * r2;
    if (pa < 1e-17 || pg < cut) break;
  }
  // e^(-h^2/2) with the rounding error of h^2 put back: for h near 37 that
  // error alone would cost 1e-13 of the result.
  const double hh = h * h;
  const double lost = std::fma(h, h, -hh);
  return std::exp(-0.5 * hh) * (1.0 - 0.5 * lost) * kInv2Pi * sum;
}

// T(h, a) by a Gauss-Legendre rule (x, w: the nonnegative half of its
// nodes) on the defining integral over [0, a]; the integrand is even, so
// each node pair costs one exponential.
double tfn_gauss(double h, double a, const double* x, const double* w, int half) {
  const double q = 0.5 * h * h;
  double sum = 0.0;
  for (int i = 0; i < half; ++i) {
    const double y = a * x[i];
    const double u = 1.0 + y * y;
    sum += w[i] * std::exp(-q * u) / u;
  }
  return sum * a * kInv2Pi;
}

// T(h, a) = T(h, 1) - (1/2pi) integral_a^1 for a near 1 (their T6 in spirit):
// T(h, 1) = Phi(h) Phi(-h)/2 and the short remaining interval takes a
// Gauss-Legendre rule of few points.  p = Phi(-|h|).  The integral over
// [a, 1] is at most a fifth of T(h, 1) here, so the difference keeps T's
// relative accuracy.
double tfn_upper(double h, double a, double p, const double* x, const double* w, int half) {
  const double q = 0.5 * h * h;
  const double c = 0.5 * (1.0 + a), d = 0.5 * (1.0 - a);
  double sum = 0.0;
  for (int i = 0; i < half; ++i) {
    const double y1 = c + d * x[i], y2 = c - d * x[i];
    const double u1 = 1.0 + y1 * y1, u2 = 1.0 + y2 * y2;
    sum += w[i] * (std::exp(-q * u1) / u1 + std::exp(-q * u2) / u2);
  }
  return 0.5 * p * (1.0 - p) - sum * d * kInv2Pi;
}

// Phi(x) for Owen's formula, which cancels terms of the size of the margins,
// so that their accuracy sets that of small results.  Phi(x) = erfc(w)/2
// with w = -x/sqrt 2; far in the lower tail the rounding of w alone would
// cost 2 w^2 ulps, so it is carried as w + e (e from an fma and the low part
// of 1/sqrt 2) and put back to first order: erfc(w + e) = erfc(w) (1 - e r)
// with r = (2/sqrt pi) e^(-w^2)/erfc(w), which lies between
// w + sqrt(w^2 + 4/pi) and w + sqrt(w^2 + 2) (Abramowitz & Stegun 1964,
// 7.1.13) and is taken as their middle, close enough that e r is right to
// 1e-17.
double norm_cdf(double x) {
  constexpr double kLow = -4.833646656726457e-17;  // 1/sqrt 2 - kSqrtHalf
  const double w = -x * kSqrtHalf;
  const double p = 0.5 * std::erfc(w);
  if (w < 1.0 || p == 0.0) return p;
  const double e = -(std::fma(x, kSqrtHalf, w) + x * kLow);
  return p * (1.0 - e * (w + std::sqrt(w * w + 1.6366197723675814)));
}

// T(h, a) for 0 <= a <= 1 (T is odd in a: a negative a gives -T(h, |a|)).
// p = Phi(-|h|) when the caller has it, else NaN.
double tfn(double h, double a, double p) {
  if (std::fabs(a) < 1e-12) return a * std::exp(-h * h / 2.0) * kInv2Pi;
  if (std::isnan(p) && (std::fabs(1.0 - a) < 1e-12 || (a > 0.7 && std::fabs(h) < 3.5)))
    p = norm_cdf(-std::fabs(h));
  if (std::fabs(1.0 - a) < 1e-12)
    return 0.5 * p * (1.0 - p) +
           kInv4Pi * std::exp(-h * h) * (a - 1.0) * (1.0 - (a - 1.0) * (h * h + 1.0));
  if (a < 0.0) return -tfn(h, -a, p);
  h = std::fabs(h);
  // e^(-h^2/2) underflows: T is below the smallest double.
  if (-0.5 * h * h < kExpUnderflow) return 0.0;
  if (h >= 3.5) return tfn_moments(h, a);
  if (a <= 0.3) return tfn_series(h, a);
  if (a <= 0.6) return tfn_gauss(h, a, kGauss16x, kGauss16w, 8);
  if (a <= 0.7) return tfn_gauss(h, a, kGauss20x, kGauss20w, 10);
  if (a <= 0.8) return tfn_upper(h, a, p, kGauss8x, kGauss8w, 4);
  return tfn_upper(h, a, p, kGauss6x, kGauss6w, 3);
}

// R with T(h, a) = R + (*halves) Phi(h)/2, for a >= 0 (or NaN); p = Phi(-|h|)
// when the caller has it, else NaN.  *mag (when given) gathers the
// magnitudes of the terms that Owen's identity adds.
double owen_t(int32_t* halves, double h, double a, double p, double* mag = nullptr) {
  if (!(a > 1.0)) {
    *halves = 0;
    return tfn(h, a, p);
  }
  *halves = 1;
  const double ah = a * h;
  const double pah = norm_cdf(ah);
  const double ph = std::isnan(p) ? norm_cdf(h) : (h <= 0.0 ? p : 1.0 - p);
  // T(h, a) - Phi(h)/2 = Phi(ah)/2 - Phi(h) Phi(ah) - T(ah, 1/a).
  if (mag) *mag += ph * pah + 0.5 * pah;
  return -ph * pah - (tfn(ah, 1.0 / a, ah <= 0.0 ? pah : 1.0 - pah) - 0.5 * pah);
}

// Phi(h)/2 - T(h, a_h), less the 1/2 it adds to *count when h > 0.  *mag
// gathers the magnitudes of the terms summed, against which the final sum's
// cancellation is judged.
double cp(int32_t* count, double* mag, double h, double k, double rho) {
  // sqrt(1 - rho^2) and k - rho h without cancellation when |rho| is near 1
  // (and k near rho h): k - rho h = (k - h) + (1 - rho) h = (k + h) - (1 + rho) h.
  const double root = std::sqrt((1.0 - rho) * (1.0 + rho));
  const double num = rho > 0.0 ? (k - h) + (1.0 - rho) * h : (k + h) - (1.0 + rho) * h;
  const double a = num / (h * root);
  const double pneg = norm_cdf(-std::fabs(h));
  int32_t f;
  const double r = owen_t(&f, -std::fabs(h), std::fabs(a), pneg, mag);
  const int32_t m = (a >= 0.0 ? f : -f) + (h > 0.0 ? 1 : -1);
  if (h > 0.0) ++*count;
  const double half = 0.5 * pneg * m;
  *mag += std::fabs(r) + std::fabs(half);
  return (a >= 0.0 ? -r : r) - half;
}

struct BinormData {
  double k;
  double root;   // sqrt(1 - rho^2)
  double shift;  // (h - k rho) / sqrt(1 - rho^2)
  double slope;  // rho / sqrt(1 - rho^2)
};

BinormData binorm_data(double h, double k, double rho) {
  BinormData d;
  d.k = k;
  d.root = std::sqrt(1.0 - rho) * std::sqrt(1.0 + rho);
  const double inv = 1.0 / d.root;
  d.shift = (rho > 0.0 ? (h - k) + (1.0 - rho) * k : (h + k) - (1.0 + rho) * k) * inv;
  d.slope = rho * inv;
  return d;
}

// phi(k - x) Phi(x rho/sqrt(1-rho^2) + (h - k rho)/sqrt(1-rho^2)).
int32_t Binorm_Integrand(void* user, double* value, double x) {
  const BinormData* d = static_cast<const BinormData*>(user);
  const double z = d->k - x;
  *value = kInvSqrt2Pi * std::exp(-z * z / 2.0) * zprbnrm(x * d->slope + d->shift);
  return 0;
}

// The same with the tail-accurate Phi.
int32_t Tail_Integrand(void* user, double* value, double x) {
  const BinormData* d = static_cast<const BinormData*>(user);
  const double z = d->k - x;
  *value = kInvSqrt2Pi * std::exp(-z * z / 2.0) * norm_cdf(x * d->slope + d->shift);
  return 0;
}

// The integral of one of the integrands above over [0, inf), to machine
// precision; 1 in *status with the result -1 when the quadrature fails.
double half_line(int32_t* status, BinormData& data, hrdys_integrand integrand, double origin,
                 double first_step) {
  hrdys_quadrature quad{};
  quad.type = HRDYS_HALF_LINE;
  quad.lower = 0.0;
  quad.origin = origin;
  quad.first_step = first_step;
  quad.tolerance = kEps;
  quad.max_halvings = 15;
  quad.convergence = 1;
  quad.user = &data;
  quad.integrand = integrand;
  double result;
  if (zhrdys(&quad, &result) != 0) {
    *status = 1;
    return -1.0;
  }
  *status = 0;
  return result;
}

// Phi2(h, k; rho) = integral_0^inf phi(k - x) Phi((h - rho(k - x))/sqrt(1 - rho^2)) dx.
double UseIntegration(int32_t* status, double h, double k, double rho) {
  BinormData data = binorm_data(h, k, rho);
  return half_line(status, data, Binorm_Integrand, zrt::fmin(zrt::fmax(k, 0.1), 10.0), data.root);
}

// The direct quadrature of UseIntegration for the cases where Owen's formula
// cancels: there h and k lie in the lower tail, the integrand is largest at
// x = 0 and falls at the rate lambda = -(d/dx) ln f(0), often far faster
// than 1.  Its scale 1/lambda is the origin of the half-line map, so that the
// transformed integrand is of unit width and the passes settle in a few
// halvings.  1 with the result -1 when the quadrature fails.
double direct_tail(int32_t* status, double h, double k, double rho) {
  BinormData data = binorm_data(h, k, rho);
  // d/dx ln Phi(z) = phi(z)/Phi(z), about -z far in the lower tail.
  const double z = data.shift;
  const double mills = z < -8.0 ? -z - 1.0 / z : kInvSqrt2Pi * std::exp(-z * z / 2.0) / norm_cdf(z);
  const double lambda = -(k + data.slope * mills);
  const double origin = lambda > 1.0 ? 1.0 / lambda : zrt::fmin(zrt::fmax(k, 0.1), 10.0);
  return half_line(status, data, Tail_Integrand, origin, 0.5);
}

// Phi2(z, k; rho) for |z| < 1e-12 and |rho| near 1.  Owen's formula at
// h = 0, where T(0, +-inf) = +-1/4 and the halves cancel, is
//   Phi2(0, k; rho) = Phi(k)/2 + T(k, rho / sqrt(1 - rho^2)),
// and the first-order term z phi(z) Phi((k - rho z)/sqrt(1 - rho^2)) carries
// it to z.  The direct quadrature cannot serve there: its first step
// sqrt(1 - rho^2) leaves the sharp step of the integrand unresolved, and it
// either fails or settles on a value off by 1e-7.
double owen_at_zero(double z, double k, double rho) {
  const double root = std::sqrt((1.0 - rho) * (1.0 + rho));
  const double a = rho / root;
  int32_t halves;
  const double pk = norm_cdf(-std::fabs(k));
  const double r = owen_t(&halves, -std::fabs(k), std::fabs(a), pk);
  const double t = r + halves * 0.5 * pk;  // T(|k|, |a|)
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
  if (a < 0.0) {  // T is odd in a
    const double r = -owen_t(halves, h, -a, NAN);
    *halves = -*halves;
    return r;
  }
  return owen_t(halves, h, a, NAN);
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
      result = std::fabs(s) < 1e-12 ? owen_at_zero(s, l, rho) : owen_at_zero(l, s, rho);
    }
  } else {
    int32_t count = h * k < 0.0 ? -1 : 0;
    double mag = 0.0;
    const double first = cp(&count, &mag, h, k, rho);
    const double second = cp(&count, &mag, k, h, rho);
    result = first + second + 0.5 * count;
    // Owen's formula sums terms of the size of the margins; far in the lower
    // tail (unequal arguments, or a negative correlation) the probability can
    // lie many orders below them and cancel away.  The direct quadrature sums positive terms
    // and keeps the relative accuracy there.
    if (result < kCancelLimit * (mag + 0.5 * std::abs(count))) {
      int32_t st;
      const double direct = direct_tail(&st, s, l, rho);
      if (st == 0) result = direct;
    }
  }
  return result < 0.0 ? 0.0 : result;
}

}  // extern "C"
