// Plot data of the current group: the display scale, the rows each plot
// family gets from data sets the tests write (every expectation computed
// here from the fixture's rows), the refresh of DISPLAY with its statuses
// and messages, empty groups, and lists or memory the host refuses.
#include "riskgraph/extract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "riskgraph/declare.h"
#include "riskgraph/engine_fixture.h"
#include "riskgraph/labels.h"
#include "runtime/strings.h"
#include "zok/format.h"
#include "test_hooks.h"

namespace {

using enginetest::add_entries;
using enginetest::add_entry;
using enginetest::at;
using enginetest::entry_def;
using enginetest::has;
using enginetest::kMissing;
using enginetest::names;
using enginetest::number;
using enginetest::sub;
using enginetest::text;
using enginetest::texts;
using navtest::var;

// Short name for the host's missing value, so the row tables below read as data; cell writes it to
// CSV as "." and same compares it by its bits.
const double M = kMissing;

// Turns a fixture value into CSV text: a missing value becomes ".", and any other value is printed
// with 17 significant digits. That is enough for a double to read back as the same value, so
// expectations computed from the tables match what the data set holds.
std::string cell(double v) {
  if (host_is_missing(v)) return ".";
  char t[40];
  std::snprintf(t, sizeof t, "%.17g", v);
  return t;
}

// The numeric items of a row: (name, value); texts as NaN-free markers.
using values = std::vector<std::pair<std::string, double>>;
// Collects every item of a row, numeric or not, in list order, so expect_row checks a row's item
// count and order as well as its values.
values row_values(host_list* row) {
  values out;
  for (const host_list_item* it = row->first; it; it = it->next) {
    double d = 0;
    // Character items such as NAME get this sentinel instead of a value; an expectation that
    // includes a text item lists the same sentinel in its place.
    if (slgetnv(it, &d) != SL_OK) d = -12345.678;  // not a number item
    out.emplace_back(std::string(it->name.text ? it->name.text : "", size_t(it->name.length)), d);
  }
  return out;
}
// Equal as the bits go (so missing values compare), or equal as numbers.
bool same(double a, double b) { return __builtin_bit_cast(uint64_t, a) == __builtin_bit_cast(uint64_t, b) || a == b; }
// Compares a row with the wanted (name, value) pairs position by position; a null row or a
// different item count stops the test before any indexing.
void expect_row(host_list* row, const values& want) {
  ASSERT_NE(row, nullptr);
  const values got = row_values(row);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first) << i;
    EXPECT_TRUE(same(got[i].second, want[i].second)) << got[i].first << ": " << got[i].second << " vs " << want[i].second;
  }
}

// Message n of group 598 with the inserts.
template <typename... Args>
std::string msg(int n, Args... args) {
  // xpmstr formats into a 256-byte buffer, and only the length it returns is kept.
  char t[256];
  const int len = xpmstr(t, sizeof t, 598, n, args...);
  return std::string(t, size_t(len));
}

// A statistic's TEXT as the host renders the number: right-justified in
// 19 characters, then a blank.
std::string stat_text(double v, int width, int decimals, int code) {
  // The host writes into a blank-filled 19-character field. Trimming the blanks and padding back
  // to 19 on the left makes the result independent of how xfxpn justifies, and one blank is
  // appended. A body of "12" gives 17 blanks, "12" and a blank; an all-blank field gives 19 blanks
  // and the trailing one.
  char t[19];
  std::memset(t, ' ', sizeof t);
  xfxpn(width, decimals, code, v, t, sizeof t);
  std::string s(t, sizeof t);
  const size_t first = s.find_first_not_of(' ');
  const size_t last = s.find_last_not_of(' ');
  const std::string body = first == std::string::npos ? "" : s.substr(first, last - first + 1);
  return std::string(19 - body.size(), ' ') + body + " ";
}

// Right-justifies k in width characters, as COORDS and HLIST name their rows: width 2 and k 3 give
// " 3"; a number at least as wide as the width gets no padding.
std::string row_name(int width, int k) {
  const std::string n = std::to_string(k);
  return std::string(n.size() < size_t(width) ? size_t(width) - n.size() : 0, ' ') + n;
}

// Base fixture for the extraction routines. Each test writes data sets into the test library,
// fills the state's BY and display lists, prepares the navigators, then calls one routine or the
// whole refresh.
class Extract : public enginetest::Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    // The currency is an 8-character blank-padded field; unit() expects exactly this text in
    // titles.
    std::memcpy(s_->currency, "USD     ", 8);
    // Starts each test from a blank simulation part.
    std::memset(s_->simpart.text, ' ', sizeof s_->simpart.text);
    // Messages from the refresh land in text_: maximum tells the routines how much room the
    // varstring has, and said() reads back msg_.length characters.
    msg_.maximum = sizeof text_;
    msg_.text = text_;
  }
  // Declares BY and data entries to the navigator in slot k; the main
  // navigator gets the grouping lists, the others their own pass.
  void prepare(int k, host_list* by, host_list* data) {
    // The BY list is declared with flag 0 and the data entries with flag 1, both before the build.
    // The main navigator is built through the state with mbynavb, and any other through zbynavb
    // with its own by_desc slot.
    ASSERT_EQ(mbynavvd(nullptr, s_->nav[k], by, 0), 0);
    ASSERT_EQ(mbynavvd(nullptr, s_->nav[k], data, 1), 0);
    if (k == s_->main_nav) ASSERT_EQ(mbynavb(nullptr, s_), 0);
    else ASSERT_EQ(zbynavb(s_->nav[k], nullptr, &s_->by_desc[k], nullptr), 0);
  }
  // Every open navigator to the next group.
  void next() {
    // Slots without an open navigator are skipped; any status above ZBYNAV_LAST counts as a
    // failure.
    for (zbynav_state* n : s_->nav)
      if (n) {
        EXPECT_LE(zbynavp(n, ZBYNAV_GO_NEXT, nullptr, nullptr, nullptr, nullptr), ZBYNAV_LAST);
      }
  }
  // An empty family list hung in DISPVARS under the name.
  host_list* family(const char* name) {
    // The list is hung under the given name in DISPVARS and, unlike lists from list(), is not
    // recorded in made_.
    host_list* l = nullptr;
    EXPECT_EQ(slnewl(&l, nullptr, SL_NEW_TASK), SL_OK);
    EXPECT_EQ(slinsl(s_->dispvars, l->id, -1, name, int32_t(std::strlen(name))), SL_OK);
    return l;
  }
  std::string said() const { return std::string(msg_.text, size_t(msg_.length)); }
  // The unit shown in titles: a scale of 1e6 uses message 7365 and 1e3 uses 7364, both with the
  // inserts 3 and "USD"; any other scale shows the padded currency in parentheses.
  std::string unit(double scale) const {
    const int n = scale == 1e6 ? 7365 : scale == 1e3 ? 7364 : 0;
    return n ? msg(n, 3, "USD") : "(USD     )";
  }

  varstring msg_{};
  char text_[256];
};

