// Distribution checks of mrs_generator's variates on large samples drawn
// through the fill-buffer entries: sample moments against the exact ones and
// the Kolmogorov-Smirnov statistic against GSL's distribution functions.
// Every threshold has a false-alarm probability below 1e-6.
#include <gtest/gtest.h>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_sf_gamma.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "statlib/mrs_generator.h"

namespace {

constexpr uint32_t kSample = 200000;
constexpr double kKsLimit = 2.70;  // 2 exp(-2 x^2) = 9.3e-7
constexpr double kZ = 5.0;         // two-sided normal tail 5.7e-7

using Fill = std::function<int32_t(mrs_generator*)>;

std::vector<double> sample(int64_t seed, const Fill& fill) {
  std::vector<double> x(kSample);
  auto g = std::make_unique<mrs_generator>();
  g->seed = seed;
  g->buffer_count = kSample;
  g->buffer = x.data();
  EXPECT_EQ(zmrsrnd(g.get()), 0);
  EXPECT_EQ(fill(g.get()), 0);
  return x;
}

double ks(std::vector<double> x, const std::function<double(double)>& cdf, bool discrete) {
  std::sort(x.begin(), x.end());
  const double n = static_cast<double>(x.size());
  double d = 0;
  if (discrete) {
    // Compare at every integer from 0 to the largest value drawn.
    size_t i = 0;
    for (double k = 0; k <= x.back(); ++k) {
      while (i < x.size() && x[i] <= k) ++i;
      d = std::max(d, std::fabs(i / n - cdf(k)));
    }
  } else {
    for (size_t i = 0; i < x.size(); ++i) {
      double f = cdf(x[i]);
      d = std::max({d, f - i / n, (i + 1) / n - f});
    }
  }
  return std::sqrt(n) * d;
}

void expect_moments(const std::vector<double>& x, double mean, double var) {
  const double n = static_cast<double>(x.size());
  double m = 0;
  for (double v : x) m += v;
  m /= n;
  double s2 = 0, m4 = 0;
  for (double v : x) {
    double e = (v - m) * (v - m);
    s2 += e;
    m4 += e * e;
  }
  s2 /= n - 1;
  m4 /= n;
  EXPECT_NEAR(m, mean, kZ * std::sqrt(var / n)) << "mean";
  EXPECT_NEAR(s2, var, kZ * std::sqrt((m4 - s2 * s2) / n)) << "variance";
}

double beta_var(double a, double b) { return a * b / ((a + b) * (a + b) * (a + b + 1)); }

TEST(MrsVariates, Laws) {
  struct Case {
    const char* name;
    Fill fill;
    std::function<double(double)> cdf;
    bool discrete;
    double mean, var;  // NaN: no moments
  } cases[] = {
      {"uniform", [](mrs_generator* g) { return g->FillTheBufferUNIFORM(g); },
       [](double x) { return x; }, false, 0.5, 1.0 / 12},
      {"normal", [](mrs_generator* g) { return g->FillTheBufferNORMAL(g); },
       [](double x) { return gsl_cdf_ugaussian_P(x); }, false, 0, 1},
      {"cauchy", [](mrs_generator* g) { return g->FillTheBufferCAUCHY(g); },
       [](double x) { return gsl_cdf_cauchy_P(x, 1.0); }, false, NAN, NAN},
      {"gamma 0.2", [](mrs_generator* g) { return g->FillTheBufferGAMMA(g, 0.2); },
       [](double x) { return gsl_cdf_gamma_P(x, 0.2, 1.0); }, false, 0.2, 0.2},
      {"gamma 0.75", [](mrs_generator* g) { return g->FillTheBufferGAMMA(g, 0.75); },
       [](double x) { return gsl_cdf_gamma_P(x, 0.75, 1.0); }, false, 0.75, 0.75},
      {"gamma 7.7", [](mrs_generator* g) { return g->FillTheBufferGAMMA(g, 7.7); },
       [](double x) { return gsl_cdf_gamma_P(x, 7.7, 1.0); }, false, 7.7, 7.7},
      {"gamma 150.2", [](mrs_generator* g) { return g->FillTheBufferGAMMA(g, 150.2); },
       [](double x) { return gsl_cdf_gamma_P(x, 150.2, 1.0); }, false, 150.2, 150.2},
      {"beta 0.3, 0.7", [](mrs_generator* g) { return g->FillTheBufferBETA(g, 0.3, 0.7); },
       [](double x) { return gsl_cdf_beta_P(x, 0.3, 0.7); }, false, 0.3, beta_var(0.3, 0.7)},
      {"beta 0.2, 0.2", [](mrs_generator* g) { return g->FillTheBufferBETA(g, 0.2, 0.2); },
       [](double x) { return gsl_cdf_beta_P(x, 0.2, 0.2); }, false, 0.5, beta_var(0.2, 0.2)},
      {"beta 2.5, 40", [](mrs_generator* g) { return g->FillTheBufferBETA(g, 2.5, 40.0); },
       [](double x) { return gsl_cdf_beta_P(x, 2.5, 40.0); }, false, 2.5 / 42.5,
       beta_var(2.5, 40)},
      {"beta 1.7, 1.2", [](mrs_generator* g) { return g->FillTheBufferBETA(g, 1.7, 1.2); },
       [](double x) { return gsl_cdf_beta_P(x, 1.7, 1.2); }, false, 1.7 / 2.9,
       beta_var(1.7, 1.2)},
      {"beta 0.4, 3.5", [](mrs_generator* g) { return g->FillTheBufferBETA(g, 0.4, 3.5); },
       [](double x) { return gsl_cdf_beta_P(x, 0.4, 3.5); }, false, 0.4 / 3.9,
       beta_var(0.4, 3.5)},
      {"beta 6.3, 0.8", [](mrs_generator* g) { return g->FillTheBufferBETA(g, 6.3, 0.8); },
       [](double x) { return gsl_cdf_beta_P(x, 6.3, 0.8); }, false, 6.3 / 7.1,
       beta_var(6.3, 0.8)},
      {"poisson 2.25", [](mrs_generator* g) { return g->FillTheBufferPOISSON(g, 2.25); },
       [](double k) { return gsl_cdf_poisson_P(static_cast<unsigned>(k), 2.25); }, true, 2.25,
       2.25},
      {"poisson 8", [](mrs_generator* g) { return g->FillTheBufferPOISSON(g, 8.0); },
       [](double k) { return gsl_cdf_poisson_P(static_cast<unsigned>(k), 8.0); }, true, 8, 8},
      {"poisson 63.7", [](mrs_generator* g) { return g->FillTheBufferPOISSON(g, 63.7); },
       [](double k) { return gsl_cdf_poisson_P(static_cast<unsigned>(k), 63.7); }, true, 63.7,
       63.7},
      {"binomial 50, 0.37", [](mrs_generator* g) { return g->FillTheBufferBINOMIAL(g, 50, 0.37); },
       [](double k) { return gsl_cdf_binomial_P(static_cast<unsigned>(k), 0.37, 50); }, true,
       18.5, 50 * 0.37 * 0.63},
      {"binomial 250, 0.9",
       [](mrs_generator* g) { return g->FillTheBufferBINOMIAL(g, 250, 0.9); },
       [](double k) { return gsl_cdf_binomial_P(static_cast<unsigned>(k), 0.9, 250); }, true,
       225, 22.5},
      {"binomial 5000, 0.0006",
       [](mrs_generator* g) { return g->FillTheBufferBINOMIAL(g, 5000, 0.0006); },
       [](double k) { return gsl_cdf_binomial_P(static_cast<unsigned>(k), 0.0006, 5000); }, true,
       3, 3 * 0.9994},
  };
  int64_t seed = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = sample(++seed, c.fill);
    if (!std::isnan(c.mean)) expect_moments(x, c.mean, c.var);
    EXPECT_LT(ks(x, c.cdf, c.discrete), kKsLimit);
  }
}

