// Fitting a FIT record by hand-built control records on data simulated in
// the test from each family with known parameters (fixed seeds, n = 2000):
// Marshall-Olkin frailties for the Archimedean copulas (Marshall and Olkin
// 1988; positive stable frailty by Kanter 1975), a Cholesky factor for the
// normal and t copulas.  The estimates must lie within 3 standard errors of
// the truth and the maximised log-likelihood may not be below the
// log-likelihood at the truth.  Calibrated values are checked against
// Kendall's tau counted pair by pair here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "copula/archimedean.h"
#include "copula/fit.h"
#include "copula/procedure.h"
#include "fit_util_test.h"
#include "numeric/packed.h"
#include "runtime/strings.h"
#include "statlib/noncentral_t.h"

namespace {

using fittest::FitSetup;

constexpr int kN = 2000;
constexpr double kPi = 3.141592653589793;

std::vector<double> sample_clayton(int d, double theta, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::gamma_distribution<double> gam(1.0 / theta, 1.0);
  std::exponential_distribution<double> ex(1.0);
  std::vector<double> u;
  for (int k = 0; k < kN; ++k) {
    const double v = gam(gen);
    for (int i = 0; i < d; ++i) u.push_back(std::pow(1.0 + ex(gen) / v, -1.0 / theta));
  }
  return u;
}

std::vector<double> sample_gumbel(int d, double theta, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> un(0.0, 1.0);
  std::exponential_distribution<double> ex(1.0);
  const double a = 1.0 / theta;
  std::vector<double> u;
  for (int k = 0; k < kN; ++k) {
    const double U = kPi * un(gen), W = ex(gen);
    const double v = std::sin(a * U) / std::pow(std::sin(U), 1.0 / a) *
                     std::pow(std::sin((1.0 - a) * U) / W, (1.0 - a) / a);
    for (int i = 0; i < d; ++i) u.push_back(std::exp(-std::pow(ex(gen) / v, a)));
  }
  return u;
}

std::vector<double> sample_frank(int d, double theta, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> un(0.0, 1.0);
  std::exponential_distribution<double> ex(1.0);
  const double p = -std::expm1(-theta);
  std::vector<double> u;
  if (d == 2) {
    // Conditional inversion, which also serves a negative theta.
    for (int k = 0; k < kN; ++k) {
      const double a = un(gen), w = un(gen);
      const double b = -std::log1p(w * std::expm1(-theta) /
                                   (w + (1 - w) * std::exp(-theta * a))) / theta;
      u.insert(u.end(), {a, b});
    }
    return u;
  }
  for (int k = 0; k < kN; ++k) {
    // Logarithmic series frailty by sequential search.
    double w = un(gen), prob = -p / std::log1p(-p), v = 1.0;
    while (w > prob && v < 1e6) {
      w -= prob;
      prob *= p * v / (v + 1.0);
      v += 1.0;
    }
    for (int i = 0; i < d; ++i)
      u.push_back(-std::log1p(-p * std::exp(-ex(gen) / v)) / theta);
  }
  return u;
}

// Normal (nu = 0) or t copula with the packed correlation matrix R.
std::vector<double> sample_elliptical(int d, const std::vector<double>& R, double nu,
                                      uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> nd;
  std::chi_squared_distribution<double> chi(nu > 0 ? nu : 1.0);
  std::vector<double> L(R);
  for (int i = 0; i < d; ++i) zchol(i, L.data(), 1e-12);
  std::vector<double> u, z(d);
  for (int k = 0; k < kN; ++k) {
    for (int i = 0; i < d; ++i) z[i] = nd(gen);
    const double s = nu > 0 ? std::sqrt(chi(gen) / nu) : 1.0;
    for (int i = 0; i < d; ++i) {
      double x = 0.0;
      for (int j = 0; j <= i; ++j) x += L[zisub(i, j)] * z[j];
      x /= s;
      double F;
      if (nu > 0) zplbtnc(&F, x, nu, 0.0);
      else F = 0.5 * std::erfc(-x / std::sqrt(2.0));
      u.push_back(F);
    }
  }
  return u;
}

// Kendall's tau-b of columns i and j, pair by pair.
double tau_pairs(const std::vector<double>& u, int d, int i, int j) {
  const int n = static_cast<int>(u.size()) / d;
  double s = 0, tx = 0, ty = 0;
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) {
      const double dx = u[a * d + i] - u[b * d + i], dy = u[a * d + j] - u[b * d + j];
      if (dx == 0) tx += 1;
      if (dy == 0) ty += 1;
      s += (dx > 0 ? 1 : dx < 0 ? -1 : 0) * (dy > 0 ? 1 : dy < 0 ? -1 : 0);
    }
  const double n0 = n * (n - 1) / 2.0;
  return s / std::sqrt((n0 - tx) * (n0 - ty));
}

