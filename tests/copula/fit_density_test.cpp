// Copula log densities and their parameter derivatives against mpmath
// references (tests/data/fit_*_density.csv, tests/oracles/fit_density.py,
// and for the Frank copula in three or more variables also
// tests/data/frank_exact_density.csv, tests/oracles/frank_exact.py), the
// smoothness of the Frank and Clayton forms where they change, and the
// conversion of a covariance matrix to a correlation matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "copula/archimedean.h"
#include "copula/fit.h"
#include "copula/problem.h"
#include "fit_util_test.h"
#include "numeric/packed.h"
#include "runtime/strings.h"
#include "statlib/incomplete_beta.h"

namespace {

using fittest::load;
using fittest::FitSetup;
using fittest::tol_of;

// A_d and B for one family, dimension and theta, as the fit builds them.
struct Poly {
  std::vector<double> a, ad, b, scratch;
  std::vector<int64_t> table, iscratch;
  copula_poly A{}, B{};
  Poly(int family, int d, double theta) {
    a.assign(d + 1, 0.0);
    ad.assign(d + 1, 0.0);
    b.assign(d + 1, 0.0);
    scratch.assign((d + 1) * (d + 1), 0.0);
    table.assign((d + 1) * (d + 1), 0);
    iscratch.assign((d + 1) * (d + 1), 0);
    A.coef = a.data();
    B.coef = b.data();
    if (family == COPULA_GUMBEL) {
      A.deriv = ad.data();
      EXPECT_EQ(iteratePhi(d, table.data(), iscratch.data()), 0);
      define_gumbel_density1(d, &A, table.data(), theta);
    } else if (family == COPULA_FRANK) {
      define_frank_density(d, &A, scratch.data(), &B);
    }
  }
};

double logc(int family, int d, const double* u, double theta) {
  Poly p(family, d, theta);
  switch (family) {
    case COPULA_CLAYTON: return oneobs_clayton_density(d, u, theta);
    case COPULA_GUMBEL: return oneobs_gumbel_density(d, u, &p.A, theta);
    default: return oneobs_frank_density(d, u, &p.A, &p.B, theta);
  }
}

// d log c / d theta (the Gumbel routine's derivative is in alpha = 1/theta).
double dlogc(int family, int d, const double* u, double theta) {
  Poly p(family, d, theta);
  switch (family) {
    case COPULA_CLAYTON: return oneobs_deriv_clayton_density(d, u, theta);
    case COPULA_GUMBEL: return -oneobs_deriv_gumbel_density(d, u, &p.A, theta) / (theta * theta);
    default: return oneobs_deriv_frank_density(d, u, &p.A, &p.B, theta);
  }
}

TEST(FitDensity, ArchimedeanAgainstReference) {
  const auto t = load("fit_arch_density.csv");
  ASSERT_GT(t.rows.size(), 150u);
  const int cu = t.col("u1"), cl = t.col("logc"), c1 = t.col("dlogc"), c2 = t.col("d2logc");
  for (const auto& r : t.rows) {
    const int family = static_cast<int>(r[0]), d = static_cast<int>(r[1]);
    const double theta = r[2];
    const double* u = &r[cu];
    SCOPED_TRACE(testing::Message() << "family " << family << " d " << d << " theta " << theta
                                    << " u1 " << u[0]);
    EXPECT_NEAR(logc(family, d, u, theta), r[cl], tol_of(r[cl], 1e-10));
    EXPECT_NEAR(dlogc(family, d, u, theta), r[c1], tol_of(r[c1], 1e-8));
    if (family == COPULA_CLAYTON) {
      EXPECT_NEAR(oneobs_hess_clayton_density(d, u, theta), r[c2], tol_of(r[c2], 1e-7));
    }
  }
}

std::vector<double> frank_point(int d, double theta, double S);

// The one-pass group routines of the Gumbel and Frank log-likelihoods over
// one observation: the value and the first derivative (in theta) as the
// routines of one observation give them, and the second derivative against
// mpmath (tests/data/fit_arch_hessian.csv).
TEST(FitDensity, ArchimedeanHessianAgainstReference) {
  const auto t = load("fit_arch_hessian.csv");
  ASSERT_GT(t.rows.size(), 120u);
  const int cu = t.col("u1"), ch = t.col("d2logc");
  for (const auto& r : t.rows) {
    const int family = static_cast<int>(r[0]), d = static_cast<int>(r[1]);
    const double theta = r[2];
    const double* u = &r[cu];
    SCOPED_TRACE(testing::Message() << "family " << family << " d " << d << " theta " << theta
                                    << " u1 " << u[0]);
    FitSetup s(d, family);
    s.set_rows(std::vector<double>(u, u + d));
    Poly p(family, d, theta);
    double d1 = 0.0, d2 = 0.0;
    const double L =
        family == COPULA_GUMBEL
            ? density_Gumbel_hessian(&s.fit, d, 1, &p.A, p.table.data(), &d1, &d2, theta)
            : density_Frank_hessian(&s.fit, d, 1, &p.A, &p.B, &d1, &d2, theta);
    const double v = logc(family, d, u, theta), g = dlogc(family, d, u, theta);
    EXPECT_NEAR(L, v, 1e-13 * std::max(1.0, std::fabs(v)));
    EXPECT_NEAR(d1, g, 1e-11 * std::max(1.0, std::fabs(g)));
    EXPECT_NEAR(d2, r[ch], tol_of(r[ch], 1e-11));
  }
}

// The Frank log density in three, four and eight variables and its first
// two derivatives in theta against mpmath (tests/data/frank_exact_density.csv,
// tests/oracles/frank_exact.py), for theta from the lower bound of a fit to
// 100, on rows drawn from the copula and rows at the edges of the unit cube
// (values near 0 and near 1; at theta = 100 with all values near 1, 1 - h is
// about e^-theta): row by row through the routines of one observation, and
// summed over the rows of each dimension and theta by the group routine, as
// a fit evaluates them.  Row by row the log density holds to 1e-12 and its
// derivatives to 1e-10 (relative), the group's sums to 1e-10 and 1e-8.  Then
// the log density at the points of the table of the density polynomials.
TEST(FitDensity, FrankExactAgainstReference) {
  const auto t = load("frank_exact_density.csv");
  ASSERT_EQ(t.rows.size(), 162u);
  const int cu = t.col("u1"), cl = t.col("logc"), c1 = t.col("dlogc"), c2 = t.col("d2logc");
  for (size_t first = 0; first < t.rows.size();) {
    const int d = static_cast<int>(t.rows[first][0]);
    const double theta = t.rows[first][1];
    size_t end = first;
    std::vector<double> rows;
    double L_ref = 0.0, g_ref = 0.0, h_ref = 0.0;
    for (; end < t.rows.size() && t.rows[end][0] == d && t.rows[end][1] == theta; ++end) {
      const auto& r = t.rows[end];
      const double* u = &r[cu];
      SCOPED_TRACE(testing::Message() << "d " << d << " theta " << theta << " u1 " << u[0]);
      const double v = logc(COPULA_FRANK, d, u, theta), g = dlogc(COPULA_FRANK, d, u, theta);
      EXPECT_NEAR(v, r[cl], 1e-12 * std::fabs(r[cl]));
      EXPECT_NEAR(g, r[c1], 1e-10 * std::fabs(r[c1]));
      rows.insert(rows.end(), u, u + d);
      L_ref += r[cl];
      g_ref += r[c1];
      h_ref += r[c2];
      FitSetup one(d, COPULA_FRANK);
      one.set_rows(std::vector<double>(u, u + d));
      Poly p(COPULA_FRANK, d, theta);
      double d1 = 0.0, d2 = 0.0;
      density_Frank_hessian(&one.fit, d, 1, &p.A, &p.B, &d1, &d2, theta);
      EXPECT_NEAR(d2, r[c2], 1e-10 * std::fabs(r[c2]));
    }
    SCOPED_TRACE(testing::Message() << "d " << d << " theta " << theta);
    ASSERT_EQ(end - first, 6u);
    FitSetup s(d, COPULA_FRANK);
    s.set_rows(rows);
    Poly p(COPULA_FRANK, d, theta);
    double d1 = 0.0, d2 = 0.0;
    const double L = density_Frank_hessian(&s.fit, d, 6, &p.A, &p.B, &d1, &d2, theta);
    EXPECT_NEAR(L, L_ref, 1e-10 * std::fabs(L_ref));
    EXPECT_NEAR(d1, g_ref, 1e-8 * std::fabs(g_ref));
    EXPECT_NEAR(d2, h_ref, 1e-8 * std::fabs(h_ref));
    first = end;
  }
  // In three to six variables at the points of archimedean_logdensity.csv
  // (tests/oracles/archimedean_logdensity.py): spread over the unit cube,
  // and with all values equal where h, the argument of the Eulerian
  // polynomial, is about 1e-4 and 1e-3 and where the generator sum is 19
  // and 25 (h about e^-19 and e^-25).
  int checked = 0;
  for (const reference_row& r : reference_rows("archimedean_logdensity.csv")) {
    const int family = static_cast<int>(r.num(1)), d = static_cast<int>(r.num(3));
    if (family != COPULA_FRANK || d < 3) continue;
    const double theta = r.num(2), want = r.num(4 + d);
    std::vector<double> u;
    for (int i = 0; i < d; ++i) u.push_back(r.num(4 + i));
    EXPECT_NEAR(logc(COPULA_FRANK, d, u.data(), theta), want, 1e-12 * std::fabs(want))
        << "line " << r.line;
    ++checked;
  }
  EXPECT_EQ(checked, 88);
}

// The Frank second derivative in three or more dimensions is the slope's
// derivative: a central difference of the slope agrees with it for
// generator sums S from 0.05 (all values near 1) to 45 (values near 0), on
// both sides of h = (1 - e^-theta) e^-S = 1/2 and of theta = 0.25, where
// the routine changes how it forms h and one of the curvature's terms.
TEST(FitDensity, FrankCurvatureIsTheSlopesDerivative) {
  for (int d : {3, 5}) {
    for (double theta : {0.008, 0.2, 0.3, 2.0, 6.0, 40.0}) {
      const double half = std::log(-2.0 * std::expm1(-theta));  // h = 1/2
      std::vector<double> sums = {0.05, 1.0, 6.0, 12.0, 25.0, 45.0};
      if (half > 0.0) sums.insert(sums.end(), {half * (1 - 1e-6), half * (1 + 1e-6)});
      for (double S : sums) {
        SCOPED_TRACE(testing::Message() << "d " << d << " theta " << theta << " S " << S);
        const auto u = frank_point(d, theta, S);
        Poly p(COPULA_FRANK, d, theta);
        FitSetup s(d, COPULA_FRANK);
        s.set_rows(u);
        double d1 = 0.0, d2 = 0.0;
        density_Frank_hessian(&s.fit, d, 1, &p.A, &p.B, &d1, &d2, theta);
        const double h = 1e-6 * theta;
        const double diff = (oneobs_deriv_frank_density(d, u.data(), &p.A, &p.B, theta + h) -
                             oneobs_deriv_frank_density(d, u.data(), &p.A, &p.B, theta - h)) /
                            (2 * h);
        EXPECT_NEAR(d2, diff, 1e-5 * std::max(1.0, std::fabs(diff)));
      }
    }
  }
}

TEST(FitDensity, PublishedTwoVariableValues) {
  const double u[2] = {0.5, 0.5};
  EXPECT_NEAR(logc(COPULA_FRANK, 2, u, 1.0), 0.0205347526, 1e-10);
  EXPECT_NEAR(logc(COPULA_CLAYTON, 2, u, 1.0), std::log(32.0 / 27.0), 1e-14);
}

// The t copula's group log-likelihood over one observation, with its
// gradient in DF and in the correlations (mode 1) and in DF alone (mode 0).
TEST(FitDensity, TAgainstReference) {
  const auto t = load("fit_t_density.csv");
  ASSERT_EQ(t.rows.size(), 7u);
  const int cr = t.col("r1"), cu = t.col("u1"), cl = t.col("logc"), cn = t.col("dnu"),
            cd = t.col("dr1");
  for (const auto& r : t.rows) {
    const int d = static_cast<int>(r[0]);
    const double nu = r[1];
    const int k = d * (d - 1) / 2, p = k + 1, m = d * (d + 1) / 2;
    SCOPED_TRACE(testing::Message() << "d " << d << " nu " << nu);
    FitSetup s(d, COPULA_T);
    s.set_rows(std::vector<double>(&r[cu], &r[cu] + d));
    std::vector<double> values(p), R(m), grad(p), work(m + 6 * d + m + p);
    std::vector<char> bytes(m);
    values[0] = nu;
    for (int j = 0; j < k; ++j) values[1 + j] = r[cr + j];
    const double L = density_T(&s.fit, R.data(), d, 1, grad.data(), nu, values.data(),
                               bytes.data(), work.data());
    EXPECT_NEAR(L, r[cl], tol_of(r[cl], 1e-9));
    // The quantiles' DF derivatives by central differences of step 1e-4 nu
    // of the distribution function inside the routine.
    EXPECT_NEAR(grad[0], r[cn], 1e-9 * std::max(1.0, std::fabs(r[cn])));
    for (int j = 0; j < k; ++j) EXPECT_NEAR(grad[1 + j], r[cd + j], tol_of(r[cd + j], 1e-8));
    // R as filled by mode 1 stays for mode 0.
    double g0 = 0.0;
    const double L0 = density_T(&s.fit, R.data(), d, 0, &g0, nu, values.data(), bytes.data(),
                                work.data());
    EXPECT_NEAR(L0, r[cl], tol_of(r[cl], 1e-9));
    EXPECT_NEAR(g0, grad[0], 1e-12 * std::max(1.0, std::fabs(g0)));
  }
}

// The Hessian of the t copula's log-likelihood in (DF, correlations) against
// numerical second derivatives of the mpmath log density
// (tests/data/fit_t_hessian.csv), in mode 1 and, for DF alone, in mode 0.
// The DF terms hold the quantiles' DF derivatives, taken by central
// differences of the distribution function in DF: 1e-7 there, 1e-12 in the
// correlations.  Over two rows the Hessian is the sum of the rows' own.
TEST(FitDensity, THessianAgainstReference) {
  const auto t = load("fit_t_hessian.csv");
  ASSERT_EQ(t.rows.size(), 6u);
  const int cr = t.col("r1"), cu = t.col("u1"), ch = t.col("h1");
  for (const auto& r : t.rows) {
    const int d = static_cast<int>(r[0]);
    const double nu = r[1];
    const int k = d * (d - 1) / 2, p = k + 1, m = d * (d + 1) / 2;
    SCOPED_TRACE(testing::Message() << "d " << d << " nu " << nu);
    FitSetup s(d, COPULA_T);
    s.set_rows(std::vector<double>(&r[cu], &r[cu] + d));
    std::vector<double> values(p), R(m), grad(p), H(p * (p + 1) / 2, 7.0), work(m + 6 * d + m + p);
    std::vector<char> bytes(m);
    values[0] = nu;
    for (int j = 0; j < k; ++j) values[1 + j] = r[cr + j];
    density_T_hessian(&s.fit, R.data(), d, 1, grad.data(), H.data(), nu, values.data(),
                      bytes.data(), work.data());
    for (int i = 0, c = 0; i < p; ++i)
      for (int j = 0; j <= i; ++j, ++c)
        EXPECT_NEAR(H[c], r[ch + c], tol_of(r[ch + c], j == 0 ? 1e-7 : 1e-12)) << i << "," << j;
    double g0 = 0.0, h0 = 0.0;
    density_T_hessian(&s.fit, R.data(), d, 0, &g0, &h0, nu, values.data(), bytes.data(),
                      work.data());
    EXPECT_EQ(h0, H[0]);
  }

  const int d = 3, p = 4, m = 6;
  const std::vector<double> values = {4.5, 0.3, -0.2, 0.4};
  const std::vector<double> a = {0.2, 0.7, 0.4}, b = {0.9, 0.85, 0.95};
  std::vector<double> R(m), work(m + 6 * d + m + p), g(p);
  std::vector<char> bytes(m);
  auto hessian = [&](const std::vector<double>& rows) {
    FitSetup s(d, COPULA_T);
    s.set_rows(rows);
    std::vector<double> H(p * (p + 1) / 2);
    density_T_hessian(&s.fit, R.data(), d, 1, g.data(), H.data(), values[0], values.data(),
                      bytes.data(), work.data());
    return H;
  };
  std::vector<double> both = a;
  both.insert(both.end(), b.begin(), b.end());
  const auto Ha = hessian(a), Hb = hessian(b), Hab = hessian(both);
  for (size_t c = 0; c < Hab.size(); ++c)
    EXPECT_NEAR(Hab[c], Ha[c] + Hb[c], 1e-12 * std::max(1.0, std::fabs(Hab[c]))) << c;
}

// The t-copula problem of s's group whose log-likelihood evaluations with
// work as their work array keep what they may.
copula_problem t_problem(FitSetup& s, int64_t d, std::vector<double>& work) {
  copula_problem pr{};
  pr.work = work.data();
  pr.pool = s.control.group_pool;
  pr.fit = &s.fit;
  pr.dimension = d;
  return pr;
}

// Inside a fit the quantiles are kept once per distinct value for the DF
// they were formed at, and the value, gradient and Hessian of the last
// point.  Whatever the order of the evaluations (DF changing and coming
// back, a value alone before a gradient, a Hessian after a gradient, an
// excluded row, a problem with room for fewer rows than the group has) the
// log-likelihood and its derivatives are exactly those of an evaluation that
// forms everything afresh, for values of any kind and for the
// pseudo-observations of empirical margins (k/(2(n+1)), n = 3 usable rows,
// a tie and the value 1/2 among them), whose two halves share their slots.
TEST(FitDensity, TKeptQuantilesChangeNothing) {
  const int d = 3, k = 3, p = k + 1, m = 6;
  auto grid = [](double twice_rank) { return (twice_rank / 2.0) / 4.0; };
  struct Case {
    std::vector<double> rows;
    int64_t slots;  // distinct values at or below 1/2 of all the usable rows
  };
  const Case cases[] = {
      {{0.2, 0.7, 0.4, 0.9, 0.85, 0.95, 0.05, 0.3, 0.1, 0.5, 0.6, 0.45}, 9},
      {{grid(2), grid(6), grid(5), grid(6), grid(2), grid(5), 0.3, 0.3, 0.3, grid(4), grid(4),
        grid(2)},
       3},
  };
  for (const Case& c : cases) {
    FitSetup s(d, COPULA_T);
    s.set_rows(c.rows);
    s.group.excluded = {0, 0, 1, 0};
    const std::vector<double> values = {0.0, 0.3, -0.2, 0.4};
    std::vector<double> R(m), work(m + 6 * d + m + p), fresh_work(work.size());
    std::vector<char> bytes(m);
    copula_problem pr = t_problem(s, d, work);
    s.fit.results.problem = &pr;
    for (int64_t rows : {int64_t{4}, int64_t{1}}) {
      ASSERT_EQ(t_keep_quantiles(&pr, rows), 0);
      EXPECT_EQ(pr.slot_n1, 4.0);
      if (rows == 4) {
        EXPECT_EQ(pr.slot_count, c.slots);
      }
      struct Step {
        double nu;
        bool gradient, hessian;
      };
      for (const Step& st :
           {Step{5.0, false, false}, Step{5.0, true, false}, Step{5.0, true, true},
            Step{7.5, true, true}, Step{7.5, false, false}, Step{5.0, false, false},
            Step{5.0, true, false}}) {
        SCOPED_TRACE(testing::Message() << "rows " << rows << " nu " << st.nu << " gradient "
                                        << st.gradient << " hessian " << st.hessian);
        std::vector<double> v = values, g(p, 0.0), g_fresh(p, 0.0), H(p * (p + 1) / 2, 0.0),
                            H_fresh(H.size(), 0.0);
        v[0] = st.nu;
        double* gp = st.gradient ? g.data() : nullptr;
        double* gp_fresh = st.gradient ? g_fresh.data() : nullptr;
        double* hp = st.hessian ? H.data() : nullptr;
        double* hp_fresh = st.hessian ? H_fresh.data() : nullptr;
        const double L = density_T_hessian(&s.fit, R.data(), d, 1, gp, hp, st.nu, v.data(),
                                           bytes.data(), work.data());
        // Another work array: nothing kept is used.
        const double L_fresh = density_T_hessian(&s.fit, R.data(), d, 1, gp_fresh, hp_fresh,
                                                 st.nu, v.data(), bytes.data(), fresh_work.data());
        EXPECT_EQ(L, L_fresh);
        for (int j = 0; j < p; ++j) EXPECT_EQ(g[j], g_fresh[j]) << j;
        for (size_t j = 0; j < H.size(); ++j) EXPECT_EQ(H[j], H_fresh[j]) << j;
        EXPECT_EQ(pr.quantile_df, st.nu);
      }
    }
    t_release_quantiles(&pr);
    EXPECT_EQ(pr.cell_slots, nullptr);
    s.fit.results.problem = nullptr;
  }
}

// Pseudo-observations of empirical margins, k/(2(n+1)) as the margins form
// them, against the mpmath log densities of the exact rationals
// (tests/data/fit_t_ranks.csv), kept and afresh; a row the fit excludes
// changes neither n nor the sums.
TEST(FitDensity, TRanksAgainstReference) {
  const auto t = load("fit_t_ranks.csv");
  ASSERT_EQ(t.rows.size(), 5u);
  const int d = 3, p = 4, m = 6;
  std::vector<double> rows;
  std::vector<uint8_t> excluded;
  double L_ref = 0.0, g_ref[4] = {0, 0, 0, 0};
  for (size_t r = 0; r < t.rows.size(); ++r) {
    if (r == 2) {
      rows.insert(rows.end(), {0.999, 0.001, 0.25});
      excluded.push_back(1);
    }
    for (int i = 0; i < d; ++i) rows.push_back((t.rows[r][i] / 2.0) / 6.0);
    excluded.push_back(0);
    L_ref += t.rows[r][t.col("logc")];
    g_ref[0] += t.rows[r][t.col("dnu")];
    for (int j = 0; j < 3; ++j) g_ref[1 + j] += t.rows[r][t.col("dr1") + j];
  }
  FitSetup s(d, COPULA_T);
  s.set_rows(rows);
  s.group.excluded = excluded;
  const std::vector<double> values = {4.5, 0.3, -0.2, 0.4};
  std::vector<double> R(m), work(m + 6 * d + m + p), g(p);
  std::vector<char> bytes(m);
  copula_problem pr = t_problem(s, d, work);
  s.fit.results.problem = &pr;
  ASSERT_EQ(t_keep_quantiles(&pr, 100), 0);
  // Twice the ranks at or below 1/2 of n + 1 = 6: 2, 3 (the tie, 9 above), 4 and 6.
  EXPECT_EQ(pr.slot_count, 4);
  for (bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept" : "afresh");
    std::vector<double> fresh(work.size());
    const double L = density_T(&s.fit, R.data(), d, 1, g.data(), 4.5, values.data(), bytes.data(),
                               kept ? work.data() : fresh.data());
    EXPECT_NEAR(L, L_ref, 1e-12 * std::fabs(L_ref));
    EXPECT_NEAR(g[0], g_ref[0], 1e-9);
    for (int j = 1; j < p; ++j) EXPECT_NEAR(g[j], g_ref[j], 1e-11 * std::fabs(g_ref[j])) << j;
  }
  t_release_quantiles(&pr);
  s.fit.results.problem = nullptr;
}

TEST(FitDensity, TSingularCorrelationIsNotAFailure) {
  // R singular: its inverse becomes 1.3407807929943e154 I and ln det R
  // -d ln(1.3407807929943e154), so the quadratic form is huge but finite.
  FitSetup s(2, COPULA_T);
  s.set_rows({0.3, 0.3});
  std::vector<double> R = {1.0, 1.0, 1.0}, work(3 + 12 + 1);
  std::vector<char> bytes(3);
  const double nu = 4.0, big = 1.3407807929943e154;
  const double L = density_T(&s.fit, R.data(), 2, 0, nullptr, nu, nullptr, bytes.data(),
                             work.data());
  double q;
  ASSERT_EQ(zqt(&q, 0.3, nu), 0);
  const double Q = 2 * big * q * q;
  const double expect = std::lgamma(3.0) + std::lgamma(2.0) - 2 * std::lgamma(2.5) -
                        3.0 * std::log1p(Q / nu) + 2.5 * 2 * std::log1p(q * q / nu) +
                        std::log(big);
  EXPECT_NEAR(L, expect, 1e-9 * std::fabs(expect));
}

TEST(FitDensity, FrankTwoVariablesSmoothThroughZero) {
  const double u[2] = {0.3, 0.8};
  // Independence at theta = 0, and d log c / d theta = (1 - 2u)(1 - 2v)/2 there.
  EXPECT_EQ(logc(COPULA_FRANK, 2, u, 0.0), 0.0);
  EXPECT_NEAR(dlogc(COPULA_FRANK, 2, u, 0.0), -0.12, 1e-14);
  for (double th : {1e-300, 1e-12, 1e-9, 1e-6, 1e-3}) {
    for (double s : {-1.0, 1.0}) {
      const double x = s * th;
      // First order in theta, up to rounding near 1 inside the logarithms.
      EXPECT_NEAR(logc(COPULA_FRANK, 2, u, x), -0.12 * x, 1e-15 + 0.01 * th * th) << x;
      EXPECT_NEAR(dlogc(COPULA_FRANK, 2, u, x), -0.12, 1e-12 + 0.1 * th) << x;
    }
  }
}

TEST(FitDensity, FrankDerivativeOverflowKeepsItsSign) {
  // The largest theta the bounds allow with a pair far in the tails stays finite.
  for (double th : {-100.0, 100.0}) {
    const double u[2] = {1e-300, 1.0 - 1e-16};
    const double g = dlogc(COPULA_FRANK, 2, u, th);
    EXPECT_TRUE(std::isfinite(g)) << th;
    EXPECT_LE(std::fabs(g), 1.3407807929943e154);
  }
}

// u with all components equal and generator sum S.
std::vector<double> frank_point(int d, double theta, double S) {
  const double u = -std::log1p(std::expm1(-theta) * std::exp(-S / d)) / theta;
  return std::vector<double>(d, u);
}

TEST(FitDensity, ClaytonSmoothNearItsLowerBound) {
  const double u[3] = {0.05, 0.6, 0.93};
  // Across the switch to the series and down to the lower bound the three
  // values move smoothly (no jump larger than the change the step explains).
  for (double th : {1e-5, 1.053671212772351e-8}) {
    for (auto f : {oneobs_clayton_density, oneobs_deriv_clayton_density,
                   oneobs_hess_clayton_density}) {
      const double a = f(3, u, th * (1 - 1e-7)), b = f(3, u, th * (1 + 1e-7));
      EXPECT_TRUE(std::isfinite(a));
      EXPECT_NEAR(a, b, 1e-6 * std::max(1.0, std::fabs(a))) << th;
    }
  }
}

TEST(FitDensity, GroupSumsSkipExcludedRows) {
  FitSetup s(2, COPULA_CLAYTON);
  s.set_rows({0.2, 0.3, 0.9, 0.1, 0.6, 0.7});
  s.group.excluded = {0, 1, 0};
  double d1 = 0, d2 = 0;
  const double L = density_Clayton(&s.fit, 2, 2, &d1, &d2, 2.0);
  const double r0[2] = {0.2, 0.3}, r2[2] = {0.6, 0.7};
  EXPECT_DOUBLE_EQ(L, oneobs_clayton_density(2, r0, 2.0) + oneobs_clayton_density(2, r2, 2.0));
  EXPECT_DOUBLE_EQ(d1, oneobs_deriv_clayton_density(2, r0, 2.0) +
                           oneobs_deriv_clayton_density(2, r2, 2.0));
}

// A group's Clayton sums are formed a block of rows at a time, rows too wide
// for a block one by one; either way each row gives what the routines of
// one observation give, so the sums are theirs in row order, to the bit:
// across block edges, at the widest rows a block takes and beyond, in and
// out of the small-theta series.
TEST(FitDensity, ClaytonGroupSumsAreTheObservationsSumsAcrossBlocks) {
  const struct {
    int64_t d, n;
  } shapes[] = {{2, 700}, {3, 300}, {1022, 2}, {1023, 2}, {1100, 3}};
  for (const auto& shape : shapes) {
    for (double theta : {1.5, 5e-4}) {
      SCOPED_TRACE(testing::Message() << "d " << shape.d << " n " << shape.n << " theta " << theta);
      FitSetup s(shape.d, COPULA_CLAYTON);
      std::vector<double> rows(static_cast<size_t>(shape.d * shape.n));
      uint64_t state = 12345;
      for (double& u : rows) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        u = (static_cast<double>(state >> 11) + 0.5) * 0x1p-53;
      }
      s.set_rows(rows);
      double d1 = 0, d2 = 0;
      const double L = density_Clayton(&s.fit, shape.d, shape.n, &d1, &d2, theta);
      double want = 0, want1 = 0, want2 = 0;
      for (int64_t r = 0; r < shape.n; ++r) {
        const double* u = rows.data() + r * shape.d;
        want += oneobs_clayton_density(shape.d, u, theta);
        want1 += oneobs_deriv_clayton_density(shape.d, u, theta);
        want2 += oneobs_hess_clayton_density(shape.d, u, theta);
      }
      EXPECT_EQ(L, want);
      EXPECT_EQ(d1, want1);
      EXPECT_EQ(d2, want2);
    }
  }
}

