// Drawing from copulas: the law of the draws (Kendall's tau against the
// family's closed form, uniform margins, the correlation of normal and t
// scores), the fixed random streams (draws rebuilt here from generators each
// seeded with the statement's seed s plus a fixed offset for its stream: s
// for the normal copula and the conditional Clayton and Frank methods; s+1
// and s+2 for t and the Clayton frailty method; s+1, s+2 and s+3 for the
// Gumbel and Frank frailty methods), reproducibility, the COR= reader and
// every refusal.
#include <gsl/gsl_sf_debye.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "common/reference_csv.h"
#include "copula/kendall.h"
#include "copula/procedure.h"
#include "copula/simulate.h"
#include "numeric/normal.h"
#include "runtime/startup.h"
#include "statlib/incomplete_beta.h"
#include "statlib/noncentral_t.h"
#include "zok/dataset.h"
#include "zok/log.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int64_t kDraws = 100000;

// ---- log capture --------------------------------------------------------
std::vector<std::string>* g_lines = nullptr;
void sink(void*, int dest, const char* line, int len) {
  if (g_lines && dest == XP_LOG) g_lines->emplace_back(line, static_cast<size_t>(len));
}

struct log_capture {
  std::vector<std::string> lines;
  log_capture() {
    g_lines = &lines;
    zok_out_sink(sink, nullptr);
  }
  ~log_capture() {
    zok_out_sink(nullptr, nullptr);
    g_lines = nullptr;
  }
  // True when a line holds the catalogue text of (671, number) formatted
  // with the statement's name and the further inserts.
  template <class... More>
  bool has(int number, const char* name, More... more) const {
    char buf[512];
    int n = xpmstr(buf, sizeof buf, 671, number, static_cast<int>(std::strlen(name)), name, more...);
    std::string want(buf, static_cast<size_t>(n));
    if (want.empty()) return false;
    // A long message wraps: its first line is the start of the text.
    for (const auto& l : lines)
      if (l.size() >= std::min<size_t>(want.size(), 40) && want.compare(0, l.size(), l) == 0)
        return true;
    return false;
  }
};

// ---- a SIMULATE record with its control record ----------------------------
struct sim_env {
  std::unique_ptr<copula_control> control = std::make_unique<copula_control>();
  std::vector<copula_name_node> nodes;
  std::vector<std::string> names;
  std::vector<void*> items;
  copula_sim_record sim{};
  copula_fit_record fit{};
  double parameter = 0;
  std::vector<double> correlation;
  double fit_value = 0;
  char name[8] = "SIM1";

  explicit sim_env(int32_t d) {
    qk_pool_params params{};
    control->step_pool =
        Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "PROC COPULA");
    names.resize(static_cast<size_t>(d));
    nodes.resize(static_cast<size_t>(d));
    for (int32_t i = 0; i < d; ++i) {
      names[static_cast<size_t>(i)] = "X" + std::to_string(i + 1);
      copula_name_node& n = nodes[static_cast<size_t>(i)];
      n.name = names[static_cast<size_t>(i)].data();
      n.name_length = static_cast<int16_t>(names[static_cast<size_t>(i)].size());
      n.kind = COPULA_KIND_VARIABLE;
      items.push_back(&n);
    }
    control->var_list.count = d;
    control->var_list.capacity = d;
    control->var_list.items = items.data();
    control->var_count = d;
    sim.name = name;
    sim.name_length = 4;
    sim.control = control.get();
    sim.dimension = d;
    sim.method = 3;
    sim.margins = COPULA_UNIFORM;
    sim.parameter = &parameter;
  }
  ~sim_env() { control->step_pool->ops->destroy(control->step_pool); }

  void define(int32_t family, double theta, int64_t n, int64_t seed) {
    sim.family = family;
    parameter = theta;
    sim.draws = n;
    sim.seed = seed;
  }

  // Simulates from a FIT of the family whose first parameter is `value` and
  // whose correlation matrix is the packed `r` (NORMAL and T).
  void from_fit(int32_t family, double value, std::vector<double> r, int64_t n, int64_t seed) {
    fit.family = family;
    fit.tolerance = 1e-8;
    fit_value = value;
    if (family != COPULA_NORMAL) {
      fit.parameters.count = 1;
      fit.params.count = 1;
      fit.params.values = &fit_value;
    }
    correlation = std::move(r);
    fit.results.correlation = correlation.empty() ? nullptr : correlation.data();
    fit.results.dimension = static_cast<int32_t>(control->var_list.count);
    fit.results.fitted = 1;
    sim.from_fit = 1;
    sim.fit = &fit;
    sim.family = -1;  // taken from the FIT
    sim.parameter = nullptr;
    sim.draws = n;
    sim.seed = seed;
  }

  std::vector<double> draws() const {
    const double* u = sim.uniform_draws;
    return u ? std::vector<double>(u, u + sim.draws * sim.dimension) : std::vector<double>{};
  }
  std::vector<double> column(int j) const {
    std::vector<double> c(static_cast<size_t>(sim.draws));
    for (int64_t k = 0; k < sim.draws; ++k)
      c[static_cast<size_t>(k)] = sim.uniform_draws[k * sim.dimension + j];
    return c;
  }
};

std::vector<double> packed_equi(int32_t d, double rho) {
  std::vector<double> r;
  for (int32_t i = 0; i < d; ++i)
    for (int32_t j = 0; j <= i; ++j) r.push_back(i == j ? 1.0 : rho);
  return r;
}

