// Archimedean generators, their inverses, the copula function and the
// derivative polynomials of the Gumbel and Frank families.
//
// The generators are evaluated through two smooth helpers,
//   em1x(x) = (e^x - 1)/x   and   l1px(x) = ln(1 + x)/x   (both 1 at x = 0),
// so that every formula keeps its relative accuracy when theta * (argument)
// is small, reaches the independence generator -ln u at theta = 0 without a
// division by zero, and never passes through subnormal numbers.  Where a
// value is close to 1 its logarithm is taken as log1p of a difference that
// is formed without cancellation.
#include "copula/archimedean.h"

#include <cmath>
#include <limits>

#include "numeric/variates.h"
#include "zok/log.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Below this magnitude the two-term series of em1x and l1px is exact in
// double precision (the next term is below x^2/6 < 2e-21).
constexpr double kSeriesCut = 1e-10;
constexpr double kMinNormal = 2.2250738585072014e-308;

// (e^x - 1)/x.
double em1x(double x) {
  if (x == 0.0) return 1.0;
  if (std::fabs(x) < kSeriesCut) return 1.0 + 0.5 * x;
  if (x == kInf) return kInf;
  if (x == -kInf) return 0.0;
  return std::expm1(x) / x;
}

// C(u) of the Clayton family on the log scale, for when a term u_i^-theta
// overflows (theta large, u_i small): with L = ln sum u_i^-theta,
// C = exp(-(L + ln(1 - (d - 1) e^-L)) / theta).
double clayton_log_scale(int32_t d, const double* u, double theta) {
  double top = -kInf;
  for (int32_t i = 0; i < d; ++i) {
    const double e = -theta * std::log(u[i]);
    if (e > top) top = e;
  }
  if (top == kInf) return 0.0;  // some u_i is 0
  double s = 0.0;
  for (int32_t i = 0; i < d; ++i) s += std::exp(-theta * std::log(u[i]) - top);
  const double L = top + std::log(s);
  return std::exp(-(L + std::log1p(-(d - 1) * std::exp(-L))) / theta);
}

}  // namespace

// ---- generators and inverses ---------------------------------------------

double gen_clayton(double theta, double u) {
  if (theta == 0.0) return -std::log(u);
  if (u == 0.0) return theta > 0.0 ? kInf : -1.0 / theta;
  const double l = std::log(u);
  if (l == 0.0) return 0.0;
  // (u^-theta - 1)/theta = -ln u * em1x(-theta ln u)
  return -l * em1x(-theta * l);
}

double gen_gumbel(double theta, double u) { return std::pow(-std::log(u), theta); }

double gen_frank(double theta, double u) {
  // (e^(-theta u) - 1)/(e^-theta - 1) = u em1x(-theta u)/em1x(-theta)
  const double den = em1x(-theta);
  const double ratio = u * em1x(-theta * u) / den;
  if (ratio > 0.5 && ratio < 2.0) {
    // ratio - 1 = (e^(-theta u) - e^-theta)/(e^-theta - 1)
    //           = -e^(-theta u) (1 - u) em1x(-theta (1 - u))/em1x(-theta)
    const double v = 1.0 - u;
    const double delta = -std::exp(-theta * u) * v * em1x(-theta * v) / den;
    return -std::log1p(delta);
  }
  // A ratio below the double range (theta very negative, u tiny) is taken
  // apart on the log scale.
  if (!(ratio >= kMinNormal)) return -(std::log(u) + std::log(em1x(-theta * u)) - std::log(den));
  return -std::log(ratio);
}

double invgen_clayton(double theta, double t) {
  if (theta == 0.0) return std::exp(-t);
  const double x = theta * t;
  if (x <= -1.0) return 0.0;  // past the end of the generator's range (theta < 0)
  if (std::fabs(x) < kSeriesCut) return std::exp(-t * (1.0 - 0.5 * x));
  return std::exp(-std::log1p(x) / theta);
}

double invgen_gumbel(double theta, double t) { return std::exp(-std::pow(t, 1.0 / theta)); }

