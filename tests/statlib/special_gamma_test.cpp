// Gamma-family special functions: the reference table
// tests/data/statlib_gamma.csv (written by tests/oracles/statlib_gamma.py
// with mpmath), the closed forms and symmetries, and the error markers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "special_reference.h"
#include "statlib/gamma.h"

namespace {

using statlib_test::load_table;
using statlib_test::rel_error;

constexpr double kPi = 3.141592653589793;

double digamma(double x) {
  double v;
  return zdigama(&v, x) == 0 ? v : NAN;
}
double trigamma(double x) {
  int32_t st;
  const double v = ztigama(&st, x);
  return st == 0 ? v : NAN;
}
double digammadiff(double a, double b) {
  double v;
  return zdigamadiff(&v, a, b) == 0 ? v : NAN;
}
double lgammamv(double p, double a) {
  double v;
  return zlgammaMV(static_cast<int32_t>(p), &v, a) == 0 ? v : NAN;
}

TEST(SpecialGamma, ReferenceTable) {
  struct Spec {
    std::function<double(double, double)> f;
    double tol;
    double floor;  // absolute scale near zeros of the function
  };
  const std::map<std::string, Spec> specs = {
      {"lgamma", {[](double x, double) { return zlgamma(x); }, 1e-14, 1.0}},
      {"lbeta", {[](double a, double b) { return zlbeta(a, b); }, 1e-14, 0.0}},
      {"digamma", {[](double x, double) { return digamma(x); }, 1e-13, 1e-3}},
      {"trigamma", {[](double x, double) { return trigamma(x); }, 1e-13, 0.0}},
      {"xmatan", {[](double x, double) { return zxmatan(x); }, 5e-14, 0.0}},
      {"digammadiff", {[](double a, double b) { return digammadiff(a, b); }, 1e-13, 0.0}},
      {"lgammamv", {[](double p, double a) { return lgammamv(p, a); }, 1e-14, 1.0}},
  };
  statlib_test::WorstErrors worst;
  const auto rows = load_table("statlib_gamma.csv");
  ASSERT_GT(rows.size(), 900u);
  for (const auto& r : rows) {
    auto it = specs.find(r.fn);
    ASSERT_NE(it, specs.end()) << r.fn;
    const double got = it->second.f(r.arg[0], r.arg[1]);
    const double err = rel_error(got, r.value, it->second.floor);
    worst.add(r.fn, err, r, got);
    EXPECT_LE(err, it->second.tol) << r.fn << "(" << r.arg[0] << ", " << r.arg[1] << ") line "
                                   << r.line << ": got " << got << " want " << r.value;
  }
  // lgamma is measured relative to max(|value|, 1): just below 1 the
  // reduction ln Gamma(x) = ln Gamma(x + 1) - ln x cancels, and the relative
  // error of values near the zero grows (2.6e-9 at 1 - 1e-7) while the
  // absolute error stays at 2e-16.  digamma is measured against
  // max(|value|, 1e-3): at its zero 1.46163... the result is accurate to
  // 1e-16 absolute only.
  worst.print("gamma family, relative error (lgamma: absolute below 1)");
}

TEST(SpecialGamma, ErrorMarkersAndPoles) {
  struct Case {
    const char* name;
    double x;
    bool digamma_pole;
    bool trigamma_pole;
  } cases[] = {
      {"zero", 0.0, true, true},
      {"-1", -1.0, true, true},
      {"within 1e-12 of -2", -2.0000000000001, true, true},
      {"tiny positive", 1e-13, true, true},
      {"-1e6, beyond what pi x resolves", -1e6, true, true},
      {"-2^52", -4503599627370496.0, true, true},
      {"-(2^53 + 2)", -9007199254740994.0, true, true},
      {"-2.5", -2.5, false, false},
      {"-1e6 + 0.25", -999999.75, false, false},
      {"0.5", 0.5, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double v = 123.0;
    EXPECT_EQ(zdigama(&v, c.x), c.digamma_pole ? 1 : 0);
    EXPECT_EQ(host_is_missing(v), c.digamma_pole);
    int32_t st = -7;
    const double t = ztigama(&st, c.x);
    EXPECT_EQ(st, c.trigamma_pole ? 1 : 0);
    if (c.trigamma_pole) {
      EXPECT_EQ(t, -1e35);
    }
  }
  for (double x : {0.0, -1.0, -0.5, 2.225073858507202e-308, 5e-324}) EXPECT_EQ(zlgamma(x), -99.0) << x;
  EXPECT_EQ(zlgamma(1.0), 0.0);
  EXPECT_EQ(zlgamma(2.0), 0.0);
  for (auto [a, b] : {std::pair{0.0, 1.0}, {1.0, 0.0}, {-1.0, 2.0}, {5e-324, 1.0}, {1.0, 1e-320}})
    EXPECT_EQ(zlbeta(a, b), 99.0) << a << ", " << b;
  // The asymptotic branch of the difference steps through the poles of the
  // smaller argument; both branches refuse them.
  for (auto [a, b] : {std::pair{-3.0, 25.0}, {25.0, -3.0}, {-3.0, 5.0}, {0.0, 900.0}}) {
    double v = 7.0;
    EXPECT_EQ(zdigamadiff(&v, a, b), 1) << a << ", " << b;
    EXPECT_EQ(v, 0.0);
  }
}

TEST(SpecialGamma, MultivariateForms) {
  double v = 5.0;
  EXPECT_EQ(zlgammaMV(0, &v, 3.0), 1);
  EXPECT_TRUE(host_is_missing(v));
  v = 5.0;
  EXPECT_EQ(zlgammaMV(4, &v, 1.5), 1);  // a <= (p - 1)/2
  EXPECT_TRUE(host_is_missing(v));
  v = 5.0;
  EXPECT_EQ(zlbetaMV(3, &v, 1.0, 4.0), 1);
  EXPECT_EQ(zlbetaMV(0, &v, 1.0, 4.0), 1);
  EXPECT_EQ(v, 5.0);  // untouched
  for (double a : {0.3, 2.5, 17.0}) {
    ASSERT_EQ(zlgammaMV(1, &v, a), 0);
    EXPECT_EQ(v, zlgamma(a));
    ASSERT_EQ(zlbetaMV(1, &v, a, 1.7), 0);
    EXPECT_EQ(v, zlbeta(a, 1.7));
  }
  // ln B_p is symmetric, and for p = 2 Gamma_2(a) = sqrt(pi) Gamma(a) Gamma(a - 1/2).
  double ab, ba;
  ASSERT_EQ(zlbetaMV(3, &ab, 2.2, 7.5), 0);
  ASSERT_EQ(zlbetaMV(3, &ba, 7.5, 2.2), 0);
  EXPECT_NEAR(ab, ba, 1e-14 * std::fabs(ab));
  ASSERT_EQ(zlgammaMV(2, &v, 3.25), 0);
  EXPECT_NEAR(v, 0.5 * std::log(kPi) + std::lgamma(3.25) + std::lgamma(2.75), 1e-14);
}

// Recurrences, reflections and the duplication formula, taken across the
// points where the algorithms change branch.
TEST(SpecialGamma, RecurrencesAndReflections) {
  for (double x : {0.25, 0.5, 0.99, 1.0, 1.5, 1.999, 2.0, 5.5, 13.9, 14.5, 14.99, 15.0, 19.0,
                   19.5, 19.99, 24.0, 24.5, 24.99, 30.0, 250.0}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(digamma(x + 1) - digamma(x), 1.0 / x, 1e-13 * (1.0 / x + std::fabs(digamma(x))));
    EXPECT_NEAR(trigamma(x) - trigamma(x + 1), 1.0 / (x * x), 2e-14 * trigamma(x));
    EXPECT_NEAR(zlgamma(x + 1) - zlgamma(x), std::log(x),
                1e-14 * (std::fabs(zlgamma(x)) + std::fabs(std::log(x)) + 1));
    // Legendre's duplication formula.
    EXPECT_NEAR(zlgamma(2 * x), zlgamma(x) + zlgamma(x + 0.5) + (2 * x - 1) * std::log(2.0) -
                                    0.5 * std::log(kPi),
                2e-14 * (std::fabs(zlgamma(2 * x)) + 1));
  }
  for (double x : {0.001, 0.1, 0.3, 0.45, 0.49, -0.3, -4.7, -1234.56}) {
    SCOPED_TRACE(x);
    const double cot = std::cos(kPi * x) / std::sin(kPi * x);
    EXPECT_NEAR(digamma(1 - x) - digamma(x), kPi * cot, 1e-13 * (std::fabs(kPi * cot) + 1));
    const double s = std::sin(kPi * x);
    EXPECT_NEAR(trigamma(1 - x) + trigamma(x), kPi * kPi / (s * s), 1e-13 * kPi * kPi / (s * s));
  }
  // Closed values: psi(-2.5) = psi(1/2) + 2 + 2/3 + 2/5, psi'(-1/2) = pi^2/2 + 4.
  const double psi_half = -0.5772156649015329 - 2 * std::log(2.0);
  EXPECT_NEAR(digamma(-2.5), psi_half + 2 + 2.0 / 3 + 0.4, 1e-14);
  EXPECT_NEAR(trigamma(-0.5), kPi * kPi / 2 + 4, 1e-13);
  EXPECT_NEAR(trigamma(-30.5), kPi * kPi - trigamma(31.5), 1e-13);
  EXPECT_NEAR(zlgamma(0.5), 0.5 * std::log(kPi), 1e-15);
  for (double a : {0.2, 3.0, 14.0, 16.0, 1e4}) {
    SCOPED_TRACE(a);
    for (double b : {0.3, 2.0, 40.0}) {
      EXPECT_EQ(zlbeta(a, b), zlbeta(b, a));
      EXPECT_NEAR(zlbeta(a, b + 1) - zlbeta(a, b), std::log(b / (a + b)),
                  1e-13 * (std::fabs(zlbeta(a, b)) + 1));
    }
    EXPECT_NEAR(zlbeta(a, 1.0), -std::log(a), 1e-14 * (std::fabs(std::log(a)) + 1));
  }
  // The difference of digamma values: 0 on the diagonal and odd under exchange.
  for (double a : {20.5, 33.0, 1e5}) {
    double v = 1.0;
    ASSERT_EQ(zdigamadiff(&v, a, a), 0);
    EXPECT_EQ(v, 0.0);
  }
  for (auto [a, b] : {std::pair{25.0, 300.0}, {0.7, 3.0}, {21.0, 1020.0}}) {
    EXPECT_EQ(digammadiff(a, b), -digammadiff(b, a));
  }
  // x - arctan x: both forms meet at |x| = 0.1, and the result is odd.
  const double below = std::nextafter(0.1, 0.0), above = std::nextafter(0.1, 1.0);
  EXPECT_NEAR(zxmatan(below), zxmatan(above), 2e-14 * zxmatan(0.1));
  EXPECT_EQ(zxmatan(-0.05), -zxmatan(0.05));
}

TEST(SpecialGamma, NaNArgumentsGiveNaN) {
  const double nan = NAN;
  double v;
  EXPECT_EQ(zdigama(&v, nan), 0);
  EXPECT_TRUE(std::isnan(v) && !host_is_missing(v));
  int32_t st = 9;
  EXPECT_TRUE(std::isnan(ztigama(&st, nan)));
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(std::isnan(zlgamma(nan)));
  EXPECT_TRUE(std::isnan(zlbeta(nan, 2.0)));
  EXPECT_TRUE(std::isnan(zxmatan(nan)));
  EXPECT_EQ(zlgammaMV(3, &v, nan), 0);
  EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(zdigamadiff(&v, nan, 30.0), 0);
  EXPECT_TRUE(std::isnan(v));
}

}  // namespace