// ---- statistics -----------------------------------------------------------
// Kendall's tau-b of two columns by the copula's own engine (Knight's
// O(n log n) count), with the work space it asks for: 2n doubles twice and
// two more, left uninitialised (it writes before it reads).
double kendall_tau(const std::vector<double>& x, const std::vector<double>& y) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::unique_ptr<double[]> data(new double[2 * x.size()]), w1(new double[2 * x.size()]),
      w2(new double[2 * x.size()]), w3(new double[2]);
  std::copy(x.begin(), x.end(), data.get());
  std::copy(y.begin(), y.end(), data.get() + n);
  double tau = 0;
  EXPECT_EQ(KendallTau(data.get(), 2, n, &tau, w1.get(), w2.get(), w3.get()), 0);
  return tau;
}

// Standard error of the sample tau as a U-statistic (Hoeffding 1948):
// 4/n times the variance of h_i = (concordant_i - discordant_i) / (n - 1),
// the per-observation concordance counted with a Fenwick tree.
double kendall_se(const std::vector<double>& x, const std::vector<double>& y) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<int64_t> by_y(static_cast<size_t>(n)), rank(static_cast<size_t>(n)),
      by_x(static_cast<size_t>(n));
  std::iota(by_y.begin(), by_y.end(), 0);
  std::sort(by_y.begin(), by_y.end(), [&](int64_t a, int64_t b) { return y[a] < y[b]; });
  for (int64_t r = 0; r < n; ++r) rank[static_cast<size_t>(by_y[static_cast<size_t>(r)])] = r;
  std::iota(by_x.begin(), by_x.end(), 0);
  std::sort(by_x.begin(), by_x.end(), [&](int64_t a, int64_t b) { return x[a] < x[b]; });
  std::vector<int64_t> tree(static_cast<size_t>(n + 1), 0);
  std::vector<double> h(static_cast<size_t>(n));
  for (int64_t pos = 0; pos < n; ++pos) {
    const int64_t i = by_x[static_cast<size_t>(pos)], r = rank[static_cast<size_t>(i)];
    int64_t below = 0;  // earlier in x and lower in y
    for (int64_t k = r; k > 0; k -= k & -k) below += tree[static_cast<size_t>(k)];
    for (int64_t k = r + 1; k <= n; k += k & -k) ++tree[static_cast<size_t>(k)];
    const int64_t above_later = (n - 1 - r) - (pos - below);
    const int64_t concordant = below + above_later;
    h[static_cast<size_t>(i)] = (2.0 * concordant - (n - 1)) / (n - 1);
  }
  double mean = std::accumulate(h.begin(), h.end(), 0.0) / n, ss = 0;
  for (double v : h) ss += (v - mean) * (v - mean);
  return std::sqrt(4.0 / n * ss / (n - 1));
}

// Kolmogorov-Smirnov distance of a sample from the uniform law.
double ks_uniform(std::vector<double> u) {
  std::sort(u.begin(), u.end());
  const double n = static_cast<double>(u.size());
  double d = 0;
  for (size_t i = 0; i < u.size(); ++i)
    d = std::max({d, (i + 1) / n - u[i], u[i] - i / n});
  return d;
}
// sqrt(n) D exceeds x with probability about 2 exp(-2 x^2); 1e-6 false alarms.
double ks_limit(double n) { return std::sqrt(std::log(2.0 / 1e-6) / 2.0) / std::sqrt(n); }

double pearson(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double mx = std::accumulate(x.begin(), x.end(), 0.0) / n;
  double my = std::accumulate(y.begin(), y.end(), 0.0) / n;
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxy / std::sqrt(sxx * syy);
}

// Kendall's tau of the families, in closed form.
double tau_elliptical(double rho) { return 2.0 / kPi * std::asin(rho); }
double tau_clayton(double theta) { return theta / (theta + 2.0); }
double tau_gumbel(double theta) { return 1.0 - 1.0 / theta; }
// 1 - 4/theta + 4 D1(theta)/theta with the Debye function D1; odd in theta.
double tau_frank(double theta) {
  double a = std::fabs(theta);
  double t = 1.0 - 4.0 / a + 4.0 * gsl_sf_debye_1(a) / a;
  return theta < 0 ? -t : t;
}

// ---- the law of the draws ---------------------------------------------------
struct law_case {
  const char* what;
  int32_t family;
  double parameter;  // DF for T, THETA for the Archimedean families
  int32_t d;
  int32_t method;
  double tau;        // each pair's Kendall's tau
};

