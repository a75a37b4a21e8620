// The printed tables of a FIT: which tables each family and method prints,
// their rows and values in the transcript and on the listing, missing
// values, the correlation matrix, and failures of the output layer that must
// abandon one table without stopping the others.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "copula/output_objects.h"
#include "copula/print.h"
#include "copula/problem.h"
#include "copula/procedure.h"
#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/plv.h"

namespace {

using json = nlohmann::json;

// Built from a fixed bit pattern; the tests pass it as a statistic, a standard error or a
// correlation and expect the transcript to show "." in its place and the listing line to end in
// ".".
const double kMissing = std::bit_cast<double>(0xFFFFFE0000000000ull);

// Fetches message `number` of catalogue `group` through wkread, which hands back a pointer and a
// length rather than a terminated string. A nonzero return gives "", so tests can assert that a
// text exists. Trailing blanks are cut. A message made only of blanks becomes "" because
// find_last_not_of gives npos and npos + 1 wraps to 0.
std::string catalogue(int group, int number) {
  const char* text = nullptr;
  int len = 0;
  if (wkread(group, number, &text, &len) != 0) return "";
  std::string s(text, static_cast<size_t>(len));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Reads the whole transcript file as bytes so records() can split it into lines.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One FIT in a step of its own: a control record with VAR variables, the
// output manager and a transcript, with the print and log lines captured.
class Print : public ::testing::Test {
 protected:
  // Registered with zok_out_sink, with the fixture as `arg`. Lines for XP_PRINT go to `print`,
  // which is the listing. Lines for every other destination go to `log`. Each line is copied with
  // its length, so it need not be terminated.
  static void sink(void* arg, int dest, const char* line, int len) {
    auto* self = static_cast<Print*>(arg);
    (dest == XP_PRINT ? self->print : self->log).emplace_back(line, static_cast<size_t>(len));
  }

  // Builds a fresh step for each test. It opens a transcript session in a private temporary
  // directory, gets the root and the output manager from wobinit, creates a step pool, and fills
  // the control record with 100 usable observations, none excluded and three variables.
  void SetUp() override {
    zok_options_reset();
    zok_out_sink(sink, this);
    zok_out_reset();
    // mkdtemp rewrites the XXXXXX in place, and the result is copied into `dir` before `t` goes
    // out of scope.
    char t[] = "/tmp/zok_print_test_XXXXXX";
    dir = mkdtemp(t);
    transcript_path = dir + "/transcript.jsonl";
    ASSERT_EQ(zok_plv_session_begin(nullptr, transcript_path.c_str()), 0);
    int32_t answer = 0;
    ASSERT_EQ(wobinit(&c->root, &c->manager, &answer), 0);
    qk_pool_params params{};
    c->step_pool = Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "PROC COPULA");
    ASSERT_NE(c->step_pool, nullptr);
    c->print.print_enabled = 1;
    std::snprintf(c->input_display, sizeof c->input_display, "%s", "WORK.MYDATA");
    c->usable_obs = 100;
    c->excluded_obs = 0;
    // Width 5 keeps "theta" whole; ParameterNamesAreCutAndPaddedToTheWidth lowers it to cut the
    // name.
    c->param_name_width = 5;  // "theta"
    variables({"Alpha", "B", "Gamma"});
    // Drops any listing lines written during setup, so tests see only what the code under test
    // prints.
    print.clear();
  }

  // records() may already have ended the session, so the session end here can be a second call.
  // Tests that loop over cases call TearDown and SetUp themselves to get a fresh step per case.
  void TearDown() override {
    zok_plv_session_end();
    if (c->step_pool) c->step_pool->ops->destroy(c->step_pool);
    zok_out_reset();
    zok_out_sink(nullptr, nullptr);
    zok_options_reset();
    std::filesystem::remove_all(dir);
  }

  // The name nodes point into the strings of `var_names`, and the item list points into
  // `var_nodes`. Both vectors are sized before any pointer is taken, and `items` is read only
  // after the loop has finished growing `var_items`. Calling this again replaces all three vectors
  // and the control record's list.
  void variables(std::vector<std::string> vars) {
    var_names = std::move(vars);
    var_nodes.assign(var_names.size(), copula_name_node{});
    var_items.clear();
    for (size_t i = 0; i < var_names.size(); ++i) {
      var_nodes[i].name = var_names[i].data();
      var_nodes[i].name_length = static_cast<int16_t>(var_names[i].size());
      var_nodes[i].kind = COPULA_KIND_VARIABLE;
      var_items.push_back(&var_nodes[i]);
    }
    c->var_list.count = static_cast<int64_t>(var_items.size());
    c->var_list.items = var_items.data();
    c->var_count = static_cast<int32_t>(var_items.size());
  }

  // A FIT with known results.  The parameter (DF for T, theta otherwise) has
  // the given estimate and standard error; NORMAL and T get the packed matrix.
  struct fit_case {
    // Every member that the fit record points into lives here. Each fit_case is heap-held by
    // `fits`, so `item` (a pointer to its own `parameter`) and the vector data stay valid for the
    // whole test.
    std::unique_ptr<copula_fit_record> fit = std::make_unique<copula_fit_record>();
    std::unique_ptr<copula_problem> problem = std::make_unique<copula_problem>();
    copula_name_node parameter{};
    void* item = &parameter;
    std::string name;
    std::vector<double> values, errors, packed;
  };

  // Builds fit number fits.size()+1, named FIT1, FIT2 and so on. NORMAL gets no parameter. Other
  // families get one named parameter whose value array has p entries. For T by MLE with 3
  // variables, p = 1 + 3*2/2 = 4: the estimate, then three entries of 0.125, with errors se, 0.5,
  // 0.5, 0.5. All other cases have p = 1.
  fit_case* make_fit(int32_t family, int32_t method, double estimate = 2.5, double se = 0.25) {
    auto f = std::make_unique<fit_case>();
    copula_fit_record* fit = f->fit.get();
    fit->family = family;
    fit->method = method;
    fit->control = c.get();
    f->name = "FIT" + std::to_string(fits.size() + 1);
    fit->name = f->name.data();
    fit->name_length = static_cast<int16_t>(f->name.size());
    const int32_t d = c->var_count;
    if (family != COPULA_NORMAL) {
      const bool t = family == COPULA_T;
      // The literal is cast only to fit the node's field; nothing here writes through it.
      f->parameter.name = const_cast<char*>(t ? "DF" : "theta");
      f->parameter.name_length = t ? 2 : 5;
      f->parameter.kind = COPULA_KIND_PARAMETER;
      // Only `parameters` lists a single named parameter; `params` and `results` carry all p
      // values.
      const int32_t p = t && method == COPULA_MLE ? 1 + d * (d - 1) / 2 : 1;
      f->values.assign(static_cast<size_t>(p), 0.125);
      f->values[0] = estimate;
      f->errors.assign(static_cast<size_t>(p), 0.5);
      f->errors[0] = se;
      f->parameter.value = f->values.data();
      fit->parameters.count = 1;
      fit->parameters.capacity = 1;
      fit->parameters.items = &f->item;
      fit->params.count = p;
      fit->params.values = f->values.data();
      fit->results.free_parameters = p;
      fit->results.estimates = f->values.data();
      fit->results.estimate_count = p;
      fit->results.std_errors = f->errors.data();
      fit->results.problem = f->problem.get();
      // The problem and the fit point at each other, and the problem reads the fit's statistics in
      // place, so later calls to statistics() are seen through it.
      f->problem->fit = fit;
      f->problem->control = c.get();
      f->problem->stats = &fit->results.stats;
    }
    // The matrix is packed lower triangle by row, d(d+1)/2 entries. For d = 3 it holds 1, -0.1, 1,
    // -0.2, -0.3, 1.
    if (family == COPULA_NORMAL || family == COPULA_T) {
      // Off-diagonal (i, j) = -0.1 (i + j), diagonal 1.
      for (int32_t i = 0; i < d; ++i)
        for (int32_t j = 0; j <= i; ++j) f->packed.push_back(i == j ? 1.0 : -0.1 * (i + j));
      fit->results.correlation = f->packed.data();
      fit->results.dimension = d;
    }
    fit->results.fitted = 1;
    fits.push_back(std::move(f));
    return fits.back().get();
  }

  // Call after make_fit. The parameter count is copied from the fit's own free_parameters, and the
  // remaining fields follow the order of the stats record.
  void statistics(copula_fit_record* fit, double loglik, double gradient, int32_t iterations,
                  int32_t technique, double aic, double sbc) {
    fit->results.stats = {iterations, fit->results.free_parameters, loglik, gradient, aic, sbc};
    fit->results.technique = technique;
  }

  // Ends the session so the file is complete, then parses it once, one JSON object per line, and
  // caches the result. Tests that rebuild the fixture must clear `transcript`, or they read the
  // previous case.
  std::vector<json> records() {
    zok_plv_session_end();
    if (transcript.empty()) {
      std::istringstream in(slurp(transcript_path));
      for (std::string l; std::getline(in, l);) transcript.push_back(json::parse(l));
    }
    return transcript;
  }

  // The printed tables in order: the names of opened data and factoid
  // objects and of matrix tables.
  std::vector<std::string> tables() {
    std::vector<std::string> out;
    for (const json& r : records()) {
      const std::string rec = r.value("rec", "");
      // Objects of any other kind are not tables here.
      if (rec == "object" && (r["kind"] == "data" || r["kind"] == "factoid"))
        out.push_back(r.value("name", ""));
      if (rec == "matrix") out.push_back(r.value("name", ""));
    }
    return out;
  }

  // `which` picks the nth object with that name, counting from 0. Because of short-circuiting, it
  // is decremented only on name matches. When nothing matches, a null json is returned.
  json object_named(const std::string& name, int which = 0) {
    for (const json& r : records())
      if (r.value("rec", "") == "object" && r.value("name", "") == name && which-- == 0) return r;
    return json();
  }

  // Rows of one table, in transcript order.
  std::vector<json> rows_of(int64_t id) {
    std::vector<json> out;
    for (const json& r : records())
      if (r.value("rec", "") == "row" && r["object"] == id) out.push_back(r);
    return out;
  }

  std::vector<json> columns_of(int64_t id) {
    std::vector<json> out;
    for (const json& r : records())
      if (r.value("rec", "") == "column" && r["object"] == id) out.push_back(r);
    return out;
  }

  // The fit summary's rows as (label, value) with the 272 and 270 values.
  struct fact {
    std::string label;
    json value;
    int kind, style;
  };
  // Returns empty when there is no FitSummary object, so label checks fail rather than index past
  // the end.
  std::vector<fact> summary(int which = 0) {
    std::vector<fact> out;
    json o = object_named("FitSummary", which);
    if (o.is_null()) return out;
    for (const json& r : rows_of(o["id"]))
      out.push_back({r["label"], r["value"], r["272"], r["270"]});
    return out;
  }

  // Only the first matrix record is returned; each test here prints at most one.
  json matrix_record() {
    for (const json& r : records())
      if (r.value("rec", "") == "matrix") return r;
    return json();
  }

  // The listing line that begins (after blanks) with `label`.
  std::string listing_line(const std::string& label) const {
    for (const std::string& l : print) {
      size_t b = l.find_first_not_of(' ');
      if (b != std::string::npos && l.compare(b, label.size(), label) == 0) return l;
    }
    return "";
  }

  bool logged(const std::string& part) const {
    for (const auto& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // Held by pointer so looping tests can swap in a fresh control record between cases.
  std::unique_ptr<copula_control> c = std::make_unique<copula_control>();
  std::vector<std::string> var_names;
  std::vector<copula_name_node> var_nodes;
  std::vector<void*> var_items;
  // Keeps every fit record, and the storage it points into, alive as long as `c` may reference
  // them.
  std::vector<std::unique_ptr<fit_case>> fits;
  std::string dir, transcript_path;
  std::vector<std::string> print, log;
  std::vector<json> transcript;
};

// ---- which tables, and the summary's rows ----------------------------------------

TEST_F(Print, EachFamilyAndMethodPrintsItsTablesAndSummaryRows) {
  // These are the row labels the summary is expected to carry, read from the catalogue rather than
  // written out.
  const std::string obs = catalogue(671, 2304), excl = catalogue(671, 2338),
                    data = catalogue(671, 2340), family = catalogue(671, 2339),
                    ll = catalogue(671, 2305), grad = catalogue(671, 2306),
                    iter = catalogue(671, 2307), tech = catalogue(671, 2308),
                    aic = catalogue(671, 2309), sbc = catalogue(671, 2310);
  const std::vector<std::string> short_rows = {obs, data, family};
  const std::vector<std::string> long_rows = {obs, data, family, ll, grad, iter, tech, aic, sbc};
  // `optimized` marks the cases whose summary adds the six optimisation rows. T by calibration is
  // one of them, while the calibrated Archimedean families are not.
  const struct {
    int32_t family, method;
    const char* word;
    std::vector<std::string> tables;
    bool optimized;
  } cases[] = {
      {COPULA_NORMAL, COPULA_MLE, "Normal", {"FitSummary", "Correlation"}, false},
      {COPULA_T, COPULA_MLE, "T", {"FitSummary", "ConvergenceStatus", "ParameterEstimates", "Correlation"}, true},
      {COPULA_T, COPULA_CAL, "T", {"FitSummary", "ConvergenceStatus", "ParameterEstimates", "Correlation"}, true},
      {COPULA_CLAYTON, COPULA_MLE, "Clayton", {"FitSummary", "ConvergenceStatus", "ParameterEstimates"}, true},
      {COPULA_GUMBEL, COPULA_MLE, "Gumbel", {"FitSummary", "ConvergenceStatus", "ParameterEstimates"}, true},
      {COPULA_FRANK, COPULA_MLE, "Frank", {"FitSummary", "ConvergenceStatus", "ParameterEstimates"}, true},
      {COPULA_CLAYTON, COPULA_CAL, "Clayton", {"FitSummary", "ParameterEstimates"}, false},
      {COPULA_GUMBEL, COPULA_CAL, "Gumbel", {"FitSummary", "ParameterEstimates"}, false},
      {COPULA_FRANK, COPULA_CAL, "Frank", {"FitSummary", "ParameterEstimates"}, false},
  };
  // 2 exclusion counts times 9 cases gives 18 runs. Each run tears down the step and builds a new
  // one, so the transcript holds a single FIT.
  for (int64_t excluded : {0, 3}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.word) + (k.method == COPULA_CAL ? " CAL" : " MLE") +
                   " excluded " + std::to_string(excluded));
      TearDown();
      // The cached records must be cleared before the next SetUp, or tables() would read the
      // previous case.
      transcript.clear();
      c = std::make_unique<copula_control>();
      fits.clear();
      SetUp();
      c->excluded_obs = excluded;
      copula_fit_record* fit = make_fit(k.family, k.method)->fit.get();
      // Log-likelihood -10, gradient 0.001, 7 iterations, technique 3, AIC 24, SBC 29.21. The
      // checks below compare against these numbers.
      statistics(fit, -10.0, 0.001, 7, 3, 24.0, 29.21);
      EXPECT_EQ(copprnt(fit), 0);
      EXPECT_EQ(tables(), k.tables);

      std::vector<std::string> expected = k.optimized ? long_rows : short_rows;
      // The excluded-observations row exists only when the count is nonzero, and it sits right
      // after the observations row.
      if (excluded) expected.insert(expected.begin() + 1, excl);
      std::vector<fact> rows = summary();
      std::vector<std::string> labels;
      for (const fact& f : rows) labels.push_back(f.label);
      EXPECT_EQ(labels, expected);
      ASSERT_EQ(rows.size(), expected.size());
      size_t at = 0;
      EXPECT_EQ(rows[at].value, 100);
      EXPECT_EQ(rows[at].kind, 10);
      EXPECT_EQ(rows[at++].style, 0);
      if (excluded) {
        EXPECT_EQ(rows[at].value, 3);
        EXPECT_EQ(rows[at++].style, 0);
      }
      EXPECT_EQ(rows[at].value, "WORK.MYDATA");
      EXPECT_EQ(rows[at++].style, 98);
      EXPECT_EQ(rows[at].value, k.word);
      EXPECT_EQ(rows[at++].style, 98);
      if (k.optimized) {
        EXPECT_EQ(rows[at++].value, -10.0);
        EXPECT_EQ(rows[at++].value, 0.001);
        EXPECT_EQ(rows[at].value, 7);
        EXPECT_EQ(rows[at++].style, 0);
        EXPECT_EQ(rows[at].value, catalogue(671, 362));  // code 3: Newton-Raphson
        EXPECT_EQ(rows[at].kind, 15);
        EXPECT_EQ(rows[at++].style, 0);
        EXPECT_EQ(rows[at].value, 24.0);
        EXPECT_EQ(rows[at++].style, 98);
        EXPECT_EQ(rows[at].value, 29.21);
        EXPECT_EQ(rows[at++].style, 98);
      }
      // The listing shows the same rows.
      EXPECT_NE(listing_line(data).find("WORK.MYDATA"), std::string::npos);
      EXPECT_NE(listing_line(family).find(k.word), std::string::npos);
      if (k.optimized) {
        EXPECT_NE(listing_line(aic).find("24"), std::string::npos);
      }
      // The log-likelihood line appears on the listing exactly when the summary has the
      // optimisation rows.
      EXPECT_EQ(listing_line(ll).empty(), !k.optimized);
      EXPECT_FALSE(logged("ERROR"));
    }
  }
}