TEST(FitCalibration, ClosedForms) {
  for (double tau : {-0.5, 0.0, 0.1, 0.5, 0.9}) {
    EXPECT_DOUBLE_EQ(calibKendallsTau(COPULA_CLAYTON, 2, tau), 2 * tau / (1 - tau));
    EXPECT_DOUBLE_EQ(calibKendallsTau(COPULA_GUMBEL, 3, tau), tau < 0 ? 1.0 : 1 / (1 - tau));
  }
  EXPECT_EQ(calibKendallsTau(COPULA_GUMBEL, 2, 1.0), 9007199254740992.0);
  EXPECT_EQ(calibKendallsTau(COPULA_T, 2, 0.5), 0.0);
}

TEST(FitCalibration, FrankDebyeInversion) {
  const auto t = fittest::load("fit_frank_tau.csv");
  ASSERT_EQ(t.rows.size(), 9u);
  for (const auto& r : t.rows) {
    // The root finder stops once its step is below 1e-5.
    EXPECT_NEAR(calibKendallsTau(COPULA_FRANK, 2, r[0]), r[1], 2e-5 * std::max(1.0, std::fabs(r[1])))
        << r[0];
    if (r[0] > 0) {
      EXPECT_NEAR(calibKendallsTau(COPULA_FRANK, 4, r[0]), r[1], 2e-5 * std::max(1.0, r[1]));
    }
  }
  EXPECT_EQ(calibKendallsTau(COPULA_FRANK, 2, 0.0), 0.0);
  // Three or more variables: a negative tau cannot be bracketed.
  EXPECT_TRUE(wzmis(calibKendallsTau(COPULA_FRANK, 3, -0.2)));
}

TEST(FitCalibration, RootFinderStatuses) {
  double target = 0.3;
  znrbis_eval e{};
  e.target = &target;
  znrbis_control c{};
  c.function = eval_func;
  c.tolerance = 1e-5;
  c.limit = 100;
  c.eval = &e;
  c.lower = 1.0;  // tau(1) = 0.11 and tau(2) = 0.21: no root
  c.upper = 2.0;
  EXPECT_EQ(znrbis1(&c), 2);
  c.upper = 100.0;
  c.limit = 0;
  EXPECT_EQ(znrbis1(&c), 1);
}

// Under METHOD=CAL the Archimedean estimate is the mean of the pairwise
// thetas of Kendall's tau.
TEST(FitCalibration, ArchimedeanMeanOfPairs) {
  struct Case { int family; double theta; } cases[] = {
      {COPULA_CLAYTON, 2.0}, {COPULA_GUMBEL, 1.8}, {COPULA_FRANK, 5.0}};
  for (const auto& cs : cases) {
    const int d = 3;
    FitSetup s(d, cs.family, COPULA_CAL);
    std::vector<double> u = cs.family == COPULA_CLAYTON ? sample_clayton(d, cs.theta, 11)
                            : cs.family == COPULA_GUMBEL ? sample_gumbel(d, cs.theta, 12)
                                                         : sample_frank(d, cs.theta, 13);
    u.resize(300 * d);  // the pairwise count below is quadratic
    s.set_rows(u);
    ASSERT_EQ(copfit(&s.control, &s.fit), 0);
    double sum = 0;
    for (int i = 0; i < d; ++i)
      for (int j = i + 1; j < d; ++j) {
        const double tau = tau_pairs(u, d, i, j);
        sum += cs.family == COPULA_CLAYTON ? 2 * tau / (1 - tau)
               : cs.family == COPULA_GUMBEL ? 1 / (1 - tau)
                                            : calibKendallsTau(COPULA_FRANK, d, tau);
      }
    EXPECT_NEAR(s.params[0], sum / 3, 1e-9 * sum) << cs.family;
  }
}

