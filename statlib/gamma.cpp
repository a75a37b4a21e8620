// Gamma-family special functions.
//
// Digamma and trigamma reduce their argument by the recurrences
// psi(x+1) = psi(x) + 1/x and psi'(x+1) = psi'(x) - 1/x^2 and the reflection
// formulas into a short interval where a rational approximation holds, and use
// the asymptotic (Bernoulli) series for large arguments (Abramowitz & Stegun
// 6.3.18, 6.4.12).  The digamma approximation is centred on the positive zero
// of psi, so it keeps its relative accuracy there.  Log gamma uses Stirling's
// series from 15 up and two rational approximations on [1, 1.5) and [1.5, 2]
// (centred on the zeros at 1 and 2) below, after the recurrence
// Gamma(x+1) = x Gamma(x).
#include "statlib/gamma.h"

#include <cmath>

#include "numeric/normal.h"
#include "runtime/numutil.h"
#include "statlib/special_common.h"

namespace {

using namespace zspecial;

// B_2k / (2k) for k = 1..8, the coefficients of the digamma asymptotic series
// in powers of u = 1/y^2, evaluated from the highest power.
double digamma_series(double u) {
  return u * (0.08333333333333333 +
              u * (-0.008333333333333333 +
                   u * (0.003968253968253968 +
                        u * (-0.004166666666666666 +
                             u * (0.007575757575757576 +
                                  u * (-0.0210927960927961 +
                                       u * (0.08333333333333333 + u * -0.443259803921569)))))));
}

// A pole of psi: x a non-positive integer, to within a relative 1e-12, or
// beyond 2^53 in magnitude, where every double is an integer.
bool digamma_pole(double x) {
  const double d = std::fabs(x + std::floor(0.5 - x));
  return -x > kTwo53 || d < zrt::fmax(1.0, -x) * 1e-12;
}

}  // namespace

