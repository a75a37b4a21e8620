// The copula's scatter, matrix, contour and surface plots, read back from the
// output layer's transcript: which graphs are drawn and in what order, the
// columns and rows each graph's data holds, row numbers across excluded rows,
// and the contour grid's values against closed forms
// (tests/data/copula_plot_values.csv, from tests/oracles/copula_plot_values.py).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/reference_csv.h"
#include "copula/output_objects.h"
#include "copula/plot.h"
#include "copula/procedure.h"
#include "runtime/startup.h"
#include "zok/log.h"
#include "zok/plv.h"
#include "zok/pool.h"
#include "zok/host.h"

namespace {

using json = nlohmann::json;

// The rows a fake observation iterator delivers: the raw values, the
// pseudo-observations (delivered while the raw-data switch is 0 under
// empirical margins), and which rows it marks excluded.
struct fake_group {
  // Each inner vector is one row, in delivery order, and raw and pseudo hold the same number of
  // rows. excluded may be shorter than raw: rows past its end count as not excluded. at is the
  // index of the next row that fake_next will deliver.
  std::vector<std::vector<double>> raw, pseudo;
  std::vector<bool> excluded;
  size_t at = 0;
};
// A global is used because the iterator callbacks receive only the fit record. SetUp points it at
// the fixture's group and TearDown clears it, so both callbacks work only inside a test.
fake_group* g_group = nullptr;

// Rewinds to row 0, so each plot pass reads the whole group again from its first row. It always
// reports success with 0.
int32_t fake_first(copula_fit_record*) {
  g_group->at = 0;
  return 0;
}

// Delivers one row per call and returns 1, or returns 0 once every row has been delivered.
// current_obs points into the group's own vector storage, so the group must not be reshaped while
// a plot is reading it.
int32_t fake_next(copula_fit_record* fit) {
  fake_group& g = *g_group;
  if (g.at >= g.raw.size()) return 0;
  copula_control* c = fit->control;
  // Pseudo-observations are delivered only under empirical margins with raw_data at 0. Any other
  // combination delivers the raw values.
  const bool pseudo = fit->margins == COPULA_EMPIRICAL && c->raw_data == 0;
  c->current_obs = (pseudo ? g.pseudo : g.raw)[g.at].data();
  // The bounds check lets tests leave excluded empty: every row is then reported as usable.
  c->row_excluded = g.at < g.excluded.size() && g.excluded[g.at] ? 1 : 0;
  ++g.at;
  return 1;
}

// One "graph" record read back from the transcript. data keeps only the first data object the
// record names.
struct graph {
  std::string name, label, tmpl;
  int64_t data = 0;
};

// Routes log lines into log and opens a transcript session in a fresh temporary directory. Swaps
// in host pools and builds a copula_control whose observations come from fake_first and fake_next.
// Helpers build VAR lists, groups, FIT and SIMULATE records, and readers re-parse the transcript
// by its "rec" field.
class Plots : public ::testing::Test {
 protected:
  // Keeps only lines sent to XP_LOG, copying exactly len bytes of each into the fixture's log.
  static void sink(void* arg, int dest, const char* line, int len) {
    if (dest == XP_LOG) static_cast<Plots*>(arg)->log.emplace_back(line, static_cast<size_t>(len));
  }

