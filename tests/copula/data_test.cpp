// Reading the input data by BY group: excluded rows, too-small groups, the
// in-memory and data-set iterators, uniform-margin exclusions, the excluded
// list's growth and the empirical margins built over the group.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "copula/data.h"
#include "copula/procedure.h"
#include "data_fixture.h"

namespace {

// A pool that hands out a fixed number of blocks and then has no memory.
struct short_pool {
  qk_pool base;
  qk_pool* real;
  int allowed;
};
void* short_alloc(qk_pool* p, uint64_t size, uint64_t flags) {
  auto* s = reinterpret_cast<short_pool*>(p);
  if (s->allowed <= 0) return nullptr;
  --s->allowed;
  return s->real->ops->alloc(s->real, size, flags);
}
void short_release(qk_pool* p, void* block) {
  auto* s = reinterpret_cast<short_pool*>(p);
  s->real->ops->release(s->real, block);
}
void short_destroy(qk_pool*) {}
const qk_pool_ops short_ops = {short_alloc, short_release, short_destroy};

copula_fit_record* fit_at(FrontStep& s, size_t k) {
  auto fits = s.fits();
  return k < fits.size() ? fits[k] : nullptr;
}

double missing() {
  const uint64_t b = 0xFFFFFE0000000000ull;
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

}  // namespace

TEST(CopulaData, ByGroupsExcludedRowsAndBothIterators) {
  DataLibrary::ensure();
  FrontStep s("proc copula data=cdt.groups; var x y; by g; fit clayton;");
  ASSERT_EQ(s.exit_code, -1) << s.log();
  copula_fit_record* fit = fit_at(s, 0);
  ASSERT_NE(fit, nullptr);
  ASSERT_EQ(copbdat(&s.control), 0);
  EXPECT_EQ(s.control.var_count, 2);
  EXPECT_EQ(s.control.row_size, 16);

  const data_rows group1 = {{0.5, 1.5}, {2, 3}, {1.25, -2}, {3, 0.75}, {-7, 2.5}};
  const data_rows group3 = {{10, 1e152}, {-10, 5}, {2, 2}, {7, 1}, {8, 3}, {9, 4}};
  // The default limit holds every group in memory; a limit of 0 reads each
  // walk from the data set.
  for (int64_t limit : {int64_t{COPULA_IN_MEMORY_LIMIT}, int64_t{0}}) {
    SCOPED_TRACE(limit);
    const std::vector<data_group> groups = data_read_groups(s.control, fit, limit);
    ASSERT_EQ(groups.size(), 3u);

    EXPECT_EQ(groups[0].status, 0);
    EXPECT_EQ(groups[0].usable, 5);  // exactly 5 usable rows are enough
    EXPECT_EQ(groups[0].excluded, (std::vector<int64_t>{3, 5}));
    EXPECT_EQ(groups[0].in_memory, limit > 0 ? 1 : 0);
    EXPECT_EQ(groups[0].raw, group1);
    EXPECT_EQ(groups[0].again, group1);
    EXPECT_EQ(groups[0].pseudo, data_expected_pseudo(group1));

    EXPECT_EQ(groups[1].status, 1);  // 4 usable rows are too few
    EXPECT_EQ(groups[1].usable, 4);
    EXPECT_EQ(groups[1].excluded, (std::vector<int64_t>{2, 3}));

    EXPECT_EQ(groups[2].status, 0);
    EXPECT_TRUE(groups[2].excluded.empty());  // 1e152 is usable
    EXPECT_EQ(groups[2].raw, group3);
    EXPECT_EQ(groups[2].again, group3);
    EXPECT_EQ(groups[2].pseudo, data_expected_pseudo(group3));
  }
  EXPECT_EQ(data_messages_in(data_log_lines(s)), (std::set<int>{2058}));
}

TEST(CopulaData, TooFewRowsIsReportedWithTheirCount) {
  DataLibrary::ensure();
  FrontStep s("proc copula data=cdt.groups; var x y; by g; fit clayton;");
  ASSERT_EQ(s.exit_code, -1) << s.log();
  copula_fit_record* fit = fit_at(s, 0);
  ASSERT_EQ(copbdat(&s.control), 0);
  const auto groups = data_read_groups(s.control, fit, COPULA_IN_MEMORY_LIMIT);
  ASSERT_EQ(groups.size(), 3u);
  const auto lines = data_log_lines(s);
  const std::string line = data_message_line(lines, 2058);
  ASSERT_NE(line, "") << s.log();
  EXPECT_NE(line.find('4'), std::string::npos) << line;
  EXPECT_EQ(data_messages_in(lines), (std::set<int>{2058}));
  EXPECT_EQ(s.control.return_code, 0);  // a small group is not a failure of the step
}

TEST(CopulaData, UniformMarginsExcludeTheClosedEnds) {
  DataLibrary::ensure();
  FrontStep s("proc copula data=cdt.unif; var x y; fit clayton / marginals=uniform; fit clayton;");
  ASSERT_EQ(s.exit_code, -1) << s.log();
  copula_fit_record* uniform = fit_at(s, 0);
  copula_fit_record* empirical = fit_at(s, 1);
  ASSERT_NE(empirical, nullptr);
  ASSERT_EQ(uniform->margins, COPULA_UNIFORM);
  ASSERT_EQ(copbdat(&s.control), 0);

  const auto u = data_read_groups(s.control, uniform, COPULA_IN_MEMORY_LIMIT);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].status, 0);
  EXPECT_EQ(u[0].excluded, (std::vector<int64_t>{3, 4, 6, 7}));
  EXPECT_EQ(u[0].raw, (data_rows{{0.2, 0.3}, {0.5, 0.5}, {0.9, 0.1}, {0.3, 0.6}, {0.6, 0.8}}));
  EXPECT_TRUE(u[0].pseudo.empty());

  const auto e = data_read_groups(s.control, empirical, COPULA_IN_MEMORY_LIMIT);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].status, 0);
  EXPECT_TRUE(e[0].excluded.empty());
  EXPECT_EQ(e[0].raw.size(), 9u);

  const auto lines = data_log_lines(s);
  const std::string line = data_message_line(lines, 2022);
  ASSERT_NE(line, "") << s.log();
  EXPECT_NE(line.find('4'), std::string::npos) << line;
  // Only the uniform FIT reported out-of-range rows.
  int reports = 0;
  const std::regex rx = front_message_pattern(671, 2022);
  for (const auto& l : lines) reports += std::regex_search(l, rx) ? 1 : 0;
  EXPECT_EQ(reports, 1);
}

