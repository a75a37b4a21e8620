// The output data sets: the fitted copula's variables, their order, labels
// and rows for each family and method, BY groups, the pseudo-observations,
// the draws, and failures that must fail the statement.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "copula/outputs.h"
#include "common/open_request.h"
#include "copula/procedure.h"
#include "runtime/startup.h"
#include "zok/dataset.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

// Copies a fixed 64-bit pattern into a double through memcpy, which keeps the bits exactly and
// avoids an aliasing cast. num() returns it for a "." cell. The tests check such cells with
// host_is_missing or leave them uncompared, so no expectation rests on the exact value.
double missing() {
  const uint64_t bits = 0xFFFFFE0000000000ull;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Every data set in these tests is named only by its member, so the first argument of open_request
// is left empty.
host_open_request request(const char* member, uint32_t mode) { return open_request("", member, mode); }

// Returns null when the open fails, so callers can ASSERT_NE on the result. The caller owns the
// handle and must xoclose it before read_back reopens the member for input.
host_dataset* open_output(const char* member) {
  host_open_request rq = request(member, XO_OUTPUT);
  host_dataset* ds = nullptr;
  return xoopen(&ds, &rq) == 0 ? ds : nullptr;
}

// A data set read back whole: variable names, types, labels and rows (a
// character value as its text without trailing blanks, a number as text
// through %.17g, "." when missing).
struct table {
  std::vector<std::string> names, labels;
  std::vector<int> types;
  std::vector<std::vector<std::string>> rows;
  std::string type;

  // Linear search that returns the first exact, case-sensitive match, or -1 when no variable has
  // that name.
  int col(const std::string& n) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == n) return static_cast<int>(i);
    return -1;
  }
  std::string at(size_t r, const std::string& n) const {
    int c = col(n);
    return c < 0 || r >= rows.size() ? "<none>" : rows[r][static_cast<size_t>(c)];
  }
  double num(size_t r, const std::string& n) const {
    std::string s = at(r, n);
    return s == "." ? missing() : std::stod(s);
  }
};

// Opens the member for input and binds one buffer per variable to a read map. It then reads every
// row and converts each bound buffer to text. If the open fails, it returns an empty table with no
// names and no rows.
table read_back(const char* member) {
  table t;
  host_open_request rq = request(member, XO_INPUT);
  host_dataset* ds = nullptr;
  if (xoopen(&ds, &rq) != 0) return t;
  int32_t nv = 0;
  xvallvr(ds, &nv);
  host_getmap* map = nullptr;
  xvgeti(ds, nv, &map);
  // The map is handed these buffers' data pointers at binding. The buffers are sized once here and
  // never resized, so the pointers stay valid until xvgett.
  std::vector<std::vector<char>> cells(static_cast<size_t>(nv));
  // The host numbers variables from 1, while names, types and cells are indexed from 0, hence i -
  // 1.
  for (int32_t i = 1; i <= nv; ++i) {
    host_var_attr a{};
    xvname(ds, i, &a);
    t.names.emplace_back(a.name, static_cast<size_t>(a.name_len));
    // A null label becomes an empty string, so labels keeps exactly one entry per variable.
    t.labels.emplace_back(a.label ? std::string(a.label, static_cast<size_t>(a.label_len)) : "");
    t.types.push_back(a.type);
    // Type 1 is read as an 8-byte double; any other type takes its declared length, pre-filled
    // with blanks.
    cells[static_cast<size_t>(i - 1)].assign(static_cast<size_t>(a.type == 1 ? 8 : a.length), ' ');
    xvgetd(map, i, 0, cells[static_cast<size_t>(i - 1)].data(), a.type == 1 ? 8 : a.length, a.type,
           0, 0);
  }
  xvgete(map);
  host_cursor cur{};
  cur.ds = ds;
  cur.flags = 8;
  cur.op = XO_OP_NEXT;
  // Reads until read returns nonzero. After each successful read, xyvget copies the row into the
  // bound cells, which are then converted below.
  while (ds->read(&cur) == 0) {
    xyvget(map, 0);
    std::vector<std::string> row;
    for (int32_t i = 0; i < nv; ++i) {
      const auto& c = cells[static_cast<size_t>(i)];
      if (t.types[static_cast<size_t>(i)] == 1) {
        double v;
        std::memcpy(&v, c.data(), 8);
        char buf[40];
        // %.17g prints enough digits to recover the double exactly, so num() returns the stored
        // value and exact EXPECT_EQ on values such as 2.5 or 4.5 / 3000 works.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        row.emplace_back(host_is_missing(v) ? "." : buf);
      } else {
        std::string s(c.begin(), c.end());
        while (!s.empty() && s.back() == ' ') s.pop_back();
        row.push_back(s);
      }
    }
    t.rows.push_back(row);
  }
  // The map is ended before the data set is closed.
  xvgett(map);
  xoclose(ds, 0);
  return t;
}

