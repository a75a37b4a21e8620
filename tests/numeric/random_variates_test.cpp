// Distribution checks of the variates of zrnd_generator on large samples:
// sample moments against the exact ones, and the Kolmogorov-Smirnov
// statistic against distribution functions in closed form (or exact sums for
// the discrete laws).  Every threshold has a false-alarm probability below
// 1e-6 for a correct generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <functional>
#include <vector>

#include "numeric/random.h"
#include "numeric/variates.h"

namespace {

// Each case draws 200000 values from its own freshly seeded generator.
constexpr int kSample = 200000;
// P(sqrt(n) D > x) ~ 2 exp(-2 x^2) = 9.3e-7 at x = 2.70 (conservative for
// discrete laws and finite n).
constexpr double kKsLimit = 2.70;
// Two-sided normal tail beyond 5 sigma: 5.7e-7.
constexpr double kZ = 5.0;

using Draw = std::function<double(zrnd_generator*)>;
using Cdf = std::function<double(double)>;

// The generator is created for this one sample and freed before returning, so cases never share a
// stream.
std::vector<double> sample(uint64_t seed, const Draw& draw, int n = kSample) {
  zrnd_generator* g = zrndalo(seed);
  std::vector<double> x(n);
  for (double& v : x) v = draw(g);
  zrndfre(g);
  return x;
}

// x is taken by value because it is sorted in place.
double ks_continuous(std::vector<double> x, const Cdf& cdf) {
  std::sort(x.begin(), x.end());
  const double n = static_cast<double>(x.size());
  double d = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double f = cdf(x[i]);
    // At the i-th sorted point the empirical distribution jumps from i/n to (i+1)/n, so both gaps
    // to the exact cdf are checked.
    d = std::max({d, f - i / n, (i + 1) / n - f});
  }
  // Scaled by sqrt(n) so the statistic is compared against the fixed kKsLimit.
  return std::sqrt(n) * d;
}

// Laws on 0, 1, 2, ...: the largest gap between the empirical and the exact
// distribution functions over the integers.
double ks_discrete(const std::vector<double>& x, const std::vector<double>& cdf) {
  double top = *std::max_element(x.begin(), x.end());
  // Values serve as indices, so they must be non-negative integers; the table covers both the
  // largest draw and the whole cdf.
  std::vector<double> count(static_cast<size_t>(std::max(top + 1, double(cdf.size()))), 0);
  for (double v : x) count[static_cast<size_t>(v)] += 1;
  const double n = static_cast<double>(x.size());
  double d = 0, seen = 0;
  for (size_t k = 0; k < count.size(); ++k) {
    seen += count[k];
    // Past the end of the exact table the cdf is taken as 1.
    double f = k < cdf.size() ? cdf[k] : 1.0;
    d = std::max(d, std::fabs(seen / n - f));
  }
  return std::sqrt(n) * d;
}

// The standard error of the sample variance is estimated as sqrt((m4 - s2^2)/n) from the fourth
// central moment, and that of the mean as sqrt(var/n); both get kZ = 5 of them.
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
  // Unbiased variance with n - 1; m4 keeps n.
  s2 /= n - 1;
  m4 /= n;
  EXPECT_NEAR(m, mean, kZ * std::sqrt(var / n)) << "mean";
  EXPECT_NEAR(s2, var, kZ * std::sqrt((m4 - s2 * s2) / n)) << "variance";
}

// Log of n choose k through lgamma, so n = 100000 does not overflow.
double lchoose(double n, double k) {
  return std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1);
}

std::vector<double> binomial_cdf(int64_t n, double p) {
  std::vector<double> cdf(n + 1);
  long double sum = 0;
  for (int64_t k = 0; k <= n; ++k) {
    double lp = lchoose(n, k);
    // The guards drop a factor whose exponent is 0, so p = 0 or p = 1 never forms 0 * log(0).
    if (k > 0) lp += k * std::log(p);
    if (k < n) lp += (n - k) * std::log1p(-p);
    sum += std::exp(static_cast<long double>(lp));
    // Summed in long double and clamped at 1, since rounding can push the running total just above
    // 1.
    cdf[k] = static_cast<double>(std::min(sum, 1.0L));
  }
  return cdf;
}