TEST(CopulaData, RowsNeededDependOnTheFamily) {
  DataLibrary::ensure();
  FrontStep s("proc copula data=cdt.wide7; var a b c d e f h; fit t; fit clayton;");
  ASSERT_EQ(s.exit_code, -1) << s.log();
  copula_fit_record* t = fit_at(s, 0);
  copula_fit_record* clayton = fit_at(s, 1);
  ASSERT_NE(clayton, nullptr);
  ASSERT_EQ(copbdat(&s.control), 0);
  // A T fit of 7 variables needs 7 rows; a Clayton fit needs 5.
  const auto gt = data_read_groups(s.control, t, COPULA_IN_MEMORY_LIMIT);
  ASSERT_EQ(gt.size(), 1u);
  EXPECT_EQ(gt[0].status, 1);
  EXPECT_EQ(gt[0].usable, 6);
  const auto gc = data_read_groups(s.control, clayton, COPULA_IN_MEMORY_LIMIT);
  ASSERT_EQ(gc.size(), 1u);
  EXPECT_EQ(gc[0].status, 0);
  EXPECT_EQ(gc[0].raw.size(), 6u);
  // With 7 variables a T fit runs by calibration, with DF as its one value.
  EXPECT_EQ(t->method, COPULA_CAL);
  EXPECT_EQ(t->params.count, 1);
  EXPECT_EQ(t->params.values[0], 2.0);
  ASSERT_EQ(t->parameters.count, 1);
  EXPECT_EQ(std::string(static_cast<copula_name_node*>(t->parameters.items[0])->name), "DF");
  EXPECT_EQ(clayton->params.count, 1);
  EXPECT_EQ(std::string(static_cast<copula_name_node*>(clayton->parameters.items[0])->name), "theta");
  EXPECT_EQ(s.control.variable_names, 7);  // parameters never count as variables
  const auto lines = data_log_lines(s);
  EXPECT_EQ(data_messages_in(lines), (std::set<int>{205, 2058}));
}