TEST_F(Print, FitSummaryOpensAFactoidWithItsTemplateAndLabels) {
  copula_fit_record* fit = make_fit(COPULA_NORMAL, COPULA_MLE)->fit.get();
  ASSERT_EQ(printFitSummary(fit), 0);
  json o = object_named("FitSummary");
  ASSERT_FALSE(o.is_null());
  EXPECT_EQ(o["kind"], "factoid");
  // Both labels come from the same catalogue message.
  EXPECT_EQ(o["template"], "zrm.copula.FitSummary");
  EXPECT_EQ(o["label"], catalogue(671, 2303));
  EXPECT_EQ(o["label2"], catalogue(671, 2303));
  // The factoid was ended (and so delivered).
  bool ended = false;
  // If the object has several end records, the last one decides.
  for (const json& r : records())
    if (r.value("rec", "") == "end" && r["object"] == o["id"]) ended = r["by"] == "method";
  EXPECT_TRUE(ended);
}

TEST_F(Print, MissingStatisticsPrintAsMissing) {
  copula_fit_record* fit = make_fit(COPULA_GUMBEL, COPULA_MLE)->fit.get();
  // Gumbel by MLE with nothing excluded gives nine rows, so indexes 3 to 8 are log-likelihood
  // through SBC. The iteration count of 4 is kept and shows as a number.
  statistics(fit, kMissing, kMissing, 4, 10, kMissing, kMissing);
  ASSERT_EQ(copprnt(fit), 0);
  std::vector<fact> rows = summary();
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[3].value, ".");  // log-likelihood
  EXPECT_EQ(rows[4].value, ".");  // gradient
  EXPECT_EQ(rows[5].value, 4);
  EXPECT_EQ(rows[6].value, catalogue(671, 368));  // code 10: quasi-Newton
  EXPECT_EQ(rows[7].value, ".");
  EXPECT_EQ(rows[8].value, ".");
  std::string line = listing_line(catalogue(671, 2305));
  ASSERT_FALSE(line.empty());
  // The substring from the last non-blank character is exactly one character, so the line must end
  // in ".".
  EXPECT_EQ(line.substr(line.find_last_not_of(' ')), ".");
}

