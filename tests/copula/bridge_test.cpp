// The optimizer bridge: what it hands the loaded optimization server for a
// problem (names, bounds, NLOPTIONS, defaults, technique, callbacks, output
// tables), how it turns the server's run status into the FIT's convergence
// type, messages and statistics, and loading and ending the server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "copula/bridge.h"
#include "copula/fit.h"
#include "copula/loghandler.h"
#include "front_fixture.h"
#include "runtime/strings.h"
#include "fit_util_test.h"
#include "zok/optimizer.h"

namespace {

double missing_value() { return host_missing_values['.']; }

// Names are stored as text plus a length, with no terminator, so the string is built from the
// length alone; the separate size field is checked on its own.
std::string name_at(const optimizer_param_name* names, int i) {
  return std::string(names[i].text, static_cast<size_t>(names[i].length));
}

// True when any captured line matches the pattern of message (671, number); the status tests use
// it to check both which message appears and which do not.
bool logged(const std::vector<std::string>& lines, int number) {
  const std::regex rx = front_message_pattern(671, number);
  for (const auto& l : lines)
    if (std::regex_search(l, rx)) return true;
  return false;
}

// Ends the server's use before the stand-in step goes (the server frees its
// log handler into the step's pool).
struct EndServer {
  copula_control* c;
  // copendo may be called again here after a test has already ended the server, since a second end
  // does nothing (see BridgeLoad).
  ~EndServer() { copendo(c); }
};

// A problem for a FIT of the step, wired as the fit routines wire it, with
// the parameter names set up by the parameter set-up.
struct StepProblem {
  copula_problem pr{};
  std::vector<double> lower, upper;