// The same for the Frank copula in two variables, whose blocks also go
// through the array kernels: on both sides of theta = 0 and where the
// helper functions take their series, whether the pass walks the data or
// reads the rows kept from an earlier pass.
TEST(FitDensity, FrankGroupSumsAreTheObservationsSumsAcrossBlocks) {
  const int64_t n = 700;
  std::vector<double> rows(2 * n);
  uint64_t state = 777;
  for (double& u : rows) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    u = (static_cast<double>(state >> 11) + 0.5) * 0x1p-53;
  }
  for (double theta : {6.0, -3.5, 0.02}) {
    SCOPED_TRACE(testing::Message() << "theta " << theta);
    FitSetup s(2, COPULA_FRANK);
    s.set_rows(rows);
    Poly p(COPULA_FRANK, 2, theta);
    double want = 0, want1 = 0;
    for (int64_t r = 0; r < n; ++r) {
      want += oneobs_frank_density(2, rows.data() + 2 * r, &p.A, &p.B, theta);
      want1 += oneobs_deriv_frank_density(2, rows.data() + 2 * r, &p.A, &p.B, theta);
    }
    // Walking the data, then keeping its rows, then reading the kept rows.
    std::vector<double> kept(static_cast<size_t>(2 * n));
    copula_problem pr{};
    pr.family = COPULA_FRANK;
    pr.dimension = 2;
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE(testing::Message() << "pass " << pass);
      if (pass == 1) {
        pr.obs_terms = kept.data();
        pr.obs_term_rows = n;
        pr.obs_term_width = 2;
        s.fit.results.problem = &pr;
      }
      double d1 = 0;
      const double L = density_Frank(&s.fit, 2, n, &p.A, &p.B, &d1, theta);
      EXPECT_EQ(L, want);
      EXPECT_EQ(d1, want1);
    }
    EXPECT_EQ(pr.obs_terms_complete, 1);
    s.fit.results.problem = nullptr;
  }
}