TEST_F(Print, TechniqueCodesNameTheirTechnique) {
  const struct {
    int32_t code, message;
  } cases[] = {{2, 360}, {3, 362},  {4, 361},  {5, 374},  {9, 366},  {10, 368}, {11, 369},
               {12, 367}, {13, 370}, {14, 371}, {15, 372}, {0, 362},  {8, 362},  {99, 362}};
  for (const auto& k : cases) {
    EXPECT_EQ(coptechm(k.code), k.message) << k.code;
    EXPECT_FALSE(catalogue(671, k.message).empty()) << k.message;
  }
}

// Zero usable observations still prints an observations row, holding 0. With no exclusions and a
// calibrated Frank fit, the summary has three rows.
TEST_F(Print, ExcludedRowAppearsOnlyWhenObservationsWereExcluded) {
  c->usable_obs = 0;
  c->excluded_obs = 0;
  copula_fit_record* fit = make_fit(COPULA_FRANK, COPULA_CAL)->fit.get();
  ASSERT_EQ(printFitSummary(fit), 0);
  std::vector<fact> rows = summary();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].value, 0);
}

TEST_F(Print, AnUnknownFamilyIsNamedUnknown) {
  copula_fit_record* fit = make_fit(COPULA_NORMAL, COPULA_MLE)->fit.get();
  // The family is changed after make_fit built a NORMAL record, so the fit has no parameter. Only
  // the family word is affected.
  fit->family = 5;
  ASSERT_EQ(printFitSummary(fit), 0);
  std::vector<fact> rows = summary();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].value, "Unknown");
}

