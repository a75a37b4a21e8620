// Every technique on problems with known optima: a quadratic (closed form),
// the Rosenbrock function, bound-active problems, a logistic likelihood
// (reference fit in tests/data/optserver_logistic.csv), and objectives that
// cannot be computed everywhere.
#include "common/reference_csv.h"
#include "server_util.h"
#include "zok/host.h"

namespace {

// f = x'Ax/2 + b'x with A = [4 1 0; 1 3 1; 0 1 2], b = (1, -2, 3):
// x* = -A^{-1} b = (-2/3, 5/3, -7/3), f* = -11/2, and A^{-1} (packed) below.
const double kA[3][3] = {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}};
const double kB[3] = {1, -2, 3};
const double kQx[3] = {-2.0 / 3, 5.0 / 3, -7.0 / 3};
const double kQf = -5.5;
const double kQinv[6] = {5.0 / 18, -1.0 / 9, 4.0 / 9, 1.0 / 18, -2.0 / 9, 11.0 / 18};

test_problem quadratic(derivatives which = kAll) {
  test_problem tp;
  tp.n = 3;
  tp.f = [](const double* x) {
    double f = 0;
    for (int i = 0; i < 3; ++i) {
      f += kB[i] * x[i];
      for (int j = 0; j < 3; ++j) f += 0.5 * x[i] * kA[i][j] * x[j];
    }
    return f;
  };
  if (which != kObjectiveOnly)
    tp.g = [](const double* x, double* g) {
      for (int i = 0; i < 3; ++i) {
        g[i] = kB[i];
        for (int j = 0; j < 3; ++j) g[i] += kA[i][j] * x[j];
      }
    };
  if (which == kAll)
    tp.h = [](const double*, double* h) {
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j) h[i * (i + 1) / 2 + j] = kA[i][j];
    };
  return tp;
}

// x1^2 + x2^2 + x1 x2 - 3 x1: unconstrained minimum at (2, -1).
test_problem coupled() {
  test_problem tp;
  tp.n = 2;
  tp.f = [](const double* x) { return x[0] * x[0] + x[1] * x[1] + x[0] * x[1] - 3 * x[0]; };
  tp.g = [](const double* x, double* g) {
    g[0] = 2 * x[0] + x[1] - 3;
    g[1] = 2 * x[1] + x[0];
  };
  tp.h = [](const double*, double* h) {
    h[0] = 2;
    h[1] = 1;
    h[2] = 2;
  };
  return tp;
}

const char* kind_name(derivatives d) {
  return d == kAll ? "analytic Hessian" : d == kGradientOnly ? "gradient only" : "objective only";
}

}  // namespace

TEST(OptserverTechniques, QuadraticMinimumForEveryTechniqueAndDerivativeSource) {
  Server s;
  ASSERT_TRUE(s.started());
  for (derivatives which : {kAll, kGradientOnly, kObjectiveOnly}) {
    for (const technique_case& c : all_techniques()) {
      SCOPED_TRACE(std::string(c.name) + ", " + kind_name(which));
      test_problem tp = quadratic(which);
      run_plan plan{c.technique, c.update};
      plan.tweak = tight;
      const int32_t st = s.solve(tp, {1, 1, 1}, plan);
      EXPECT_GE(st, 1) << s.log.all();
      const double tol = c.simplex || which == kObjectiveOnly ? 1e-4 : 1e-6;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.x[static_cast<size_t>(i)], kQx[i], tol);
      EXPECT_NEAR(s.area.state.point.objective, kQf, tol * tol * 10 + 1e-12);
      EXPECT_DOUBLE_EQ(s.area.state.point.objective, tp.f(s.x.data()));
      EXPECT_LE(s.area.state.iterations, s.area.state.iteration_limit);
      // The older variants run as their successors.
      const int32_t ran = c.technique == 0 || c.technique == OPT_TECH_OLDRAP ? OPT_TECH_NEWRAP
                          : c.technique == OPT_TECH_NMSIM2                   ? OPT_TECH_NMSIMP
                                                                             : c.technique;
      EXPECT_EQ(s.area.state.technique, ran);
      // The gradient at the solution is left in the state.
      ASSERT_EQ(s.area.state.point.gradient_length, 3);
      const std::vector<double> g = s.gradient();
      for (double v : g) EXPECT_NEAR(v, 0, c.simplex ? 1e-3 : 1e-4);
    }
  }
}