// Cases traced through getscale. Missing entries are skipped, so {M, -3e9, 2} gives 1e9 from the
// -3e9, and a column with no value, whether empty or all missing, gives a missing scale. Small
// magnitudes scale down: 0.5 and 0.002 give 1e-6 and -0.0005 gives 1e-9, while 1e-17 and 0 stay at
// 1. {1000} giving 1 follows the rounding described below for powers of 1000.
TEST(Scale, OfAColumn) {
  struct {
    std::vector<double> column;
    double scale;
  } cases[] = {
      {{2500000}, 1e6},         {{1234567, -3}, 1e6}, {{999}, 1},          {{1000}, 1},
      {{0.5}, 1e-6},            {{1e-17}, 1},        {{0}, 1},            {{M, -3e9, 2}, 1e9},
      {{0.002}, 1e-6},          {{-0.0005}, 1e-9},   {{999999.9}, 1e3},   {{1.5e12}, 1e12},
      {{M, M}, M},              {{}, M},
      // At a power of 1000 the base-10 logarithm computed as ln(m) / ln(10)
      // falls just below the integer: the scale is one step lower.
      {{1e6}, 1e3},             {{-1e12}, 1e9},      {{0.001}, 1e-6},
  };
  for (const auto& c : cases) {
    // An empty column is traced as 0.
    SCOPED_TRACE(c.column.empty() ? 0.0 : c.column.back());
    const double s = getscale(int64_t(c.column.size()), c.column.data());
    // A missing expected scale is checked with host_is_missing rather than by value.
    if (host_is_missing(c.scale)) {
      EXPECT_TRUE(host_is_missing(s));
    } else {
      EXPECT_DOUBLE_EQ(s, c.scale);
    }
  }
}

// ---- profit/loss curve -----------------------------------------------------

struct pl_row {
  // One row of the plcurve data set: group name, FACTOR1 (x), PL (y), PLPCT and VALUE.
  std::string group;
  double x, y, pct, value;
};

class Curve : public Extract {
 protected:
  void SetUp() override {
    Extract::SetUp();
    // Group d has twelve rows, enough for COORDS to name its rows in a width of 2.
    for (int i = 1; i <= 12; ++i) rows_.push_back({"d", double(i), i * 1000.5, M, 1});
    std::vector<std::string> csv;
    for (const pl_row& r : rows_)
      csv.push_back(r.group + "," + cell(r.x) + "," + cell(r.y) + "," + cell(r.pct) + "," + cell(r.value));
    // NAME is a 4-character BY column; the four numeric columns are the display variables, in the
    // order the curve reads them.
    write("plcurve", {{"NAME", true, 4}, {"FACTOR1", false}, {"PL", false}, {"PLPCT", false}, {"VALUE", false}}, csv);
    s_->display_type = RSKG_PLC;
    open_slot(0, "plcurve");
    // The state's BY and display lists are filled before prepare() declares them to the navigator
    // in slot 0.
    add_entries(s_->byvars, {{"NAME", "character"}});
    add_entries(s_->dispvars, {{"FACTOR1"}, {"PL"}, {"PLPCT"}, {"VALUE"}});
    prepare(0, s_->byvars, s_->dispvars);
  }
  // COORDS as the group's rows give it: rows with X, SCALED = PL / scale.
  void expect_coords(const std::string& group, double scale) {
    // Builds the expected COORDS from the table. Every row of the group counts toward the name
    // width, but a row with a missing FACTOR1 gives no coordinate. Group a has five rows, one
    // without x, so four rows named "1" to "4". SCALED is compared exactly, so it is formed as a
    // product with the reciprocal, as the engine's result must match bit for bit; for a's first
    // row at 1e6 it is about 1.23.
    std::vector<values> want;
    int64_t nobs = 0;
    for (const pl_row& r : rows_) {
      if (r.group != group) continue;
      ++nobs;
      if (host_is_missing(r.x)) continue;
      want.push_back({{"FACTOR1", r.x}, {"PL", r.y}, {"PLPCT", r.pct}, {"VALUE", r.value},
                      {"SCALED", host_is_missing(r.y) ? M : r.y * (1 / scale)}});
    }
    // Width 2 is used only for groups of ten or more observations, counted before rows with a
    // missing x are dropped.
    const int w = nobs >= 10 ? 2 : 1;
    ASSERT_EQ(s_->coords->count, int64_t(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(names(s_->coords)[i], row_name(w, int(i + 1)));
      expect_row(at(s_->coords, int64_t(i + 1)), want[i]);
    }
  }

  // Group a's largest PL, 1234567, sets the scale to 1e6; on its own, group b would scale to 1;
  // every plottable row of group c has a missing PL.
  std::vector<pl_row> rows_ = {
      {"a", 1, 1234567, 0.5, 10}, {"a", 2, -20, -0.25, 11}, {"a", M, 5, 1, 12}, {"a", 3, M, M, 13},
      {"a", 4, 300.5, 2, 14},     {"b", 1, 12, 1, 1},       {"b", 2, -3, 2, 2},   {"c", 1, M, 1, 1},
      {"c", 2, M, 1, 1},          {"c", M, 7, 1, 1},
  };
};

// The first group's scale stays across navigation; a group without values
// to plot warns and keeps its rows, titles and scale.
TEST_F(Curve, ScaleOfTheFirstGroupIsKept) {
  // The first group computes the scale from its own PL values, and no warning is set.
  ASSERT_EQ(mbynavg(nullptr, s_, &msg_), 0);
  EXPECT_EQ(s_->scale, 1e6);
  EXPECT_EQ(said(), "");
  expect_coords("a", 1e6);
  EXPECT_EQ(number(s_->display, "SCALE"), 1e6);
  // TITLE1 is message 7300, with the unit's length and text as inserts.
  EXPECT_EQ(text(s_->display, "TITLE1"), msg(7300, int(unit(1e6).size()), unit(1e6).c_str()));
  // The curve sets no distribution type.
  EXPECT_FALSE(has(s_->display, "DISTTYPE"));

  next();
  ASSERT_EQ(mbynavg(nullptr, s_, &msg_), 0);
  // Group b keeps group a's 1e6 even though its largest PL is 12.
  EXPECT_EQ(s_->scale, 1e6);
  expect_coords("b", 1e6);

  next();
  // Clears the log so that the check after the refresh sees only what this call logged: a warning
  // passed back in the varstring is not also logged.
  take_log();
  ASSERT_EQ(mbynavg(nullptr, s_, &msg_), 0);
  // Group c's kept rows all have a missing PL, so the refresh warns with 7021 but still completes
  // with status 0.
  EXPECT_EQ(said(), msg(7021));
  EXPECT_TRUE(take_log().empty());
  expect_coords("c", 1e6);
  EXPECT_EQ(number(s_->display, "SCALE"), 1e6);
  EXPECT_TRUE(has(s_->display, "TITLE2"));

  next();  // twelve rows: named in a width of 2
  // A refresh without a varstring succeeds when there is nothing to report.
  ASSERT_EQ(mbynavg(nullptr, s_, nullptr), 0);
  expect_coords("d", 1e6);
}

// Two steps bring the navigator to group c, whose kept rows have no PL; calling the curve routine
// directly shows the status that the refresh turns into warning 7021.
TEST_F(Curve, EveryValueMissingInTheFirstGroup) {
  next();
  next();
  double scale = 0;
  // A scale of 0 on entry is computed from the group; with no PL values it comes back as 1, and
  // the rows are still built.
  ASSERT_EQ(mbynavg_plc(nullptr, s_->nav[0], s_->dispvars, s_->coords, &scale), RSKG_ALL_MISSING);
  EXPECT_EQ(scale, 1.0);
  expect_coords("c", 1.0);
  // A scale that is set is used as it stands.
  scale = 1e3;
  ASSERT_EQ(mbynavg_plc(nullptr, s_->nav[0], s_->dispvars, s_->coords, &scale), RSKG_ALL_MISSING);
  expect_coords("c", 1e3);
}

// A refused list or item, or scratch memory, clears COORDS: never a
// half-built list, and no row left outside it.
TEST_F(Curve, RefusedListsClearTheRows) {
  // Counts the live lists first, so each refused attempt can be checked for lists it left behind.
  const int64_t live = zok_list_live();
  // Each pass refuses the k-th list call of one run. Group a gives four rows of seven list calls
  // each, 28 in all, so k = 29 is the first pass that completes.
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    // Bounds the loop in case no pass ever succeeds.
    ASSERT_LT(k, 100);
    double scale = 0;
    zok_list_fail_next(k);
    const int rc = mbynavg_plc(nullptr, s_->nav[0], s_->dispvars, s_->coords, &scale);
    // Disarmed right after the call so that the checks below are not refused themselves.
    zok_list_fail_next(0);
    if (rc == 0) {
      EXPECT_EQ(k, 4 * 7 + 1);  // four rows: a list, five items, its item in COORDS
      expect_coords("a", 1e6);
      break;
    }
    ASSERT_EQ(rc, RSKG_LIST_FAILED);
    // A refused call leaves COORDS empty, not partly filled.
    EXPECT_EQ(s_->coords->count, 0);
    EXPECT_EQ(zok_list_live(), live);
  }
  // The first and then the second scratch allocation is refused; either failure gives
  // RSKG_LIST_FAILED.
  for (int k = 1; k <= 2; ++k) {
    double scale = 0;
    zok_pool_fail_next(k);
    EXPECT_EQ(mbynavg_plc(nullptr, s_->nav[0], s_->dispvars, s_->coords, &scale), RSKG_LIST_FAILED);
    zok_pool_fail_next(0);
  }
}

