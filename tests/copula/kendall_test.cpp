// The rank-correlation engine: tau-b, its p-value, Spearman's rho and
// Hoeffding's D against the exact reference tables of
// tests/oracles/kendall_reference.py, tau-b and Kendall's S against O(n^2)
// pair counts, rho and D against their O(n^2) definitions, small worked
// cases, closed forms at n = 10^6 and 2^21, the two-column entry on every
// shape of data against the general engine, and bad input.
#include "copula/kendall.h"

#include <gtest/gtest.h>

#include "common/reference_csv.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zok/host.h"

namespace {

double dot() {
  const uint64_t bits = 0xFFFFFE0000000000ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The special missing value .A.
double special_missing() {
  const uint64_t bits = 0xFFFFFD0000000000ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

constexpr double kUntouched = 12345.0;

// Every array of a context for nvar columns of n observations, all switches
// on, pairwise counts kept, medians wanted for every variable.
struct Engine {
  int64_t n;
  std::vector<std::vector<double>> cols, ords;
  std::vector<const double*> colp;
  std::vector<double*> ordp;
  std::vector<double> sort, px, py, cxo, cyo, ccn, cbf, rx, ry, pcr, med, rho, tau, d, p;
  std::vector<int64_t> counts, pc;
  std::vector<int32_t> done, map;
  kendall_context ctx{};

  Engine(std::vector<std::vector<double>> columns, int64_t pairs)
      : n(columns.empty() ? 0 : static_cast<int64_t>(columns[0].size())), cols(std::move(columns)) {
    const size_t nv = cols.size(), un = static_cast<size_t>(n);
    ords.assign(nv, std::vector<double>(un));
    for (size_t v = 0; v < nv; ++v) {
      colp.push_back(cols[v].data());
      ordp.push_back(ords[v].data());
    }
    sort.resize(2 * un);
    for (auto* a : {&px, &py, &cxo, &cyo, &ccn, &cbf, &rx, &ry}) a->resize(un);
    for (auto* a : {&pcr, &rho, &tau, &d, &p}) a->assign(static_cast<size_t>(pairs), kUntouched);
    pc.assign(static_cast<size_t>(pairs), -7);
    med.assign(nv, kUntouched);
    counts.assign(nv, -1);
    done.assign(nv, 0);
    for (size_t v = 0; v < nv; ++v) map.push_back(static_cast<int32_t>(v));
    ctx.nvar = static_cast<int32_t>(nv);
    ctx.want_spearman = ctx.want_tau = ctx.want_hoeffding = 1;
    ctx.pair_count = pc.data();
    ctx.pair_count_real = pcr.data();
    ctx.sort_area = sort.data();
    ctx.columns = colp.data();
    ctx.orders = ordp.data();
    ctx.pair_x = px.data();
    ctx.pair_y = py.data();
    ctx.counts = counts.data();
    ctx.median_done = done.data();
    ctx.con_xorder = cxo.data();
    ctx.con_yorder = cyo.data();
    ctx.con_counts = ccn.data();
    ctx.con_buffer = cbf.data();
    ctx.rank_x = rx.data();
    ctx.rank_y = ry.data();
    ctx.spearman = rho.data();
    ctx.tau = tau.data();
    ctx.hoeffding = d.data();
    ctx.p_value = p.data();
    ctx.keep_counts = 1;
    ctx.var_map = map.data();
    ctx.medians = med.data();
  }
};

// tau-b through the two-column entry, with work arrays of exactly the
// sizes its interface states.
double kendall_tau(const std::vector<double>& x, const std::vector<double>& y, int32_t* rc = nullptr) {
  const size_t n = x.size();
  std::vector<double> data(x);
  data.insert(data.end(), y.begin(), y.end());
  std::vector<double> w1(2 * n), w2(2 * n), w3(2);
  double tau = kUntouched;
  const int32_t r = KendallTau(data.data(), 2, static_cast<int64_t>(n), &tau, w1.data(), w2.data(),
                               w3.data());
  if (rc) *rc = r;
  return tau;
}

// ---- the reference tables ------------------------------------------------

double cell_value(const std::string& s) { return s == "." ? dot() : std::strtod(s.c_str(), nullptr); }

struct RefStat {
  std::string c, stat;
  int i, j;
  double value;
};

const std::map<std::string, std::vector<std::vector<double>>>& ref_data() {
  static const auto data = [] {
    std::map<std::string, std::vector<std::vector<double>>> m;
    for (const auto& r : reference_records("kendall_data.csv")) {
      auto& cols = m[r.at(0)];
      cols.resize(3);
      for (int v = 0; v < 3; ++v) cols[v].push_back(cell_value(r.at(1 + v)));
    }
    return m;
  }();
  return data;
}

const std::vector<RefStat>& ref_stats() {
  static const auto stats = [] {
    std::vector<RefStat> s;
    for (const auto& r : reference_records("kendall_stats.csv"))
      s.push_back({r.at(0), r.at(1), std::atoi(r.at(2).c_str()), std::atoi(r.at(3).c_str()),
                   cell_value(r.at(4))});
    return s;
  }();
  return stats;
}

// Tolerances: tau-b and rho are a handful of roundings from exact integer
// sums; D sums fifth powers of ranks; the p-value carries the relative error
// of erfc far in the tail.
void expect_stat(const std::string& stat, double got, double want, const std::string& where) {
  SCOPED_TRACE(where);
  if (host_is_missing(want)) {
    EXPECT_TRUE(host_is_missing(got)) << stat << " = " << got;
    return;
  }
  ASSERT_FALSE(host_is_missing(got)) << stat;
  if (stat == "tau" || stat == "rho")
    EXPECT_NEAR(got, want, 4e-15) << stat;
  else if (stat == "d")
    EXPECT_NEAR(got, want, 1e-13) << stat;
  else if (stat == "p")
    EXPECT_NEAR(got, want, 1e-12 * want + 1e-300) << stat;
  else
    EXPECT_EQ(got, want) << stat;
}

TEST(KendallEngine, ReferenceTablesLowerTriangle) {
  ASSERT_FALSE(ref_data().empty());
  ASSERT_FALSE(ref_stats().empty());
  int checked = 0;
  for (const auto& [name, cols] : ref_data()) {
    Engine e(cols, 6);
    ASSERT_EQ(cornr1(&e.ctx, e.n, 0), 0) << name;
    for (const RefStat& r : ref_stats()) {
      if (r.c != name) continue;
      ++checked;
      const std::string where = name + " " + r.stat + " " + std::to_string(r.i) + "," + std::to_string(r.j);
      const int slot = r.i * (r.i + 1) / 2 + r.j;
      if (r.stat == "median") {
        expect_stat("median", e.med[r.i], r.value, where);
      } else if (r.stat == "count") {
        EXPECT_EQ(e.pc[slot], static_cast<int64_t>(r.value)) << where;
        EXPECT_EQ(e.pcr[slot], r.value) << where;
      } else {
        const double got = r.stat == "tau" ? e.tau[slot]
                           : r.stat == "p" ? e.p[slot]
                           : r.stat == "rho" ? e.rho[slot]
                                             : e.d[slot];
        expect_stat(r.stat, got, r.value, where);
      }
    }
  }
  EXPECT_EQ(checked, static_cast<int>(ref_stats().size()));
}

// The "with" layout: slot k of var v and with w is the pair (v, var_count + w).
TEST(KendallEngine, ReferenceTablesWithLists) {
  struct Layout {
    int var_count, with_count;
  };
  ASSERT_FALSE(ref_data().empty());
  int checked = 0;
  for (const Layout lay : {Layout{1, 2}, Layout{2, 1}, Layout{1, 1}}) {
    for (const auto& [name, cols] : ref_data()) {
      Engine e(cols, lay.var_count * lay.with_count);
      e.ctx.var_count = lay.var_count;
      e.ctx.with_count = lay.with_count;
      ASSERT_EQ(cornr1(&e.ctx, e.n, 1), 0);
      int slot = 0;
      for (int v = 0; v < lay.var_count; ++v)
        for (int w = 0; w < lay.with_count; ++w, ++slot) {
          const int u = lay.var_count + w;  // u > v: the table lists (u, v)
          for (const RefStat& r : ref_stats()) {
            if (r.c != name || r.i != u || r.j != v) continue;
            ++checked;
            const std::string where = name + " with " + std::to_string(v) + "," + std::to_string(u);
            if (r.stat == "count") {
              EXPECT_EQ(e.pc[slot], static_cast<int64_t>(r.value)) << where;
            }
            if (r.stat == "tau") expect_stat("tau", e.tau[slot], r.value, where);
            if (r.stat == "p") expect_stat("p", e.p[slot], r.value, where);
            if (r.stat == "rho") expect_stat("rho", e.rho[slot], r.value, where);
            if (r.stat == "d") expect_stat("d", e.d[slot], r.value, where);
          }
        }
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(KendallTau, ReferenceTablesEveryPair) {
  int checked = 0;
  for (const auto& [name, cols] : ref_data())
    for (const RefStat& r : ref_stats()) {
      if (r.c != name || r.stat != "tau" || r.i == r.j) continue;
      ++checked;
      int32_t rc = -1;
      const double tau = kendall_tau(cols[r.j], cols[r.i], &rc);
      EXPECT_EQ(rc, 0);
      expect_stat("tau", tau, r.value, name + " KendallTau " + std::to_string(r.i) + "," + std::to_string(r.j));
    }
  EXPECT_GT(checked, 0);
}

// ---- O(n^2) references ---------------------------------------------------

// phi(a, b): 1, 1/2, 0 for a <, =, > b.
double phi(double a, double b) { return a < b ? 1.0 : a == b ? 0.5 : 0.0; }

struct PairCounts {
  int64_t concordant = 0, discordant = 0, pairs = 0, tied_x = 0, tied_y = 0;
};

PairCounts count_pairs(const std::vector<double>& x, const std::vector<double>& y) {
  PairCounts c;
  const size_t n = x.size();
  for (size_t a = 0; a < n; ++a) {
    const double xa = x[a], ya = y[a];
    for (size_t b = a + 1; b < n; ++b) {
      ++c.pairs;
      // Signs by comparison: differences of infinities or subnormal
      // numbers would lose them.
      const double xb = x[b], yb = y[b];
      const int sx = (xa > xb) - (xa < xb), sy = (ya > yb) - (ya < yb);
      if (sx == 0) ++c.tied_x;
      if (sy == 0) ++c.tied_y;
      if (sx * sy > 0) ++c.concordant;
      if (sx * sy < 0) ++c.discordant;
    }
  }
  return c;
}

double tau_b_of(const PairCounts& c) {
  const int64_t ux = c.pairs - c.tied_x, uy = c.pairs - c.tied_y;
  if (c.pairs == 0 || ux == 0 || uy == 0) return dot();
  return static_cast<double>(c.concordant - c.discordant) /
         std::sqrt(static_cast<double>(ux) * static_cast<double>(uy));
}

// Integer values from `levels` levels (levels 0: continuous, no ties).
std::vector<double> draw(size_t n, int levels, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> l(0, std::max(levels - 1, 0));
  std::vector<double> v(n);
  for (double& e : v) e = levels ? l(gen) : u(gen);
  return v;
}

TEST(KendallTau, AgainstQuadraticPairCounts) {
  std::mt19937_64 gen(7);
  for (size_t n : {2, 3, 10, 101, 1000, 10000}) {
    for (int levels : {0, 3, 50}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " levels " << levels);
      const std::vector<double> x = draw(n, levels, gen);
      std::vector<double> y = draw(n, levels, gen);
      // A dependent second variable half the time.
      if (levels != 3)
        for (size_t i = 0; i < n; ++i) y[i] = std::floor(x[i] * 0.7 + y[i] * 0.5);
      const double want = tau_b_of(count_pairs(x, y));
      const double got = kendall_tau(x, y);
      if (host_is_missing(want)) {
        EXPECT_TRUE(host_is_missing(got));
      } else {
        EXPECT_NEAR(got, want, 4e-15);
      }
    }
  }
}

// Midranks and bivariate ranks over complete pairs by their definitions.
struct DirectRanks {
  std::vector<double> R, S, Q;
};

DirectRanks direct_ranks(const std::vector<double>& x, const std::vector<double>& y) {
  const size_t g = x.size();
  DirectRanks d{std::vector<double>(g, 1), std::vector<double>(g, 1), std::vector<double>(g, 1)};
  for (size_t i = 0; i < g; ++i)
    for (size_t j = 0; j < g; ++j) {
      if (j == i) continue;
      d.R[i] += phi(x[j], x[i]);
      d.S[i] += phi(y[j], y[i]);
      d.Q[i] += phi(x[j], x[i]) * phi(y[j], y[i]);
    }
  return d;
}

double pearson(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= n, mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

// Hoeffding (1948) D from ranks, as Hollander and Wolfe (1973) write it.
double hoeffding(const DirectRanks& r) {
  const double g = static_cast<double>(r.Q.size());
  double d1 = 0, d2 = 0, d3 = 0;
  for (size_t i = 0; i < r.Q.size(); ++i) {
    d1 += (r.Q[i] - 1) * (r.Q[i] - 2);
    d2 += (r.R[i] - 1) * (r.R[i] - 2) * (r.S[i] - 1) * (r.S[i] - 2);
    d3 += (r.R[i] - 2) * (r.S[i] - 2) * (r.Q[i] - 1);
  }
  return 30 * ((g - 2) * (g - 3) * d1 + d2 - 2 * (g - 2) * d3) /
         (g * (g - 1) * (g - 2) * (g - 3) * (g - 4));
}

TEST(KendallEngine, SpearmanHoeffdingAndSAgainstDefinitions) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(0, 1);
  for (size_t n : {6, 40, 333, 2000}) {
    for (int levels : {0, 4, 30}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " levels " << levels);
      std::vector<double> x = draw(n, levels, gen), y = draw(n, levels, gen);
      for (size_t i = 0; i < n; ++i) y[i] = levels ? std::fmod(y[i] + x[i], levels + 3.0) : y[i] + x[i];
      // A few missing values in each column.
      for (size_t i = 0; i < n; ++i) {
        if (u(gen) < 0.05) x[i] = dot();
        if (u(gen) < 0.05) y[i] = dot();
      }
      std::vector<double> cx, cy;
      for (size_t i = 0; i < n; ++i)
        if (!host_is_missing(x[i]) && !host_is_missing(y[i])) cx.push_back(x[i]), cy.push_back(y[i]);
      const DirectRanks r = direct_ranks(cx, cy);
      const PairCounts pc = count_pairs(cx, cy);

      Engine e({x, y}, 3);
      ASSERT_EQ(cornr1(&e.ctx, e.n, 0), 0);
      EXPECT_EQ(e.pc[1], static_cast<int64_t>(cx.size()));
      const double tau = tau_b_of(pc);
      ASSERT_FALSE(host_is_missing(tau));  // the draws leave neither variable tied out
      EXPECT_NEAR(e.tau[1], tau, 4e-15);
      EXPECT_NEAR(e.rho[1], pearson(r.R, r.S), 1e-13);
      if (cx.size() >= 5) {
        EXPECT_NEAR(e.d[1], hoeffding(r), 1e-12);
      } else {
        EXPECT_TRUE(host_is_missing(e.d[1]));
      }

      // cornken on the midranks in observation order (not the engine's
      // sorted order): S exactly, and the bivariate ranks exactly.
      const int64_t g = static_cast<int64_t>(cx.size());
      double s = 0, dd = 0;
      cornken(&e.ctx, r.R.data(), r.S.data(), g, &s, &dd);
      EXPECT_EQ(s, static_cast<double>(pc.concordant - pc.discordant));
      for (int64_t i = 0; i < g; ++i) ASSERT_EQ(e.rx[i], r.Q[i]) << i;
      if (g >= 5) {
        EXPECT_NEAR(dd, hoeffding(r), 1e-12);
      }
    }
  }
}

// ---- small worked cases -------------------------------------------------

TEST(KendallEngine, SmallWorkedCases) {
  struct Case {
    std::vector<double> x, y;
    double s;                  // Kendall's S
    std::vector<double> q;     // bivariate ranks
    double tau;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, {1, 2, 3, 4}, 6, {1, 2, 3, 4}, 1.0},
      {{1, 2, 3, 4}, {4, 3, 2, 1}, -6, {1, 1, 1, 1}, -1.0},
      {{1, 1, 2, 3}, {1, 2, 2, 3}, 4, {1, 1.5, 2.5, 4}, 0.8},
      {{1, 1, 2, 3}, {1, 1, 2, 3}, 5, {1.25, 1.25, 3, 4}, 1.0},
  };
  for (const Case& c : cases) {
    const DirectRanks r = direct_ranks(c.x, c.y);
    Engine e({c.x, c.y}, 1);
    double s = 0, d = 0;
    cornken(&e.ctx, r.R.data(), r.S.data(), 4, &s, &d);
    EXPECT_EQ(s, c.s);
    EXPECT_TRUE(host_is_missing(d));  // D needs five pairs
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e.rx[i], c.q[i]) << i;
    EXPECT_DOUBLE_EQ(kendall_tau(c.x, c.y), c.tau);
  }
  // S = 6 with no ties: v = 4 * 3 * 13 / 18, p = erfc(6 / sqrt(2 v)).
  Engine e({{1, 2, 3, 4}, {1, 2, 3, 4}}, 1);
  e.ctx.var_count = e.ctx.with_count = 1;
  ASSERT_EQ(cornr1(&e.ctx, 4, 1), 0);
  EXPECT_NEAR(e.p[0], std::erfc(6 / std::sqrt(2 * 156.0 / 18)), 1e-15);
  EXPECT_NEAR(e.p[0], 0.0415, 5e-5);
}

TEST(KendallEngine, FewObservationsAndTiedOutVariables) {
  struct Case {
    std::vector<double> x, y;
    bool tau, p;  // which are defined
    double tau_value;
  };
  const std::vector<Case> cases = {
      {{5, 5, 5, 5, 5, 5}, {1, 2, 3, 4, 5, 6}, false, false, 0},
      {{1, 2, 3, 4, 5, 6}, {2, 2, 2, 2, 2, 2}, false, false, 0},
      {{1}, {2}, false, false, 0},
      {{1, 2}, {3, 4}, true, false, 1},
      {{1, 2}, {4, 3}, true, false, -1},
      {{1, 2, 3}, {3, 1, 2}, true, true, -1.0 / 3},
  };
  for (const Case& c : cases) {
    Engine e({c.x, c.y}, 1);
    e.ctx.var_count = e.ctx.with_count = 1;
    ASSERT_EQ(cornr1(&e.ctx, e.n, 1), 0);
    EXPECT_EQ(host_is_missing(e.tau[0]), !c.tau);
    EXPECT_EQ(host_is_missing(e.p[0]), !c.p);
    if (c.tau) {
      EXPECT_NEAR(e.tau[0], c.tau_value, 1e-15);
    }
    EXPECT_EQ(host_is_missing(e.rho[0]), !c.tau);  // rho is defined exactly where tau-b is
    // D needs five pairs and two variables that are not tied out.
    EXPECT_TRUE(host_is_missing(e.d[0]));
  }
}

// ---- large n: closed forms and exact counts ------------------------------

TEST(KendallTau, MillionObservationsClosedForms) {
  {
    const int64_t n = 100000;
    std::vector<double> x(n), y(n), rev(n);
    for (int64_t i = 0; i < n; ++i) {
      x[i] = static_cast<double>(i);
      y[i] = static_cast<double>(i) * 0.5 + 3;
      rev[i] = static_cast<double>(n - i);
    }
    EXPECT_NEAR(kendall_tau(x, y), 1.0, 1e-15);
    EXPECT_NEAR(kendall_tau(x, rev), -1.0, 1e-15);
  }
  // Two tied halves against a strictly increasing variable: S = (n/2)^2,
  // tau-b = sqrt(n / (2 (n - 1))), rho = sqrt(3) n / (2 sqrt(n^2 - 1)).
  const int64_t n = 1000000;
  const double dn = static_cast<double>(n);
  std::vector<double> x(n), half(n);
  for (int64_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i);
    half[i] = i < n / 2 ? 0 : 1;
  }
  EXPECT_NEAR(kendall_tau(half, x), std::sqrt(dn / (2 * (dn - 1))), 1e-14);
  Engine e({half, x}, 1);
  e.ctx.want_hoeffding = 0;
  e.ctx.var_count = e.ctx.with_count = 1;
  ASSERT_EQ(cornr1(&e.ctx, n, 1), 0);
  EXPECT_NEAR(e.rho[0], std::sqrt(3.0) * dn / (2 * std::sqrt(dn * dn - 1)), 1e-14);
  EXPECT_NEAR(e.tau[0], std::sqrt(dn / (2 * (dn - 1))), 1e-14);
  EXPECT_EQ(e.pc[0], n);
  EXPECT_EQ(e.med[0], 0.5);
  EXPECT_EQ(e.med[1], (dn / 2 - 1 + dn / 2) / 2);
  // Kendall's S far beyond 32 bits, exactly.
  std::vector<double> R(n), S(n);
  for (int64_t i = 0; i < n; ++i) {
    R[i] = i < n / 2 ? (dn / 2 + 1) / 2 : dn / 2 + (dn / 2 + 1) / 2;
    S[i] = static_cast<double>(i + 1);
  }
  double s = 0;
  cornken(&e.ctx, R.data(), S.data(), n, &s, nullptr);
  EXPECT_EQ(s, (dn / 2) * (dn / 2));
  cornken(&e.ctx, S.data(), S.data(), n, &s, nullptr);
  EXPECT_EQ(s, dn * (dn - 1) / 2);
}

// Long runs of tied x whose y alternates between the low and the high half
// (the arrangement that costs a power-of-two-gap Shell sort a quadratic
// number of moves): the result is the closed form above.
TEST(KendallTau, TiedRunsWithAlternatingY) {
  const int64_t n = 1 << 17, m = n / 2;
  std::vector<double> x(n), y(n);
  for (int64_t i = 0; i < n; ++i) {
    x[i] = i < m ? 0 : 1;
    const int64_t k = i < m ? i : i - m;
    y[i] = static_cast<double>((k % 2 ? m / 2 + k / 2 : k / 2) + (i < m ? 0 : m));
  }
  const double dn = static_cast<double>(n);
  EXPECT_NEAR(kendall_tau(x, y), std::sqrt(dn / (2 * (dn - 1))), 1e-14);
}

// ---- shapes of data ---------------------------------------------------------

enum class Shape {
  kUniform, kNormal, kSkewedX, kSkewedY, kClustered, kInfinities, kPastLargest, kSubnormal,
  kBucketEdges, kSignedZeros, kTiesInX, kTiesInY, kTiesInBoth
};

// Observation i of n of a shape of data.
std::pair<double, double> observation(Shape shape, std::mt19937_64& g, size_t i, size_t n) {
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> z(0, 1);
  switch (shape) {
    case Shape::kUniform: {
      const double x = u(g);
      return {x, std::fmod(x + 0.4 * u(g), 1.0)};
    }
    case Shape::kNormal: {
      const double x = z(g);
      return {x, -0.7 * x + z(g)};
    }
    case Shape::kSkewedX: {
      const double x = z(g);
      return {std::exp(4 * x), x + z(g)};
    }
    case Shape::kSkewedY: {
      const double x = z(g);
      return {x, std::exp(4 * (x + z(g)))};
    }
    case Shape::kClustered: {
      const double x = i % 50 ? 1000 + 1e-9 * u(g) : 1e6 * u(g);
      return {x, x + 1e-9 * u(g)};
    }
    case Shape::kInfinities: {
      const double x = i % 97 == 3 ? -HUGE_VAL : i % 89 == 5 ? HUGE_VAL : z(g);
      return {x, std::isinf(x) ? x : x + z(g)};
    }
    case Shape::kPastLargest: {
      const double x = 1.7e308 * (2 * u(g) - 1);
      return {x, x * 1e-300 + u(g)};
    }
    case Shape::kSubnormal: {
      const double x = std::ldexp(u(g), -1060);
      return {x, std::ldexp(z(g), -1070) + x};
    }
    case Shape::kBucketEdges: {
      // Multiples of 1/n from 0 to 1, one bucket width apart with n pairs.
      const double x = i < 2 ? static_cast<double>(i) : std::floor(u(g) * (n + 1)) / n;
      return {x, std::floor((x + u(g)) * 700) / 2100 - 0.25};
    }
    case Shape::kSignedZeros: {
      const double v = std::floor(3 * u(g)) - 1;
      const double x = v == 0 && u(g) < 0.5 ? -0.0 : v;
      return {x, u(g) < 0.3 ? (u(g) < 0.5 ? -0.0 : 0.0) : x + u(g)};
    }
    case Shape::kTiesInX: {
      const double x = std::floor(u(g) * 7);
      return {x, x + u(g)};
    }
    case Shape::kTiesInY: {
      const double x = u(g);
      return {x, std::floor((x + u(g)) * 4)};
    }
    case Shape::kTiesInBoth: {
      const double x = std::floor(u(g) * 5);
      return {x, std::floor(u(g) * 3) + (x > 2)};
    }
  }
  return {0, 0};
}

// The two-column entry sorts by distributing the values over their range
// and falls back on radix sorts of order-preserving keys when the values
// crowd into few buckets (heavy tails, a cluster with outliers: the sort by
// x gives up after the sort by y is done, or the sort by y gives up) or the
// range cannot be cut into buckets (infinite, past the largest number, or
// so narrow that the bucket scale overflows).  Ties must cost the
// distribution sorts nothing and equal values share a bucket wherever
// rounding puts them on a bucket edge.  Every shape gives the general
// engine's tau-b to the last bit, with and without missing values, and the
// O(n^2) pair count's within rounding, below and above the size from which
// the fallback sorts are radix sorts.
TEST(KendallTau, EveryShapeOfDataAgreesWithTheEngineAndPairCounts) {
  const std::vector<std::pair<Shape, const char*>> shapes = {
      {Shape::kUniform, "uniform"},
      {Shape::kNormal, "normal, negative values"},
      {Shape::kSkewedX, "skewed x"},
      {Shape::kSkewedY, "skewed y"},
      {Shape::kClustered, "clustered with outliers"},
      {Shape::kInfinities, "infinities"},
      {Shape::kPastLargest, "range past the largest number"},
      {Shape::kSubnormal, "subnormal range"},
      {Shape::kBucketEdges, "ties on bucket edges"},
      {Shape::kSignedZeros, "signed zeros"},
      {Shape::kTiesInX, "ties in x only"},
      {Shape::kTiesInY, "ties in y only"},
      {Shape::kTiesInBoth, "ties in both"},
  };
  std::mt19937_64 gen(29);
  for (const auto& [shape, name] : shapes)
    for (size_t n : {700, 2400})
      for (const bool holes : {false, true}) {
        SCOPED_TRACE(testing::Message() << name << ", n " << n << (holes ? ", holes" : ""));
        std::vector<double> x(n), y(n), cx, cy;
        for (size_t i = 0; i < n; ++i) {
          std::tie(x[i], y[i]) = observation(shape, gen, i, n);
          if (holes && i % 17 == 4) x[i] = dot();
          if (holes && i % 23 == 9) y[i] = special_missing();
          if (!host_is_missing(x[i]) && !host_is_missing(y[i])) cx.push_back(x[i]), cy.push_back(y[i]);
        }
        int32_t rc = -1;
        const double tau = kendall_tau(x, y, &rc);
        EXPECT_EQ(rc, 0);
        Engine e({x, y}, 1);
        e.ctx.want_spearman = e.ctx.want_hoeffding = 0;
        e.ctx.var_count = e.ctx.with_count = 1;
        ASSERT_EQ(cornr1(&e.ctx, e.n, 1), 0);
        ASSERT_FALSE(host_is_missing(tau));
        EXPECT_EQ(std::bit_cast<uint64_t>(tau), std::bit_cast<uint64_t>(e.tau[0]))
            << tau << " engine " << e.tau[0];
        if (!holes) {
          EXPECT_NEAR(tau, tau_b_of(count_pairs(cx, cy)), 4e-15);
        }
      }
}

// Columns sorted once give every pair the tau-b of the two-column entry, to
// the last bit: three columns of each shape (the third a tied, reversed or
// shuffled copy of the first), below and above the size from which the
// columns take radix sorts, both ways round; a column of one value has no
// tau-b.
TEST(KendallTau, SortedColumnsGiveTheTwoColumnEntrysTau) {
  const Shape shapes[] = {Shape::kUniform,    Shape::kNormal,      Shape::kSkewedX,
                          Shape::kClustered,  Shape::kInfinities,  Shape::kSubnormal,
                          Shape::kBucketEdges, Shape::kSignedZeros, Shape::kTiesInX,
                          Shape::kTiesInY,    Shape::kTiesInBoth};
  std::mt19937_64 gen(31);
  for (const Shape shape : shapes)
    for (size_t n : {2, 5, 700, 2400, 30000}) {
      SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(shape) << ", n " << n);
      std::vector<std::vector<double>> cols(3, std::vector<double>(n));
      for (size_t i = 0; i < n; ++i) {
        std::tie(cols[0][i], cols[1][i]) = observation(shape, gen, i, n);
        cols[2][i] = i % 3 == 0 ? std::floor(cols[0][i]) : i % 3 == 1 ? -cols[0][i] : cols[1][n - 1 - i];
      }
      std::vector<std::vector<uint32_t>> order(3, std::vector<uint32_t>(n)), rank = order,
                                                 sorted = order;
      std::vector<kendall_column> c(3);
      std::vector<uint64_t> keys(n), table(n / 2 + 1);
      std::vector<uint32_t> scratch(n), seq(n);
      for (int v = 0; v < 3; ++v) {
        c[v] = {order[v].data(), rank[v].data(), sorted[v].data(), 0, 0, 0.0};
        ASSERT_TRUE(kendall_sort_column(cols[v].data(), static_cast<int64_t>(n), &c[v], keys.data(),
                                        scratch.data()));
      }
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
          if (a == b) continue;
          const double want = kendall_tau(cols[a], cols[b]);
          const double got = kendall_tau_sorted(c[a], c[b], static_cast<int64_t>(n), seq.data(),
                                                table.data());
          EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
              << a << " " << b << ": " << got << " two-column " << want;
        }
    }
  // One value throughout, and a NaN.
  std::vector<double> same(10, 2.5), nan(10, 1.0);
  nan[4] = std::nan("");
  std::vector<uint32_t> o(10), r(10), sr(10), scratch(10), seq(10);
  std::vector<uint64_t> keys(10), table(6);
  kendall_column flat{o.data(), r.data(), sr.data(), 0, 0, 0.0};
  ASSERT_TRUE(kendall_sort_column(same.data(), 10, &flat, keys.data(), scratch.data()));
  EXPECT_EQ(flat.ranks, 1u);
  EXPECT_TRUE(host_is_missing(kendall_tau_sorted(flat, flat, 10, seq.data(), table.data())));
  kendall_column bad{o.data(), r.data(), sr.data(), 0, 0, 0.0};
  EXPECT_FALSE(kendall_sort_column(nan.data(), 10, &bad, keys.data(), scratch.data()));
}