  // Order matters: the sink and reset come before the session begins, so every message of the test
  // is captured.
  void SetUp() override {
    zok_out_sink(sink, this);
    zok_out_reset();
    char t[] = "/tmp/zok_copplot_XXXXXX";
    // mkdtemp replaces the XXXXXX in t in place, and dir copies the resulting path before t goes
    // out of scope.
    dir = mkdtemp(t);
    transcript = dir + "/t.jsonl";
    // A failed ASSERT here aborts SetUp, so the test body does not run without a transcript.
    ASSERT_EQ(zok_plv_session_begin(nullptr, transcript.c_str()), 0);
    // The densities take scratch memory from the host pools, as in a step.
    gcb = zok_gcb();
    // The host's own pools are kept so TearDown can put them back before deleting the test's
    // pools.
    saved_pool = gcb->pool;
    saved_pool2 = gcb->pool2;
    gcb->pool = host_pool1 = xmpoolc(65536, 65536, 0);
    gcb->pool2 = host_pool2 = xmpoolc(65536, 65536, 0);
    c = std::make_unique<copula_control>();
    qk_pool_params params{};
    // The step pool and the group pool are separate so MemoryFailuresAreLoggedAndTheSetIsSkipped
    // can replace either one with a failing pool.
    c->step_pool = Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "plot test");
    c->group_pool = Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "plot group");
    ASSERT_TRUE(c->step_pool && c->group_pool);
    ASSERT_EQ(wobinit(&c->root, &c->manager, nullptr), 0);
    // This text shows up in matrix titles as ", WORK.IN", which
    // MatrixShowsTheLeadingVariablesAndTheRowNumber checks.
    std::strcpy(c->input_display, "WORK.IN");
    c->first_obs = fake_first;
    c->next_obs = fake_next;
    // rows() assigns a new value to group in place, so this pointer stays valid for the whole
    // test.
    g_group = &group;
  }

  // The session end here comes after finish() has already ended it, and its return value is
  // ignored. ContourReference calls TearDown and SetUp between cases, so each case starts with a
  // fresh transcript and directory.
  void TearDown() override {
    zok_plv_session_end();
    Exported_QKHandle->pool_destroy(Exported_QKHandle, c->step_pool);
    Exported_QKHandle->pool_destroy(Exported_QKHandle, c->group_pool);
    // The gcb pools are restored before the test pools are deleted, so gcb never points at a freed
    // pool.
    gcb->pool = saved_pool;
    gcb->pool2 = saved_pool2;
    xmpoold(host_pool2);
    xmpoold(host_pool1);
    zok_out_reset();
    zok_out_sink(nullptr, nullptr);
    std::filesystem::remove_all(dir);
    g_group = nullptr;
  }

  // VAR variables x1 .. xn (or the names given).
  void variables(int n, std::vector<std::string> given = {}) {
    // Given names come first and are padded with x1, x2, and so on. For example, n = 3 with no
    // names gives x1, x2, x3. If more names are given than n, var_count is still n, but the list
    // holds every given name.
    names = given;
    for (int k = static_cast<int>(names.size()); k < n; ++k) names.push_back("x" + std::to_string(k + 1));
    // Each node points into names' storage and each item points at a node. Both vectors are
    // rebuilt together here, so no pointer outlives its target.
    nodes.assign(names.size(), copula_name_node{});
    items.clear();
    for (size_t k = 0; k < names.size(); ++k) {
      nodes[k].name = names[k].data();
      nodes[k].name_length = static_cast<int16_t>(names[k].size());
      items.push_back(&nodes[k]);
    }
    c->var_list.items = items.data();
    c->var_list.count = static_cast<int64_t>(items.size());
    c->var_count = n;
  }

  // A group of `rows` rows of n values: raw value 10 * row + variable, the
  // pseudo-observation (row + variable / 10) / 100.
  void rows(int count, int n) {
    // Clears excluded and at along with the rows. Example: row 2, variable index 1 gives raw value
    // 21 and pseudo-observation 2.1 / 100 = 0.021.
    group = fake_group{};
    for (int r = 1; r <= count; ++r) {
      std::vector<double> raw, ps;
      for (int k = 0; k < n; ++k) {
        raw.push_back(10.0 * r + k);
        ps.push_back((r + k / 10.0) / 100.0);
      }
      group.raw.push_back(raw);
      group.pseudo.push_back(ps);
    }
    // The counts describe a group with no exclusions. ExcludedRowsLeaveGapsInTheRowNumbers
    // overwrites them after calling this.
    c->usable_obs = count;
    c->excluded_obs = 0;
  }

  // plot_kind 1, 2 and 3 select the raw-scale set, the uniform set, or both, as the tests below
  // read back. limit sets both nvar and scatter_limit. Records are held by unique_ptr, so returned
  // pointers survive later calls.
  copula_fit_record* fit(int32_t kind, int32_t matrix, int32_t limit, int32_t margins = COPULA_EMPIRICAL) {
    fits.push_back(std::make_unique<copula_fit_record>());
    copula_fit_record* f = fits.back().get();
    f->control = c.get();
    f->plot_kind = kind;
    f->margins = margins;
    f->plot.matrix = matrix;
    f->plot.nvar = limit;
    f->plot.scatter_limit = limit;
    return f;
  }

  // A SIMULATE of n variables and `draws` draws: uniform draw r, variable k is
  // (r + k / 10) / 1000, the data-scale draw 100 r + k.
  copula_sim_record* sim(int32_t n, int64_t draws, int32_t kind, int32_t family = COPULA_CLAYTON) {
    sims.push_back(std::make_unique<copula_sim_record>());
    copula_sim_record* s = sims.back().get();
    s->control = c.get();
    // The name points at a string literal, so the code under test must only read it.
    s->name = const_cast<char*>("SIM1");
    s->name_length = 4;
    s->dimension = n;
    s->draws = draws;
    s->family = family;
    s->margins = COPULA_EMPIRICAL;
    s->plot_kind = kind;
    s->plot.scatter_limit = n;
    s->plot.nvar = n;
    // Each buffer is its own inner vector. Growing buffers moves the inner vectors without moving
    // their storage, so earlier records' draw pointers stay valid.
    buffers.emplace_back(static_cast<size_t>(draws * n));
    s->uniform_draws = buffers.back().data();
    buffers.emplace_back(static_cast<size_t>(draws * n));
    s->scaled_draws = buffers.back().data();
    for (int64_t r = 0; r < draws; ++r)
      for (int k = 0; k < n; ++k) {
        // The layout is row-major, index r * n + k. For example, r = 0, k = 2 gives uniform 0.0012
        // and scaled 102.
        s->uniform_draws[r * n + k] = (r + 1 + k / 10.0) / 1000.0;
        s->scaled_draws[r * n + k] = 100.0 * (r + 1) + k;
      }
    return s;
  }

  // Ending the session makes the transcript complete on disk before any reader opens it. Every
  // reader must run after this.
  void finish() { ASSERT_EQ(zok_plv_session_end(), 0); }

  // Re-reads the whole file on each call, one JSON object per line, and keeps the records whose
  // "rec" matches. json::parse throws on a line that is not JSON.
  std::vector<json> records(const std::string& rec) const {
    std::vector<json> out;
    std::ifstream in(transcript);
    for (std::string l; std::getline(in, l);) {
      json j = json::parse(l);
      if (j.value("rec", "") == rec) out.push_back(j);
    }
    return out;
  }

  std::vector<graph> graphs() const {
    std::vector<graph> out;
    for (const json& r : records("graph"))
      out.push_back({r["name"], r["label"], r["template"], r["data"][0].get<int64_t>()});
    return out;
  }

  std::vector<std::string> graph_names() const {
    std::vector<std::string> out;
    for (const graph& g : graphs()) out.push_back(g.name);
    return out;
  }

  // A data object's columns: name and label, in order.
  std::vector<std::pair<std::string, std::string>> columns(int64_t object) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const json& r : records("column"))
      if (r["object"] == object) out.emplace_back(r["name"], r["label"]);
    return out;
  }

  // A data object's rows, each its values in column order.
  std::vector<std::vector<json>> data_rows(int64_t object) const {
    std::vector<std::vector<json>> out;
    for (const json& r : records("row"))
      if (r["object"] == object && r.contains("values")) out.push_back(r["values"].get<std::vector<json>>());
    return out;
  }

  // If a name is set more than once, the last value wins. String values come back unquoted and
  // other values as JSON text, so the number 1 reads "1".
  std::string dynamic(int64_t object, const std::string& name) const {
    std::string v;
    for (const json& r : records("dynamic"))
      if (r["object"] == object && r["name"] == name) v = r["value"].is_string() ? r["value"].get<std::string>() : r["value"].dump();
    return v;
  }

  // The closes of groups of graphs (fixed slot B).
  std::vector<json> group_closes() const {
    std::vector<json> out;
    // Slot B records are counted as group closes, and their status field holds the close's result.
    for (const json& s : records("slot"))
      if (s["slot"] == "B") out.push_back(s);
    return out;
  }

  std::string dir, transcript;
  host_gcb* gcb = nullptr;
  host_pool *saved_pool = nullptr, *saved_pool2 = nullptr, *host_pool1 = nullptr, *host_pool2 = nullptr;
  std::vector<std::string> log;
  std::unique_ptr<copula_control> c;
  std::vector<std::string> names;
  std::vector<copula_name_node> nodes;
  std::vector<void*> items;
  fake_group group;
  std::vector<std::unique_ptr<copula_fit_record>> fits;
  std::vector<std::unique_ptr<copula_sim_record>> sims;
  std::vector<std::vector<double>> buffers;
};