// ---- profit/loss surface ---------------------------------------------------

TEST_F(Extract, SurfaceGrid) {
  // One row of plsurf: group, FACTOR1 (x), FACTOR2 (z) and PL (y).
  struct row {
    std::string group;
    double x, z, y;
  };
  std::vector<row> rows;
  // Group a is a 4 by 3 grid with PL = x * z * 1000, at most 60000.
  for (int x = 1; x <= 4; ++x)
    for (int z = 1; z <= 3; ++z) rows.push_back({"a", x * 10.0, z * 0.5, x * z * 1000.0});
  rows.insert(rows.begin() + 5, {"a", 25, M, -2e9});  // no Z: not kept, but scaled with the rest
  // Group b's x values are 1000, 1000 + 1e-10 and 2000 twice, against an expected NXVALS of 2; its
  // FACTOR2 is always 1.
  for (double x : {1000.0, 1000 + 1e-10, 2000.0, 2000.0}) rows.push_back({"b", x, 1, 5});
  // Group c has only missing PL values, which gives warning 7021.
  for (double x : {1.0, 2.0}) rows.push_back({"c", x, 1, M});
  std::vector<std::string> csv;
  // PLPCT and VALUE are 1 and 2 in every row.
  for (const row& r : rows) csv.push_back(r.group + "," + cell(r.x) + "," + cell(r.z) + "," + cell(r.y) + ",1,2");
  write("plsurf",
        {{"NAME", true, 4}, {"FACTOR1", false}, {"FACTOR2", false}, {"PL", false}, {"PLPCT", false}, {"VALUE", false}},
        csv);
  s_->display_type = RSKG_PLS;
  s_->scale = 1e6;  // recomputed for every group
  open_slot(0, "plsurf");
  add_entries(s_->byvars, {{"NAME", "character"}});
  add_entries(s_->dispvars, {{"FACTOR1"}, {"FACTOR2"}, {"PL"}, {"PLPCT"}, {"VALUE"}});
  prepare(0, s_->byvars, s_->dispvars);

  struct {
    std::string group;
    double scale;
    int nxvals, nzvals;
    std::string said;
  } groups[] = {{"a", 1e9, 4, 3, ""}, {"b", 1, 2, 2, ""}, {"c", 1, 0, 1, msg(7021)}};
  for (const auto& g : groups) {
    SCOPED_TRACE(g.group);
    ASSERT_EQ(mbynavg(nullptr, s_, &msg_), 0);
    EXPECT_EQ(said(), g.said);
    EXPECT_EQ(s_->nxvals, g.nxvals);
    EXPECT_EQ(s_->nzvals, g.nzvals);
    EXPECT_EQ(number(s_->display, "NXVALS"), g.nxvals);
    EXPECT_EQ(number(s_->display, "NZVALS"), g.nzvals);
    EXPECT_EQ(number(s_->display, "SCALE"), g.scale);
    std::vector<values> want;
    // Only rows with both factors are expected in COORDS, in data set order.
    for (const row& r : rows)
      if (r.group == g.group && !host_is_missing(r.x) && !host_is_missing(r.z))
        want.push_back({{"FACTOR1", r.x}, {"FACTOR2", r.z}, {"PL", r.y}, {"PLPCT", 1}, {"VALUE", 2},
                        {"SCALED", host_is_missing(r.y) ? M : r.y * (1 / g.scale)}});
    ASSERT_EQ(s_->coords->count, int64_t(want.size()));
    for (size_t i = 0; i < want.size(); ++i) expect_row(at(s_->coords, int64_t(i + 1)), want[i]);
    next();
  }
}

// ---- the densities' family ------------------------------------------------

class Densities : public Extract {
 protected:
  // One simdens row; PDF is rescaled in COORDS, and the other values are kept as read.
  struct dens {
    std::string group;
    double profit, pct, pdf, cdf;
  };
  // One simstat row: the six values in the order VAR, VAR_L, VAR_U, VARPCT, VARPCT_L, VARPCT_U,
  // then N and MEAN.
  struct stat {
    std::string group, part, label;
    double var[6];
    double n, mean;
  };
  // One simrfim row: the relative importance and the factor name.
  struct importance {
    std::string group;
    double ri;
    std::string name;
  };

  void SetUp() override {
    Extract::SetUp();
    std::vector<std::string> csv;
    for (const dens& d : dens_)
      csv.push_back(d.group + "," + cell(d.profit) + "," + cell(d.pct) + "," + cell(d.pdf) + "," + cell(d.cdf));
    write("simdens", {{"RESULTNAME", true, 8}, {"PROFIT", false}, {"PLPCT", false}, {"PDF", false}, {"CDF", false}},
          csv);
    csv.clear();
    for (const stat& s : stats_) {
      std::string line = s.group + "," + s.part;
      for (double v : s.var) line += "," + cell(v);
      csv.push_back(line + "," + cell(s.n) + "," + cell(s.mean) + "," + s.label);
    }
    // The formats and labels written here are what each statistic's TEXT and STATISTIC are checked
    // against: N carries the label Count and format F7., and MEAN carries Mean and F25.2.
    write("simstat",
          {{"RESULTNAME", true, 8}, {"SIMULATIONPART", true, 12}, {"VAR", false, 8, "D8."},
           {"VAR_L", false, 8, "D8."}, {"VAR_U", false, 8, "D8."}, {"VARPCT", false, 8, "F8.3"},
           {"VARPCT_L", false}, {"VARPCT_U", false}, {"N", false, 8, "F7.", "Count"},
           {"MEAN", false, 8, "F25.2", "Mean"}, {"SIMULATIONPARTLABEL", true, 20}},
          csv);
    csv.clear();
    for (const importance& i : importance_) csv.push_back(i.group + "," + cell(i.ri) + "," + i.name);
    write("simrfim", {{"RESULTNAME", true, 8}, {"RI", false}, {"NAME", true, 40}}, csv);

    s_->display_type = RSKG_PDF;
    // Slot 0 reads the densities and drives the grouping; slots 1 and 2 read statistics and
    // importance for the same RESULTNAME groups.
    s_->main_nav = 0;
    add_entries(s_->byvars, {{"RESULTNAME", "character"}});
    simdens_ = family("SIMDENS");
    simstat_ = family("SIMSTAT");
    simrfim_ = family("SIMRFIM");
    add_entries(simdens_, {{"PROFIT"}, {"PLPCT"}, {"PDF"}, {"CDF"}});
    // MEAN's entry gives the label Average, which the test expects as its STATISTIC instead of the
    // data set's Mean; N has no entry label and shows Count; VAR has neither and shows its name.
    add_entries(simstat_, {{"SIMULATIONPART", "character"}, {"VAR"}, {"VAR_L"}, {"VAR_U"}, {"VARPCT"},
                           {"VARPCT_L"}, {"VARPCT_U"}, {"N"}, {"MEAN", "numeric", "Average"},
                           {"SIMULATIONPARTLABEL", "character"}});
    add_entries(simrfim_, {{"RI"}, {"NAME", "character"}});
    open_slot(0, "simdens");
    open_slot(1, "simstat");
    open_slot(2, "simrfim");
    prepare(0, s_->byvars, simdens_);
    prepare(1, s_->byvars, simstat_);
    prepare(2, s_->byvars, simrfim_);
  }

