// Time to fit a t copula (4 variables on 10^4 observations, 5 on 10^5) and
// each Archimedean copula (3 variables, 10^4 observations) by maximum
// likelihood, through the optimization server.  Prints one line per fit:
// seconds, estimate and log-likelihood.  Run by hand: build/release/bin/bench_fit.
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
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

// CPU time of the calling thread: on a shared machine the wall clock also
// counts the time others had the processor.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void run(const char* label, int family, int d, std::vector<double> u) {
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
  g_rows.u = std::move(u);
  g_rows.d = d;
  fit.control = &control;
  fit.family = family;
  fit.tolerance = 1e-8;
  fit.margins = COPULA_UNIFORM;
  char name[] = "BENCH";
  fit.name = name;
  fit.name_length = 5;
  const int p = family == COPULA_T ? d * (d - 1) / 2 + 1 : 1;
  std::vector<double> values(p, 0.0);
  values[0] = 2.0;
  fit.params.count = p;
  fit.params.values = values.data();
  if (copopti(&control) != 0) {
    std::printf("%-8s the optimization server could not be loaded\n", label);
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = thread_seconds();
  const int32_t rc = copfit(&control, &fit);
  const double cpu = thread_seconds() - c0;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-8s d=%d n=%-6d %8.3f s (%.3f s CPU)  status %d  estimate %.17g  logL %.17g\n",
              label, d, g_n, secs, cpu, rc, values[0], fit.results.stats.loglik);
  if (control.optimizer && control.optimizer->ops.end) control.optimizer->ops.end(control.optimizer);
  Exported_QKHandle->pool_destroy(Exported_QKHandle, control.group_pool);
}

}  // namespace

int main() {
  v_global_gcb_anchor = zok_gcb();
  v_global_pidb_anchor = zok_pidb();
  Exported_QKHandle = zok_gcb()->qk;
  run("t", COPULA_T, 4, tdata(4, 6.0));
  run("t", COPULA_T, 5, tdata(5, 6.0, 100000));
  run("Clayton", COPULA_CLAYTON, 3, clayton(3, 2.0));
  run("Gumbel", COPULA_GUMBEL, 3, clayton(3, 2.0));
  run("Frank", COPULA_FRANK, 3, clayton(3, 2.0));
  return 0;
}
