// The statistical library's special functions against the same functions in
// GSL, each pair on the same fixed argument grid: digamma, trigamma, log
// gamma, log beta, the regularized incomplete gamma and beta functions, the
// chi-square upper tail, the beta and t quantiles, and the central t
// distribution function and density.  GSL has no bivariate normal
// distribution function, no Owen's T and no noncentral t; those are timed
// alone.  After the Google Benchmark table the program prints each time as a
// multiple of GSL's.
//
//   build/release/bin/bench_statlib
#include <benchmark/benchmark.h>
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_sf_gamma.h>
#include <gsl/gsl_sf_psi.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "statlib/bivariate_normal.h"
#include "statlib/gamma.h"
#include "statlib/incomplete_beta.h"
#include "statlib/incomplete_gamma.h"
#include "statlib/noncentral_t.h"

namespace {

// Each iteration evaluates a function at kCount grid points, so the per-call time is the
// iteration's time divided by kCount.
constexpr int kCount = 1024;

// u_i in (0, 1), evenly spread.
double unit(int i) { return (i + 0.5) / kCount; }

// The vectors are parallel: entry i of each one together forms the i-th argument tuple.
struct Args2 {
  std::vector<double> a, b;
};
struct Args3 {
  std::vector<double> a, b, c;
};

// Positive arguments from 0.01 to 1000, log-spaced.
const std::vector<double>& positives() {
  // The exponent runs over (−2, 3), so the values lie strictly between 0.01 and 1000. For example,
  // i = 0 gives 10^(−2 + 5·0.00049) ≈ 0.01006.
  static const std::vector<double> v = [] {
    std::vector<double> x(kCount);
    for (int i = 0; i < kCount; ++i) x[i] = std::pow(10.0, -2.0 + 5.0 * unit(i));
    return x;
  }();
  return v;
}

// (a, x) for the incomplete gamma: shapes 0.1 to 100, x from a/10 to 5a.
const Args2& gamma_args() {
  static const Args2 v = [] {
    Args2 r;
    for (int i = 0; i < kCount; ++i) {
      // Because 37 is odd and kCount is a power of two, (i * 37) % kCount is a permutation of
      // 0..1023. The shapes therefore cover the whole grid but are shuffled relative to x; for
      // example, i = 28 maps to 1036 % 1024 = 12.
      const double a = std::pow(10.0, -1.0 + 3.0 * unit((i * 37) % kCount));
      r.a.push_back(a);
      // The multiplier 0.1 + 4.9u lies in (0.1, 5), so x falls between a/10 and 5a.
      r.b.push_back(a * (0.1 + 4.9 * unit(i)));
    }
    return r;
  }();
  return v;
}

// (x, a, b) for the incomplete beta: shapes 0.2 to 200.
const Args3& beta_args() {
  static const Args3 v = [] {
    Args3 r;
    for (int i = 0; i < kCount; ++i) {
      r.a.push_back(unit(i));
      // Both 37 and 101 are odd, so each index map is a permutation. The two shape parameters span
      // 10^−0.7 ≈ 0.2 to 10^2.3 ≈ 200 without moving in step with each other.
      r.b.push_back(std::pow(10.0, -0.7 + 3.0 * unit((i * 37) % kCount)));
      r.c.push_back(std::pow(10.0, -0.7 + 3.0 * unit((i * 101) % kCount)));
    }
    return r;
  }();
  return v;
}

// (p, df) for the t quantile and (t, df) for the t distribution.
const Args2& t_args() {
  static const Args2 v = [] {
    Args2 r;
    for (int i = 0; i < kCount; ++i) {
      r.a.push_back(unit(i));
      // The degrees of freedom range from 10^0 = 1 to 10^3 = 1000.
      r.b.push_back(std::pow(10.0, 3.0 * unit((i * 37) % kCount)));
    }
    return r;
  }();
  return v;
}

// (h, k, rho) for the bivariate normal, (t, nu, delta) for the noncentral t.
const Args3& bvn_args() {
  static const Args3 v = [] {
    Args3 r;
    for (int i = 0; i < kCount; ++i) {
      r.a.push_back(-4.0 + 8.0 * unit(i));
      r.b.push_back(-4.0 + 8.0 * unit((i * 37) % kCount));
      // rho stays inside (−0.98, 0.98), away from the degenerate values ±1.
      r.c.push_back(-0.98 + 1.96 * unit((i * 101) % kCount));
    }
    return r;
  }();
  return v;
}
const Args3& nct_args() {
  static const Args3 v = [] {
    Args3 r;
    for (int i = 0; i < kCount; ++i) {
      // delta lies in (−2, 10), and t is placed within ±4 of delta, so the arguments sit near the
      // bulk of each distribution.
      const double delta = -2.0 + 12.0 * unit((i * 101) % kCount);
      r.a.push_back(delta - 4.0 + 8.0 * unit(i));
      r.b.push_back(std::pow(10.0, 2.0 * unit((i * 37) % kCount)));
      r.c.push_back(delta);
    }
    return r;
  }();
  return v;
}

// ---- ours ----
void BM_zdigama(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    double v;
    zdigama(&v, positives()[i]);
    return v;
  });
}
void BM_ztigama(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    int32_t st;
    return ztigama(&st, positives()[i]);
  });
}
void BM_zlgamma(benchmark::State& s) {
  run_over(s, kCount, [](int i) { return zlgamma(positives()[i]); });
}
void BM_zlbeta(benchmark::State& s) {
  run_over(s, kCount, [](int i) { return zlbeta(positives()[i], positives()[(i * 37) % kCount]); });
}
void BM_zigamma(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    double p, q, d;
    // zigamma takes x before the shape, the reverse of gsl_sf_gamma_inc_P(a, x), so b is passed
    // first.
    zigamma(&p, &q, &d, gamma_args().b[i], gamma_args().a[i]);
    return p;
  });
}
void BM_zpgx2f(benchmark::State& s) {
  // The chi-square upper tail with 2a degrees of freedom at 2x equals the regularized upper
  // incomplete gamma Q(a, x), so this pair reuses the gamma grid.
  run_over(s, kCount, [](int i) { return zpgx2f(2 * gamma_args().b[i], 2 * gamma_args().a[i]); });
}
void BM_zibeta(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    double I, d;
    // zibeta takes (x, a, b), while gsl_sf_beta_inc takes (a, b, x); the two calls use the same
    // tuples in different orders.
    zibeta(&I, &d, beta_args().a[i], beta_args().b[i], beta_args().c[i]);
    return I;
  });
}
void BM_zprobin(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    double x = 0;
    // The unit value in a is used as the probability, matching gsl_cdf_beta_Pinv(p, a, b).
    zprobin(&x, beta_args().a[i], beta_args().b[i], beta_args().c[i]);
    return x;
  });
}
void BM_zqt(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    double t = 0;
    zqt(&t, t_args().a[i], t_args().b[i]);
    return t;
  });
}
void BM_zplbtnc_central(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    double p;
    // 8u − 4 maps the unit values onto (−4, 4), and delta 0 makes this the central t, which
    // matches gsl_cdf_tdist_P.
    zplbtnc(&p, 8 * t_args().a[i] - 4, t_args().b[i], 0.0);
    return p;
  });
}
void BM_zldntnc_central(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    double l;
    zldntnc(&l, 8 * t_args().a[i] - 4, t_args().b[i], 0.0);
    return l;
  });
}
void BM_zprbbnr(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    int32_t st;
    // Only the returned value is kept; the status written to st is ignored.
    return zprbbnr(&st, bvn_args().a[i], bvn_args().b[i], bvn_args().c[i]);
  });
}
void BM_zplbtnc(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    double p;
    zplbtnc(&p, nct_args().a[i], nct_args().b[i], nct_args().c[i]);
    return p;
  });
}
void BM_zldntnc(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    double l;
    zldntnc(&l, nct_args().a[i], nct_args().b[i], nct_args().c[i]);
    return l;
  });
}