// ---- scatter plots -------------------------------------------------------------

TEST_F(Plots, ScatterPairsComeInOrderOneGraphEach) {
  // plots is the expected pair count: C(m, 2) with m = min(vars, limit). For example, {6, 3} gives
  // m = 3 and 3 pairs, and {3, 9} also gives 3.
  struct scase {
    int vars, limit;
    size_t plots;
  };
  // All four cases write to one transcript, because finish() runs only after the loop.
  for (scase sc : {scase{4, 4, 6}, scase{7, 7, 21}, scase{6, 3, 3}, scase{3, 9, 3}}) {
    SCOPED_TRACE(sc.vars);
    variables(sc.vars);
    rows(3, sc.vars);
    copula_fit_record* f = fit(1, 0, sc.limit);
    ASSERT_EQ(copplot_fit(f), 0);
    EXPECT_EQ(f->plot.pair_count, static_cast<int32_t>(sc.plots));
    // The request's list holds (1,0), (2,0), (2,1), (3,0) ...
    std::vector<std::pair<int, int>> want;
    // Builds the lower triangle row by row: for m = 3 this is (1,0), (2,0), (2,1).
    for (int i = 1; i < std::min(sc.vars, sc.limit); ++i)
      for (int j = 0; j < i; ++j) want.emplace_back(i, j);
    std::vector<std::pair<int, int>> got;
    for (copula_plot_pair* p = f->plot.pairs; p; p = p->next) got.emplace_back(p->first, p->second);
    EXPECT_EQ(got, want);
  }
  finish();
  // The graphs of the last case: one per pair, each of the pair's two columns.
  std::vector<graph> gs = graphs();
  // The graph counts add up as 6 + 21 + 3 + 3 = 33, so no case drew an extra or a missing graph.
  ASSERT_EQ(gs.size(), 6u + 21u + 3u + 3u);
  // The last three graphs belong to the {3, 9} case, whose pairs are listed in order.
  std::vector<graph> last(gs.end() - 3, gs.end());
  const std::vector<std::pair<int, int>> order = {{1, 0}, {2, 0}, {2, 1}};
  for (size_t k = 0; k < last.size(); ++k) {
    EXPECT_EQ(last[k].name, "ScatterPlotOrig");
    EXPECT_EQ(last[k].tmpl, "Base.Corr.Graphics.ScatterPlot");
    auto cols = columns(last[k].data);
    // Three columns: the pair's first variable as W, its second as V, then the row number.
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0].first, "WVar");
    EXPECT_EQ(cols[0].second, "x" + std::to_string(order[k].first + 1));
    EXPECT_EQ(cols[1].first, "VVar");
    EXPECT_EQ(cols[1].second, "x" + std::to_string(order[k].second + 1));
    EXPECT_EQ(cols[2].first, "_ObsNum");
    EXPECT_EQ(dynamic(last[k].data, "_InsetLoc"), "top");
    EXPECT_NE(last[k].label.find("x" + std::to_string(order[k].first + 1)), std::string::npos);
  }
  // Every set is one group, opened and closed.
  EXPECT_EQ(group_closes().size(), 4u);
  // Every close reports status 0.
  for (const json& s : group_closes()) EXPECT_EQ(s["status"], 0);
}

