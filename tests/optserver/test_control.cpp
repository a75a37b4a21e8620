// Limits and statuses, the options an NLOPTIONS statement sets, problems the
// server refuses, the covariance of singular and indefinite Hessians, and
// what the server writes through the procedure's log handler.
#include "parse/harness.h"
#include "server_util.h"

namespace {

// (x1 - 1)^2 + 2 (x2 + 3)^2: minimum 0 at (1, -3).
test_problem bowl() {
  test_problem tp;
  tp.n = 2;
  tp.f = [](const double* x) { return (x[0] - 1) * (x[0] - 1) + 2 * (x[1] + 3) * (x[1] + 3); };
  tp.g = [](const double* x, double* g) {
    g[0] = 2 * (x[0] - 1);
    g[1] = 4 * (x[1] + 3);
  };
  return tp;
}

run_plan with(int32_t technique, int32_t update, std::function<void(optimizer_options&)> tweak,
                int32_t level = 1) {
  run_plan s{technique, update};
  s.tweak = std::move(tweak);
  s.level = level;
  return s;
}

// The NLOPTIONS statement of a parsed step (the last statement).
xs_statement* nloptions_of(CopulaParse& parse) {
  auto all = parse.statements();
  return all.empty() ? nullptr : all.back();
}

}  // namespace

TEST(OptserverLimits, IterationLimitStopsEveryTechniqueWithTheCountAtTheLimit) {
  Server s;
  for (const technique_case& c : all_techniques()) {
    SCOPED_TRACE(c.name);
    test_problem tp = rosenbrock();
    const int32_t st = s.solve(tp, {-1.2, 1}, with(c.technique, c.update, [](optimizer_options& o) { o.maxiter = 3; }));
    EXPECT_EQ(st, OPT_STATUS_LIMIT) << s.log.all();
    EXPECT_EQ(s.area.state.status, OPT_STATUS_LIMIT);
    EXPECT_EQ(s.area.state.limit, OPT_LIMIT_ITERATIONS);
    EXPECT_EQ(s.area.state.iterations, 3);
    EXPECT_EQ(s.area.state.iteration_limit, 3);
    // The point reached is kept: better than the start (f = 24.2).
    EXPECT_LT(s.area.state.point.objective, 24.2);
    EXPECT_DOUBLE_EQ(s.area.state.point.objective, tp.f(s.x.data()));
  }
}

TEST(OptserverLimits, ZeroIterationsFunctionCallsAndTime) {
  Server s;
  test_problem tp = rosenbrock();
  // MAXITER=0: nothing is done, and the count (0) is at the limit.
  EXPECT_EQ(s.solve(tp, {-1.2, 1}, with(0, 0, [](optimizer_options& o) { o.maxiter = 0; })), OPT_STATUS_LIMIT);
  EXPECT_EQ(s.area.state.iterations, 0);
  EXPECT_EQ(s.area.state.iteration_limit, 0);
  EXPECT_EQ(s.x, (std::vector<double>{-1.2, 1}));

  // MAXFUNC: the function-call limit stops below the iteration limit.
  for (const technique_case& c : all_techniques()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.solve(tp, {-1.2, 1}, with(c.technique, c.update, [](optimizer_options& o) { o.maxfunc = 6; })),
              OPT_STATUS_LIMIT);
    EXPECT_EQ(s.area.state.limit, OPT_LIMIT_FUNCTIONS);
    EXPECT_LT(s.area.state.iterations, s.area.state.iteration_limit);
    EXPECT_LE(s.area.state.function_calls, 6);
  }

  // MAXTIME=0: the time is up before the first iteration.
  EXPECT_EQ(s.solve(tp, {-1.2, 1}, with(OPT_TECH_QUANEW, 0, [](optimizer_options& o) { o.maxtime = 0; })),
            OPT_STATUS_LIMIT);
  EXPECT_EQ(s.area.state.limit, OPT_LIMIT_TIME);
  EXPECT_EQ(s.area.state.iterations, 0);
}