// ---- GSL ----
void BM_gsl_sf_psi(benchmark::State& s) {
  run_over(s, kCount, [](int i) { return gsl_sf_psi(positives()[i]); });
}
void BM_gsl_sf_psi_1(benchmark::State& s) {
  run_over(s, kCount, [](int i) { return gsl_sf_psi_1(positives()[i]); });
}
void BM_gsl_sf_lngamma(benchmark::State& s) {
  run_over(s, kCount, [](int i) { return gsl_sf_lngamma(positives()[i]); });
}
void BM_gsl_sf_lnbeta(benchmark::State& s) {
  run_over(s, kCount, [](int i) { return gsl_sf_lnbeta(positives()[i], positives()[(i * 37) % kCount]); });
}
void BM_gsl_sf_gamma_inc_P(benchmark::State& s) {
  run_over(s, kCount, [](int i) { return gsl_sf_gamma_inc_P(gamma_args().a[i], gamma_args().b[i]); });
}
void BM_gsl_cdf_chisq_Q(benchmark::State& s) {
  run_over(s, kCount, [](int i) { return gsl_cdf_chisq_Q(2 * gamma_args().b[i], 2 * gamma_args().a[i]); });
}
void BM_gsl_sf_beta_inc(benchmark::State& s) {
  run_over(s, kCount, [](int i) { return gsl_sf_beta_inc(beta_args().b[i], beta_args().c[i], beta_args().a[i]); });
}
void BM_gsl_cdf_beta_Pinv(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    return gsl_cdf_beta_Pinv(beta_args().a[i], beta_args().b[i], beta_args().c[i]);
  });
}
void BM_gsl_cdf_tdist_Pinv(benchmark::State& s) {
  run_over(s, kCount, [](int i) { return gsl_cdf_tdist_Pinv(t_args().a[i], t_args().b[i]); });
}
void BM_gsl_cdf_tdist_P(benchmark::State& s) {
  run_over(s, kCount, [](int i) { return gsl_cdf_tdist_P(8 * t_args().a[i] - 4, t_args().b[i]); });
}
void BM_gsl_ran_tdist_pdf_log(benchmark::State& s) {
  // GSL returns the density itself, so its log is taken to match zldntnc's output; that log is
  // counted in GSL's time.
  run_over(s, kCount, [](int i) { return std::log(gsl_ran_tdist_pdf(8 * t_args().a[i] - 4, t_args().b[i])); });
}