// ---- parameter estimates ---------------------------------------------------------

TEST_F(Print, ParameterEstimatesColumnsAndValues) {
  // Probt is the two-sided normal tail of the t value: erfc(|t| / sqrt 2).
  const struct {
    // The standard error and t value are shown only for a positive, non-missing standard error. 0,
    // -1 and the missing value all give ".".
    double estimate, se;
    bool shown;  // standard error and t value shown
  } cases[] = {
      {2.5, 0.25, true},       {1.959964, 1.0, true}, {0.0, 2.0, true}, {-3.0, 1.5, true},
      {4.0, 0.0, false},       {4.0, -1.0, false},    {4.0, kMissing, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.estimate) + " / " + std::to_string(k.se));
    TearDown();
    transcript.clear();
    c = std::make_unique<copula_control>();
    fits.clear();
    SetUp();
    copula_fit_record* fit = make_fit(COPULA_CLAYTON, COPULA_MLE, k.estimate, k.se)->fit.get();
    ASSERT_EQ(printParameterEstimates(fit), 0);
    json o = object_named("ParameterEstimates");
    ASSERT_FALSE(o.is_null());
    EXPECT_EQ(o["label"], catalogue(671, 2300));
    std::vector<json> cols = columns_of(o["id"]);
    ASSERT_EQ(cols.size(), 5u);
    const char* names[] = {"Parameter", "Estimate", "StdErr", "tValue", "Probt"};
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(cols[i]["name"], names[i]);
      EXPECT_EQ(cols[i]["type"], i == 0 ? 6 : 5);
    }
    EXPECT_EQ(cols[0]["width"], 5);
    std::vector<json> rows = rows_of(o["id"]);
    ASSERT_EQ(rows.size(), 1u);
    const json& v = rows[0]["values"];
    EXPECT_EQ(v[0], "theta");
    EXPECT_DOUBLE_EQ(v[1].get<double>(), k.estimate);
    if (k.shown) {
      // For example, 2.5 / 0.25 gives t = 10 and p = erfc(10/sqrt 2), about 1.5e-23. -3 / 1.5
      // gives t = -2 and p about 0.0455.
      const double t = k.estimate / k.se;
      EXPECT_DOUBLE_EQ(v[2].get<double>(), k.se);
      EXPECT_DOUBLE_EQ(v[3].get<double>(), t);
      const double p = std::erfc(std::fabs(t) / std::sqrt(2.0));
      // The tolerance is relative, but it never drops below 1e-23, so the tiny tail at t = 10 is
      // compared without relying on its last digits.
      EXPECT_NEAR(v[4].get<double>(), p, 1e-9 * std::max(p, 1e-14) + 1e-300);
    } else {
      EXPECT_EQ(v[2], ".");
      EXPECT_EQ(v[3], ".");
      EXPECT_EQ(v[4], ".");
    }
    bool bound = false;
    for (const json& r : records())
      if (r.value("rec", "") == "bind" && r["data"] == o["id"])
        bound = r["template"] == "zrm.copula.ParameterEstimates";
    EXPECT_TRUE(bound);
    EXPECT_FALSE(logged("ERROR"));
  }
}