TEST(OptserverStatuses, EachCriterionEndsTheRunWithItsCode) {
  // Newton-Raphson on Rosenbrock + 1 (minimum 1 at (1, 1), so the relative
  // criteria are defined there), every default criterion switched off and
  // one criterion on at a time.
  test_problem r1 = rosenbrock();
  r1.f = [base = r1.f](const double* x) { return base(x) + 1; };
  struct {
    const char* name;
    std::function<void(optimizer_options&)> set;
    int32_t status;
  } cases[] = {
      {"ABSCONV", [](optimizer_options& o) { o.absconv = 2; }, OPT_STATUS_ABSCONV},
      {"ABSFCONV", [](optimizer_options& o) { o.absfconv = 1e-8; }, OPT_STATUS_ABSFCONV},
      {"ABSGCONV", [](optimizer_options& o) { o.absgconv = 1e-6; }, OPT_STATUS_ABSGCONV},
      {"ABSXCONV", [](optimizer_options& o) { o.absxconv = 1e-6; }, OPT_STATUS_ABSXCONV},
      {"FCONV", [](optimizer_options& o) { o.fconv = 1e-12; }, OPT_STATUS_FCONV},
      {"FCONV2", [](optimizer_options& o) { o.fconv2 = 1e-12; }, OPT_STATUS_FCONV2},
      {"GCONV", [](optimizer_options& o) { o.gconv = 1e-12; }, OPT_STATUS_GCONV},
      {"GCONV2", [](optimizer_options& o) { o.gconv2 = 1e-6; }, OPT_STATUS_GCONV2},
      {"XCONV", [](optimizer_options& o) { o.xconv = 1e-6; }, OPT_STATUS_XCONV},
  };
  Server s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t st = s.solve(r1, {-1.2, 1}, with(OPT_TECH_NEWRAP, 0, [&c](optimizer_options& o) {
      o.absgconv = -1;
      o.gconv = -1;
      o.fconv = -1;
      c.set(o);
    }, OPT_LEVEL_NOTES));
    EXPECT_EQ(st, c.status) << s.log.all();
    // The note names the criterion met.
    EXPECT_NE(s.log.all().find(std::string("Convergence criterion (") + c.name + "="), std::string::npos)
        << s.log.all();
    s.log.messages.clear();
    if (c.status == OPT_STATUS_ABSCONV) {
      EXPECT_LE(s.area.state.point.objective, 2);
      EXPECT_GT(s.area.state.point.objective, 1 + 1e-6);  // stopped well before the end
    } else {
      EXPECT_NEAR(s.x[0], 1, 1e-3);
      EXPECT_NEAR(s.x[1], 1, 2e-3);
    }
  }
}

TEST(OptserverStatuses, StartMiniterSuccessiveIterationsAndNone) {
  Server s;
  test_problem tp = rosenbrock();
  // Started at the minimum: met before any iteration.
  test_problem b = bowl();
  EXPECT_EQ(s.solve(b, {1, -3}), OPT_STATUS_ABSGCONV);
  EXPECT_EQ(s.area.state.iterations, 0);

  for (const technique_case& c : all_techniques()) {
    if (c.simplex) continue;
    SCOPED_TRACE(c.name);
    // MINITER holds off every criterion: started at the minimum, two
    // iterations are still made (they do not move).
    EXPECT_GE(s.solve(b, {1, -3}, with(c.technique, c.update, [](optimizer_options& o) { o.miniter = 2; })), 1);
    EXPECT_EQ(s.area.state.iterations, 2);
    EXPECT_EQ(s.x, (std::vector<double>{1, -3}));
    // With every criterion off, a zero free gradient still ends the run
    // (it must not step in place until MAXITER).
    EXPECT_EQ(s.solve(b, {1, -3}, with(c.technique, c.update, [](optimizer_options& o) {
                o.absgconv = o.gconv = o.fconv = -1;
                o.maxiter = 1e9;
              })),
              OPT_STATUS_ABSGCONV);
    EXPECT_EQ(s.area.state.iterations, 0);
  }

  // GCONV (relative to |f|, so on Rosenbrock + 1) with a second value: it
  // must hold on 3 successive iterations, which takes longer than once.
  test_problem r1 = rosenbrock();
  r1.f = [base = r1.f](const double* x) { return base(x) + 1; };
  double once = 0;
  for (double n : {1.0, 3.0}) {
    EXPECT_EQ(s.solve(r1, {-1.2, 1}, with(OPT_TECH_QUANEW, 0, [n](optimizer_options& o) {
                o.absgconv = -1;
                o.fconv = -1;
                o.gconv = 1e-3;
                o.gconv_n = n;
              })),
              OPT_STATUS_GCONV);
    if (n == 1) once = s.area.state.iterations;
    else { EXPECT_GE(s.area.state.iterations, once + 2); }
  }

  // TECHNIQUE=NONE: the starting point with its objective and gradient.
  EXPECT_EQ(s.solve(tp, {-1.2, 1}, {OPT_TECH_NONE}), OPT_STATUS_NONE);
  EXPECT_EQ(s.area.state.iterations, 0);
  EXPECT_DOUBLE_EQ(s.area.state.point.objective, 24.2);
  EXPECT_NEAR(s.gradient()[0], -215.6, 1e-9);
  EXPECT_NEAR(s.gradient()[1], -88.0, 1e-9);
}

