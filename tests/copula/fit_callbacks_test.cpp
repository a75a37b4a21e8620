// The objective callbacks: each evaluates the family's log-likelihood at the
// current point and hands the optimization server -log L and its
// derivatives, counting its calls.  Driven here through an area filled by
// hand, as the server would leave it before a call.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "copula/archimedean.h"
#include "copula/fit.h"
#include "fit_util_test.h"
#include "zok/optimizer.h"

namespace {

using fittest::FitSetup;

// Five rows of two values each, laid out row after row; the Clayton, Gumbel and Frank tests below
// evaluate the density over these 5 rows.
const std::vector<double> kRows2 = {0.2, 0.3, 0.9, 0.8, 0.6, 0.7, 0.1, 0.4, 0.45, 0.35};

// Stands in for the area the optimization server fills before a callback. The gradient and Hessian
// buffers start at 99 in every slot, so a slot that still reads 99 afterwards shows how many
// entries a callback wrote.
struct Area {
  optimizer_area area{};
  std::vector<double> gradient = std::vector<double>(8, 99.0);
  std::vector<double> hessian = std::vector<double>(8, 99.0);
  // Points the area at the problem and at this object's own two vectors. The Hessian is written
  // through the covariance matrix slot.
  explicit Area(copula_problem* pr) {
    area.state.point.context = pr;
    area.state.point.gradient = gradient.data();
    area.state.cov.matrix = hessian.data();
  }
};

// Builds the problem from the setup's fit, control, parameters and group observations. A, B and
// the Gumbel table stay null here; tests for families that need them set them afterwards.
copula_problem problem_for(FitSetup& s, int64_t d) {
  copula_problem pr{};
  pr.family = s.fit.family;
  pr.dimension = d;
  pr.observations = s.control.group_obs;
  pr.fit = &s.fit;
  pr.control = &s.control;
  pr.params = &s.fit.params;
  return pr;
}

// Each Clayton callback negates one value: the objective is -L, the gradient is -d1 and the
// Hessian is -d2. Each call adds one to its own counter.
TEST(FitCallbacks, ClaytonObjectiveGradientHessian) {
  FitSetup s(2, COPULA_CLAYTON);
  s.set_rows(kRows2);
  s.params[0] = 1.7;
  copula_problem pr = problem_for(s, 2);
  Area a(&pr);
  double d1, d2;
  // The reference is taken directly over the 5 rows at theta 1.7. The callbacks read theta from
  // s.params through pr.params.
  const double L = density_Clayton(&s.fit, 2, 5, &d1, &d2, 1.7);
  ASSERT_EQ(znloFunction(&a.area), 0);
  EXPECT_EQ(a.area.state.point.objective, -L);
  ASSERT_EQ(znloGradient_Clayton(&a.area), 0);
  EXPECT_EQ(a.gradient[0], -d1);
  ASSERT_EQ(znloHessian_Clayton(&a.area), 0);
  // The Hessian call leaves the gradient and objective as the earlier calls set them.
  EXPECT_EQ(a.hessian[0], -d2);
  EXPECT_EQ(a.gradient[0], -d1);
  EXPECT_EQ(a.area.state.point.objective, -L);
  EXPECT_EQ(a.area.state.counters.objective, 1);
  EXPECT_EQ(a.area.state.counters.gradient, 1);
  EXPECT_EQ(a.area.state.counters.hessian, 1);
  EXPECT_EQ(a.gradient[1], 99.0);  // one parameter only
}

TEST(FitCallbacks, GumbelAndFrankStoreObjectiveAndGradient) {
  for (int family : {COPULA_GUMBEL, COPULA_FRANK}) {
    const int d = 2;
    FitSetup s(d, family);
    s.set_rows(kRows2);
    s.params[0] = 2.5;
    std::vector<double> ca(d + 1), cd(d + 1), cb(d + 1), sc((d + 1) * (d + 1));
    std::vector<int64_t> tab((d + 1) * (d + 1)), its((d + 1) * (d + 1));
    copula_poly A{ca.data(), cd.data(), 0}, B{cb.data(), nullptr, 0};
    // Gumbel needs its table from iteratePhi, and Frank needs its A and B polynomials. The
    // coefficient arrays hold d + 1 entries, and the scratch arrays hold (d + 1)^2.
    if (family == COPULA_GUMBEL) iteratePhi(d, tab.data(), its.data());
    else define_frank_density(d, &A, sc.data(), &B);
    copula_problem pr = problem_for(s, d);
    pr.A = &A;
    pr.B = &B;
    pr.gumbel_table = tab.data();
    Area a(&pr);
    double g;
    const double L = family == COPULA_GUMBEL
                         ? density_Gumbel(&s.fit, d, 5, &A, tab.data(), &g, 2.5)
                         : density_Frank(&s.fit, d, 5, &A, &B, &g, 2.5);
    // The gradient callback alone: the objective it leaves belongs to the same point.
    a.area.state.point.objective = 12345.0;
    ASSERT_EQ(family == COPULA_GUMBEL ? znloGradient_Gumbel(&a.area)
                                      : znloGradient_Frank(&a.area),
              0);
    EXPECT_EQ(a.gradient[0], -g) << family;
    EXPECT_EQ(a.area.state.point.objective, -L) << family;
    ASSERT_EQ(znloFunction(&a.area), 0);
    EXPECT_EQ(a.area.state.point.objective, -L);
    // The gradient callback writes the objective without adding to the objective counter. The
    // counter reaches 1 only through znloFunction.
    EXPECT_EQ(a.area.state.counters.gradient, 1);
    EXPECT_EQ(a.area.state.counters.objective, 1);
  }
}

// The Hessian callbacks of Gumbel and Frank hand back the one-pass routine's
// derivatives.  An evaluation is kept for the theta it was made at: whatever
// the order of the calls (theta moving and coming back, a value before a
// gradient, a Hessian after a gradient), every callback reports exactly what
// a fresh evaluation gives, and counts its call.
TEST(FitCallbacks, ArchimedeanHessianAndKeptEvaluations) {
  for (int family : {COPULA_CLAYTON, COPULA_GUMBEL, COPULA_FRANK}) {
    for (int d : {2, 3}) {
      SCOPED_TRACE(testing::Message() << "family " << family << " d " << d);
      FitSetup s(d, family);
      // After the resize there are 4 rows in either dimension: 8 values for d = 2 and 12 for d =
      // 3. This matches the row count of 4 passed in fresh.
      std::vector<double> rows = {0.2, 0.3, 0.9, 0.8, 0.6, 0.7, 0.1, 0.4, 0.45, 0.35, 0.5, 0.55};
      rows.resize(static_cast<size_t>(4 * d));
      s.set_rows(rows);
      std::vector<double> ca(d + 1), cd(d + 1), cb(d + 1), sc((d + 1) * (d + 1));
      std::vector<int64_t> tab((d + 1) * (d + 1)), its((d + 1) * (d + 1));
      copula_poly A{ca.data(), cd.data(), 0}, B{cb.data(), nullptr, 0};
      if (family == COPULA_GUMBEL) iteratePhi(d, tab.data(), its.data());
      else if (family == COPULA_FRANK) define_frank_density(d, &A, sc.data(), &B);
      copula_problem pr = problem_for(s, d);
      pr.A = &A;
      pr.B = &B;
      pr.gumbel_table = tab.data();
      Area a(&pr);
      // Gives the reference value and derivatives at theta from a direct evaluation. Gumbel and
      // Frank use their one-pass Hessian routines here.
      auto fresh = [&](double theta, double* d1, double* d2) {
        switch (family) {
          case COPULA_CLAYTON: return density_Clayton(&s.fit, d, 4, d1, d2, theta);
          case COPULA_GUMBEL:
            return density_Gumbel_hessian(&s.fit, d, 4, &A, tab.data(), d1, d2, theta);
          default: return density_Frank_hessian(&s.fit, d, 4, &A, &B, d1, d2, theta);
        }
      };
      auto hessian = family == COPULA_CLAYTON  ? znloHessian_Clayton
                     : family == COPULA_GUMBEL ? znloHessian_Gumbel
                                               : znloHessian_Frank;
      auto gradient = family == COPULA_CLAYTON  ? znloGradient_Clayton
                      : family == COPULA_GUMBEL ? znloGradient_Gumbel
                                                : znloGradient_Frank;
      int calls = 0;
      // Theta repeats, moves away and comes back, so a kept evaluation could be reused at the
      // wrong point unless it is tied to the theta it was formed at.
      for (double theta : {2.5, 2.5, 3.25, 2.5, 3.25, 3.25}) {
        s.params[0] = theta;
        double d1 = 0.0, d2 = 0.0;
        const double L = fresh(theta, &d1, &d2);
        // Passing null derivative pointers must give the same value as a call that also forms the
        // derivatives.
        const double L0 = fresh(theta, nullptr, nullptr);
        EXPECT_EQ(L0, L);
        // Steps rotate through three entry points: step 0 calls value, gradient, Hessian, value;
        // step 1 calls gradient, Hessian, value; step 2 calls Hessian, value.
        switch (calls++ % 3) {
          case 0:
            ASSERT_EQ(znloFunction(&a.area), 0);
            EXPECT_EQ(a.area.state.point.objective, -L);
            [[fallthrough]];
          case 1:
            ASSERT_EQ(gradient(&a.area), 0);
            EXPECT_EQ(a.gradient[0], -d1);
            EXPECT_EQ(a.area.state.point.objective, -L);
            [[fallthrough]];
          default:
            ASSERT_EQ(hessian(&a.area), 0);
            EXPECT_EQ(a.hessian[0], -d2);
            EXPECT_EQ(a.gradient[0], -d1);
            EXPECT_EQ(a.area.state.point.objective, -L);
            ASSERT_EQ(znloFunction(&a.area), 0);
            EXPECT_EQ(a.area.state.point.objective, -L);
        }
      }
      // Over the six steps, each cycle of three makes 2 + 1 + 1 value calls, giving 8 in total.
      // Each cycle also makes 2 gradient calls, giving 4, and every step makes one Hessian call,
      // giving 6.
      EXPECT_EQ(a.area.state.counters.objective, 2 + 6);
      EXPECT_EQ(a.area.state.counters.gradient, 4);
      EXPECT_EQ(a.area.state.counters.hessian, 6);
      EXPECT_EQ(a.hessian[1], 99.0);
    }
  }
}

TEST(FitCallbacks, TGradientLengthFollowsTheMethod) {
  const int d = 3;
  const std::vector<double> rows = {0.2, 0.3, 0.25, 0.9, 0.8, 0.7, 0.6, 0.7, 0.5, 0.1, 0.4, 0.2};
  for (int method : {COPULA_MLE, COPULA_CAL}) {
    FitSetup s(d, COPULA_T, method);
    s.set_rows(rows);
    // For d = 3, maximum likelihood fits DF plus the 3 correlations, so p = 4; calibration fits DF
    // alone, so p = 1.
    const int p = method == COPULA_MLE ? 4 : 1;
    s.params[0] = 5.0;
    if (p > 1) {
      s.params[1] = 0.5;
      s.params[2] = 0.2;
      s.params[3] = 0.3;
    }
    // R is the packed lower triangle of a 3 by 3 matrix, d(d + 1)/2 = 6 entries. The work array is
    // m + 6d + m + p = 6 + 18 + 6 + 4.
    std::vector<double> R = {1, 0.5, 1, 0.2, 0.3, 1}, work(6 + 18 + 6 + 4);
    std::vector<char> bytes(6);
    copula_problem pr = problem_for(s, d);
    pr.calibration = method == COPULA_CAL ? 1 : 0;
    pr.R = R.data();
    pr.sweep_status = bytes.data();
    pr.work = work.data();
    // The reference runs on a copy of R and on separate work and byte arrays, so the callback
    // starts from the problem's untouched inputs.
    std::vector<double> g(p), Rc(R);
    std::vector<double> work2(work.size());
    std::vector<char> bytes2(6);
    const double L = density_T(&s.fit, Rc.data(), d, p > 1 ? 1 : 0, g.data(), 5.0,
                               s.params.data(), bytes2.data(), work2.data());
    Area a(&pr);
    ASSERT_EQ(znloGradient_T(&a.area), 0);
    for (int k = 0; k < p; ++k) EXPECT_EQ(a.gradient[k], -g[k]) << k;
    // The slot just past the p gradients still holds 99, showing the callback wrote exactly p
    // entries.
    EXPECT_EQ(a.gradient[p], 99.0);
    EXPECT_EQ(a.area.state.point.objective, -L);
    ASSERT_EQ(znloFunction(&a.area), 0);
    EXPECT_EQ(a.area.state.point.objective, -L);
  }
}

// For a family outside Clayton, Gumbel, Frank and T, the objective callback stores 0 over the
// earlier 7 and still counts its call.
TEST(FitCallbacks, OtherFamiliesHaveObjectiveZero) {
  FitSetup s(2, COPULA_NORMAL);
  s.set_rows(kRows2);
  copula_problem pr = problem_for(s, 2);
  Area a(&pr);
  a.area.state.point.objective = 7.0;
  ASSERT_EQ(znloFunction(&a.area), 0);
  EXPECT_EQ(a.area.state.point.objective, 0.0);
  EXPECT_EQ(a.area.state.counters.objective, 1);
}

}  // namespace