TEST(CopulaData, TFitByMaximumLikelihoodHoldsTheCorrelations) {
  DataLibrary::ensure();
  FrontStep s("proc copula data=cdt.groups; var x y; fit t;");
  ASSERT_EQ(s.exit_code, -1) << s.log();
  copula_fit_record* t = fit_at(s, 0);
  ASSERT_EQ(copbdat(&s.control), 0);
  ASSERT_EQ(setupParms(t), 0);
  // DF and the one correlation of two variables.
  EXPECT_EQ(t->method, COPULA_MLE);
  ASSERT_EQ(t->params.count, 2);
  EXPECT_EQ(t->params.values[0], 2.0);
  EXPECT_EQ(t->params.values[1], 0.0);
  EXPECT_EQ(static_cast<copula_name_node*>(t->parameters.items[0])->value, t->params.values);
}

// Parameter set-up that runs out of memory leaves the FIT as it was, without
// a parameter name that has no values behind it, so that the next BY group
// can set it up afresh.
TEST(CopulaData, ParameterSetUpWithoutMemoryLeavesTheFitUnchanged) {
  DataLibrary::ensure();
  FrontStep s("proc copula data=cdt.groups; var x y; fit clayton;");
  ASSERT_EQ(s.exit_code, -1) << s.log();
  copula_fit_record* fit = fit_at(s, 0);
  ASSERT_EQ(copbdat(&s.control), 0);
  qk_pool* step = s.control.step_pool;
  short_pool sp{{&short_ops}, step, 1};  // the values, but not the work array
  s.control.step_pool = &sp.base;
  EXPECT_EQ(setupParms(fit), 1);
  s.control.step_pool = step;
  EXPECT_EQ(fit->parameters.count, 0);
  EXPECT_EQ(fit->params.values, nullptr);
  EXPECT_EQ(fit->params.count, 0);

  ASSERT_EQ(setupParms(fit), 0);
  ASSERT_EQ(fit->parameters.count, 1);
  EXPECT_EQ(fit->params.count, 1);
  EXPECT_EQ(fit->params.values[0], 2.0);
  EXPECT_EQ(static_cast<copula_name_node*>(fit->parameters.items[0])->value, fit->params.values);
  EXPECT_NE(data_message_line(data_log_lines(s), 202), "");
}

TEST(CopulaData, HeldInMemoryOnlyBelowTheLimit) {
  DataLibrary::ensure();
  FrontStep s("proc copula data=cdt.groups; var x y; by g; fit clayton;");
  ASSERT_EQ(s.exit_code, -1) << s.log();
  copula_fit_record* fit = fit_at(s, 0);
  ASSERT_EQ(copbdat(&s.control), 0);
  // Group 1 has 5 usable rows of 16 bytes: 80 bytes.
  for (auto [limit, in_memory] : {std::pair<int64_t, int>{80, 0}, {81, 1}}) {
    const auto groups = data_read_groups(s.control, fit, limit);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].in_memory, in_memory) << limit;
    EXPECT_EQ(groups[0].raw.size(), 5u);
  }
}