TEST(OptserverSteps, MaxstepAndInitialHessianShapeThePath) {
  Server s;
  // MAXSTEP=0.5: the bowl's minimum is 7.6 away, so at least 16 steps.
  for (const technique_case& c : all_techniques()) {
    if (c.simplex) continue;
    SCOPED_TRACE(c.name);
    test_problem b = bowl();
    EXPECT_GE(s.solve(b, {4, 4}, with(c.technique, c.update, [](optimizer_options& o) { o.maxstep = 0.5; })), 1)
        << s.log.all();
    EXPECT_GE(s.area.state.iterations, 16);
    EXPECT_NEAR(s.x[0], 1, 1e-4);
    EXPECT_NEAR(s.x[1], -3, 1e-4);
  }
  // INHESSIAN without a value starts the quasi-Newton approximation at the
  // Hessian: on a quadratic the first step is Newton's and ends it.
  test_problem b = bowl();
  EXPECT_GE(s.solve(b, {4, 4}, with(OPT_TECH_QUANEW, 0, [](optimizer_options& o) {
              o.flags |= 1u << OPT_BIT_INHESSIAN;
            })),
            1);
  EXPECT_EQ(s.area.state.iterations, 1);
  // Without it the identity start needs more.
  EXPECT_GE(s.solve(b, {4, 4}, {OPT_TECH_QUANEW}), 1);
  EXPECT_GT(s.area.state.iterations, 1);
}

TEST(OptserverOptions, ParsedNloptionsStatementSetsTheOptions) {
  CopulaParse parse(
      "proc copula; nloptions tech=quanew update=dfp maxiter=7 gconv=1e-9 absgconv=1e-7 2 "
      "fconv=1e-12 6 maxfunc=50 instep=0.5 lsp=0.3 maxstep=2 4 inhessian=3 restart=9 dampstep pall "
      "socket=abc;");
  ASSERT_EQ(parse.status(), 0) << parse.log().all();
  xs_statement* st = nloptions_of(parse);
  ASSERT_NE(st, nullptr);
  ASSERT_EQ(st->number, 80);

  Server s;
  test_problem tp = rosenbrock();
  int32_t applied = -1;
  run_plan plan;
  plan.tweak = [&](optimizer_options& o) { applied = s.area.ops.apply_options(&s.area, &o, st); };
  const int32_t status = s.solve(tp, {-1.2, 1}, plan);
  ASSERT_EQ(applied, 0) << s.log.all();
  const optimizer_options& o = s.area.options;
  EXPECT_EQ(o.technique, OPT_TECH_QUANEW);
  EXPECT_EQ(o.update, OPT_UPD_DFP);
  EXPECT_EQ(o.maxiter, 7);
  EXPECT_EQ(o.gconv, 1e-9);
  EXPECT_EQ(o.absgconv, 1e-7);
  EXPECT_EQ(o.absgconv_n, 2);
  EXPECT_EQ(o.fconv, 1e-12);
  EXPECT_EQ(o.fconv_n, 6);
  EXPECT_EQ(o.maxfunc, 50);
  EXPECT_EQ(o.instep, 0.5);
  EXPECT_EQ(o.lsprecision, 0.3);
  EXPECT_EQ(o.maxstep, 2);
  EXPECT_EQ(o.maxstep_n, 4);
  EXPECT_EQ(o.inhessian, 3);
  EXPECT_EQ(o.restart, 9);
  EXPECT_NE(o.flags & (1u << OPT_BIT_DAMPSTEP), 0u);
  EXPECT_NE(o.flags & (1u << OPT_BIT_INHESSIAN), 0u);
  EXPECT_NE(o.flags & (1u << OPT_BIT_PALL), 0u);
  EXPECT_EQ(o.flags & (1u << OPT_BIT_NOPRINT), 0u);
  EXPECT_EQ(std::string(o.socket, static_cast<size_t>(o.socket_length)), "abc");
  // Options not given stay unset.
  EXPECT_TRUE(host_is_missing(o.xconv));
  EXPECT_TRUE(host_is_missing(o.absconv));
  EXPECT_EQ(o.version, 0);

  // The run uses them: 7 quasi-Newton iterations do not solve it.
  EXPECT_EQ(status, OPT_STATUS_LIMIT);
  EXPECT_EQ(s.area.state.iterations, 7);
  EXPECT_EQ(s.area.state.technique, OPT_TECH_QUANEW);
  // PALL asks for the history although the output level is 1.
  EXPECT_EQ(s.log.rows().size(), 8u);

  // reset puts every option back to unset.
  s.area.ops.reset(&s.area);
  EXPECT_TRUE(host_is_missing(s.area.options.maxiter));
  EXPECT_TRUE(host_is_missing(s.area.options.gconv));
  EXPECT_EQ(s.area.options.technique, 0);
  EXPECT_EQ(s.area.options.flags, 0u);
  EXPECT_EQ(s.area.options.param_count, 0);
}