// With a limit of 1 there is no pair, yet the group is still opened once and closed once.
TEST_F(Plots, OneVariableLimitOpensAndClosesAnEmptyGroup) {
  variables(4);
  rows(3, 4);
  ASSERT_EQ(copplot_fit(fit(1, 0, 1)), 0);
  finish();
  EXPECT_TRUE(graphs().empty());
  int opened = 0;
  for (const json& o : records("object"))
    if (o["kind"] == "group" && o.value("event", "") == "open") ++opened;
  EXPECT_EQ(opened, 1);
  ASSERT_EQ(group_closes().size(), 1u);
  EXPECT_EQ(group_closes()[0]["status"], 0);
}

TEST_F(Plots, ScatterRowsAreThePairsValues) {
  variables(3);
  rows(4, 3);
  // Plot kind 2 selects the uniform set, so the rows hold pseudo-observations rather than raw
  // values.
  ASSERT_EQ(copplot_fit(fit(2, 0, 3)), 0);  // DATA=UNIFORM: the pseudo-observations
  finish();
  std::vector<graph> gs = graphs();
  ASSERT_EQ(gs.size(), 3u);
  EXPECT_EQ(gs[0].name, "ScatterPlotUnif");
  // The pair (2, 1): W is variable 3, V variable 2.
  auto rs = data_rows(gs[2].data);
  ASSERT_EQ(rs.size(), 4u);
  for (size_t r = 0; r < rs.size(); ++r) {
    // For pair (2, 1) on row r + 1, W is pseudo[r][2] and V is pseudo[r][1]. For r = 0 these are
    // 0.012 and 0.011.
    EXPECT_DOUBLE_EQ(rs[r][0].get<double>(), group.pseudo[r][2]);
    EXPECT_DOUBLE_EQ(rs[r][1].get<double>(), group.pseudo[r][1]);
    EXPECT_EQ(rs[r][2].get<double>(), static_cast<double>(r + 1));
  }
  EXPECT_NE(dynamic(gs[0].data, "_Title").find("transformed"), std::string::npos);
}

TEST_F(Plots, ExcludedRowsLeaveGapsInTheRowNumbers) {
  // The same group walked from the data set (excluded rows delivered and
  // marked) and from memory (usable rows only, the excluded numbers listed).
  for (int in_memory : {0, 1}) {
    SCOPED_TRACE(in_memory);
    variables(2);
    rows(6, 2);
    // The listed numbers are 1-based. They name the rows erased below, which sit at indices 2 and
    // 3.
    int64_t listed[] = {3, 4};
    if (in_memory) {
      group.raw.erase(group.raw.begin() + 2, group.raw.begin() + 4);
      group.pseudo.erase(group.pseudo.begin() + 2, group.pseudo.begin() + 4);
      c->excluded = copula_excl_list{listed, 2, 2, 0, nullptr};
      c->usable_obs = 4;
      c->excluded_obs = 2;
    } else {
      // Here rows 3 and 4 are still delivered, but they are marked excluded.
      group.excluded = {false, false, true, true, false, false};
      c->excluded = copula_excl_list{};
      c->usable_obs = 4;
      c->excluded_obs = 2;
    }
    c->in_memory = static_cast<uint8_t>(in_memory);
    ASSERT_EQ(copplot_fit(fit(1, 0, 2)), 0);
    // A scatter and a matrix for each mode, so four graphs in all.
    ASSERT_EQ(copplot_fit(fit(1, 1, 2)), 0);
  }
  finish();
  std::vector<graph> gs = graphs();
  ASSERT_EQ(gs.size(), 4u);
  const std::vector<double> numbers = {1, 2, 5, 6};
  for (const graph& g : gs) {
    SCOPED_TRACE(g.name);
    auto rs = data_rows(g.data);
    ASSERT_EQ(rs.size(), numbers.size());
    for (size_t r = 0; r < rs.size(); ++r) {
      const double n = numbers[r];
      EXPECT_EQ(rs[r].back().get<double>(), n);
      // Raw value 10 * row + variable: the row number names the row shown.
      EXPECT_EQ(rs[r][g.name == "MatrixPlotOrig" ? 0 : 1].get<double>(), 10 * n);
    }
  }
}

