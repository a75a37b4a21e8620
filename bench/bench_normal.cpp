// The normal quantile and distribution function against GSL:
// zprobit against gsl_cdf_ugaussian_Pinv (over probabilities that include
// both tails, and over central ones alone) and zprbnrm against
// gsl_cdf_ugaussian_P, each over arguments drawn at random that change from
// one iteration to the next.  After the Google Benchmark table the program
// prints GSL's median time over each of ours.
//
//   build/release/bin/bench_normal
#include <benchmark/benchmark.h>
#include <gsl/gsl_cdf.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "numeric/normal.h"

namespace {

constexpr int kCount = 4096;
// Each benchmark draws its arguments at random, kPool of them, and every
// iteration takes the next kCount in turn: the inputs change from one
// iteration to the next, in no order a branch predictor could learn.
constexpr int kPool = 1 << 20;

std::vector<double> pool_of(uint64_t seed, double (*draw)(std::mt19937_64&)) {
  std::mt19937_64 gen(seed);
  std::vector<double> v(kPool);
  for (double& x : v) x = draw(gen);
  return v;
}

double unit(std::mt19937_64& g) { return std::uniform_real_distribution<double>(0.0, 1.0)(g); }

// Probabilities across (0, 1): most uniform, one in sixteen in the lower
// tail (down to 1e-300) and one in sixteen in the upper tail.
const std::vector<double>& probabilities() {
  static const std::vector<double> p = pool_of(1, [](std::mt19937_64& g) {
    const double u = unit(g), kind = unit(g);
    if (kind < 1.0 / 16) return std::pow(10.0, -1.0 - 299.0 * u);
    if (kind < 2.0 / 16) return 1.0 - std::pow(10.0, -1.0 - 14.0 * u);
    return u > 0.0 ? u : 0.5;
  });
  return p;
}

// Probabilities in the centre, |p - 1/2| <= 0.425, where both routines take
// their rational function of (p - 1/2)^2 alone.
const std::vector<double>& central_probabilities() {
  static const std::vector<double> p =
      pool_of(2, [](std::mt19937_64& g) { return 0.075 + 0.85 * unit(g); });
  return p;
}

// Points in [-10, 10].
const std::vector<double>& points() {
  static const std::vector<double> x =
      pool_of(3, [](std::mt19937_64& g) { return -10.0 + 20.0 * unit(g); });
  return x;
}

template <double (*F)(double)>
void run(benchmark::State& state, const std::vector<double>& args) {
  size_t at = 0;
  for (auto _ : state) {
    double s = 0;
    const double* a = args.data() + at;
    for (int i = 0; i < kCount; ++i) s += F(a[i]);
    benchmark::DoNotOptimize(s);
    at = (at + kCount) % args.size();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_zprobit(benchmark::State& s) { run<zprobit>(s, probabilities()); }
void BM_gsl_cdf_ugaussian_Pinv(benchmark::State& s) { run<gsl_cdf_ugaussian_Pinv>(s, probabilities()); }
void BM_zprobit_central(benchmark::State& s) { run<zprobit>(s, central_probabilities()); }
void BM_gsl_Pinv_central(benchmark::State& s) {
  run<gsl_cdf_ugaussian_Pinv>(s, central_probabilities());
}
void BM_zprbnrm(benchmark::State& s) { run<zprbnrm>(s, points()); }
void BM_gsl_cdf_ugaussian_P(benchmark::State& s) { run<gsl_cdf_ugaussian_P>(s, points()); }

BENCHMARK(BM_zprobit)->Repetitions(5);
BENCHMARK(BM_gsl_cdf_ugaussian_Pinv)->Repetitions(5);
BENCHMARK(BM_zprobit_central)->Repetitions(5);
BENCHMARK(BM_gsl_Pinv_central)->Repetitions(5);
BENCHMARK(BM_zprbnrm)->Repetitions(5);
BENCHMARK(BM_gsl_cdf_ugaussian_P)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MinReporter reporter(/*cpu=*/true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nGSL CPU time / zok CPU time (median of 5; above 1 zok is faster), %d arguments "
              "per iteration:\n",
              kCount);
  const struct {
    const char* ours;
    const char* gsl;
  } pairs[] = {{"BM_zprobit", "BM_gsl_cdf_ugaussian_Pinv"},
               {"BM_zprobit_central", "BM_gsl_Pinv_central"},
               {"BM_zprbnrm", "BM_gsl_cdf_ugaussian_P"}};
  for (const auto& p : pairs) {
    const double a = reporter.median(p.ours + std::string("/repeats:5"));
    const double b = reporter.median(p.gsl + std::string("/repeats:5"));
    if (a > 0 && b > 0) std::printf("  %-26s / %-15s %6.2f\n", p.gsl + 3, p.ours + 3, b / a);
  }
  benchmark::Shutdown();
  return 0;
}