double invgen_frank(double theta, double t) {
  if (theta == 0.0) return std::exp(-t);
  const double q = std::exp(-t);
  const double m = std::expm1(-theta);
  const double x = q * m;  // 1 - e^-t (1 - e^-theta) = 1 + x
  if (x < -0.5) {
    // 1 + x = (1 - e^-t) + e^(-t - theta): two positive terms, added on the
    // log scale so that e^-theta may underflow.
    const double a = std::log(-std::expm1(-t));
    const double b = -t - theta;
    const double hi = a > b ? a : b;
    const double lo = a > b ? b : a;
    return -(hi + std::log1p(std::exp(lo - hi))) / theta;
  }
  // -ln(1 + x)/theta = -q (m/theta) ln(1 + x)/x, with m/theta = -em1x(-theta).
  if (std::fabs(x) < kSeriesCut) return q * em1x(-theta) * (1.0 - 0.5 * x);
  return -std::log1p(x) / theta;
}

double dist_copula(int32_t family, int32_t d, const double* u, double theta) {
  double (*gen)(double, double);
  double (*inv)(double, double);
  switch (family) {
    case ARCH_CLAYTON:
      gen = gen_clayton;
      inv = invgen_clayton;
      break;
    case ARCH_GUMBEL:
      gen = gen_gumbel;
      inv = invgen_gumbel;
      break;
    case ARCH_FRANK:
      gen = gen_frank;
      inv = invgen_frank;
      break;
    default:
      return zvar_missing();
  }
  if (!u || d < 1) return zvar_missing();
  double t = 0.0;
  for (int32_t i = 0; i < d; ++i) t += gen(theta, u[i]);
  if (family == ARCH_CLAYTON && t == kInf && theta > 0.0) return clayton_log_scale(d, u, theta);
  return inv(theta, t);
}

// ---- polynomial algebra -----------------------------------------------------

void polymulti(const copula_poly* a, const copula_poly* b, copula_poly* c) {
  const int32_t da = a->degree;
  const int32_t db = b->degree;
  for (int32_t i = 0; i <= da + db; ++i) {
    double s = 0.0;
    const int32_t lo = i - db > 0 ? i - db : 0;
    const int32_t hi = da < i ? da : i;
    for (int32_t k = lo; k <= hi; ++k) s += a->coef[k] * b->coef[i - k];
    c->coef[i] = s;
  }
  c->degree = da + db;
}

void polyderiv(const copula_poly* a, copula_poly* b) {
  if (a->degree < 1) {
    b->degree = 0;
    b->coef[0] = 0.0;
    return;
  }
  const int32_t deg = a->degree - 1;
  for (int32_t i = 0; i <= deg; ++i) b->coef[i] = (i + 1) * a->coef[i + 1];
  b->degree = deg;
}

void polyadd(const copula_poly* a, const copula_poly* b, copula_poly* c) {
  const int32_t da = a->degree;
  const int32_t db = b->degree;
  const int32_t deg = da > db ? da : db;
  for (int32_t i = 0; i <= deg; ++i) {
    if (i <= da && i <= db)
      c->coef[i] = a->coef[i] + b->coef[i];
    else
      c->coef[i] = i <= da ? a->coef[i] : b->coef[i];
  }
  c->degree = deg;
}

double Horner(const double* coef, int32_t degree, double x) {
  if (degree < 0) return 0.0;
  double s = coef[degree];
  for (int32_t k = degree - 1; k >= 0; --k) s = s * x + coef[k];
  return s;
}

double Horner_deriv(const double* coef, int32_t degree, double x) {
  if (degree < 1) return 0.0;
  double s = degree * coef[degree];
  for (int32_t k = degree - 1; k >= 1; --k) s = s * x + k * coef[k];
  return s;
}

double getTaylor(const copula_poly* a, int32_t i) {
  if (i < 0 || i > a->degree) return 0.0;
  double sum = 0.0;
  for (int32_t k = i; k <= a->degree; ++k) {
    double e = a->coef[k];
    for (int32_t j = 1; j <= i; ++j) {
      e *= static_cast<double>(k - j + 1);
      e /= static_cast<double>(j);
    }
    sum += e;
  }
  return sum;
}

// ---- the Gumbel coefficient table -----------------------------------------