// Returns "" when wkread fails. A test that compares against this text should first assert that it
// is not empty.
std::string catalogue(int group, int number) {
  const char* text = nullptr;
  int len = 0;
  return wkread(group, number, &text, &len) == 0 ? std::string(text, static_cast<size_t>(len)) : "";
}

// A control record with VAR variables and one FIT.
struct fit_env {
  std::unique_ptr<copula_control> control = std::make_unique<copula_control>();
  // Each node's name and label point into the strings of names and labels. Those vectors must not
  // change after construction, or the pointers dangle. nodes is sized before any address is taken,
  // so items stays valid.
  std::vector<copula_name_node> nodes;
  std::vector<std::string> names, labels;
  std::vector<void*> items;
  copula_fit_record fit{};
  std::vector<double> values, std_errors, correlation;
  copula_name_node parameter_node{};
  // fit.parameters.items points at this pointer, which points at a zeroed node. It stands for the
  // single parameter of a non-normal family.
  void* parameter_item = &parameter_node;
  char fit_name[8] = "MYFIT";

  fit_env(std::vector<std::string> vars, std::vector<std::string> var_labels = {}) {
    qk_pool_params params{};
    control->step_pool =
        Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "PROC COPULA");
    names = std::move(vars);
    labels = std::move(var_labels);
    // Missing labels become empty strings, and an empty label is then passed as a null pointer,
    // not as "".
    labels.resize(names.size());
    nodes.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      nodes[i].name = names[i].data();
      nodes[i].name_length = static_cast<int16_t>(names[i].size());
      nodes[i].label = labels[i].empty() ? nullptr : labels[i].data();
      nodes[i].label_length = static_cast<int16_t>(labels[i].size());
      nodes[i].kind = COPULA_KIND_VARIABLE;
      items.push_back(&nodes[i]);
    }
    control->var_list.count = static_cast<int64_t>(names.size());
    control->var_list.items = items.data();
    control->var_count = static_cast<int32_t>(names.size());
    // The one fit is both head and tail of the control's list. A second fit must be linked through
    // next and fit_tail.
    control->fit_head = control->fit_tail = &fit;
    fit.control = control.get();
    fit.name = fit_name;
    fit.name_length = 5;
  }
  // The step pool created in the constructor is destroyed here through its own ops.
  ~fit_env() { control->step_pool->ops->destroy(control->step_pool); }

  // Non-normal families get one estimate and its standard error. NORMAL and T get a
  // lower-triangular correlation matrix, stored row by row with j <= i, and T gets both. With
  // three variables and rho 0.1 the stored values are 1, 0.1, 1, 0.2, 0.3, 1. Values are appended,
  // so call this once per env.
  void model(int32_t family, int32_t method, double estimate, double se, double rho) {
    fit.family = family;
    fit.method = method;
    const int32_t d = static_cast<int32_t>(names.size());
    if (family != COPULA_NORMAL) {
      values = {estimate};
      std_errors = {se};
      fit.parameters.count = 1;
      fit.parameters.items = &parameter_item;
      fit.params.count = 1;
      fit.params.values = values.data();
      fit.results.std_errors = std_errors.data();
      fit.results.estimate_count = 1;
    }
    if (family == COPULA_NORMAL || family == COPULA_T) {
      for (int32_t i = 0; i < d; ++i)
        for (int32_t j = 0; j <= i; ++j) correlation.push_back(i == j ? 1.0 : rho * (i + j));
      fit.results.correlation = correlation.data();
      fit.results.dimension = d;
    }
  }
};