TEST_F(Print, TheStatedProbabilitiesOfTValues) {
  // t = 1.959964 leaves 0.05 in the two tails; t = 0 leaves everything.
  const struct {
    double estimate, probt, tol;
  } cases[] = {{1.959964, 0.05, 1e-7}, {0.0, 1.0, 1e-15}};
  for (const auto& k : cases) {
    TearDown();
    transcript.clear();
    c = std::make_unique<copula_control>();
    fits.clear();
    SetUp();
    ASSERT_EQ(printParameterEstimates(make_fit(COPULA_FRANK, COPULA_MLE, k.estimate, 1.0)->fit.get()), 0);
    std::vector<json> rows = rows_of(object_named("ParameterEstimates")["id"]);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0]["values"][4].get<double>(), k.probt, k.tol);
  }
}

TEST_F(Print, CalibratedArchimedeanEstimatesHaveNoStandardErrors) {
  for (int32_t family : {COPULA_CLAYTON, COPULA_GUMBEL, COPULA_FRANK}) {
    TearDown();
    transcript.clear();
    c = std::make_unique<copula_control>();
    fits.clear();
    SetUp();
    // The record even holds a standard error; calibration has none to show.
    copula_fit_record* fit = make_fit(family, COPULA_CAL, 1.75, 0.25)->fit.get();
    ASSERT_EQ(copprnt(fit), 0);
    std::vector<json> rows = rows_of(object_named("ParameterEstimates")["id"]);
    ASSERT_EQ(rows.size(), 1u);
    const json& v = rows[0]["values"];
    EXPECT_EQ(v[0], "theta");
    EXPECT_EQ(v[1], 1.75);
    EXPECT_EQ(v[2], ".");
    EXPECT_EQ(v[3], ".");
    EXPECT_EQ(v[4], ".");
  }
}

TEST_F(Print, TByCalibrationShowsTheStandardErrorOfDF) {
  copula_fit_record* fit = make_fit(COPULA_T, COPULA_CAL, 6.0, 2.0)->fit.get();
  ASSERT_EQ(printParameterEstimates(fit), 0);
  std::vector<json> rows = rows_of(object_named("ParameterEstimates")["id"]);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["values"][0], "DF");
  EXPECT_EQ(rows[0]["values"][2], 2.0);
  // The t value is 6 / 2 = 3.
  EXPECT_EQ(rows[0]["values"][3], 3.0);
  // The listing line names DF and shows its estimate.
  std::string line = listing_line("DF");
  EXPECT_NE(line.find('6'), std::string::npos);
}

TEST_F(Print, ParameterNamesAreCutAndPaddedToTheWidth) {
  // "theta" cut to a width of 3 leaves "the".
  c->param_name_width = 3;
  copula_fit_record* fit = make_fit(COPULA_CLAYTON, COPULA_MLE)->fit.get();
  ASSERT_EQ(printParameterEstimates(fit), 0);
  json o = object_named("ParameterEstimates");
  EXPECT_EQ(columns_of(o["id"])[0]["width"], 3);
  EXPECT_EQ(rows_of(o["id"])[0]["values"][0], "the");
}