TEST(OptserverTechniques, QuadraticCovarianceIsTheInverseHessian) {
  struct {
    derivatives which;
    int32_t request;
    double tol;
  } cases[] = {
      {kAll, 2, 1e-14},          // the Hessian callback
      {kAll, 1, 1e-8},           // differences forced: of the analytic gradient
      {kGradientOnly, 2, 1e-8},  // differences of the gradient
      {kObjectiveOnly, 0, 1e-6}, // second differences of the objective
  };
  Server s;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kind_name(c.which)) + ", request " + std::to_string(c.request));
    test_problem tp = quadratic(c.which);
    ASSERT_GE(s.solve(tp, {0, 0, 0}), 1);
    s.area.state.cov.request = c.request;
    s.area.state.cov.std_errors_wanted = 1;
    s.area.state.cov.tolerance = 1e-6;
    const std::vector<double> solution = s.x;
    ASSERT_EQ(s.area.ops.covariance(&s.area), 0) << s.log.all();
    EXPECT_EQ(s.area.state.cov.element_count, 6);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(s.area.state.cov.matrix[k], kQinv[k], c.tol) << k;
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(s.area.state.cov.std_errors[i], std::sqrt(kQinv[i * (i + 1) / 2 + i]), c.tol) << i;
    // The Hessian that was inverted is kept, and the solution is back where
    // the callbacks read it.
    EXPECT_NEAR(packed_at(s.area.state.hessian, 1, 1), 3, c.tol * 100);
    EXPECT_EQ(s.x, solution);
  }
}

TEST(OptserverTechniques, RosenbrockFromTheClassicalStart) {
  Server s;
  for (derivatives which : {kAll, kGradientOnly}) {
    for (const technique_case& c : all_techniques()) {
      SCOPED_TRACE(std::string(c.name) + ", " + kind_name(which));
      test_problem tp = rosenbrock(which);
      run_plan plan{c.technique, c.update};
      plan.tweak = [](optimizer_options& o) {
        tight(o);
        o.maxiter = 5000;
        o.maxfunc = 20000;
      };
      const int32_t st = s.solve(tp, {-1.2, 1}, plan);
      EXPECT_GE(st, 1) << s.log.all();
      const double tol = c.simplex ? 1e-4 : 1e-5;
      EXPECT_NEAR(s.x[0], 1, tol);
      EXPECT_NEAR(s.x[1], 1, 2 * tol);
      EXPECT_LT(s.area.state.point.objective, c.simplex ? 1e-8 : 1e-10);
    }
  }
  // The covariance at the minimum: the inverse of the analytic Hessian there.
  test_problem tp = rosenbrock();
  ASSERT_GE(s.solve(tp, {-1.2, 1}), 1);
  ASSERT_EQ(s.area.ops.covariance(&s.area), 0);
  const double* C = s.area.state.cov.matrix;
  EXPECT_NEAR(packed_at(C, 0, 0), 0.5, 1e-6);
  EXPECT_NEAR(packed_at(C, 1, 0), 1.0, 1e-6);
  EXPECT_NEAR(packed_at(C, 1, 1), 2.005, 1e-6);
}