std::vector<double> poisson_cdf(double lambda) {
  // Cut-off well past the mass: for lambda = 12 this is 12 + 138.56 + 60, truncated to 210.
  int64_t top = static_cast<int64_t>(lambda + 40 * std::sqrt(lambda) + 60);
  std::vector<double> cdf(top + 1);
  long double sum = 0;
  for (int64_t k = 0; k <= top; ++k) {
    double lp = -lambda + k * std::log(lambda) - std::lgamma(k + 1.0);
    sum += std::exp(static_cast<long double>(lp));
    cdf[k] = static_cast<double>(std::min(sum, 1.0L));
  }
  return cdf;
}

// Regularized incomplete beta for integer a, b: a binomial tail.
double beta_cdf_int(double x, int a, int b) {
  int m = a + b - 1;
  double s = 0;
  for (int j = a; j <= m; ++j)
    s += std::exp(lchoose(m, j)) * std::pow(x, j) * std::pow(1 - x, m - j);
  return s;
}

// Regularized lower incomplete gamma for integer a: 1 - e^-x sum_{k<a} x^k/k!.
double gamma_cdf_int(double x, int a) {
  // term holds x^k / k!, updated after it is added; for a = 3 the sum is 1 + x + x^2/2.
  double term = 1, s = 0;
  for (int k = 0; k < a; ++k) {
    s += term;
    term *= x / (k + 1);
  }
  return 1 - std::exp(-x) * s;
}

constexpr double kPi = 3.141592653589793;

TEST(RandomVariates, ContinuousLaws) {
  struct Case {
    const char* name;
    Draw draw;
    Cdf cdf;
    double mean, var;  // NaN: no moments
  } cases[] = {
      {"uniform", [](zrnd_generator* g) { return zrndmt(g); }, [](double x) { return x; }, 0.5,
       1.0 / 12},
      {"normal", [](zrnd_generator* g) { return zrndnor(g); },
       [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }, 0, 1},
      {"cauchy", [](zrnd_generator* g) { return zrndcau(g); },
       [](double x) { return 0.5 + std::atan(x) / kPi; }, NAN, NAN},
      {"gamma 1", [](zrnd_generator* g) { return zrndgam(g, 1.0); },
       [](double x) { return -std::expm1(-x); }, 1, 1},
      {"gamma 0.5", [](zrnd_generator* g) { return zrndgam(g, 0.5); },
       [](double x) { return std::erf(std::sqrt(x)); }, 0.5, 0.5},
      {"gamma 1.5", [](zrnd_generator* g) { return zrndgam(g, 1.5); },
       [](double x) {
         // Gamma(1.5) cdf in closed form: erf(sqrt x) - 2 sqrt(x/pi) e^-x.
         return std::erf(std::sqrt(x)) - 2 * std::sqrt(x / kPi) * std::exp(-x);
       },
       1.5, 1.5},
      {"gamma 3", [](zrnd_generator* g) { return zrndgam(g, 3.0); },
       [](double x) { return gamma_cdf_int(x, 3); }, 3, 3},
      {"gamma 12", [](zrnd_generator* g) { return zrndgam(g, 12.0); },
       [](double x) { return gamma_cdf_int(x, 12); }, 12, 12},
      {"beta 0.5, 0.5", [](zrnd_generator* g) { return zrndbet(g, 0.5, 0.5); },
       [](double x) { return 2 / kPi * std::asin(std::sqrt(x)); }, 0.5, 0.125},
      {"beta 2, 2", [](zrnd_generator* g) { return zrndbet(g, 2.0, 2.0); },
       [](double x) { return x * x * (3 - 2 * x); }, 0.5, 0.05},
      {"beta 2, 5", [](zrnd_generator* g) { return zrndbet(g, 2.0, 5.0); },
       [](double x) { return beta_cdf_int(x, 2, 5); }, 2.0 / 7, 10.0 / (49 * 8)},
      {"beta 0.5, 2", [](zrnd_generator* g) { return zrndbet(g, 0.5, 2.0); },
       [](double x) { return 1.5 * std::sqrt(x) - 0.5 * x * std::sqrt(x); }, 0.2,
       1.0 / (6.25 * 3.5)},
      {"beta 2, 0.5", [](zrnd_generator* g) { return zrndbet(g, 2.0, 0.5); },
       [](double x) {
         // Beta(2, 0.5) mirrors Beta(0.5, 2): F(x) = 1 - G(1 - x) with G the cdf of the other
         // case.
         double y = 1 - x;
         return 1 - (1.5 * std::sqrt(y) - 0.5 * y * std::sqrt(y));
       },
       0.8, 1.0 / (6.25 * 3.5)},
      {"beta 3, 1", [](zrnd_generator* g) { return zrndbet(g, 3.0, 1.0); },
       [](double x) { return x * x * x; }, 0.75, 3.0 / 80},
      {"beta 1, 3", [](zrnd_generator* g) { return zrndbet(g, 1.0, 3.0); },
       [](double x) { return 1 - (1 - x) * (1 - x) * (1 - x); }, 0.25, 3.0 / 80},
  };
  // Pre-incremented, so the cases use seeds 1001, 1002, ... in table order.
  uint64_t seed = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = sample(++seed, c.draw);
    // The Cauchy case has NaN moments and gets only the Kolmogorov-Smirnov check.
    if (!std::isnan(c.mean)) expect_moments(x, c.mean, c.var);
    EXPECT_LT(ks_continuous(x, c.cdf), kKsLimit);
  }
}