TEST_F(Plots, MatrixShowsTheLeadingVariablesAndTheRowNumber) {
  variables(8);
  rows(5, 8);
  copula_fit_record* f = fit(1, 1, 5);
  ASSERT_EQ(copplot_fit(f), 0);
  // The same record is drawn again with all set, so the matrix widens from the limit of 5 to all 8
  // variables.
  f->plot.all = 1;
  ASSERT_EQ(copplot_fit(f), 0);
  finish();
  std::vector<graph> gs = graphs();
  ASSERT_EQ(gs.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const size_t n = k == 0 ? 5 : 8;
    EXPECT_EQ(gs[k].name, "MatrixPlotOrig");
    EXPECT_EQ(gs[k].tmpl, "Base.Corr.Graphics.MatrixPlot");
    auto cols = columns(gs[k].data);
    ASSERT_EQ(cols.size(), n + 1);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(cols[i].first, "VVAR" + std::to_string(i + 1));
      EXPECT_EQ(cols[i].second, "x" + std::to_string(i + 1));
    }
    EXPECT_EQ(cols[n].first, "_ObsNum");
    auto rs = data_rows(gs[k].data);
    ASSERT_EQ(rs.size(), 5u);
    // The last row (row 5) in the last column n - 1 holds raw value 50 + n - 1: 54 for n = 5 and
    // 57 for n = 8.
    EXPECT_EQ(rs[4][n - 1].get<double>(), 10.0 * 5 + static_cast<double>(n - 1));
    EXPECT_EQ(dynamic(gs[k].data, "_SymMatrix"), "1");
    EXPECT_EQ(dynamic(gs[k].data, "_Histogram"), "0");
    EXPECT_NE(dynamic(gs[k].data, "_Title").find(", WORK.IN"), std::string::npos);
    EXPECT_EQ(dynamic(gs[k].data, "_Title").find("transformed"), std::string::npos);
  }
}

TEST_F(Plots, BothDrawsTheUniformSetFirstAndUniformMarginsOneSet) {
  variables(2);
  rows(3, 2);
  // In order: a both-kind scatter, a both-kind matrix, and a FIT with uniform margins. Then comes
  // a both-kind SIMULATE, followed by one with uniform margins.
  ASSERT_EQ(copplot_fit(fit(3, 0, 2)), 0);
  ASSERT_EQ(copplot_fit(fit(3, 1, 2)), 0);
  ASSERT_EQ(copplot_fit(fit(3, 0, 2, COPULA_UNIFORM)), 0);
  sim(2, 4, 3);
  ASSERT_EQ(copplot_sim(sims.back().get()), 0);
  copula_sim_record* u = sim(2, 4, 3);
  u->margins = COPULA_UNIFORM;
  ASSERT_EQ(copplot_sim(u), 0);
  finish();
  const std::vector<std::string> want = {"ScatterPlotUnif", "ScatterPlotOrig", "MatrixPlotUnif",
                                         "MatrixPlotOrig", "ScatterPlotOrig", "ScatterPlotSUnif",
                                         "ScatterPlotSOrig", "ScatterPlotSUnif"};
  // (The SIMULATE's uniform draws come first as well.)
  EXPECT_EQ(graph_names(), want);
  std::vector<graph> gs = graphs();
  // The uniform set shows the pseudo-observations, the data set the raw rows.
  EXPECT_DOUBLE_EQ(data_rows(gs[0].data)[0][0].get<double>(), group.pseudo[0][1]);
  EXPECT_DOUBLE_EQ(data_rows(gs[1].data)[0][0].get<double>(), group.raw[0][1]);
}

// ---- a SIMULATE's draws ----------------------------------------------------------

TEST_F(Plots, SimulationPlotsShowTheDraws) {
  // The names come from the VAR list, so it is set even though no rows are read.
  variables(3);
  copula_sim_record* s = sim(3, 7, 1, COPULA_GUMBEL);
  ASSERT_EQ(copplot_sim(s), 0);
  s->plot.matrix = 1;
  s->plot_kind = 2;
  // On its second pass the same record draws only a uniform matrix: one MatrixPlotSUnif after the
  // three raw-scale scatters.
  ASSERT_EQ(copplot_sim(s), 0);
  finish();
  std::vector<graph> gs = graphs();
  ASSERT_EQ(gs.size(), 4u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(gs[k].name, "ScatterPlotSOrig");
  EXPECT_EQ(gs[3].name, "MatrixPlotSUnif");
  EXPECT_NE(gs[3].label.find("SIM1"), std::string::npos);
  // The pair (2, 0) on the data scale: 100 r + 2 against 100 r.
  auto rs = data_rows(gs[1].data);
  ASSERT_EQ(rs.size(), 7u);
  for (size_t r = 0; r < 7; ++r) {
    EXPECT_EQ(rs[r][0].get<double>(), 100.0 * (r + 1) + 2);
    EXPECT_EQ(rs[r][1].get<double>(), 100.0 * (r + 1));
    EXPECT_EQ(rs[r][2].get<double>(), static_cast<double>(r + 1));
  }
  // Titles join their parts with a comma and a blank and name the family in
  // words.
  EXPECT_EQ(dynamic(gs[0].data, "_Title"), "Scatter Plot, Gumbel Copula, with empirical margins");
  EXPECT_EQ(dynamic(gs[3].data, "_Title"), "Scatter Plot Matrix, Gumbel Copula");
  auto mr = data_rows(gs[3].data);
  ASSERT_EQ(mr.size(), 7u);
  // Row 7, variable index 2: (7 + 0.2) / 1000 = 0.0072.
  EXPECT_DOUBLE_EQ(mr[6][2].get<double>(), (7 + 0.2) / 1000.0);
  // The scatter group's name carries the SIMULATE's name.
  bool named = false;
  for (const json& o : records("object"))
    if (o["kind"] == "group") named = named || o.value("name", "").find("SIM1") != std::string::npos;
  EXPECT_TRUE(named);
}

// Three variables with a distribution give only the 3 scatters, and two variables without a
// distribution give one scatter. Each of pdf and cdf adds a contour and a surface after its
// scatter, 10 graphs in all.
TEST_F(Plots, ContourPlotsOnlyForTwoVariablesWithADistribution) {
  variables(3);
  copula_sim_record* three = sim(3, 5, 2);
  three->distribution_given = 1;
  ASSERT_EQ(copplot_sim(three), 0);
  copula_sim_record* none = sim(2, 5, 2);
  double theta = 2;
  none->parameter = &theta;
  ASSERT_EQ(copplot_sim(none), 0);
  copula_sim_record* pdf = sim(2, 5, 2);
  pdf->parameter = &theta;
  pdf->distribution_given = 1;
  ASSERT_EQ(copplot_sim(pdf), 0);
  copula_sim_record* cdf = sim(2, 5, 2);
  cdf->parameter = &theta;
  cdf->distribution_given = 1;
  cdf->cdf_requested = 1;
  ASSERT_EQ(copplot_sim(cdf), 0);
  finish();
  const std::vector<std::string> want = {
      "ScatterPlotSUnif", "ScatterPlotSUnif", "ScatterPlotSUnif", "ScatterPlotSUnif",
      "ScatterPlotSUnif", "PdfContourPlot",   "PdfSurfacePlot",   "ScatterPlotSUnif",
      "CdfContourPlot",   "CdfSurfacePlot"};
  EXPECT_EQ(graph_names(), want);
  std::vector<graph> gs = graphs();
  EXPECT_EQ(gs[5].tmpl, "ZRM.Copula.Graphics.ContourPlot");
  EXPECT_EQ(gs[6].tmpl, "ZRM.Copula.Graphics.SurfPlot");
  // The contour and the surface share one data object, so its columns are read once.
  EXPECT_EQ(gs[5].data, gs[6].data);  // one data object, two graphs
  auto cols = columns(gs[5].data);
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[0], std::make_pair(std::string("VVAR1"), std::string("x1")));
  EXPECT_EQ(cols[1], std::make_pair(std::string("VVAR2"), std::string("x2")));
  EXPECT_EQ(cols[2].first, "_Z");
  EXPECT_EQ(cols[3].first, "_ObsNum");
  EXPECT_EQ(dynamic(gs[5].data, "_level"), "Density");
  EXPECT_EQ(dynamic(gs[8].data, "_level"), "Probability");
  EXPECT_EQ(columns(gs[8].data)[2].second, "Probability");
}