TEST(CopulaData, ExcludedListGrowsByHalf) {
  qk_pool_params params{};
  qk_pool* pool = Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "excluded");
  ASSERT_NE(pool, nullptr);
  copula_excl_list list{};
  ASSERT_EQ(copmcti(&list, pool, 10), 0);
  EXPECT_EQ(list.capacity, 64);
  std::vector<int64_t> caps;
  for (int64_t k = 1; k <= 145; ++k) {
    ASSERT_EQ(copmcta(&list, 2 * k), 0);
    if (caps.empty() || caps.back() != list.capacity) caps.push_back(list.capacity);
  }
  EXPECT_EQ(caps, (std::vector<int64_t>{64, 96, 144, 216}));
  for (int64_t k = 1; k <= 145; ++k) EXPECT_EQ(list.items[k - 1], 2 * k);
  // Matching walks forward once: an unlisted or out-of-turn number does not match.
  EXPECT_EQ(copmctc(&list, 1), 0);
  EXPECT_EQ(copmctc(&list, 2), 1);
  EXPECT_EQ(copmctc(&list, 2), 0);
  EXPECT_EQ(copmctc(&list, 6), 0);
  EXPECT_EQ(copmctc(&list, 4), 1);
  ASSERT_EQ(copmcti(&list, pool, 200), 0);
  EXPECT_EQ(list.capacity, 200);
  EXPECT_EQ(list.count, 0);

  // No memory to grow: the list stays as it was.
  short_pool sp{{&short_ops}, pool, 1};
  ASSERT_EQ(copmcti(&list, &sp.base, 64), 0);
  for (int64_t k = 1; k <= 64; ++k) ASSERT_EQ(copmcta(&list, k), 0);
  EXPECT_EQ(copmcta(&list, 65), 1);
  EXPECT_EQ(list.count, 64);
  EXPECT_EQ(list.capacity, 64);
  short_pool none{{&short_ops}, pool, 0};
  EXPECT_EQ(copmcti(&list, &none.base, 64), 1);
  Exported_QKHandle->pool_destroy(Exported_QKHandle, pool);

  double a[4] = {1, 2, 3, 4};
  EXPECT_EQ(vzfdl(a, 3, -0.5), -0.5);
  EXPECT_EQ(std::vector<double>(a, a + 4), (std::vector<double>{-0.5, -0.5, -0.5, 4}));
}

TEST(CopulaData, ExcludedListThatCannotGrowFailsTheRead) {
  DataLibrary::ensure();
  FrontStep s("proc copula data=cdt.many; var x y; fit clayton;");
  ASSERT_EQ(s.exit_code, -1) << s.log();
  copula_fit_record* fit = fit_at(s, 0);
  ASSERT_EQ(copbdat(&s.control), 0);
  ASSERT_EQ(setupParms(fit), 0);
  s.control.in_memory_limit = COPULA_IN_MEMORY_LIMIT;
  data_open_group(s.control);
  // The pool gives the first 64 entries of the list, then nothing more.
  short_pool sp{{&short_ops}, s.control.group_pool, 1};
  qk_pool* group = s.control.group_pool;
  s.control.group_pool = &sp.base;
  xbyrwnd(s.control.input, 'F');
  ASSERT_EQ(xbynext(s.control.input), XO_OK);
  EXPECT_EQ(coprdat(fit), 1);
  EXPECT_EQ(s.control.return_code, 1);
  EXPECT_EQ(s.control.memory_block, nullptr);
  s.control.group_pool = group;
  data_close_group(s.control);
  const auto lines = data_log_lines(s);
  EXPECT_EQ(data_messages_in(lines), (std::set<int>{202}));

  // With memory enough the same group reads: 10 usable rows, 70 listed.
  s.control.return_code = 0;
  const auto groups = data_read_groups(s.control, fit, COPULA_IN_MEMORY_LIMIT);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].status, 0);
  EXPECT_EQ(groups[0].usable, 10);
  EXPECT_EQ(groups[0].excluded.size(), 70u);
  EXPECT_EQ(groups[0].raw.size(), 10u);
  EXPECT_EQ(groups[0].raw.back(), (std::vector<double>{80, 1}));
}

