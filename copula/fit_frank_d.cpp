// The Frank copula in three or more variables: the log density of one
// observation with its first two derivatives in theta.  Two variables, and
// the entry points that serve both, are in fit_frank.cpp.
//
// In the density of fit_archimedean_internal.h, for Frank, with
// p = 1 - e^-theta and
//   h = p e^-t = prod_i (1 - e^(-theta u_i)) / p^(d-1)  in (0, 1),
// |psi^(d)(t)| = Li_(1-d)(h)/theta, and the polylogarithm of negative order
// is Li_(-n)(h) = h A_n(h)/(1 - h)^(n+1) with A_n the Eulerian polynomial.
// With |phi'(u)| = theta e^(-theta u)/(1 - e^(-theta u)) this gives,
// n = d - 1,
//   ln c = n ln(theta/p) - theta sum u_i + ln A_n(h) - d ln(1 - h).
// Every term is free of cancellation: A_n has positive coefficients,
// ln h is a sum of the terms ln(1 - e^(-theta u_i)), and ln(1 - h) is taken
// from ln h by expm1, so that 1 - h keeps its digits when it is as small as
// e^-theta.  The same holds for the derivatives in theta, written with
// r(a) = a/(e^a - 1), which is decreasing in a > 0 (so that in
// d ln h/dtheta = (sum r(theta u_i) - n r(theta))/theta the sum is at
// least d/n times what is taken from it).
#include <cmath>
#include <cstdint>

#include "copula/archimedean.h"
#include "copula/fit.h"
#include "copula/fit_archimedean_internal.h"

using namespace archfit;

namespace {

constexpr double kLn2 = 0.6931471805599453;
// Below this x the functions of x below take their series (with the terms
// to x^12 they are exact to rounding there); above it their closed forms
// lose at most a few hundred units in the last place.  Below it too the
// curvature takes d ln h/dtheta apart as 1/theta plus a rest.
constexpr double kSeries = 0.25;

// 1 - e^-a, its logarithm and r(a) = a e^-a/(1 - e^-a) for a > 0, from one
// exponential: 1 - e^-a by expm1 up to a = ln 2 and e^-a by exp above, so
// that neither loses digits.  At a = 0 (an underflowed theta u) the
// logarithm is -infinity and r is its limit 1.
struct frank_term {
  double om, g, r;
};
frank_term frank_component(double a) {
  double e, om, g;
  if (a <= kLn2) {
    om = -std::expm1(-a);
    e = 1.0 - om;
    g = std::log(om);
  } else {
    e = std::exp(-a);
    om = 1.0 - e;
    g = std::log1p(-e);
  }
  return {om, g, om > 0.0 ? a * e / om : 1.0};
}

// ell(x) = ln(x/(1 - e^-x)), its derivative -fh(x) with fh(x) = 1/(e^x - 1)
// - 1/x, and fh'(x) = 1/x^2 - 1/(4 sinh^2(x/2)), for x > 0.  Their series
// are those of x/(e^x - 1) in the Bernoulli numbers B_2k:
//   ell = x/2 - sum_k B_2k x^2k/(2k (2k)!),  fh = -1/2 + sum_k B_2k x^(2k-1)/(2k)!;
// below, the coefficients of their terms in powers of x^2.
constexpr double kEllSeries[] = {0.0,           -1.0 / 24,        1.0 / 2880,
                                 -1.0 / 181440, 1.0 / 9676800,    -1.0 / 479001600,
                                 691.0 / 15692092416000.0};
constexpr double kFhSeries[] = {1.0 / 12,      -1.0 / 720,        1.0 / 30240,
                                -1.0 / 1209600, 1.0 / 47900160,   -691.0 / 1307674368000.0};
constexpr double kFh1Series[] = {1.0 / 12,       -1.0 / 240,      1.0 / 6048,
                                 -1.0 / 172800,  1.0 / 5322240,   -691.0 / 118879488000.0,
                                 1.0 / 5748019200.0};

double frank_ell(double x) {
  if (x < kSeries) return 0.5 * x + Horner(kEllSeries, 6, x * x);
  return -std::log(-std::expm1(-x) / x);
}

double frank_fh(double x) {
  if (x < kSeries) return -0.5 + x * Horner(kFhSeries, 5, x * x);
  return 1.0 / std::expm1(x) - 1.0 / x;
}

double frank_fh1(double x) {
  if (x < kSeries) return Horner(kFh1Series, 6, x * x);
  const double s = 2.0 * std::sinh(0.5 * x);
  return 1.0 / (x * x) - 1.0 / (s * s);
}

}  // namespace