TEST(CopulaOutputs, FittedCopulaLayoutPerFamilyAndMethod) {
  // The status text a converged fit is expected to show; the test stops here if the catalogue
  // lookup fails.
  const std::string converged = catalogue(235, 754);
  ASSERT_FALSE(converged.empty());
  const struct {
    const char* member;
    int32_t family;
    int32_t method;
    std::vector<std::string> variables;  // in order
    std::vector<std::string> types;      // _TYPE_ of each row
  } cases[] = {
      {"oc_normal", COPULA_NORMAL, COPULA_MLE,
       {"_FIT_", "_MODEL_", "_VARIABLE_", "_NVAR_", "_TYPE_", "_METHOD_", "A", "B", "C"},
       {"COR", "COR", "COR"}},
      {"oc_t", COPULA_T, COPULA_MLE,
       {"_FIT_", "_MODEL_", "_VARIABLE_", "_NVAR_", "_TYPE_", "_STATUS_", "_METHOD_", "_PARM1", "A",
        "B", "C"},
       {"PARM", "STD", "COR", "COR", "COR"}},
      {"oc_clayton_cal", COPULA_CLAYTON, COPULA_CAL,
       {"_FIT_", "_MODEL_", "_VARIABLE_", "_NVAR_", "_TYPE_", "_METHOD_", "_PARM1"},
       {"PARM", "STD"}},
      {"oc_gumbel_mle", COPULA_GUMBEL, COPULA_MLE,
       {"_FIT_", "_MODEL_", "_VARIABLE_", "_NVAR_", "_TYPE_", "_STATUS_", "_METHOD_", "_PARM1"},
       {"PARM", "STD"}},
  };
  // words[c.family] relies on the family constants counting from zero in this order.
  const char* words[] = {"NORMAL", "T", "CLAYTON", "GUMBEL", "FRANK"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    fit_env e({"A", "B", "C"}, {"Alpha", "", "Gamma"});
    e.model(c.family, c.method, 2.5, 0.25, 0.1);
    e.fit.outcopula = open_output(c.member);
    ASSERT_NE(e.fit.outcopula, nullptr);
    // Setup must come before the rows are written. The data set is closed before read_back reopens
    // it for input.
    ASSERT_EQ(cop_outest_setup(&e.fit), 0);
    ASSERT_EQ(cop_outest(&e.fit), 0);
    ASSERT_EQ(xoclose(e.fit.outcopula, 0), 0);

    table t = read_back(c.member);
    EXPECT_EQ(t.names, c.variables);
    ASSERT_EQ(t.rows.size(), c.types.size());
    // The first variable's label and the _NVAR_ label are both taken from the message catalogue.
    EXPECT_EQ(t.labels[0], catalogue(671, 5107));
    EXPECT_EQ(t.labels[static_cast<size_t>(t.col("_NVAR_"))], catalogue(671, 5104));
    if (t.col("A") >= 0) {
      EXPECT_EQ(t.labels[static_cast<size_t>(t.col("A"))], "Alpha");
      // B was given an empty label, which fit_env passes as null, and it must come back empty.
      EXPECT_EQ(t.labels[static_cast<size_t>(t.col("B"))], "");
    }
    for (size_t r = 0; r < t.rows.size(); ++r) {
      SCOPED_TRACE(r);
      EXPECT_EQ(t.at(r, "_TYPE_"), c.types[r]);
      EXPECT_EQ(t.at(r, "_FIT_"), "MYFIT");
      EXPECT_EQ(t.at(r, "_MODEL_"), words[c.family]);
      EXPECT_EQ(t.at(r, "_METHOD_"), c.method == COPULA_MLE ? "MLE" : "CAL");
      EXPECT_EQ(t.num(r, "_NVAR_"), 3);
      if (t.col("_STATUS_") >= 0) { EXPECT_EQ(t.at(r, "_STATUS_"), converged); }
      const std::string& type = c.types[r];
      if (type == "PARM") {
        EXPECT_EQ(t.num(r, "_PARM1"), 2.5);
        EXPECT_EQ(t.at(r, "_VARIABLE_"), "");
      } else if (type == "STD") {
        // Under CAL the STD row is expected missing even though a standard error of 0.25 was
        // supplied. Under MLE it carries 0.25.
        if (c.method == COPULA_CAL && c.family != COPULA_T) {
          EXPECT_TRUE(host_is_missing(t.num(r, "_PARM1")));
        } else {
          EXPECT_EQ(t.num(r, "_PARM1"), 0.25);
        }
      }
      if (t.col("A") >= 0 && type != "COR") {
        EXPECT_TRUE(host_is_missing(t.num(r, "A")));
        EXPECT_TRUE(host_is_missing(t.num(r, "C")));
      }
      if (type == "COR") {
        // For T, the PARM and STD rows come first, so row r holds variable r - 2. For example, row
        // 3 is B. For NORMAL, row r is variable r.
        const size_t v = r - (c.family == COPULA_T ? 2 : 0);
        EXPECT_EQ(t.at(r, "_VARIABLE_"), e.names[v]);
        if (t.col("_PARM1") >= 0) { EXPECT_TRUE(host_is_missing(t.num(r, "_PARM1"))); }
        for (size_t k = 0; k < 3; ++k) {
          // The test's matrix: 1 on the diagonal, 0.1 (i + j) off it.
          double want = v == k ? 1.0 : 0.1 * static_cast<double>(v + k);
          EXPECT_DOUBLE_EQ(t.num(r, e.names[k]), want);
        }
      }
    }
  }
}

