// Normal-family probability functions.
//
// The error functions follow W. J. Cody, "Rational Chebyshev approximations
// for the error function", Mathematics of Computation 23 (1969), with the
// coefficient sets of his CALERF; the exponential is taken in one call.  The
// Mills ratio for large arguments is Laplace's continued fraction evaluated
// forwards by the three-term recurrences.  The extreme lower tail of the
// quantile is Newton's method on ln Phi.
#include "numeric/normal.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "runtime/numutil.h"

namespace {

constexpr double kInvSqrtPi = 0.5641895835477563;  // 1/sqrt(pi)
constexpr double kSqrtHalf = 0.7071067811865476;
constexpr double kLnSqrt2Pi = 0.9189385332046728;  // ln sqrt(2 pi)
constexpr double kInvSqrt2Pi = 0.3989422804014327;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kExpUnderflow = -708.3964185;  // below this e^x is taken as 0
constexpr double kLogOverflow = 709.782712893384;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kLogZero = -9007199254740992.0;  // -2^53 stands for ln 0
constexpr double kSdFloor = 1.053671212772351e-08;
constexpr double kWeightSlack = 1.110223024625157e-15;

double missing_value() {
  const uint64_t bits = 0xFFFFFE0000000000ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Cody's coefficients.  Small arguments: erf(x) = x A(x^2)/B(x^2).
constexpr double kA[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                          3.20937758913846947e03, 1.85777706184603153e-1};
constexpr double kB[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                          2.84423683343917062e03};
// Middle range 0.46875 < x <= 4: erfc(x) = exp(-x^2) C(x)/D(x).
constexpr double kC[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                          2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                          2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double kD[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                          1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                          3.43936767414372164e03, 1.23033935480374942e03};
// Large arguments x > 4: erfc(x) = exp(-x^2)/x (1/sqrt(pi) - z P(z)/Q(z)), z = 1/x^2.
constexpr double kP[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                          1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double kQ[5] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                          6.05183413124413191e-2, 2.33520497626869185e-3};

// x A(s)/B(s) for the small range, s = x^2 (0 below 4.2e-16).
double erf_small(double x, double y) {
  const double s = y > 4.2e-16 ? y * y : 0.0;
  double num = kA[4] * s;
  double den = s;
  for (int i = 0; i < 3; ++i) {
    num = (num + kA[i]) * s;
    den = (den + kB[i]) * s;
  }
  return x * (num + kA[3]) / (den + kB[3]);
}

// C(y)/D(y) of the middle range.
double erfc_middle_ratio(double y) {
  double num = kC[8] * y;
  double den = y;
  for (int i = 0; i < 7; ++i) {
    num = (num + kC[i]) * y;
    den = (den + kD[i]) * y;
  }
  return (num + kC[7]) / (den + kD[7]);
}

// 1/sqrt(pi) - z P(z)/Q(z), the large-argument factor, z = 1/y^2.
double erfc_large_factor(double z) {
  double num = kP[5] * z;
  double den = z;
  for (int i = 0; i < 4; ++i) {
    num = (num + kP[i]) * z;
    den = (den + kQ[i]) * z;
  }
  return kInvSqrtPi - z * (num + kP[4]) / (den + kQ[4]);
}

// erfc(y) for y > 0.46875 (or NaN).
double erfc_tail(double y) {
  if (y <= 4.0) return std::exp(-y * y) * erfc_middle_ratio(y);
  const double ysq = y * y;
  if (y > kSqrt2 * kLogOverflow || -ysq < kExpUnderflow) return 0.0;
  return std::exp(-ysq) / y * erfc_large_factor(1.0 / ysq);
}

}  // namespace

double zferf(double x) {
  const double y = std::fabs(x);
  if (y <= 0.46875) return erf_small(x, y);
  const double r = (0.5 - erfc_tail(y)) + 0.5;
  return x < 0 ? -r : r;
}

double zferfc(double x) {
  const double y = std::fabs(x);
  if (y <= 0.46875) return 1.0 - erf_small(x, y);
  const double r = erfc_tail(y);
  return x < 0 ? 2.0 - r : r;
}

double zprbnrm(double x) {
  if (x > 0) return (1.0 + zferf(x * kSqrtHalf)) * 0.5;
  return zferfc(-x * kSqrtHalf) * 0.5;
}

int32_t zcnfmill(double x, double* r) {
  // R = y/(1 + y^2/(1 + 2y^2/(1 + 3y^2/(1 + ...)))) with y = 1/x, the
  // convergents formed by A_n = A_{n-1} + (n-1) y^2 A_{n-2} (and B alike).
  constexpr double kTol = 5.551115123125785e-16;
  constexpr int kMaxConvergents = 100;
  const double y = 1.0 / x;
  const double y2 = y * y;
  double a0 = 0.0, a1 = y;
  double b0 = 1.0, b1 = 1.0;
  double prev = y;
  double f = y;
  int n = 1;
  for (; n <= kMaxConvergents + 1; ++n) {
    const double c = n * y2;
    const double a2 = a1 + c * a0;
    const double b2 = b1 + c * b0;
    a0 = a1;
    a1 = a2;
    b0 = b1;
    b1 = b2;
    f = a1 / b1;
    if (std::fabs(f - prev) <= kTol * f) break;
    prev = f;
  }
  *r = f;
  return n <= kMaxConvergents ? 0 : 1;
}

int32_t zmillsr(double x, double* r) {
  if (x >= 5.0) return zcnfmill(x, r);
  double v = std::exp(x * x / 2.0 + kLnSqrt2Pi);
  // Below -10, Phi(-x) is 1 to double precision.
  if (x >= -10.0) v *= zprbnrm(-x);
  *r = v;
  return 0;
}

int32_t zlognrm(double x, double* log_cdf, double* log_sdf, double* log_pdf) {
  const double lpdf = -x * x / 2.0 - kLnSqrt2Pi;
  *log_pdf = lpdf;
  const double y = std::fabs(x);
  double tail;  // ln(1 - Phi(y))
  if (y >= 5.0) {
    double r;
    if (zmillsr(y, &r) != 0) return 1;
    tail = std::log(r) + lpdf;
  } else {
    tail = std::log(0.5 * zferfc(y * kSqrtHalf));
  }
  const double other = zln1px(-std::exp(tail));
  if (x <= 0) {
    *log_cdf = tail;
    *log_sdf = other;
  } else {
    *log_sdf = tail;
    *log_cdf = other;
  }
  return 0;
}

double szprobit(double p) {
  // The fallback is the point below which ln Phi is no longer representable
  // to the precision the iteration needs: -sqrt(-2 ln(100 x smallest normal)).
  constexpr double kFallback = -37.51776241585513;
  constexpr int kMaxIterations = 30;
  const double lp = std::log(p);
  double x = -std::sqrt(-2.0 * lp);
  for (int it = 1; it <= kMaxIterations; ++it) {
    double lcdf, lsdf, lpdf;
    if (zlognrm(x, &lcdf, &lsdf, &lpdf) != 0) return kFallback;
    const bool converged = std::fabs(lcdf - lp) < 1e-12 * std::fabs(lp);
    const double next = x - (lcdf - lp) * std::exp(lcdf - lpdf);
    if (converged) return it < kMaxIterations ? next : kFallback;
    x = next;
  }
  return kFallback;
}

double zprobit(double p) {
  if (p == 0.0) return -std::sqrt(-2.0 * kExpUnderflow);
  // The quantile of 1 - 1e-15 (Phi(-7.941345326170997) = 1.0e-15): p = 1
  // gets this finite value, not infinity.
  if (p == 1.0) return 7.941345326170997;
  // Only 0 < p < 1e-300 goes to the Newton path; p outside [0, 1] reaches
  // the logarithm below and gives NaN.
  if (p > 0.0 && p < 1e-300) return szprobit(p);
  // Wichura's (1988) algorithm AS 241 (PPND16): a rational function of
  // (p - 1/2)^2 in the centre, which needs neither a logarithm nor a root,
  // and of sqrt(-ln q) in the tails; relative error near 1e-16.
  const double c = p - 0.5;
  double z;
  if (std::fabs(c) <= 0.425) {
    const double r = 0.180625 - c * c;
    const double num =
        (((((((2509.0809287301226727 * r + 33430.575583588128105) * r + 67265.770927008700853) * r +
             45921.953931549871457) * r + 13731.693765509461125) * r + 1971.5909503065514427) * r +
          133.14166789178437745) * r + 3.387132872796366608);
    const double den =
        (((((((5226.495278852854561 * r + 28729.085735721942674) * r + 39307.89580009271061) * r +
             21213.794301586595867) * r + 5394.1960214247511077) * r + 687.1870074920579083) * r +
          42.313330701600911252) * r + 1.0);
    z = std::fabs(c) * num / den;
  } else {
    const double q = p > 0.5 ? 1.0 - p : p;
    double r = std::sqrt(-std::log(q));
    if (r <= 5.0) {
      r -= 1.6;
      const double num =
          (((((((7.7454501427834140764e-4 * r + 0.0227238449892691845833) * r +
               0.24178072517745061177) * r + 1.27045825245236838258) * r +
             3.64784832476320460504) * r + 5.7694972214606914055) * r + 4.6303378461565452959) * r +
           1.42343711074968357734);
      const double den =
          (((((((1.05075007164441684324e-9 * r + 5.475938084995344946e-4) * r +
               0.0151986665636164571966) * r + 0.14810397642748007459) * r +
             0.68976733498510000455) * r + 1.6763848301838038494) * r + 2.05319162663775882187) * r +
           1.0);
      z = num / den;
    } else {
      r -= 5.0;
      const double num =
          (((((((2.01033439929228813265e-7 * r + 2.71155556874348757815e-5) * r +
               0.0012426609473880784386) * r + 0.026532189526576123093) * r +
             0.29656057182850489123) * r + 1.7848265399172913358) * r + 5.4637849111641143699) * r +
           6.6579046435011037772);
      const double den =
          (((((((2.04426310338993978564e-15 * r + 1.4215117583164458887e-7) * r +
               1.8463183175100546818e-5) * r + 7.868691311456132591e-4) * r +
             0.0148753612908506148525) * r + 0.13692988092273580531) * r +
           0.59983220655588793769) * r + 1.0);
      z = num / den;
    }
  }
  // The lower half, p = 1/2 included, is negative (-0 at the centre).
  return p > 0.5 ? z : -z;
}

double zln1px(double x) {
  if (std::fabs(x) > 0.03125) return std::log(1.0 + x);
  const double t = x / (1.0 + x / 2.0);
  const double s = t * t;
  return t + t * s * (0.08333333333333427 - 0.0023812878804825234 * s) /
                 (1.0 - 0.178575454351365 * s);
}

double zlnSumOfExp(double a, double b) {
  if (a > b) return a + zln1px(std::exp(b - a));
  if (a == b) return a + kLn2;
  return b + zln1px(std::exp(a - b));
}

double DiffNormal(double a, double b, double d) {
  if (std::fabs(a - b) >= 1e-4) {
    if (a > 0 && b > 0) return zprbnrm(-b) - zprbnrm(-a);
    return zprbnrm(a) - zprbnrm(b);
  }
  // Taylor series of Phi about b through the fifth power of d.
  const double b2 = b * b;
  const double phi = kInvSqrt2Pi * std::exp(-b2 / 2.0);
  const double c5 = b2 * b2 / 120.0 - b2 / 20.0 + 1.0 / 40.0;
  const double c4 = (3.0 * b - b2 * b) / 24.0;
  const double c3 = (b2 - 1.0) / 6.0;
  const double c2 = -b / 2.0;
  return phi * d * (1.0 + d * (c2 + d * (c3 + d * (c4 + d * c5))));
}

double zprbigs(double x, double lambda) {
  if (x == 0.0) return 0.0;
  const double s = std::sqrt(x);
  const double u = std::sqrt(lambda);
  const double v = u * (s + 1.0 / s) * kSqrtHalf;
  double t;
  if (v <= 4.0) {
    t = std::exp(2.0 * lambda) * zferfc(v) * 0.5;
  } else {
    const double e = 2.0 * lambda - v * v;
    t = e < kExpUnderflow ? 0.0 : 0.5 * std::exp(e) / v * erfc_large_factor(1.0 / (v * v));
  }
  return zprbnrm(u * (s - 1.0 / s)) + t;
}

// ---- normal mixture -----------------------------------------------------------

namespace {

// Shell sort by ascending mean, moving the three arrays together.  A pair is
// exchanged whenever the earlier mean is not smaller than the later one.
void SortAccordingToTheMeans(zmxnorm_record* rec) {
  const int64_t k = rec->k;
  double* m = rec->means;
  double* s = rec->sds;
  double* w = rec->weights;
  for (int64_t gap = k / 2; gap > 0; gap /= 2) {
    for (int64_t i = gap; i < k; ++i) {
      for (int64_t j = i - gap; j >= 0 && !(m[j] < m[j + gap]); j -= gap) {
        std::swap(m[j], m[j + gap]);
        std::swap(s[j], s[j + gap]);
        std::swap(w[j], w[j + gap]);
      }
    }
  }
}

int32_t VerifyQ(zmxnorm_record* rec) {
  const int64_t k = rec->k;
  double sum = 0.0;
  for (int64_t i = 0; i < k; ++i) {
    const double w = rec->weights[i];
    if (w <= 0.0 || w > 1.0) return static_cast<int32_t>(k + i);
    sum += w;
    if (sum > 1.0 + kWeightSlack) return static_cast<int32_t>(10 * k);
    if (rec->sds[i] < 0.0) return static_cast<int32_t>(2 * k + i);
  }
  if (sum < 1.0 - kWeightSlack || sum > 1.0 + kWeightSlack) return static_cast<int32_t>(10 * k);
  if (rec->options & ZMXNORM_QUANTILE) SortAccordingToTheMeans(rec);
  rec->flags |= ZMXNORM_VERIFIED;
  return 0;
}

// acc (+) term on the log scale.
double log_add(double acc, double term) {
  if (acc > term) return acc + zln1px(std::exp(term - acc));
  if (acc == term) return acc + kLn2;
  return term + zln1px(std::exp(acc - term));
}

int32_t ComputeTheProbOrTheDens(zmxnorm_record* rec) {
  rec->logcdf = rec->logsdf = rec->logpdf = kLogZero;
  for (int64_t i = 0; i < rec->k; ++i) {
    const double sd = zrt::fmax(rec->sds[i], kSdFloor);
    const double z = (rec->x - rec->means[i]) / sd;
    double lcdf, lsdf, lpdf;
    if (zlognrm(z, &lcdf, &lsdf, &lpdf) != 0) {
      rec->logcdf = rec->logsdf = rec->logpdf = missing_value();
      return 1;
    }
    const double lw = std::log(rec->weights[i]);
    rec->logcdf = zrt::fmin(log_add(rec->logcdf, lcdf + lw), 0.0);
    rec->logsdf = zrt::fmin(log_add(rec->logsdf, lsdf + lw), 0.0);
    rec->logpdf = log_add(rec->logpdf, lw - std::log(sd) + lpdf);
  }
  return 0;
}

// A working point of the quantile iteration.
struct QPoint {
  double x;
  double v;  // ln F (modes 1, 2) or ln(1 - F) (mode 3)
  double s;  // ln f (modes 1, 3) or f/F (mode 2)
  double lcdf;
  double lsdf;
};

int32_t evaluate(zmxnorm_record* rec, double x, QPoint* pt) {
  rec->x = x;
  const int32_t rc = ComputeTheProbOrTheDens(rec);
  if (rc != 0) return rc;
  pt->x = x;
  pt->lcdf = rec->logcdf;
  pt->lsdf = rec->logsdf;
  pt->v = rec->mode == 3 ? rec->logsdf : rec->logcdf;
  pt->s = rec->mode == 2 ? std::exp(rec->logpdf - rec->logcdf) : rec->logpdf;
  return 0;
}

struct QBracket {
  QPoint a, b, l, u;
};

// Cubic model of ln F on [x_A, x_B] with the end values and slopes.
struct Cubic {
  double xa, xb, va, vb, da, db, delta, m;
  double value(double x) const {
    const double al = x - xa, be = x - xb, d2 = delta * delta;
    return ((db * al * al * al + da * be * be * be) / 3.0 + m * be * be * (al / 2.0 - be / 6.0) +
            d2 * (vb - db * delta / 3.0)) / d2;
  }
  double slope(double x) const {
    const double al = x - xa, be = x - xb;
    return (db * al * al + da * be * be + m * al * be) / (delta * delta);
  }
};

int32_t SolveApproxF(const zmxnorm_record* rec, const QBracket& br, double* xn) {
  const double target = rec->target;
  if (rec->mode == 1) {
    *xn = zrt::fmin(br.a.x + (target - br.a.v) * std::exp(br.a.v - br.a.s), br.b.x);
    return 0;
  }
  if (rec->mode == 3) {
    *xn = zrt::fmax(br.b.x - (target - br.b.v) * std::exp(br.b.v - br.b.s), br.a.x);
    return 0;
  }
  if (rec->mode != 2) return 1;
  Cubic c{br.a.x, br.b.x, br.a.v, br.b.v, br.a.s, br.b.s, br.b.x - br.a.x, 0.0};
  c.m = 6.0 * ((c.va - c.vb) / c.delta + (c.da + c.db) / 3.0);
  double x = c.xa;
  const double disc = c.m * c.m - 4.0 * c.da * c.db;
  if (disc > 0) {
    const double r1 = (-c.m - std::sqrt(disc)) / (2.0 * c.db);
    const double r2 = (-c.m + std::sqrt(disc)) / (2.0 * c.db);
    const double s1 = (c.xa - c.xb * r1) / (1.0 - r1);
    const double s2 = (c.xa - c.xb * r2) / (1.0 - r2);
    const double lo = s1 < s2 ? s1 : s2;
    x = c.value(lo) > target ? c.xa : c.xb;
  }
  constexpr int kMaxSteps = 30;
  bool restarted = false;
  bool from_a = x == c.xa;
  for (int step = 0; step < kMaxSteps; ++step) {
    const double dx = (c.value(x) - target) / c.slope(x);
    x -= dx;
    if ((x - c.xa) * (x - c.xb) > 0) {
      if (restarted) return 1;
      restarted = true;
      from_a = !from_a;
      x = from_a ? c.xa : c.xb;
      step = -1;
      continue;
    }
    if (std::fabs(dx) < 1e-7 * zrt::fmax(std::fabs(x), 0.001)) break;
  }
  *xn = zrt::fmax(br.l.x, zrt::fmin(x, br.u.x));
  return 0;
}

int32_t ComputeTheQuantile(zmxnorm_record* rec) {
  const int64_t k = rec->k;
  const double lp = std::log(rec->p);
  QBracket br{};
  QPoint last{};
  int32_t rc;

  // Scan the means for the first at which F exceeds p.
  rec->mode = 1;
  int64_t g = k;
  for (int64_t i = 0; i < k; ++i) {
    if ((rc = evaluate(rec, rec->means[i], &last)) != 0) return rc;
    if (last.lcdf > lp) {
      g = i;
      break;
    }
    br.l = last;
  }
  br.u = last;

  if (g == 0) {
    rec->target = lp;
    rec->mode = 1;
    br.b = last;
    if ((rc = evaluate(rec, rec->means[0] + rec->sds[0] * zprobit(rec->p), &br.a)) != 0) return rc;
  } else if (g == k) {
    rec->target = zln1px(-rec->p);
    rec->mode = 3;
    br.a = last;
    br.a.v = last.lsdf;
    if ((rc = evaluate(rec, rec->means[k - 1] + rec->sds[k - 1] * zprobit(rec->p), &br.b)) != 0)
      return rc;
  } else {
    rec->target = lp;
    rec->mode = 2;
    // L holds the point at mean g-1 and U the point at mean g; their slopes
    // become f/F.
    br.l.s = std::exp(br.l.s - br.l.lcdf);
    br.u.s = std::exp(br.u.s - br.u.lcdf);
    QPoint probe{};
    const double x1 = rec->means[g - 1] + 5.0 * rec->sds[g - 1];
    if (x1 < br.u.x) {
      if ((rc = evaluate(rec, x1, &probe)) != 0) return rc;
      (probe.lcdf > lp ? br.u : br.l) = probe;
    }
    const double x2 = br.u.x - 5.0 * rec->sds[g];
    if (x2 > br.l.x) {
      if ((rc = evaluate(rec, x2, &probe)) != 0) return rc;
      (probe.lcdf > lp ? br.u : br.l) = probe;
    }
    br.a = br.l;
    br.b = br.u;
  }

  constexpr int kMaxIterations = 40;
  double x_prev = DBL_MAX;
  for (int it = 0; it < kMaxIterations; ++it) {
    double xn;
    if (SolveApproxF(rec, br, &xn) != 0) return 1;
    QPoint n{};
    if ((rc = evaluate(rec, xn, &n)) != 0) return rc;
    if (std::fabs(n.v - rec->target) < 1e-5 && std::fabs(n.x - x_prev) < 1e-5) return 0;
    x_prev = n.x;
    if (rec->mode == 1) {
      br.a = n;
    } else if (rec->mode == 3) {
      br.b = n;
    } else {
      const bool l_pos = rec->target - br.l.v >= 0;
      const bool n_pos = rec->target - n.v >= 0;
      (l_pos == n_pos ? br.l : br.u) = n;
      br.a = br.l;
      br.b = br.u;
    }
  }
  return 1;
}

}  // namespace

int32_t zmxnorm(zmxnorm_record* rec) {
  if (rec->k <= 0) {
    rec->logcdf = rec->logsdf = rec->logpdf = missing_value();
    if (rec->options & ZMXNORM_QUANTILE) rec->x = missing_value();
    return ZMXNORM_NO_COMPONENTS;
  }
  if (!(rec->flags & ZMXNORM_VERIFIED)) {
    const int32_t rc = VerifyQ(rec);
    if (rc != 0) return rc;
  }
  if (rec->options & ZMXNORM_QUANTILE) return ComputeTheQuantile(rec);
  return ComputeTheProbOrTheDens(rec);
}