namespace archfit {

frank_d_consts frank_d_constants(int64_t d, double theta) {
  frank_d_consts k{};
  k.d = d;
  k.degree = -1;
  if (d < 3 || d - 2 >= kFrankEulerTerms || !(theta > 0.0)) return k;
  // A(m, j) = (j + 1) A(m-1, j) + (m - j) A(m-1, j-1), A(1, 0) = 1; A_n has
  // degree n - 1.  Exact to n = 18, a rounding a step beyond.
  const int64_t n = d - 1;
  k.euler[0] = 1.0;
  for (int64_t m = 2; m <= n; ++m) {
    for (int64_t j = m - 1; j >= 1; --j)
      k.euler[j] =
          static_cast<double>(j + 1) * k.euler[j] + static_cast<double>(m - j) * k.euler[j - 1];
  }
  k.degree = static_cast<int32_t>(n - 1);
  const frank_term t = frank_component(theta);
  k.p = t.om;
  k.g_theta = t.g;
  k.r_theta = t.r;
  k.ell = frank_ell(theta);
  k.ell1 = -frank_fh(theta);
  k.ell2 = -frank_fh1(theta);
  return k;
}

void frank_d_add(const double* u, const frank_d_consts& k, double theta, int level, double& sum,
                 double& s1, double& s2) {
  const int64_t d = k.d;
  if (k.degree < 0) {
    sum += fitsvc::missing();
    if (level >= kFrankSlope) s1 += fitsvc::missing();
    if (level >= kFrankCurvature) s2 += fitsvc::missing();
    return;
  }
  const double n = static_cast<double>(d - 1);
  const bool small = theta < kSeries;
  // Sums over the components (a_i = theta u_i): ln h, sum u, and for the
  // derivatives R = sum r(a_i) - n r(theta), so that H = d ln h/dtheta =
  // R/theta, and T = sum r(a_i)(a_i + r(a_i)) - n r(theta)(theta + r(theta)),
  // so that dH/dtheta = -T/theta^2; for small theta instead G = H - 1/theta
  // = sum u_i fh(a_i) - n fh(theta) and G' = sum u_i^2 fh'(a_i) -
  // n fh'(theta).
  double lnh = 0.0, ph = 1.0, su = 0.0, R = 0.0, T = 0.0, G = 0.0, G1 = 0.0;
  for (int64_t i = 0; i < d; ++i) {
    const double a = theta * u[i];
    const frank_term t = frank_component(a);
    lnh += t.g;
    ph *= i == 0 ? t.om : t.om / k.p;
    su += u[i];
    if (level >= kFrankSlope) R += t.r;
    if (level >= kFrankCurvature) {
      if (small) {
        G += u[i] * frank_fh(a);
        G1 += u[i] * u[i] * frank_fh1(a);
      } else {
        T += t.r * (a + t.r);
      }
    }
  }
  lnh -= n * k.g_theta;
  // h, 1 - h and ln(1 - h): near 1 from ln h by expm1; below 1/2
  // from the product of the factors (1 - e^(-theta u_i))/p, each at most
  // 1, which keeps the digits ln h loses when some theta u_i is small.
  double h, om, l1h;
  if (lnh > -kLn2) {
    h = std::exp(lnh);
    om = -std::expm1(lnh);
    l1h = std::log(om);
  } else {
    h = ph;
    om = 1.0 - h;
    l1h = std::log1p(-h);
  }
  // A_n(h) = 1 + h A1(h); A1 and the derivatives of A_n by Horner's rule
  // (all coefficients positive).
  const double* c = k.euler;
  const int32_t deg = k.degree;
  double A1 = 0.0;
  for (int32_t j = deg; j >= 1; --j) A1 = A1 * h + c[j];
  sum += n * k.ell - theta * su + std::log1p(h * A1) - static_cast<double>(d) * l1h;
  if (level < kFrankSlope) return;
  double Ad = 0.0;
  for (int32_t j = deg; j >= 1; --j) Ad = Ad * h + static_cast<double>(j) * c[j];
  const double A = 1.0 + h * A1;
  const double dd = static_cast<double>(d);
  // d ln c/dtheta = n ell' - sum u + (h d ln h/dtheta) Q, Q = A'/A + d/(1 - h).
  R -= n * k.r_theta;
  const double hH = h * R / theta;
  const double Q = Ad / A + dd / om;
  s1 += n * k.ell1 - su + hH * Q;
  if (level < kFrankCurvature) return;
  double Add = 0.0;
  for (int32_t j = deg; j >= 2; --j) Add = Add * h + static_cast<double>(j) * (j - 1) * c[j];
  // d^2 ln c/dtheta^2 = n ell'' + h Q (H' + H^2) + (h H)^2 Q', H = d ln h/dtheta,
  // Q' = dQ/dh = A''/A - (A'/A)^2 + d/(1 - h)^2.  H' + H^2 = (R^2 - T)/theta^2,
  // which for small theta is 2G/theta + G^2 + G' without the cancellation
  // of its two leading terms.
  double HH;
  if (small) {
    G += n * k.ell1;
    G1 += n * k.ell2;
    HH = 2.0 * G / theta + G * G + G1;
  } else {
    T -= n * k.r_theta * (theta + k.r_theta);
    HH = (R * R - T) / (theta * theta);
  }
  const double Qd = Add / A - (Ad / A) * (Ad / A) + dd / (om * om);
  s2 += n * k.ell2 + h * Q * HH + hH * hH * Qd;
}

double frank_d_log(int64_t d, const double* u, double theta) {
  const frank_d_consts k = frank_d_constants(d, theta);
  double sum = 0.0, s1 = 0.0, s2 = 0.0;
  frank_d_add(u, k, theta, kFrankValue, sum, s1, s2);
  return sum;
}

double frank_d_slope(int64_t d, const double* u, double theta) {
  const frank_d_consts k = frank_d_constants(d, theta);
  double sum = 0.0, s1 = 0.0, s2 = 0.0;
  frank_d_add(u, k, theta, kFrankSlope, sum, s1, s2);
  return s1;
}

}  // namespace archfit