TEST_F(Print, MissingOrShortStandardErrorArraysShowMissing) {
  copula_fit_record* fit = make_fit(COPULA_GUMBEL, COPULA_MLE, 2.0, 0.5)->fit.get();
  // With no array at all, every derived column shows missing.
  fit->results.std_errors = nullptr;
  ASSERT_EQ(printParameterEstimates(fit), 0);
  // fits[0] is this fit. With free_parameters at 0, the one standard error lies beyond the counted
  // parameters and is not used.
  fit->results.std_errors = fits[0]->errors.data();
  fit->results.free_parameters = 0;
  ASSERT_EQ(printParameterEstimates(fit), 0);
  // Each call opened its own ParameterEstimates object, so `which` 0 and 1 are the two calls in
  // order.
  for (int which : {0, 1}) {
    std::vector<json> rows = rows_of(object_named("ParameterEstimates", which)["id"]);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["values"][1], 2.0);
    EXPECT_EQ(rows[0]["values"][2], ".");
    EXPECT_EQ(rows[0]["values"][4], ".");
  }
}

// ---- convergence status ----------------------------------------------------------

TEST_F(Print, ConvergenceReasonsByType) {
  const struct {
    int32_t type, message;
  } cases[] = {{0, 2062}, {1, 2064}, {3, 2065}};
  for (const auto& k : cases) {
    TearDown();
    transcript.clear();
    c = std::make_unique<copula_control>();
    fits.clear();
    SetUp();
    fit_case* f = make_fit(COPULA_CLAYTON, COPULA_MLE);
    f->problem->convergence_type = k.type;
    ASSERT_EQ(printConvergenceStatus(f->fit.get()), 0);
    json o = object_named("ConvergenceStatus");
    ASSERT_FALSE(o.is_null());
    EXPECT_EQ(o["kind"], "data");
    EXPECT_EQ(o["label"], catalogue(671, 2344));
    std::vector<json> cols = columns_of(o["id"]);
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[0]["name"], "Reason");
    EXPECT_EQ(cols[0]["type"], 66);
    EXPECT_EQ(cols[1]["name"], "Status");
    EXPECT_EQ(cols[1]["type"], 3);
    std::vector<json> rows = rows_of(o["id"]);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["values"][0], catalogue(671, k.message));
    EXPECT_EQ(rows[0]["values"][1], k.type);
    EXPECT_NE(listing_line(catalogue(671, k.message)), "");
    // Bound to its template, and the instance closed.
    int binds = 0, closes = 0;
    for (const json& r : records()) {
      if (r.value("rec", "") == "bind" && r["data"] == o["id"])
        binds += r["template"] == "zrm.copula.ConvergenceStatus";
      // Every close in the transcript is counted; this test prints only the one table.
      if (r.value("rec", "") == "close") ++closes;
    }
    EXPECT_EQ(binds, 1);
    EXPECT_EQ(closes, 1);
  }
}

TEST_F(Print, EachFitAtItsIterationLimitShowsItsOwnCount) {
  fit_case* a = make_fit(COPULA_T, COPULA_MLE);
  fit_case* b = make_fit(COPULA_GUMBEL, COPULA_MLE);
  // Type 2 puts the fit's own iteration count into the reason text, so two fits in one step must
  // not share a count.
  a->problem->convergence_type = 2;
  b->problem->convergence_type = 2;
  statistics(a->fit.get(), -5, 0.1, 17, 3, 1, 2);
  statistics(b->fit.get(), -5, 0.1, 2345, 3, 1, 2);
  ASSERT_EQ(copprnt(a->fit.get()), 0);
  ASSERT_EQ(copprnt(b->fit.get()), 0);
  std::string reasons[2];
  for (int which : {0, 1}) {
    std::vector<json> rows = rows_of(object_named("ConvergenceStatus", which)["id"]);
    ASSERT_EQ(rows.size(), 1u);
    reasons[which] = rows[0]["values"][0];
    EXPECT_EQ(rows[0]["values"][1], 2);
  }
  EXPECT_NE(reasons[0].find("17"), std::string::npos) << reasons[0];
  EXPECT_EQ(reasons[0].find("2345"), std::string::npos) << reasons[0];
  EXPECT_NE(reasons[1].find("2345"), std::string::npos) << reasons[1];
  // The catalogue text around the count is the same for both.
  EXPECT_EQ(reasons[0].substr(0, reasons[0].find("17")),
            reasons[1].substr(0, reasons[1].find("2345")));
}

// ---- correlation -----------------------------------------------------------------

TEST_F(Print, CorrelationMatrixIsFullAndLabelled) {
  fit_case* f = make_fit(COPULA_NORMAL, COPULA_MLE);
  // Packed rows: (0,0) (1,0) (1,1) (2,0) (2,1) (2,2).
  f->packed = {1.0, -0.5, 1.0, 1e-160, 0.25, 1.0};
  f->fit->results.correlation = f->packed.data();
  ASSERT_EQ(printCorrelation(f->fit.get()), 0);
  json m = matrix_record();
  ASSERT_FALSE(m.is_null());
  EXPECT_EQ(m["name"], "Correlation");
  EXPECT_EQ(m["template"], "base.corr.Matrix");
  // The label comes from catalogue group 0, not 671.
  EXPECT_EQ(m["label"], catalogue(0, 2311));
  EXPECT_EQ(m["rows"], 3);
  EXPECT_EQ(m["cols"], 3);
  const json names = {"Alpha", "B", "Gamma"};
  EXPECT_EQ(m["row_labels"], names);
  EXPECT_EQ(m["col_labels"], names);
  const json values = {{1.0, -0.5, 0.0}, {-0.5, 1.0, 0.25}, {0.0, 0.25, 1.0}};
  EXPECT_EQ(m["values"], values);
  // The listing shows -0.5 and the tiny value as 0.
  std::string row = listing_line("Gamma");
  ASSERT_FALSE(row.empty());
  EXPECT_NE(row.find(" 0 "), std::string::npos) << row;
  // The trailing blank keeps this from matching a line that merely begins with the letter B.
  EXPECT_NE(listing_line("B ").find("-0.5"), std::string::npos);
}

