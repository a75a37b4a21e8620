// The Frank copula: the log density of one observation with its derivative
// in theta, and the log-likelihood of a group with its first two
// derivatives.  Two variables are done here in closed form, a block of rows
// at a time; three or more go to fit_frank_d.cpp.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "copula/data.h"
#include "copula/fit.h"
#include "copula/fit_archimedean_internal.h"
#include "numeric/double_limits.h"
#include "numeric/vmath.h"
#include "statlib/special_common.h"

using namespace archfit;

namespace {

using zspecial::kBig;
using zok::numeric::kCubeRootMaxDouble;  // the largest slope handed out
// Below this |y| the Frank helper functions use their series.
constexpr double kFrankSeries = 0.05;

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

// What the two-variable density depends on of theta alone, formed once per
// evaluation.
struct frank2_consts {
  double em;   // e^-theta
  double lnh;  // ln((1 - e^-theta)/theta)
  double h;    // its derivative in theta
  double hp;   // its second derivative (when asked for)
};

frank2_consts frank2_constants(double theta, bool second = false) {
  frank2_consts k{};
  k.em = std::exp(-theta);
  k.lnh = std::log(frank_k(theta, false).k);
  k.h = frank_h(theta);
  if (second) k.hp = frank_hprime(theta);
  return k;
}

// The two-variable Frank log density and its derivatives summed over rows, a
// block of rows at a time: their exponentials and logarithms through the
// array kernels, four rows a step where the processor has four-lane
// vectors.  Every row's values are those of the routines of one row, added
// in row order.
class frank2_sum {
 public:
  static constexpr int64_t kRows = kBlockValues / 4;

  frank2_sum(double theta, const frank2_consts& k, bool first, bool second)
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

extern "C" {

double oneobs_frank_density(int64_t d, const double* u, const copula_poly* A, const copula_poly* B,
                            double theta) {
  if (d != 2) return frank_d_log(d, u, theta);
  const frank2_consts k = frank2_constants(theta);
  return frank2_log(frank2(u, theta, k.em, false), u, theta, k.lnh);
}

double oneobs_deriv_frank_density(int64_t d, const double* u, const copula_poly* A,
                                  const copula_poly* B, double theta) {
  if (d != 2) return frank_d_slope(d, u, theta);
  const frank2_consts k = frank2_constants(theta);
  return frank2_slope(frank2(u, theta, k.em, false), u[0], u[1], k.h);
}

double density_Frank(copula_fit_record* fit, int64_t d, int64_t n, copula_poly* A, copula_poly* B,
                     double* deriv, double theta) {
  return density_Frank_hessian(fit, d, n, A, B, deriv, nullptr, theta);
}

double density_Frank_hessian(copula_fit_record* fit, int64_t d, int64_t, copula_poly* A,
                             copula_poly* B, double* first, double* second, double theta) {
  const frank2_consts k = d == 2 ? frank2_constants(theta, second != nullptr) : frank2_consts{};
  const frank_d_consts kd = d == 2 ? frank_d_consts{} : frank_d_constants(d, theta);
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
    frank_d_add(u, kd, theta, level, sum, s1, s2);
  };
  copula_each_row(fit, take);
  flush();
  kept.done();
  return finish();
}

}  // extern "C"
