// Noncentral t distribution against tests/data/statlib_nct.csv (written by
// tests/oracles/statlib_nct.py with mpmath), the closed forms of the central
// case, the probability paths by region, the log-scale object's request
// handling, its moments and its quantile.
#include <gtest/gtest.h>

#include <cmath>

#include "numeric/normal.h"
#include "special_reference.h"
#include "statlib/noncentral_t.h"

namespace {

using statlib_test::load_table;
using statlib_test::rel_error;

constexpr double kPi = 3.141592653589793;
constexpr double kSq = 1.053671212772351e-08;

zlog_distribution tnc_request(int32_t flags, double t, double nu, double delta, double p = 0.0) {
  zlog_distribution r{};
  r.flags = flags;
  r.first = t;
  r.second = nu;
  r.third = delta;
  r.tnc.p = p;
  return r;
}

// zplbtnc integrates P directly for t < 0 < delta and for delta > 20; it
// sums the series otherwise, where P = Phi(-delta) +- (terms of order 1) is
// accurate to an absolute 1e-16 but cannot hold a relative accuracy below it.
bool by_quadrature(double t, double delta) {
  return (t < 0 && delta > 0) || (!(t < 0) && delta > 20);
}

TEST(SpecialNoncentralT, ReferenceTable) {
  statlib_test::WorstErrors worst;
  const auto rows = load_table("statlib_nct.csv");
  ASSERT_GT(rows.size(), 2000u);
  for (const auto& r : rows) {
    const double t = r.arg[0], nu = r.arg[1], delta = r.arg[2];
    double got, err;
    std::string name = r.fn;
    if (r.fn == "P") {
      ASSERT_EQ(zplbtnc(&got, t, nu, delta), 0) << "line " << r.line;
      if (by_quadrature(t, delta) || delta == 0) {
        err = rel_error(got, r.value, 1e-300);
      } else {
        name += " (series, absolute)";
        err = std::fabs(got - r.value);
      }
    } else if (r.fn == "lnP" || r.fn == "lnQ") {
      zlog_distribution req = tnc_request(ZLOG_PROBABILITY, t, nu, delta);
      ASSERT_EQ(zlogtnc(&req), 0) << "line " << r.line;
      EXPECT_EQ(req.first, t);
      EXPECT_EQ(req.third, delta);
      const bool upper = r.fn == "lnQ";
      got = upper ? req.log_q : req.log_p;
      // The object integrates the tail on the side of t away from delta and
      // takes the other as its complement; in the central case the beta
      // object computes the smaller tail.
      const bool computed_upper = delta == 0 ? t > 0 : !(t < delta);
      if (computed_upper != upper) {
        name += " (complement, absolute)";
        err = std::fabs(got - r.value) * std::exp(r.value);
      } else {
        err = rel_error(got, r.value, 1.0);
      }
    } else if (r.fn == "lnf") {
      ASSERT_EQ(zldntnc(&got, t, nu, delta), 0) << "line " << r.line;
      err = rel_error(got, r.value, 1.0);  // of f, or of ln f below e^-1
      if (std::fabs(delta) >= 2)
        name += " (quadrature)";
      else if (t * delta < 0)
        name += " (series, alternating)";
      else
        name += " (series)";
    } else if (r.fn == "quantile") {
      const double p = t;
      zlog_distribution req = tnc_request(ZLOG_QUANTILE, 0.0, nu, delta, p);
      ASSERT_EQ(zlogtnc(&req), 0) << "line " << r.line;
      got = req.first;
      err = rel_error(got, r.value, 1e-8);  // a quantile at 0 to the step floor
    } else {
      ADD_FAILURE() << r.fn;
      continue;
    }
    // For t delta < 0 the density series alternates, and where its terms
    // grow (|t delta| large, nu large) it cancels: about 4e-9 of f at
    // t = -4.1, delta = 1.9, nu = 100.
    const double tol = r.fn == "quantile" ? 1e-9 : name == "lnf (series, alternating)" ? 1e-9 : 1e-10;
    worst.add(name, err, r, got);
    EXPECT_LE(err, tol) << r.fn << "(" << t << ", " << nu << ", " << delta << ") line " << r.line
                        << ": got " << got << " want " << r.value;
  }
  worst.print("noncentral t (lnP, lnQ, lnf: the error of the value, or of its log below e^-1)");
}

// Student's t in closed form: nu = 1 (Cauchy) and nu = 2.
TEST(SpecialNoncentralT, CentralClosedForms) {
  for (double t : {-50.0, -3.0, -0.7, 0.4, 2.0, 9.0, 1e4}) {
    SCOPED_TRACE(t);
    double p;
    ASSERT_EQ(zplbtnc(&p, t, 1.0, 0.0), 0);
    const double cauchy = t < 0 ? std::atan(-1 / t) / kPi : 0.5 + std::atan(t) / kPi;
    EXPECT_NEAR(p, cauchy, 1e-14 * cauchy);
    ASSERT_EQ(zplbtnc(&p, t, 2.0, 0.0), 0);
    // (1 + t/sqrt(2 + t^2))/2, for t < 0 without the cancellation.
    const double r = std::sqrt(2 + t * t);
    const double two = t < 0 ? 1 / ((r - t) * r) : 0.5 + t / (2 * r);
    EXPECT_NEAR(p, two, 1e-14 * two);
    // The log density: x = t^2/(nu + t^2) near 1 leaves 1 - x with about
    // t^2/nu ulps of error.
    double lf;
    ASSERT_EQ(zldntnc(&lf, t, 1.0, 0.0), 0);
    EXPECT_NEAR(lf, -std::log(kPi * (1 + t * t)), (1e-13 + 2e-16 * t * t) * std::fabs(lf));
  }
  // Beside the median the same 1 - x carries an absolute error of about
  // 1e-16 nu/|t| into P.
  double p;
  ASSERT_EQ(zplbtnc(&p, 1e-3, 1.0, 0.0), 0);
  EXPECT_NEAR(p, 0.5 + std::atan(1e-3) / kPi, 1e-13);
  // Reflection: P(T <= t; delta) = 1 - P(T <= -t; -delta).
  for (double t : {-3.0, -0.7, 0.4, 2.0, 9.0}) {
    for (double delta : {-1.5, 0.8, 3.0}) {
      double a, b;
      ASSERT_EQ(zplbtnc(&a, t, 7.0, delta), 0);
      ASSERT_EQ(zplbtnc(&b, -t, 7.0, -delta), 0);
      EXPECT_NEAR(a + b, 1.0, 1e-14) << t << ", " << delta;
    }
  }
  for (double delta : {-2.0, 0.0, 1.0, 30.0}) {
    ASSERT_EQ(zplbtnc(&p, 0.0, 5.0, delta), 0);
    EXPECT_EQ(p, zprbnrm(-delta));
    double lf;
    ASSERT_EQ(zldntnc(&lf, 0.0, 4.0, delta), 0);
    // f(0) = e^(-delta^2/2) Gamma(5/2) / (Gamma(2) sqrt(4 pi)).
    EXPECT_NEAR(lf, -delta * delta / 2 + std::log(0.75 * std::sqrt(kPi) / std::sqrt(4 * kPi)),
                1e-14 * std::max(1.0, delta * delta));
  }
}

TEST(SpecialNoncentralT, FailuresAndSmallNu) {
  double p = 1.0;
  // For t < 0 < delta the quadrature searches its origin upwards from u = 1;
  // far out in the lower tail the integrand has underflowed at every u it
  // tries (its mass lies below 1): a reported failure.  The log-scale object
  // integrates on the log scale and holds the tail, which is the upper tail
  // of the reflected law.
  EXPECT_EQ(zplbtnc(&p, -100.0, 7.0, 1.5), 1);
  EXPECT_TRUE(host_is_missing(p));
  zlog_distribution far = tnc_request(ZLOG_PROBABILITY, -100.0, 7.0, 1.5);
  ASSERT_EQ(zlogtnc(&far), 0);
  double upper;
  ASSERT_EQ(zplbtnc(&upper, 100.0, 7.0, -1.5), 0);
  EXPECT_NEAR(std::exp(far.log_p), 1 - upper, 1e-15);
  EXPECT_GT(std::exp(far.log_p), 5e-15);
  EXPECT_EQ(zplbtnc(&p, 5.0, 0.3, 25.0), 1);  // quadrature path with nu < 1/2
  EXPECT_TRUE(host_is_missing(p));
  EXPECT_EQ(zplbtnc(&p, -1.0, 0.3, 2.0), 1);
  EXPECT_EQ(zldntnc(&p, 1.0, 0.3, 3.0), 1);
  // The object refuses nu < 1/2 unless asked to accept 0.01 < nu < 1/2.
  zlog_distribution r = tnc_request(ZLOG_PROBABILITY, 1.0, 0.3, 2.0);
  EXPECT_EQ(zlogtnc(&r), 1);
  r.tnc.small_nu = 1;
  ASSERT_EQ(zlogtnc(&r), 0);
  EXPECT_NEAR(std::exp(r.log_p) + std::exp(r.log_q), 1.0, 1e-12);
  r = tnc_request(ZLOG_PROBABILITY, 1.0, 0.005, 2.0);
  r.tnc.small_nu = 1;
  EXPECT_EQ(zlogtnc(&r), 1);
  // NaN arguments pass and come out as NaN.
  ASSERT_EQ(zplbtnc(&p, NAN, 5.0, 1.0), 0);
  EXPECT_TRUE(std::isnan(p) && !host_is_missing(p));
  ASSERT_EQ(zplbtnc(&p, 1.0, NAN, 0.0), 0);
  EXPECT_TRUE(std::isnan(p));
}

TEST(SpecialNoncentralT, ObjectRequests) {
  struct Case {
    const char* name;
    int32_t flags;
    int32_t status;
    bool probability, density, quantile;
  } cases[] = {
      {"flags 0", 0, 1, false, false, false},   {"flags 8", 8, 1, false, false, false},
      {"flags 12", 12, 1, false, false, false}, {"probability", 1, 0, true, false, false},
      {"density", 2, 0, false, true, false},    {"both", 3, 0, true, true, false},
      {"quantile and probability", 5, 0, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zlog_distribution r = tnc_request(c.flags, 1.3, 6.0, 0.8, 0.4);
    r.log_p = r.log_q = r.log_density = 42.0;
    EXPECT_EQ(zlogtnc(&r), c.status);
    EXPECT_EQ(r.first != 1.3, c.quantile);
    EXPECT_EQ(r.log_p != 42.0, c.probability || c.quantile);
    if (c.density) {
      double lf;
      ASSERT_EQ(zldntnc(&lf, 1.3, 6.0, 0.8), 0);
      EXPECT_EQ(r.log_density, lf);
    }
    if (c.quantile) {
      EXPECT_NEAR(r.log_p, std::log(0.4), 1e-7);
    }
    EXPECT_EQ(r.flags, c.flags);
  }
  // The tolerances are raised; a NaN step floor is kept as the caller's.
  zlog_distribution r = tnc_request(ZLOG_PROBABILITY, 1.0, 5.0, 1.0);
  r.tnc.step_floor = NAN;
  ASSERT_EQ(zlogtnc(&r), 0);
  EXPECT_EQ(r.tnc.tolerance, 8.881784197001256e-16);
  EXPECT_EQ(r.tnc.step_tol, kSq);
  EXPECT_TRUE(std::isnan(r.tnc.step_floor));
}

TEST(SpecialNoncentralT, MeanAndStandardDeviation) {
  struct Case {
    double nu, delta;
    double mean, sd;  // NaN: the missing value
  } cases[] = {
      {2.0, 1.0, NAN, NAN},
      {2.0, 0.0, 0.0, NAN},
      {10.0, 0.0, 0.0, std::sqrt(1.25)},
      {1.0, 0.0, NAN, NAN},  // the Cauchy law has no mean
      {0.7, 0.0, NAN, NAN},
      {1.5, 0.0, 0.0, NAN},
      // nu = 3: mean = delta sqrt(3/2) Gamma(1)/Gamma(3/2) = delta sqrt(6/pi).
      {3.0, 2.0, 2.0 * std::sqrt(6.0 / kPi), std::sqrt(3.0 * 5.0 - 4.0 * 6.0 / kPi)},
      {3.0, -2.0, -2.0 * std::sqrt(6.0 / kPi), std::sqrt(3.0 * 5.0 - 4.0 * 6.0 / kPi)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nu << ", " << c.delta);
    zlog_distribution r = tnc_request(ZLOG_PROBABILITY, 0.5, c.nu, c.delta);
    r.tnc.small_nu = 1;
    zlogtnc(&r);
    EXPECT_EQ(r.tnc.moments_done, 1);
    if (std::isnan(c.mean)) {
      EXPECT_TRUE(host_is_missing(r.tnc.mean));
    } else {
      EXPECT_NEAR(r.tnc.mean, c.mean, 1e-14 * std::max(1.0, std::fabs(c.mean)));
    }
    if (std::isnan(c.sd)) {
      EXPECT_TRUE(host_is_missing(r.tnc.sd));
    } else {
      EXPECT_NEAR(r.tnc.sd, c.sd, 1e-14 * c.sd);
    }
  }
}

TEST(SpecialNoncentralT, Quantile) {
  // delta = 0, p = 1/2: the start 0 becomes 1, the bracketing lowers it by
  // 0.7 until the secant takes over; the answer is 0 to the step floor.
  zlog_distribution r = tnc_request(ZLOG_QUANTILE, 9.0, 4.0, 0.0, 0.5);
  ASSERT_EQ(zlogtnc(&r), 0);
  EXPECT_LT(std::fabs(r.first), 1e-6);
  // Round trips through the probability.
  for (auto [nu, delta] : {std::pair{5.0, 0.0}, {12.0, 2.5}, {3.0, -1.0}}) {
    for (double p : {1e-4, 0.2, 0.9, 0.9999}) {
      SCOPED_TRACE(testing::Message() << nu << ", " << delta << ", " << p);
      zlog_distribution q = tnc_request(ZLOG_QUANTILE, 0.0, nu, delta, p);
      ASSERT_EQ(zlogtnc(&q), 0);
      double back;
      ASSERT_EQ(zplbtnc(&back, q.first, nu, delta), 0);
      EXPECT_NEAR(back, p, 1e-9 * std::min(p, 1 - p));
    }
  }
  // Refusals: p outside (0, 1 - sqrt eps], NaN, nu below sqrt eps.
  struct Case {
    double p, nu, delta;
  } cases[] = {{0.0, 5.0, 1.0},  {-0.2, 5.0, 1.0},   {1.0 - 1e-9, 5.0, 1.0}, {1.0, 5.0, 1.0},
               {NAN, 5.0, 1.0},  {0.5, 1e-9, 0.0},   {0.5, NAN, 0.0},       {0.5, 5.0, NAN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p << ", " << c.nu << ", " << c.delta);
    zlog_distribution q = tnc_request(ZLOG_QUANTILE, 7.0, c.nu, c.delta, c.p);
    EXPECT_EQ(zlogtnc(&q), 1);
  }
}

}  // namespace
