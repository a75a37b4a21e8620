// The Frank copula in three or more variables: the log density of one
// observation with its first two derivatives in theta, and the smooth
// weight that blends two forms of it.  Two variables, and the entry points
// that serve both, are in fit_frank.cpp.
//
// An Archimedean copula C(u) = psi(phi(u_1) + ... + phi(u_d)) has the density
// c(u) = psi^(d)(t) prod phi'(u_i), t = sum phi(u_i) (McNeil and Neslehova
// 2009); for Frank psi^(d) is a polynomial expression (Hofert, Maechler and
// McNeil 2012), built once per fit.
//
// With S = sum phi(u_i) and y = 1/(1 - (1 - e^-theta) e^-S),
// c = sg A_d(y) s / theta, s = prod theta/(e^(theta u_k) - 1), sg = (-1)^(d+1).
// Near y = 1 (large S) A_d is evaluated from its Taylor coefficients B around
// y = 1, truncated to degree 2 or, further out, to its leading term; the two
// forms are blended smoothly between A0 and B0.
#include <cmath>
#include <cstdint>

#include "copula/archimedean.h"
#include "copula/fit.h"
#include "copula/fit_archimedean_internal.h"

using namespace archfit;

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

}  // extern "C"

namespace {

double horner_deg(const copula_poly* p, int32_t degree, double x) {
  return Horner(p->coef, degree, x);
}

struct frank_state {
  double S, s, lns, y, z, sg, eS, x;  // eS = e^-S, x = e^-S (e^-theta - 1)
  double Ds, DS;                      // the theta derivatives of ln s and of S (slope only)
  double Ds2, DS2;                    // their second derivatives (curvature only)
};

frank_state frank_terms(int64_t d, const double* u, const frank_d_consts& k, double theta,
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
                 const frank_d_consts& k) {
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
                   const frank_d_consts& k, double theta) {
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
                       const frank_d_consts& k, double theta) {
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

namespace archfit {

frank_d_consts frank_d_constants(double theta) {
  frank_d_consts k{};
  k.den = std::expm1(-theta);
  k.em = std::exp(-theta);
  k.th = std::log(-k.den) - std::log(COPULA_FRANK_A0 - 1.0) + std::log(COPULA_FRANK_A0);
  k.lth = std::log(theta);
  k.l1e = std::log(-std::expm1(-theta));
  k.inv_em1 = 1.0 / std::expm1(theta);
  return k;
}

void frank_d_add(int64_t d, const double* u, const copula_poly* A, const copula_poly* B,
                 const frank_d_consts& k, double theta, int level, double& sum, double& s1,
                 double& s2) {
  const frank_state f = frank_terms(d, u, k, theta, level);
  sum += frank_log(f, A, B, k);
  if (level >= kFrankSlope) s1 += frank_slope(f, A, B, k, theta);
  if (level >= kFrankCurvature) s2 += frank_curvature(f, A, B, k, theta);
}

double frank_d_log(int64_t d, const double* u, const copula_poly* A, const copula_poly* B,
                   double theta) {
  const frank_d_consts k = frank_d_constants(theta);
  return frank_log(frank_terms(d, u, k, theta, kFrankValue), A, B, k);
}

double frank_d_slope(int64_t d, const double* u, const copula_poly* A, const copula_poly* B,
                     double theta) {
  const frank_d_consts k = frank_d_constants(theta);
  return frank_slope(frank_terms(d, u, k, theta, kFrankSlope), A, B, k, theta);
}

}  // namespace archfit