// The same for the Gumbel copula, whose blocks take the rows' logarithms and
// exponentials through the array kernels together: a group's sums are those
// of its rows each taken alone, added in row order, to the bit, across block
// edges and up to the widest rows the family takes, whether the pass forms
// each row's terms or reads them kept from an earlier pass.
TEST(FitDensity, GumbelGroupSumsAreTheRowsSumsAcrossBlocks) {
  const struct {
    int d;
    int64_t n;
  } shapes[] = {{2, 700}, {5, 450}, {19, 130}};
  for (const auto& shape : shapes) {
    const int d = shape.d;
    const int64_t n = shape.n;
    std::vector<double> rows(static_cast<size_t>(d * n));
    uint64_t state = 4242;
    for (double& u : rows) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      u = (static_cast<double>(state >> 11) + 0.5) * 0x1p-53;
    }
    for (double theta : {1.0000001, 2.5, 40.0}) {
      SCOPED_TRACE(testing::Message() << "d " << d << " n " << n << " theta " << theta);
      Poly p(COPULA_GUMBEL, d, theta);
      double want = 0, want1 = 0, want2 = 0;
      for (int64_t r = 0; r < n; ++r) {
        FitSetup one(d, COPULA_GUMBEL);
        one.set_rows(std::vector<double>(rows.begin() + r * d, rows.begin() + (r + 1) * d));
        double d1 = 0, d2 = 0;
        want += density_Gumbel_hessian(&one.fit, d, 1, &p.A, p.table.data(), &d1, &d2, theta);
        want1 += d1;
        want2 += d2;
      }
      // Without kept terms, then filling them, then reading them.
      FitSetup s(d, COPULA_GUMBEL);
      s.set_rows(rows);
      std::vector<double> kept(static_cast<size_t>((d + 2) * n));
      copula_problem pr{};
      pr.family = COPULA_GUMBEL;
      pr.dimension = d;
      for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        if (pass == 1) {
          pr.obs_terms = kept.data();
          pr.obs_term_rows = n;
          pr.obs_term_width = d + 2;
          s.fit.results.problem = &pr;
        }
        double d1 = 0, d2 = 0;
        const double L = density_Gumbel_hessian(&s.fit, d, n, &p.A, p.table.data(), &d1, &d2, theta);
        EXPECT_EQ(L, want);
        EXPECT_EQ(d1, want1);
        EXPECT_EQ(d2, want2);
      }
      EXPECT_EQ(pr.obs_terms_complete, 1);
      s.fit.results.problem = nullptr;
    }
  }
}

