// Incomplete beta function, beta and t quantiles and the log-scale beta
// object against tests/data/statlib_incbeta.csv (written by
// tests/oracles/statlib_incbeta.py with mpmath), the closed forms and
// symmetries, the object's request handling and the mended behaviours.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "special_reference.h"
#include "statlib/incomplete_beta.h"

namespace {

using statlib_test::load_table;
using statlib_test::rel_error;

constexpr double kPi = 3.141592653589793;

zlog_distribution beta_request(int32_t flags, double x, double a, double b, double p = 0.0) {
  zlog_distribution r{};
  r.flags = flags;
  r.first = x;
  r.second = a;
  r.third = b;
  r.beta.p = p;
  return r;
}

// The fraction runs on the tail away from the mean: the upper one when x
// lies more than two standard deviations above the mean or above
// (a + 3)/(a + b + 6); the other tail is its complement.
bool computed_tail_is_upper(double x, double a, double b) {
  const double s = a + b;
  return x * s > a + 2 * std::sqrt(a * b / (s + 1)) || x * s + 6 * x > a + 3;
}

// Both shapes beyond about 5e5: the fraction does not settle in 399 steps and
// zibeta falls back on Paulson's approximation, the log-scale object on the
// integration of the tail that holds the mean.
bool large_shapes(double a, double b) { return a >= 5e5 && b >= 5e5; }

// The prefactor's exponent (a-1) ln x + (b-1) ln(1-x) - ln B(a, b) has terms
// of order (a + b) ln(a + b) (in ln B's Stirling form) that cancel; it carries
// a few ulps of them.
double beta_tolerance(double a, double b) {
  const double s = a + b;
  return 1e-13 + 1e-16 * s * std::log(std::max(s, 1.0));
}

TEST(SpecialIncompleteBeta, ReferenceTable) {
  statlib_test::WorstErrors worst;
  const auto rows = load_table("statlib_incbeta.csv");
  ASSERT_GT(rows.size(), 2500u);
  int probin_failures = 0;
  for (const auto& r : rows) {
    const double x = r.arg[0], a = r.arg[1], b = r.arg[2];
    std::string name = r.fn;
    double got, err, tol;
    if (r.fn == "I" || r.fn == "Ic") {
      double I, d;
      ASSERT_EQ(zibeta(&I, &d, x, a, b), 0) << "line " << r.line;
      const bool upper = r.fn == "Ic";
      got = upper ? 1.0 - I : I;
      if (large_shapes(a, b)) {
        name += " (Paulson)";
        err = std::fabs(got - r.value);  // an approximation of absolute accuracy
        tol = 1e-8;
      } else if (upper || computed_tail_is_upper(x, a, b)) {
        // zibeta returns I only: an upper tail it computed comes back as
        // 1 - I', and 1 - I is all a caller can form of the upper tail.
        name += " (complement, absolute)";
        err = std::fabs(got - r.value);
        tol = beta_tolerance(a, b);
      } else {
        err = rel_error(got, r.value, 1e-300);
        tol = beta_tolerance(a, b);
      }
      if (a + b > 1000) name += " (shapes above 1000)";
    } else if (r.fn == "lnP" || r.fn == "lnQ") {
      zlog_distribution req = beta_request(ZLOG_PROBABILITY, x, a, b);
      ASSERT_EQ(zlogbet(&req), 0) << "line " << r.line;
      EXPECT_EQ(req.first, x);
      EXPECT_EQ(req.second, a);
      const bool upper = r.fn == "lnQ";
      got = upper ? req.log_q : req.log_p;
      const bool complement = large_shapes(a, b) ? (x < a / (a + b)) == upper  // integration
                                                 : computed_tail_is_upper(x, a, b) != upper;
      if (complement) {
        name += " (complement, absolute)";
        err = std::fabs(got - r.value) * std::exp(r.value);
      } else {
        err = rel_error(got, r.value, 1.0);
      }
      tol = beta_tolerance(a, b);
      if (large_shapes(a, b)) {
        // The integration's stopping test is relative to ln(tail), about 1:
        // the result settles to some 1e-8.
        name = r.fn + " (integration)";
        tol = 1e-7;
      }
      else if (a + b > 1000)
        name += " (shapes above 1000)";
    } else if (r.fn == "betaq") {
      const double p = x;
      got = -5;
      const int32_t st = zprobin(&got, p, a, b);
      err = rel_error(got, r.value);
      tol = 1e-9;
      if (st != 0) {
        // With a shape below 1 the search steps by Newton's method from the
        // normal approximation; a start far above a tiny quantile is halved
        // step by step and 30 steps do not reach it.  A reported failure.
        EXPECT_LT(std::min(a, b), 1.0) << "line " << r.line;
        EXPECT_EQ(got, -1.0);
        ++probin_failures;
        err = 0;
      }
      zlog_distribution req = beta_request(ZLOG_QUANTILE, 0.0, a, b, p);
      if (r.value > 0.999999999999889 || r.value < 2.225073858507202e-293) {
        // Beyond the object's search bounds: refused by the bounds check.
        EXPECT_EQ(zlogbet(&req), 1) << "line " << r.line;
        continue;
      }
      ASSERT_EQ(zlogbet(&req), 0) << "line " << r.line;
      const double err2 = rel_error(req.first, r.value);
      worst.add("log object quantile", err2, r, req.first);
      EXPECT_LE(err2, tol) << "zlogbet quantile(" << p << ", " << a << ", " << b << ") line "
                           << r.line;
    } else if (r.fn == "tq") {
      const double p = x;
      got = -5;
      EXPECT_EQ(zqt(&got, p, a), 0) << "line " << r.line;
      err = rel_error(got, r.value);
      tol = 1e-9;
      if (std::fabs(p - 0.5) < 0.001) name += " (near the median)";
    } else {
      ADD_FAILURE() << r.fn;
      continue;
    }
    worst.add(name, err, r, got);
    EXPECT_LE(err, tol) << r.fn << "(" << x << ", " << a << ", " << b << ") line " << r.line
                        << ": got " << got << " want " << r.value;
  }
  worst.print("incomplete beta and quantiles (lnP, lnQ: the error of P, or of ln P below e^-1)");
  std::printf("[ worst    ]   betaq: zprobin reports failure on %d rows (shapes below 1)\n",
              probin_failures);
  EXPECT_LE(probin_failures, 2);
}

}  // namespace