TEST(CopulaOutputs, FailedOptimizationShowsInTheStatus) {
  fit_env e({"A", "B"});
  e.model(COPULA_FRANK, COPULA_MLE, 3, 0.5, 0);
  // A nonzero results.status must turn _STATUS_ into a different catalogue text from the converged
  // one.
  e.fit.results.status = -3;
  e.fit.outcopula = open_output("oc_failed");
  ASSERT_EQ(cop_outest_setup(&e.fit), 0);
  ASSERT_EQ(cop_outest(&e.fit), 0);
  xoclose(e.fit.outcopula, 0);
  table t = read_back("oc_failed");
  // Frank with one parameter gives a PARM row and a STD row, and no COR rows.
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.at(0, "_STATUS_"), catalogue(235, 755));
  EXPECT_EQ(t.labels[static_cast<size_t>(t.col("_PARM1"))].empty(), false);
}

// A WORK data set of BY variable G and the VAR variables A and B, sorted by G.
host_dataset* by_input(const char* member) {
  // Writes three numeric variables and five rows: G = 1 for two rows and G = 2 for three. It then
  // reopens the member for input. Returns null if either open fails.
  host_dataset* ds = open_output(member);
  host_putmap* map = nullptr;
  xvputi(ds, 3, 0, &map);
  // xvputd binds these cells, so they must stay in scope until xvputt ends the map.
  double cells[3] = {};
  const char* names[] = {"G", "A", "B"};
  for (int i = 0; i < 3; ++i) {
    host_var_attr a{};
    xvnamei(&a);
    a.name = names[i];
    a.name_len = 1;
    a.type = 1;
    a.length = 8;
    xvputd(map, &a, 1, &cells[i], 0, 0, 0);
  }
  xvpute(map);
  host_cursor add{};
  add.ds = ds;
  add.flags = 8;
  const double rows[][3] = {{1, 0.1, 0.2}, {1, 0.3, 0.4}, {2, 0.5, 0.6}, {2, 0.7, 0.8}, {2, 0.9, 1.5}};
  for (const auto& r : rows) {
    // sizeof cells is three doubles, exactly one row of the table above.
    std::memcpy(cells, r, sizeof cells);
    xyvput(map, 0);
    ds->add(&add);
  }
  xvputt(map);
  xoclose(ds, 0);
  host_open_request rq = request(member, XO_INPUT);
  return xoopen(&ds, &rq) == 0 ? ds : nullptr;
}

// Each BY group is written by a separate cop_outest call. The first call happens while the first
// group is current, and the second after the next group has been read to its end. G comes first in
// the output, and every group adds a PARM row and a STD row.
TEST(CopulaOutputs, EachByGroupAddsItsRowsWithItsValues) {
  fit_env e({"A", "B"});
  e.model(COPULA_CLAYTON, COPULA_CAL, 1.5, 0, 0);
  host_dataset* in = by_input("oc_byin");
  ASSERT_NE(in, nullptr);
  const int32_t by[] = {1};
  // By number 1 is G, the first variable that by_input wrote.
  ASSERT_EQ(xbyset(in, 1, by, nullptr, 0), 0);
  e.control->input = in;
  e.control->by_count = 1;
  e.control->by_numbers = by;
  e.fit.outcopula = open_output("oc_by");
  ASSERT_EQ(xbyrwnd(in, 'F'), 0);
  ASSERT_EQ(xbynext(in), 0);
  ASSERT_EQ(cop_outest_setup(&e.fit), 0);
  ASSERT_EQ(cop_outest(&e.fit), 0);
  // The group was read to its end before the output, as the fit leaves it.
  ASSERT_EQ(xbynext(in), 0);
  host_cursor cur{};
  cur.ds = in;
  cur.flags = 8;
  while (xybyget(&cur) == 0) {
  }
  // fit.params.values points into values, so this change reaches the second cop_outest without
  // calling model() again.
  e.values[0] = 4.5;
  ASSERT_EQ(cop_outest(&e.fit), 0);
  xoclose(e.fit.outcopula, 0);
  xoclose(in, 0);

  table t = read_back("oc_by");
  ASSERT_EQ(t.names.at(0), "G");
  ASSERT_EQ(t.rows.size(), 4u);
  const double g[] = {1, 1, 2, 2}, theta[] = {1.5, missing(), 4.5, missing()};
  for (size_t r = 0; r < 4; ++r) {
    EXPECT_EQ(t.num(r, "G"), g[r]);
    // Odd rows are the STD rows, missing under CAL, so only the PARM values 1.5 and 4.5 are
    // compared.
    if (r % 2 == 0) { EXPECT_EQ(t.num(r, "_PARM1"), theta[r]); }
  }
}