TEST(OptserverOptions, MissingMaxiterAsksForTheDefault) {
  CopulaParse parse("proc copula; nloptions maxit=.;");
  ASSERT_EQ(parse.status(), 0) << parse.log().all();
  xs_statement* st = nloptions_of(parse);
  Server s;
  test_problem tp = bowl();
  run_plan plan;
  plan.tweak = [&](optimizer_options& o) { EXPECT_EQ(s.area.ops.apply_options(&s.area, &o, st), 0); };
  EXPECT_GE(s.solve(tp, {4, 4}, plan), 1);
  EXPECT_TRUE(host_is_missing(s.area.options.maxiter));
  EXPECT_EQ(s.area.state.iteration_limit, 200);  // the Newton-Raphson default
}

TEST(OptserverOptions, RejectedStatementsLeaveTheOptionsAlone) {
  Server s;
  s.area.ops.reset(&s.area);
  // Not an NLOPTIONS statement: the PROC statement of a parsed step.
  CopulaParse parse("proc copula; nloptions tech=nra;");
  ASSERT_EQ(parse.status(), 0);
  EXPECT_NE(s.area.ops.apply_options(&s.area, &s.area.options, parse.statement(0)), 0);
  EXPECT_NE(s.area.ops.apply_options(&s.area, &s.area.options, nullptr), 0);

  // A hand-built statement with a negative MAXITER and a valid GCONV.
  std::vector<xs_option_slot> slots(81);
  xs_statement st{};
  st.number = 80;
  st.slots = slots.data();
  st.slot_count = 81;
  slots[31].given = 1;
  slots[31].value.number = -1;
  slots[20].given = 1;
  slots[20].value.number = 1e-4;
  s.log.messages.clear();
  EXPECT_NE(s.area.ops.apply_options(&s.area, &s.area.options, &st), 0);
  EXPECT_TRUE(host_is_missing(s.area.options.maxiter));
  EXPECT_TRUE(host_is_missing(s.area.options.gconv));
  EXPECT_EQ(s.log.count(OPT_MSG_BAD_OPTION), 1);
  EXPECT_NE(s.log.messages.back().text.find("MAXITER="), std::string::npos) << s.log.all();
  // With MAXITER fixed the same statement is taken; a null options record
  // means the area's own.
  slots[31].value.number = 12;
  EXPECT_EQ(s.area.ops.apply_options(&s.area, nullptr, &st), 0);
  EXPECT_EQ(s.area.options.maxiter, 12);
  EXPECT_EQ(s.area.options.gconv, 1e-4);
}

