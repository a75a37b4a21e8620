// Time to fit a t copula (4 variables on 10^4 observations, 5 on 10^5) and
// each Archimedean copula (2 and 3 variables, Frank also 4, 10^4
// observations, drawn from the family itself) by maximum likelihood, through
// the optimization server: the whole of copfit (starting value from Kendall's
// tau, the Newton iterations, the covariance).  Prints one line per fit:
// seconds (the Archimedean fits, which take milliseconds, as the fastest and
// the median of 15 repetitions), estimate, standard error and log-likelihood.
// Their scipy counterparts are in bench/compare/compare_archimedean.py.  The t
// copula is also fitted to the pseudo-observations of empirical margins (5
// variables, and 20 calibrated, on 10^5 observations).
// Run by hand: build/release/bin/bench_fit [t | frank] (t: the t-copula fits
// only; frank: the Frank fits only, in 2, 3 and 4 variables and in 4 at
// strong dependence).
#include <chrono>
#include <ctime>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "copula/fit.h"
#include "copula/procedure.h"
#include "numeric/packed.h"
#include "runtime/startup.h"
#include "statlib/noncentral_t.h"
#include "zok/optimizer.h"
#include "zok/qk.h"

namespace {

constexpr int kN = 10000;
int g_n = kN;  // observations of the fit being timed

struct Rows {
  std::vector<double> u;
  int64_t d = 0, pos = 0;
};
Rows g_rows;

int32_t first(copula_fit_record*) {
  g_rows.pos = 0;
  return 0;
}
int32_t next(copula_fit_record* fit) {
  if (g_rows.pos >= static_cast<int64_t>(g_rows.u.size()) / g_rows.d) return 0;
  fit->control->current_obs = g_rows.u.data() + g_rows.pos * g_rows.d;
  fit->control->row_excluded = 0;
  ++g_rows.pos;
  return 1;
}

// Clayton data (gamma frailty) for the Archimedean fits; t data by Cholesky.
std::vector<double> clayton(int d, double theta) {
  std::mt19937_64 gen(7);
  std::gamma_distribution<double> gam(1.0 / theta, 1.0);
  std::exponential_distribution<double> ex(1.0);
  std::vector<double> u;
  for (int k = 0; k < kN; ++k) {
    const double v = gam(gen);
    for (int i = 0; i < d; ++i) u.push_back(std::pow(1.0 + ex(gen) / v, -1.0 / theta));
  }
  return u;
}

// Gumbel data: the frailty is positive stable with index 1/theta
// (Chambers, Mallows and Stuck 1976; Kanter 1975), u = exp(-(E/V)^(1/theta)).
std::vector<double> gumbel(int d, double theta) {
  std::mt19937_64 gen(9);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  std::exponential_distribution<double> ex(1.0);
  const double a = 1.0 / theta, pi = 3.141592653589793;
  std::vector<double> u;
  for (int k = 0; k < kN; ++k) {
    const double w = pi * unif(gen), e = ex(gen);
    const double v = std::sin(a * w) / std::pow(std::sin(w), 1.0 / a) *
                     std::pow(std::sin((1.0 - a) * w) / e, (1.0 - a) / a);
    for (int i = 0; i < d; ++i) u.push_back(std::exp(-std::pow(ex(gen) / v, a)));
  }
  return u;
}

// Frank data: the logarithmic-series frailty (Marshall and Olkin 1988),
// P(V = k) proportional to p^k / k with p = 1 - e^-theta, drawn by Kemp's
// (1981) method; u = -ln(1 - p e^(-E/V)) / theta.
std::vector<double> frank(int d, double theta) {
  std::mt19937_64 gen(10);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  std::exponential_distribution<double> ex(1.0);
  const double p = -std::expm1(-theta), lp = std::log1p(-p);
  std::vector<double> u;
  for (int k = 0; k < kN; ++k) {
    double v = 1.0;
    const double w = unif(gen);
    if (w < p) {
      const double q = -std::expm1(lp * unif(gen));
      v = w <= q * q ? std::floor(1.0 + std::log(w) / std::log(q)) : w <= q ? 2.0 : 1.0;
    }
    for (int i = 0; i < d; ++i) u.push_back(-std::log1p(-p * std::exp(-ex(gen) / v)) / theta);
  }
  return u;
}

std::vector<double> tdata(int d, double nu, int n = kN) {
  std::mt19937_64 gen(8);
  std::normal_distribution<double> nd;
  std::chi_squared_distribution<double> chi(nu);
  std::vector<double> u, z(d);
  for (int k = 0; k < n; ++k) {
    for (int i = 0; i < d; ++i) z[i] = nd(gen);
    const double s = std::sqrt(chi(gen) / nu), c = nd(gen);
    for (int i = 0; i < d; ++i) {
      double F;
      zplbtnc(&F, (0.6 * c + 0.8 * z[i]) / s, nu, 0.0);
      u.push_back(F);
    }
  }
  return u;
}

// The pseudo-observations empirical margins make of u: each column's ranks
// over n + 1, formed as the margins form them (no ties in continuous data).
std::vector<double> ranked(std::vector<double> u, int d) {
  const size_t n = u.size() / static_cast<size_t>(d);
  std::vector<size_t> order(n);
  for (int i = 0; i < d; ++i) {
    for (size_t k = 0; k < n; ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return u[a * d + i] < u[b * d + i]; });
    for (size_t r = 0; r < n; ++r)
      u[order[r] * d + i] =
          (2.0 * static_cast<double>(r + 1) / 2.0) / (static_cast<double>(n) + 1.0);
  }
  return u;
}