TEST(CopulaSimulation, DrawsFollowTheFamilysDependence) {
  const law_case cases[] = {
      {"normal", COPULA_NORMAL, 0, 3, 3, tau_elliptical(0.5)},
      {"t", COPULA_T, 5, 3, 3, tau_elliptical(0.5)},
      {"Clayton, frailty", COPULA_CLAYTON, 2, 3, 3, tau_clayton(2)},
      {"Clayton, conditional", COPULA_CLAYTON, 2, 3, 0, tau_clayton(2)},
      {"Clayton, weak", COPULA_CLAYTON, 0.1, 3, 3, tau_clayton(0.1)},
      {"Gumbel", COPULA_GUMBEL, 2, 3, 3, tau_gumbel(2)},
      {"Gumbel, strong", COPULA_GUMBEL, 10, 3, 3, tau_gumbel(10)},
      {"Gumbel at 1 is independence", COPULA_GUMBEL, 1, 3, 3, 0},
      {"Frank, series search", COPULA_FRANK, 1, 3, 3, tau_frank(1)},
      {"Frank, mixture", COPULA_FRANK, 5, 3, 3, tau_frank(5)},
      {"Frank, large theta", COPULA_FRANK, 40, 3, 3, tau_frank(40)},
      {"Frank, two variables", COPULA_FRANK, 5, 2, 3, tau_frank(5)},
      {"Frank, two variables, negative", COPULA_FRANK, -5, 2, 3, tau_frank(-5)},
      {"Frank, two variables, large", COPULA_FRANK, 60, 2, 3, tau_frank(60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim_env e(c.d);
    if (c.family == COPULA_NORMAL || c.family == COPULA_T)
      e.from_fit(c.family, c.parameter, packed_equi(c.d, 0.5), kDraws, 12345);
    else
      e.define(c.family, c.parameter, kDraws, 12345);
    e.sim.method = c.method;
    ASSERT_EQ(copulasim(&e.sim), 0);
    for (int j = 0; j < c.d; ++j) {
      std::vector<double> u = e.column(j);
      EXPECT_LT(ks_uniform(u), ks_limit(kDraws)) << "column " << j;
      EXPECT_TRUE(std::all_of(u.begin(), u.end(), [](double v) { return v >= 0 && v <= 1; }));
    }
    for (int j = 1; j < c.d; ++j) {
      std::vector<double> x = e.column(j - 1), y = e.column(j);
      double tau = kendall_tau(x, y), se = kendall_se(x, y);
      EXPECT_NEAR(tau, c.tau, 4 * std::max(se, 1e-4)) << "pair " << j - 1 << "," << j;
    }
  }
}

TEST(CopulaSimulation, NormalAndTScoresHaveTheCorrelation) {
  const double rho = 0.6;
  {
    sim_env e(2);
    e.from_fit(COPULA_NORMAL, 0, packed_equi(2, rho), kDraws, 99);
    ASSERT_EQ(copulasim(&e.sim), 0);
    std::vector<double> x = e.column(0), y = e.column(1);
    for (double& v : x) v = zprobit(v);
    for (double& v : y) v = zprobit(v);
    // Standard error of Pearson's r for normal data: (1 - rho^2)/sqrt(n).
    EXPECT_NEAR(pearson(x, y), rho, 4 * (1 - rho * rho) / std::sqrt(kDraws));
  }
  {
    const double nu = 10;
    sim_env e(2);
    e.from_fit(COPULA_T, nu, packed_equi(2, rho), kDraws, 99);
    ASSERT_EQ(copulasim(&e.sim), 0);
    std::vector<double> x = e.column(0), y = e.column(1);
    for (double& v : x) ASSERT_EQ(zqt(&v, v, nu), 0);
    for (double& v : y) ASSERT_EQ(zqt(&v, v, nu), 0);
    // For the t law the standard error grows by sqrt(1 + 2/(nu - 4)).
    double se = (1 - rho * rho) / std::sqrt(kDraws) * std::sqrt(1 + 2 / (nu - 4));
    EXPECT_NEAR(pearson(x, y), rho, 4 * se);
  }
}

// ---- the fixed streams -------------------------------------------------------
struct stream {
  alignas(16) unsigned char block[3000] = {};
  mrs_generator* g = reinterpret_cast<mrs_generator*>(block);
  explicit stream(int64_t seed) {
    g->seed = seed;
    zmrsrnd(g);
  }
};

TEST(CopulaSimulation, EachFamilyDrawsFromItsStreamsInAFixedOrder) {
  const int64_t s = 7;
  {  // normal: stream s, d normals per draw; U = Phi(z) with the identity
    sim_env e(3);
    e.define(COPULA_NORMAL, 0, 50, s);
    ASSERT_EQ(copulasim(&e.sim), 0);
    stream z(s);
    for (double u : e.draws()) EXPECT_DOUBLE_EQ(u, zprbnrm(GetOneVariateNORMAL(z.g)));
  }
  {  // t: normals from s+1, gamma(DF/2) from s+2
    const double nu = 4;
    sim_env e(2);
    e.define(COPULA_T, nu, 50, s);
    ASSERT_EQ(copulasim(&e.sim), 0);
    stream z(s + 1), w(s + 2);
    std::vector<double> got = e.draws();
    for (int64_t k = 0; k < 50; ++k) {
      double z0 = GetOneVariateNORMAL(z.g), z1 = GetOneVariateNORMAL(z.g);
      double scale = std::sqrt(nu / (2 * GetOneVariateGAMMA(w.g, nu / 2)));
      double u0 = 0, u1 = 0;
      ASSERT_EQ(zplbtnc(&u0, scale * z0, nu, 0), 0);
      ASSERT_EQ(zplbtnc(&u1, scale * z1, nu, 0), 0);
      EXPECT_DOUBLE_EQ(got[static_cast<size_t>(2 * k)], u0);
      EXPECT_DOUBLE_EQ(got[static_cast<size_t>(2 * k + 1)], u1);
    }
  }
  {  // Clayton: V = gamma(1/theta) from s+1, E from s+2, U = (1 - ln E / V)^(-1/theta)
    const double theta = 2;
    sim_env e(3);
    e.define(COPULA_CLAYTON, theta, 50, s);
    ASSERT_EQ(copulasim(&e.sim), 0);
    stream v(s + 1), u(s + 2);
    std::vector<double> got = e.draws();
    for (int64_t k = 0; k < 50; ++k) {
      double V = GetOneVariateGAMMA(v.g, 1 / theta);
      for (int j = 0; j < 3; ++j) {
        double E = GetOneVariateUNIFORM(u.g);
        EXPECT_DOUBLE_EQ(got[static_cast<size_t>(3 * k + j)], std::pow(1 - std::log(E) / V, -1 / theta));
      }
    }
  }
  {  // Frank in two variables, conditional inversion of stream s against the
     // textbook form of the inverse
    for (double theta : {3.0, -3.0}) {
      sim_env e(2);
      e.define(COPULA_FRANK, theta, 200, s);
      ASSERT_EQ(copulasim(&e.sim), 0);
      stream g(s);
      std::vector<double> got = e.draws();
      for (int64_t k = 0; k < 200; ++k) {
        double uu = GetOneVariateUNIFORM(g.g), vv = GetOneVariateUNIFORM(g.g);
        double l = std::exp(-theta), t = std::exp(-theta * uu);
        double want = -std::log((1 - l) * vv / (vv * (t - 1) - t) + 1) / theta;
        EXPECT_EQ(got[static_cast<size_t>(2 * k)], uu);
        EXPECT_NEAR(got[static_cast<size_t>(2 * k + 1)], want, 1e-13);
      }
    }
  }
}

// Gumbel at theta = 1 is the independence copula: the draws are the
// uniforms of stream s+3 themselves.  The run is longer than one block of a
// whole-run stream, so the blocks must join into one sequence.
TEST(CopulaSimulation, GumbelAtOneGivesTheThirdStreamsUniformsAcrossBlocks) {
  const int64_t n = 600000, s = 31;
  sim_env e(2);
  e.define(COPULA_GUMBEL, 1.0, n, s);
  ASSERT_EQ(copulasim(&e.sim), 0);
  stream g(s + 3);
  const double* u = e.sim.uniform_draws;
  int64_t off = 0;
  for (int64_t i = 0; i < n * 2; ++i) {
    double want = GetOneVariateUNIFORM(g.g);
    if (std::fabs(u[i] - want) > 4e-16) ++off;
  }
  EXPECT_EQ(off, 0);
}

// log P(X = i) for X ~ Binomial(n, p).
double binomial_log_pmf(int64_t i, int64_t n, double p) {
  const double k = static_cast<double>(i), m = static_cast<double>(n);
  return std::lgamma(m + 1) - std::lgamma(k + 1) - std::lgamma(m - k + 1) + k * std::log(p) +
         (m - k) * std::log1p(-p);
}

// The smaller of P(X <= k) and P(X >= k) for X ~ Binomial(n, p) with a small
// mean, each summed term by term (the terms past 10 n p + 100 are below
// 1e-40 of the largest).
double binomial_tail(int64_t k, int64_t n, double p) {
  double below = 0, above = 0;
  for (int64_t i = 0; i <= k; ++i) below += std::exp(binomial_log_pmf(i, n, p));
  const int64_t last = std::min<int64_t>(n, k + static_cast<int64_t>(10 * n * p) + 100);
  for (int64_t i = k; i <= last; ++i) above += std::exp(binomial_log_pmf(i, n, p));
  return std::min(below, above);
}

// A margin of a copula is uniform on (0, 1) at every parameter.  Checked on
// one column of draws: every draw strictly inside (0, 1); each of 20 equal
// bins within 5 standard deviations of its expected count (binned rather
// than sorted for a Kolmogorov-Smirnov distance, which would take most of
// the time under the sanitizers); the far tails, where a frailty that a
// double cannot hold shows first: the counts below 1e-4 and above 1 - 1e-4,
// each Binomial(n, 1e-4), are not in a tail of that law of probability
// below 1e-6 (at n = 200000 that allows 3 to 45 where 20 are expected:
// P(X <= 2) = 4.6e-7, P(X <= 3) = 3.2e-6, P(X >= 45) = 1.06e-6 and
// P(X >= 46) = 4.5e-7 by scipy.stats.binom); and the smallest draw is a
// single draw, not an atom.
void expect_uniform_margin(const std::vector<double>& c) {
  const int64_t n = static_cast<int64_t>(c.size());
  const double p = 1e-4;
  // One pass over the draws: this runs on millions of them under the
  // sanitizers.
  int64_t outside = 0, low = 0, high = 0, at_smallest = 0, bins[20] = {};
  double smallest = HUGE_VAL;
  const double* v = c.data();
  for (int64_t i = 0; i < n; ++i) {
    const double u = v[i];
    outside += !(u > 0 && u < 1);
    low += u < p;
    high += u > 1 - p;
    const double b = u * 20;
    ++bins[b >= 19 ? 19 : b > 0 ? static_cast<int>(b) : 0];
    if (u < smallest) {
      smallest = u;
      at_smallest = 1;
    } else if (u == smallest) {
      ++at_smallest;
    }
  }
  EXPECT_EQ(outside, 0);
  const double expected = static_cast<double>(n) / 20.0, sd = std::sqrt(expected * (1 - 1 / 20.0));
  for (int b = 0; b < 20; ++b)
    EXPECT_NEAR(static_cast<double>(bins[b]), expected, 5 * sd) << "bin " << b;
  EXPECT_GT(binomial_tail(low, n, p), 1e-6) << low << " draws below " << p << " of " << n;
  EXPECT_GT(binomial_tail(high, n, p), 1e-6) << high << " draws above 1 - " << p << " of " << n;
  EXPECT_EQ(at_smallest, 1) << "smallest draw " << smallest;
}

// A strong dependence (THETA 30 and more) gives positive stable frailties that
// a double cannot hold: the quotient of Kanter's representation overflows or
// underflows, and before these were drawn on the log scale each run of THETA
// 30 to 100 stopped with message 514.  From THETA in the hundreds its parts
// are also subnormal, and the draws they gave were 0 (the smallest double
// after rounding into the interval) or lost digits: about 50 draws below
// 1e-4 in each margin at THETA 400 and 5000, 220 at 1000.  Now every draw
// lies strictly inside (0, 1), the margins are uniform and each pair's
// Kendall's tau is the family's.
TEST(CopulaSimulation, GumbelDrawsStrongDependence) {
  const int64_t n = 200000;
  for (double theta : {30.0, 60.0, 100.0, 400.0, 1000.0, 5000.0}) {
    SCOPED_TRACE(theta);
    sim_env e(2);
    e.define(COPULA_GUMBEL, theta, n, 4242);
    log_capture log;
    const int32_t rc = copulasim(&e.sim);
    EXPECT_EQ(rc, 0) << (log.lines.empty() ? "" : log.lines[0]);
    if (rc != 0) continue;
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(e.sim.failed, 0);
    std::vector<double> x = e.column(0), y = e.column(1);
    expect_uniform_margin(x);
    expect_uniform_margin(y);
    // Within 0.01 of the closed form; and within 0.001, about ten standard
    // errors of the sample tau here (9e-5 at THETA 30, 3e-5 at 100), which
    // comonotone draws (tau 1) would fail at THETA 100 where 0.01 would not;
    // and within a tenth of 1 - tau, which they fail at every THETA.
    const double tau = kendall_tau(x, y);
    EXPECT_NEAR(tau, tau_gumbel(theta), 0.01);
    EXPECT_NEAR(tau, tau_gumbel(theta), 0.001);
    EXPECT_NEAR(tau, tau_gumbel(theta), 0.1 * (1 - tau_gumbel(theta)));
  }
}

// A strong Clayton dependence: the gamma frailty V of shape 1/THETA lies
// below the smallest normal double with probability about 2^(-1022/THETA),
// and there the quotient 1 - ln E / V overflowed and the run stopped with
// message 513 (at THETA 60 for this seed and 10^6 draws; at 150 and 1000
// for any seed and these sizes).  Now those rows are drawn from ln V: every
// draw lies strictly inside (0, 1), the margins are uniform and each pair's
// Kendall's tau is THETA / (THETA + 2).
TEST(CopulaSimulation, ClaytonDrawsStrongDependence) {
  const struct {
    double theta;
    int64_t n;
  } cases[] = {{60, 1000000}, {150, 200000}, {1000, 200000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theta);
    sim_env e(2);
    e.define(COPULA_CLAYTON, c.theta, c.n, 202);
    log_capture log;
    const int32_t rc = copulasim(&e.sim);
    EXPECT_EQ(rc, 0) << (log.lines.empty() ? "" : log.lines[0]);
    if (rc != 0) continue;
    EXPECT_TRUE(log.lines.empty());
    std::vector<double> x = e.column(0), y = e.column(1);
    expect_uniform_margin(x);
    expect_uniform_margin(y);
    // Within 0.005; and within a tenth of 1 - tau, which comonotone draws
    // (tau 1) fail at every THETA, 1000 included.  Taken on the first
    // 200000 draws (a standard error of about 1e-4 at THETA 60, 30 times
    // below the tighter bound): the whole million would double the test's
    // time under the sanitizers and tell nothing more.
    const size_t m = std::min<size_t>(x.size(), 200000);
    const double tau = kendall_tau(std::vector<double>(x.begin(), x.begin() + m),
                                   std::vector<double>(y.begin(), y.begin() + m));
    EXPECT_NEAR(tau, tau_clayton(c.theta), 0.005);
    EXPECT_NEAR(tau, tau_clayton(c.theta), 0.1 * (1 - tau_clayton(c.theta)));
  }
}

// The draw from a frailty given on the log scale, exp(-(-ln e / V)^alpha),
// and its far tails: a draw whose exact value a double cannot tell from 1 or
// 0 becomes the nearest double inside the interval (1 - 2^-53 or 2^-1074);
// every other, subnormal ones included, is the formula's value.
TEST(CopulaSimulation, GumbelLogScaleDrawStaysInsideTheUnitInterval) {
  const double below_one = std::nextafter(1.0, 0.0);
  const double above_zero = std::numeric_limits<double>::denorm_min();
  const struct {
    double e, log_v, alpha;
  } ordinary[] = {{0.3, 10, 0.05}, {0.5, 0, 0.5}, {0x1p-32, 400, 1.0 / 30}, {1 - 0x1p-32, -3, 0.4},
                  {0.9, 700, 0.01}};
  for (const auto& c : ordinary) {
    SCOPED_TRACE(c.log_v);
    const double want = std::exp(-std::pow(-std::log(c.e) / std::exp(c.log_v), c.alpha));
    EXPECT_NEAR(copsim_gumbel_log_draw(c.e, c.log_v, c.alpha), want, 4e-15 * want);
  }
  // Near 1: y = (-ln e / V)^alpha is 1e-15, just inside; then far below 2^-54.
  const double alpha = 0.01, e = std::exp(-1.0);  // -ln e = 1
  const double inside = copsim_gumbel_log_draw(e, -std::log(1e-15) / alpha, alpha);
  EXPECT_LT(inside, 1.0);
  EXPECT_LT(inside, below_one);  // not clamped: 1 - 1e-15 lies well below 1 - 2^-53
  EXPECT_NEAR(1 - inside, 1e-15, 2e-16);
  for (double log_v : {5000.0, 1e300, HUGE_VAL}) {
    SCOPED_TRACE(log_v);
    EXPECT_EQ(copsim_gumbel_log_draw(e, log_v, alpha), below_one);
    EXPECT_EQ(copsim_gumbel_log_draw(0x1p-32, log_v, alpha), below_one);
  }
  // Near 0: y = 720 gives a subnormal draw, kept as it is; beyond about 745
  // the draw would round to 0.
  const double subnormal = copsim_gumbel_log_draw(e, -std::log(720.0) * 2, 0.5);
  EXPECT_GT(subnormal, 0.0);
  EXPECT_LT(subnormal, std::numeric_limits<double>::min());
  EXPECT_NEAR(subnormal, std::exp(-720.0), 1e-9 * std::exp(-720.0));
  for (double log_v : {-2 * std::log(800.0), -1e6, -HUGE_VAL}) {
    SCOPED_TRACE(log_v);
    EXPECT_EQ(copsim_gumbel_log_draw(e, log_v, 0.5), above_zero);
    EXPECT_EQ(copsim_gumbel_log_draw(0x1p-32, log_v, 0.5), above_zero);
  }
}

// FNV-1a, 64 bits, of the draws' bytes in memory order (as the fixtures
// tests/data/gumbel_draws_moderate_theta.csv and frailty_draws_moderate_theta.csv
// describe).
uint64_t fnv1a64(const std::vector<double>& v) {
  uint64_t h = 0xcbf29ce484222325ull;
  const auto* b = reinterpret_cast<const unsigned char*>(v.data());
  for (size_t i = 0; i < v.size() * sizeof(double); ++i) {
    h ^= b[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Draws a DEFINEd copula for every run of a table of kept draws (the row's
// family, or `family` for a table without a family column) and compares its
// bytes with the table's hashes and values; the counts of each kind compared.
void expect_kept_draws(const std::string& file, int32_t family, int* hashes, int* values) {
  const reference_table t = reference_named(file);
  const bool has_family =
      std::find(t.names.begin(), t.names.end(), "family") != t.names.end();
  const size_t c_theta = t.column("theta"), c_d = t.column("d"), c_n = t.column("ndraws"),
               c_seed = t.column("seed"), c_kind = t.column("kind"), c_index = t.column("index"),
               c_value = t.column("value"), c_family = has_family ? t.column("family") : 0;
  std::vector<double> draws;
  std::string run;  // the run whose draws are in `draws`
  for (const reference_row& r : t.rows) {
    SCOPED_TRACE("tests/data/" + file + " line " + std::to_string(r.line));
    const std::string name = has_family ? r.fields[c_family] : "";
    const std::string key = name + "," + r.fields[c_theta] + "," + r.fields[c_d] + "," +
                            r.fields[c_n] + "," + r.fields[c_seed];
    if (key != run) {
      const int32_t d = static_cast<int32_t>(r.num(c_d));
      sim_env e(d);
      const int32_t f = !has_family         ? family
                        : name == "CLAYTON" ? COPULA_CLAYTON
                        : name == "GUMBEL"  ? COPULA_GUMBEL
                                            : -1;
      ASSERT_NE(f, -1) << "unknown family " << name;
      e.define(f, r.num(c_theta), static_cast<int64_t>(r.num(c_n)),
               static_cast<int64_t>(r.num(c_seed)));
      ASSERT_EQ(copulasim(&e.sim), 0);
      draws = e.draws();
      ASSERT_EQ(draws.size(), static_cast<size_t>(r.num(c_n)) * static_cast<size_t>(d));
      run = key;
    }
    const std::string& kind = r.fields[c_kind];
    if (kind == "fnv1a64") {
      EXPECT_EQ(fnv1a64(draws), std::stoull(r.fields[c_value], nullptr, 16)) << key;
      ++*hashes;
    } else if (kind == "value") {
      const size_t i = static_cast<size_t>(r.num(c_index));
      ASSERT_LT(i, draws.size());
      const double want = r.num(c_value);  // a hexadecimal literal: exact
      EXPECT_EQ(std::memcmp(&draws[i], &want, sizeof want), 0)
          << key << " at " << i << ": " << draws[i] << " against " << want;
      ++*values;
    } else {
      ADD_FAILURE() << "unknown kind " << kind;
    }
  }
}

// Gumbel draws whose stable frailties a double holds keep their bytes:
// THETA 2.5 and 20 against the hashes and values kept in
// tests/data/gumbel_draws_moderate_theta.csv.
TEST(CopulaSimulation, GumbelDrawsWhoseFrailtiesADoubleHoldsKeepTheirBytes) {
  int hashes = 0, values = 0;
  expect_kept_draws("gumbel_draws_moderate_theta.csv", COPULA_GUMBEL, &hashes, &values);
  EXPECT_EQ(hashes, 2);
  EXPECT_GE(values, 10);
}

// Draws at moderate dependence, whose frailties are all normal doubles, keep
// their bytes: Clayton at THETA 0.5 to 40 (gamma frailties of shape 2 down to
// 1/40, block boundaries among the values) and Gumbel at 1.2 and 12, kept in
// tests/data/frailty_draws_moderate_theta.csv.
TEST(CopulaSimulation, FrailtyDrawsAtModerateDependenceAreKept) {
  int hashes = 0, values = 0;
  expect_kept_draws("frailty_draws_moderate_theta.csv", -1, &hashes, &values);
  EXPECT_EQ(hashes, 7);
  EXPECT_GE(values, 30);
}

TEST(CopulaSimulation, SameSeedSameDrawsOtherSeedOtherDraws) {
  const struct {
    int32_t family;
    double parameter;
    int32_t d;
  } cases[] = {{COPULA_NORMAL, 0, 3}, {COPULA_T, 5, 3}, {COPULA_CLAYTON, 2, 3},
               {COPULA_GUMBEL, 3, 3}, {COPULA_FRANK, 4, 3}, {COPULA_FRANK, 4, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    auto run = [&](int64_t seed) {
      sim_env e(c.d);
      e.define(c.family, c.parameter, 2000, seed);
      EXPECT_EQ(copulasim(&e.sim), 0);
      return e.draws();
    };
    std::vector<double> a = run(1), b = run(1), other = run(2);
    ASSERT_EQ(a.size(), 2000u * c.d);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 8), 0);
    EXPECT_NE(std::memcmp(a.data(), other.data(), a.size() * 8), 0);
  }
}

TEST(CopulaSimulation, FromAFitTakesItsFamilyParameterAndDimension) {
  sim_env a(3), b(3);
  a.from_fit(COPULA_CLAYTON, 2.5, {}, 500, 5);
  b.define(COPULA_CLAYTON, 2.5, 500, 5);
  ASSERT_EQ(copulasim(&a.sim), 0);
  ASSERT_EQ(copulasim(&b.sim), 0);
  EXPECT_EQ(a.sim.family, COPULA_CLAYTON);
  EXPECT_EQ(a.sim.dimension, 3);
  EXPECT_EQ(a.draws(), b.draws());
  // Uniform margins: nothing is mapped back to the data scale.
  EXPECT_EQ(a.sim.scaled_draws, nullptr);
}

TEST(CopulaSimulation, NoDrawsIsAnEmptyRun) {
  sim_env e(2);
  e.define(COPULA_GUMBEL, 2, 0, 3);
  EXPECT_EQ(copulasim(&e.sim), 0);
  EXPECT_NE(e.sim.uniform_draws, nullptr);
}

// ---- refusals ------------------------------------------------------------------
TEST(CopulaSimulation, RefusesWhatCannotBeDrawn) {
  const int64_t max = COPULA_SEED_MAX;
  const struct {
    const char* what;
    int32_t family;
    double parameter;
    int32_t d;
    int64_t n;
    int64_t seed;
    int message;  // 0: the draws succeed
  } cases[] = {
      {"family 5", 5, 1, 2, 10, 1, 505},
      {"family -1", -1, 1, 2, 10, 1, 505},
      {"Clayton theta 0", COPULA_CLAYTON, 0, 3, 10, 1, 503},
      {"Clayton theta negative", COPULA_CLAYTON, -0.5, 2, 10, 1, 503},
      {"Gumbel theta below 1", COPULA_GUMBEL, 0.5, 2, 10, 1, 517},
      {"Frank theta 0, two variables", COPULA_FRANK, 0, 2, 10, 1, 37},
      {"Frank theta tiny, three variables", COPULA_FRANK, 1e-9, 3, 10, 1, 37},
      {"Frank theta negative, three variables", COPULA_FRANK, -2, 3, 10, 1, 37},
      {"t without a positive DF", COPULA_T, -1, 2, 10, 1, 511},
      {"seed 0", COPULA_NORMAL, 0, 2, 10, 0, 515},
      {"negative seed", COPULA_NORMAL, 0, 2, 10, -5, 515},
      {"seed above 32 bits", COPULA_NORMAL, 0, 2, 10, max + 1, 515},
      {"largest seed, one stream", COPULA_NORMAL, 0, 2, 10, max, 0},
      {"Gumbel's fourth stream past the range", COPULA_GUMBEL, 2, 2, 10, max - 2, 515},
      {"Gumbel's fourth stream at the range's end", COPULA_GUMBEL, 2, 2, 10, max - 3, 0},
      {"t's third stream past the range", COPULA_T, 4, 2, 10, max - 1, 515},
      {"negative NDRAWS", COPULA_NORMAL, 0, 2, -1, 1, 516},
      {"NDRAWS x dimension overflows", COPULA_NORMAL, 0, 3, int64_t{1} << 61, 1, 516},
      {"NDRAWS x dimension beyond memory", COPULA_CLAYTON, 2, 3, int64_t{1} << 38, 1, 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim_env e(c.d);
    e.define(c.family, c.parameter, c.n, c.seed);
    log_capture log;
    int32_t rc = copulasim(&e.sim);
    if (c.message == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(log.lines.empty());
    } else {
      EXPECT_NE(rc, 0);
      bool logged = c.message == 515   ? log.has(515, "SIM1", static_cast<long long>(c.seed))
                    : c.message == 516 ? log.has(516, "SIM1", static_cast<long long>(c.n), c.d)
                                       : log.has(c.message, "SIM1");
      EXPECT_TRUE(logged) << (log.lines.empty() ? "" : log.lines[0]);
    }
  }
}

TEST(CopulaSimulation, RefusesAFitWithoutUsableEstimates) {
  log_capture log;
  {
    sim_env e(2);
    e.from_fit(COPULA_NORMAL, 0, {}, 10, 1);  // no correlation matrix
    EXPECT_NE(copulasim(&e.sim), 0);
    EXPECT_TRUE(log.has(518, "SIM1"));
  }
  {
    sim_env e(2);
    e.from_fit(COPULA_NORMAL, 0, {1, 1.5, 1}, 10, 1);  // not positive definite
    EXPECT_NE(copulasim(&e.sim), 0);
    EXPECT_TRUE(log.has(507, "SIM1"));
  }
  {
    // A Clayton FIT that failed in this group keeps its (negative) starting
    // THETA: the SIMULATE says the FIT has no estimates, not that THETA is bad.
    sim_env e(2);
    e.from_fit(COPULA_CLAYTON, -0.0027, {}, 10, 1);
    e.fit.results.fitted = 0;
    EXPECT_NE(copulasim(&e.sim), 0);
    EXPECT_TRUE(log.has(518, "SIM1"));
    EXPECT_FALSE(log.has(503, "SIM1"));
    EXPECT_EQ(e.sim.failed, 1);  // this statement alone fails
  }
  {
    sim_env e(2);
    e.define(COPULA_T, 0, 10, 1);
    e.sim.parameter = nullptr;  // no DF at all
    EXPECT_NE(copulasim(&e.sim), 0);
    EXPECT_TRUE(log.has(511, "SIM1"));
  }
}

// ---- the COR= data set -----------------------------------------------------------
// Writes a WORK data set of numeric variables C1.. with the given rows and
// opens it for reading.
host_dataset* cor_dataset(const char* member, int nvars, const std::vector<std::vector<double>>& rows) {
  host_open_request rq{};
  std::memset(rq.libref, ' ', 8);
  rq.member_len = static_cast<int16_t>(std::strlen(member));
  std::memcpy(rq.member, member, std::strlen(member));
  rq.mode = XO_OUTPUT;
  rq.open_value = -1;
  rq.one = 1;
  host_dataset* ds = nullptr;
  if (xoopen(&ds, &rq) != 0) return nullptr;
  host_putmap* map = nullptr;
  xvputi(ds, nvars, 0, &map);
  std::vector<double> cells(static_cast<size_t>(nvars));
  std::vector<std::string> names;
  for (int i = 0; i < nvars; ++i) names.push_back("C" + std::to_string(i + 1));
  for (int i = 0; i < nvars; ++i) {
    host_var_attr a{};
    xvnamei(&a);
    a.name = names[static_cast<size_t>(i)].c_str();
    a.name_len = static_cast<int16_t>(names[static_cast<size_t>(i)].size());
    a.type = 1;
    a.length = 8;
    xvputd(map, &a, 1, &cells[static_cast<size_t>(i)], 0, 0, 0);
  }
  xvpute(map);
  host_cursor add{};
  add.ds = ds;
  add.flags = 8;
  for (const auto& r : rows) {
    std::copy(r.begin(), r.end(), cells.begin());
    xyvput(map, 0);
    ds->add(&add);
  }
  xvputt(map);
  xoclose(ds, 0);
  rq.mode = XO_INPUT;
  return xoopen(&ds, &rq) == 0 ? ds : nullptr;
}

double dot_missing() {
  const uint64_t bits = 0xFFFFFE0000000000ull;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

TEST(CopulaSimulation, CorDataSetGivesTheCorrelation) {
  // Each row holds the correlations from the diagonal on; a missing value
  // below the diagonal is skipped.
  host_dataset* ds = cor_dataset("simcor_ok", 2, {{1, 0.7}, {dot_missing(), 1}});
  ASSERT_NE(ds, nullptr);
  // Two statements on the same DEFINE read the data set from its start each time.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sim_env e(2);
    e.define(COPULA_NORMAL, 0, kDraws, 17);
    e.sim.cor_given = 1;
    e.sim.cor_data = ds;
    e.sim.tolerance = 1e-8;
    ASSERT_EQ(copulasim(&e.sim), 0);
    std::vector<double> x = e.column(0), y = e.column(1);
    EXPECT_NEAR(kendall_tau(x, y), tau_elliptical(0.7), 4 * kendall_se(x, y));
    EXPECT_EQ(e.sim.correlation[1], 0.7);
  }
  xoclose(ds, 0);
}

TEST(CopulaSimulation, CorDataSetErrors) {
  const double dot = dot_missing();
  const struct {
    const char* member;
    int nvars;
    std::vector<std::vector<double>> rows;
    int message;
  } cases[] = {
      {"simcor_asym", 2, {{1, 0.4}, {0.5, 1}}, 508},
      {"simcor_diag", 2, {{0.99, 0.4}, {0.4, 1}}, 509},
      {"simcor_vars", 3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 512},
      {"simcor_rows", 2, {{1, 0.4}, {0.4, 1}, {0, 0}}, 519},
      {"simcor_short", 2, {{1, dot}}, 507},  // one row: the second stays 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    host_dataset* ds = cor_dataset(c.member, c.nvars, c.rows);
    ASSERT_NE(ds, nullptr);
    sim_env e(2);
    e.define(c.message == 507 ? COPULA_T : COPULA_NORMAL, 4, 10, 1);
    e.sim.cor_given = 1;
    e.sim.cor_data = ds;
    e.sim.tolerance = 1e-8;
    log_capture log;
    EXPECT_NE(copulasim(&e.sim), 0);
    EXPECT_TRUE(log.has(c.message, "SIM1"));
    if (c.message != 507) { EXPECT_TRUE(log.has(502, "SIM1")); }
    xoclose(ds, 0);
  }
}

}  // namespace