TEST(OptserverProblems, PrepareRefusesWhatCannotBeSolved) {
  const double nan = std::nan("");
  struct {
    const char* name;
    std::function<void(Server&)> spoil;
    int32_t message;
  } cases[] = {
      {"no parameters", [](Server& s) { s.area.options.param_count = 0; }, OPT_MSG_BAD_PROBLEM},
      {"too many parameters", [](Server& s) { s.area.options.param_count = 5000; }, OPT_MSG_BAD_PROBLEM},
      {"no starting values", [](Server& s) { s.area.options.initial_values = nullptr; }, OPT_MSG_BAD_PROBLEM},
      {"a missing start", [](Server& s) { s.x[1] = host_missing_values['.']; }, OPT_MSG_BAD_PROBLEM},
      {"no objective", [](Server& s) { s.area.callbacks.objective = nullptr; }, OPT_MSG_BAD_PROBLEM},
      {"crossed bounds", [](Server& s) { s.lo = {0, 2}; s.hi = {1, 1}; s.area.options.bounds_given = 1;
                                         s.area.options.lower = s.lo.data(); s.area.options.upper = s.hi.data(); },
       OPT_MSG_BAD_BOUNDS},
      {"a NaN bound", [nan](Server& s) { s.lo = {nan, 0}; s.hi = {1, 1}; s.area.options.bounds_given = 1;
                                         s.area.options.lower = s.lo.data(); s.area.options.upper = s.hi.data(); },
       OPT_MSG_BAD_BOUNDS},
      {"bounds without arrays", [](Server& s) { s.area.options.bounds_given = 1; }, OPT_MSG_BAD_PROBLEM},
      {"least squares technique", [](Server& s) { s.area.options.technique = OPT_TECH_LEVMAR; }, OPT_MSG_BAD_TECH},
      {"quadratic programming", [](Server& s) { s.area.options.technique = OPT_TECH_QUADAS; }, OPT_MSG_BAD_TECH},
      {"unknown technique", [](Server& s) { s.area.options.technique = 99; }, OPT_MSG_BAD_TECH},
      {"CG update with QUANEW", [](Server& s) { s.area.options.technique = OPT_TECH_QUANEW;
                                                 s.area.options.update = OPT_UPD_FR; }, OPT_MSG_BAD_UPDATE},
      {"inverse update with DBLDOG", [](Server& s) { s.area.options.technique = OPT_TECH_DBLDOG;
                                                      s.area.options.update = OPT_UPD_BFGS; }, OPT_MSG_BAD_UPDATE},
      {"update with NEWRAP", [](Server& s) { s.area.options.update = OPT_UPD_DBFGS; }, OPT_MSG_BAD_UPDATE},
  };
  Server s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_problem tp = bowl();
    ASSERT_EQ(s.setup(tp, {0, 0}, {}), 0);
    c.spoil(s);
    s.log.messages.clear();
    EXPECT_NE(s.area.ops.prepare(&s.area), 0);
    EXPECT_EQ(s.log.count(c.message), 1) << s.log.all();
    EXPECT_EQ(s.log.messages.back().level, OPT_MSG_ERROR);
    // Not prepared: run fails outright.
    EXPECT_EQ(s.area.ops.run(&s.area), OPT_STATUS_FAILED);
  }
  // reset forgets a prepared problem; covariance needs a run.
  test_problem tp = bowl();
  ASSERT_EQ(s.setup(tp, {0, 0}, {}), 0);
  EXPECT_NE(s.area.ops.covariance(&s.area), 0);
  s.area.ops.reset(&s.area);
  EXPECT_EQ(s.area.ops.run(&s.area), OPT_STATUS_FAILED);
}

