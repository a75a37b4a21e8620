// Incomplete gamma functions: zigamma and the log-scale gamma object against
// tests/data/statlib_incgamma.csv (written by tests/oracles/statlib_incgamma.py
// with mpmath), the chi-square wrappers, the closed forms and the object's
// request handling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "numeric/normal.h"
#include "special_reference.h"
#include "statlib/incomplete_gamma.h"

namespace {

using statlib_test::load_table;
using statlib_test::RefRow;
using statlib_test::rel_error;

zlog_distribution gamma_request(int32_t flags, double x, double a, double p = 0.0) {
  zlog_distribution r{};
  r.flags = flags;
  r.first = p;
  r.second = x;
  r.third = a;
  return r;
}

// Each method computes one tail and takes the other as its complement, which
// then has an absolute error of a few ulps of 1 and no relative accuracy of
// its own.  The computed tail is the upper one above max(a', 1), a' = a + 1
// for a < 1 (the shift), and in the far upper tail (x >= 100 a, a >= 1/2) of
// the log-scale object; for shapes from 1e9 up near the mean it is the
// smaller one (Wilson-Hilferty).
bool wilson_hilferty(double a, double x) {
  return a >= 1e9 && std::fabs(x - a) <= 0.7 * std::sqrt(a) + 0.02 * a;
}
bool computed_tail_is_upper(double a, double x, bool log_object, double p_value) {
  if (wilson_hilferty(a, x)) return p_value > 0.5;
  if (log_object && x / a >= 100 && a >= 0.5) return true;
  const double ap = a < 1 ? a + 1 : a;
  return !(x <= ap || x <= 1);
}

// Near the mean of a shape between about 1e5 and 1e9 the series and both
// fractions run out of terms and the log-scale object integrates
// t^(a-1) e^-t over [x, inf) on the log scale.  The driver's convergence test
// compares the logarithm ln Gamma(a, x), of order a ln a, relatively, which it
// meets after one or two halvings: the tail comes out to about 1e-8.
bool quadrature_region(double a, double x) {
  return a >= 1e5 && a < 1e9 && std::fabs(x - a) <= 10 * std::sqrt(a);
}

// The shifted upper tail amplifies the errors of its two terms (a few ulps,
// and about x ulps in e^-x) by their ratio, about x/a.
double cancellation_tolerance(double a, double x) {
  return std::max(10.0, x / a) * (1e-14 + 2e-16 * x);
}

// Relative tolerance of a computed tail.
//  - Wilson-Hilferty (a >= 1e9): the approximation itself is good to about
//    1e-10, and r^(1/3) - (1 - 1/(9a)) cancels to sqrt(a) ulps.
//  - The shifted upper tail Q(a, x) = Q(a + 1, x) - x^a e^-x / Gamma(a + 1)
//    (a < 1, x above a + 1) cancels by the ratio of the two terms, about x/a.
//  - Elsewhere 1e-13, plus a few ulps of the largest term of the exponent
//    (a - 1) ln x - x - ln Gamma(a) of the prefactor for large a and x.
double incgamma_tolerance(double a, double x, bool upper) {
  if (wilson_hilferty(a, x)) return 5e-10 + 5e-16 * std::sqrt(a);
  if (upper && a < 1.0 && x > a + 1.0) return 2.0 * cancellation_tolerance(a, x);
  return 1e-13 + 1e-16 * (x + a * std::fabs(std::log(x)));
}

TEST(SpecialIncompleteGamma, ReferenceTable) {
  statlib_test::WorstErrors worst;
  const auto rows = load_table("statlib_incgamma.csv");
  ASSERT_GT(rows.size(), 1000u);
  std::map<std::pair<double, double>, double> p_of;  // P(a, x) from the table
  for (const auto& r : rows)
    if (r.fn == "P" || r.fn == "lnP") p_of[{r.arg[0], r.arg[1]}] = r.fn == "P" ? r.value : std::exp(r.value);
  for (const auto& r : rows) {
    const double a = r.arg[0], x = r.arg[1];
    if (r.fn == "quantile") {
      const double p = x;
      zlog_distribution req = gamma_request(ZLOG_QUANTILE, 0.0, a, p);
      ASSERT_EQ(zloggam(&req), 0) << "line " << r.line;
      const double err = rel_error(req.second, r.value);
      worst.add(r.fn, err, r, req.second);
      EXPECT_LE(err, 1e-9) << "quantile(" << a << ", " << p << ") line " << r.line;
      continue;
    }
    const bool log_row = r.fn == "lnP" || r.fn == "lnQ";
    const bool upper = r.fn == "Q" || r.fn == "lnQ";
    double got;
    if (log_row) {
      zlog_distribution req = gamma_request(ZLOG_PROBABILITY, x, a);
      ASSERT_EQ(zloggam(&req), 0) << "line " << r.line;
      EXPECT_EQ(req.third, a);  // the shape is restored
      got = upper ? req.log_q : req.log_p;
    } else {
      double P, Q, d;
      ASSERT_EQ(zigamma(&P, &Q, &d, x, a), 0) << "line " << r.line;
      got = upper ? Q : P;
    }
    const bool complement = computed_tail_is_upper(a, x, log_row, p_of[{a, x}]) != upper;
    double err, tol;
    std::string name = r.fn;
    if (complement) {
      // Absolute error of the probability.
      err = log_row ? std::fabs(got - r.value) * std::exp(r.value) : std::fabs(got - r.value);
      tol = wilson_hilferty(a, x) ? incgamma_tolerance(a, x, upper) : 1e-13;
      name += " (complement, absolute)";
    } else {
      // Relative error of the probability: for ln P that is |error of ln P|;
      // past |ln P| = 1 (P below e^-1) the relative error of ln P itself.
      err = log_row ? rel_error(got, r.value, 1.0) : rel_error(got, r.value, 1e-300);
      tol = incgamma_tolerance(a, x, upper);
      if (wilson_hilferty(a, x))
        name += " (Wilson-Hilferty)";
      else if (upper && a < 1.0 && x > a + 1.0)
        name += " (shifted, cancelling)";
      else if (x + a * std::fabs(std::log(x)) > 1000)
        name += " (exponent above 1000)";
    }
    if (log_row && quadrature_region(a, x)) {
      name = r.fn + " (quadrature near the mean)";
      tol = 2e-8;
    }
    worst.add(name, err, r, got);
    EXPECT_LE(err, tol) << r.fn << "(" << a << ", " << x << ") line " << r.line << ": got " << got
                        << " want " << r.value;
  }
  worst.print("incomplete gamma (lnP, lnQ: the error of P, or of ln P below e^-1)");
}

TEST(SpecialIncompleteGamma, ClosedForms) {
  for (double x : {1e-8, 0.01, 0.5, 1.0, 3.0, 10.0, 30.0, 700.0}) {
    SCOPED_TRACE(x);
    double P, Q, d;
    // a = 1: the exponential distribution.
    ASSERT_EQ(zigamma(&P, &Q, &d, x, 1.0), 0);
    EXPECT_NEAR(P, -std::expm1(-x), 5e-15 * P);
    EXPECT_NEAR(Q, std::exp(-x), 2e-15 * std::exp(-x));
    EXPECT_NEAR(d, std::exp(-x), 1e-15 * std::exp(-x));
    // a = 1/2, the shifted path: P = erf(sqrt x).
    ASSERT_EQ(zigamma(&P, &Q, &d, x, 0.5), 0);
    EXPECT_NEAR(P, std::erf(std::sqrt(x)), 1e-14 * P);
    EXPECT_NEAR(Q, std::erfc(std::sqrt(x)),
                cancellation_tolerance(0.5, x) * std::erfc(std::sqrt(x)));
    EXPECT_NEAR(d, std::exp(-x) / std::sqrt(3.141592653589793 * x), 2e-16 * std::max(10.0, x) * d);
    // Chi-square with 2 degrees of freedom: Q = e^(-x/2); with 1: erfc(sqrt(x/2)).
    EXPECT_NEAR(zpgx2(2, x), std::exp(-x / 2), 2e-15 * std::exp(-x / 2));
    EXPECT_NEAR(zpgx2f(x, 2.0), std::exp(-x / 2), 2e-15 * std::exp(-x / 2));
    const double q1 = std::erfc(std::sqrt(x / 2));
    EXPECT_NEAR(zpgx2DF1(x), q1, cancellation_tolerance(0.5, x / 2) * q1);
    EXPECT_EQ(zpgx2(1, x), zpgx2DF1(x));
  }
  // P(a, x) = P(a + 1, x) + x^a e^-x / Gamma(a + 1) across the shift at 1.
  for (double a : {0.3, 0.999, 1.0, 2.5}) {
    for (double x : {0.2, 1.3, 4.0}) {
      double p0, q0, d0, p1, q1, d1;
      ASSERT_EQ(zigamma(&p0, &q0, &d0, x, a), 0);
      ASSERT_EQ(zigamma(&p1, &q1, &d1, x, a + 1), 0);
      EXPECT_NEAR(p0, p1 + d1, 1e-14) << a << ", " << x;
      EXPECT_NEAR(d1, d0 * x / a, 1e-15) << a << ", " << x;
    }
  }
}

TEST(SpecialIncompleteGamma, EdgesAndFailures) {
  const uint64_t kMissing = 0xFFFFFE0000000000ull;
  double P, Q, d;
  ASSERT_EQ(zigamma(&P, &Q, &d, 0.0, 1.0), 0);
  EXPECT_EQ(P, 0.0);
  EXPECT_EQ(Q, 1.0);
  EXPECT_EQ(d, 1.0);
  ASSERT_EQ(zigamma(&P, &Q, &d, 0.0, 2.5), 0);
  EXPECT_EQ(d, 0.0);
  ASSERT_EQ(zigamma(&P, &Q, &d, 3.0, 0.0), 0);
  EXPECT_EQ(P, 1.0);
  EXPECT_EQ(Q, 0.0);
  for (auto [x, a] : {std::pair{-1.0, 2.0}, {1.0, -0.5}}) {
    EXPECT_EQ(zigamma(&P, &Q, &d, x, a), 1);
    EXPECT_EQ(P, -2.0);
    EXPECT_EQ(Q, -2.0);
    EXPECT_EQ(d, 0.0);
  }
  // Just below the mean of a shape between about 1e5 and 1e9 the series does
  // not settle within 2000 terms (nor just above it the fraction within
  // 1000 steps): a reported failure.
  EXPECT_EQ(zigamma(&P, &Q, &d, 1e8 - 1e4, 1e8), 1);
  EXPECT_EQ(zigamma(&P, &Q, &d, 1e6 + 100, 1e6), 1);
  double m;
  m = zpgx2(2, -1.0);
  EXPECT_EQ(std::memcmp(&m, &kMissing, 8), 0);
  m = zpgx2(200000000, 199980000.0);
  EXPECT_EQ(std::memcmp(&m, &kMissing, 8), 0);
  EXPECT_EQ(zpgx2DF1(0.0), 1.0);
  EXPECT_EQ(zpgx2DF1(-3.0), 1.0);
  // NaN passes the guards and comes out as NaN, not as a failure.
  ASSERT_EQ(zigamma(&P, &Q, &d, NAN, 2.0), 0);
  EXPECT_TRUE(std::isnan(P) && std::isnan(Q));
  ASSERT_EQ(zigamma(&P, &Q, &d, 3.0, NAN), 0);
  EXPECT_TRUE(std::isnan(P) && std::isnan(Q));
  // Large shapes: the Wilson-Hilferty region, and the fractions on each side.
  const double a = 2e9;
  ASSERT_EQ(zigamma(&P, &Q, &d, a + std::sqrt(a), a), 0);
  EXPECT_NEAR(Q, 0.15865525393145707, 3e-5);  // 1 - Phi(1) to order 1/sqrt(a)
  ASSERT_EQ(zigamma(&P, &Q, &d, 0.5 * a, a), 0);
  EXPECT_EQ(P, 0.0);
  ASSERT_EQ(zigamma(&P, &Q, &d, 2 * a, a), 0);
  EXPECT_EQ(Q, 0.0);
}

TEST(SpecialIncompleteGamma, LogObjectRequests) {
  struct Case {
    const char* name;
    int32_t flags;
    int32_t status;
    bool probability, density;
  } cases[] = {
      {"flags 0", 0, 1, false, false},
      {"flags 8", 8, 1, false, false},
      {"flags 9", 9, 1, false, false},
      {"probability", 1, 0, true, false},
      {"density", 2, 0, false, true},
      {"both", 3, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zlog_distribution r = gamma_request(c.flags, 2.0, 3.0);
    r.log_p = r.log_q = r.log_density = 42.0;
    EXPECT_EQ(zloggam(&r), c.status);
    EXPECT_EQ(r.log_p != 42.0, c.probability);
    EXPECT_EQ(r.log_density != 42.0, c.probability || c.density);
    if (c.density) {
      EXPECT_NEAR(r.log_density, 2 * std::log(2.0) - 2 - std::log(2.0), 1e-15);
    }
  }
  // Flag 4 runs the quantile alone: the probabilities it leaves belong to x.
  zlog_distribution q = gamma_request(7, 0.0, 1.0, 0.5);
  ASSERT_EQ(zloggam(&q), 0);
  EXPECT_NEAR(q.second, std::log(2.0), 1e-7 * std::log(2.0));
  EXPECT_NEAR(q.log_p, std::log(-std::expm1(-q.second)), 1e-13);
  // At x = 0: the limits, then a density request's missing value.
  zlog_distribution z = gamma_request(1, 0.0, 0.5);
  ASSERT_EQ(zloggam(&z), 0);
  EXPECT_EQ(z.log_p, -1.7976931348623157e308);
  EXPECT_EQ(z.log_q, 0.0);
  EXPECT_EQ(z.log_density, 1.7976931348623157e308);
  z.flags = 3;
  ASSERT_EQ(zloggam(&z), 0);
  EXPECT_TRUE(host_is_missing(z.log_density));
  // The tolerance and the floor are raised.
  EXPECT_EQ(z.gamma.tolerance, 8.881784197001256e-16);
  EXPECT_GT(z.gamma.floor, 0.0);
}

TEST(SpecialIncompleteGamma, LogObjectMethods) {
  struct Case {
    const char* name;
    double x, a;
    int32_t method;  // the asymptotic and quadrature methods leave the code as it was
  } cases[] = {
      {"series", 2.0, 5.0, 0},
      {"upper fraction", 9.0, 5.0, 3},
      {"shifted series", 0.3, 0.4, 0},
      {"Wilson-Hilferty", 2e9 + 4e4, 2e9, 2},
      {"lower fraction, huge shape", 1.8e9, 2e9, 4},
      {"upper fraction, huge shape", 2.1e9, 2e9, 3},
      {"series gives way to the lower fraction", 3e7 - 2e4, 3e7, 4},
      {"asymptotic (the code stays -1)", 600.0, 2.5, -1},
      {"quadrature where the upper fraction fails (zigamma fails there)", 1e6 + 100, 1e6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zlog_distribution r = gamma_request(1, c.x, c.a);
    r.gamma.method = -1;
    ASSERT_EQ(zloggam(&r), 0);
    EXPECT_EQ(r.gamma.method, c.method);
    EXPECT_EQ(r.third, c.a);
    EXPECT_LE(r.log_p, 0.0);
    EXPECT_LE(r.log_q, 0.0);
    EXPECT_NEAR(std::exp(r.log_p) + std::exp(r.log_q), 1.0, 1e-14);
  }
}

TEST(SpecialIncompleteGamma, QuantileRefusals) {
  struct Case {
    double p, a;
  } cases[] = {{0.0, 2.0}, {-0.1, 2.0}, {1.0 - 1e-9, 2.0}, {1.0, 2.0}, {1.5, 2.0},
               {NAN, 2.0}, {0.5, 1e-10}, {0.5, NAN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    zlog_distribution r = gamma_request(4, 17.0, c.a, c.p);
    EXPECT_EQ(zloggam(&r), 1);
  }
}

}  // namespace