// With 250-character names, the label starts with the second name, because the pair's W variable
// is x2. The label, like the pair's title, must stay within 256.
TEST_F(Plots, LongNamesStayInsideTheTitleAndLabelFields) {
  const std::string a(250, 'a'), b(250, 'b');
  variables(2, {a, b});
  rows(2, 2);
  ASSERT_EQ(copplot_fit(fit(1, 0, 2)), 0);
  finish();
  std::vector<graph> gs = graphs();
  ASSERT_EQ(gs.size(), 1u);
  EXPECT_LE(gs[0].label.size(), 256u);
  EXPECT_EQ(gs[0].label.substr(0, 250), b);
  ASSERT_NE(fits.back()->plot.pairs, nullptr);
  EXPECT_LE(fits.back()->plot.pairs->title_length, 256);
}

// A pool that hands out `left` blocks from the real pool, then none.
struct failing_pool {
  // base is the first member, so a qk_pool pointer to it can be cast back to the whole
  // failing_pool.
  qk_pool base;
  qk_pool* real;
  int left;
};
// Hands out left blocks from the real pool, then returns nullptr for every later request.
void* failing_alloc(qk_pool* p, uint64_t size, uint64_t flags) {
  auto* f = reinterpret_cast<failing_pool*>(p);
  if (f->left <= 0) return nullptr;
  --f->left;
  return f->real->ops->alloc(f->real, size, flags);
}
void failing_release(qk_pool* p, void* block) {
  auto* f = reinterpret_cast<failing_pool*>(p);
  f->real->ops->release(f->real, block);
}
// Does nothing, because the real pool is owned and destroyed by the fixture.
void failing_destroy(qk_pool*) {}
// The ops are listed in the order alloc, release, destroy, matching qk_pool_ops as used here.
const qk_pool_ops failing_ops = {failing_alloc, failing_release, failing_destroy};

TEST_F(Plots, MemoryFailuresAreLoggedAndTheSetIsSkipped) {
  char text[256];
  // The expected text is taken from the message table itself, so the count below matches whatever
  // that text is.
  const int len = xpmstr(text, sizeof text, 671, 301);
  ASSERT_GT(len, 0);
  const std::string want(text, static_cast<size_t>(len));
  auto memory_messages = [&] {
    int n = 0;
    for (const std::string& l : log) n += l.find(want) != std::string::npos;
    return n;
  };
  variables(4);
  rows(3, 4);
  qk_pool* real_group = c->group_pool;
  qk_pool* real_step = c->step_pool;
  // The third pair, the matrix's row buffer, the contour's cells.
  failing_pool scatter{{&failing_ops}, real_group, 2};
  c->group_pool = &scatter.base;
  // copplot_fit1 reports the failure with 1, and exactly one message is logged.
  EXPECT_EQ(copplot_fit1(fit(1, 0, 4)), 1);
  EXPECT_EQ(memory_messages(), 1);
  // With no blocks at all, the matrix's first allocation fails.
  failing_pool matrix{{&failing_ops}, real_group, 0};
  c->group_pool = &matrix.base;
  EXPECT_EQ(copplot_fit1(fit(1, 1, 4)), 1);
  EXPECT_EQ(memory_messages(), 2);
  c->group_pool = real_group;
  variables(2);
  copula_sim_record* s = sim(2, 3, 2);
  double theta = 2;
  s->parameter = &theta;
  // The contour's cells come from the step pool, so that is the pool failed here.
  failing_pool cells{{&failing_ops}, real_step, 0};
  c->step_pool = &cells.base;
  EXPECT_EQ(contourplot(s, 1), 1);
  EXPECT_EQ(memory_messages(), 3);
  c->step_pool = real_step;
  finish();
  EXPECT_TRUE(graphs().empty());
  // The failures leave no graph and no group object in the transcript.
  for (const json& o : records("object")) EXPECT_NE(o["kind"], "group");
}

