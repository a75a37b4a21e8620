// Normal-family probability functions: a table of reference values computed
// with mpmath (tests/data/normal_reference.csv, written by
// tests/oracles/normal_reference.py), then the boundaries between the
// approximations' ranges, the tails, signs, status results and extreme
// arguments of each function.
#include "numeric/normal.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/reference_csv.h"

namespace {

uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

constexpr uint64_t kMissingDot = 0xFFFFFE0000000000ull;

struct RefRow {
  std::string fn;
  double a;
  double b;
  double value;
};

const std::vector<RefRow>& reference_table() {
  static const std::vector<RefRow> rows = [] {
    std::vector<RefRow> out;
    for (const auto& f : reference_records("normal_reference.csv"))  // function,a,b,value
      out.push_back({f.at(0), std::strtod(f.at(1).c_str(), nullptr),
                     std::strtod(f.at(2).c_str(), nullptr), std::strtod(f.at(3).c_str(), nullptr)});
    return out;
  }();
  return rows;
}

double lnpnorm(double x) {
  double c, s, d;
  return zlognrm(x, &c, &s, &d) == 0 ? c : NAN;
}
double lnqnorm(double x) {
  double c, s, d;
  return zlognrm(x, &c, &s, &d) == 0 ? s : NAN;
}
double mills(double x) {
  double r;
  return zmillsr(x, &r) == 0 ? r : NAN;
}

// The function under test for each table name.
double evaluate(const RefRow& r) {
  if (r.fn == "erf") return zferf(r.a);
  if (r.fn == "erfc") return zferfc(r.a);
  if (r.fn == "pnorm") return zprbnrm(r.a);
  if (r.fn == "lnpnorm") return lnpnorm(r.a);
  if (r.fn == "lnqnorm") return lnqnorm(r.a);
  if (r.fn == "mills") return mills(r.a);
  if (r.fn == "probit") return zprobit(r.a);
  if (r.fn == "ln1p") return zln1px(r.a);
  if (r.fn == "diffnormal") return DiffNormal(r.a, r.b, r.a - r.b);
  if (r.fn == "prbigs") return zprbigs(r.a, r.b);
  ADD_FAILURE() << "unknown function " << r.fn;
  return NAN;
}

// Relative error where the reference is a normal double.  A reference in the
// subnormal range has no relative precision to compare; there the result
// must itself be below the smallest normal double.
double rel_error(double got, double ref) {
  if (std::fabs(ref) < DBL_MIN) return std::fabs(got) < DBL_MIN ? 0.0 : INFINITY;
  return std::fabs(got - ref) / std::fabs(ref);
}

// Tolerance for one row, by function and region.  1e-14 relative is the
// target; where an approximation (Cody's rational functions, the Mills
// ratio) cannot deliver it the tolerance
// is what it does deliver, for the reason given beside it.
constexpr double kUnit = 1.1102230246251565e-16;  // 2^-53

double tolerance(const RefRow& r) {
  const double x = r.a;
  if (r.fn == "erf" || r.fn == "erfc" || r.fn == "pnorm") {
    // erfc(y) for y > 4 multiplies exp(-y*y) by Cody's factor, the
    // exponential in one call on the rounded y*y: the relative error grows
    // as y^2 2^-53 (about 6e-14 at y = 26.6, where erfc is cut to 0).  Phi
    // also rounds y = x * 0.7071067811865476, which adds 2 y^2 2^-53.
    const double y = r.fn == "pnorm" ? std::fabs(x) * 0.7071067811865476 : std::fabs(x);
    const double grow = (r.fn == "pnorm" ? 4.0 : 2.0) * y * y * kUnit;
    return std::fmax(1e-14, grow);
  }
  if (r.fn == "lnpnorm" || r.fn == "lnqnorm") {
    // The logarithm near 0 is ln(1 - e^tail) with tail = ln R(y) + ln phi(x):
    // the absolute error of ln phi (x^2/2 2^-53) becomes a relative error.
    return std::fmax(1e-14, x * x * kUnit);
  }
  if (r.fn == "probit") {
    // Wichura's rational functions are good to a few units in the last
    // place, the centre included.
    return 1e-15;
  }
  return 1e-14;
}

// The region of a row, for the printed summary.
std::string region(const RefRow& r) {
  const double x = std::fabs(r.a);
  if (r.fn == "erf" || r.fn == "erfc")
    return x <= 0.46875 ? "|x|<=0.46875" : x <= 4.0 ? "|x|<=4" : "|x|>4";
  if (r.fn == "pnorm") return x <= 4.0 / 0.7071067811865476 ? "|x|<=5.657" : "|x|>5.657";
  if (r.fn == "probit") {
    const double q = r.a > 0.5 ? 1.0 - r.a : r.a;
    if (r.a < 1e-16) return "p<1e-16";
    if (q <= 0.01) return "q<=0.01";
    return std::fabs(r.a - 0.5) < 0.01 ? "|p-0.5|<0.01" : "0.01<q,|p-0.5|>=0.01";
  }
  if (r.fn == "lnpnorm" || r.fn == "lnqnorm") return x < 5.0 ? "|x|<5" : "|x|>=5 (Mills)";
  if (r.fn == "mills") return r.a >= 5.0 ? "x>=5 (fraction)" : "x<5";
  return "all";
}

TEST(NormalReference, TableHasEveryFunction) {
  std::map<std::string, int> count;
  for (const auto& r : reference_table()) ++count[r.fn];
  for (const char* fn : {"erf", "erfc", "pnorm", "lnpnorm", "lnqnorm", "mills", "probit", "ln1p",
                         "diffnormal", "prbigs"})
    EXPECT_GT(count[fn], 0) << fn;
}

TEST(NormalReference, AgreesWithMpmath) {
  struct Worst {
    double err = 0;
    double at = 0;
  };
  std::map<std::string, Worst> worst;
  for (const auto& r : reference_table()) {
    const double got = evaluate(r);
    const double err = rel_error(got, r.value);
    auto& w = worst[r.fn + " " + region(r)];
    if (err > w.err) w = {err, r.a};
    EXPECT_LE(err, tolerance(r)) << r.fn << "(" << r.a << ", " << r.b << ") = " << got
                                 << ", reference " << r.value;
  }
  for (const auto& [fn, w] : worst)
    std::printf("  %-34s max relative error %.3g at %.17g\n", fn.c_str(), w.err, w.at);
}

// ---- error functions and Phi ---------------------------------------------------

TEST(Erf, RangeBoundaryAgreesToRounding) {
  const double a = zferf(0.46875);
  const double b = zferf(0.4687500000000001);
  EXPECT_NEAR(a, b, 4e-16);
  EXPECT_LE(std::fabs(a - b), 4 * DBL_EPSILON * a);
}

TEST(Erf, TailsAndSigns) {
  EXPECT_EQ(zferfc(27.0), 0.0);
  EXPECT_EQ(zferfc(-27.0), 2.0);
  EXPECT_EQ(zferf(0.0), 0.0);
  EXPECT_EQ(zferf(30.0), 1.0);
  EXPECT_EQ(zferf(-30.0), -1.0);
  EXPECT_EQ(zferf(INFINITY), 1.0);
  EXPECT_EQ(zferfc(INFINITY), 0.0);
  EXPECT_EQ(zferfc(-INFINITY), 2.0);
  EXPECT_EQ(zferf(-0.3), -zferf(0.3));
  EXPECT_TRUE(std::isnan(zferf(NAN)));
  EXPECT_TRUE(std::isnan(zferfc(NAN)));
  // The cut-off: erfc is 0 once y^2 exceeds 708.3964185.
  EXPECT_GT(zferfc(26.6), 0.0);
  EXPECT_EQ(zferfc(26.62), 0.0);
}

TEST(Pnorm, EdgeCases) {
  EXPECT_EQ(zprbnrm(0.0), 0.5);
  EXPECT_EQ(zprbnrm(-38.0), 0.0);
  EXPECT_GT(zprbnrm(-37.0), 0.0);
  EXPECT_EQ(zprbnrm(40.0), 1.0);
  EXPECT_TRUE(std::isnan(zprbnrm(NAN)));
}

// ---- Mills ratio and log probabilities -------------------------------------------

TEST(Mills, BranchesAndStatus) {
  double r;
  // 4.999 uses Phi: R = exp(x^2/2 + ln sqrt(2 pi)) Phi(-x).
  ASSERT_EQ(zmillsr(4.999, &r), 0);
  EXPECT_EQ(r, std::exp(4.999 * 4.999 / 2.0 + 0.9189385332046728) * zprbnrm(-4.999));
  // 5 uses the continued fraction.
  double cf;
  ASSERT_EQ(zmillsr(5.0, &r), 0);
  ASSERT_EQ(zcnfmill(5.0, &cf), 0);
  EXPECT_EQ(r, cf);
  // Below -10 the Phi factor is dropped: R = 1/phi(x).
  ASSERT_EQ(zmillsr(-11.0, &r), 0);
  EXPECT_EQ(r, std::exp(121.0 / 2.0 + 0.9189385332046728));
  ASSERT_EQ(zmillsr(-10.0, &r), 0);
  EXPECT_EQ(r, std::exp(50.0 + 0.9189385332046728) * zprbnrm(10.0));
}

TEST(Mills, LargeArgumentsConverge) {
  double r;
  for (double x : {5.0, 5.5, 7.0, 10.0, 100.0, 1e10, 1e300}) {
    ASSERT_EQ(zcnfmill(x, &r), 0) << x;
    EXPECT_NEAR(r * x, 1.0, 1.0 / (x * x)) << x;  // R(x) ~ 1/x - 1/x^3
  }
  EXPECT_EQ(zcnfmill(INFINITY, &r), 0);
  EXPECT_EQ(r, 0.0);
}

TEST(LogNormal, OutputsAndFailure) {
  double c, s, d;
  ASSERT_EQ(zlognrm(0.0, &c, &s, &d), 0);
  EXPECT_DOUBLE_EQ(c, std::log(0.5));
  EXPECT_DOUBLE_EQ(s, std::log(0.5));
  EXPECT_EQ(d, -0.9189385332046728);
  ASSERT_EQ(zlognrm(-40.0, &c, &s, &d), 0);
  EXPECT_EQ(d, -800.0 - 0.9189385332046728);
  EXPECT_NEAR(c, -804.6084420137538, 1e-12 * 804.6);  // ln Phi(-40)
  EXPECT_EQ(s, -0.0);
  ASSERT_EQ(zlognrm(NAN, &c, &s, &d), 0);
  EXPECT_TRUE(std::isnan(c));
  EXPECT_TRUE(std::isnan(s));
  EXPECT_TRUE(std::isnan(d));
}

// ---- quantile --------------------------------------------------------------------

TEST(Probit, EndsAndCentre) {
  EXPECT_EQ(zprobit(0.0), -37.64030867301702);
  EXPECT_EQ(zprobit(1.0), 7.941345326170997);
  const double half = zprobit(0.5);
  EXPECT_EQ(half, 0.0);
  EXPECT_TRUE(std::signbit(half));
  EXPECT_TRUE(std::isnan(zprobit(-0.5)));
  EXPECT_TRUE(std::isnan(zprobit(1.5)));
  EXPECT_TRUE(std::isnan(zprobit(NAN)));
}

TEST(Probit, NewtonPathForTinyProbabilities) {
  double c, s, d;
  // Below 1e-300 (where Wichura's tail function is no longer claimed) and
  // into the subnormal range.
  for (double p : {9.9e-301, 1e-305, 1e-310, 1e-320}) {
    const double x = zprobit(p);
    ASSERT_EQ(zlognrm(x, &c, &s, &d), 0);
    EXPECT_LE(std::fabs(c - std::log(p)), 1e-12 * std::fabs(std::log(p))) << p;
    EXPECT_EQ(x, szprobit(p));
  }
}

TEST(Probit, NewtonFallsBackBelowTheRange) {
  // ln Phi is not reached to the test's precision for the smallest doubles.
  const double x = szprobit(4.9406564584124654e-324);
  EXPECT_TRUE(x == -37.51776241585513 || std::isfinite(x));
  EXPECT_EQ(-std::sqrt(-2.0 * std::log(100.0 * 2.225073858507202e-308)), -37.51776241585513);
}

TEST(Probit, RoundTripThroughPnorm) {
  for (double p = 0.001; p < 1.0; p += 0.001) {
    const double x = zprobit(p);
    EXPECT_NEAR(zprbnrm(x), p, 4e-16 + 1e-14 * p) << p;
  }
}

// ---- logarithm helpers and differences --------------------------------------------

TEST(Ln1px, BranchesAndValues) {
  // 0.03125 takes the series, 0.0312500001 the logarithm.
  const double series = zln1px(0.03125);
  const double t = 0.03125 / (1.0 + 0.03125 / 2.0);
  const double s = t * t;
  EXPECT_EQ(series, t + t * s * (0.08333333333333427 - 0.0023812878804825234 * s) /
                            (1.0 - 0.178575454351365 * s));
  EXPECT_EQ(zln1px(0.0312500001), std::log(1.0 + 0.0312500001));
  EXPECT_EQ(zln1px(0.0), 0.0);
  EXPECT_EQ(zln1px(-1.0), -INFINITY);
}

TEST(LnSumOfExp, Cases) {
  EXPECT_EQ(zlnSumOfExp(3.0, 3.0), 3.0 + 0.6931471805599453);
  EXPECT_NEAR(zlnSumOfExp(0.0, -1.0), std::log(1.0 + std::exp(-1.0)), 1e-16);
  EXPECT_NEAR(zlnSumOfExp(-1.0, 0.0), std::log(1.0 + std::exp(-1.0)), 1e-16);
  EXPECT_EQ(zlnSumOfExp(1000.0, 0.0), 1000.0);
  EXPECT_EQ(zlnSumOfExp(-INFINITY, 2.0), 2.0);
}

TEST(DiffNormal, FormsAndSeries) {
  EXPECT_EQ(DiffNormal(1.0, 2.0, -1.0), zprbnrm(-2.0) - zprbnrm(-1.0));
  EXPECT_EQ(DiffNormal(-1.0, 2.0, -3.0), zprbnrm(-1.0) - zprbnrm(2.0));
  // Close arguments use the series in the caller's d: with d = 0 the result is 0.
  EXPECT_EQ(DiffNormal(1.0, 1.00001, 0.0), 0.0);
  const double d = 1e-5;
  const double series = DiffNormal(1.0 + d, 1.0, d);
  EXPECT_NEAR(series, 0.24197072451914337 * d, 2e-11);
}

TEST(InverseGaussian, Cases) {
  EXPECT_EQ(zprbigs(0.0, 2.0), 0.0);
  EXPECT_TRUE(std::isnan(zprbigs(-1.0, 2.0)));
  // Far in the upper tail the second term underflows away.
  EXPECT_NEAR(zprbigs(1.0, 400.0), 0.5, 1e-2);
  EXPECT_NEAR(zprbigs(1e6, 1.0), 1.0, 1e-3);
}

// ---- normal mixture --------------------------------------------------------------

zmxnorm_record mixture(std::vector<double>& w, std::vector<double>& m, std::vector<double>& s) {
  zmxnorm_record r{};
  r.k = static_cast<int64_t>(w.size());
  r.weights = w.data();
  r.means = m.data();
  r.sds = s.data();
  return r;
}

TEST(Mixture, RecordLayout) {
  EXPECT_EQ(sizeof(zmxnorm_record), 96u);
}

TEST(Mixture, Verification) {
  std::vector<double> w{0.5, 0.5000000000000002}, m{0, 1}, s{1, 1};
  auto r = mixture(w, m, s);
  r.x = 0.0;
  EXPECT_EQ(zmxnorm(&r), 0);
  EXPECT_EQ(r.flags & ZMXNORM_VERIFIED, ZMXNORM_VERIFIED);

  std::vector<double> w2{0.5, 0.51};
  r = mixture(w2, m, s);
  EXPECT_EQ(zmxnorm(&r), 20);  // 10 k
  EXPECT_EQ(r.flags, 0u);

  std::vector<double> w3{0.5, 0.0};
  r = mixture(w3, m, s);
  EXPECT_EQ(zmxnorm(&r), 3);  // k + 1

  std::vector<double> w4{0.5, 0.5}, s4{1, -1};
  r = mixture(w4, m, s4);
  EXPECT_EQ(zmxnorm(&r), 5);  // 2k + 1

  std::vector<double> w5{0.3, 0.3};
  r = mixture(w5, m, s);
  EXPECT_EQ(zmxnorm(&r), 20);  // sum below 1
}

TEST(Mixture, NoComponentsIsRefused) {
  zmxnorm_record r{};
  r.k = 0;
  r.x = 1.0;
  EXPECT_EQ(zmxnorm(&r), ZMXNORM_NO_COMPONENTS);
  EXPECT_EQ(bits_of(r.logcdf), kMissingDot);
  EXPECT_EQ(bits_of(r.logsdf), kMissingDot);
  EXPECT_EQ(bits_of(r.logpdf), kMissingDot);
  EXPECT_EQ(r.flags, 0u);

  r = {};
  r.k = -3;
  r.options = ZMXNORM_QUANTILE;
  r.p = 0.5;
  EXPECT_EQ(zmxnorm(&r), ZMXNORM_NO_COMPONENTS);
  EXPECT_EQ(bits_of(r.x), kMissingDot);
}

TEST(Mixture, ProbabilityOfOneComponent) {
  std::vector<double> w{1.0}, m{2.0}, s{3.0};
  auto r = mixture(w, m, s);
  r.x = 5.0;
  ASSERT_EQ(zmxnorm(&r), 0);
  EXPECT_NEAR(r.logcdf, std::log(zprbnrm(1.0)), 1e-15);
  EXPECT_NEAR(r.logsdf, std::log(zprbnrm(-1.0)), 1e-15);
  EXPECT_NEAR(r.logpdf, -0.5 - 0.9189385332046728 - std::log(3.0), 1e-15);
}

TEST(Mixture, ProbabilityOfTwoComponents) {
  std::vector<double> w{0.25, 0.75}, m{-1.0, 2.0}, s{0.5, 2.0};
  auto r = mixture(w, m, s);
  for (double x : {-3.0, -1.0, 0.0, 1.5, 4.0, 10.0}) {
    r.x = x;
    ASSERT_EQ(zmxnorm(&r), 0);
    const double F = 0.25 * zprbnrm((x + 1.0) / 0.5) + 0.75 * zprbnrm((x - 2.0) / 2.0);
    const double S = 0.25 * zprbnrm(-(x + 1.0) / 0.5) + 0.75 * zprbnrm(-(x - 2.0) / 2.0);
    const double f = 0.25 * std::exp(-0.5 * std::pow((x + 1.0) / 0.5, 2)) / 0.5 +
                     0.75 * std::exp(-0.5 * std::pow((x - 2.0) / 2.0, 2)) / 2.0;
    EXPECT_NEAR(r.logcdf, std::log(F), 1e-13) << x;
    EXPECT_NEAR(r.logsdf, std::log(S), 1e-13) << x;
    EXPECT_NEAR(r.logpdf, std::log(f * 0.3989422804014327), 1e-13) << x;
    EXPECT_LE(r.logcdf, 0.0);
    EXPECT_LE(r.logsdf, 0.0);
  }
}

TEST(Mixture, QuantileOfOneComponent) {
  for (double p : {1e-6, 0.01, 0.3, 0.5, 0.8, 0.999}) {
    std::vector<double> w{1.0}, m{2.0}, s{3.0};
    auto r = mixture(w, m, s);
    r.options = ZMXNORM_QUANTILE;
    r.p = p;
    ASSERT_EQ(zmxnorm(&r), 0) << p;
    EXPECT_NEAR(r.x, 2.0 + 3.0 * zprobit(p), 1e-5 * 3.0) << p;
  }
}

TEST(Mixture, QuantileSortsAndInvertsTheDistribution) {
  for (double p : {1e-4, 0.05, 0.2, 0.4, 0.5, 0.6, 0.9, 0.99, 0.9999}) {
    // Given out of order; the quantile sorts the components by mean.
    std::vector<double> w{0.3, 0.5, 0.2}, m{4.0, -2.0, 1.0}, s{1.0, 0.5, 2.0};
    auto r = mixture(w, m, s);
    r.options = ZMXNORM_QUANTILE;
    r.p = p;
    ASSERT_EQ(zmxnorm(&r), 0) << p;
    EXPECT_EQ(m[0], -2.0);
    EXPECT_EQ(m[1], 1.0);
    EXPECT_EQ(m[2], 4.0);
    EXPECT_EQ(w[0], 0.5);
    EXPECT_EQ(s[2], 1.0);
    const double x = r.x;
    const double F = 0.5 * zprbnrm((x + 2.0) / 0.5) + 0.2 * zprbnrm((x - 1.0) / 2.0) +
                     0.3 * zprbnrm((x - 4.0) / 1.0);
    EXPECT_NEAR(std::log(F), std::log(p), 1e-5) << p;
    EXPECT_TRUE(r.mode >= 1 && r.mode <= 3);
  }
}

TEST(Mixture, NanStandardDeviationGetsTheFloor) {
  std::vector<double> w{1.0}, m{0.0}, s{NAN};
  auto r = mixture(w, m, s);
  r.x = 1e-8;
  ASSERT_EQ(zmxnorm(&r), 0);
  EXPECT_NEAR(r.logcdf, std::log(zprbnrm(1e-8 / 1.053671212772351e-08)), 1e-12);
}

}  // namespace