TEST(CopulaData, CharacterVariableIsBoundAsZero) {
  DataLibrary::ensure();
  FrontStep s("proc copula data=cdt.chars; var x y; fit clayton / marginals=uniform;");
  ASSERT_EQ(s.exit_code, -1) << s.log();
  // A character variable on the VAR list (option processing refuses one
  // named on VAR; binding must still cope).
  static char name[] = "s";
  copula_name_node node{};
  node.name = name;
  node.name_length = 1;
  node.name_capacity = 2;
  node.kind = COPULA_KIND_VARIABLE;
  coplst(&s.control.var_list, &node, &s.control);
  ASSERT_EQ(copbdat(&s.control), 0);
  ASSERT_EQ(s.control.var_count, 3);
  EXPECT_EQ(node.value, &s.control.obs_buffer[2]);
  const auto lines = data_log_lines(s);
  EXPECT_EQ(data_messages_in(lines), (std::set<int>{207}));
  EXPECT_NE(data_message_line(lines, 207).find(" s "), std::string::npos);
  copula_fit_record* fit = fit_at(s, 0);
  fit->margins = COPULA_EMPIRICAL;  // the values 1 .. 5 are outside (0, 1)
  const auto groups = data_read_groups(s.control, fit, COPULA_IN_MEMORY_LIMIT);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].raw,
            (data_rows{{1, 2, 0}, {2, 1, 0}, {3, 5, 0}, {4, 3, 0}, {5, 4, 0}}));
}

TEST(CopulaData, RowCheck) {
  DataLibrary::ensure();
  FrontStep s("proc copula data=cdt.unif; var x y; fit clayton / marginals=uniform; fit clayton;");
  ASSERT_EQ(s.exit_code, -1) << s.log();
  ASSERT_EQ(copbdat(&s.control), 0);
  copula_fit_record* uniform = fit_at(s, 0);
  copula_fit_record* empirical = fit_at(s, 1);
  // The check refreshes the buffer from the current record: position on row 1.
  xbyrwnd(s.control.input, 'B');
  ASSERT_EQ(xybyget(&s.control.cursor), XO_OK);
  struct {
    double x, y;
    int on_uniform, on_empirical, checks_off;
  } cases[] = {
      {0.5, 0.5, 0, 0, 0},       {1.2, 0.5, 4, 0, 0},   {0.0, 0.5, 4, 0, 0},
      {0.5, 1.0, 4, 0, 0},       {-0.1, 0.5, 4, 0, 0},  {1e153, 0.5, 2, 2, 0},
      {-1e153, 0.5, 2, 2, 0},    {1e152, 0.5, 4, 0, 0}, {missing(), 0.5, 2, 2, 2},
      {0.5, missing(), 2, 2, 2}, {1e153, 2.0, 2, 2, 0}, {2.0, 1e153, 4, 2, 0},
  };
  // Rows are judged by the values the get-map brings in, so the cases go
  // through a row that the check does not refresh: a map with no variables.
  host_getmap* empty = nullptr;
  ASSERT_EQ(xvgeti(s.control.input, 1, &empty), XO_OK);
  ASSERT_EQ(xvgete(empty), XO_OK);
  host_getmap* bound = s.control.getmap;
  s.control.getmap = empty;
  for (const auto& c : cases) {
    double row[2] = {c.x, c.y};
    s.control.range_check = 1;
    EXPECT_EQ(checkCurrentObs(uniform, row, 2), c.on_uniform) << c.x << " " << c.y;
    EXPECT_EQ(checkCurrentObs(empirical, row, 2), c.on_empirical) << c.x << " " << c.y;
    s.control.range_check = 0;
    EXPECT_EQ(checkCurrentObs(uniform, row, 2), c.checks_off) << c.x << " " << c.y;
  }
  s.control.getmap = bound;
  // Through the bound map the buffer gets row 1 of the data set.
  s.control.range_check = 1;
  EXPECT_EQ(checkCurrentObs(uniform, s.control.obs_buffer, 2), 0);
  EXPECT_EQ(s.control.obs_buffer[0], 0.2);
  EXPECT_EQ(s.control.obs_buffer[1], 0.3);
}