TEST_F(Print, TinyCorrelationsBecomeZeroAndNaNIsKept) {
  // SetUp restores the three default variables, so the two-variable list is set again inside the
  // loop, after each SetUp.
  variables({"A", "B"});
  const double nan = std::nan("");
  const struct {
    double x;
    json shown;
  } cases[] = {{1.49e-151, 0.0},   {-1.49e-151, 0.0}, {1.5e-151, 1.5e-151},
               {-0.5, -0.5},       {nan, "NaN"},      {kMissing, "."}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.shown.dump());
    transcript.clear();
    TearDown();
    c = std::make_unique<copula_control>();
    fits.clear();
    SetUp();
    variables({"A", "B"});
    fit_case* f = make_fit(COPULA_T, COPULA_MLE);
    // With two variables the packed triangle has three entries, and `x` is the only off-diagonal
    // one.
    f->packed = {1.0, k.x, 1.0};
    f->fit->results.correlation = f->packed.data();
    ASSERT_EQ(printCorrelation(f->fit.get()), 0);
    json m = matrix_record();
    ASSERT_FALSE(m.is_null());
    EXPECT_EQ(m["values"][0][1], k.shown);
    EXPECT_EQ(m["values"][1][0], k.shown);
  }
}

TEST_F(Print, NocorrDropsTheCorrelationTable) {
  c->print.nocorr = 1;
  ASSERT_EQ(copprnt(make_fit(COPULA_NORMAL, COPULA_MLE)->fit.get()), 0);
  ASSERT_EQ(copprnt(make_fit(COPULA_T, COPULA_MLE)->fit.get()), 0);
  // NORMAL prints only its summary, while T keeps its other tables; neither prints a matrix.
  EXPECT_EQ(tables(), (std::vector<std::string>{"FitSummary", "FitSummary", "ConvergenceStatus",
                                                "ParameterEstimates"}));
}

TEST_F(Print, CorrelationWithoutMemoryLogsAndPrintsNothing) {
  fit_case* f = make_fit(COPULA_NORMAL, COPULA_MLE);
  // A step pool that never has memory.
  struct no_memory {
    // Every allocation fails, while release and destroy do nothing.
    static void* alloc(qk_pool*, uint64_t, uint64_t) { return nullptr; }
    static void release(qk_pool*, void*) {}
    static void destroy(qk_pool*) {}
  };
  static const qk_pool_ops ops = {no_memory::alloc, no_memory::release, no_memory::destroy};
  qk_pool empty{&ops};
  qk_pool* real = c->step_pool;
  c->step_pool = &empty;
  // The table reports failure with 1, yet copprnt still returns 0 because one table's failure does
  // not fail the print.
  EXPECT_EQ(printCorrelation(f->fit.get()), 1);
  EXPECT_EQ(copprnt(f->fit.get()), 0);
  // The real pool is put back before TearDown destroys the step pool.
  c->step_pool = real;
  EXPECT_TRUE(matrix_record().is_null());
  const std::string text = catalogue(671, 2001);
  ASSERT_FALSE(text.empty());
  // The log carries the catalogue's text, after its message mark.
  ASSERT_EQ(text.rfind("%1z", 0), 0u);
  EXPECT_TRUE(logged("ERROR: " + text.substr(3)));
}

TEST_F(Print, LongNamesWidenTheLabels) {
  variables({"A_rather_long_variable_name", "Z"});
  fit_case* f = make_fit(COPULA_NORMAL, COPULA_MLE);
  ASSERT_EQ(printCorrelation(f->fit.get()), 0);
  json m = matrix_record();
  // Long names are kept whole as labels.
  EXPECT_EQ(m["row_labels"], (json{"A_rather_long_variable_name", "Z"}));
}

// ---- failures of the output layer -------------------------------------------------

// A stand-in manager whose methods record their ids and fail on request.
struct fake_host {
  // Static members are shared by all tests. manager() clears `calls`, but `fail_id` and
  // `fail_after` are left alone, so each test sets both after calling it.
  static inline std::vector<int32_t> calls;
  static inline int32_t fail_id = 0;
  static inline int fail_after = 0;  // calls of fail_id that succeed first
  static inline plv_object table{};
  static inline plv_object instance{};

  // Records each method id. Every call with fail_id decrements fail_after and fails once the count
  // has reached 0. With fail_after = 1, the first such call succeeds and every later one fails.
  // OPEN hands out `table` through its slot argument, and BIND hands out `instance` in its first
  // argument.
  static int64_t method(plv_object*, void*, int64_t value, int64_t count, plv_arg* a,
                        const plv_method*) {
    const int32_t id = static_cast<int32_t>(value);
    calls.push_back(id);
    if (id == fail_id && fail_after-- <= 0) return static_cast<int32_t>(0x80008077u);
    if (id == PLV_M_OPEN)
      for (int64_t i = 0; i < count; ++i)
        if (a[i].attr == PLV_A_SLOT) a[i].v.object = &table;
    if (id == PLV_M_BIND) a[0].v.object = &instance;
    return 0;
  }