extern "C" {

int32_t zdigama(double* out, double x) {
  double c = 0.0;
  double y = x;
  if (x < 0.5) {
    if (digamma_pole(x)) {
      *out = missing();
      return 1;
    }
    // psi(1 - x) - psi(x) = pi cot(pi x).  cot has period 1: it is taken at
    // the distance from the nearest integer, which is exact, so that pi x
    // does not lose its low digits for large |x| or next to a pole.
    const double d = x - std::nearbyint(x);
    c = -kPi * std::cos(kPi * d) / std::sin(kPi * d);
    y = 1.0 - x;
  }
  if (y >= 20.0) {
    const double u = 1.0 / (y * y);
    *out = c + std::log(y) - 0.5 / y - digamma_series(u);
    return 0;
  }
  // y < 20 here, so each loop runs at most 19 times.
  while (y > 2.0) {
    y -= 1.0;
    c += 1.0 / y;
  }
  while (y < 1.0) {
    c -= 1.0 / y;
    y += 1.0;
  }
  const double z = y - 1.4616321449683622;
  const double num =
      0.9676722454476212 +
      z * (1.204498326430075 +
           z * (0.5378360457327382 +
                z * (0.10584618401804752 +
                     z * (0.008905175232167111 +
                          z * (0.0002457423193842438 + z * 4.6358835743887255e-7)))));
  const double den =
      1.7022927992025696 +
      z * (1.067560678680108 +
           z * (0.31252643484142645 +
                z * (0.04399281485507783 + z * (0.002693446899164847 + z * 5.07487259536148e-5))));
  *out = c + z * num / (1.0 + z * den);
  return 0;
}

int32_t zdigamadiff(double* out, double a, double b) {
  *out = 0.0;
  const bool swapped = a > b;
  double s = swapped ? b : a;
  const double l = swapped ? a : b;
  double diff;
  if (l > 20.0 && l - s < 1000.0) {
    // Step the smaller argument up until the two lie within 1 of each other,
    // then subtract the two asymptotic series, with the leading logarithms
    // combined as ln(s/l) so that nothing cancels.  The stepping passes through
    // the poles of psi, which are refused like zdigama refuses them.
    if (s < 0.5 && digamma_pole(s)) return 1;
    double acc = 0.0;
    while (l - s > 1.0) {  // fewer than 1000 steps
      acc -= 1.0 / s;
      s += 1.0;
    }
    const double us = 1.0 / (s * s);
    const double ul = 1.0 / (l * l);
    diff = acc + zln1px((s - l) / l) - (l - s) * 0.5 / s / l - digamma_series(us) +
           digamma_series(ul);
  } else {
    double ps, pl;
    if (zdigama(&ps, s) != 0 || zdigama(&pl, l) != 0) return 1;
    diff = ps - pl;
  }
  *out = swapped ? -diff : diff;
  return 0;
}

double ztigama(int32_t* status, double x) {
  double r = 0.0;
  double y = x;
  if (x < 0.5) {
    // sin(pi x) from the distance to the nearest integer, so that the pole
    // test sees the true distance even where pi x itself carries a rounding
    // error larger than 1e-12 (|x| beyond a few thousand); from 2^52 on every
    // double is an integer and a pole.
    const double n = std::nearbyint(x);
    const double s = std::sin(kPi * (x - n));
    if (std::fabs(s) < 1e-12) {
      *status = 1;
      return -1e35;
    }
    // psi'(1 - x) + psi'(x) = pi^2 / sin^2(pi x); the sign of sin drops out.
    r = (kPi / s) * (kPi / s);
    y = 1.0 - x;
  }
  *status = 0;
  if (y > 1e35) return 1.0 / y;
  double f;
  if (y > 25.0) {
    const double u = 1.0 / y;
    const double u2 = u * u;
    f = u + u2 * (0.5 + u * (1.0 / 6.0 + u2 * (-1.0 / 30.0 + u2 * (1.0 / 42.0 + u2 * (-1.0 / 30.0 +
                                                   u2 * (5.0 / 66.0 + u2 * (-691.0 / 2730.0)))))));
  } else {
    f = 0.0;
    while (y < 6.0) {  // y >= 0.5 here: at most 6 steps
      f += 1.0 / (y * y);
      y += 1.0;
    }
    do {  // y <= 25: at most 20 steps, leaving y in [5, 6)
      y -= 1.0;
      f -= 1.0 / (y * y);
    } while (y >= 6.0);
    const double z = y - 6.5;
    const double num =
        0.16628453574995825 +
        z * (0.0993741848240434 +
             z * (0.0223858766303939 +
                  z * (0.002253271559834363 +
                       z * (8.552400851648394e-5 + z * -1.3926211662443963e-15))));
    const double den =
        0.7635231680342955 +
        z * (0.23383445541222814 +
             z * (0.035912632976248214 + z * (0.002766415611841837 + z * 8.552400846207363e-5)));
    f += num / (1.0 + z * den);
  }
  return x >= 0.5 ? f : r - f;
}

double zlgbern(double x) {
  const double u = 1.0 / (x * x);
  return (0.08333333333333333 +
          u * (-0.002777777777777778 +
               u * (0.0007936507936507937 +
                    u * (-0.0005952380952380953 +
                         u * (0.0008417508417508417 + u * -0.0019175269175269176))))) /
         x;
}

double zlgamma(double x) {
  constexpr double kHalfUlp = 1.110223024625157e-16;
  if (x <= kTiny) return -99.0;
  if (std::fabs(x - 1.0) < kHalfUlp || std::fabs(x - 2.0) < kHalfUlp) return 0.0;
  if (x >= 15.0) return (x - 0.5) * std::log(x) - x + kLnSqrt2Pi + zlgbern(x);
  // Below 15 (or NaN): Gamma(x) = c Gamma(y) with y in [1, 2].
  double c = 1.0;
  double y = x;
  while (y < 1.0) {  // x > 0: at most one step (y >= x + 1 > 1 after it)
    c /= y;
    y += 1.0;
  }
  while (y > 2.0) {  // x < 15: at most 13 steps
    y -= 1.0;
    c *= y;
  }
  const double n = std::trunc(x);  // x < 15 here: truncation toward zero
  if (std::fabs(x - n - 0.5) < kHalfUlp) return std::log(c) - 0.12078223763524522;
  double lg;
  if (y < 1.5) {
    const double v = y - 1.0;
    const double num =
        -0.5772156649015329 +
        v * (-0.8017986934675778 +
             v * (0.2079812846119617 +
                  v * (0.7494577256954738 +
                       v * (0.36252537533106266 +
                            v * (0.05692342633165193 + v * 0.002126546376940967)))));
    const double den =
        1.0 + v * (2.8139668163177345 +
                   v * (2.9550965510668346 +
                        v * (1.4276752135116328 +
                             v * (0.31469269123782706 +
                                  v * (0.026724016735058816 + v * 0.0005124543681927987)))));
    lg = v * num / den;
  } else {
    const double v = y - 2.0;
    const double num =
        0.42278433509846713 +
        v * (0.9712118746069075 +
             v * (0.8058203645027399 +
                  v * (0.3098673634213962 +
                       v * (0.05678875296955259 +
                            v * (0.004410493669232917 + v * 9.627912858833401e-5)))));
    const double den =
        1.0 + v * (1.5344580849517535 +
                   v * (0.8949255863507323 +
                        v * (0.24611091348667924 +
                             v * (0.03194668377437606 +
                                  v * (0.0016767266689027731 + v * 2.1326962979603636e-5)))));
    lg = v * num / den;
  }
  return std::log(c) + lg;
}

int32_t zlgammaMV(int32_t p, double* out, double a) {
  *out = missing();
  const double g = a - (p - 1) / 2.0;
  if (g <= 0.0 || p <= 0) return 1;
  double sum = p * 0.25 * (p - 1) * kLnPi;
  double even = zlgamma(g);  // terms ln Gamma(g + k/2), k even
  if (even == -99.0) return 1;
  sum += even;
  if (p == 1) {
    *out = sum;
    return 0;
  }
  double odd = zlgamma(g + 0.5);  // k odd
  if (odd == -99.0) return 1;
  sum += odd;
  // ln Gamma(g + k/2) = ln Gamma(g + (k-2)/2) + ln(g + (k-2)/2).
  double arg = g;
  for (int32_t k = 2; k < p; ++k) {
    if (k % 2 == 0) {
      even += std::log(arg);
      sum += even;
    } else {
      odd += std::log(arg);
      sum += odd;
    }
    arg += 0.5;
  }
  *out = sum;
  return 0;
}

double zlbeta(double a, double b) {
  if (a <= 0.0 || b <= 0.0) return 99.0;
  if (a < b) {
    const double t = a;
    a = b;
    b = t;
  }
  const double s = a + b;
  // A subnormal shape lies below zlgamma's domain; its -99 marker must not be
  // taken for a value.
  const double lgb = zlgamma(b);
  if (lgb == -99.0) return 99.0;
  if (a < 15.0) return zlgamma(a) + lgb - zlgamma(s);
  // Stirling's series for ln Gamma(a) - ln Gamma(a + b), the leading terms
  // combined as (s - 1/2) ln(a/s) - b ln a + b.
  return (s - 0.5) * zln1px(-b / s) - b * std::log(a) + b + lgb + zlgbern(a) - zlgbern(s);
}

int32_t zlbetaMV(int32_t p, double* out, double a, double b) {
  const double half = (p - 1) / 2.0;
  if (a <= half || b <= half || p <= 0) return 1;
  if (p == 1) {
    *out = zlbeta(a, b);
    return 0;
  }
  double ga, gb, gs;
  if (zlgammaMV(p, &ga, a) != 0 || zlgammaMV(p, &gb, b) != 0 || zlgammaMV(p, &gs, a + b) != 0)
    return 1;
  *out = ga + gb - gs;
  return 0;
}

double zxmatan(double x) {
  if (std::fabs(x) > 0.1) return x - std::atan(x);
  const double t = x * x;
  return x * t *
         (2.3493704212828637 +
          t * (2.7858546371505435 + t * (0.7243488868906846 + t * 0.007414199328438176))) /
         (7.048111263848592 + t * (12.586430669759974 + t * (6.704285949637606 + t)));
}

}  // extern "C"