// From 2^21 complete pairs on, the inversion count takes one bit a pass.
// x = 0, 1, ..., n - 1 with n = 2^21 against y swapping neighbours (n/2
// discordant pairs), swapping halves ((n/2)^2) and reversing (all).
TEST(KendallTau, TwoToThe21PairsClosedForms) {
  const int64_t n = int64_t{1} << 21;
  const double dn = static_cast<double>(n), pairs = dn * (dn - 1) / 2;
  std::vector<double> x(n), neighbours(n), halves(n), reversed(n);
  for (int64_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i);
    neighbours[i] = static_cast<double>(i ^ 1);
    halves[i] = static_cast<double>(i ^ (n / 2));
    reversed[i] = static_cast<double>(n - i) * 0.25;
  }
  EXPECT_NEAR(kendall_tau(x, neighbours), (pairs - dn) / pairs, 1e-15);
  EXPECT_NEAR(kendall_tau(x, halves), (pairs - dn * dn / 2) / pairs, 1e-15);
  EXPECT_NEAR(kendall_tau(reversed, x), -1.0, 1e-15);
}

// ---- missing values and bad input ----------------------------------------

TEST(KendallTau, MissingValuesLeaveOutTheirObservations) {
  std::mt19937_64 gen(3);
  std::vector<double> x = draw(300, 12, gen), y = draw(300, 12, gen);
  for (size_t i = 0; i < x.size(); ++i) y[i] += x[i];
  std::vector<double> cx, cy;
  for (size_t i = 0; i < x.size(); ++i) {
    if (i % 7 == 3) x[i] = dot();
    if (i % 11 == 5) y[i] = special_missing();
    if (!host_is_missing(x[i]) && !host_is_missing(y[i])) cx.push_back(x[i]), cy.push_back(y[i]);
  }
  EXPECT_NEAR(kendall_tau(x, y), tau_b_of(count_pairs(cx, cy)), 4e-15);
}