namespace {

TEST(SpecialIncompleteBeta, ClosedFormsAndEdges) {
  double I = 7, d = 7;
  for (double a : {0.3, 2.0, 77.0, 1e4}) {
    ASSERT_EQ(zibeta(&I, &d, 0.5, a, a), 0);
    EXPECT_NEAR(I, 0.5, beta_tolerance(a, a)) << a;
  }
  // Dyadic points, whose complements 1 - x are exact.
  for (double x : {0x1p-30, 0.0625, 0.4375, 0.9375, 1 - 0x1p-30}) {
    SCOPED_TRACE(x);
    for (double b : {0.2, 1.0, 3.5, 40.0}) {
      // a = 1: I = 1 - (1 - x)^b.
      ASSERT_EQ(zibeta(&I, &d, x, 1.0, b), 0);
      const double want = -std::expm1(b * std::log1p(-x));
      EXPECT_NEAR(I, want, 1e-14 * std::max(want, 1e-2)) << b;
      EXPECT_NEAR(d, b * std::pow(1 - x, b - 1), 1e-13 * d) << b;
    }
    // a = b = 1/2 (both shifted): the arcsine law.
    ASSERT_EQ(zibeta(&I, &d, x, 0.5, 0.5), 0);
    const double want = 2 / kPi * std::atan2(std::sqrt(x), std::sqrt(1 - x));
    EXPECT_NEAR(I, want, 1e-14 * std::max(want, 1e-2));
    // Exchange symmetry I_x(a, b) = 1 - I_(1-x)(b, a).
    double J, e;
    ASSERT_EQ(zibeta(&I, &d, x, 2.5, 0.7), 0);
    ASSERT_EQ(zibeta(&J, &e, 1 - x, 0.7, 2.5), 0);
    EXPECT_NEAR(I + J, 1.0, 1e-14);
    EXPECT_NEAR(d, e, 1e-13 * d);
  }
  // The ends and the domain.
  for (double x : {0.0, 1.0}) {
    I = d = 7;
    ASSERT_EQ(zibeta(&I, &d, x, 2.0, 3.0), 0);
    EXPECT_EQ(I, x);
    EXPECT_EQ(d, 0.0);
  }
  I = d = 7;
  EXPECT_EQ(zibeta(&I, &d, 0.5, 9007199254740994.0, 3.0), 1);
  EXPECT_EQ(zibeta(&I, &d, 0.5, 3.0, 9007199254740994.0), 1);
  EXPECT_EQ(I, 7.0);  // nothing written
  EXPECT_EQ(d, 7.0);
  for (auto [x, a, b] : {std::tuple{1.5, 2.0, 2.0}, {-0.1, 2.0, 2.0}, {0.5, 0.0, 2.0}, {0.5, 2.0, -1.0}}) {
    EXPECT_EQ(zibeta(&I, &d, x, a, b), -1);
    EXPECT_EQ(I, -1.0);
    EXPECT_EQ(d, 0.0);
  }
  // A density below e^-708: the probability is exactly 0 or 1.
  ASSERT_EQ(zibeta(&I, &d, 0.3, 1e4, 1e4), 0);
  EXPECT_EQ(I, 0.0);
  EXPECT_EQ(d, 0.0);
  ASSERT_EQ(zibeta(&I, &d, 0.7, 1e4, 1e4), 0);
  EXPECT_EQ(I, 1.0);
  // NaN passes and comes out as NaN.
  ASSERT_EQ(zibeta(&I, &d, NAN, 2.0, 3.0), 0);
  EXPECT_TRUE(std::isnan(I));
  // Log density.
  double l = 5;
  ASSERT_EQ(zldnbet(&l, 0.0, 1.0, 4.0), 0);
  EXPECT_NEAR(l, std::log(4.0), 1e-15);
  ASSERT_EQ(zldnbet(&l, 1.0, 3.0, 1.0), 0);
  EXPECT_NEAR(l, std::log(3.0), 1e-15);
  ASSERT_EQ(zldnbet(&l, 0.0, 2.0, 4.0), 0);
  EXPECT_TRUE(host_is_missing(l));
  ASSERT_EQ(zldnbet(&l, 1.0, 2.0, 4.0), 0);
  EXPECT_TRUE(host_is_missing(l));
  ASSERT_EQ(zldnbet(&l, 0.25, 2.0, 2.0), 0);
  EXPECT_NEAR(l, std::log(6 * 0.25 * 0.75), 1e-15);
  EXPECT_EQ(zldnbet(&l, 1.2, 2.0, 2.0), 1);
  EXPECT_EQ(zldnbet(&l, 0.5, 0.0, 2.0), 1);
}

TEST(SpecialIncompleteBeta, BetaQuantile) {
  double x = 3;
  for (double a : {0.4, 1.0, 6.0, 250.0}) {
    ASSERT_EQ(zprobin(&x, 0.5, a, a), 0);
    EXPECT_NEAR(x, 0.5, 1e-9) << a;
    zlog_distribution r = beta_request(ZLOG_QUANTILE, 0.0, a, a, 0.5);
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_NEAR(r.first, 0.5, 1e-9) << a;
  }
  // The upper quantile of (a, b) is the complement of the lower one of (b, a).
  for (auto [a, b] : {std::pair{2.0, 5.0}, {0.7, 3.0}, {30.0, 12.0}}) {
    double up, down;
    ASSERT_EQ(zprobin(&up, 0.9, a, b), 0);
    ASSERT_EQ(zprobin(&down, 0.1, b, a), 0);
    EXPECT_NEAR(up, 1 - down, 1e-12);
  }
  ASSERT_EQ(zprobin(&x, 0.0, 2.0, 3.0), 0);
  EXPECT_EQ(x, 0.0);
  ASSERT_EQ(zprobin(&x, 1.0, 2.0, 3.0), 0);
  EXPECT_EQ(x, 1.0);
  // Outside [0, 1] and NaN: refused, *x untouched.
  for (double p : {-0.1, 1.1, double(NAN)}) {
    x = 3;
    EXPECT_EQ(zprobin(&x, p, 2.0, 3.0), 1) << p;
    EXPECT_EQ(x, 3.0);
  }
  x = 3;
  EXPECT_EQ(zprobin(&x, 0.3, NAN, 3.0), 1);
  // A quantile beyond the object's upper search bound is refused.
  zlog_distribution r = beta_request(ZLOG_QUANTILE, 0.0, 0.5, 0.5, 1 - 1e-15);
  EXPECT_EQ(zlogbet(&r), 1);
  for (double p : {-0.1, 1.1, double(NAN)}) {
    zlog_distribution q = beta_request(ZLOG_QUANTILE, 0.0, 2.0, 3.0, p);
    EXPECT_EQ(zlogbet(&q), 1) << p;
  }
  zlog_distribution q = beta_request(ZLOG_QUANTILE, 0.0, 2.0, 3.0, 1.0);
  ASSERT_EQ(zlogbet(&q), 0);
  EXPECT_EQ(q.first, 1.0);
}

TEST(SpecialIncompleteBeta, TQuantile) {
  double t = 5;
  ASSERT_EQ(zqt(&t, 0.975, 1e6), 0);
  const double z = 1.959963984540054;  // the normal quantile, and its 1/nu term
  EXPECT_NEAR(t, z + (z * z * z + z) / 4e6, 1e-9);
  for (double df : {0.5, 1.0, 7.0, 1e5}) {
    ASSERT_EQ(zqt(&t, 0.5, df), 0);
    EXPECT_EQ(t, 0.0) << df;
  }
  // nu = 1 (Cauchy): tan(pi (p - 1/2)); nu = 2: (2p - 1)/sqrt(2p(1 - p)).  Near the
  // median these check the t^5 term of the series, of relative size 1e-11
  // there.  Dyadic p, so that 1 - p is exact.
  for (double p : {0x1p-30, 0.015625, 0.40625, 0.4991, 0.49999, 0.5004, 0.5009, 0.9296875}) {
    SCOPED_TRACE(p);
    ASSERT_EQ(zqt(&t, p, 1.0), 0);
    // p - 1/2 is exact beside the median, p itself far from it.
    const double cauchy = p < 0.25 ? -1 / std::tan(kPi * p) : std::tan(kPi * (p - 0.5));
    EXPECT_NEAR(t, cauchy, 1e-13 * std::fabs(cauchy));
    ASSERT_EQ(zqt(&t, p, 2.0), 0);
    const double two = (2 * p - 1) / std::sqrt(2 * p * (1 - p));
    EXPECT_NEAR(t, two, 1e-13 * std::fabs(two));
    // Odd symmetry.
    double u;
    ASSERT_EQ(zqt(&u, 1 - p, 9.5), 0);
    ASSERT_EQ(zqt(&t, p, 9.5), 0);
    EXPECT_NEAR(t, -u, 1e-9 * std::fabs(u));
  }
  // Refusals: p outside (0, 1), df <= 0, NaN, infinite df (the near-median
  // iteration has a step limit and never hangs).
  struct Case {
    double p, df;
  } cases[] = {{0.0, 5.0},  {1.0, 5.0},      {-0.5, 5.0},      {0.5, 0.0},
               {NAN, 5.0},  {0.3, NAN},      {0.5005, INFINITY}, {0.7, INFINITY}, {0.2, -3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p << ", " << c.df);
    t = 5;
    EXPECT_EQ(zqt(&t, c.p, c.df), 1);
  }
}

TEST(SpecialIncompleteBeta, LogObjectRequests) {
  // Flags 0 ask for the log probabilities and are written back as 1.
  zlog_distribution r = beta_request(0, 0.3, 2.0, 3.0);
  ASSERT_EQ(zlogbet(&r), 0);
  EXPECT_EQ(r.flags, 1);
  EXPECT_NEAR(r.log_p, std::log(1 - 0.7 * 0.7 * 0.7 * (1 + 3 * 0.3)), 1e-14);
  EXPECT_EQ(r.first, 0.3);  // restored
  // Exactly one request runs, the first of 1, 4, 2; bits above 7 are ignored.
  struct Case {
    int32_t flags;
    bool probability, quantile, density;
  } cases[] = {{1, true, false, false},  {2, false, false, true}, {3, true, false, false},
               {4, false, true, false},  {6, false, true, false}, {7, true, false, false},
               {8, false, false, false}, {9, true, false, false}, {10, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    zlog_distribution q = beta_request(c.flags, 0.3, 2.0, 3.0, 0.6);
    q.log_p = q.log_q = q.log_density = 42;
    ASSERT_EQ(zlogbet(&q), 0);
    EXPECT_EQ(q.flags, c.flags);
    EXPECT_EQ(q.log_p != 42, c.probability || c.quantile);
    EXPECT_EQ(q.first != 0.3, c.quantile);
    if (c.density) {
      EXPECT_NEAR(q.log_density, std::log(12 * 0.3 * 0.49), 1e-14);
    }
    if (!c.probability && !c.quantile && !c.density) {
      EXPECT_EQ(q.log_density, 42.0);
    }
  }
  // Shapes and arguments out of range.
  for (auto [x, a, b] : {std::tuple{0.3, 0.0, 1.0}, {0.3, 1.0, -2.0}, {1.3, 1.0, 2.0}, {-0.3, 1.0, 2.0}}) {
    zlog_distribution q = beta_request(1, x, a, b);
    EXPECT_EQ(zlogbet(&q), 1);
  }
}

TEST(SpecialIncompleteBeta, LogObjectEndsAndNonConvergence) {
  // At the ends the probabilities take their limits (-DBL_MAX for ln 0)
  // where the density is finite there; elsewhere the ends are refused.
  constexpr double kDMax = 1.7976931348623157e308;
  zlog_distribution r = beta_request(1, 0.0, 1.0, 4.0);
  ASSERT_EQ(zlogbet(&r), 0);
  EXPECT_EQ(r.log_p, -kDMax);
  EXPECT_EQ(r.log_q, 0.0);
  EXPECT_NEAR(r.log_density, std::log(4.0), 1e-15);
  r = beta_request(1, 1.0, 3.0, 1.0);
  ASSERT_EQ(zlogbet(&r), 0);
  EXPECT_EQ(r.log_p, 0.0);
  EXPECT_EQ(r.log_q, -kDMax);
  EXPECT_NEAR(r.log_density, std::log(3.0), 1e-15);
  r = beta_request(1, 0.0, 2.0, 4.0);
  EXPECT_EQ(zlogbet(&r), 1);
  r = beta_request(1, 1.0, 2.0, 4.0);
  EXPECT_EQ(zlogbet(&r), 1);
  // Shapes beyond about 5e5: the fraction does not settle in 399 steps; the
  // object integrates instead of keeping the last convergent.
  r = beta_request(1, 0.5, 2e6, 2e6);
  ASSERT_EQ(zlogbet(&r), 0);
  EXPECT_NEAR(r.log_p, std::log(0.5), 1e-8);
  EXPECT_NEAR(r.log_q, std::log(0.5), 1e-8);
  EXPECT_EQ(r.first, 0.5);
  // Beyond 1e9 the log density itself carries 1e-7 of noise and the
  // integration cannot settle either: a reported failure.
  r = beta_request(1, 0.5, 1e12, 1e12);
  EXPECT_EQ(zlogbet(&r), 1);
}

}  // namespace