TEST(OptserverTechniques, BoundsHoldTheSolutionAtTheActiveBounds) {
  const double m = host_missing_values['.'];
  struct {
    const char* name;
    std::vector<double> lo, hi, x0, solution;
    double f;
    int32_t at_bounds;
  } cases[] = {
      // Both bounds active: (1, 0) with gradient (-1, 1) pointing outwards.
      {"both active", {0, 0}, {1, 5}, {0.5, 2}, {1, 0}, -2, 2},
      // x1 unbounded (missing bounds), x2 held at -0.5: x1 = (3 + 0.5)/2.
      {"one active", {m, -0.5}, {m, 5}, {0, 3}, {1.75, -0.5}, -2.8125, 1},
      // A start outside the bounds is moved onto them first.
      {"start outside", {0, 0}, {1, 5}, {5, -3}, {1, 0}, -2, 2},
      // Equal bounds fix a parameter: x2 = 0.5, x1 = (3 - 0.5)/2.
      {"fixed", {m, 0.5}, {m, 0.5}, {0, 0.5}, {1.25, 0.5}, -1.3125, 1},
      // An inactive box changes nothing: the free minimum (2, -1).
      {"inactive", {-10, -10}, {10, 10}, {0, 0}, {2, -1}, -3, 0},
  };
  Server s;
  for (const auto& c : cases) {
    for (const technique_case& t : all_techniques()) {
      SCOPED_TRACE(std::string(c.name) + ", " + t.name);
      test_problem tp = coupled();
      run_plan plan{t.technique, t.update, c.lo, c.hi, 2};
      plan.tweak = tight;
      const int32_t st = s.solve(tp, c.x0, plan);
      EXPECT_GE(st, 1) << s.log.all();
      const double tol = t.simplex ? 1e-4 : 1e-6;
      EXPECT_NEAR(s.x[0], c.solution[0], tol);
      EXPECT_NEAR(s.x[1], c.solution[1], tol);
      EXPECT_NEAR(s.area.state.point.objective, c.f, tol);
      if (!t.simplex) { EXPECT_EQ(s.area.state.active_bounds, c.at_bounds); }
      for (int i = 0; i < 2; ++i) {
        if (!host_is_missing(c.lo[static_cast<size_t>(i)])) { EXPECT_GE(s.x[static_cast<size_t>(i)], c.lo[static_cast<size_t>(i)]); }
        if (!host_is_missing(c.hi[static_cast<size_t>(i)])) { EXPECT_LE(s.x[static_cast<size_t>(i)], c.hi[static_cast<size_t>(i)]); }
      }
      EXPECT_EQ(s.log.count(OPT_MSG_START_MOVED) > 0, std::string(c.name) == "start outside");
      EXPECT_EQ(s.log.count(OPT_MSG_AT_BOUND), t.simplex ? s.log.count(OPT_MSG_AT_BOUND) : c.at_bounds);
      s.log.messages.clear();
    }
  }
}

TEST(OptserverTechniques, LogisticLikelihoodMatchesTheReferenceFit) {
  const auto records = reference_records("optserver_logistic.csv");  // kind,i,j,value
  ASSERT_FALSE(records.empty()) << "tests/data/optserver_logistic.csv";
  std::vector<double> x1, x2, y, beta(3);
  double cov[3][3] = {};
  for (const auto& f : records) {
    const std::string& kind = f.at(0);
    const std::string& i = f.at(1);
    const std::string& j = f.at(2);
    const double value = std::stod(f.at(3));
    if (kind == "x1") x1.push_back(value);
    else if (kind == "x2") x2.push_back(value);
    else if (kind == "y") y.push_back(value);
    else if (kind == "beta") beta[std::stoul(i)] = value;
    else if (kind == "cov") cov[std::stoi(i)][std::stoi(j)] = cov[std::stoi(j)][std::stoi(i)] = value;
  }
  ASSERT_EQ(x1.size(), 40u);
  ASSERT_EQ(y.size(), 40u);
  // Negative log-likelihood and its gradient; no Hessian callback, so the
  // covariance comes from differences of the gradient.
  test_problem tp;
  tp.n = 3;
  tp.f = [&](const double* b) {
    double f = 0;
    for (size_t i = 0; i < y.size(); ++i) {
      const double eta = b[0] + b[1] * x1[i] + b[2] * x2[i];
      f += (eta > 0 ? eta + std::log1p(std::exp(-eta)) : std::log1p(std::exp(eta))) - y[i] * eta;
    }
    return f;
  };
  tp.g = [&](const double* b, double* g) {
    g[0] = g[1] = g[2] = 0;
    for (size_t i = 0; i < y.size(); ++i) {
      const double eta = b[0] + b[1] * x1[i] + b[2] * x2[i];
      const double r = 1 / (1 + std::exp(-eta)) - y[i];
      g[0] += r;
      g[1] += r * x1[i];
      g[2] += r * x2[i];
    }
  };
  Server s;
  for (const technique_case& c : all_techniques()) {
    SCOPED_TRACE(c.name);
    // |f| is about 20 here, so gradients much below 1e-6 are lost in the
    // rounding of f; 1e-6 still fixes the estimates to about 3e-7.
    run_plan plan{c.technique, c.update};
    plan.tweak = [](optimizer_options& o) {
      tight(o);
      o.absgconv = 1e-6;
    };
    EXPECT_GE(s.solve(tp, {0, 0, 0}, plan), 1) << s.log.all();
    const double tol = c.simplex ? 1e-4 : 1e-6;
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(s.x[k], beta[k], tol) << k;
    if (c.simplex) continue;
    s.area.state.cov.request = 2;
    ASSERT_EQ(s.area.ops.covariance(&s.area), 0);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j)
        EXPECT_NEAR(packed_at(s.area.state.cov.matrix, i, j), cov[i][j], 1e-6 * std::fabs(cov[i][i])) << i << "," << j;
  }
}