TEST(KendallTau, NaNAndBadArguments) {
  std::vector<double> x = {1, 2, 3, 4}, y = {1, 3, 2, NAN};
  int32_t rc = -1;
  EXPECT_TRUE(host_is_missing(kendall_tau(x, y, &rc)));  // a NaN is not a value to rank
  EXPECT_EQ(rc, 0);

  std::vector<double> data = {1, 2, 3, 3, 2, 1}, w1(12), w2(24), w3(6);
  double tau = kUntouched;
  EXPECT_EQ(KendallTau(data.data(), 2, 0, &tau, w1.data(), w2.data(), w3.data()), 0);
  EXPECT_TRUE(host_is_missing(tau));
  tau = kUntouched;
  EXPECT_EQ(KendallTau(nullptr, 2, 3, &tau, w1.data(), w2.data(), w3.data()), 1);
  EXPECT_TRUE(host_is_missing(tau));
  tau = kUntouched;
  EXPECT_EQ(KendallTau(data.data(), 2, -3, &tau, w1.data(), w2.data(), w3.data()), 1);
  EXPECT_TRUE(host_is_missing(tau));
  EXPECT_EQ(KendallTau(data.data(), 2, 3, &tau, w1.data(), nullptr, w3.data()), 1);
  EXPECT_EQ(KendallTau(data.data(), 2, 3, nullptr, w1.data(), w2.data(), w3.data()), 1);
  EXPECT_EQ(KendallTau(data.data(), 2, 3, &tau, w1.data(), w2.data(), w3.data()), 0);
  EXPECT_DOUBLE_EQ(tau, -1.0);
}