  StepProblem(FrontStep& step, copula_fit_record* fit) {
    // setupParms has to run first: it fills params.count, which sizes the bounds below, and the
    // parameter names that setInitValue hands over.
    EXPECT_EQ(setupParms(fit), 0);
    const int32_t p = fit->params.count;
    lower.assign(static_cast<size_t>(p), -1.0);
    upper.assign(static_cast<size_t>(p), 1.0);
    // The first parameter gets its own range of 1.5 to 100 and the rest get -1 to 1; in a t fit
    // the first is DF and the others are correlation parameters.
    lower[0] = 1.5;
    upper[0] = 100.0;
    pr.family = fit->family;
    // The calibration flag is 1 only for the CAL method and 0 for every other method.
    pr.calibration = fit->method == COPULA_CAL ? 1 : 0;
    pr.dimension = step.control.var_count;
    pr.observations = 10;
    pr.lower = lower.data();
    pr.upper = upper.data();
    pr.params = &fit->params;
    pr.pool = step.control.step_pool;
    pr.stats = &fit->results.stats;
    pr.print = &step.control.print;
    pr.fit = fit;
    pr.control = &step.control;
    // The fit points back at this problem, so a StepProblem must outlive any later use of
    // fit->results.problem.
    fit->results.problem = &pr;
  }
};

// ---- describing the problem to the real server -------------------------------------------------

TEST(BridgeSetInitValue, TFourVariablesHandsDfAndCorrelations) {
  FrontStep step("proc copula data=fr_four; var a b c d; fit t;");
  ASSERT_EQ(step.exit_code, -1) << step.log();
  EndServer end{&step.control};
  // copopti loads the server into step.control.optimizer and returns 0 on success; everything
  // below reads that area.
  ASSERT_EQ(copopti(&step.control), 0) << step.log();
  copula_fit_record* fit = step.fits().at(0);
  StepProblem sp(step, fit);
  // Seven parameters for four variables: one DF plus 4*3/2 = 6 correlation parameters.
  ASSERT_EQ(fit->params.count, 7);
  ASSERT_EQ(setInitValue(&sp.pr), 0) << step.log();

  const optimizer_area* area = step.control.optimizer;
  const optimizer_options& o = area->options;
  EXPECT_EQ(o.param_count, 7);
  EXPECT_EQ(o.initial_values, fit->params.values);
  EXPECT_EQ(o.context, &sp.pr);
  EXPECT_EQ(o.bounds_given, 1);
  EXPECT_EQ(o.lower, sp.lower.data());
  EXPECT_EQ(o.upper, sp.upper.data());
  // Both name pointers refer to the fit's own work array, so the names the server sees are the
  // ones setupParms wrote there.
  ASSERT_EQ(area->names, fit->params.work);
  EXPECT_EQ(area->names2, fit->params.work);
  const char* expected[] = {"DF", "CORPARM1", "CORPARM2", "CORPARM3", "CORPARM4", "CORPARM5", "CORPARM6"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(name_at(area->names, i), expected[i]) << i;
  // Names of the parameter list keep room for their end; generated ones do not.
  EXPECT_EQ(area->names[0].size, 3);
  EXPECT_EQ(area->names[1].size, 8);

  // Defaults and fixed values.
  EXPECT_EQ(o.technique, OPT_TECH_NEWRAP);
  // The fit records the technique it asked for; 3 is the same value BridgeStatus sees when no
  // technique is given.
  EXPECT_EQ(fit->results.technique, 3);
  EXPECT_EQ(o.gconv, 1e-8);
  EXPECT_EQ(o.maxfunc, 2000.0);
  EXPECT_EQ(o.maxiter, 300.0);
  EXPECT_DOUBLE_EQ(o.fconv, 1.053671212772351e-9);
  EXPECT_EQ(o.use_gradient, 1);
  EXPECT_EQ(o.use_hessian, 1);
  EXPECT_EQ(o.linesearch_max, 10);
  EXPECT_EQ(o.prepared, 1);
  EXPECT_EQ(area->state.final_gradient, 1);
  EXPECT_EQ(area->output.flags, 6);
  EXPECT_EQ(area->output.manager, step.control.manager);
  EXPECT_EQ(std::string(area->output.product, 3), "zrm");
  EXPECT_EQ(area->output.product_length, 3);
  EXPECT_EQ(std::string(area->output.procedure), "tallyfit");
  EXPECT_EQ(area->output.procedure_length, 8);
  // An option not given and not defaulted stays unset.
  EXPECT_TRUE(wzmis(o.absgconv));

  // The objective callback is shared by every family, while the gradient and Hessian callbacks are
  // chosen per family (T here, Clayton and Gumbel below).
  EXPECT_EQ(area->callbacks.objective, &znloFunction);
  EXPECT_EQ(area->callbacks.gradient, &znloGradient_T);
  EXPECT_EQ(area->callbacks.hessian, &znloHessian_T);
  EXPECT_EQ(area->get_log_handler, &GetProcLogHandler);
  EXPECT_EQ(area->free_log_handler, &FreeProcLogHandler);
}

TEST(BridgeSetInitValue, NloptionsTechniqueAndExplicitDefaultsKept) {
  struct Case {
    const char* program;
    int32_t technique;
    double maxiter, gconv, maxfunc;
  };
  // Each row gives what the bridge must end up with; options not named in NLOPTIONS keep the
  // defaults of 300 iterations, gconv 1e-8 and 2000 function calls, and the third row uses the
  // short form tech=.
  const Case cases[] = {
      {"proc copula data=fr_two; var x y; fit clayton; nloptions technique=quanew maxiter=50 gconv=1e-5;",
       OPT_TECH_QUANEW, 50, 1e-5, 2000},
      {"proc copula data=fr_two; var x y; fit clayton; nloptions maxfunc=77;", OPT_TECH_NEWRAP, 300,
       1e-8, 77},
      {"proc copula data=fr_two; var x y; fit clayton; nloptions tech=nmsimp;", OPT_TECH_NMSIMP, 300,
       1e-8, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    FrontStep step(c.program);
    ASSERT_EQ(step.exit_code, -1) << step.log();
    // A parsed NLOPTIONS statement is kept on the control, and setInitValue passes it to the
    // server's option parser.
    ASSERT_NE(step.control.nloptions, nullptr);
    EndServer end{&step.control};
    ASSERT_EQ(copopti(&step.control), 0);
    copula_fit_record* fit = step.fits().at(0);
    StepProblem sp(step, fit);
    ASSERT_EQ(setInitValue(&sp.pr), 0) << step.log();
    const optimizer_area* area = step.control.optimizer;
    EXPECT_EQ(area->options.technique, c.technique);
    EXPECT_EQ(fit->results.technique, c.technique);
    EXPECT_EQ(area->options.maxiter, c.maxiter);
    EXPECT_EQ(area->options.gconv, c.gconv);
    EXPECT_EQ(area->options.maxfunc, c.maxfunc);
    EXPECT_EQ(area->options.linesearch_max, 10);  // set whatever NLOPTIONS says
    // Clayton has a single parameter, named theta, so the count is 1 whatever options are given.
    EXPECT_EQ(area->options.param_count, 1);
    EXPECT_EQ(name_at(area->names, 0), "theta");
    EXPECT_EQ(area->callbacks.gradient, &znloGradient_Clayton);
    EXPECT_EQ(area->callbacks.hessian, &znloHessian_Clayton);
  }
}

TEST(BridgeSetInitValue, OutputTablesOnlyWhenPrintedWithItprint) {
  struct Case {
    const char* options;
    bool named;
  };
  // Only ITPRINT without NLOPTIONS NOPRINT gives named tables; NOPRINT wins even when ITPRINT is
  // present.
  const Case cases[] = {{";", false},
                        {" / itprint;", true},
                        {" / itprint; nloptions noprint;", false},
                        {"; nloptions noprint;", false}};
  for (const Case& c : cases) {
    const std::string program = std::string("proc copula data=fr_two; var x y; fit gumbel") + c.options;
    SCOPED_TRACE(program);
    FrontStep step(program);
    ASSERT_EQ(step.exit_code, -1) << step.log();
    EndServer end{&step.control};
    ASSERT_EQ(copopti(&step.control), 0);
    StepProblem sp(step, step.fits().at(0));
    ASSERT_EQ(setInitValue(&sp.pr), 0) << step.log();
    const optimizer_output& out = step.control.optimizer->output;
    // The output level is 16 with named tables and 1 otherwise.
    EXPECT_EQ(out.level, c.named ? 16 : 1);
    const char* expected[OPT_TABLE_COUNT] = {"InputOptions", "IterHist", "IterStop", "ConvergenceStatus",
                                             "Lagrange", "ProjGrad", "ParameterEstimatesStart",
                                             "ParameterEstimatesResults", "ProblemDescription", "IterStart",
                                             "LinCon", "LinConSol", "LinConDel"};
    // Table names sit at fixed indexes; without ITPRINT every slot holds an empty string instead.
    for (int k = 0; k < OPT_TABLE_COUNT; ++k)
      EXPECT_EQ(std::string(out.tables[k]), c.named ? expected[k] : "") << k;
    EXPECT_EQ(step.control.optimizer->callbacks.gradient, &znloGradient_Gumbel);
    EXPECT_EQ(step.control.optimizer->callbacks.hessian, &znloHessian_Gumbel);
  }
}

TEST(BridgeSetInitValue, RejectedNloptionsOrProblemFails) {
  // UPDATE=PB belongs to CONGRA: the server refuses to prepare it.
  FrontStep step("proc copula data=fr_two; var x y; fit frank; nloptions technique=quanew update=pb;");
  ASSERT_EQ(step.exit_code, -1) << step.log();
  EndServer end{&step.control};
  ASSERT_EQ(copopti(&step.control), 0);
  StepProblem sp(step, step.fits().at(0));
  // When the server refuses the options, setInitValue returns 1, and a later copoptr does not run
  // and leaves the results invalid.
  EXPECT_EQ(setInitValue(&sp.pr), 1);
  EXPECT_EQ(copoptr(&sp.pr), COPOPTR_NOT_RUN);
  EXPECT_EQ(sp.pr.results_valid, 0);
}

// ---- loading and ending --------------------------------------------------------------------------

TEST(BridgeLoad, SecondLoadFailsAndEndAllowsAFreshOne) {
  FrontStep step("proc copula data=fr_two; var x y; fit clayton;");
  ASSERT_EQ(step.exit_code, -1) << step.log();
  EndServer end{&step.control};
  LogCapture log;
  ASSERT_EQ(copopti(&step.control), 0);
  optimizer_area* area = step.control.optimizer;
  ASSERT_NE(area, nullptr);
  ASSERT_NE(area->image, nullptr);
  ASSERT_NE(area->ops.run, nullptr);
  // A second copopti on a loaded control fails with 1 and logs the server's text, the bridge text
  // and message 2010, without touching the loaded operations.
  EXPECT_EQ(copopti(&step.control), 1);
  EXPECT_TRUE(log.contains("Server is already loaded: you only load once."));
  EXPECT_TRUE(log.contains("could not load zokslobr bridge: Your installation of ZOK is likely not correct."));
  EXPECT_TRUE(logged(log.lines(), 2010));
  // The loaded server is untouched by the refused load.
  EXPECT_NE(area->ops.run, nullptr);

  // Ending clears the image and the run operation but keeps the area, which a later load fills
  // again.
  copendo(&step.control);
  EXPECT_EQ(area->image, nullptr);
  EXPECT_EQ(area->ops.run, nullptr);
  copendo(&step.control);  // a second end does nothing
  EXPECT_EQ(copopti(&step.control), 0);
  EXPECT_EQ(step.control.optimizer, area);  // the area is reused
  EXPECT_NE(area->ops.run, nullptr);
}

// ---- a real run ------------------------------------------------------------------------------------

// Pseudo-observations of a 4-variable sample with positive dependence: the
// ranks of x_i = z_0 + z_i scaled into (0, 1).
std::vector<double> dependent_rows(int n, int d) {
  // Values are stored row-major: variable j of row r sits at r*d + j.
  std::vector<double> x(static_cast<size_t>(n * d));
  // A fixed seed makes the sample, and so the fitted values, the same on every run.
  uint64_t state = 12345;
  auto uniform = [&]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The 0.5 added before scaling keeps uniform() above zero, so the log in normal() stays
    // finite.
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  // One Box–Muller draw per call; only the cosine half is used.
  auto normal = [&]() { return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); };
  for (int r = 0; r < n; ++r) {
    // Every variable of a row shares this term, which gives the positive dependence between
    // columns.
    const double common = normal();
    for (int j = 0; j < d; ++j) x[static_cast<size_t>(r * d + j)] = common + normal();
  }
  std::vector<double> u(x.size());
  for (int j = 0; j < d; ++j)
    for (int r = 0; r < n; ++r) {
      int rank = 1;
      // The rank is 1 plus the count of strictly smaller values in the column; dividing by n + 1
      // keeps each result inside (0, 1), e.g. 1/121 for the smallest of 120 values.
      for (int s = 0; s < n; ++s) rank += x[static_cast<size_t>(s * d + j)] < x[static_cast<size_t>(r * d + j)];
      u[static_cast<size_t>(r * d + j)] = rank / (n + 1.0);
    }
  return u;
}

TEST(BridgeRun, TFitThroughTheServerFillsStatistics) {
  const int d = 4, n = 120;
  fittest::FitSetup s(d, COPULA_T);
  copula_name_node df{};
  char df_text[] = "DF";
  df.name = df_text;
  df.name_length = 2;
  df.name_capacity = 3;
  void* items[1] = {&df};
  // The parameter list names only DF, with capacity 3; setupParms generates the six correlation
  // names into the seven name slots below.
  s.fit.parameters = copula_ptr_list{1, 1, items};
  std::vector<optimizer_param_name> names(7);
  s.fit.params.work = names.data();
  s.control.print.print_enabled = 1;
  ASSERT_EQ(copopti(&s.control), 0);
  s.set_rows(dependent_rows(n, d));
  LogCapture log;
  // On failure the whole captured log is printed to show why copfit refused.
  ASSERT_EQ(copfit(&s.control, &s.fit), 0) << [&] {
    std::string all;
    for (const auto& l : log.lines()) all += l + "\n";
    return all;
  }();
  const copula_problem* pr = s.fit.results.problem;
  ASSERT_NE(pr, nullptr);
  const optimizer_state& st = s.control.optimizer->state;
  EXPECT_EQ(pr->run_ok, 1);
  EXPECT_EQ(pr->results_valid, 1);
  EXPECT_GE(pr->status, 0);
  EXPECT_EQ(pr->convergence_type, COPULA_CONVERGED);
  EXPECT_EQ(st.mode, 2);
  EXPECT_EQ(name_at(names.data(), 0), "DF");
  EXPECT_EQ(name_at(names.data(), 6), "CORPARM6");
  const copula_fit_stats& stats = s.fit.results.stats;
  EXPECT_EQ(stats.iterations, static_cast<int32_t>(st.iterations));
  EXPECT_GT(stats.iterations, 0);
  // The log-likelihood at the solution, evaluated again on its own.
  std::vector<double> R(10), work(10 + 6 * d + 10 + 7);
  std::vector<char> bytes(10);
  // The log-likelihood is evaluated again from the fitted s.params and must match the reported
  // statistic within a relative 1e-9.
  const double at_solution =
      density_T(&s.fit, R.data(), d, 1, nullptr, s.params[0], s.params.data(), bytes.data(), work.data());
  EXPECT_NEAR(stats.loglik, at_solution, 1e-9 * std::fabs(at_solution));
  EXPECT_GT(stats.loglik, 0.0);  // dependent data: better than independence (log L = 0)
  double largest = 0;
  // max_gradient must be exactly the largest absolute entry of the server's final gradient.
  for (int k = 0; k < st.point.gradient_length; ++k) largest = std::max(largest, std::fabs(st.point.gradient[k]));
  EXPECT_EQ(stats.max_gradient, largest);
  EXPECT_LT(stats.max_gradient, 1e-2);
  EXPECT_EQ(s.fit.results.technique, 3);
  copendo(&s.control);
}

// ---- the status table, on a stand-in server ------------------------------------------------------

struct FakeServer {
  int32_t status = 0;
  double iterations = 0, limit = 300;
  double objective = 0;
  std::vector<double> gradient;
  int runs = 0;
};
// fake_run receives only the area, so it finds its FakeServer through this pointer; FakeSetup sets
// it and clears it, which allows only one FakeSetup at a time.
FakeServer* g_fake = nullptr;

// Options are zeroed and then the four options with defaults are marked missing, so setInitValue's
// defaults have something to fill.
int32_t fake_reset(optimizer_area* a) {
  const double m = missing_value();
  a->options = optimizer_options{};
  a->options.gconv = a->options.maxfunc = a->options.maxiter = a->options.fconv = m;
  return 0;
}
int32_t fake_apply(optimizer_area*, optimizer_options*, const xs_statement*) { return 0; }
int32_t fake_prepare(optimizer_area*) { return 0; }
// Canned values are copied into the area's state; the gradient points into the FakeServer's
// vector, which must stay alive until the statistics are read.
int32_t fake_run(optimizer_area* a) {
  FakeServer* f = g_fake;
  ++f->runs;
  a->state.iterations = f->iterations;
  a->state.iteration_limit = f->limit;
  a->state.point.objective = f->objective;
  a->state.point.gradient = f->gradient.data();
  a->state.point.gradient_length = static_cast<int32_t>(f->gradient.size());
  a->state.status = f->status;
  return f->status;
}

struct FakeSetup {
  FakeServer server;
  optimizer_area area{};
  copula_control control{};
  copula_fit_record fit{};
  copula_problem pr{};
  // The single Clayton parameter value that the problem hands the server.
  double value = 2.0;

  FakeSetup() {
    g_fake = &server;
    area.ops.reset = fake_reset;
    area.ops.apply_options = fake_apply;
    area.ops.prepare = fake_prepare;
    area.ops.run = fake_run;
    control.optimizer = &area;
    fit.control = &control;
    fit.family = COPULA_CLAYTON;
    fit.params.count = 1;
    fit.params.values = &value;
    pr.family = COPULA_CLAYTON;
    pr.params = &fit.params;
    pr.fit = &fit;
    pr.control = &control;
    pr.stats = &fit.results.stats;
    pr.print = &control.print;
    pr.observations = 50;
    server.gradient = {0.5};
  }
  ~FakeSetup() { g_fake = nullptr; }
};

TEST(BridgeStatus, ConvergenceTypesAndMessages) {
  struct Case {
    int32_t status;
    double iterations, limit;
    int32_t rc, type;
    int message;       // logged when the tables are not printed; 0 none
    bool when_printed; // the message is logged even with printed tables
  };
  // Rows map the run status to return code, convergence type and message: status 7 or 0 gives type
  // 0 with no message; -8 gives 2063 when the 300 or 301 iterations reach the limit of 300, and
  // 2065 at 12 iterations; -10000000 and -11 fail the fit and log even with printed tables.
  const Case cases[] = {
      {7, 5, 300, 0, 0, 0, false},
      {0, 0, 300, 0, 0, 0, false},
      {-8, 300, 300, 0, 2, 2063, false},
      {-8, 301, 300, 0, 2, 2063, false},
      {-8, 12, 300, 0, 3, 2065, false},  // a function-call or time limit
      {-5, 9, 300, 0, 1, 2064, false},
      {-4, 9, 300, 0, 3, 2065, false},
      {-10000000, 0, 300, 1, -1, 2061, true},
      {-11, 0, 300, 1, -1, 2078, true},
  };
  const int all[] = {2061, 2063, 2064, 2065, 2078};
  for (const Case& c : cases)
    for (int printed = 0; printed < 2; ++printed) {
      SCOPED_TRACE("status " + std::to_string(c.status) + (printed ? " printed" : " not printed"));
      FakeSetup f;
      f.control.print.print_enabled = static_cast<uint8_t>(printed);
      f.server.status = c.status;
      f.server.iterations = c.iterations;
      f.server.limit = c.limit;
      f.server.objective = -12.5;
      // Set beforehand so the failing rows, which expect -1, show that the type is not set for
      // them.
      f.pr.convergence_type = -1;
      LogCapture log;
      EXPECT_EQ(copoptr(&f.pr), c.rc);
      EXPECT_EQ(f.server.runs, 1);
      EXPECT_EQ(f.pr.status, c.status);
      // run_ok follows only the sign of the status, while results_valid follows the return code,
      // so status -8 gives run_ok 0 yet valid results.
      EXPECT_EQ(f.pr.run_ok, c.status >= 0 ? 1 : 0);
      EXPECT_EQ(f.pr.results_valid, c.rc == 0 ? 1 : 0);
      EXPECT_EQ(f.pr.convergence_type, c.type);
      const bool expect_message = c.message && (!printed || c.when_printed);
      for (int m : all) EXPECT_EQ(logged(log.lines(), m), expect_message && m == c.message) << m;
      // The iteration-limit message must show the count, e.g. 300 or 301.
      if (c.message == 2063 && !printed) {
        bool count_shown = false;
        for (const auto& l : log.lines())
          count_shown |= l.find(std::to_string(static_cast<int>(c.iterations))) != std::string::npos;
        EXPECT_TRUE(count_shown);
      }
      if (c.rc == 0) {
        EXPECT_EQ(f.fit.results.stats.iterations, static_cast<int32_t>(c.iterations));
        // The log-likelihood is the negated objective: an objective of -12.5 gives 12.5.
        EXPECT_EQ(f.fit.results.stats.loglik, 12.5);
        EXPECT_EQ(f.area.state.mode, 2);
      }
    }
}

TEST(BridgeStatus, ObjectiveAndGradientAtTheSolution) {
  const double big = 1.3407807929943e154;
  struct Case {
    double objective;
    std::vector<double> gradient;
    bool loglik_missing;
    double loglik;
    bool gradient_missing;
    double largest;
  };
  // Each row gives the expected statistics, e.g. objective 3.25 gives log-likelihood -3.25 and
  // gradient {0.1, -0.7, 0.2} gives 0.7; a missing objective or one of magnitude big gives a
  // missing log-likelihood, and one missing gradient entry makes the maximum missing.
  const Case cases[] = {
      {3.25, {0.1, -0.7, 0.2}, false, -3.25, false, 0.7},
      {-40.0, {-2e-6}, false, 40.0, false, 2e-6},
      {missing_value(), {0.1}, true, 0, true, 0},
      {big, {0.25, -0.5}, true, 0, false, 0.5},
      {-big, {0.25}, true, 0, false, 0.25},
      {-7.0, {0.3, missing_value()}, false, 7.0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.objective);
    FakeSetup f;
    f.server.objective = c.objective;
    f.server.gradient = c.gradient;
    // A fractional iteration count is truncated: 4.9 gives 4.
    f.server.iterations = 4.9;
    ASSERT_EQ(copoptr(&f.pr), 0);
    const copula_fit_stats& s = f.fit.results.stats;
    EXPECT_EQ(s.iterations, 4);
    EXPECT_EQ(wzmis(s.loglik) != 0, c.loglik_missing);
    if (!c.loglik_missing) {
      EXPECT_EQ(s.loglik, c.loglik);
    }
    EXPECT_EQ(wzmis(s.max_gradient) != 0, c.gradient_missing);
    if (!c.gradient_missing) {
      EXPECT_EQ(s.max_gradient, c.largest);
    }
    // Downstream: a missing log-likelihood leaves AIC and SBC missing.
    f.fit.results.free_parameters = 1;
    ASSERT_EQ(getFitStats(&f.pr), 0);
    if (c.loglik_missing) {
      EXPECT_TRUE(wzmis(s.aic));
      EXPECT_TRUE(wzmis(s.sbc));
    } else {
      // With one free parameter, AIC is 2(1 - loglik), e.g. loglik 40 gives -78.
      EXPECT_DOUBLE_EQ(s.aic, 2 * (1 - c.loglik));
    }
  }
}

TEST(BridgeStatus, DefaultsOnlyFillUnsetOptionsAndTechniqueDefaultsToNewrap) {
  FakeSetup f;
  ASSERT_EQ(setInitValue(&f.pr), 0);
  // Unset options take the defaults: technique 3 and 300 iterations.
  EXPECT_EQ(f.area.options.technique, 3);
  EXPECT_EQ(f.area.options.maxiter, 300.0);
  // No bounds in the problem: none handed over.
  EXPECT_EQ(f.area.options.bounds_given, 0);
  // No names without a work array.
  EXPECT_EQ(f.area.names, nullptr);
  EXPECT_EQ(f.area.options.prepared, 1);
}

TEST(BridgeStatus, ServerWithoutAnOperationFailsTheFitInsteadOfCallingNull) {
  {
    FakeSetup f;
    f.area.ops.run = nullptr;
    // Without a run operation copoptr returns COPOPTR_NOT_RUN before calling anything, so the run
    // counter stays 0.
    EXPECT_EQ(copoptr(&f.pr), COPOPTR_NOT_RUN);
    EXPECT_EQ(f.server.runs, 0);
    EXPECT_EQ(f.pr.results_valid, 0);
  }
  {
    // NLOPTIONS given, but the server cannot apply options.
    FakeSetup f;
    xs_statement nlo{};
    f.control.nloptions = &nlo;
    f.area.ops.apply_options = nullptr;
    // A given NLOPTIONS statement needs apply_options, so setInitValue fails with 1 when that
    // operation is absent.
    EXPECT_EQ(setInitValue(&f.pr), 1);
  }
}

}  // namespace