TEST(CopulaData, EmpiricalMarginsMapDrawsBack) {
  DataLibrary::ensure();
  FrontStep s("proc copula data=cdt.groups; var x y; fit clayton; fit frank;");
  ASSERT_EQ(s.exit_code, -1) << s.log();
  copula_fit_record* first = fit_at(s, 0);
  copula_fit_record* second = fit_at(s, 1);
  ASSERT_EQ(copbdat(&s.control), 0);
  s.control.in_memory_limit = COPULA_IN_MEMORY_LIMIT;
  xbyrwnd(s.control.input, 'F');
  ASSERT_EQ(xbynext(s.control.input), XO_OK);
  data_open_group(s.control);
  copula_sim_record sim{};
  static char sim_name[] = "SIM1";
  sim.name = sim_name;
  sim.name_length = 4;
  sim.control = &s.control;
  sim.dimension = 2;
  sim.margins = COPULA_EMPIRICAL;
  double u[] = {0.5, 0.5, 0.01, 0.99, 0.999, 0.2};
  double x[6] = {};
  sim.uniform_draws = u;
  sim.scaled_draws = x;
  sim.draws = 3;
  // Before any fit there are no margins to map with.
  EXPECT_EQ(copmarg(nullptr, &sim, 0), 1);
  EXPECT_EQ(copmarg(first, &sim, 1), 1);
  EXPECT_EQ(copmarg(nullptr, nullptr, 0), 1);

  ASSERT_EQ(setupParms(first), 0);
  ASSERT_EQ(coprdat(first), 0);
  ASSERT_EQ(data_margins(s.control, first), 0);
  // A second FIT with empirical margins replaces the first's distributions.
  ASSERT_EQ(setupParms(second), 0);
  ASSERT_EQ(coprdat(second), 0);
  ASSERT_EQ(data_margins(s.control, second), 0);
  EXPECT_EQ(s.control.last_empirical_fit, second);
  EXPECT_EQ(s.control.pseudo_count, 15);

  std::vector<std::string> before;
  {
    LogCapture capture;
    ASSERT_EQ(copmarg(nullptr, &sim, 0), 0);
    before = capture.lines();
  }
  // Without BY the 19 rows are one group; rows 3, 5, 9 and 10 are excluded.
  // The 15 usable values sorted:
  //   x: -10 -7 0.5 1 1.25 2 2 3 4 5 6 7 8 9 10
  //   y: -2 0.75 1 1 1.5 2 2.5 3 3 4 4 5 5 6 1e152
  // Q(u) is the k-th with k the least of 1 .. 15 with k/16 >= u: u = 0.5
  // gives 8, 0.01 gives 1, 0.99 and 0.999 give 15 (16 clamped), 0.2 gives 4.
  EXPECT_EQ(std::vector<double>(x, x + 6), (std::vector<double>{3, 3, -10, 1e152, 10, 1}));
  int count_lines = 0;
  for (const auto& l : before) {
    int ops = -1;
    if (std::sscanf(l.c_str(), "max op count: %d", &ops) == 1) {
      ++count_lines;
      EXPECT_GE(ops, 1);
      EXPECT_LE(ops, 4);  // ceil(log2 15)
    }
  }
  EXPECT_EQ(count_lines, 1);

  // A draw outside the fitted dimension has no margin.
  sim.dimension = 3;
  EXPECT_EQ(copmarg(nullptr, &sim, 0), 1);
  data_close_group(s.control);
}
