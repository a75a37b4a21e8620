// Bivariate normal probability and Owen's T function against
// tests/data/statlib_bvn.csv (written by tests/oracles/statlib_bvn.py with
// mpmath), the closed forms and symmetries, and the failure statuses.
#include <gtest/gtest.h>

#include <cmath>

#include "numeric/normal.h"
#include "special_reference.h"
#include "statlib/bivariate_normal.h"

namespace {

using statlib_test::load_table;
using statlib_test::rel_error;

constexpr double kPi = 3.141592653589793;

double phi2(double h, double k, double rho) {
  int32_t st = -1;
  const double v = zprbbnr(&st, h, k, rho);
  EXPECT_EQ(st, 0) << h << ", " << k << ", " << rho;
  return st == 0 ? v : NAN;
}

// Phi from the C library's extended-precision erfc, so that neither the
// function nor the rounding of x/sqrt 2 costs more than an ulp far into the
// tail: an independent check of results that should add up to a margin.
double norm_cdf(double x) {
  return static_cast<double>(0.5L * std::erfc(-static_cast<long double>(x) / std::sqrt(2.0L)));
}

// T(h, a) from the split form R + halves * Phi(h)/2, taken at -|h| (T is even
// in h) as the bivariate normal does.
double owen_t(double h, double a) {
  int32_t halves = -1;
  const double r = ztfn(&halves, -std::fabs(h), a);
  return r + halves * 0.5 * norm_cdf(-std::fabs(h));
}

TEST(SpecialBivariateNormal, ReferenceTable) {
  statlib_test::WorstErrors worst;
  const auto rows = load_table("statlib_bvn.csv");
  ASSERT_GT(rows.size(), 700u);
  for (const auto& r : rows) {
    const double h = r.arg[0], k = r.arg[1], rho = r.arg[2];
    double got;
    std::string name = r.fn;
    double floor = 1e-300;
    if (r.fn == "Phi2") {
      int32_t st = -1;
      got = zprbbnr(&st, h, k, rho);
      ASSERT_EQ(st, 0) << "line " << r.line;
      // Owen's formula adds terms of the size of the smaller margin, each to
      // about 1e-15: a much smaller Phi2 keeps an absolute accuracy of 1e-14
      // of that margin.  At rho = -1, Phi(h) + Phi(k) - 1 from erf holds an
      // absolute 1e-16.
      floor = rho == -1.0 ? 1e-4 : 1e-2 * std::min(zprbnrm(h), zprbnrm(k));
      if (r.value < floor) name += " (small against a margin)";
      if (std::fabs(rho) > 0.99) name += " (|rho| > 0.99)";
      if (std::fabs(h) < 1e-12 || std::fabs(k) < 1e-12) name += " (an argument at 0)";
    } else {
      got = owen_t(h, k);
    }
    const double err = rel_error(got, r.value, floor);
    worst.add(name, err, r, got);
    // Below the floor the probability still keeps 1e-11 of itself (down to
    // 1e-280, near where the quadrature's floor lies): where
    // Owen's formula would cancel further, the direct quadrature takes over.
    if (r.fn == "Phi2" && rho != -1.0 && r.value < floor) {
      const double tail = rel_error(got, r.value, 1e-280);
      worst.add("Phi2 (small against a margin, relative)", tail, r, got);
      EXPECT_LE(tail, 1e-11) << "Phi2(" << h << ", " << k << ", " << rho << ") line " << r.line
                             << ": got " << got << " want " << r.value;
    }
    EXPECT_LE(err, 1e-13) << r.fn << "(" << h << ", " << k << ", " << rho << ") line " << r.line
                          << ": got " << got << " want " << r.value;
  }
  worst.print("bivariate normal and Owen's T, relative error");
}

TEST(SpecialBivariateNormal, ClosedForms) {
  for (double rho : {-1.0, -0.99, -0.5, -1e-10, 0.0, 0.2, 0.75, 0.999999, 1.0}) {
    SCOPED_TRACE(rho);
    EXPECT_NEAR(phi2(0, 0, rho), 0.25 + std::asin(rho) / (2 * kPi), 1e-15);
  }
  for (double h : {-6.0, -1.3, 0.4, 2.2}) {
    for (double k : {-3.1, -0.2, 0.9, 5.0}) {
      SCOPED_TRACE(testing::Message() << h << ", " << k);
      const double ph = zprbnrm(h), pk = zprbnrm(k);
      EXPECT_NEAR(phi2(h, k, 0.0), ph * pk, 1e-15 * ph * pk);
      EXPECT_EQ(phi2(h, k, 1.0), zprbnrm(std::min(h, k)));
      EXPECT_NEAR(phi2(h, k, -1.0), std::max(0.0, ph + pk - 1), 1e-15);
      for (double rho : {-0.95, -0.3, 0.6, 0.98}) {
        // Exchange of the arguments, and the split of Phi(h) by the sign of Y.
        EXPECT_NEAR(phi2(h, k, rho), phi2(k, h, rho), 1e-15 * phi2(h, k, rho));
        // The sum is Phi(h) to rounding; when both probabilities come from
        // Owen's formula with terms of the size of the larger tail margin,
        // that is the rounding of those terms.
        const double margin = norm_cdf(h);
        const double terms = norm_cdf(-std::min(std::fabs(h), std::fabs(k)));
        EXPECT_NEAR(phi2(h, k, rho) + phi2(h, -k, -rho), margin, 2e-15 * margin + 1e-16 * terms)
            << rho;
      }
    }
  }
  // Far arguments: one margin is 0 or 1.
  for (double k : {-2.0, 0.5, 3.0}) {
    for (double rho : {-0.7, 0.4}) {
      EXPECT_EQ(phi2(-40, k, rho), 0.0);
      EXPECT_EQ(phi2(40, k, rho), zprbnrm(k));
    }
  }
  // One argument at 0 takes the direct quadrature; it agrees with Owen's
  // method just beside it to first order in the offset.
  for (double rho : {-0.8, 0.3, 0.9}) {
    const double direct = phi2(0.0, 1.0, rho);
    const double owen = phi2(1e-6, 1.0, rho);
    // d Phi2 / dh at h = 0 is phi(0) Phi(k / sqrt(1 - rho^2)).
    const double slope = 0.3989422804014327 * zprbnrm(1.0 / std::sqrt(1 - rho * rho));
    EXPECT_NEAR(owen - direct, 1e-6 * slope, 1e-12) << rho;
    EXPECT_GT(owen, direct);
  }
}

// One argument at 0 and |rho| near 1: the direct quadrature cannot resolve
// the step of its integrand there (it failed, or settled 1e-7 off); Owen's
// formula at 0 takes over.  Phi2(0, k; rho) = Phi(k)/2 + T(k, rho/sqrt(1-rho^2))
// and the limits rho -> +-1 give Phi(min(0, k)) and max(0, Phi(k) - 1/2).
TEST(SpecialBivariateNormal, OneArgumentAtZeroNearUnitCorrelation) {
  for (double k : {-3.0, -0.4, 0.05, 1.5, 6.0}) {
    for (double rho : {0.9995, 0.999999, 1 - 1e-12, -0.9995, -0.999999, -(1 - 1e-12)}) {
      SCOPED_TRACE(testing::Message() << k << ", " << rho);
      int32_t st = -1;
      const double v = zprbbnr(&st, 0.0, k, rho);
      ASSERT_EQ(st, 0);
      const double lim = rho > 0 ? zprbnrm(std::min(0.0, k)) : std::max(0.0, zprbnrm(k) - 0.5);
      // The distance from the limit is of order sqrt(1 - rho^2) phi(k) at most.
      EXPECT_NEAR(v, lim, 0.4 * std::sqrt((1 - rho) * (1 + rho)) + 1e-15);
      // Both orders of the arguments and the split of Phi(0).
      int32_t st2;
      EXPECT_EQ(zprbbnr(&st2, k, 0.0, rho), v);
      EXPECT_NEAR(v + phi2(0.0, -k, -rho), 0.5, 1e-15);
    }
  }
  // Continuous with the direct quadrature at the switch.
  for (double k : {-1.2, 0.3, 2.5}) {
    EXPECT_NEAR(phi2(0.0, k, 0.99899999), phi2(0.0, k, 0.99900001),
                1e-7 * std::fabs(phi2(0.0, k, 0.999)) + 1e-15);
  }
}

TEST(SpecialBivariateNormal, OwensT) {
  for (double h : {0.0, 0.3, 2.0, 7.5}) {
    EXPECT_EQ(owen_t(h, 0.0), 0.0);
    const double p = zprbnrm(h);
    EXPECT_NEAR(owen_t(h, 1.0), 0.5 * p * (1 - p), 1e-16);
  }
  EXPECT_NEAR(owen_t(0.0, 1.0), 0.125, 1e-17);
  EXPECT_NEAR(owen_t(0.0, 3.7), std::atan(3.7) / (2 * kPi), 1e-16);
  // Owen's identity for a > 1, from the two sides.
  for (double h : {0.2, 1.1, 3.0}) {
    for (double a : {1.5, 4.0, 40.0}) {
      const double ph = zprbnrm(h), pah = zprbnrm(a * h);
      EXPECT_NEAR(owen_t(h, a) + owen_t(a * h, 1 / a), 0.5 * ph + 0.5 * pah - ph * pah, 1e-16);
    }
  }
  // The series (a < 0.13, |h| < 3.5) and the quadrature meet continuously.
  for (double h : {0.5, 3.4999999}) {
    const double below = owen_t(h, 0.1299999), above = owen_t(h, 0.1300001);
    EXPECT_NEAR(above - below, 2e-7 * std::exp(-h * h * (1 + 0.0169) / 2) / (2 * kPi * 1.0169),
                5e-14 * below);
  }
}

TEST(SpecialBivariateNormal, StatusesAndMarkers) {
  int32_t st = -1;
  EXPECT_EQ(zprbbnr(&st, 0.3, 0.1, 1.5), -1.0);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(zprbbnr(&st, 0.3, 0.1, -1.0000001), -1.0);
  EXPECT_EQ(st, 1);
  // Where Owen's T is below about 1e-290 its quadrature's first pass meets the
  // driver's floor; that is a negligible T, not a failure.
  for (double k : {36.4, 36.55, 36.6}) {
    const double v = zprbbnr(&st, 1.0, k, 0.5);
    EXPECT_EQ(st, 0) << k;
    EXPECT_NEAR(v, zprbnrm(1.0), 1e-16);
    int32_t halves;
    EXPECT_FALSE(host_is_missing(ztfn(&halves, -k, 0.7))) << k;
  }
  // NaN passes the guards and comes out as NaN.
  EXPECT_TRUE(std::isnan(zprbbnr(&st, NAN, 0.2, 0.5)));
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(std::isnan(zprbbnr(&st, 0.2, NAN, 0.5)));
  EXPECT_TRUE(std::isnan(zprbbnr(&st, 0.2, 0.1, NAN)));
  int32_t halves;
  EXPECT_TRUE(std::isnan(ztfn(&halves, NAN, 0.5)));
}

}  // namespace