  void expect_group(const std::string& g, double scale) {
    SCOPED_TRACE(g);
    // Densities: the highest plots at 0.97; equal ones by 0.97.
    double top = -1, bottom = 1e300;
    bool any = false;
    for (const dens& d : dens_)
      if (d.group == g && !host_is_missing(d.pdf)) {
        any = true;
        top = std::max(top, d.pdf);
        bottom = std::min(bottom, d.pdf);
      }
    // With no PDF value, or all values equal, the divisor is 1: r2's three values of 0.25 plot at
    // 0.2425.
    if (!any || top == bottom) top = 1;
    EXPECT_DOUBLE_EQ(s_->scale, scale);
    std::vector<values> want;
    int dens_missing = 0;
    for (const dens& d : dens_) {
      // A row with a missing PROFIT is not kept at all.
      if (d.group != g || host_is_missing(d.profit)) continue;
      const double plotted = host_is_missing(d.pdf) ? M : std::max(0.0, d.pdf * (0.97 / top));
      dens_missing += host_is_missing(d.pdf);
      want.push_back({{"PROFIT", d.profit}, {"PLPCT", d.pct}, {"PDF", plotted}, {"CDF", d.cdf},
                      {"SCALED", d.profit * (1 / scale)}});
    }
    // When every kept row's PDF is missing, as in r3, one more row is expected after them, with
    // PROFIT and PLPCT 0 and the rest missing.
    if (dens_missing == int(want.size())) want.push_back({{"PROFIT", 0}, {"PLPCT", 0}, {"PDF", M}, {"CDF", M}, {"SCALED", M}});
    ASSERT_EQ(s_->coords->count, int64_t(want.size()));
    for (size_t i = 0; i < want.size(); ++i) expect_row(at(s_->coords, int64_t(i + 1)), want[i]);
    // In r3 that added row is named "1".
    if (dens_missing == int(want.size()) - 1) {
      EXPECT_EQ(names(s_->coords).back(), "1");
    }
    // Rising densities: the highest plots at 0.97.
    if (g == "r1") {
      // Row 4 of r1 is the row whose PDF is 0.4.
      EXPECT_DOUBLE_EQ(number(at(s_->coords, 4), "PDF"), 0.97);
    }

    // Limits and statistics from the group's row.
    const stat* st = nullptr;
    // Each group has one statistics row; the last match is used.
    for (const stat& s : stats_)
      if (s.group == g) st = &s;
    ASSERT_NE(st, nullptr);
    // Leading blanks are dropped and the part is compared in upper case: " p/l" becomes "P/L" and
    // gives 'V', "exposure" gives 'X', and "Market", like any other part, gives 'O'.
    const std::string part = wzupper(st->part.substr(st->part.find_first_not_of(' ')));
    const char type = part == "EXPOSURE" ? 'X' : part == "P/L" ? 'V' : 'O';
    EXPECT_EQ(s_->disttype, type);
    EXPECT_EQ(text(s_->display, "DISTTYPE"), type == 'X' ? "XAR" : type == 'V' ? "VAR" : "OTHER");
    // The label is taken as written, so "  Lead" keeps its leading blanks.
    EXPECT_EQ(std::string(s_->simpart_label.text, size_t(s_->simpart_label.length)), st->label);
    // Limits from the six values: the first three are divided by the scale, and all six change
    // sign unless the part is an exposure; missing values stay missing. For r2, VAR -25 at scale 1
    // gives AR 25.
    values limits;
    const char* limit_names[] = {"AR", "AR_L", "AR_U", "ARPCT", "ARPCT_L", "ARPCT_U"};
    for (int i = 0; i < 6; ++i) {
      double v = st->var[i];
      if (!host_is_missing(v)) {
        if (i < 3) v /= scale;
        if (type != 'X') v = -v;
      }
      limits.emplace_back(limit_names[i], v);
    }
    expect_row(s_->limits, limits);
    // The width and decimals each statistic's TEXT is rendered with, taken from the data set
    // formats; VARPCT_L and VARPCT_U have no format and use 0 for both.
    struct {
      const char* statistic;
      double estimate;
      int width, decimals;
      std::string format;
    } want_stats[] = {
        {"VAR", st->var[0], 8, 0, "D"},     {"VAR_L", st->var[1], 8, 0, "D"}, {"VAR_U", st->var[2], 8, 0, "D"},
        {"VARPCT", st->var[3], 8, 3, "F"},  {"VARPCT_L", st->var[4], 0, 0, ""}, {"VARPCT_U", st->var[5], 0, 0, ""},
        {"Count", st->n, 7, 0, "F"},        {"Average", st->mean, 19, 2, "F"},  // F25.2 shown in 19
    };
    // STATS holds one row per statistic, eight in all, named "1" to "8", each with STATISTIC,
    // ESTIMATE and TEXT in that order.
    ASSERT_EQ(s_->stats->count, 8);
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(want_stats[k].statistic);
      host_list* r = at(s_->stats, k + 1);
      EXPECT_EQ(names(s_->stats)[size_t(k)], std::to_string(k + 1));
      EXPECT_EQ(names(r), (std::vector<std::string>{"STATISTIC", "ESTIMATE", "TEXT"}));
      EXPECT_EQ(text(r, "STATISTIC"), want_stats[k].statistic);
      EXPECT_TRUE(same(number(r, "ESTIMATE"), want_stats[k].estimate));
      int code = 0;
      // The format name is looked up for its code; without a format the code stays 0.
      if (!want_stats[k].format.empty())
        xfrname(nullptr, want_stats[k].format.data(), int(want_stats[k].format.size()), 'F', nullptr, &code);
      EXPECT_EQ(text(r, "TEXT"), stat_text(want_stats[k].estimate, want_stats[k].width, want_stats[k].decimals, code));
    }