TEST(OptserverTechniques, PointsThatCannotBeComputedAreRejectedSteps) {
  // x - 2 log x: minimum at 2 (f = 2 - 2 ln 2); not computable for x <= 0.
  // From x = 10 the Newton step (-40) lands where it is not computable.
  test_problem tp;
  tp.n = 1;
  tp.f = [](const double* x) { return x[0] > 0 ? x[0] - 2 * std::log(x[0]) : std::nan(""); };
  tp.g = [](const double* x, double* g) { g[0] = 1 - 2 / x[0]; };
  tp.h = [](const double* x, double* h) { h[0] = 2 / (x[0] * x[0]); };
  Server s;
  for (const technique_case& c : all_techniques()) {
    SCOPED_TRACE(c.name);
    run_plan plan{c.technique, c.update, {}, {}, 2};
    plan.tweak = tight;
    const int32_t st = s.solve(tp, {10}, plan);
    EXPECT_GE(st, 1) << s.log.all();
    EXPECT_NEAR(s.x[0], 2, c.simplex ? 1e-4 : 1e-6);
    EXPECT_NEAR(s.area.state.point.objective, 2 - 2 * std::log(2.0), 1e-8);
    s.log.messages.clear();
  }
  ASSERT_GE(s.solve(tp, {10}, {OPT_TECH_NEWRAP, 0, {}, {}, 2}), 1);
  EXPECT_EQ(s.log.count(OPT_MSG_NONFINITE), 1) << s.log.all();
}

TEST(OptserverTechniques, AnObjectiveCallbackThatFailsRejectsThePoint) {
  // (x - 2.5)^2 with a Hessian callback that says 0.5 instead of 2: from 10
  // the Newton step reaches -20, where the callback reports failure (and
  // leaves a tempting value behind).  The server must go by the status and
  // backtrack.
  static int fails = 0;
  test_problem tp;
  tp.n = 1;
  tp.f = [](const double* x) { return (x[0] - 2.5) * (x[0] - 2.5); };
  tp.g = [](const double* x, double* g) { g[0] = 2 * (x[0] - 2.5); };
  tp.h = [](const double*, double* h) { h[0] = 0.5; };
  Server s;
  ASSERT_EQ(s.setup(tp, {10}, {OPT_TECH_NEWRAP}), 0);
  s.area.callbacks.objective = [](optimizer_area* a) -> int32_t {
    const double x = a->options.initial_values[0];
    a->state.point.objective = (x - 2.5) * (x - 2.5);
    if (x < 2) {
      ++fails;
      a->state.point.objective = -1e30;  // must not be taken
      return 1;
    }
    return 0;
  };
  ASSERT_EQ(s.area.ops.prepare(&s.area), 0);
  EXPECT_GE(s.area.ops.run(&s.area), 1) << s.log.all();
  EXPECT_NEAR(s.x[0], 2.5, 1e-6);
  EXPECT_GE(s.area.state.point.objective, 0);
  EXPECT_GE(fails, 1);
}

TEST(OptserverTechniques, AStartThatCannotBeComputedFails) {
  test_problem tp;
  tp.n = 2;
  tp.f = [](const double* x) { return x[0] > 0 ? x[0] * x[0] + x[1] * x[1] : std::nan(""); };
  tp.g = [](const double* x, double* g) {
    g[0] = 2 * x[0];
    g[1] = 2 * x[1];
  };
  Server s;
  for (const technique_case& c : all_techniques()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.solve(tp, {-1, 3}, {c.technique, c.update}), OPT_STATUS_NO_START);
    EXPECT_EQ(s.area.state.status, OPT_STATUS_NO_START);
    EXPECT_EQ(s.x, (std::vector<double>{-1, 3}));
    EXPECT_TRUE(host_is_missing(s.area.state.point.objective));
    EXPECT_EQ(s.area.state.iterations, 0);
    // An error, written whatever the output level.
    EXPECT_EQ(s.log.count(OPT_MSG_NO_START), 1);
    s.log.messages.clear();
  }
}
