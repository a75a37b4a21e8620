// Full SWEEP of packed symmetric matrices of order 250, 500, 1000 and 2000
// by the stepwise driver on one thread (the host's step on the calling
// thread) and asked for 2 and 4 processors (threads when the matrix is large
// enough for them to pay), and the threaded step forced on at every order.
// After the Google Benchmark table the program prints, for each order, the
// one-thread time over the driver's time and over the forced threaded
// step's (wall-clock, the shortest of five repetitions; above 1 the threads
// are faster).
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
#include "statlib/psweep.h"
#include "statlib/sweep.h"
#include "zok/host.h"
#include "zok/pool.h"

namespace {

constexpr int kOrders[] = {250, 500, 1000, 2000};

// Diagonally dominant, hence positive definite: every pivot is swept.
const std::vector<double>& matrix(int n) {
  static std::map<int, std::vector<double>> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  std::vector<double> m(static_cast<size_t>(n) * (n + 1) / 2);
  std::mt19937_64 gen(static_cast<uint64_t>(n));
  std::uniform_real_distribution<double> u(-1, 1);
  size_t t = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) m[t++] = i == j ? n + u(gen) : u(gen);
  return cache.emplace(n, std::move(m)).first->second;
}

// range(0): order; range(1): processors asked for; range(2): 1 to force the
// threaded step through a context of the caller's.
void BM_sweep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const bool forced = state.range(2) != 0;
  std::vector<double> a;
  std::vector<double> diag(n), work(n);
  std::string status;
  psweep_context ctx{};
  if (forced && zpsweepi(threads, n, 0, 1, &ctx) != ZPSWEEP_OK) {
    state.SkipWithError("no threaded context");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    a = matrix(n);
    status.assign(n, '0');
    state.ResumeTiming();
    const int steps = zsweepr(a.data(), 0, n - 1, n, status.data(), diag.data(), 1e-12,
                              work.data(), nullptr, "d", forced ? &ctx : nullptr,
                              forced ? 0 : threads);
    if (steps != n) state.SkipWithError("not every pivot was swept");
    benchmark::DoNotOptimize(a.data());
  }
  if (forced) zpsweept(&ctx);
}

void orders(benchmark::internal::Benchmark* b) {
  for (int n : kOrders) {
    b->Args({n, 1, 0});
    for (int t : {2, 4}) {
      b->Args({n, t, 0});
      b->Args({n, t, 1});
    }
  }
}

BENCHMARK(BM_sweep)->Apply(orders)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string name(int n, int t, int forced) {
  return "BM_sweep/" + std::to_string(n) + "/" + std::to_string(t) + "/" +
         std::to_string(forced) + "/real_time";
}

}  // namespace

int main(int argc, char** argv) {
  // As a module after its start-up, inside a step with a host pool.
  v_global_gcb_anchor = zok_gcb();
  v_global_pidb_anchor = zok_pidb();
  Exported_QKHandle = zok_gcb()->qk;
  host_pool* pool = xmpoolc(1 << 20, 1 << 20, 0);
  zok_gcb()->pool = pool;

  // Five repetitions unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=5";
  bool given = false;
  for (int i = 1; i < argc; ++i)
    given = given || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  if (!given) args.push_back(reps.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MinReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\none thread / threaded, the shortest wall-clock time of each over its repetitions;\n"
              "the driver as asked (threads only from the order where they pay) and the\n"
              "threaded step forced:\n");
  std::printf("%7s  %10s  %10s  %10s  %10s\n", "n", "2 driver", "2 forced", "4 driver", "4 forced");
  for (int n : kOrders) {
    const double one = reporter.best(name(n, 1, 0));
    std::printf("%7d", n);
    for (int t : {2, 4})
      for (int forced : {0, 1}) {
        const double tt = reporter.best(name(n, t, forced));
        if (one > 0 && tt > 0) std::printf("  %10.2f", one / tt);
        else std::printf("  %10s", "");
      }
    std::printf("\n");
  }
  benchmark::Shutdown();
  zok_gcb()->pool = nullptr;
  xmpoold(pool);
  return 0;
}