    // Importance: names not blank, at most 32 characters.
    std::vector<std::string> factors;
    std::vector<double> ri;
    for (const importance& i : importance_) {
      if (i.group != g) continue;
      // Names are cut to 32 characters and trimmed on both sides. A blank name drops the factor; a
      // missing RI does not. r1 keeps "fx", 32 L's and "ir"; r4's 31 k's plus " tail" cut down to
      // the 31 k's.
      std::string n = i.name.substr(0, 32);
      n.erase(0, n.find_first_not_of(' ') == std::string::npos ? n.size() : n.find_first_not_of(' '));
      n.erase(n.find_last_not_of(' ') + 1);
      if (n.empty()) continue;
      factors.push_back(n);
      ri.push_back(i.ri);
    }
    // Names go to VLIST as unnamed text items, and the RI values go to HLIST in the same order.
    EXPECT_EQ(texts(s_->vlist), factors);
    EXPECT_EQ(names(s_->vlist), std::vector<std::string>(factors.size(), ""));
    const std::vector<double> got = enginetest::numbers(s_->hlist);
    ASSERT_EQ(got.size(), ri.size());
    for (size_t i = 0; i < ri.size(); ++i) EXPECT_TRUE(same(got[i], ri[i]));
  }

  // r1's largest profit magnitude is 2e6, r3 has only missing PDF values, and r4's profits are a
  // few thousandths.
  std::vector<dens> dens_ = {
      {"r1", -2e6, -0.2, 0.1, 0.1}, {"r1", -1e6, -0.1, 0.2, 0.3}, {"r1", M, 0, 0.05, 0.5},  // not kept
      {"r1", 5e5, 0.05, 0.3, 0.6},  {"r1", 1.5e6, 0.15, 0.4, 1},   {"r2", -10, -1, 0.25, 0.25},
      {"r2", 0, 0, 0.25, 0.5},      {"r2", 10, 1, 0.25, 1},        {"r3", -1, 0, M, 0.5},
      {"r3", 1, 0, M, 1},           {"r4", 3e-3, 0, 0.5, 0.5},     {"r4", 4e-3, 0, -0.25, 1},
  };
  // The parts exercise case and blanks: "exposure", "P/L", another part "Market", and " p/l" with
  // a leading blank; r3 has every value missing.
  std::vector<stat> stats_ = {
      {"r1", "exposure", "Exposure of all", {1.5e6, 1.2e6, 1.8e6, 0.12, 0.1, 0.14}, 1000, 12345.678},
      {"r2", "P/L", "Profit and loss", {-25, -30, M, -0.5, M, -0.4}, 10, -0.5},
      {"r3", "Market", "", {M, M, M, M, M, M}, M, M},
      {"r4", " p/l", "  Lead", {2e-9, 1e-9, 3e-9, 1, 2, 3}, 2, 1e30},
  };
  // Names that are empty, all blanks, longer than 32 characters or padded, and RI values that are
  // missing.
  std::vector<importance> importance_ = {
      {"r1", 0.5, "fx"},
      {"r1", 0.25, ""},
      {"r1", M, std::string(40, 'L')},
      {"r1", 0.75, "  ir  "},
      {"r2", M, "eq"},
      {"r2", 1, "   "},
      {"r3", M, "a"},
      {"r4", 2, std::string(31, 'k') + " tail"},
  };
  host_list* simdens_ = nullptr;
  host_list* simstat_ = nullptr;
  host_list* simrfim_ = nullptr;
};

TEST_F(Densities, EveryGroup) {
  // Scales of the largest profits: 2e6, 10, 1 and 4e-3.
  struct {
    const char* group;
    double scale;
    std::string said;
  } groups[] = {{"r1", 1e6, ""}, {"r2", 1, msg(7021)}, {"r3", 1, msg(7021)}, {"r4", 1e-6, ""}};
  // r2 and r3, whose named factors all have a missing RI, expect warning 7021; the other groups
  // set no message.
  for (const auto& g : groups) {
    ASSERT_EQ(mbynavg(nullptr, s_, &msg_), 0) << g.group;
    EXPECT_EQ(said(), g.said) << g.group;
    expect_group(g.group, g.scale);
    // The SCALE item carries the state's scale for each group.
    EXPECT_EQ(number(s_->display, "SCALE"), s_->scale);
    EXPECT_TRUE(has(s_->display, "YLABEL2"));
    next();
  }
}

// Statistics without a label column keep the label as it was.
TEST_F(Densities, StatisticsWithoutALabelColumn) {
  // Removes the last SIMSTAT entry, SIMULATIONPARTLABEL, and calls the statistics routine directly
  // for r1: the label set beforehand stays as it was, and the part still gives 'X'.
  ASSERT_EQ(slditm(simstat_, simstat_->count), SL_OK);
  std::memcpy(s_->simpart_label.text, "kept", 4);
  s_->simpart_label.length = 4;
  char type = 0;
  EXPECT_EQ(mbynavg_s(nullptr, s_->nav[1], simstat_, s_->stats, s_->limits, &type, 1e6, &s_->simpart_label), 0);
  EXPECT_EQ(type, 'X');
  EXPECT_EQ(std::string(s_->simpart_label.text, 4), "kept");
  EXPECT_EQ(s_->stats->count, 8);
}

// A simulation part named in DISPLAY (as the frame over time chooses one)
// does not choose the densities' part: each group's statistics, limits,
// distribution type and labels are those of its first row, as without it.
TEST_F(Densities, APartNamedInTheDisplayIsNotTheirs) {
  // SIMPART in DISPLAY asks for "p/l", a part that only r2 and r4 have.
  ASSERT_EQ(slsnc(s_->display, "SIMPART", 7, 1, 1, "p/l", 3), SL_OK);
  // XLABEL2 per part: 7324 for an exposure, 7322 for P/L in any case, and 7329 for any other part,
  // with the part's length twice and its text.
  struct {
    const char* group;
    double scale;
    std::string part, xlabel2;
  } groups[] = {{"r1", 1e6, "exposure", msg(7324)},
                {"r2", 1, "P/L", msg(7322)},
                {"r3", 1, "Market", msg(7329, 6, 6, "Market")},
                {"r4", 1e-6, "p/l", msg(7322)}};
  for (const auto& g : groups) {
    SCOPED_TRACE(g.group);
    ASSERT_EQ(mbynavg(nullptr, s_, &msg_), 0);
    expect_group(g.group, g.scale);
    // The state's part is the first row's, with leading blanks dropped and case kept: r4's " p/l"
    // gives "p/l".
    EXPECT_EQ(std::string(s_->simpart.text, size_t(s_->simpart.len)), g.part);
    EXPECT_EQ(text(s_->display, "XLABEL2"), g.xlabel2);
    EXPECT_FALSE(has(s_->display, "SIMPARTSHOWN"));
    next();
  }
}

// ---- statistics over simulation time -----------------------------------------

class OverTime : public Extract {
 protected:
  // One simstat row: the analysis number (the BY variable), part, result name, time, date, the six
  // values and the part's label.
  struct stat_row {
    int analysis;
    std::string part, result;
    double time, date, var[6];
    std::string label;
  };
  // One simrfim row; the result name is written as "res" for every row.
  struct rfim_row {
    int analysis;
    std::string part;
    double time, date, ri;
    std::string name;
  };