TEST(FitCalibration, ConstantColumnGivesNoTheta) {
  FitSetup s(2, COPULA_CLAYTON, COPULA_CAL);
  std::vector<double> u;
  for (int k = 0; k < 10; ++k) {
    u.push_back(0.5);
    u.push_back((k + 1) / 11.0);
  }
  s.set_rows(u);
  EXPECT_NE(copfit(&s.control, &s.fit), 0);
  EXPECT_TRUE(wzmis(s.params[0]));
}

// t copula starting values: r = sin(pi tau / 2), and a matrix that is not
// positive definite comes back repaired with a unit diagonal.
TEST(FitCalibration, TCorrelationFromTau) {
  const int d = 3;
  std::vector<double> R = {1, 0.5, 1, 0.3, 0.4, 1};
  std::vector<double> u = sample_elliptical(d, R, 5.0, 21);
  u.resize(400 * d);
  FitSetup s(d, COPULA_T);
  s.set_rows(u);
  std::vector<double> corr(6);
  s.fit.results.correlation = corr.data();
  copula_problem pr{};
  pr.family = COPULA_T;
  pr.dimension = d;
  pr.observations = 400;
  pr.pool = s.control.group_pool;
  pr.fit = &s.fit;
  pr.control = &s.control;
  pr.params = &s.fit.params;
  ASSERT_EQ(copiset(&pr), 0);
  EXPECT_EQ(s.params[0], 2.0);
  int k = 1;
  for (int i = 1; i < d; ++i)
    for (int j = 0; j < i; ++j, ++k) {
      const double r = std::sin(kPi * tau_pairs(u, d, i, j) / 2);
      EXPECT_NEAR(corr[zisub(i, j)], r, 1e-12);
      EXPECT_EQ(s.params[k], corr[zisub(i, j)]);
    }

  // Columns 0 and 1 nearly equal, column 2 nearly their mirror image, and
  // column 1 shuffled against 2: the pairwise sines cannot all hold at once.
  std::vector<double> v;
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> un(0.01, 0.99);
  for (int n = 0; n < 200; ++n) {
    const double a = un(gen);
    v.insert(v.end(), {a, a * 0.999 + 0.0005, 1 - a});
  }
  s.set_rows(v);
  pr.observations = 200;
  ASSERT_EQ(copiset(&pr), 0);
  for (int i = 0; i < d; ++i) EXPECT_EQ(corr[zisub(i, i)], 1.0);
  std::vector<double> L(corr);
  for (int i = 0; i < d; ++i) EXPECT_GT(zchol(i, L.data(), 0.0), 0.0) << i;
}

TEST(FitNormal, ClosedFormFromScores) {
  const int d = 3;
  const std::vector<double> R = {1, 0.6, 1, -0.3, 0.2, 1};
  FitSetup s(d, COPULA_NORMAL);
  s.set_rows(sample_elliptical(d, R, 0.0, 31));
  ASSERT_EQ(copfit(&s.control, &s.fit), 0);
  const double* C = s.fit.results.correlation;
  ASSERT_NE(C, nullptr);
  for (int i = 0; i < d; ++i) {
    EXPECT_EQ(C[zisub(i, i)], 1.0);
    // The standard error of a correlation is about (1 - r^2)/sqrt(n).
    for (int j = 0; j < i; ++j) {
      const double r = R[zisub(i, j)];
      EXPECT_NEAR(C[zisub(i, j)], r, 3 * (1 - r * r) / std::sqrt(kN));
    }
  }
}