TEST(FitDensity, NormalizeCov) {
  double a[3] = {4, 2, 9};
  EXPECT_EQ(normalize_cov(a, 2), 0);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_NEAR(a[1], 1.0 / 3.0, 1e-16);
  EXPECT_EQ(a[2], 1.0);
  double b[3] = {-1, 0.5, 1};
  EXPECT_EQ(normalize_cov(b, 2), 1);
  EXPECT_EQ(b[0], -1.0);
  EXPECT_EQ(b[1], 0.5);
  EXPECT_EQ(normalize_cov(nullptr, 2), 1);
  // Three variables: every off-diagonal element scaled by its own pair.
  double c[6] = {4, 1, 1, 2, 3, 16};
  EXPECT_EQ(normalize_cov(c, 3), 0);
  EXPECT_NEAR(c[1], 0.5, 1e-16);
  EXPECT_NEAR(c[3], 2.0 / 8.0, 1e-16);
  EXPECT_NEAR(c[4], 3.0 / 4.0, 1e-16);
  // 3/sqrt(3)/sqrt(3) rounds above 1: a correlation stops at 1 or -1.
  double e[6] = {3, 3, 3, -3, -3, 3};
  EXPECT_EQ(normalize_cov(e, 3), 0);
  EXPECT_EQ(e[1], 1.0);
  EXPECT_EQ(e[3], -1.0);
  EXPECT_EQ(e[4], -1.0);
}

}  // namespace