  void SetUp() override {
    Extract::SetUp();
    std::vector<std::string> csv;
    for (const stat_row& r : stats_) {
      std::string line = std::to_string(r.analysis) + "," + r.part + "," + r.result + "," + cell(r.time) + "," + cell(r.date);
      for (double v : r.var) line += "," + cell(v);
      csv.push_back(line + "," + r.label);
    }
    write("simstat",
          {{"ANALYSISNUMBER", false}, {"SIMULATIONPART", true, 10}, {"RESULTNAME", true, 12},
           {"SIMULATIONTIME", false, 8, "F4.", "Time"}, {"_DATE_", false, 8, "DATE9.", "Date"},
           {"VAR", false, 8, "D8."}, {"VAR_L", false, 8, "D8."}, {"VAR_U", false, 8, "D8."},
           {"VARPCT", false, 8, "F6.2"}, {"VARPCT_L", false}, {"VARPCT_U", false},
           {"SIMULATIONPARTLABEL", true, 16}},
          csv);
    csv.clear();
    for (const rfim_row& r : rfim_)
      csv.push_back(std::to_string(r.analysis) + "," + r.part + ",res," + cell(r.time) + "," + cell(r.date) + "," +
                    cell(r.ri) + "," + r.name);
    write("simrfim",
          {{"ANALYSISNUMBER", false}, {"SIMULATIONPART", true, 10}, {"RESULTNAME", true, 12},
           {"SIMULATIONTIME", false, 8, "F4.", "Time"}, {"_DATE_", false, 8, "DATE9."}, {"RI", false, 8, "", "Importance"},
           {"NAME", true, 40}},
          csv);
    s_->display_type = RSKG_SIM;
    // Slot 1 drives the grouping here; slot 0 is not opened.
    s_->main_nav = 1;
    add_entries(s_->byvars, {{"ANALYSISNUMBER"}});
    simstat_ = family("SIMSTAT");
    simrfim_ = family("SIMRFIM");
    add_entries(simstat_, {{"SIMULATIONPART", "character"}, {"RESULTNAME", "character"}, {"SIMULATIONTIME"},
                           {"_DATE_"}, {"VAR"}, {"VAR_L"}, {"VAR_U"}, {"VARPCT"}, {"VARPCT_L"}, {"VARPCT_U"},
                           {"SIMULATIONPARTLABEL", "character"}});
    add_entries(simrfim_, {{"SIMULATIONPART", "character"}, {"RESULTNAME", "character"}, {"SIMULATIONTIME"},
                           {"_DATE_"}, {"RI"}, {"NAME", "character"}});
    open_slot(1, "simstat");
    open_slot(2, "simrfim");
    prepare(1, s_->byvars, simstat_);
    prepare(2, s_->byvars, simrfim_);
  }

  // The part's rows: COORDS scaled from VAR to VAR_U, STATS per statistic.
  void expect_part(int analysis, const std::string& part, double scale) {
    SCOPED_TRACE(part);
    int nobs = 0;
    for (const stat_row& r : stats_) nobs += r.analysis == analysis;
    EXPECT_EQ(s_->scale, scale);
    EXPECT_EQ(number(s_->display, "SCALE"), scale);
    std::vector<const stat_row*> chosen;
    for (const stat_row& r : stats_)
      if (r.analysis == analysis && wzupper(r.part) == wzupper(part)) chosen.push_back(&r);
    ASSERT_FALSE(chosen.empty());
    // The state and DISPLAY hold the chosen part: the first row's part by default, otherwise the
    // trimmed text from DISPLAY, so "  exposure " is held as "exposure".
    EXPECT_EQ(std::string(s_->simpart.text, size_t(s_->simpart.len)), part);
    EXPECT_EQ(text(s_->display, "SIMPART"), part);
    // The label comes from the part's first row.
    EXPECT_EQ(std::string(s_->simpart_label.text, size_t(s_->simpart_label.length)), chosen[0]->label);
    const char* cols[] = {"SIMULATIONTIME", "_DATE_", "VAR", "VAR_L", "VAR_U", "VARPCT", "VARPCT_L", "VARPCT_U"};
    // COORDS has one row per chosen row: time and date as read, the first three values divided by
    // the scale, and the percentages as read.
    ASSERT_EQ(s_->coords->count, int64_t(chosen.size()));
    for (size_t i = 0; i < chosen.size(); ++i) {
      values want = {{cols[0], chosen[i]->time}, {cols[1], chosen[i]->date}};
      for (int v = 0; v < 6; ++v) {
        const double x = chosen[i]->var[v];
        want.emplace_back(cols[v + 2], v < 3 && !host_is_missing(x) ? x * (1 / scale) : x);
      }
      EXPECT_EQ(names(s_->coords)[i], row_name(nobs >= 10 ? 2 : 1, int(i + 1)));
      expect_row(at(s_->coords, int64_t(i + 1)), want);
    }
    // STATS has one row per column, with an Estimate and Text pair for each chosen row: three
    // pairs for the exposure part of analysis 1.
    const char* statistic[] = {"Time", "Date", "VAR", "VAR_L", "VAR_U", "VARPCT", "VARPCT_L", "VARPCT_U"};
    // The formats declared in simstat: F4. for the time, DATE9. for the date, D8. for the first
    // three values and F6.2 for VARPCT; the last two have none.
    const char* format[] = {"F", "DATE", "D", "D", "D", "F", "", ""};
    const int width[] = {4, 9, 8, 8, 8, 6, 0, 0}, decimals[] = {0, 0, 0, 0, 0, 2, 0, 0};
    ASSERT_EQ(s_->stats->count, 8);
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(statistic[k]);
      host_list* r = at(s_->stats, k + 1);
      std::vector<std::string> items = {"STATISTIC"};
      for (size_t i = 1; i <= chosen.size(); ++i) {
        items.push_back("Estimate" + std::to_string(i));
        items.push_back("Text" + std::to_string(i));
      }
      EXPECT_EQ(names(r), items);
      EXPECT_EQ(text(r, "STATISTIC"), statistic[k]);
      int code = 0;
      if (*format[k]) xfrname(nullptr, format[k], int(std::strlen(format[k])), 'F', nullptr, &code);
      for (size_t i = 0; i < chosen.size(); ++i) {
        const double v = k == 0 ? chosen[i]->time : k == 1 ? chosen[i]->date : chosen[i]->var[k - 2];
        EXPECT_TRUE(same(number(r, "Estimate" + std::to_string(i + 1)), v));
        EXPECT_EQ(text(r, "Text" + std::to_string(i + 1)), stat_text(v, width[k], decimals[k], code));
      }
    }
    // The frames' formats and labels of the first columns.
    EXPECT_EQ(names(s_->datalist), (std::vector<std::string>{"DATA", "FORMATS", "LABELS"}));
    host_list* formats = sub(s_->datalist, "FORMATS");
    EXPECT_EQ(names(formats), (std::vector<std::string>{"SIMULATIONTIME", "_DATE_"}));
    EXPECT_EQ(texts(formats), (std::vector<std::string>{"F4.", "DATE9."}));
    EXPECT_EQ(names(sub(s_->datalist, "LABELS")), (std::vector<std::string>{"SIMULATIONTIME", "_DATE_"}));

    // Importance over time of the same part.
    std::vector<values> want;
    std::vector<std::string> factors;
    double hmax = 0, t0 = 0;
    int64_t nhvals = 0;
    int rfim_obs = 0;
    for (const rfim_row& r : rfim_) {
      if (r.analysis != analysis) continue;
      ++rfim_obs;
      std::string n = r.name.substr(0, 32);
      n.erase(n.find_last_not_of(' ') + 1);
      if (wzupper(r.part) != wzupper(part) || host_is_missing(r.time) || host_is_missing(r.date) || n.empty()) continue;
      if (want.empty()) t0 = r.time;
      // NHVALS counts the kept rows at the first kept time.
      nhvals += r.time == t0;
      // HMAX starts from 0 and takes the largest RI that is not missing.
      if (!host_is_missing(r.ri)) hmax = std::max(hmax, r.ri);
      // NAME is a text item: row_values gives it the sentinel, and its text is checked separately.
      want.push_back({{"SIMULATIONTIME", r.time}, {"_DATE_", r.date}, {"RI", r.ri}, {"NAME", -12345.678}});
      factors.push_back(n);
    }
    EXPECT_EQ(s_->nhvals, nhvals);
    EXPECT_EQ(number(s_->display, "NHVALS"), double(nhvals));
    EXPECT_EQ(number(s_->display, "HMAX"), hmax);
    ASSERT_EQ(s_->hlist->count, int64_t(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
      // Row names use the width for all of the analysis' importance rows; analysis 1 has seven, so
      // the width is 1.
      EXPECT_EQ(names(s_->hlist)[i], row_name(rfim_obs >= 10 ? 2 : 1, int(i + 1)));
      expect_row(at(s_->hlist, int64_t(i + 1)), want[i]);
      EXPECT_EQ(text(at(s_->hlist, int64_t(i + 1)), "NAME"), factors[i]);
    }
    // In simrfim only SIMULATIONTIME and RI have labels, so only they appear under LABELS.
    EXPECT_EQ(texts(sub(s_->datalist2, "FORMATS")), (std::vector<std::string>{"F4.", "DATE9."}));
    EXPECT_EQ(names(sub(s_->datalist2, "LABELS")), (std::vector<std::string>{"SIMULATIONTIME", "RI"}));
  }