TEST(FitNormal, EqualColumnsGiveCorrelationOne) {
  FitSetup s(2, COPULA_NORMAL);
  std::vector<double> u;
  for (int k = 1; k <= 20; ++k) u.insert(u.end(), {k / 21.0, k / 21.0});
  s.set_rows(u);
  ASSERT_EQ(copfit(&s.control, &s.fit), 0);
  EXPECT_NEAR(s.fit.results.correlation[1], 1.0, 1e-15);
}

TEST(FitDriver, UnknownFamilyFails) {
  FitSetup s(2, COPULA_NORMAL);
  s.fit.family = 9;
  s.set_rows({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95});
  EXPECT_EQ(copfit(&s.control, &s.fit), 1);
}

TEST(FitStatistics, AicAndSbc) {
  copula_fit_record fit{};
  copula_problem pr{};
  pr.fit = &fit;
  pr.stats = &fit.results.stats;
  pr.observations = 100;
  fit.results.free_parameters = 2;
  fit.results.stats.loglik = -10.0;
  EXPECT_EQ(getFitStats(&pr), 0);
  EXPECT_EQ(fit.results.stats.aic, 24.0);
  EXPECT_NEAR(fit.results.stats.sbc, 20 + 2 * std::log(100.0), 1e-13);
  EXPECT_EQ(fit.results.stats.free_parameters, 2);
  fit.results.stats.loglik = host_missing_values['.'];
  getFitStats(&pr);
  EXPECT_TRUE(wzmis(fit.results.stats.aic));
  EXPECT_TRUE(wzmis(fit.results.stats.sbc));
}

// ---- maximum likelihood through the optimization server -----------------------

struct MleCase {
  int family;
  int d;
  double theta;
  uint64_t seed;
};

class FitMle : public testing::TestWithParam<MleCase> {};

