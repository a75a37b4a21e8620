// The normal quantile and distribution function against GSL:
// zprobit against gsl_cdf_ugaussian_Pinv (over probabilities that include
// both tails, and over central ones alone) and zprbnrm against
// gsl_cdf_ugaussian_P, each over a fixed array of arguments.  After the
// Google Benchmark table the program prints each time as a multiple of GSL's.
//
//   build/release/bin/bench_normal
#include <benchmark/benchmark.h>
#include <gsl/gsl_cdf.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "numeric/normal.h"

namespace {

constexpr int kCount = 4096;

// Probabilities across (0, 1): most in the central part, some in both tails
// (down to 1e-300).
const std::vector<double>& probabilities() {
  static const std::vector<double> p = [] {
    std::vector<double> v(kCount);
    for (int i = 0; i < kCount; ++i) {
      const double u = (i + 0.5) / kCount;
      if (i % 16 == 0)
        v[i] = std::pow(10.0, -1.0 - 299.0 * u);  // lower tail
      else if (i % 16 == 1)
        v[i] = 1.0 - std::pow(10.0, -1.0 - 14.0 * u);  // upper tail
      else
        v[i] = u;
    }
    return v;
  }();
  return p;
}

// Probabilities in the central part only, where zprobit takes no Newton path.
const std::vector<double>& central_probabilities() {
  static const std::vector<double> p = [] {
    std::vector<double> v(kCount);
    for (int i = 0; i < kCount; ++i) v[i] = (i + 0.5) / kCount;
    return v;
  }();
  return p;
}

// Points in [-10, 10].
const std::vector<double>& points() {
  static const std::vector<double> x = [] {
    std::vector<double> v(kCount);
    for (int i = 0; i < kCount; ++i) v[i] = -10.0 + 20.0 * (i + 0.5) / kCount;
    return v;
  }();
  return x;
}

template <double (*F)(double)>
void run(benchmark::State& state, const std::vector<double>& args) {
  for (auto _ : state) {
    double s = 0;
    for (double a : args) s += F(a);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(args.size()));
}

void BM_zprobit(benchmark::State& s) { run<zprobit>(s, probabilities()); }
void BM_gsl_cdf_ugaussian_Pinv(benchmark::State& s) { run<gsl_cdf_ugaussian_Pinv>(s, probabilities()); }
void BM_zprobit_central(benchmark::State& s) { run<zprobit>(s, central_probabilities()); }
void BM_gsl_Pinv_central(benchmark::State& s) {
  run<gsl_cdf_ugaussian_Pinv>(s, central_probabilities());
}
void BM_zprbnrm(benchmark::State& s) { run<zprbnrm>(s, points()); }
void BM_gsl_cdf_ugaussian_P(benchmark::State& s) { run<gsl_cdf_ugaussian_P>(s, points()); }

BENCHMARK(BM_zprobit);
BENCHMARK(BM_gsl_cdf_ugaussian_Pinv);
BENCHMARK(BM_zprobit_central);
BENCHMARK(BM_gsl_Pinv_central);
BENCHMARK(BM_zprbnrm);
BENCHMARK(BM_gsl_cdf_ugaussian_P);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ntime / GSL time, %d arguments per iteration:\n", kCount);
  const struct {
    const char* ours;
    const char* gsl;
  } pairs[] = {{"BM_zprobit", "BM_gsl_cdf_ugaussian_Pinv"},
               {"BM_zprobit_central", "BM_gsl_Pinv_central"},
               {"BM_zprbnrm", "BM_gsl_cdf_ugaussian_P"}};
  for (const auto& p : pairs) {
    const double a = reporter.time(p.ours);
    const double b = reporter.time(p.gsl);
    if (a > 0 && b > 0) std::printf("  %-15s / %-26s %6.2f\n", p.ours + 3, p.gsl + 3, a / b);
  }
  benchmark::Shutdown();
  return 0;
}