  // Analysis 1 mixes P/L and exposure rows at times 0 to 2, with the exposure part spelled three
  // ways; analysis 2 has a single P/L row whose values are at most 12 in size.
  std::vector<stat_row> stats_ = {
      {1, "P/L", "ABCVaR 99%", 0, 21000, {-2e3, -3e3, -1e3, -0.1, -0.2, -0.05}, "Profit"},
      {1, "Exposure", "ABCVaR 99%", 0, 21000, {4e6, 3e6, 5e6, 0.2, 0.1, 0.3}, "Exposure all"},
      {1, "P/L", "ABCVaR 99%", 1, 21030, {-2.5e3, M, -1.5e3, -0.15, M, -0.1}, "Profit"},
      {1, "EXPOSURE", "ABCVaR 99%", 1, 21030, {4.5e6, 3.5e6, 5.5e6, 0.25, 0.15, 0.35}, "Exposure all"},
      {1, "exposure", "ABCVaR 99%", 2, 21060, {5e6, M, 6e6, 0.3, 0.2, 0.4}, "Exposure all"},
      {2, "P/L", "ABCVaR 95%", 0, 21000, {-10, -12, -8, -0.01, -0.02, -0.005}, "Profit"},
  };
  // Importance rows with a long name, a blank name, a missing date and a missing RI; analysis 2
  // has only a missing RI.
  std::vector<rfim_row> rfim_ = {
      {1, "P/L", 0, 21000, 0.5, "fx"},     {1, "P/L", 0, 21000, 0.7, std::string(40, 'n')},
      {1, "Exposure", 0, 21000, 9, "fx"},  {1, "P/L", 1, 21030, M, "fx"},
      {1, "P/L", 1, 21030, 0.9, "eq"},     {1, "P/L", 2, M, 5, "fx"},
      {1, "P/L", 2, 21060, 0.1, ""},       {2, "P/L", 0, 21000, M, "fx"},
  };
  host_list* simstat_ = nullptr;
  host_list* simrfim_ = nullptr;
};

// The first row's part by default, then the part DISPLAY names (any case);
// a group whose importances are all missing warns.
TEST_F(OverTime, RowsOfTheChosenPart) {
  // Without SIMPART in DISPLAY, the first row's part, P/L, is used, so the type is 'V'.
  ASSERT_EQ(mbynavg(nullptr, s_, &msg_), 0);
  EXPECT_EQ(said(), "");
  EXPECT_EQ(s_->disttype, 'V');
  EXPECT_EQ(text(s_->display, "DISTTYPE"), "VAR");
  expect_part(1, "P/L", 1e6);  // VAR_U of the whole group up to 6e6

  // DISPLAY names the part with blanks and in another case; all three exposure rows are chosen,
  // and the type becomes 'X'.
  ASSERT_EQ(slsnc(s_->display, "SIMPART", 7, 1, 1, "  exposure ", 11), SL_OK);
  ASSERT_EQ(mbynavg(nullptr, s_, &msg_), 0);
  EXPECT_EQ(s_->disttype, 'X');
  EXPECT_EQ(text(s_->display, "DISTTYPE"), "XAR");
  // Over time, TITLE1 is message 7332 with the unit inserts.
  EXPECT_EQ(text(s_->display, "TITLE1"), msg(7332, int(unit(1e6).size()), unit(1e6).c_str()));
  expect_part(1, "exposure", 1e6);

  // Back to P/L for analysis 2, whose only importance is missing: this gives warning 7021 and
  // scale 1.
  ASSERT_EQ(slsnc(s_->display, "SIMPART", 7, 1, 1, "P/L", 3), SL_OK);
  next();
  ASSERT_EQ(mbynavg(nullptr, s_, &msg_), 0);
  EXPECT_EQ(said(), msg(7021));
  expect_part(2, "P/L", 1);
}

// ---- statuses --------------------------------------------------------------

// An empty group: 50 for the curve, surface and densities' routines, 1 for
// the routines over time.
TEST_F(OverTime, EmptyGroups) {
  // Setting the observation count to 0 makes the current group of both navigators empty.
  for (zbynav_state* n : {s_->nav[1], s_->nav[2]}) n->CurNObs = 0;
  double scale = 0;
  char type = 0;
  int64_t nh = 0;
  EXPECT_EQ(mbynavg_stat(nullptr, s_->nav[1], simstat_, s_->coords, s_->stats, &s_->simpart, &s_->simpart_label,
                         &type, &scale),
            RSKG_SIM_EMPTY);
  EXPECT_EQ(mbynavg_sens(nullptr, s_->nav[2], simrfim_, &s_->simpart, &type, s_->hlist, &nh, &scale),
            RSKG_SIM_EMPTY);
  take_log();
  // Without a varstring, the refresh returns the status and logs its message; replaying rcmsg with
  // 1 produces the lines to compare.
  EXPECT_EQ(mbynavg(nullptr, s_, nullptr), RSKG_SIM_EMPTY);
  std::vector<std::string> logged = take_log();
  rcmsg(RSKG_SIM_EMPTY, 1);
  EXPECT_EQ(logged, take_log());
}

TEST_F(Densities, EmptyGroups) {
  // All three slots are empty. Each densities routine returns RSKG_EMPTY, while the refresh with a
  // varstring stops with message 7020.
  for (zbynav_state* n : s_->nav) n->CurNObs = 0;
  double scale = 0;
  char type = 0;
  EXPECT_EQ(mbynavg_d(nullptr, s_->nav[0], simdens_, s_->coords, &scale), RSKG_EMPTY);
  EXPECT_EQ(mbynavg_s(nullptr, s_->nav[1], simstat_, s_->stats, s_->limits, &type, 1, &s_->simpart_label),
            RSKG_EMPTY);
  EXPECT_EQ(mbynavg_h(nullptr, s_->nav[2], simrfim_, s_->vlist, s_->hlist), RSKG_EMPTY);
  EXPECT_EQ(mbynavg(nullptr, s_, &msg_), RSKG_STOPPED);
  EXPECT_EQ(said(), msg(7020));
}

TEST_F(Curve, EmptyGroupsAndTooFewVariables) {
  s_->nav[0]->CurNObs = 0;
  double scale = 0;
  int32_t nx = -1, nz = -1;
  EXPECT_EQ(mbynavg_plc(nullptr, s_->nav[0], s_->dispvars, s_->coords, &scale), RSKG_EMPTY);
  // On an empty group, the surface routine sets both counts to 0, overwriting the -1 passed in.
  EXPECT_EQ(mbynavg_pls(nullptr, s_->nav[0], s_->dispvars, s_->coords, &nx, &nz, &scale), RSKG_EMPTY);
  EXPECT_EQ(nx, 0);
  EXPECT_EQ(nz, 0);
  // The curve plots the second variable, the surface the third, the
  // densities read four.
  host_list* one = list();
  // one holds only FACTOR1, and two holds FACTOR1 and PL.
  add_entries(one, {{"FACTOR1"}});
  host_list* two = list();
  add_entries(two, {{"FACTOR1"}, {"PL"}});
  EXPECT_EQ(mbynavg_plc(nullptr, s_->nav[0], one, s_->coords, &scale), RSKG_TOO_FEW_VARS);
  EXPECT_EQ(mbynavg_pls(nullptr, s_->nav[0], two, s_->coords, &nx, &nz, &scale), RSKG_TOO_FEW_VARS);
  EXPECT_EQ(mbynavg_d(nullptr, s_->nav[0], two, s_->coords, &scale), RSKG_TOO_FEW_VARS);
}

