// Full SWEEP of a 1000 x 1000 packed symmetric matrix by the stepwise driver
// at 1, 2 and 4 threads (one thread: the host's step on the calling thread;
// more: the threaded step over the kernel layer's thread pool).  After the
// Google Benchmark table the program prints the speed-up of each thread
// count over one thread (wall-clock time).
//
//   build/release/bin/bench_sweep
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "runtime/startup.h"
#include "statlib/sweep.h"
#include "zok/host.h"
#include "zok/pool.h"

namespace {

constexpr int kOrder = 1000;

// Diagonally dominant, hence positive definite: every pivot is swept.
const std::vector<double>& matrix() {
  static const std::vector<double> a = [] {
    std::vector<double> m(static_cast<size_t>(kOrder) * (kOrder + 1) / 2);
    std::mt19937_64 gen(1000);
    std::uniform_real_distribution<double> u(-1, 1);
    size_t t = 0;
    for (int i = 0; i < kOrder; ++i)
      for (int j = 0; j <= i; ++j) m[t++] = i == j ? kOrder + u(gen) : u(gen);
    return m;
  }();
  return a;
}

void BM_sweep(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::vector<double> a;
  std::vector<double> diag(kOrder), work(kOrder);
  std::string status;
  for (auto _ : state) {
    state.PauseTiming();
    a = matrix();
    status.assign(kOrder, '0');
    state.ResumeTiming();
    const int steps = zsweepr(a.data(), 0, kOrder - 1, kOrder, status.data(), diag.data(), 1e-12,
                              work.data(), nullptr, "d", nullptr, threads);
    if (steps != kOrder) state.SkipWithError("not every pivot was swept");
    benchmark::DoNotOptimize(a.data());
  }
}

BENCHMARK(BM_sweep)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // As a module after its start-up, inside a step with a host pool.
  v_global_gcb_anchor = zok_gcb();
  v_global_pidb_anchor = zok_pidb();
  Exported_QKHandle = zok_gcb()->qk;
  host_pool* pool = xmpoolc(1 << 20, 1 << 20, 0);
  zok_gcb()->pool = pool;

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double one = reporter.time("BM_sweep/1/real_time");
  if (one > 0) {
    std::printf("\nspeed-up over one thread, n = %d:\n", kOrder);
    for (int t : {2, 4}) {
      const double tt = reporter.time("BM_sweep/" + std::to_string(t) + "/real_time");
      if (tt > 0) std::printf("  %d threads  %6.2f\n", t, one / tt);
    }
  }
  benchmark::Shutdown();
  zok_gcb()->pool = nullptr;
  xmpoold(pool);
  return 0;
}
