// Archimedean copulas (Clayton, Gumbel, Frank): the fit by calibration or by
// bounded maximum likelihood, and the log densities of one observation with
// their derivatives in theta.
//
// An Archimedean copula C(u) = psi(phi(u_1) + ... + phi(u_d)) has the density
// c(u) = psi^(d)(t) prod phi'(u_i), t = sum phi(u_i) (McNeil and Neslehova
// 2009); psi^(d) is closed-form for Clayton and a polynomial expression for
// Gumbel and Frank (Hofert, Maechler and McNeil 2012), built once per fit.
#include <cmath>
#include <cstring>

#include "copula/archimedean.h"
#include "copula/bridge.h"
#include "copula/data.h"
#include "copula/fit.h"
#include "copula/message_group.h"
#include "copula/procedure.h"
#include "numeric/double_limits.h"
#include "numeric/vmath.h"
#include "runtime/strings.h"
#include "statlib/restrict.h"
#include "statlib/special_common.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/qk.h"

namespace {

using zspecial::kBig;
using zok::numeric::kCubeRootMaxDouble;  // the largest Frank slope handed out
constexpr double kThetaMin = 1.053671212772351e-8;
constexpr double kGumbelMin = 1.0000000105367122;
constexpr double kThetaMax = 100.0;
constexpr int64_t kKeptValues = int64_t{1} << 25;  // most row terms a fit keeps (256 MB)
// Below this theta the Clayton derivatives use their Taylor series in theta:
// the closed forms lose about eps * sum(-ln u) / theta^2 there, the series
// (through the sixth cumulant) about kappa_7 theta^4 / 170.
constexpr double kClaytonSeries = 1e-3;
// Below this |y| the Frank helper functions use their series.
constexpr double kFrankSeries = 0.05;

using fitsvc::fail_fit;
using fitsvc::log_name;
using fitsvc::zalloc;
using fitsvc::zfree;

// Four rows' values, which go through the processor's four-lane vector
// instructions in the routines marked ZOK_FOUR_LANES.  The routines below that
// take T serve one row (T double) and four rows (T v4) with the same
// expressions, so that both give the same values; they are always inlined,
// so that no vector is passed between a routine compiled for four lanes and
// one compiled for the baseline.  Clang will not compile such calls even
// inlined: there the rows go one at a time.
typedef double v4 __attribute__((vector_size(32)));
#if defined(__clang__)
#define ZOK_FOUR_LANES
constexpr bool kFourLanes = false;
#else
#define ZOK_FOUR_LANES [[gnu::target("avx2")]]
constexpr bool kFourLanes = true;
#endif
#define ZOK_INLINE [[gnu::always_inline]] inline
ZOK_INLINE v4 load(const double* p) {
  v4 x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
ZOK_INLINE void store(double* p, v4 x) { std::memcpy(p, &x, sizeof x); }
template <class T> ZOK_INLINE T splat(double x) { return T{} + x; }
// |x| as far as comparisons of it go (the sign of a zero aside).
ZOK_INLINE double magnitude(double x) { return std::fabs(x); }
ZOK_INLINE v4 magnitude(v4 x) { return x < 0.0 ? -x : x; }
// c ? a : b, lane by lane for vectors.
ZOK_INLINE double pick(bool c, double a, double b) { return c ? a : b; }
template <class M> ZOK_INLINE v4 pick(M c, v4 a, v4 b) { return c ? a : b; }
// Whether c holds in some lane.
ZOK_INLINE bool any(bool c) { return c; }
template <class M> ZOK_INLINE bool any(M c) { return (c[0] | c[1] | c[2] | c[3]) != 0; }
// Rows r .. r + 3 of m rows of two values at P, their first values into x0
// and their second into x1; rows from m on take the filler value.
ZOK_INLINE void load_pairs(const double* P, int64_t r, int64_t m, double filler, v4& x0, v4& x1) {
  v4 a, b;
  if (r + 4 <= m) {
    a = load(P + 2 * r);
    b = load(P + 2 * r + 4);
  } else {
    double tail[8];
    for (int64_t k = 0; k < 8; ++k) tail[k] = k < 2 * (m - r) ? P[2 * r + k] : filler;
    a = load(tail);
    b = load(tail + 4);
  }
  x0 = __builtin_shufflevector(a, b, 0, 2, 4, 6);
  x1 = __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

// ---- kept per-observation terms ------------------------------------------------
// Inside a fit the terms of an observation that do not depend on theta (the
// logarithms of its u) are formed on the first pass over the data and kept
// in the problem, row by row in the order the iterator delivers the usable
// observations; later passes read them.  Values are the same either way.
class kept_rows {
 public:
  kept_rows(copula_fit_record* fit, int32_t family, int64_t d) {
    copula_problem* pr = fit->results.problem;
    if (pr && pr->obs_terms && pr->family == family && pr->dimension == d) pr_ = pr;
  }
  // The slots of the next row, or null when it has no place; fill() tells
  // whether they are still to be written.
  double* next() {
    if (!pr_ || row_ >= pr_->obs_term_rows) {
      ++row_;
      return nullptr;
    }
    fill_ = row_ >= pr_->obs_terms_filled;
    return pr_->obs_terms + (row_++) * pr_->obs_term_width;
  }
  bool fill() const { return fill_; }
  void done() {
    if (!pr_) return;
    const int64_t held = row_ < pr_->obs_term_rows ? row_ : pr_->obs_term_rows;
    if (held > pr_->obs_terms_filled) pr_->obs_terms_filled = held;
    // Every row the iterator delivered has its terms kept: later passes can
    // read them without it (the same rows in the same order).
    if (row_ <= pr_->obs_term_rows) pr_->obs_terms_complete = 1;
  }
  // The slots of all n rows at once, where there is room for them and none
  // is written yet (else null); filled(n) then says they are written.
  double* whole(int64_t n) const {
    return pr_ && pr_->obs_terms_filled == 0 && n > 0 && n <= pr_->obs_term_rows ? pr_->obs_terms
                                                                                : nullptr;
  }
  void filled(int64_t n) {
    pr_->obs_terms_filled = n;
    pr_->obs_terms_complete = 1;
  }
  // The number of rows a pass reads from the kept terms alone, 0 when it
  // has to walk the data.
  int64_t complete_rows() const {
    return pr_ && pr_->obs_terms_complete ? pr_->obs_terms_filled : 0;
  }
  const double* row(int64_t k) const { return pr_->obs_terms + k * pr_->obs_term_width; }

 private:
  copula_problem* pr_ = nullptr;
  int64_t row_ = 0;
  bool fill_ = false;
};

// ---- Clayton --------------------------------------------------------------
// With l_i = -ln u_i and W = sum u_i^-theta - d + 1 = 1 + sum expm1(theta l_i):
// f = ln W, f' = T/W, f'' = V/W - (T/W)^2 (T = dW/dtheta, V = d2W/dtheta2).
// For small theta the generator approaches -ln u and W approaches 1, so W - 1
// is formed from expm1 and ln W with log1p; where the largest exponent M =
// max theta l_i exceeds 1 the terms are scaled by e^-M so that nothing
// overflows.  One form serves both: with s = 0 or M, W e^-s - 1 =
// sum expm1(theta l_i - s) - (d - 1) expm1(-s) and ln W = s + log1p of it;
// T and V are scaled alike and their ratios to W do not change.
// T is double, or a vector of rows' values (the block routines).
template <class T>
struct clayton_sums_of {
  T L;      // sum ln u_i
  T lnW;
  T TW;     // T / W
  T VW;     // V / W
};
using clayton_sums = clayton_sums_of<double>;

// The scale s of a row: its largest exponent M (finite, >= 0) where that
// exceeds 1, else 0; by a product, as the choice follows the data and a
// branch on it is mispredicted.
inline double clayton_scale(double M) { return static_cast<double>(M > 1.0) * M; }

// One value through an array kernel: the Clayton and two-variable Frank
// routines of one observation take their exponentials and logarithms from
// the kernels that a group's blocks go through, so that the two agree to the
// last bit.
inline double kernel(void (*f)(const double*, double*, int64_t), double x) {
  double y;
  f(&x, &y, 1);
  return y;
}

// l(i) gives -ln u_i (computed, or kept from an earlier pass).
template <class Minus_log>
clayton_sums clayton_terms_of(int64_t d, Minus_log l_of, double theta) {
  clayton_sums s{0.0, 0.0, 0.0, 0.0};
  double M = 0.0;
  for (int64_t i = 0; i < d; ++i) {
    const double l = l_of(i);
    s.L -= l;
    if (theta * l > M) M = theta * l;
  }
  const double sc = clayton_scale(M);
  double Wm1 = -static_cast<double>(d - 1) * kernel(zvexpm1, -sc), T = 0.0, V = 0.0;
  for (int64_t i = 0; i < d; ++i) {
    const double l = l_of(i);
    const double em1 = kernel(zvexpm1, theta * l - sc);
    const double e = 1.0 + em1;
    Wm1 += em1;
    T += l * e;
    V += l * l * e;
  }
  s.lnW = sc + kernel(zvlog1p, Wm1);
  const double rW = 1.0 / (1.0 + Wm1);
  s.TW = T * rW;
  s.VW = V * rW;
  return s;
}

// -ln u_i as every Clayton routine forms it: through the array kernel, which
// gives a value the same alone as in a block, so that one observation and a
// group's kept terms agree.
double clayton_l(const double* u, int64_t i) { return -kernel(zvlog, u[i]); }

clayton_sums clayton_terms(int64_t d, const double* u, double theta) {
  return clayton_terms_of(d, [u](int64_t i) { return clayton_l(u, i); }, theta);
}

// Cumulants 2 to 6 of ln W as a power series in theta: W = 1 + sum_j mu_j theta^j / j!
// with mu_j = sum_i l_i^j, so ln W = sum_j kappa_j theta^j / j!.
struct clayton_series {
  double k2, k3, k4, k5, k6;
};

template <class Minus_log>
clayton_series clayton_cumulants_of(int64_t d, Minus_log l_of) {
  double m1 = 0, m2 = 0, m3 = 0, m4 = 0, m5 = 0, m6 = 0;
  for (int64_t i = 0; i < d; ++i) {
    const double l = l_of(i);
    const double l2 = l * l, l3 = l2 * l;
    m1 += l;
    m2 += l2;
    m3 += l3;
    m4 += l3 * l;
    m5 += l3 * l2;
    m6 += l3 * l3;
  }
  const double a = m1, a2 = a * a, a3 = a2 * a;
  clayton_series c;
  c.k2 = m2 - a2;
  c.k3 = m3 - 3 * m2 * a + 2 * a3;
  c.k4 = m4 - 4 * m3 * a - 3 * m2 * m2 + 12 * m2 * a2 - 6 * a2 * a2;
  c.k5 = m5 - 5 * m4 * a - 10 * m3 * m2 + 20 * m3 * a2 + 30 * m2 * m2 * a - 60 * m2 * a3 +
         24 * a3 * a2;
  c.k6 = m6 - 6 * m5 * a - 15 * m4 * m2 + 30 * m4 * a2 - 10 * m3 * m3 + 120 * m3 * m2 * a -
         120 * m3 * a3 + 30 * m2 * m2 * m2 - 270 * m2 * m2 * a2 + 360 * m2 * a2 * a2 -
         120 * a3 * a3;
  return c;
}

clayton_series clayton_cumulants(int64_t d, const double* u) {
  return clayton_cumulants_of(d, [u](int64_t i) { return clayton_l(u, i); });
}

// The parts of the Clayton log density and of its derivatives that depend on
// d and theta alone: sum_{k<d} ln(1 + k theta); d/theta - (psi(1/theta + d) -
// psi(1/theta))/theta^2 = sum k/(1 + k theta); and -d/theta^2 plus the
// digamma and trigamma terms = -sum (k/(1 + k theta))^2.
double clayton_lg(int64_t d, double theta) {
  double lg = 0.0;
  for (int64_t k = 1; k < d; ++k) lg += std::log1p(k * theta);
  return lg;
}
double clayton_a1(int64_t d, double theta) {
  double a = 0.0;
  for (int64_t k = 1; k < d; ++k) a += k / (1.0 + k * theta);
  return a;
}
double clayton_a2(int64_t d, double theta) {
  double a = 0.0;
  for (int64_t k = 1; k < d; ++k) a -= (k / (1.0 + k * theta)) * (k / (1.0 + k * theta));
  return a;
}

// The log density and its derivatives from the sums of one observation; c
// (the cumulants) is read only below kClaytonSeries.
// The same expressions serve one row (T double) and a vector of rows, so
// that both give the same values.
template <class T>
ZOK_INLINE T clayton_log(int64_t d, const clayton_sums_of<T>& s, double theta, double lg) {
  return lg - (1.0 + theta) * s.L - (1.0 / theta + static_cast<double>(d)) * s.lnW;
}

// The first and second derivatives of the log density from an
// observation's sums, at theta >= kClaytonSeries (the closed forms);
// it = 1/theta and a, a2 are formed once per evaluation.
template <class T>
ZOK_INLINE T clayton_first_closed(int64_t d, const clayton_sums_of<T>& s, double theta, double it,
                                  double a) {
  const T g1 = (s.lnW - theta * s.TW) * (it * it);  // (ln W - theta T/W) / theta^2
  return a - s.L + g1 - static_cast<double>(d) * s.TW;
}

template <class T>
ZOK_INLINE T clayton_second_closed(int64_t d, const clayton_sums_of<T>& s, double theta, double it,
                                   double a) {
  const T f2 = s.VW - s.TW * s.TW;
  // -2 ln W/theta^3 + 2 (T/W)/theta^2 - f''/theta
  const T g2 = (-2.0 * s.lnW * it + 2.0 * s.TW - theta * f2) * (it * it);
  return a + g2 - static_cast<double>(d) * f2;
}

// The same at any theta: below kClaytonSeries from the cumulants c.
inline double clayton_first(int64_t d, const clayton_sums& s, const clayton_series& c, double theta,
                     double it, double a) {
  if (theta >= kClaytonSeries) return clayton_first_closed(d, s, theta, it, a);
  const double t = theta;
  const double g1 = -c.k2 / 2 - t * (c.k3 / 3 + t * (c.k4 / 8 + t * (c.k5 / 30 + t * c.k6 / 144)));
  return a - s.L + g1 - static_cast<double>(d) * s.TW;
}

inline double clayton_second(int64_t d, const clayton_sums& s, const clayton_series& c, double theta,
                      double it, double a) {
  if (theta >= kClaytonSeries) return clayton_second_closed(d, s, theta, it, a);
  const double f2 = s.VW - s.TW * s.TW;
  const double t = theta;
  const double g2 = -c.k3 / 3 - t * (c.k4 / 4 + t * (c.k5 / 10 + t * c.k6 / 36));
  return a + g2 - static_cast<double>(d) * f2;
}

// ---- Frank, two variables ---------------------------------------------------
// k(y) = (1 - e^-y)/y and its first two derivatives from one expm1, exact at
// y = 0; near 0, where the closed forms cancel, by their Taylor series
// k^(m)(y) = sum_{j>=m} (-1)^j j!/(j-m)! y^(j-m) / (j+1)!.
template <class T>
struct frank_kk {
  T k, k1, k2;
};

constexpr int kSeriesTerms = 24;

// Coefficients (-1)^j j!/(j-m)!/(j+1)! of y^(j-m), m = 1 and 2, j = m .. m + 23.
struct frank_series_coef {
  double c[3][kSeriesTerms];
  frank_series_coef() : c{} {
    for (int m = 1; m <= 2; ++m)
      for (int n = 0; n < kSeriesTerms; ++n) {
        const int j = n + m;
        double v = 1.0;
        for (int i = j - m + 1; i <= j; ++i) v *= i;
        for (int i = 2; i <= j + 1; ++i) v /= i;
        c[m][n] = (j % 2) ? -v : v;
      }
  }
};

const frank_series_coef kFrankCoef;

template <class T>
ZOK_INLINE T frank_k_series(T y, int m, int terms) {
  T sum = splat<T>(0.0);
#pragma GCC unroll 16
  for (int n = terms - 1; n >= 0; --n) sum = sum * y + kFrankCoef.c[m][n];
  return sum;
}

// em = expm1(-y), formed by the caller.  Inlined, like frank2_from, into the
// loop over a block's rows, where a call a row costs as much as the row.
// Lane by lane the form that holds is picked: the closed forms are computed
// for every row, the series only where some row of the four needs them.
template <class T>
ZOK_INLINE frank_kk<T> frank_k_from(T y, T em, bool second) {
  const T ey = 1.0 + em;
  const auto zero = y == 0.0;
  const T inv = 1.0 / pick(zero, splat<T>(1.0), y);
  const T ay = magnitude(y);
  frank_kk<T> r;
  r.k = pick(zero, splat<T>(1.0), -em * inv);
  // The series only where some lane needs it.
  r.k1 = (y * ey + em) * inv * inv;
  const auto near1 = ay < kFrankSeries;
  if (any(near1)) r.k1 = pick(near1, frank_k_series(y, 1, 10), r.k1);
  r.k1 = pick(zero, splat<T>(-0.5), r.k1);
  // Below |y| = 1/2 the closed form of k'' loses more than 2 eps relative
  // to cancellation; 16 terms of the series are exact to rounding there.
  r.k2 = splat<T>(1.0 / 3.0);
  if (second) {
    r.k2 = (-y * (y + 2.0) * ey - 2.0 * em) * inv * inv * inv;
    const auto near2 = ay < 0.5;
    if (any(near2)) r.k2 = pick(near2, frank_k_series(y, 2, 16), r.k2);
    r.k2 = pick(zero, splat<T>(1.0 / 3.0), r.k2);
  }
  return r;
}

frank_kk<double> frank_k(double y, bool second) {
  return frank_k_from(y, std::expm1(-y), second);
}

// 1/(e^theta - 1) - 1/theta, the derivative of ln((1 - e^-theta)/theta), and
// its own derivative 1/theta^2 - 1/(4 sinh^2(theta/2)).
double frank_h(double theta) {
  if (std::fabs(theta) < 1e-2) {
    const double t2 = theta * theta;
    return -0.5 + theta / 12.0 - theta * t2 / 720.0 + theta * t2 * t2 / 30240.0;
  }
  return 1.0 / std::expm1(theta) - 1.0 / theta;
}
double frank_hprime(double theta) {
  if (std::fabs(theta) < 1e-2) {
    const double t2 = theta * theta;
    return 1.0 / 12.0 - t2 / 240.0 + t2 * t2 / 6048.0;
  }
  const double s = 2.0 * std::sinh(0.5 * theta);
  return 1.0 / (theta * theta) - 1.0 / (s * s);
}

// c(u1, u2) = theta (1 - E) e^(-theta(u1 + u2)) / D^2 with E = e^-theta and
// D = (1 - E) - (1 - e^(-theta u1))(1 - e^(-theta u2)) (Nelsen 2006, 4.2.5).
// Rewritten without cancellation: D = a (1 - b) + E (e^(theta(1 - u2)) - 1),
// a = e^(-theta u1), b = e^(-theta u2), and D / theta = a u2 k(theta u2) +
// E (1 - u2) k(-theta (1 - u2)), which is 1 at theta = 0 (the independence
// copula), so the density is finite and smooth through theta = 0.
template <class T>
struct frank2_terms {
  T g;      // D / theta
  T dg;     // d(D / theta) / d theta
  T d2g;    // its second derivative (when asked for)
};

// E = e^-theta; a = e^(-theta u1), eb = expm1(-theta u2), ec = expm1(theta (1 - u2)).
template <class T>
ZOK_INLINE frank2_terms<T> frank2_from(T u1, T u2, double theta, double E, bool second, T a, T eb,
                                       T ec) {
  const T v2 = 1.0 - u2;
  const frank_kk<T> kb = frank_k_from<T>(theta * u2, eb, second);
  const frank_kk<T> kc = frank_k_from<T>(-theta * v2, ec, second);
  const T P = u2 * kb.k;     // (1 - b)/theta
  const T Q = v2 * kc.k;     // (e^(theta v2) - 1)/theta
  frank2_terms<T> t;
  t.g = a * P + E * Q;
  // d/dtheta [x k(theta x)] = x^2 k'(theta x); d/dtheta [x k(-theta x)] = -x^2 k'(-theta x).
  const T Pb = u2 * u2 * kb.k1, Qc = v2 * v2 * kc.k1;
  t.dg = -u1 * a * P + a * Pb - E * Q - E * Qc;
  t.d2g = splat<T>(0.0);
  if (second)
    t.d2g = u1 * u1 * a * P - 2.0 * u1 * a * Pb + a * u2 * u2 * u2 * kb.k2 + E * Q + 2.0 * E * Qc +
            E * v2 * v2 * v2 * kc.k2;
  return t;
}

frank2_terms<double> frank2(const double* u, double theta, double E, bool second) {
  const double v2 = 1.0 - u[1];
  return frank2_from(u[0], u[1], theta, E, second, kernel(zvexp, -theta * u[0]),
                     kernel(zvexpm1, -theta * u[1]), kernel(zvexpm1, theta * v2));
}

// The smallest normal: a g below it has no logarithm the density can use.
constexpr double kFrankTiny = 2.225073858507202e-308;

// lnh = ln((1 - E)/theta), h = frank_h(theta): they depend on theta alone;
// lng = ln g where g is above the smallest normal (else not read).
template <class T>
ZOK_INLINE T frank2_log_from(const frank2_terms<T>& t, T u1, T u2, double theta, double lnh, T lng) {
  const T tail = pick(t.g > kFrankTiny, -2.0 * lng, splat<T>(1416.792837));
  return lnh - theta * (u1 + u2) + tail;
}

double frank2_log(const frank2_terms<double>& t, const double* u, double theta, double lnh) {
  return frank2_log_from(t, u[0], u[1], theta, lnh,
                         t.g > kFrankTiny ? kernel(zvlog, t.g) : 0.0);
}

// An overflowing derivative keeps its own sign (for the slope, the sign of
// the -2 D'/D term, that is of -N/D, that makes it overflow).
template <class T>
ZOK_INLINE T frank_limit(T r) {
  return pick(magnitude(r) > kBig, pick(r > 0.0, splat<T>(kBig), splat<T>(-kBig)), r);
}

template <class T>
ZOK_INLINE T frank2_slope(const frank2_terms<T>& t, T u1, T u2, double h) {
  return frank_limit<T>(h - (u1 + u2) - 2.0 * t.dg / t.g);
}

// hp = frank_hprime(theta).
template <class T>
ZOK_INLINE T frank2_curvature(const frank2_terms<T>& t, double hp) {
  const T r = t.dg / t.g;
  return frank_limit<T>(hp - 2.0 * (t.d2g / t.g - r * r));
}

double horner_deg(const copula_poly* p, int32_t degree, double x) {
  return Horner(p->coef, degree, x);
}

const char* family_name(int32_t family) {
  switch (family) {
    case COPULA_CLAYTON: return "Clayton";
    case COPULA_GUMBEL: return "Gumbel";
    default: return "Frank";
  }
}

}  // namespace

extern "C" {

double bump(double x, double a, double b) {
  const double t = (b - x) / (b - a);
  if (t < 0.01) return 0.0;
  return 1.0 / (1.0 + std::exp(1.0 / t - 1.0 / (1.0 - t)));
}

double bump_deriv(double x, double a, double b) {
  const double t = (b - x) / (b - a);
  if (t < 0.01) return 0.0;
  const double e = std::exp(1.0 / t - 1.0 / (1.0 - t));
  if (e == 0.0) return 0.0;  // at x = a the weight is flat
  const double w = 1.0 / (1.0 + e);
  return w * w * e * (-1.0 / (t * t) - 1.0 / ((1.0 - t) * (1.0 - t))) / (b - a);
}

// log c = sum_{k<d} ln(1 + k theta) - (1 + theta) sum ln u_i - (1/theta + d) ln W
// (the gamma ratio Gamma(1/theta + d)/Gamma(1/theta) theta^d is the finite
// product prod (1 + k theta), which stays exact as theta approaches 0).
double oneobs_clayton_density(int64_t d, const double* u, double theta) {
  return clayton_log(d, clayton_terms(d, u, theta), theta, clayton_lg(d, theta));
}

double oneobs_deriv_clayton_density(int64_t d, const double* u, double theta) {
  const clayton_series c = theta < kClaytonSeries ? clayton_cumulants(d, u) : clayton_series{};
  return clayton_first(d, clayton_terms(d, u, theta), c, theta, 1.0 / theta, clayton_a1(d, theta));
}

double oneobs_hess_clayton_density(int64_t d, const double* u, double theta) {
  const clayton_series c = theta < kClaytonSeries ? clayton_cumulants(d, u) : clayton_series{};
  return clayton_second(d, clayton_terms(d, u, theta), c, theta, 1.0 / theta,
                        clayton_a2(d, theta));
}

namespace {

// Values, and rows, of a block whose exponentials and logarithms go through
// the array kernels together.
constexpr int64_t kBlockValues = 1024;
constexpr int64_t kBlockRows = 256;

extern "C++" {

// The Clayton log density and its derivatives summed over rows, from the
// rows' -ln u.  A block's sums are formed as clayton_terms_of forms them for
// one row, with the exponentials and logarithms of the whole block through
// the array kernels.
class clayton_sum {
 public:
  clayton_sum(int64_t d, double theta, bool first, bool second)
      : d_(d), theta_(theta), first_(first), second_(second),
        series_((first || second) && theta < kClaytonSeries), it_(1.0 / theta),
        lg_(clayton_lg(d, theta)), a1_(first ? clayton_a1(d, theta) : 0.0),
        a2_(second ? clayton_a2(d, theta) : 0.0) {}

  // Block rows that fit, a multiple of four; 0 when four rows do not fit
  // (then rows go one by one).
  int64_t block_rows() const {
    const int64_t m = (kBlockValues / (d_ + 1)) & ~int64_t{3};
    return m < kBlockRows ? m : kBlockRows;
  }

  // m rows of -ln u, d values each, by rows; m <= block_rows().  The
  // block's values lie by component: e_[i m4 + r] is row r's exponent of
  // component i, e_[d m4 + r] its -s (m4 is m rounded up to four).  Every
  // row's values are formed as clayton_terms_of forms them, and added to the
  // sums in row order.  Two variables, the common case, go four rows a step
  // where the processor has four-lane vectors.
  void add_block(const double* l, int64_t m) {
    if (kFourLanes && d_ == 2 && zok::vmath::vector_lanes() >= 4) add_block2(l, m);
    else add_block_any(l, m);
  }

 private:
  void add_block_any(const double* l, int64_t m) {
    const int64_t d = d_, m4 = (m + 3) & ~int64_t{3};
    const double theta = theta_;
    // Each row's sum of ln u and its largest exponent (in S_ until it
    // becomes the scale), component after component.
    for (int64_t r = 0; r < m; ++r) L_[r] = S_[r] = 0.0;
    for (int64_t i = 0; i < d; ++i)
      for (int64_t r = 0; r < m; ++r) {
        const double x = theta * l[r * d + i];
        L_[r] -= l[r * d + i];
        if (x > S_[r]) S_[r] = x;
      }
    for (int64_t r = 0; r < m; ++r) S_[r] = clayton_scale(S_[r]);
    for (int64_t i = 0; i < d; ++i)
      for (int64_t r = 0; r < m; ++r) e_[i * m4 + r] = theta * l[r * d + i] - S_[r];
    for (int64_t r = 0; r < m; ++r) e_[d * m4 + r] = -S_[r];
    for (int64_t i = 0; i <= d; ++i) zvexpm1(e_ + i * m4, e_ + i * m4, m);
    for (int64_t r = 0; r < m; ++r) {
      double Wm1 = -static_cast<double>(d - 1) * e_[d * m4 + r], T = 0.0, V = 0.0;
      for (int64_t i = 0; i < d; ++i) {
        const double x = l[r * d + i], em1 = e_[i * m4 + r];
        const double e = 1.0 + em1;
        Wm1 += em1;
        T += x * e;
        V += x * x * e;
      }
      W_[r] = Wm1;
      T_[r] = T;
      V_[r] = V;
    }
    zvlog1p(W_, lnW_, m);
    for (int64_t r = 0; r < m; ++r) {
      const double* lr = l + r * d;
      add(sums_at(r), series_ ? clayton_cumulants_of(d, [lr](int64_t i) { return lr[i]; })
                              : clayton_series{});
    }
  }

  // Row r's sums from the block's arrays.
  [[gnu::always_inline]] clayton_sums sums_at(int64_t r) const {
    clayton_sums t;
    t.L = L_[r];
    t.lnW = S_[r] + lnW_[r];
    const double rW = 1.0 / (1.0 + W_[r]);
    t.TW = T_[r] * rW;
    t.VW = V_[r] * rW;
    return t;
  }

  // Two variables, four rows a step (the tail padded with filler rows).
  ZOK_FOUR_LANES void add_block2(const double* l, int64_t m) {
    const int64_t m4 = (m + 3) & ~int64_t{3};
    const double theta = theta_;
    const v4 zero = {0.0, 0.0, 0.0, 0.0};
    for (int64_t r = 0; r < m4; r += 4) {
      v4 x0, x1;
      load_pairs(l, r, m, 1.0, x0, x1);
      store(X0_ + r, x0);
      store(X1_ + r, x1);
      v4 L = zero;
      L -= x0;
      L -= x1;
      const v4 t0 = theta * x0, t1 = theta * x1;
      v4 M = zero;
      M = t0 > M ? t0 : M;
      M = t1 > M ? t1 : M;
      const v4 sc = M > 1.0 ? M : zero;  // clayton_scale
      store(L_ + r, L);
      store(S_ + r, sc);
      store(e_ + r, t0 - sc);
      store(e_ + m4 + r, t1 - sc);
      store(e_ + 2 * m4 + r, -sc);
    }
    zvexpm1(e_, e_, 3 * m4);
    for (int64_t r = 0; r < m4; r += 4) {
      const v4 x0 = load(X0_ + r), x1 = load(X1_ + r);
      const v4 em0 = load(e_ + r), em1 = load(e_ + m4 + r);
      const v4 e0 = 1.0 + em0, e1 = 1.0 + em1;
      v4 Wm1 = -1.0 * load(e_ + 2 * m4 + r), T = zero, V = zero;
      Wm1 += em0;
      T += x0 * e0;
      V += x0 * x0 * e0;
      Wm1 += em1;
      T += x1 * e1;
      V += x1 * x1 * e1;
      store(W_ + r, Wm1);
      store(T_ + r, T);
      store(V_ + r, V);
    }
    zvlog1p(W_, lnW_, m4);
    if (series_) {
      for (int64_t r = 0; r < m; ++r) {
        const double* lr = l + 2 * r;
        add(sums_at(r), clayton_cumulants_of(2, [lr](int64_t i) { return lr[i]; }));
      }
      return;
    }
    // The closed forms: each row's three terms (into e_, free now), then
    // their sums.
    double* const v0 = e_;
    double* const v1 = e_ + m4;
    double* const v2 = e_ + 2 * m4;
    for (int64_t r = 0; r < m4; r += 4) {
      clayton_sums_of<v4> t;
      t.L = load(L_ + r);
      t.lnW = load(S_ + r) + load(lnW_ + r);
      const v4 rW = 1.0 / (1.0 + load(W_ + r));
      t.TW = load(T_ + r) * rW;
      t.VW = load(V_ + r) * rW;
      store(v0 + r, clayton_log(2, t, theta, lg_));
      store(v1 + r, clayton_first_closed(2, t, theta, it_, a1_));
      store(v2 + r, clayton_second_closed(2, t, theta, it_, a2_));
    }
    double s0 = sum, s1v = s1, s2v = s2;
    for (int64_t r = 0; r < m; ++r) {
      s0 += v0[r];
      s1v += v1[r];
      s2v += v2[r];
    }
    sum = s0;
    if (first_) s1 = s1v;
    if (second_) s2 = s2v;
  }

 public:
  // One row alone (rows too wide for a block), from its -ln u or, without
  // them, from u.
  void add_row(const double* l) {
    auto l_of = [l](int64_t i) { return l[i]; };
    add(clayton_terms_of(d_, l_of, theta_),
        series_ ? clayton_cumulants_of(d_, l_of) : clayton_series{});
  }
  void add_row_u(const double* u) {
    add(clayton_terms(d_, u, theta_), series_ ? clayton_cumulants(d_, u) : clayton_series{});
  }

  double sum = 0.0, s1 = 0.0, s2 = 0.0;

 private:
  // Inlined into the block loop: a call a row costs as much as its sums.
  [[gnu::always_inline]] void add(const clayton_sums& t, const clayton_series& c) {
    sum += clayton_log(d_, t, theta_, lg_);
    if (first_) s1 += clayton_first(d_, t, c, theta_, it_, a1_);
    if (second_) s2 += clayton_second(d_, t, c, theta_, it_, a2_);
  }

  int64_t d_;
  double theta_;
  bool first_, second_, series_;
  double it_, lg_, a1_, a2_;
  double e_[kBlockValues];
  double L_[kBlockRows], S_[kBlockRows], W_[kBlockRows], T_[kBlockRows], V_[kBlockRows],
      lnW_[kBlockRows], X0_[kBlockRows], X1_[kBlockRows];
};

}  // extern "C++"

}  // namespace

double density_Clayton(copula_fit_record* fit, int64_t d, int64_t, double* first, double* second,
                       double theta) {
  clayton_sum acc(d, theta, first != nullptr, second != nullptr);
  const int64_t block = acc.block_rows();
  kept_rows kept(fit, COPULA_CLAYTON, d);
  // A group held in memory has its -ln u formed all at once, as a block's
  // are, into the kept terms.
  int64_t held = 0;
  if (const double* u = copula_rows_in_memory(fit, &held); u && kept.complete_rows() == 0)
    if (double* l = kept.whole(held)) {
      zvlog(u, l, held * d);
      for (int64_t k = 0; k < held * d; ++k) l[k] = -l[k];
      kept.filled(held);
    }
  if (const int64_t rows = kept.complete_rows(); rows > 0) {
    // The kept -ln u are contiguous, row after row.
    for (int64_t k = 0; k < rows;) {
      if (block == 0) {
        acc.add_row(kept.row(k++));
        continue;
      }
      const int64_t m = rows - k < block ? rows - k : block;
      acc.add_block(kept.row(k), m);
      k += m;
    }
  } else {
    // The rows' -ln u a block at a time, kept for later passes where there
    // is room.
    double l[kBlockValues];
    double* slot[kBlockRows];
    auto flush = [&](int64_t m) {
      zvlog(l, l, m * d);
      for (int64_t k = 0; k < m * d; ++k) l[k] = -l[k];
      for (int64_t r = 0; r < m; ++r)
        if (double* to = slot[r])
          for (int64_t i = 0; i < d; ++i) to[i] = l[r * d + i];
      acc.add_block(l, m);
    };
    int64_t m = 0;
    auto take = [&](const double* u) __attribute__((always_inline)) {
      double* row = kept.next();
      if (block == 0) {
        // Too wide for a block: the row alone, value by value.
        if (row && kept.fill())
          for (int64_t i = 0; i < d; ++i) row[i] = clayton_l(u, i);
        if (row) acc.add_row(row);
        else acc.add_row_u(u);
        return;
      }
      for (int64_t i = 0; i < d; ++i) l[m * d + i] = u[i];
      slot[m] = row && kept.fill() ? row : nullptr;
      if (++m == block) {
        flush(m);
        m = 0;
      }
    };
    copula_each_row(fit, take);
    flush(m);
    kept.done();
  }
  if (first) *first = acc.s1;
  if (second) *second = acc.s2;
  return acc.sum;
}

// ---- Gumbel ----------------------------------------------------------------
// The routines of one observation share the sums over its components: with
// l_i = ln(-ln u_i) and e_i = (-ln u_i)^theta, t = sum e_i, the rest of the
// log density sum (ln theta + (theta - 1) l_i - ln u_i), sum l_i and sum e_i l_i.
namespace {

struct gumbel_sums {
  double t, rest, suml, el;
};

gumbel_sums gumbel_terms(int64_t d, const double* u, double theta, double lt) {
  gumbel_sums s{0.0, 0.0, 0.0, 0.0};
  for (int64_t i = 0; i < d; ++i) {
    const double lu = std::log(u[i]);
    const double li = std::log(-lu);
    const double e = std::exp(theta * li);
    s.t += e;
    s.rest += lt + (theta - 1.0) * li - lu;
    s.suml += li;
    s.el += e * li;
  }
  return s;
}

// x = t^alpha, lnt = ln t; lalpha = ln alpha.
double gumbel_log(int64_t d, const gumbel_sums& s, const copula_poly* A, double theta,
                  double lalpha, double x, double lnt) {
  const double alpha = 1.0 / theta;
  const double P = Horner(A->coef, A->degree, x);
  return std::log(P) + lalpha - x + (alpha - static_cast<double>(d)) * lnt + s.rest;
}

double gumbel_slope(int64_t d, const gumbel_sums& s, const copula_poly* A, double theta, double x,
                    double lnt) {
  const double alpha = 1.0 / theta;
  const double dd = static_cast<double>(d);
  const double t = s.t;
  const double Dt = s.el * (-theta * theta);
  double P = 0.0, Pd = 0.0;
  const double dx_factor = alpha * Dt / t + lnt;  // d(t^(k alpha))/dalpha = k t^(k alpha) (...)
  for (int32_t k = A->degree; k >= 0; --k) {
    const double xk = k == 1 ? x : std::pow(t, k * alpha);
    P += A->coef[k] * xk;
    Pd += (A->deriv ? A->deriv[k] : 0.0) * xk + k * A->coef[k] * xk * dx_factor;
  }
  return -theta * theta * s.suml - dd * theta + theta - x * lnt -
         alpha * std::pow(t, alpha - 1) * Dt + lnt + (alpha - dd) * Dt / t + Pd / P;
}

}  // namespace

double oneobs_gumbel_density(int64_t d, const double* u, const copula_poly* A, double theta) {
  const gumbel_sums s = gumbel_terms(d, u, theta, std::log(theta));
  return gumbel_log(d, s, A, theta, std::log(1.0 / theta), std::pow(s.t, 1.0 / theta),
                    std::log(s.t));
}

double oneobs_deriv_gumbel_density(int64_t d, const double* u, const copula_poly* A,
                                   double theta) {
  const gumbel_sums s = gumbel_terms(d, u, theta, std::log(theta));
  return gumbel_slope(d, s, A, theta, std::pow(s.t, 1.0 / theta), std::log(s.t));
}

namespace {

// The log density of one observation and its first two derivatives, all in
// theta, from one set of sums over its components.  With w_i = -ln u_i,
// l_i = ln w_i, e_i = w_i^theta, t = sum e_i, alpha = 1/theta and x = t^alpha:
//   ln c = ln P(x) - ln theta - x + (alpha - d) ln t + d ln theta
//          + (theta - 1) sum l_i + sum w_i,
// P(x) = sum_k a_k(alpha) x^k.  (ln t)' = t1/t, (ln t)'' is the weighted
// variance of the l_i (weights e_i/t), formed from deviations so that it does
// not cancel; (ln x)' = lambda1 and (ln x)'' = lambda2 follow, and the
// derivatives of x^k are k x^k lambda1 and x^k (k^2 lambda1^2 + k lambda2).
// a_k' = Da_k alpha', a_k'' = D2a_k alpha'^2 + Da_k alpha'' with Da and D2a
// the first two derivatives of the coefficients in alpha.
struct gumbel_theta {
  double theta, alpha, a1, a2;   // alpha, alpha' = -alpha^2, alpha'' = 2 alpha^3
  double lt;                     // ln theta
  const double* coef;
  const double* da;              // d a_k / d theta
  const double* d2a;             // d2 a_k / d theta2 (second derivatives only)
  int32_t degree;
};

// The terms of an observation that theta does not change, for m rows of u
// (d values each) into m rows of d + 2: l_i = ln(-ln u_i) into r[0 .. d-1],
// sum l_i into r[d], sum -ln u_i into r[d+1].  The logarithms go through the
// array kernels, so a row's terms do not depend on the rows beside it.
// u is overwritten with -ln u; l is scratch for m d values.
void gumbel_rows(int64_t d, double* u, int64_t m, double* r, double* l) {
  zvlog(u, u, m * d);
  for (int64_t k = 0; k < m * d; ++k) u[k] = -u[k];
  zvlog(u, l, m * d);
  for (int64_t k = 0; k < m; ++k) {
    double* rk = r + k * (d + 2);
    double suml = 0.0, sumw = 0.0;
    for (int64_t i = 0; i < d; ++i) {
      rk[i] = l[k * d + i];
      suml += rk[i];
      sumw += u[k * d + i];
    }
    rk[d] = suml;
    rk[d + 1] = sumw;
  }
}

// The log density and its derivatives summed over rows of kept terms
// (gumbel_rows), a block of rows at a time: the exponentials and logarithms
// of the whole block (e_i, ln t, x = t^alpha, ln P(x)) go through the array
// kernels.  Each row's terms are formed as for the row alone and added in
// row order, so the sums do not depend on where the blocks fall.
class gumbel_sum {
 public:
  // Rows of u a block takes (d is at most GUMBEL_TABLE_MAX).
  static int64_t block_rows(int64_t d) {
    const int64_t m = kBlockValues / d;
    return m < kBlockRows ? m : kBlockRows;
  }
  // Terms of a block's rows, d + 2 a row.
  static constexpr int64_t kTermValues = kBlockValues + 2 * kBlockRows;

  gumbel_sum(int64_t d, const gumbel_theta& g, bool first, bool second)
      : d_(d), g_(g), first_(first || second), second_(second) {}

  // m <= block_rows(d) rows of d + 2 terms each.
  void add_block(const double* rows, int64_t m) {
    const int64_t d = d_, w = d + 2;
    for (int64_t r = 0; r < m; ++r)
      for (int64_t i = 0; i < d; ++i) e_[r * d + i] = g_.theta * rows[r * w + i];
    zvexp(e_, e_, m * d);
    for (int64_t r = 0; r < m; ++r) {
      const double* l = rows + r * w;
      const double* e = e_ + r * d;
      double t = 0.0, t1 = 0.0;
      for (int64_t i = 0; i < d; ++i) {
        t += e[i];
        t1 += e[i] * l[i];
      }
      t_[r] = t;
      t1_[r] = t1;
    }
    zvlog(t_, lnt_, m);
    for (int64_t r = 0; r < m; ++r) x_[r] = g_.alpha * lnt_[r];
    zvexp(x_, x_, m);
    for (int64_t r = 0; r < m; ++r) P_[r] = Horner(g_.coef, g_.degree, x_[r]);
    zvlog(P_, lnP_, m);
    for (int64_t r = 0; r < m; ++r) add_row(rows + r * w, r);
  }

  double sum = 0.0, s1 = 0.0, s2 = 0.0;

 private:
  void add_row(const double* row, int64_t r) {
    const int64_t d = d_;
    const gumbel_theta& g = g_;
    const double* l = row;
    const double* e = e_ + r * d;
    const double suml = row[d], sumw = row[d + 1];
    const double dd = static_cast<double>(d);
    const double t = t_[r], lnt = lnt_[r], x = x_[r], P = P_[r];
    sum += lnP_[r] - g.lt - x + (g.alpha - dd) * lnt + dd * g.lt + (g.theta - 1.0) * suml + sumw;
    if (!first_) return;
    const double tau1 = t1_[r] / t;
    double tau2 = 0.0;
    if (second_)
      for (int64_t i = 0; i < d; ++i) tau2 += e[i] * (l[i] - tau1) * (l[i] - tau1);
    tau2 /= t;
    const double lam1 = g.a1 * lnt + g.alpha * tau1;
    const double lam2 = g.a2 * lnt + 2.0 * g.a1 * tau1 + g.alpha * tau2;
    // The theta derivatives of P, highest power first.
    double P1 = 0.0, P2 = 0.0;
    for (int32_t k = g.degree; k >= 0; --k) {
      const double a = g.coef[k], da = g.da[k];
      P1 = P1 * x + (da + k * a * lam1);
      if (second_)
        P2 = P2 * x + (g.d2a[k] + 2.0 * k * da * lam1 + k * a * (k * lam1 * lam1 + lam2));
    }
    const double r1 = P1 / P;
    const double inv = 1.0 / g.theta;
    s1 += r1 - inv - x * lam1 + g.a1 * lnt + (g.alpha - dd) * tau1 + dd * inv + suml;
    if (second_)
      s2 += P2 / P - r1 * r1 + inv * inv - x * (lam1 * lam1 + lam2) + g.a2 * lnt +
            2.0 * g.a1 * tau1 + (g.alpha - dd) * tau2 - dd * inv * inv;
  }

  int64_t d_;
  const gumbel_theta& g_;
  bool first_, second_;
  double e_[kBlockValues];
  double t_[kBlockRows], t1_[kBlockRows], lnt_[kBlockRows], x_[kBlockRows], P_[kBlockRows],
      lnP_[kBlockRows];
};

}  // namespace

double density_Gumbel(copula_fit_record* fit, int64_t d, int64_t n, copula_poly* A,
                      const int64_t* table, double* deriv, double theta) {
  return density_Gumbel_hessian(fit, d, n, A, table, deriv, nullptr, theta);
}

double density_Gumbel_hessian(copula_fit_record* fit, int64_t d, int64_t, copula_poly* A,
                              const int64_t* table, double* first, double* second,
                              double theta) {
  const double missing = host_missing_values[static_cast<unsigned char>('.')];
  if (define_gumbel_density1(static_cast<int32_t>(d), A, table, theta) != ARCH_OK) {
    if (first) *first = missing;
    if (second) *second = missing;
    return missing;
  }
  gumbel_theta g{};
  g.theta = theta;
  g.alpha = 1.0 / theta;
  g.a1 = -g.alpha * g.alpha;
  g.a2 = 2.0 * g.alpha * g.alpha * g.alpha;
  g.lt = std::log(theta);
  g.coef = A->coef;
  g.degree = A->degree;
  // The coefficients' derivatives in theta from their first two in alpha,
  // taken from the integer table (j T[k][j] and j (j - 1) T[k][j] exact
  // before their one rounding).
  double da[GUMBEL_TABLE_MAX], d2a[GUMBEL_TABLE_MAX];
  if (first || second) {
    for (int32_t k = 0; k <= A->degree; ++k) {
      const int64_t* row = table + static_cast<int64_t>(k) * d;
      double h1 = 0.0, h2 = 0.0;
      for (int64_t j = d - 1; j >= 1; --j)
        h1 = h1 * g.alpha + static_cast<double>(static_cast<__int128>(j) * row[j]);
      for (int64_t j = d - 1; j >= 2; --j)
        h2 = h2 * g.alpha + static_cast<double>(static_cast<__int128>(j) * (j - 1) * row[j]);
      da[k] = h1 * g.a1;
      d2a[k] = h2 * g.a1 * g.a1 + h1 * g.a2;
    }
    g.da = da;
    g.d2a = d2a;
  }
  gumbel_sum acc(d, g, first != nullptr, second != nullptr);
  const int64_t block = gumbel_sum::block_rows(d);
  kept_rows kept(fit, COPULA_GUMBEL, d);
  const int64_t w = d + 2;
  if (const int64_t rows = kept.complete_rows(); rows > 0) {
    // The kept terms are contiguous, row after row.
    for (int64_t k = 0; k < rows; k += block)
      acc.add_block(kept.row(k), rows - k < block ? rows - k : block);
  } else {
    // The rows' terms a block at a time, kept for later passes where there
    // is room.
    double U[kBlockValues], L[kBlockValues], R[gumbel_sum::kTermValues];
    double* slot[kBlockRows];
    int64_t m = 0;
    auto flush = [&] {
      gumbel_rows(d, U, m, R, L);
      for (int64_t r = 0; r < m; ++r)
        if (slot[r]) std::memcpy(slot[r], R + r * w, static_cast<size_t>(w) * sizeof(double));
      acc.add_block(R, m);
      m = 0;
    };
    copula_each_row(fit, [&](const double* u) __attribute__((always_inline)) {
      double* row = kept.next();
      for (int64_t i = 0; i < d; ++i) U[m * d + i] = u[i];
      slot[m] = row && kept.fill() ? row : nullptr;
      if (++m == block) flush();
    });
    flush();
    kept.done();
  }
  if (first) *first = acc.s1;
  if (second) *second = acc.s2;
  return acc.sum;
}

// ---- Frank -----------------------------------------------------------------
// Three or more variables: with S = sum phi(u_i) and y = 1/(1 - (1 - e^-theta) e^-S),
// c = sg A_d(y) s / theta, s = prod theta/(e^(theta u_k) - 1), sg = (-1)^(d+1).
// Near y = 1 (large S) A_d is evaluated from its Taylor coefficients B around
// y = 1, truncated to degree 2 or, further out, to its leading term; the two
// forms are blended smoothly between A0 and B0.
namespace {

// What depends on theta alone, formed once per evaluation.
struct frank_consts {
  double den;      // e^-theta - 1
  double em;       // e^-theta
  double th;       // the S beyond which y < A0
  double lth;      // ln theta
  double l1e;      // ln(1 - e^-theta)
  double inv_em1;  // 1/(e^theta - 1)
  double lnh;      // two variables: ln((1 - e^-theta)/theta)
  double h;        // two variables: its derivative in theta
  double hp;       // two variables: its second derivative
};

frank_consts frank_constants(int64_t d, double theta, bool second = false) {
  frank_consts k{};
  if (d == 2) {
    k.em = std::exp(-theta);
    k.lnh = std::log(frank_k(theta, false).k);
    k.h = frank_h(theta);
    if (second) k.hp = frank_hprime(theta);
    return k;
  }
  k.den = std::expm1(-theta);
  k.em = std::exp(-theta);
  k.th = std::log(-k.den) - std::log(COPULA_FRANK_A0 - 1.0) + std::log(COPULA_FRANK_A0);
  k.lth = std::log(theta);
  k.l1e = std::log(-std::expm1(-theta));
  k.inv_em1 = 1.0 / std::expm1(theta);
  return k;
}

// How much of an observation's derivatives frank_terms forms.
enum frank_level { kFrankValue = 0, kFrankSlope = 1, kFrankCurvature = 2 };

struct frank_state {
  double S, s, lns, y, z, sg, eS, x;  // eS = e^-S, x = e^-S (e^-theta - 1)
  double Ds, DS;                      // the theta derivatives of ln s and of S (slope only)
  double Ds2, DS2;                    // their second derivatives (curvature only)
};

frank_state frank_terms(int64_t d, const double* u, const frank_consts& k, double theta,
                        int level) {
  frank_state f{};
  f.s = 1.0;
  for (int64_t i = 0; i < d; ++i) {
    const double e = std::expm1(theta * u[i]);  // e^(theta u) - 1
    f.S += -std::log(std::expm1(-theta * u[i]) / k.den);
    f.s *= theta / e;
    if (level >= kFrankSlope) {
      f.Ds += 1.0 / theta - u[i] * (e + 1.0) / e;
      f.DS += k.inv_em1 - u[i] / e;
    }
    if (level >= kFrankCurvature) {
      // d/dtheta of -u e^(theta u)/(e^(theta u) - 1) and of -u/(e^(theta u) - 1).
      const double c = u[i] * u[i] * (e + 1.0) / (e * e);
      f.Ds2 += c - 1.0 / (theta * theta);
      f.DS2 += c - k.inv_em1 * (1.0 + k.inv_em1);
    }
  }
  f.lns = std::log(f.s);
  f.sg = (d % 2) ? 1.0 : -1.0;
  f.eS = std::exp(-f.S);
  f.x = f.eS * k.den;
  // 1 + x written as (1 - e^-S) + e^(-S-theta): no cancellation for large theta.
  const double one_x = -std::expm1(-f.S) + std::exp(-f.S - theta);
  f.y = 1.0 / one_x;
  f.z = -f.x / one_x;                     // y - 1 without cancellation
  return f;
}

double frank_log(const frank_state& f, const copula_poly* A, const copula_poly* B,
                 const frank_consts& k) {
  const int32_t deg2 = A->degree < 2 ? A->degree : 2;
  if (f.S > 19.0) {
    const double b1 = B->coef[1];
    if (b1 != 0.0) return std::log(std::fabs(b1)) + k.l1e - f.S + f.lns - k.lth;
    return std::log(std::fabs(B->coef[2])) + 2.0 * (k.l1e - f.S) + f.lns - k.lth;
  }
  if (f.S > k.th) return std::log(f.sg * horner_deg(B, deg2, f.z)) + f.lns - k.lth;
  const double Bz = horner_deg(B, B->degree, f.z);
  if (f.y >= COPULA_FRANK_B0) return std::log(f.sg * Bz * f.s) - k.lth;
  const double w = bump(f.y, COPULA_FRANK_A0, COPULA_FRANK_B0);
  const double B2 = horner_deg(B, deg2, f.z);
  return w * std::log(f.sg * B2) + (1.0 - w) * std::log(f.sg * Bz) + f.lns - k.lth;
}

double frank_slope(const frank_state& f, const copula_poly* A, const copula_poly* B,
                   const frank_consts& k, double theta) {
  const double Ds = f.Ds, DS = f.DS, eS = f.eS;
  const double dy = (eS * k.em + f.x * DS) / ((f.x + 1.0) * (f.x + 1.0));
  const double b1 = B->coef[1];
  if (f.S > 19.0) {
    const double mult = b1 != 0.0 ? 1.0 : 2.0;
    double r = -1.0 / theta + Ds - mult * DS + mult * k.inv_em1;
    if (f.S <= 38.0) r += mult * (eS * k.em - eS * (-k.den) * DS);
    return r;
  }
  const int32_t deg2 = A->degree < 2 ? A->degree : 2;
  const double B2 = horner_deg(B, deg2, f.z);
  const double B2d = Horner_deriv(B->coef, deg2, f.z);
  if (f.S > k.th) return B2d * dy / B2 - 1.0 / theta + Ds;
  const double Bz = horner_deg(B, B->degree, f.z);
  const double Bd = Horner_deriv(B->coef, B->degree, f.z);
  if (f.y >= COPULA_FRANK_B0) return Bd * dy / Bz - 1.0 / theta + Ds;
  const double w = bump(f.y, COPULA_FRANK_A0, COPULA_FRANK_B0);
  const double wd = bump_deriv(f.y, COPULA_FRANK_A0, COPULA_FRANK_B0);
  return wd * dy * (std::log(f.sg * B2) - std::log(f.sg * Bz)) + w * B2d * dy / B2 +
         (1.0 - w) * Bd * dy / Bz - 1.0 / theta + Ds;
}

// sum_k k (k - 1) coef[k] z^(k-2).
double horner_deriv2(const double* coef, int32_t degree, double z) {
  double s = 0.0;
  for (int32_t k = degree; k >= 2; --k) s = s * z + static_cast<double>(k) * (k - 1) * coef[k];
  return s;
}

// The second derivative of the blending weight in x (bump's own derivative
// differentiated once more): with t = (b - x)/(b - a), g = 1/t - 1/(1 - t),
// w = 1/(1 + e^g), w' = w (1 - w) g_t/(b - a) and
// w'' = ((1 - 2w) w' g_t - w (1 - w) g_tt/(b - a))/(b - a).
double bump_deriv2(double x, double a, double b) {
  const double t = (b - x) / (b - a);
  if (t < 0.01) return 0.0;
  const double e = std::exp(1.0 / t - 1.0 / (1.0 - t));
  if (e == 0.0) return 0.0;
  const double w = 1.0 / (1.0 + e);
  const double ww = w * w * e;  // w (1 - w)
  const double gt = -1.0 / (t * t) - 1.0 / ((1.0 - t) * (1.0 - t));
  const double gtt = 2.0 / (t * t * t) - 2.0 / ((1.0 - t) * (1.0 - t) * (1.0 - t));
  const double wd = ww * gt / (b - a);
  return ((1.0 - 2.0 * w) * wd * gt - ww * gtt / (b - a)) / (b - a);
}

// The theta derivative of frank_slope, zone by zone: it differentiates the
// slope as computed (so beyond S = 19 the slope's correction term -x' for
// S <= 38 contributes -x'').  With x' = -S' x - e^(-S-theta) and
// x'' = -S'' x - S' x' + (S' + 1) e^(-S-theta), y' = -x' y^2 and
// y'' = -x'' y^2 + 2 x'^2 y^3; ln B(y - 1) has the derivatives B' y'/B and
// (B'' y'^2 + B' y'')/B - (B' y'/B)^2.
double frank_curvature(const frank_state& f, const copula_poly* A, const copula_poly* B,
                       const frank_consts& k, double theta) {
  const double DS = f.DS, eSt = f.eS * k.em;
  const double x1 = -DS * f.x - eSt;
  const double x2 = -f.DS2 * f.x - DS * x1 + (DS + 1.0) * eSt;
  const double base = 1.0 / (theta * theta) + f.Ds2;
  if (f.S > 19.0) {
    const double mult = B->coef[1] != 0.0 ? 1.0 : 2.0;
    double r = base - mult * f.DS2 - mult * k.inv_em1 * (1.0 + k.inv_em1);
    if (f.S <= 38.0) r -= mult * x2;
    return r;
  }
  const double y = f.y;
  const double y1 = -x1 * y * y;
  const double y2 = -x2 * y * y + 2.0 * x1 * x1 * y * y * y;
  auto log_terms = [&](int32_t degree, double* g1) {
    const double Bv = horner_deg(B, degree, f.z);
    const double B1 = Horner_deriv(B->coef, degree, f.z);
    const double B2 = horner_deriv2(B->coef, degree, f.z);
    *g1 = B1 * y1 / Bv;
    return (B2 * y1 * y1 + B1 * y2) / Bv - *g1 * *g1;
  };
  const int32_t deg2 = A->degree < 2 ? A->degree : 2;
  double G2 = 0.0, G = 0.0;
  const double H2 = log_terms(deg2, &G2);
  if (f.S > k.th) return H2 + base;
  const double H = log_terms(B->degree, &G);
  if (f.y >= COPULA_FRANK_B0) return H + base;
  const double w = bump(y, COPULA_FRANK_A0, COPULA_FRANK_B0);
  const double wd = bump_deriv(y, COPULA_FRANK_A0, COPULA_FRANK_B0);
  const double wdd = bump_deriv2(y, COPULA_FRANK_A0, COPULA_FRANK_B0);
  const double L = std::log(f.sg * horner_deg(B, deg2, f.z)) -
                   std::log(f.sg * horner_deg(B, B->degree, f.z));
  return (wdd * y1 * y1 + wd * y2) * L + 2.0 * wd * y1 * (G2 - G) + w * H2 + (1.0 - w) * H +
         base;
}

}  // namespace

double oneobs_frank_density(int64_t d, const double* u, const copula_poly* A, const copula_poly* B,
                            double theta) {
  const frank_consts k = frank_constants(d, theta);
  if (d == 2) return frank2_log(frank2(u, theta, k.em, false), u, theta, k.lnh);
  return frank_log(frank_terms(d, u, k, theta, kFrankValue), A, B, k);
}

double oneobs_deriv_frank_density(int64_t d, const double* u, const copula_poly* A,
                                  const copula_poly* B, double theta) {
  const frank_consts k = frank_constants(d, theta);
  if (d == 2) return frank2_slope(frank2(u, theta, k.em, false), u[0], u[1], k.h);
  return frank_slope(frank_terms(d, u, k, theta, kFrankSlope), A, B, k, theta);
}

namespace {

// The two-variable Frank log density and its derivatives summed over rows, a
// block of rows at a time: their exponentials and logarithms through the
// array kernels, four rows a step where the processor has four-lane
// vectors.  Every row's values are those of the routines of one row, added
// in row order.
class frank2_sum {
 public:
  static constexpr int64_t kRows = kBlockValues / 4;

  frank2_sum(double theta, const frank_consts& k, bool first, bool second)
      : theta_(theta), E_(k.em), lnh_(k.lnh), h_(k.h), hp_(k.hp), first_(first),
        second_(second) {}

  // m rows of (u1, u2) at P, m <= kRows.
  void add_block(const double* P, int64_t m) {
    if (kFourLanes && zok::vmath::vector_lanes() >= 4) add_block4(P, m);
    else add_block1(P, m);
  }

  double sum = 0.0, s1 = 0.0, s2 = 0.0;

 private:
  void add_block1(const double* P, int64_t m) {
    const double theta = theta_;
    for (int64_t r = 0; r < m; ++r) {
      X_[r] = -theta * P[2 * r];
      X_[m + r] = -theta * P[2 * r + 1];
      X_[2 * m + r] = theta * (1.0 - P[2 * r + 1]);
    }
    zvexp(X_, X_, m);
    zvexpm1(X_ + m, X_ + m, 2 * m);
    for (int64_t r = 0; r < m; ++r) {
      const frank2_terms<double> t = frank2_from(P[2 * r], P[2 * r + 1], theta, E_, second_, X_[r],
                                                 X_[m + r], X_[2 * m + r]);
      g_[r] = t.g;
      dg_[r] = t.dg;
      d2g_[r] = t.d2g;
      G_[r] = t.g > kFrankTiny ? t.g : 1.0;
    }
    zvlog(G_, G_, m);
    for (int64_t r = 0; r < m; ++r) {
      const frank2_terms<double> t{g_[r], dg_[r], d2g_[r]};
      const double u1 = P[2 * r], u2 = P[2 * r + 1];
      sum += frank2_log_from(t, u1, u2, theta, lnh_, G_[r]);
      if (first_) s1 += frank2_slope(t, u1, u2, h_);
      if (second_) s2 += frank2_curvature(t, hp_);
    }
  }

  ZOK_FOUR_LANES void add_block4(const double* P, int64_t m) {
    const int64_t m4 = (m + 3) & ~int64_t{3};
    const double theta = theta_;
    for (int64_t r = 0; r < m4; r += 4) {
      v4 u1, u2;
      load_pairs(P, r, m, 0.5, u1, u2);
      store(U1_ + r, u1);
      store(U2_ + r, u2);
      store(X_ + r, -theta * u1);
      store(X_ + m4 + r, -theta * u2);
      store(X_ + 2 * m4 + r, theta * (1.0 - u2));
    }
    zvexp(X_, X_, m4);
    zvexpm1(X_ + m4, X_ + m4, 2 * m4);
    for (int64_t r = 0; r < m4; r += 4) {
      const frank2_terms<v4> t =
          frank2_from<v4>(load(U1_ + r), load(U2_ + r), theta, E_, second_, load(X_ + r),
                          load(X_ + m4 + r), load(X_ + 2 * m4 + r));
      store(g_ + r, t.g);
      store(dg_ + r, t.dg);
      store(d2g_ + r, t.d2g);
      store(G_ + r, pick(t.g > kFrankTiny, t.g, splat<v4>(1.0)));
    }
    zvlog(G_, G_, m4);
    // Each row's three terms (into X_, free now), then their sums.
    double* const v0 = X_;
    double* const v1 = X_ + m4;
    double* const v2 = X_ + 2 * m4;
    for (int64_t r = 0; r < m4; r += 4) {
      const frank2_terms<v4> t{load(g_ + r), load(dg_ + r), load(d2g_ + r)};
      const v4 u1 = load(U1_ + r), u2 = load(U2_ + r);
      store(v0 + r, frank2_log_from(t, u1, u2, theta, lnh_, load(G_ + r)));
      if (first_) store(v1 + r, frank2_slope(t, u1, u2, h_));
      if (second_) store(v2 + r, frank2_curvature(t, hp_));
    }
    double a0 = sum, a1 = s1, a2 = s2;
    for (int64_t r = 0; r < m; ++r) a0 += v0[r];
    if (first_)
      for (int64_t r = 0; r < m; ++r) a1 += v1[r];
    if (second_)
      for (int64_t r = 0; r < m; ++r) a2 += v2[r];
    sum = a0;
    s1 = a1;
    s2 = a2;
  }

  double theta_, E_, lnh_, h_, hp_;
  bool first_, second_;
  double X_[3 * kRows], G_[kRows], g_[kRows], dg_[kRows], d2g_[kRows], U1_[kRows], U2_[kRows];
};

}  // namespace

double density_Frank(copula_fit_record* fit, int64_t d, int64_t n, copula_poly* A, copula_poly* B,
                     double* deriv, double theta) {
  return density_Frank_hessian(fit, d, n, A, B, deriv, nullptr, theta);
}

double density_Frank_hessian(copula_fit_record* fit, int64_t d, int64_t, copula_poly* A,
                             copula_poly* B, double* first, double* second, double theta) {
  const frank_consts k = frank_constants(d, theta, second != nullptr);
  const int level = second ? kFrankCurvature : first ? kFrankSlope : kFrankValue;
  frank2_sum acc(theta, k, level >= kFrankSlope, second != nullptr);
  double& sum = acc.sum;
  double& s1 = acc.s1;
  double& s2 = acc.s2;
  constexpr int64_t kRows = frank2_sum::kRows;
  double U[2 * kRows];
  int64_t m = 0;
  // m rows of (u1, u2) at P.
  auto block = [&](const double* P) {
    acc.add_block(P, m);
    m = 0;
  };
  auto finish = [&] {
    if (first) {
      if (s1 > kCubeRootMaxDouble) s1 = kCubeRootMaxDouble;
      else if (s1 < -kCubeRootMaxDouble) s1 = -kCubeRootMaxDouble;
      *first = s1;
    }
    if (second) *second = s2;
    return sum;
  };
  // Two variables: the rows' u kept from the first pass are read without
  // walking the data again.
  kept_rows kept(fit, COPULA_FRANK, d);
  int64_t held = 0;
  if (const double* u = copula_rows_in_memory(fit, &held); d == 2 && u && kept.complete_rows() == 0)
    if (double* to = kept.whole(held)) {
      std::memcpy(to, u, static_cast<size_t>(2 * held) * sizeof(double));
      kept.filled(held);
    }
  if (const int64_t rows = kept.complete_rows(); d == 2 && rows > 0) {
    for (int64_t r0 = 0; r0 < rows; r0 += kRows) {
      m = rows - r0 < kRows ? rows - r0 : kRows;
      block(kept.row(r0));
    }
    return finish();
  }
  auto flush = [&] { block(U); };
  auto take = [&](const double* u) __attribute__((always_inline)) {
    if (d == 2) {
      U[2 * m] = u[0];
      U[2 * m + 1] = u[1];
      double* row = kept.next();
      if (row && kept.fill()) {
        row[0] = u[0];
        row[1] = u[1];
      }
      if (++m == kRows) flush();
      return;
    }
    const frank_state f = frank_terms(d, u, k, theta, level);
    sum += frank_log(f, A, B, k);
    if (level >= kFrankSlope) s1 += frank_slope(f, A, B, k, theta);
    if (second) s2 += frank_curvature(f, A, B, k, theta);
  };
  copula_each_row(fit, take);
  flush();
  kept.done();
  return finish();
}

// ---- the fit ---------------------------------------------------------------

int32_t fit_copula_arch(copula_control* control, copula_fit_record* fit) {
  const int64_t d = control->var_count;
  qk_pool* pool = control->group_pool;
  fit->results.free_parameters = 1;
  auto* problem = static_cast<copula_problem*>(zalloc(pool, sizeof(copula_problem)));
  if (!problem) {
    xpmlog(COPULA_MESSAGE_GROUP, 301);
    return 1;
  }
  problem->family = fit->family;
  problem->dimension = d;
  problem->observations = control->group_obs;
  problem->pool = pool;
  problem->control = control;
  problem->fit = fit;
  problem->print = &control->print;
  problem->stats = &fit->results.stats;
  problem->params = &fit->params;
  fit->results.problem = problem;

  // The family's range of THETA: the bounds of the likelihood's maximization,
  // and the range a calibrated THETA must fall in.
  const bool frank2 = fit->family == COPULA_FRANK && d == 2;
  double floor_value;
  int floor_message;
  switch (fit->family) {
    case COPULA_GUMBEL: floor_value = kGumbelMin; floor_message = 320; break;
    case COPULA_FRANK:
      floor_value = frank2 ? -kThetaMax : kThetaMin;
      floor_message = frank2 ? 318 : 319;
      break;
    default: floor_value = kThetaMin; floor_message = 319; break;
  }

  // Under METHOD=CAL without a THETA (a pair whose tau cannot be turned into
  // one) the FIT is named as under METHOD=MLE.
  const int32_t rc = copiset(problem);
  if (rc == COPISET_NO_MEMORY) return 1;
  if (rc != 0 || !fit->params.values || wzmis(fit->params.values[0])) {
    fail_fit(311, fit);
    return 1;
  }
  fit->results.estimates = fit->params.values;
  fit->results.estimate_count = 1;
  if (fit->method == COPULA_CAL) {
    // The mean of the pairs' THETAs can leave the family (Clayton's
    // 2 tau / (1 - tau) is negative for a negative tau): such a THETA is no
    // copula of the family, and nothing is printed or written from it.
    const double theta = fit->params.values[0];
    const bool low = !(theta >= floor_value);
    if (low || theta > kThetaMax) {
      char label[600];
      const int n = fitsvc::fit_label(fit, label, sizeof label);
      xpmlog(COPULA_MESSAGE_GROUP, low ? 323 : 324, n, label, family_name(fit->family), theta,
             low ? floor_value : kThetaMax);
      fit->failed = 1;
      return 1;
    }
    fit->results.fitted = 1;
    return 0;
  }

  auto* bounds = static_cast<double*>(zalloc(pool, 6 * 8));
  if (!bounds) {
    xpmlog(COPULA_MESSAGE_GROUP, 301);
    return 1;
  }
  double* lower = bounds;
  double* upper = bounds + 3;
  if (fitsvc::parameter_bounds(control, "theta", 5, floor_value, floor_message, kThetaMax, lower,
                               upper) != 0)
    return 1;
  problem->lower = lower;
  problem->upper = upper;

  // Polynomials of the Gumbel and Frank densities, once per fit.
  const int64_t d1 = d + 1;
  copula_poly* A = nullptr;
  copula_poly* B = nullptr;
  int64_t* table = nullptr;
  int64_t* iscratch = nullptr;
  double* scratch = nullptr;
  auto release = [&]() {
    if (A) {
      zfree(pool, A->coef);
      zfree(pool, A->deriv);
    }
    if (B) zfree(pool, B->coef);
    zfree(pool, A);
    zfree(pool, B);
    zfree(pool, table);
    zfree(pool, iscratch);
    zfree(pool, scratch);
    zfree(pool, problem->obs_terms);
    problem->obs_terms = nullptr;
    problem->obs_term_rows = 0;
    problem->obs_terms_filled = 0;
    problem->obs_terms_complete = 0;
    problem->A = nullptr;
    problem->B = nullptr;
    problem->gumbel_table = nullptr;
  };
  if (fit->family == COPULA_GUMBEL || fit->family == COPULA_FRANK) {
    A = static_cast<copula_poly*>(zalloc(pool, sizeof(copula_poly)));
    B = static_cast<copula_poly*>(zalloc(pool, sizeof(copula_poly)));
    if (A) A->coef = static_cast<double*>(zalloc(pool, d1 * 8));
    if (B) B->coef = static_cast<double*>(zalloc(pool, d1 * 8));
    bool ok = A && B && A->coef && B->coef;
    if (ok && fit->family == COPULA_GUMBEL) {
      A->deriv = static_cast<double*>(zalloc(pool, d1 * 8));
      table = static_cast<int64_t*>(zalloc(pool, d1 * d1 * 8));
      iscratch = static_cast<int64_t*>(zalloc(pool, d1 * d1 * 8));
      ok = A->deriv && table && iscratch;
    } else if (ok) {
      scratch = static_cast<double*>(zalloc(pool, d1 * d1 * 8));
      ok = scratch != nullptr;
    }
    if (!ok) {
      release();
      xpmlog(COPULA_MESSAGE_GROUP, 301);
      return 1;
    }
    if (fit->family == COPULA_GUMBEL) {
      if (iteratePhi(static_cast<int32_t>(d), table, iscratch) != ARCH_OK) {
        release();
        return 1;
      }
      A->degree = static_cast<int32_t>(d - 1);
    } else {
      define_frank_density(static_cast<int32_t>(d), A, scratch, B);
    }
    problem->A = A;
    problem->B = B;
    problem->gumbel_table = table;
  }

  // The theta-free terms of every row (Clayton, Gumbel; the u themselves
  // for Frank in two variables), kept across the passes over the data;
  // without room for them each pass walks the data again.
  if (fit->family == COPULA_CLAYTON || fit->family == COPULA_GUMBEL || frank2) {
    const int64_t width = fit->family == COPULA_GUMBEL ? d + 2 : d;
    const int64_t rows = control->group_obs;
    if (rows > 0 && rows <= kKeptValues / width) {
      problem->obs_terms = static_cast<double*>(
          pool->ops->alloc(pool, static_cast<uint64_t>(rows * width) * 8, 0));
      if (problem->obs_terms) {
        problem->obs_term_rows = rows;
        problem->obs_term_width = width;
      }
    }
  }

  fit->results.covariance = static_cast<double*>(zalloc(pool, 8));
  fit->results.std_errors = static_cast<double*>(zalloc(pool, 8));
  if (!fit->results.covariance || !fit->results.std_errors) {
    release();
    xpmlog(COPULA_MESSAGE_GROUP, 301);
    return 1;
  }

  if (fit->optimizer_method == 1) log_name(330, fit);
  if (const int32_t opt = copoptr(problem); opt != 0) {
    release();
    if (opt == COPOPTR_NOT_RUN) log_name(307, fit);
    else fail_fit(307, fit);
    return 1;
  }
  // The estimate stands without its covariance: the fit goes on, as for the
  // t copula, and the standard error stays as the server left it.
  if (getParmCovarStd(fit) != 0) log_name(308, fit);
  fit->results.status = problem->status;
  fit->results.convergence_type = problem->convergence_type;
  fit->results.fitted = 1;
  release();
  return 0;
}

}  // extern "C"