TEST(KendallEngine, BadContexts) {
  Engine e({{1, 2, 3}, {3, 2, 1}}, 3);
  e.ctx.var_count = 2;
  e.ctx.with_count = 1;  // 3 variables named, 2 exist
  EXPECT_EQ(cornr1(&e.ctx, 3, 1), 1);
  EXPECT_EQ(e.tau[0], kUntouched);
  EXPECT_EQ(cornr1(&e.ctx, -1, 0), 1);
  EXPECT_EQ(cornr1(nullptr, 3, 0), 1);
  e.ctx.rank_y = nullptr;
  EXPECT_EQ(cornr1(&e.ctx, 3, 0), 1);

  Engine f({{1, 2, 3}, {3, 2, 1}}, 3);
  const int32_t start = 1, first = 0, last = 1;  // variables 1 and 2: 2 does not exist
  EXPECT_EQ(corrrnk(&f.ctx, 1, &start, &first, &last, 3), 1);
}

// ---- switches, counts, medians --------------------------------------------

TEST(KendallEngine, SwitchesCountsAndMedians) {
  Engine e({{4, 1, dot(), 3, 2}, {1, 2, 3, 4, 5}, {dot(), dot(), dot(), dot(), dot()}}, 6);
  e.ctx.want_spearman = e.ctx.want_hoeffding = 0;
  e.ctx.keep_counts = 0;
  e.map[1] = 0;    // variable 1's median is not wanted
  e.done[2] = 1;   // variable 2's is already done
  ASSERT_EQ(cornr1(&e.ctx, 5, 0), 0);
  for (int s = 0; s < 6; ++s) {
    EXPECT_EQ(e.rho[s], kUntouched);
    EXPECT_EQ(e.d[s], kUntouched);
    EXPECT_EQ(e.pc[s], -7);
  }
  EXPECT_EQ(e.counts[0], 4);
  EXPECT_EQ(e.counts[1], 5);
  EXPECT_EQ(e.counts[2], 0);
  EXPECT_EQ(e.med[0], 2.5);  // 1, 2, 3, 4
  EXPECT_EQ(e.med[1], kUntouched);
  EXPECT_EQ(e.med[2], kUntouched);
  EXPECT_EQ(e.done[0], 1);
  // x = (4, 1, 3, 2) against y = (1, 2, 4, 5): S = -2 of 6 pairs.
  EXPECT_NEAR(e.tau[1], -2.0 / 6, 1e-15);
  // Every pair with the empty variable: missing statistics.
  for (int s : {3, 4, 5}) {
    EXPECT_TRUE(host_is_missing(e.tau[s]));
    EXPECT_TRUE(host_is_missing(e.p[s]));
  }

  Engine f({{7, 1, 5}}, 1);
  f.ctx.no_medians = 1;
  ASSERT_EQ(cornr1(&f.ctx, 3, 0), 0);
  EXPECT_EQ(f.med[0], kUntouched);
  Engine g({{7, 1, 5}}, 1);
  ASSERT_EQ(cornr1(&g.ctx, 3, 0), 0);
  EXPECT_EQ(g.med[0], 5);
}

TEST(KendallEngine, Corrsq) {
  // x = (1, 2, 4), y = (1, 3, 2): centred sums 14/3, 2 and 1.
  EXPECT_DOUBLE_EQ(corrsq(3, 7, 6, 21, 14, 15), std::sqrt(3.0 / 28));
  EXPECT_TRUE(host_is_missing(corrsq(1, 0, 0, 1, 1, 1)));
  EXPECT_TRUE(host_is_missing(corrsq(3, 0, 0, 0, 1, 0.5)));         // no spread in x
  EXPECT_TRUE(host_is_missing(corrsq(3, 0, 0, 1, -1, 0.5)));
  EXPECT_TRUE(host_is_missing(corrsq(2, 2e8, 1, 2e16, 1.5, 1)));  // spread lost to rounding
  EXPECT_EQ(corrsq(2, 1, 1, 1.5, 1.5, 0.5 + 1e-14), 0.0);  // a negligible cross sum
  EXPECT_EQ(corrsq(5, 0, 0, 1, 1, 1e-300), 0.0);          // a negligible result
  EXPECT_DOUBLE_EQ(corrsq(5, 0, 0, 4, 9, -3), -0.5);
}

}  // namespace