// Poisson 84.999 is checked as an exact law here, while Poisson 85 appears below among the normal
// approximations.
TEST(RandomVariates, DiscreteLaws) {
  struct Case {
    const char* name;
    Draw draw;
    std::vector<double> cdf;
    double mean, var;
  } cases[] = {
      {"poisson 0.7", [](zrnd_generator* g) { return zrndpoi(g, 0.7); }, poisson_cdf(0.7), 0.7,
       0.7},
      {"poisson 3.5", [](zrnd_generator* g) { return zrndpoi(g, 3.5); }, poisson_cdf(3.5), 3.5,
       3.5},
      {"poisson 12", [](zrnd_generator* g) { return zrndpoi(g, 12.0); }, poisson_cdf(12), 12, 12},
      {"poisson 40.5", [](zrnd_generator* g) { return zrndpoi(g, 40.5); }, poisson_cdf(40.5),
       40.5, 40.5},
      {"poisson 84.999", [](zrnd_generator* g) { return zrndpoi(g, 84.999); },
       poisson_cdf(84.999), 84.999, 84.999},
      {"binomial 20, 0.3", [](zrnd_generator* g) { return zrndbin(20, g, 0.3); },
       binomial_cdf(20, 0.3), 6, 4.2},
      {"binomial 7, 0.8", [](zrnd_generator* g) { return zrndbin(7, g, 0.8); },
       binomial_cdf(7, 0.8), 5.6, 1.12},
      {"binomial 300, 0.5", [](zrnd_generator* g) { return zrndbin(300, g, 0.5); },
       binomial_cdf(300, 0.5), 150, 75},
      {"binomial 1000, 0.002", [](zrnd_generator* g) { return zrndbin(1000, g, 0.002); },
       binomial_cdf(1000, 0.002), 2, 1.996},
      {"binomial 100000, 0.99999", [](zrnd_generator* g) { return zrndbin(100000, g, 0.99999); },
       binomial_cdf(100000, 0.99999), 99999, 100000 * 0.99999 * 0.00001},
  };
  // Seeds 2001 onward, apart from the continuous cases.
  uint64_t seed = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = sample(++seed, c.draw);
    expect_moments(x, c.mean, c.var);
    EXPECT_LT(ks_discrete(x, c.cdf), kKsLimit);
  }
}