// The observation iterator of a group held in memory, for the test.
double g_rows[3][2] = {{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}};
// Shared iterator state: first_row must reset it before next_row walks the three rows.
int64_t g_next = 0;
int32_t first_row(copula_fit_record*) {
  g_next = 0;
  return 0;
}
// Returns 1 for each of the three rows and then 0. Each call points current_obs at the next row
// and marks only the second row excluded.
int32_t next_row(copula_fit_record* fit) {
  copula_control* c = fit->control;
  if (g_next >= 3) return 0;
  c->current_obs = g_rows[g_next];
  c->row_excluded = g_next == 1;  // the second row is excluded
  ++g_next;
  return 1;
}

// Empirical margins write the stored pseudo-observations. Uniform margins write the raw values of
// the rows that are not excluded, here rows 0 and 2. Either way the output has two rows.
TEST(CopulaOutputs, PseudoObservationsUnderBothMargins) {
  double pseudo[] = {0.25, 0.75, 0.5, 0.5};
  for (int32_t margins : {COPULA_EMPIRICAL, COPULA_UNIFORM}) {
    SCOPED_TRACE(margins);
    const char* member = margins == COPULA_EMPIRICAL ? "op_empirical" : "op_uniform";
    fit_env e({"A", "B"}, {"First", ""});
    e.model(COPULA_CLAYTON, COPULA_CAL, 2, 0, 0);
    e.fit.margins = margins;
    e.fit.outpseudo = open_output(member);
    e.control->pseudo_obs = pseudo;
    // These counts agree with next_row: three rows, one excluded, two usable.
    e.control->pseudo_count = 2;
    e.control->usable_obs = 2;
    e.control->excluded_obs = 1;
    e.control->first_obs = first_row;
    e.control->next_obs = next_row;
    ASSERT_EQ(cop_outpseudo_setup(e.control.get()), 0);
    ASSERT_EQ(cop_outpseudo(&e.fit), 0);
    xoclose(e.fit.outpseudo, 0);
    table t = read_back(member);
    EXPECT_EQ(t.names, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(t.labels[0], "First");
    ASSERT_EQ(t.rows.size(), 2u);
    if (margins == COPULA_EMPIRICAL) {
      EXPECT_EQ(t.num(0, "A"), 0.25);
      EXPECT_EQ(t.num(1, "B"), 0.5);
    } else {
      EXPECT_EQ(t.num(0, "A"), 0.1);
      EXPECT_EQ(t.num(1, "B"), 0.6);
    }
  }
}

TEST(CopulaOutputs, TwoFitsKeepTheirOwnPseudoObservationDataSets) {
  fit_env e({"A", "B"});
  e.model(COPULA_CLAYTON, COPULA_CAL, 2, 0, 0);
  // The copy shares the control and model but starts with no output map and no OUTPSEUDO= data
  // set.
  copula_fit_record second = e.fit;
  second.fit_output = {};
  second.outpseudo = nullptr;  // a later FIT without OUTPSEUDO=
  e.fit.next = &second;
  e.control->fit_tail = &second;
  e.fit.outpseudo = open_output("op_first");
  double pseudo[] = {0.25, 0.75};
  e.control->pseudo_obs = pseudo;
  e.control->pseudo_count = 1;
  // Setup must give a map only to the fit that has an OUTPSEUDO= data set. cop_outpseudo on the
  // other fit then returns 0 without writing anything.
  ASSERT_EQ(cop_outpseudo_setup(e.control.get()), 0);
  EXPECT_NE(e.fit.fit_output.outpseudo_map, nullptr);
  EXPECT_EQ(second.fit_output.outpseudo_map, nullptr);
  EXPECT_EQ(cop_outpseudo(&second), 0);  // nothing to write
  ASSERT_EQ(cop_outpseudo(&e.fit), 0);
  xoclose(e.fit.outpseudo, 0);
  EXPECT_EQ(read_back("op_first").rows.size(), 1u);
}

struct sim_env {
  fit_env base{{"A", "B", "C"}, {"Alpha", "", ""}};
  copula_sim_record sim{};
  std::vector<double> uniform, scaled;
  // Draws are laid out row by row with three columns. Row 999, column C is index 2999, giving 100
  // + 2999. Row 1, column B is index 4, giving 4.5 / 3000.
  explicit sim_env(int64_t n) {
    sim.control = base.control.get();
    sim.dimension = 3;
    sim.draws = n;
    for (int64_t k = 0; k < n * 3; ++k) {
      uniform.push_back((k + 0.5) / (n * 3.0));
      scaled.push_back(100.0 + k);
    }
    sim.uniform_draws = uniform.data();
    sim.scaled_draws = scaled.data();
  }
};

TEST(CopulaOutputs, DrawsGoToOutAndOutuniform) {
  const int64_t n = 1000;
  sim_env e(n);
  e.sim.out = open_output("os_out");
  e.sim.outuniform = open_output("os_uniform");
  e.sim.out_given = e.sim.outuniform_given = 1;
  ASSERT_EQ(cop_out_setup(&e.sim), 0);
  ASSERT_EQ(cop_out(&e.sim), 0);
  xoclose(e.sim.out, 0);
  xoclose(e.sim.outuniform, 0);
  table out = read_back("os_out"), uni = read_back("os_uniform");
  EXPECT_EQ(out.names, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(out.labels[0], "Alpha");
  ASSERT_EQ(out.rows.size(), static_cast<size_t>(n));
  ASSERT_EQ(uni.rows.size(), static_cast<size_t>(n));
  EXPECT_EQ(out.num(0, "A"), 100);
  EXPECT_EQ(out.num(999, "C"), 100.0 + 2999);
  EXPECT_EQ(uni.num(1, "B"), 4.5 / 3000);
}

// Fails every add, so any write through a data set patched with it returns an error.
int32_t refuse_add(host_cursor*) { return XO_IO_ERROR; }

TEST(CopulaOutputs, FailuresFailTheStatement) {
  {  // a data set open for reading cannot take variables
    sim_env e(10);
    e.base.fit.outcopula = nullptr;
    host_dataset* in = by_input("of_in");
    // A data set opened for input is given where an output is expected, and setup must refuse it.
    e.sim.outuniform = in;
    e.sim.outuniform_given = 1;
    EXPECT_NE(cop_out_setup(&e.sim), 0);
    xoclose(in, 0);
  }
  {  // a row the data set refuses
    sim_env e(10);
    e.sim.outuniform = open_output("of_rows");
    e.sim.outuniform_given = 1;
    ASSERT_EQ(cop_out_setup(&e.sim), 0);
    // The original add routine is restored before the close, so the close runs with the host's own
    // routine.
    host_ds_routine saved = e.sim.outuniform->add;
    e.sim.outuniform->add = refuse_add;
    EXPECT_NE(cop_out(&e.sim), 0);
    e.sim.outuniform->add = saved;
    xoclose(e.sim.outuniform, 1);
  }
  {  // a fitted copula whose row is refused
    fit_env e({"A", "B"});
    e.model(COPULA_T, COPULA_MLE, 4, 1, 0.2);
    e.fit.outcopula = open_output("of_est");
    ASSERT_EQ(cop_outest_setup(&e.fit), 0);
    host_ds_routine saved = e.fit.outcopula->add;
    e.fit.outcopula->add = refuse_add;
    EXPECT_NE(cop_outest(&e.fit), 0);
    e.fit.outcopula->add = saved;
    xoclose(e.fit.outcopula, 1);
  }
  {  // a VAR variable named like a fixed character variable
    // A VAR variable named _TYPE_ collides with a fixed output variable, so setup must fail before
    // any row is written.
    fit_env e({"_TYPE_", "B"});
    e.model(COPULA_NORMAL, COPULA_MLE, 0, 0, 0.2);
    e.fit.outcopula = open_output("of_clash");
    EXPECT_NE(cop_outest_setup(&e.fit), 0);
    xoclose(e.fit.outcopula, 1);
  }
}

}  // namespace