  static inline plv_method methods[16];
  static inline plv_method_entry entries[16];
  static inline const plv_method_entry* buckets[1];
  static inline plv_class cls{};

  // Builds one class with a single bucket and mask 0, so every id lands in bucket 0. There, nine
  // entries are chained in order, all calling `method`. Tables and bound instances use the same
  // class, so their calls are recorded too.
  static plv_object* manager() {
    const int32_t ids[] = {PLV_M_OPEN,   PLV_M_FACT, PLV_M_END_COLUMNS, PLV_M_END_ROWS,
                           PLV_M_ROW,    PLV_M_COLUMN, PLV_M_MATRIX,    PLV_M_BIND,
                           PLV_M_CLOSE};
    const int n = static_cast<int>(sizeof ids / sizeof ids[0]);
    for (int i = 0; i < n; ++i) {
      methods[i] = {method, "fake", ids[i], 0};
      entries[i] = {i + 1 < n ? &entries[i + 1] : nullptr, nullptr, &methods[i], ids[i], 0};
    }
    buckets[0] = &entries[0];
    cls.buckets = buckets;
    cls.mask = 0;
    table.cls = &cls;
    instance.cls = &cls;
    calls.clear();
    return &table;  // the manager and the tables share the class
  }
};

// Counts the recorded calls of one method id.
int count_of(int32_t id) {
  int n = 0;
  for (int32_t c : fake_host::calls) n += c == id;
  return n;
}

TEST_F(Print, AFailingSummaryRowAbandonsTheSummaryAndReturnsItsCode) {
  const int32_t code = static_cast<int32_t>(0x80008077u);
  copula_fit_record* fit = make_fit(COPULA_T, COPULA_MLE)->fit.get();
  plv_object* real = c->manager;
  c->manager = fake_host::manager();
  fake_host::fail_id = PLV_M_FACT;
  // The first FACT succeeds and the second fails. The summary then stops before ending its rows
  // and returns the manager's code.
  fake_host::fail_after = 1;
  EXPECT_EQ(printFitSummary(fit), code);
  EXPECT_EQ(count_of(PLV_M_FACT), 2);
  EXPECT_EQ(count_of(PLV_M_END_ROWS), 0);

  // A fresh call list; now the summary fails at its opening and makes no other call.
  fake_host::manager();
  fake_host::fail_id = PLV_M_OPEN;
  fake_host::fail_after = 0;
  EXPECT_EQ(printFitSummary(fit), code);
  EXPECT_EQ(fake_host::calls, (std::vector<int32_t>{PLV_M_OPEN}));
  c->manager = real;
  EXPECT_TRUE(logged("ERROR"));
}

TEST_F(Print, ParameterEstimatesIgnoresRowFailuresButNotTheOthers) {
  const int32_t code = static_cast<int32_t>(0x80008077u);
  copula_fit_record* fit = make_fit(COPULA_CLAYTON, COPULA_MLE)->fit.get();
  plv_object* real = c->manager;
  c->manager = fake_host::manager();
  fake_host::fail_id = PLV_M_ROW;
  // Every ROW call fails, yet the table goes on to end its rows and close, returning 0.
  fake_host::fail_after = 0;
  EXPECT_EQ(printParameterEstimates(fit), 0);
  EXPECT_EQ(fake_host::calls,
            (std::vector<int32_t>{PLV_M_OPEN, PLV_M_COLUMN, PLV_M_COLUMN, PLV_M_COLUMN,
                                  PLV_M_COLUMN, PLV_M_COLUMN, PLV_M_END_COLUMNS, PLV_M_BIND,
                                  PLV_M_ROW, PLV_M_END_ROWS, PLV_M_CLOSE}));
  for (int32_t id : {PLV_M_OPEN, PLV_M_COLUMN, PLV_M_END_COLUMNS, PLV_M_BIND, PLV_M_END_ROWS,
                     PLV_M_CLOSE}) {
    SCOPED_TRACE(id);
    fake_host::manager();
    fake_host::fail_id = id;
    // For COLUMN, two columns succeed and the third fails. Every other step fails on its first
    // call.
    fake_host::fail_after = id == PLV_M_COLUMN ? 2 : 0;
    EXPECT_EQ(printParameterEstimates(fit), code);
    EXPECT_EQ(fake_host::calls.back(), id);  // nothing after the failure
  }
  c->manager = real;
}

TEST_F(Print, OneTablesFailureDoesNotStopTheOthers) {
  copula_fit_record* fit = make_fit(COPULA_T, COPULA_MLE)->fit.get();
  plv_object* real = c->manager;
  c->manager = fake_host::manager();
  // fail_id stays OPEN, so every table that tries to open fails at that step.
  fake_host::fail_id = PLV_M_OPEN;
  fake_host::fail_after = 0;  // the summary cannot even open
  EXPECT_EQ(copprnt(fit), 0);
  // The summary, convergence status and parameter estimates each tried to open; the correlation
  // goes through MATRIX instead.
  EXPECT_EQ(count_of(PLV_M_OPEN), 3);  // summary, convergence, estimates
  EXPECT_EQ(count_of(PLV_M_MATRIX), 1);
  // Without objects no table defines a column.
  EXPECT_EQ(count_of(PLV_M_COLUMN), 0);
  c->manager = real;
}

}  // namespace