// Each of these functions is registered directly beside its GSL counterpart.
BENCHMARK(BM_zdigama);
BENCHMARK(BM_gsl_sf_psi);
BENCHMARK(BM_ztigama);
BENCHMARK(BM_gsl_sf_psi_1);
BENCHMARK(BM_zlgamma);
BENCHMARK(BM_gsl_sf_lngamma);
BENCHMARK(BM_zlbeta);
BENCHMARK(BM_gsl_sf_lnbeta);
BENCHMARK(BM_zigamma);
BENCHMARK(BM_gsl_sf_gamma_inc_P);
BENCHMARK(BM_zpgx2f);
BENCHMARK(BM_gsl_cdf_chisq_Q);
BENCHMARK(BM_zibeta);
BENCHMARK(BM_gsl_sf_beta_inc);
BENCHMARK(BM_zprobin);
BENCHMARK(BM_gsl_cdf_beta_Pinv);
BENCHMARK(BM_zqt);
BENCHMARK(BM_gsl_cdf_tdist_Pinv);
BENCHMARK(BM_zplbtnc_central);
BENCHMARK(BM_gsl_cdf_tdist_P);
BENCHMARK(BM_zldntnc_central);
BENCHMARK(BM_gsl_ran_tdist_pdf_log);
// These three have no GSL counterpart and are reported only as time per call.
BENCHMARK(BM_zprbbnr);
BENCHMARK(BM_zplbtnc);
BENCHMARK(BM_zldntnc);

}  // namespace

int main(int argc, char** argv) {
  gsl_set_error_handler_off();  // GSL's quantiles report, not abort, on hard arguments
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ntime / GSL time, %d arguments per iteration:\n", kCount);
  // The names in this table must match the registered benchmark names exactly, because
  // reporter.time looks results up by name.
  const struct {
    const char* ours;
    const char* gsl;
  } pairs[] = {{"BM_zdigama", "BM_gsl_sf_psi"},
               {"BM_ztigama", "BM_gsl_sf_psi_1"},
               {"BM_zlgamma", "BM_gsl_sf_lngamma"},
               {"BM_zlbeta", "BM_gsl_sf_lnbeta"},
               {"BM_zigamma", "BM_gsl_sf_gamma_inc_P"},
               {"BM_zpgx2f", "BM_gsl_cdf_chisq_Q"},
               {"BM_zibeta", "BM_gsl_sf_beta_inc"},
               {"BM_zprobin", "BM_gsl_cdf_beta_Pinv"},
               {"BM_zqt", "BM_gsl_cdf_tdist_Pinv"},
               {"BM_zplbtnc_central", "BM_gsl_cdf_tdist_P"},
               {"BM_zldntnc_central", "BM_gsl_ran_tdist_pdf_log"}};
  for (const auto& p : pairs) {
    const double a = reporter.time(p.ours);
    const double b = reporter.time(p.gsl);
    // Adding 3 to the pointer skips the "BM_" prefix. A ratio is printed only when both times are
    // positive, so a pair missing from the run is left out.
    if (a > 0 && b > 0) std::printf("  %-18s / %-24s %7.2f\n", p.ours + 3, p.gsl + 3, a / b);
  }
  std::printf("no GSL peer (ns per call): ");
  for (const char* name : {"BM_zprbbnr", "BM_zplbtnc", "BM_zldntnc"})
    std::printf(" %s %.0f", name + 3, reporter.time(name) / kCount);
  std::printf("\n");
  benchmark::Shutdown();
  return 0;
}