// ---- contour values ----------------------------------------------------------------

class Contours : public Plots {
 protected:
  // Runs contourplot for a two-variable SIMULATE and returns the grid's rows
  // (u1, u2, z, row number).
  std::vector<std::vector<json>> grid(int32_t family, double param, double r, int32_t cdf,
                                      bool via_fit = false) {
    // The draw count is 1 because the grid does not depend on the draws. p holds the parameter
    // followed by three correlation values 1, r, 1, and correlation points at p + 1.
    variables(2);
    copula_sim_record* s = sim(2, 1, 2, family);
    params.push_back(std::make_unique<double[]>(4));
    double* p = params.back().get();
    p[0] = param;
    p[1] = 1, p[2] = r, p[3] = 1;
    // Under via_fit the SIMULATE's own fields get different values: parameter * 3 + 1 (the same
    // parameter for t) and r = 0. A grid matching the reference therefore proves the FIT's values
    // were read.
    if (via_fit) {
      // The SIMULATE's own fields hold other values: the FIT's must be used.
      fits.push_back(std::make_unique<copula_fit_record>());
      copula_fit_record* f = fits.back().get();
      f->results.correlation = p + 1;
      f->params.count = 1;
      f->params.values = p;
      s->fit = f;
      s->from_fit = 1;
      params.push_back(std::make_unique<double[]>(4));
      double* other = params.back().get();
      other[0] = family == COPULA_T ? param : param * 3 + 1;
      other[1] = 1, other[2] = 0, other[3] = 1;
      s->parameter = other;
      s->correlation = other + 1;
    } else {
      s->parameter = p;
      s->correlation = p + 1;
    }
    // contourplot draws a contour and a surface that share one data object, so only the first
    // graph's rows are returned.
    EXPECT_EQ(contourplot(s, cdf), 0);
    finish();
    std::vector<graph> gs = graphs();
    EXPECT_EQ(gs.size(), 2u);
    // Returns no rows when no graph was drawn, so callers fail on the size check instead of
    // indexing an empty vector.
    if (gs.empty()) return {};
    return data_rows(gs.front().data);
  }
  std::vector<std::unique_ptr<double[]>> params;
};

TEST_F(Contours, IndependentNormalGivesProductAndUnitDensity) {
  // A normal copula with r = 0 is independence, so the CDF value is u1 * u2.
  auto rs = grid(COPULA_NORMAL, 0, 0, 1);
  ASSERT_EQ(rs.size(), 1600u);
  for (size_t n = 0; n < rs.size(); ++n) {
    // The grid has 40 by 40 points. Row n has i = n / 40 + 1 and j = n % 40, giving u1 = i / 41
    // and u2 = (j + 1) / 41. For example, n = 41 gives (2/41, 2/41).
    const double i = static_cast<double>(n / 40 + 1), j = static_cast<double>(n % 40);
    const double u1 = i / 41, u2 = (j + 1) / 41;
    ASSERT_DOUBLE_EQ(rs[n][0].get<double>(), u1);
    ASSERT_DOUBLE_EQ(rs[n][1].get<double>(), u2);
    ASSERT_NEAR(rs[n][2].get<double>(), u1 * u2, 1e-14) << n;
    ASSERT_EQ(rs[n][3].get<double>(), static_cast<double>(n + 1));
  }
  // (20/41, 20/41) is row (20 - 1) * 40 + 19 + 1.
  EXPECT_NEAR(rs[19 * 40 + 19][2].get<double>(), 400.0 / 1681.0, 1e-15);
}

TEST_F(Contours, IndependentNormalDensityIsOne) {
  auto rs = grid(COPULA_NORMAL, 0, 0, 0);
  ASSERT_EQ(rs.size(), 1600u);
  // The independence density is 1 at every grid point.
  for (const auto& r : rs) ASSERT_NEAR(r[2].get<double>(), 1.0, 1e-12);
}

// The reference table: family, param, r, cdf, i, j, value.
struct ref_row {
  std::string family;
  double param, r;
  int cdf, i, j;
  double value;
};