// The normal approximations are not exact laws: a normal variate rounded to
// an integer, whose mean is the law's and whose variance exceeds it by the
// rounding's 1/12.
TEST(RandomVariates, NormalApproximations) {
  // No Kolmogorov-Smirnov check here; only integrality and the moments, with the variance raised
  // by 1/12.
  struct Case {
    const char* name;
    Draw draw;
    double mean, var;
  } cases[] = {
      {"binomial 1e6, 0.5", [](zrnd_generator* g) { return zrndbin(1000000, g, 0.5); }, 500000,
       250000 + 1.0 / 12},
      {"binomial 1e5, 0.01", [](zrnd_generator* g) { return zrndbin(100000, g, 0.01); }, 1000,
       990 + 1.0 / 12},
      {"poisson 85", [](zrnd_generator* g) { return zrndpoi(g, 85.0); }, 85, 85 + 1.0 / 12},
      {"poisson 400", [](zrnd_generator* g) { return zrndpoi(g, 400.0); }, 400, 400 + 1.0 / 12},
  };
  uint64_t seed = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = sample(++seed, c.draw);
    // Every draw must already be a whole number.
    for (double v : x) ASSERT_EQ(v, std::trunc(v));
    expect_moments(x, c.mean, c.var);
  }
}

}  // namespace

namespace {

// The two-piece rejection of a gamma below shape 1 as written with the
// functions themselves, no squeeze: the reference for the draws.
double plain_gamma_below_one(zvar_source* src, double f) {
  const double t = 0.5 / (0.606530659712633 * f + 0.5);
  for (;;) {
    // Two uniforms per trial and a third for the acceptance test, taken in the same order as
    // zvar_gamma so that the streams line up.
    double u1 = zvar_uniform(src), u2 = zvar_uniform(src);
    if (u1 > t) {
      double y = 0.5 - std::log(u2);
      if (std::pow(2 * y, f - 1) >= zvar_uniform(src)) return y;
    } else {
      double y = 0.5 * std::pow(u2, 1 / f);
      if (std::exp(-y) >= zvar_uniform(src)) return y;
    }
  }
}

}  // namespace

// The squeeze in front of the gamma's acceptance tests decides every trial
// as the tests themselves would: the draws, and the uniforms they use, are
// those of the plain rejection, bit for bit.
TEST(RandomVariates, GammaBelowOneSqueezeKeepsEveryDecision) {
  // Shapes spread across (0, 1).
  for (double f : {1e-3, 0.05, 0.3, 0.5, 0.75, 0.999}) {
    // Two generators from the same seed: one feeds zvar_gamma, the other the plain rejection.
    zmt_state a{}, b{};
    zmt_seed(&a, 20261214);
    zmt_seed(&b, 20261214);
    zvar_source sa{&a, 0x1p-32, nullptr}, sb{&b, 0x1p-32, nullptr};
    zvar_gamma_cache cache{};
    int64_t differ = 0;
    for (int i = 0; i < 300000; ++i) {
      const double got = zvar_gamma(&sa, &cache, f), want = plain_gamma_below_one(&sb, f);
      // Compared bit by bit with memcmp, not with ==.
      if (std::memcmp(&got, &want, sizeof got) != 0) ++differ;
    }
    EXPECT_EQ(differ, 0) << "shape " << f;
    // After 300000 draws both generators must be at the same point, so the squeeze consumed
    // exactly the uniforms of the plain rejection.
    EXPECT_EQ(zmt_next(&a), zmt_next(&b)) << "shape " << f;
  }
}
