// The Gumbel copula at strong dependence (theta up to 100), where the terms
// (-ln u)^theta of rows whose u are all near 1 lie below the smallest double:
// log densities and their theta derivatives against 50-digit mpmath values
// (tests/data/gumbel_strong_density.csv), and maximum-likelihood fits of
// samples drawn by an independent sampler against the exact maxima of their
// log-likelihoods (tests/data/gumbel_strong_samples.csv and
// gumbel_strong_fits.csv, tests/oracles/gumbel_strong.py).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "copula/archimedean.h"
#include "copula/fit.h"
#include "copula/procedure.h"
#include "fit_util_test.h"

namespace {




// A_d with its coefficient derivatives for theta, and the integer table.
struct GumbelStrongPoly {
  std::vector<double> a, ad;
  std::vector<int64_t> table, scratch;
  copula_poly A{};
  GumbelStrongPoly(int d, double theta)
      : a(d + 1), ad(d + 1), table((d + 1) * (d + 1)), scratch((d + 1) * (d + 1)) {
    A.coef = a.data();
    A.deriv = ad.data();
    EXPECT_EQ(iteratePhi(d, table.data(), scratch.data()), ARCH_OK);
    define_gumbel_density1(d, &A, table.data(), theta);
  }
};

// Whether every term (-ln u_i)^theta of the row rounds to 0 in doubles.
bool terms_vanish(const double* u, int d, double theta) {
  for (int i = 0; i < d; ++i)
    if (std::exp(theta * std::log(-std::log(u[i]))) != 0.0) return false;
  return true;
}

// The log density, as the routine of one observation and as a group of one
// row gives it, and its first two derivatives in theta, on rows with every u
// near 1 (terms far below the smallest double), every u near 0, and mixed
// and moderate rows.  Relative to the larger of 1 and the value: the log
// density to 1e-12 (the errors seen are below 3e-13), its derivatives, which
// subtract terms of the size of theta ln(-ln u), to 1e-11 (below 2e-12).
// The rows of a dimension and theta as one group give the sums of their
// rows' values, to the bit.
TEST(GumbelStrong, LogDensityAgainstReference) {
  const auto t = fittest::load("gumbel_strong_density.csv");
  ASSERT_EQ(t.rows.size(), 71u);
  const int cu = t.col("u1"), cl = t.col("logc"), c1 = t.col("dlogc"), c2 = t.col("d2logc");
  int vanishing = 0;
  // The rows of each dimension and theta, with the sums of their values.
  struct Group {
    std::vector<double> u;
    double L = 0.0, d1 = 0.0, d2 = 0.0;
  };
  std::map<std::pair<int, double>, Group> groups;
  for (const auto& r : t.rows) {
    const int d = static_cast<int>(r[0]);
    const double theta = r[1];
    const double* u = &r[cu];
    SCOPED_TRACE(testing::Message() << "d " << d << " theta " << theta << " u1 " << u[0]);
    if (terms_vanish(u, d, theta)) ++vanishing;
    GumbelStrongPoly p(d, theta);
    const double v = oneobs_gumbel_density(d, u, &p.A, theta);
    const double g = -oneobs_deriv_gumbel_density(d, u, &p.A, theta) / (theta * theta);
    EXPECT_NEAR(v, r[cl], 1e-12 * std::max(1.0, std::fabs(r[cl])));
    EXPECT_NEAR(g, r[c1], 1e-11 * std::max(1.0, std::fabs(r[c1])));
    fittest::FitSetup s(d, COPULA_GUMBEL);
    s.set_rows(std::vector<double>(u, u + d));
    double d1 = 0.0, d2 = 0.0;
    const double L = density_Gumbel_hessian(&s.fit, d, 1, &p.A, p.table.data(), &d1, &d2, theta);
    EXPECT_NEAR(L, r[cl], 1e-12 * std::max(1.0, std::fabs(r[cl])));
    EXPECT_NEAR(d1, r[c1], 1e-11 * std::max(1.0, std::fabs(r[c1])));
    EXPECT_NEAR(d2, r[c2], 1e-11 * std::max(1.0, std::fabs(r[c2])));
    Group& grp = groups[{d, theta}];
    grp.u.insert(grp.u.end(), u, u + d);
    grp.L += L;
    grp.d1 += d1;
    grp.d2 += d2;
  }
  // The table holds rows whose terms all vanish in plain double arithmetic.
  EXPECT_GE(vanishing, 16);
  // Rows on the log scale among the others.
  for (const auto& [key, grp] : groups) {
    const int d = key.first;
    const double theta = key.second;
    SCOPED_TRACE(testing::Message() << "group d " << d << " theta " << theta);
    GumbelStrongPoly p(d, theta);
    fittest::FitSetup s(d, COPULA_GUMBEL);
    s.set_rows(grp.u);
    double d1 = 0.0, d2 = 0.0;
    const int64_t n = static_cast<int64_t>(grp.u.size()) / d;
    EXPECT_EQ(density_Gumbel_hessian(&s.fit, d, n, &p.A, p.table.data(), &d1, &d2, theta), grp.L);
    EXPECT_EQ(d1, grp.d1);
    EXPECT_EQ(d2, grp.d2);
  }
}

// Maximum-likelihood fits (uniform margins) of samples drawn at theta 85 to
// 100 in two and three variables, each with rows whose terms all vanish at
// the starting value, so that a log-likelihood formed from the plain terms
// cannot be computed there.  Each fit converges at the exact maximum over
// the bounds [1, 100]: the estimate within 0.1 standard error of it, the
// log-likelihood not above it and at most 0.005 (the loss 0.1 standard
// error away) below it, and the standard error within 1% of the exact
// curvature's where the maximum is inside the bounds.
TEST(GumbelStrong, FitsReachTheExactMaximum) {
  const auto samples = fittest::load("gumbel_strong_samples.csv");
  const auto fits = fittest::load("gumbel_strong_fits.csv");
  ASSERT_EQ(fits.rows.size(), 5u);
  std::map<int, std::vector<double>> rows;
  for (const auto& r : samples.rows) {
    auto& v = rows[static_cast<int>(r[0])];
    for (size_t i = 1; i < r.size() && !std::isnan(r[i]); ++i) v.push_back(r[i]);
  }
  const int cd = fits.col("d"), cn = fits.col("n"), cs = fits.col("start"),
            ct = fits.col("theta_max"), cl = fits.col("loglik_max"), ce = fits.col("se");
  for (const auto& f : fits.rows) {
    const int sample = static_cast<int>(f[0]), d = static_cast<int>(f[cd]);
    const double theta_max = f[ct], lmax = f[cl], se = f[ce];
    SCOPED_TRACE(testing::Message() << "sample " << sample << " d " << d);
    const std::vector<double>& u = rows[sample];
    ASSERT_EQ(u.size(), static_cast<size_t>(f[cn] * d));
    int vanishing = 0;
    for (size_t k = 0; k < u.size(); k += d) vanishing += terms_vanish(&u[k], d, f[cs]);
    EXPECT_GE(vanishing, 1);

    fittest::FitSetup s(d, COPULA_GUMBEL);
    ASSERT_EQ(copopti(&s.control), 0);
    s.set_rows(u);
    EXPECT_EQ(copfit(&s.control, &s.fit), 0);
    EXPECT_EQ(s.fit.results.convergence_type, 0);
    const double est = s.params[0], loglik = s.fit.results.stats.loglik;
    EXPECT_NEAR(est, theta_max, 0.1 * se);
    EXPECT_LE(loglik, lmax + 1e-12 * lmax);
    EXPECT_GE(loglik, lmax - 0.005);
    if (theta_max < 100.0) {
      EXPECT_NEAR(s.fit.results.std_errors[0], se, 0.01 * se);
    }
  }
}

}  // namespace