int32_t iteratePhi(int32_t count, int64_t* T, int64_t* scratch) {
  if (count < 1 || !T || !scratch) return ARCH_TABLE_REFUSED;
  if (count > GUMBEL_TABLE_MAX) {
    xpmlog(ARCH_MSG_GROUP, ARCH_MSG_TABLE, count, GUMBEL_TABLE_MAX);
    return ARCH_TABLE_REFUSED;
  }
  const int64_t n = count;
  const int64_t size = n * n;
  // The table is built whole here: entries a caller left unset must not
  // leak into the recursion.
  for (int64_t k = 0; k < size; ++k) T[k] = 0;
  T[0] = 1;
  for (int64_t k = 0; k < size; ++k) scratch[k] = T[k];
  auto at = [n](const int64_t* t, int64_t r, int64_t c) -> __int128 {
    return (r < 0 || c < 0) ? 0 : static_cast<__int128>(t[r * n + c]);
  };
  constexpr __int128 kMax = INT64_MAX;
  constexpr __int128 kMin = INT64_MIN;
  for (int64_t j = 1; j < n; ++j) {
    for (int64_t r = 0; r <= j; ++r) {
      for (int64_t c = 0; c <= j; ++c) {
        // Exact wide arithmetic; the count limit keeps every entry in range,
        // and a result that did not fit would be refused, never wrapped.
        const __int128 v = at(T, r - 1, c - 1) + j * at(T, r, c) - (r + 1) * at(T, r, c - 1);
        if (v > kMax || v < kMin) {
          for (int64_t k = 0; k < size; ++k) T[k] = 0;
          xpmlog(ARCH_MSG_GROUP, ARCH_MSG_TABLE, count, GUMBEL_TABLE_MAX);
          return ARCH_TABLE_REFUSED;
        }
        scratch[r * n + c] = static_cast<int64_t>(v);
      }
    }
    for (int64_t k = 0; k < size; ++k) T[k] = scratch[k];
  }
  return ARCH_OK;
}

int32_t define_gumbel_density1(int32_t d, copula_poly* A, const int64_t* T, double theta) {
  if (!A || !A->coef) return ARCH_TABLE_REFUSED;
  if (d < 1 || d > GUMBEL_TABLE_MAX || !T) {
    // A refused table must not pass for a polynomial.
    A->degree = 0;
    A->coef[0] = zvar_missing();
    if (A->deriv) A->deriv[0] = zvar_missing();
    return ARCH_TABLE_REFUSED;
  }
  const double alpha = 1.0 / theta;
  const int64_t n = d;
  A->degree = d - 1;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t* row = T + i * n;
    double s = 0.0;
    for (int64_t j = n - 1; j >= 0; --j)
      s += static_cast<double>(row[j]) * std::pow(alpha, static_cast<double>(j));
    A->coef[i] = s;
    if (A->deriv) {
      // The product j * T[i][j] is exact before its one rounding to double.
      double h = 0.0;
      for (int64_t j = n - 1; j >= 1; --j)
        h = h * alpha + static_cast<double>(static_cast<__int128>(j) * row[j]);
      A->deriv[i] = h;
    }
  }
  return ARCH_OK;
}

int32_t define_gumbel_density(int32_t d, copula_poly* A, double* scratch, double theta) {
  const double alpha = 1.0 / theta;
  A->degree = 0;
  A->coef[0] = 1.0;
  if (d < 2) return 0;
  const int64_t block = static_cast<int64_t>(d) + 1;
  copula_poly D{scratch, nullptr, 0};
  copula_poly P{scratch + block, nullptr, 0};
  copula_poly Q{scratch + 2 * block, nullptr, 0};
  double mx[2] = {0.0, -alpha};
  const copula_poly MX{mx, nullptr, 1};
  double lin[2];
  const copula_poly LIN{lin, nullptr, 1};
  for (int32_t i = 1; i < d; ++i) {
    polyderiv(A, &D);
    polymulti(&D, &MX, &P);
    lin[0] = i - alpha;
    lin[1] = alpha;
    polymulti(A, &LIN, &Q);
    polyadd(&P, &Q, A);
  }
  return 0;
}

int32_t define_frank_density(int32_t d, copula_poly* A, double* scratch, copula_poly* B) {
  A->degree = 1;
  A->coef[0] = -1.0;
  A->coef[1] = 1.0;
  double yy[3] = {0.0, 1.0, -1.0};  // y - y^2
  const copula_poly Y{yy, nullptr, 2};
  copula_poly D{scratch, nullptr, 0};
  for (int32_t i = 1; i < d; ++i) {
    polyderiv(A, &D);
    polymulti(&D, &Y, A);
  }
  B->degree = A->degree;
  for (int32_t i = 0; i <= A->degree; ++i) B->coef[i] = getTaylor(A, i);
  return 0;
}