// Fields are read by position. std::stod and std::stoi throw on a malformed field, and at() throws
// on a short row.
std::vector<ref_row> reference() {
  std::vector<ref_row> out;
  for (const reference_row& t : reference_rows("copula_plot_values.csv")) {
    ref_row r;
    r.family = t.fields.at(0);
    r.param = std::stod(t.fields.at(1));
    r.r = std::stod(t.fields.at(2));
    r.cdf = std::stoi(t.fields.at(3));
    r.i = std::stoi(t.fields.at(4));
    r.j = std::stoi(t.fields.at(5));
    r.value = std::stod(t.fields.at(6));
    out.push_back(r);
  }
  return out;
}

// Any name not matched above maps to Frank.
int32_t family_code(const std::string& f) {
  if (f == "normal") return COPULA_NORMAL;
  if (f == "t") return COPULA_T;
  if (f == "clayton") return COPULA_CLAYTON;
  if (f == "gumbel") return COPULA_GUMBEL;
  return COPULA_FRANK;
}

// Each family's grid against the closed forms, the parameters given by a
// DEFINE (the SIMULATE's own fields) and by a FIT (the FIT's estimates).
class ContourReference : public Contours, public ::testing::WithParamInterface<bool> {};

TEST_P(ContourReference, GridValuesMatchClosedForms) {
  const bool via_fit = GetParam();
  std::vector<ref_row> ref = reference();
  ASSERT_GT(ref.size(), 100u);
  // Rows are grouped by family, parameter, r and cdf, so each distinct case draws one grid.
  std::map<std::tuple<std::string, double, double, int>, std::vector<ref_row>> cases;
  for (const ref_row& r : ref) cases[{r.family, r.param, r.r, r.cdf}].push_back(r);
  for (const auto& [key, points] : cases) {
    const auto& [family, param, r, cdf] = key;
    SCOPED_TRACE(family + " " + std::to_string(param) + " " + std::to_string(r) + " cdf " + std::to_string(cdf));
    // The reset gives each case an empty transcript, so graphs() sees only this case's two graphs.
    TearDown();
    SetUp();
    auto rs = grid(family_code(family), param, r, cdf, via_fit);
    // The t family is drawn on a 100 by 100 grid and every other family on 40 by 40.
    const int G = family == "t" ? 100 : 40;
    ASSERT_EQ(rs.size(), static_cast<size_t>(G * G));
    for (const ref_row& p : points) {
      // This uses the same layout as in IndependentNormalGivesProductAndUnitDensity. For example,
      // G = 40, i = 2, j = 5 gives row 45 at (2/41, 6/41).
      const size_t n = static_cast<size_t>((p.i - 1) * G + p.j);
      ASSERT_DOUBLE_EQ(rs[n][0].get<double>(), p.i / (G + 1.0));
      ASSERT_DOUBLE_EQ(rs[n][1].get<double>(), (p.j + 1) / (G + 1.0));
      ASSERT_TRUE(rs[n][2].is_number()) << p.i << "," << p.j;
      // The tolerance is 1e-9 absolute for values up to 1, and relative above that.
      EXPECT_NEAR(rs[n][2].get<double>(), p.value, 1e-9 * std::max(1.0, std::fabs(p.value)))
          << p.i << "," << p.j;
    }
  }
}

// Runs the reference check once with the SIMULATE's own parameters and once with a FIT's
// estimates.
INSTANTIATE_TEST_SUITE_P(Sources, ContourReference, ::testing::Values(false, true));

TEST_F(Contours, TDistributionIsSummedDensityAndNeverDecreases) {
  // The t CDF uses a 100 by 100 grid, and its values are checked as running sums.
  auto rs = grid(COPULA_T, 4.5, 0.3, 1);
  ASSERT_EQ(rs.size(), 10000u);
  // The first point's value is its density times the cell area 1/101^2.
  double density = 0;
  for (const ref_row& r : reference())
    if (r.family == "t" && r.param == 4.5 && r.i == 1 && r.j == 0) density = r.value;
  ASSERT_GT(density, 0);
  // The first cell is 1/101 on each side, so its value is the reference density divided by 101^2 =
  // 10201.
  EXPECT_NEAR(rs[0][2].get<double>(), density / 10201.0, 1e-12);
  // Values must never decrease along a row or down a column, as a sum of non-negative cells
  // requires.
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j) {
      const double z = rs[static_cast<size_t>(i * 100 + j)][2].get<double>();
      if (j > 0) {
        ASSERT_GE(z, rs[static_cast<size_t>(i * 100 + j - 1)][2].get<double>());
      }
      if (i > 0) {
        ASSERT_GE(z, rs[static_cast<size_t>((i - 1) * 100 + j)][2].get<double>());
      }
    }
  // The sum over the whole grid stays below the copula's total mass.
  const double last = rs.back()[2].get<double>();
  // The last value sums every cell, but the grid stops at 100/101, so the total must stay below 1.
  EXPECT_GT(last, 0.9);
  EXPECT_LT(last, 1.0);
}

TEST_F(Contours, ClaytonRowsComeInBlocksOfOneFirstValue) {
  auto rs = grid(COPULA_CLAYTON, 2, 0, 1);
  ASSERT_EQ(rs.size(), 1600u);
  for (size_t n = 0; n < rs.size(); ++n) {
    ASSERT_EQ(rs[n][3].get<double>(), static_cast<double>(n + 1));
    // Every block of 40 rows shares the first column's value, taken from the block's first row n -
    // n % 40.
    ASSERT_EQ(rs[n][0].get<double>(), rs[n - n % 40][0].get<double>());
  }
}

}  // namespace