TEST_P(FitMle, WithinThreeStandardErrors) {
  const MleCase c = GetParam();
  FitSetup s(c.d, c.family);
  ASSERT_EQ(copopti(&s.control), 0);
  ASSERT_NE(s.control.optimizer, nullptr);
  const auto u = c.family == COPULA_CLAYTON ? sample_clayton(c.d, c.theta, c.seed)
                 : c.family == COPULA_GUMBEL ? sample_gumbel(c.d, c.theta, c.seed)
                                             : sample_frank(c.d, c.theta, c.seed);
  s.set_rows(u);
  ASSERT_EQ(copfit(&s.control, &s.fit), 0);
  const double est = s.params[0], se = s.fit.results.std_errors[0];
  EXPECT_GT(se, 0.0);
  EXPECT_NEAR(est, c.theta, 3 * se);
  // The maximum is not below the log-likelihood at the truth.
  double at_truth;
  copula_problem* pr = s.fit.results.problem;
  ASSERT_NE(pr, nullptr);
  if (c.family == COPULA_CLAYTON) {
    at_truth = density_Clayton(&s.fit, c.d, kN, nullptr, nullptr, c.theta);
  } else {
    std::vector<double> a(c.d + 1), ad(c.d + 1), b(c.d + 1), sc((c.d + 1) * (c.d + 1));
    std::vector<int64_t> tab((c.d + 1) * (c.d + 1)), its((c.d + 1) * (c.d + 1));
    copula_poly A{a.data(), ad.data(), 0}, B{b.data(), nullptr, 0};
    if (c.family == COPULA_GUMBEL) {
      iteratePhi(c.d, tab.data(), its.data());
      at_truth = density_Gumbel(&s.fit, c.d, kN, &A, tab.data(), nullptr, c.theta);
    } else {
      define_frank_density(c.d, &A, sc.data(), &B);
      at_truth = density_Frank(&s.fit, c.d, kN, &A, &B, nullptr, c.theta);
    }
  }
  EXPECT_GE(s.fit.results.stats.loglik, at_truth - 1e-6 * std::fabs(at_truth));
  EXPECT_EQ(copstat(&s.fit), 0);
  EXPECT_NEAR(s.fit.results.stats.aic, 2 * (1 - s.fit.results.stats.loglik), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Families, FitMle,
                         testing::Values(MleCase{COPULA_CLAYTON, 2, 2.0, 101},
                                         MleCase{COPULA_CLAYTON, 4, 0.8, 102},
                                         MleCase{COPULA_GUMBEL, 2, 1.5, 103},
                                         MleCase{COPULA_GUMBEL, 3, 2.5, 104},
                                         MleCase{COPULA_FRANK, 2, -3.0, 105},
                                         MleCase{COPULA_FRANK, 3, 5.0, 106}));

// The Frank copula at strong dependence in three and four variables: on
// samples drawn at theta 35, 60 and 95 by an independent sampler, the fit
// converges to the exact maximum of the log-likelihood, both computed in
// 160-digit arithmetic (tests/data/frank_fit_draws.csv and
// frank_fit_maxima.csv, tests/oracles/frank_exact.py): within a tenth of a
// standard error, with the log-likelihood there (which lies at most
// 0.5 x 0.1^2 below the maximum) and the standard error to 1%.
TEST(FitMleFrank, StrongDependenceReachesTheExactMaximum) {
  const auto draws = fittest::load("frank_fit_draws.csv");
  const auto maxima = fittest::load("frank_fit_maxima.csv");
  ASSERT_EQ(maxima.rows.size(), 6u);
  const int cu = draws.col("u1");
  for (const auto& m : maxima.rows) {
    const int d = static_cast<int>(m[0]);
    const double theta = m[1], mle = m[maxima.col("mle")], ll = m[maxima.col("loglik")],
                 se = m[maxima.col("stderr")];
    SCOPED_TRACE(testing::Message() << "d " << d << " theta " << theta);
    std::vector<double> u;
    for (const auto& r : draws.rows)
      if (r[0] == d && r[1] == theta) u.insert(u.end(), &r[cu], &r[cu] + d);
    ASSERT_EQ(u.size(), static_cast<size_t>(d * m[2]));
    FitSetup s(d, COPULA_FRANK);
    ASSERT_EQ(copopti(&s.control), 0);
    s.set_rows(u);
    ASSERT_EQ(copfit(&s.control, &s.fit), 0);
    EXPECT_EQ(s.fit.results.convergence_type, COPULA_CONVERGED);
    EXPECT_NEAR(s.params[0], mle, 0.1 * se);
    EXPECT_LE(s.fit.results.stats.loglik, ll + 1e-12 * std::fabs(ll));
    EXPECT_GE(s.fit.results.stats.loglik, ll - 0.005 - 1e-12 * std::fabs(ll));
    EXPECT_NEAR(s.fit.results.std_errors[0], se, 0.01 * se);
  }
}

TEST(FitMleT, WithinThreeStandardErrors) {
  const int d = 3;
  const std::vector<double> R = {1, 0.6, 1, 0.3, 0.4, 1};
  const double nu = 6.0;
  FitSetup s(d, COPULA_T);
  ASSERT_EQ(copopti(&s.control), 0);
  s.set_rows(sample_elliptical(d, R, nu, 201));
  ASSERT_EQ(copfit(&s.control, &s.fit), 0);
  const double* se = s.fit.results.std_errors;
  EXPECT_NEAR(s.params[0], nu, 3 * se[0]);
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(s.params[k], R[k == 1 ? 1 : k == 2 ? 3 : 4], 3 * se[k]);
  // At the truth, through the same routine.
  std::vector<double> values = {nu, R[1], R[3], R[4]}, Rt(6), work(6 + 18 + 6 + 4);
  std::vector<char> bytes(6);
  const double at_truth = density_T(&s.fit, Rt.data(), d, 1, nullptr, nu, values.data(),
                                    bytes.data(), work.data());
  EXPECT_GE(s.fit.results.stats.loglik, at_truth - 1e-6 * std::fabs(at_truth));
}

}  // namespace