// The fill with scaled logarithms: a ln x of Gamma(a) variates x of a tiny
// shape, where x itself is mostly below the smallest double (at a = 0.001
// for every uniform below 0.49).  x^a = exp(a ln x) has the distribution
// function F(t) = P(a, t^(1/a)), the regularized incomplete gamma function;
// where t^(1/a) is below 1e-300, P(a, x) = x^a e^-x M(1, a + 1, x) / Gamma(a + 1)
// is t / Gamma(a + 1) to the last digit, and GSL gives it elsewhere.
TEST(MrsVariates, GammaScaledLogOfTinyShapes) {
  constexpr uint32_t n = 20000;  // the law is far from any other at this size
  int64_t seed = 900;
  for (double a : {0.001, 0.02}) {
    SCOPED_TRACE(a);
    std::vector<double> x(n), logs(n);
    auto g = std::make_unique<mrs_generator>();
    g->seed = ++seed;
    g->buffer_count = n;
    g->buffer = x.data();
    ASSERT_EQ(zmrsrnd(g.get()), 0);
    ASSERT_EQ(mrs_fill_gamma_log(g.get(), a, logs.data()), 0);
    std::vector<double> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = std::exp(logs[i]);
    const double g1 = gsl_sf_gamma(1 + a);
    auto cdf = [a, g1](double v) {
      const double xv = std::pow(v, 1 / a);
      return xv < 1e-300 ? v / g1 : gsl_cdf_gamma_P(xv, a, 1.0);
    };
    EXPECT_LT(ks(t, cdf, false), kKsLimit);
    // The variates themselves: at a = 0.001 about half of them are 0.
    const auto zeros = std::count(x.begin(), x.end(), 0.0);
    if (a == 0.001) {
      EXPECT_GT(zeros, n / 3);
    }
  }
}

}  // namespace