// The state arrays are sized by prepare: a parameter count raised after it
// must not let run or covariance write past them; nor may run follow
// starting values or an objective taken away after prepare.
TEST(OptserverProblems, ProblemSpoiltAfterPrepareIsRefused) {
  Server s;
  test_problem tp = bowl();
  std::vector<double> wide(40, 0.0);
  struct {
    const char* name;
    std::function<void(Server&)> spoil;
  } cases[] = {
      {"more parameters", [&wide](Server& s) { s.area.options.initial_values = wide.data();
                                               s.area.options.param_count = 40; }},
      {"no starting values", [](Server& s) { s.area.options.initial_values = nullptr; }},
      {"no objective", [](Server& s) { s.area.callbacks.objective = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(s.setup(tp, {0, 0}, {}), 0);
    c.spoil(s);
    s.log.messages.clear();
    EXPECT_EQ(s.area.ops.run(&s.area), OPT_STATUS_FAILED);
    EXPECT_EQ(s.log.count(OPT_MSG_BAD_PROBLEM), 1) << s.log.all();
  }
  // A run on the prepared problem, then the count raised before covariance.
  ASSERT_EQ(s.setup(tp, {0, 0}, {}), 0);
  ASSERT_GE(s.area.ops.run(&s.area), 1);
  s.area.options.initial_values = wide.data();
  s.area.options.param_count = 40;
  EXPECT_NE(s.area.ops.covariance(&s.area), 0);
  EXPECT_EQ(s.area.state.cov.element_count, 0);
}

TEST(OptserverCovariance, SingularHessianGivesAGeneralisedInverse) {
  // (x1 + x2 - 1)^2: Hessian [2 2; 2 2].  Sweeping the first pivot leaves
  // 0 in the second, so the covariance is [1/2 0; 0 0] and the second
  // standard error is missing.
  test_problem tp;
  tp.n = 2;
  tp.f = [](const double* x) { return (x[0] + x[1] - 1) * (x[0] + x[1] - 1); };
  tp.g = [](const double* x, double* g) { g[0] = g[1] = 2 * (x[0] + x[1] - 1); };
  tp.h = [](const double*, double* h) { h[0] = h[1] = h[2] = 2; };
  Server s;
  ASSERT_GE(s.solve(tp, {3, 3}, {0, 0, {}, {}, 2}), 1);
  EXPECT_NEAR(s.x[0] + s.x[1], 1, 1e-9);
  s.area.state.cov.request = 2;
  s.area.state.cov.std_errors_wanted = 1;
  s.area.state.cov.tolerance = 1e-6;
  ASSERT_EQ(s.area.ops.covariance(&s.area), 0);
  const double* C = s.area.state.cov.matrix;
  EXPECT_DOUBLE_EQ(C[0], 0.5);
  EXPECT_EQ(C[1], 0);
  EXPECT_EQ(C[2], 0);
  EXPECT_DOUBLE_EQ(s.area.state.cov.std_errors[0], std::sqrt(0.5));
  EXPECT_TRUE(host_is_missing(s.area.state.cov.std_errors[1]));
  EXPECT_EQ(s.log.count(OPT_MSG_COV_SINGULAR), 1);
  EXPECT_NE(s.log.all().find("The Hessian is singular in P2"), std::string::npos) << s.log.all();
}

// A run writes Hessians where the covariance matrix lies: after it the
// element count no longer claims a covariance.
TEST(OptserverCovariance, ARunAfterCovarianceClearsTheElementCount) {
  test_problem tp = bowl();
  tp.h = [](const double*, double* h) {
    h[0] = 2;
    h[1] = 0;
    h[2] = 4;
  };
  Server s;
  ASSERT_GE(s.solve(tp, {3, 3}), 1);
  ASSERT_EQ(s.area.ops.covariance(&s.area), 0);
  EXPECT_EQ(s.area.state.cov.element_count, 3);
  EXPECT_DOUBLE_EQ(s.area.state.cov.matrix[0], 0.5);
  s.x = {5, 5};
  ASSERT_GE(s.area.ops.run(&s.area), 1);
  EXPECT_GE(s.area.state.counters.hessian, 1);
  EXPECT_EQ(s.area.state.cov.element_count, 0);
}

TEST(OptserverCovariance, IndefiniteHessianFails) {
  // x1^2 - x2^2 at its saddle point (TECHNIQUE=NONE stays there).
  test_problem tp;
  tp.n = 2;
  tp.f = [](const double* x) { return x[0] * x[0] - x[1] * x[1]; };
  tp.g = [](const double* x, double* g) {
    g[0] = 2 * x[0];
    g[1] = -2 * x[1];
  };
  Server s;
  ASSERT_EQ(s.solve(tp, {0, 0}, {OPT_TECH_NONE, 0, {}, {}, OPT_LEVEL_NOTES}), OPT_STATUS_NONE);
  EXPECT_NE(s.area.ops.covariance(&s.area), 0);
  EXPECT_EQ(s.area.state.cov.element_count, 0);
  EXPECT_EQ(s.log.count(OPT_MSG_COV_NOT_PD), 1);
}

TEST(OptserverLog, HistoryRowsFollowTheIterations) {
  Server s;
  test_problem tp = rosenbrock();
  ASSERT_GE(s.solve(tp, {-1.2, 1}, with(OPT_TECH_NEWRAP, 0, nullptr, OPT_LEVEL_HISTORY)), 1);
  const auto rows = s.log.rows();
  const int iterations = static_cast<int>(s.area.state.iterations);
  ASSERT_GT(iterations, 5);
  ASSERT_EQ(static_cast<int>(rows.size()), iterations + 1);
  for (int k = 0; k <= iterations; ++k) {
    const logged& r = *rows[static_cast<size_t>(k)];
    SCOPED_TRACE(k);
    EXPECT_GE(r.id, OPT_ROW_STEP);
    EXPECT_LE(r.id, OPT_ROW_STEP_LAST);
    EXPECT_EQ(r.ints[0], k);                 // iteration
    EXPECT_EQ(r.ints[3], 0);                 // no bounds
    if (k > 0) { EXPECT_GE(r.ints[2], rows[static_cast<size_t>(k - 1)]->ints[2]); }  // calls
    EXPECT_FALSE(std::isnan(r.reals[0]));    // objective
    EXPECT_EQ(std::isnan(r.reals[1]), k == 0);  // its change: none at the start
    if (k > 0) { EXPECT_LE(r.reals[1], 0); }        // never an increase
  }
  EXPECT_EQ(rows.front()->reals[0], tp.f(std::vector<double>{-1.2, 1}.data()));
  EXPECT_EQ(rows.back()->reals[0], s.area.state.point.objective);
  EXPECT_LE(rows.back()->reals[2], 1e-5);  // ABSGCONV met
  EXPECT_EQ(s.log.count(OPT_MSG_HEAD1), 1);
  EXPECT_EQ(s.log.count(OPT_MSG_HEAD2), 1);
  EXPECT_EQ(s.log.count(OPT_MSG_TECHNIQUE), 1);
  EXPECT_EQ(s.log.count(OPT_MSG_CONVERGED), 1);
  EXPECT_NE(s.log.all().find("The Newton-Raphson optimization technique is used for 2 parameters."),
            std::string::npos) << s.log.all();
  EXPECT_NE(s.log.all().find("Convergence criterion (ABSGCONV="), std::string::npos) << s.log.all();

  // Nelder-Mead rows: iteration, best objective, change, calls.
  s.log.messages.clear();
  ASSERT_GE(s.solve(tp, {-1.2, 1}, with(OPT_TECH_NMSIMP, 0, nullptr, OPT_LEVEL_HISTORY)), 1);
  const auto nm = s.log.rows();
  ASSERT_EQ(static_cast<double>(nm.size()), s.area.state.iterations + 1);
  for (size_t k = 0; k < nm.size(); ++k) {
    EXPECT_EQ(nm[k]->id, OPT_ROW_SIMPLEX);
    EXPECT_EQ(nm[k]->ints[0], static_cast<int32_t>(k));
    if (k > 0) { EXPECT_LT(nm[k]->reals[0], nm[k - 1]->reals[0]); }
  }
  EXPECT_EQ(s.log.count(OPT_MSG_SIMPLEX_HEAD), 1);
}

TEST(OptserverLog, OutputLevelAndFlagsChooseWhatIsWritten) {
  Server s;
  test_problem tp = rosenbrock();
  // Level 1: nothing but errors.
  ASSERT_GE(s.solve(tp, {-1.2, 1}, with(0, 0, nullptr, 1)), 1);
  EXPECT_TRUE(s.log.messages.empty()) << s.log.all();
  // Level 2: notes, no history.
  ASSERT_GE(s.solve(tp, {-1.2, 1}, with(0, 0, nullptr, OPT_LEVEL_NOTES)), 1);
  EXPECT_TRUE(s.log.rows().empty());
  EXPECT_EQ(s.log.count(OPT_MSG_CONVERGED), 1);
  // Level 16 with the notes flag only: still no history.
  s.log.messages.clear();
  s.area.output.flags = OPT_OUT_NOTES;
  ASSERT_GE(s.solve(tp, {-1.2, 1}, with(0, 0, nullptr, OPT_LEVEL_HISTORY)), 1);
  EXPECT_TRUE(s.log.rows().empty());
  EXPECT_EQ(s.log.count(OPT_MSG_CONVERGED), 1);
  // Both flags, as the procedure sets them.
  s.log.messages.clear();
  s.area.output.flags = OPT_OUT_NOTES | OPT_OUT_HISTORY;
  ASSERT_GE(s.solve(tp, {-1.2, 1}, with(0, 0, nullptr, OPT_LEVEL_HISTORY)), 1);
  EXPECT_FALSE(s.log.rows().empty());
  // NOPRINT silences a run at level 16; warnings included.
  s.log.messages.clear();
  EXPECT_EQ(s.solve(tp, {-1.2, 1}, with(0, 0, [](optimizer_options& o) {
              o.flags |= 1u << OPT_BIT_NOPRINT;
              o.maxiter = 2;
            }, OPT_LEVEL_HISTORY)),
            OPT_STATUS_LIMIT);
  EXPECT_TRUE(s.log.messages.empty()) << s.log.all();
  // The iteration-limit warning, when notes are on, names the limit.
  EXPECT_EQ(s.solve(tp, {-1.2, 1}, with(0, 0, [](optimizer_options& o) { o.maxiter = 2; }, OPT_LEVEL_NOTES)),
            OPT_STATUS_LIMIT);
  ASSERT_EQ(s.log.count(OPT_MSG_LIMIT_ITER), 1);
  EXPECT_NE(s.log.all().find("maximum number of iterations (2)"), std::string::npos) << s.log.all();
}

TEST(OptserverLog, TheHandlerIsTakenOnceAndGivenBackAtEnd) {
  recorder* rec = nullptr;
  {
    Server s;
    rec = &s.log;
    test_problem tp = bowl();
    for (int i = 0; i < 3; ++i) ASSERT_GE(s.solve(tp, {4, 4}, with(0, 0, nullptr, OPT_LEVEL_NOTES)), 1);
    EXPECT_EQ(s.log.gets, 1);
    EXPECT_EQ(s.log.frees, 0);
    s.area.ops.end(&s.area);
    EXPECT_EQ(s.log.frees, 1);
    // Operations after end fail cleanly.
    EXPECT_EQ(s.area.ops.run(&s.area), OPT_STATUS_FAILED);
    EXPECT_NE(s.area.ops.prepare(&s.area), 0);
    EXPECT_EQ(s.area.ops.end(&s.area), 0);
  }
  (void)rec;
}

TEST(OptserverLog, EveryMessageIdHasACatalogueText) {
  std::vector<int32_t> ids;
  for (int32_t id = OPT_MSG_TECHNIQUE; id <= OPT_MSG_OBJECTIVE; ++id) ids.push_back(id);
  for (int32_t id = OPT_ROW_STEP; id <= OPT_ROW_STEP_LAST; ++id) ids.push_back(id);
  for (int32_t id : {OPT_ROW_SIMPLEX, OPT_ROW_D4, OPT_ROW_D5, OPT_ROW_D6, OPT_ROW_NAMES_SS, OPT_ROW_NAMES_S_,
                     OPT_ROW_NAMES__S, OPT_ROW_NAMES__S2, OPT_ROW_START})
    ids.push_back(id);
  for (int32_t id : ids) {
    const char* text = nullptr;
    int len = 0;
    EXPECT_EQ(wkread(XP_STATUS_GROUP, static_cast<int>(static_cast<uint32_t>(id) & 0xFFFF), &text, &len), 0)
        << std::hex << id;
  }
  for (uint32_t status : {WI_BAD_NAME, WI_NOT_LOADED, WI_NO_IMAGE}) {
    const char* text = nullptr;
    int len = 0;
    EXPECT_EQ(wkread(XP_STATUS_GROUP, static_cast<int>(status & 0xFFFF), &text, &len), 0) << std::hex << status;
  }
}

TEST(OptserverLog, NoHandlerMeansNoMessagesAndTheSameResults) {
  Server s;
  s.area.get_log_handler = nullptr;
  test_problem tp = rosenbrock();
  ASSERT_GE(s.solve(tp, {-1.2, 1}, with(0, 0, nullptr, OPT_LEVEL_HISTORY)), 1);
  EXPECT_NEAR(s.x[0], 1, 1e-6);
  EXPECT_TRUE(s.log.messages.empty());
  EXPECT_EQ(s.log.gets, 0);
}

TEST(OptserverProcedure, TheValuesAProcedureWritesSuitEveryTechnique) {
  // The sequence and the fixed values the procedure uses (optimizer.h): the
  // four defaults where the options are still unset, one line search of at
  // most 10 evaluations, both derivative callbacks taken, the gradient at
  // the solution, notes and history allowed, and the covariance request.
  Server s;
  for (const technique_case& c : all_techniques()) {
    SCOPED_TRACE(c.name);
    test_problem tp = rosenbrock();
    run_plan plan{c.technique, c.update};
    plan.tweak = [](optimizer_options& o) {
      if (host_is_missing(o.gconv)) o.gconv = 1e-8;
      if (host_is_missing(o.maxfunc)) o.maxfunc = 2000;
      if (host_is_missing(o.maxiter)) o.maxiter = 300;
      if (host_is_missing(o.fconv)) o.fconv = 1.053671212772351e-8 * 0.1;
      o.use_gradient = o.use_hessian = 1;
      o.linesearch_max = 10;
    };
    s.area.state.final_gradient = 1;
    s.area.output.flags = OPT_OUT_NOTES | OPT_OUT_HISTORY;
    const int32_t st = s.solve(tp, {-1.2, 1}, plan);
    EXPECT_GE(st, 0) << s.log.all();
    s.area.state.mode = 2;
    EXPECT_NEAR(s.x[0], 1, 1e-3);
    EXPECT_NEAR(s.x[1], 1, 2e-3);
    EXPECT_LE(s.area.state.iterations, 300);
    EXPECT_EQ(s.area.state.iteration_limit, 300);
    if (c.simplex) continue;
    s.area.state.cov.request = 2;
    s.area.state.cov.std_errors_wanted = 1;
    s.area.state.cov.tolerance = 1e-6;
    ASSERT_EQ(s.area.ops.covariance(&s.area), 0);
    EXPECT_EQ(s.area.state.cov.element_count, 3);
    // At (nearly) (1, 1) the covariance is near [0.5 1; 1 2.005].
    EXPECT_NEAR(packed_at(s.area.state.cov.matrix, 1, 1), 2.005, 0.05);
    EXPECT_NEAR(s.area.state.cov.std_errors[0], std::sqrt(packed_at(s.area.state.cov.matrix, 0, 0)), 1e-12);
  }
}