// CPU time of the calling thread: on a shared machine the wall clock also
// counts the time others had the processor.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct fit_result {
  double seconds, cpu, estimate, std_error, loglik;
  int32_t rc;
};

fit_result fit_once(int family, int d, const std::vector<double>& u, int method = COPULA_MLE) {
  copula_control control{};
  copula_fit_record fit{};
  qk_pool_params pp{};
  control.group_pool = Exported_QKHandle->pool_create(Exported_QKHandle, &pp, nullptr, "bench");
  control.step_pool = control.group_pool;
  control.var_count = d;
  g_n = static_cast<int>(u.size() / d);
  control.group_obs = g_n;
  control.first_obs = first;
  control.next_obs = next;
  g_rows.u = u;
  g_rows.d = d;
  fit.control = &control;
  fit.family = family;
  fit.method = method;
  fit.tolerance = 1e-8;
  fit.margins = COPULA_UNIFORM;
  char name[] = "BENCH";
  fit.name = name;
  fit.name_length = 5;
  const int p = family == COPULA_T && method == COPULA_MLE ? d * (d - 1) / 2 + 1 : 1;
  std::vector<double> values(p, 0.0);
  values[0] = 2.0;
  fit.params.count = p;
  fit.params.values = values.data();
  fit_result r{};
  if (copopti(&control) != 0) {
    r.rc = -1;
    return r;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = thread_seconds();
  r.rc = copfit(&control, &fit);
  r.cpu = thread_seconds() - c0;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.estimate = values[0];
  r.std_error = fit.results.std_errors ? fit.results.std_errors[0] : 0.0;
  r.loglik = fit.results.stats.loglik;
  if (control.optimizer && control.optimizer->ops.end) control.optimizer->ops.end(control.optimizer);
  Exported_QKHandle->pool_destroy(Exported_QKHandle, control.group_pool);
  return r;
}

void run(const char* label, int family, int d, const std::vector<double>& u, int reps = 1,
         int method = COPULA_MLE) {
  std::vector<double> wall, cpu;
  fit_result r{};
  for (int k = 0; k < reps; ++k) {
    r = fit_once(family, d, u, method);
    if (r.rc < 0) {
      std::printf("%-8s the optimization server could not be loaded\n", label);
      return;
    }
    wall.push_back(r.seconds);
    cpu.push_back(r.cpu);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  const int n = static_cast<int>(u.size() / d);
  if (reps == 1)
    std::printf("%-8s d=%d n=%-6d %8.3f s (%.3f s CPU)  status %d  estimate %.17g  logL %.17g\n",
                label, d, n, wall[0], cpu[0], r.rc, r.estimate, r.loglik);
  else
    std::printf("%-8s d=%d n=%-6d %7.2f ms fastest, %7.2f ms median (%.2f ms CPU)  status %d  "
                "estimate %.15g  StdErr %.15g  logL %.15g\n",
                label, d, n, 1e3 * wall[0], 1e3 * wall[reps / 2], 1e3 * cpu[reps / 2], r.rc,
                r.estimate, r.std_error, r.loglik);
}

}  // namespace

int main(int argc, char** argv) {
  v_global_gcb_anchor = zok_gcb();
  v_global_pidb_anchor = zok_pidb();
  Exported_QKHandle = zok_gcb()->qk;
  const bool t_only = argc > 1 && std::strcmp(argv[1], "t") == 0;
  const bool frank_only = argc > 1 && std::strcmp(argv[1], "frank") == 0;
  // "t ranks": the pseudo-observations of empirical margins, whose
  // quantiles the fit takes once per distinct value; "t cal": DF alone with
  // R from Kendall's tau.
  const auto t_fits = [] {
    run("t", COPULA_T, 4, tdata(4, 6.0));
    run("t", COPULA_T, 5, tdata(5, 6.0, 100000));
    run("t ranks", COPULA_T, 5, ranked(tdata(5, 6.0, 100000), 5));
    run("t cal", COPULA_T, 20, ranked(tdata(20, 6.0, 100000), 20), 1, COPULA_CAL);
  };
  if (t_only) {
    t_fits();
    return 0;
  }
  if (frank_only) {
    for (int d : {2, 3, 4}) run("Frank", COPULA_FRANK, d, frank(d, 6.0), 15);
    run("Frank", COPULA_FRANK, 4, frank(4, 35.0), 15);
    return 0;
  }
  for (int d : {2, 3}) {
    run("Clayton", COPULA_CLAYTON, d, clayton(d, 2.0), 15);
    run("Gumbel", COPULA_GUMBEL, d, gumbel(d, 2.0), 15);
    run("Frank", COPULA_FRANK, d, frank(d, 6.0), 15);
  }
  run("Frank", COPULA_FRANK, 4, frank(4, 6.0), 15);
  t_fits();
  return 0;
}