// What the refresh does with each kind of status, with and without a
// message varstring.
TEST_F(Curve, RefreshStatuses) {
  // A warning shows its message and the refresh completes.
  next();
  // At group c, warning 7021 comes back with status 0.
  next();
  ASSERT_EQ(mbynavg(nullptr, s_, &msg_), 0);
  EXPECT_EQ(said(), msg(7021));
  // Any other failure stops it: -1 with the message, or logged and returned.
  host_list* saved = s_->dispvars;
  host_list* one = list();
  add_entries(one, {{"FACTOR1"}});
  // With a one-variable list, the refresh stops with 7008 in the varstring and logs nothing;
  // without a varstring it returns RSKG_TOO_FEW_VARS and logs 7008. The original list is put back
  // afterwards.
  s_->dispvars = one;
  take_log();
  EXPECT_EQ(mbynavg(nullptr, s_, &msg_), RSKG_STOPPED);
  EXPECT_EQ(said(), msg(7008));
  EXPECT_TRUE(take_log().empty());
  EXPECT_EQ(mbynavg(nullptr, s_, nullptr), RSKG_TOO_FEW_VARS);
  std::vector<std::string> logged = take_log();
  // Logs the expected line directly to get text to compare with.
  xpmlog(598, 7008);
  EXPECT_EQ(logged, take_log());
  s_->dispvars = saved;
  // A family outside 1..4: the message of 100 and -1; without a varstring
  // the titles cannot be set: -999 with 7019 logged.
  s_->display_type = 7;
  EXPECT_EQ(mbynavg(nullptr, s_, &msg_), RSKG_STOPPED);
  EXPECT_EQ(said(), msg(7019));
  take_log();
  EXPECT_EQ(mbynavg(nullptr, s_, nullptr), RSKG_LIST_FAILED);
  logged = take_log();
  xpmlog(598, 7019);
  EXPECT_EQ(logged, take_log());
  // Display items that cannot be set: -999, the message and 7019 logged.
  s_->display_type = RSKG_PLC;
  host_list* display = s_->display;
  // Freeing DISPLAY's list makes the display items fail to be set.
  ASSERT_EQ(slfree(display->id, 0, nullptr), SL_OK);
  EXPECT_EQ(mbynavg(nullptr, s_, &msg_), RSKG_LIST_FAILED);
  EXPECT_EQ(said(), msg(7019));
  logged = take_log();
  xpmlog(598, 7019);
  EXPECT_EQ(logged, take_log());
}

TEST_F(Densities, AMissingFamilyListStopsTheRefresh) {
  // Once detached from DISPVARS, the SIMSTAT list is added to made_ so that it is freed with the
  // test's own lists.
  ASSERT_EQ(slditm(s_->dispvars, 2), SL_OK);  // SIMSTAT
  made_.push_back(simstat_->id);
  EXPECT_EQ(mbynavg(nullptr, s_, &msg_), RSKG_STOPPED);
  EXPECT_EQ(said(), msg(7019));
  take_log();
  // Without a varstring, the missing family is reported as RSKG_MISSING_ITEM, with 7019 logged.
  EXPECT_EQ(mbynavg(nullptr, s_, nullptr), RSKG_MISSING_ITEM);
  std::vector<std::string> logged = take_log();
  xpmlog(598, 7019);
  EXPECT_EQ(logged, take_log());
}

// Every routine clears its target lists when the host refuses a list or
// an item, and leaves no row outside them.
void refuse_each(const std::function<int()>& run, const std::vector<host_list*>& targets) {
  // The first run must succeed; its rows in the targets are then freed so that the live count
  // excludes them.
  ASSERT_EQ(run(), 0);
  for (host_list* l : targets) ASSERT_EQ(slclear(l, SL_CLEAR_FREE, nullptr), SL_OK);
  const int64_t live = zok_list_live();
  // Each k refuses the k-th list call. A refused run must return RSKG_LIST_FAILED, leave every
  // target empty and free every list it made. The first success ends the loop and must come after
  // more than five calls.
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    ASSERT_LT(k, 300);
    zok_list_fail_next(k);
    const int rc = run();
    zok_list_fail_next(0);
    if (rc == 0) {
      EXPECT_GT(k, 5);
      break;
    }
    ASSERT_EQ(rc, RSKG_LIST_FAILED);
    for (host_list* l : targets) EXPECT_EQ(l->count, 0);
    EXPECT_EQ(zok_list_live(), live);
  }
}

TEST_F(Densities, RefusedListsClearTheLists) {
  // Each densities routine is run against the lists it fills: COORDS; STATS with LIMITS; VLIST
  // with HLIST.
  refuse_each([&] { double scale = 0; return mbynavg_d(nullptr, s_->nav[0], simdens_, s_->coords, &scale); },
              {s_->coords});
  refuse_each([&] {
    char type = 0;
    return mbynavg_s(nullptr, s_->nav[1], simstat_, s_->stats, s_->limits, &type, 1e6, &s_->simpart_label);
  }, {s_->stats, s_->limits});
  refuse_each([&] { return mbynavg_h(nullptr, s_->nav[2], simrfim_, s_->vlist, s_->hlist); }, {s_->vlist, s_->hlist});
}

TEST_F(OverTime, RefusedListsClearTheLists) {
  // The over-time statistics fill COORDS and STATS, and the importance routine fills HLIST.
  refuse_each([&] {
    double scale = 0;
    char type = 0;
    return mbynavg_stat(nullptr, s_->nav[1], simstat_, s_->coords, s_->stats, &s_->simpart, &s_->simpart_label,
                        &type, &scale);
  }, {s_->coords, s_->stats});
  refuse_each([&] {
    double hmax = 0;
    int64_t nh = 0;
    char type = 0;
    return mbynavg_sens(nullptr, s_->nav[2], simrfim_, &s_->simpart, &type, s_->hlist, &nh, &hmax);
  }, {s_->hlist});
  // With a varstring, a refused list stops the refresh (-1) in a routine or
  // in the frames' formats, or fails the display items (-999): message
  // 7019 either way.
  int stopped = 0, items = 0;
  // Whole refreshes with the k-th list call refused: each failure shows 7019 and is either
  // RSKG_STOPPED or RSKG_LIST_FAILED; any other status fails the test.
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    ASSERT_LT(k, 300);
    zok_list_fail_next(k);
    const int rc = mbynavg(nullptr, s_, &msg_);
    zok_list_fail_next(0);
    if (rc == 0) break;
    EXPECT_EQ(said(), msg(7019));
    if (rc == RSKG_STOPPED) ++stopped;
    else if (rc == RSKG_LIST_FAILED) ++items;
    else ADD_FAILURE() << rc;
  }
  // Refusals inside a routine or the frames' formats must stop more than ten refreshes, and at
  // least one refusal must fail the display items.
  EXPECT_GT(stopped, 10);
  EXPECT_GT(items, 0);
}

}  // namespace
