// Kendall's tau-b of two columns for n = 10^3 .. 10^6 through the engine's
// two-column entry (distribution sorts on the values' ranges, radix sorts
// where the values crowd into few buckets, and an inversion count:
// O(n log n)), on three shapes of data: correlated normal columns with the
// second rounded to three decimals (ties from a few thousand on), the
// uniform columns of the copula fits, and heavy tails (the radix sorts).
// Beside it, for n up to 10^5 on the first shape, a plain O(n^2) count of
// concordant, discordant and tied pairs.  After the Google Benchmark table
// the program prints, for each shape and n, the growth of the engine's time
// over the previous n beside the growth n log n predicts, the O(n^2)
// count's time as a multiple of the engine's, and that of a peer: Knight's
// (1966) algorithm on std::sort and a counting merge sort, tau-b alone (the
// engine also forms the ranks and their tie corrections).  Engine and peer
// run five times each, on inputs that change from one iteration to the
// next; the ratios use the median CPU time of each.
//
//   build/release/bin/bench_kendall
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "copula/kendall.h"

namespace {

// The shapes of data.
enum Shape { kRounded, kUniform, kHeavy };
constexpr const char* kShapeNames[] = {"normal, y rounded to 0.001", "uniform (the copula fits)",
                                       "heavy tails (radix sorts)"};

// Two correlated columns, one after the other: normal with y rounded to
// three decimals, so it carries ties once n passes a few thousand; uniform
// on (0, 1); or log-normal with a large spread.  Each (n, shape) has several
// such data sets, about 2 * 10^6 pairs in all and at least four, and the
// repetitions go through them in turn, so that no run sees the input it saw
// last (a branch predictor would learn one input repeated).
struct data_sets {
  std::vector<double> values;  // count sets of 2 n values
  int64_t n = 0, count = 0;
  const double* set(int64_t k) const { return values.data() + (k % count) * 2 * n; }
};

const data_sets& columns(int64_t n, int64_t shape) {
  static std::map<std::pair<int64_t, int64_t>, data_sets> cache;
  auto it = cache.find({n, shape});
  if (it != cache.end()) return it->second;
  data_sets s;
  s.n = n;
  s.count = std::max<int64_t>(4, 2000000 / n);
  s.values.resize(2 * static_cast<size_t>(n * s.count));
  std::mt19937_64 gen(static_cast<uint64_t>(n * 3 + shape));
  std::normal_distribution<double> z(0, 1);
  std::uniform_real_distribution<double> u(0, 1);
  for (int64_t k = 0; k < s.count; ++k) {
    double* d = s.values.data() + k * 2 * n;
    for (int64_t i = 0; i < n; ++i) {
      if (shape == kRounded) {
        const double x = z(gen);
        d[i] = x;
        d[n + i] = std::round((0.6 * x + 0.8 * z(gen)) * 1000) / 1000;
      } else if (shape == kUniform) {
        const double x = u(gen);
        d[i] = x;
        d[n + i] = std::fmod(x + 0.5 * u(gen), 1.0);
      } else {
        const double x = z(gen);
        d[i] = std::exp(3 * x);
        d[n + i] = std::exp(3 * (0.6 * x + 0.8 * z(gen)));
      }
    }
  }
  return cache.emplace(std::make_pair(n, shape), std::move(s)).first->second;
}

void BM_engine(benchmark::State& state) {
  const int64_t n = state.range(0);
  const data_sets& d = columns(n, state.range(1));
  std::vector<double> w1(2 * n), w2(2 * n), w3(2);
  double tau = 0;
  int64_t k = 0;
  for (auto _ : state) {
    if (KendallTau(d.set(k++), 2, n, &tau, w1.data(), w2.data(), w3.data()) != 0)
      state.SkipWithError("KendallTau failed");
    benchmark::DoNotOptimize(tau);
  }
  state.counters["tau"] = tau;
}

// Every pair once: concordant minus discordant, and the pairs tied in x and
// in y, then tau-b.
double naive_tau(const double* x, const double* y, int64_t n) {
  int64_t s = 0, tx = 0, ty = 0;
  for (int64_t a = 0; a < n; ++a)
    for (int64_t b = a + 1; b < n; ++b) {
      const double dx = x[a] - x[b], dy = y[a] - y[b];
      tx += dx == 0;
      ty += dy == 0;
      s += (dx * dy > 0) - (dx * dy < 0);
    }
  const int64_t pairs = n * (n - 1) / 2;
  return static_cast<double>(s) /
         std::sqrt(static_cast<double>(pairs - tx) * static_cast<double>(pairs - ty));
}

// Knight (1966): sort by (x, y) with std::sort, count the pairs tied in x and
// in both, then count the exchanges of a merge sort by y (the discordant
// pairs) and the pairs tied in y.
double knight_tau(const double* x, const double* y, int64_t n) {
  std::vector<int64_t> idx(static_cast<size_t>(n)), buf(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) idx[i] = i;
  std::sort(idx.begin(), idx.end(), [&](int64_t a, int64_t b) {
    return x[a] != x[b] ? x[a] < x[b] : y[a] < y[b];
  });
  auto tied = [&](auto same) {
    int64_t t = 0, run = 1;
    for (int64_t k = 1; k < n; ++k) {
      if (same(idx[k - 1], idx[k])) {
        ++run;
      } else {
        t += run * (run - 1) / 2;
        run = 1;
      }
    }
    return t + run * (run - 1) / 2;
  };
  const int64_t tx = tied([&](int64_t a, int64_t b) { return x[a] == x[b]; });
  const int64_t txy = tied([&](int64_t a, int64_t b) { return x[a] == x[b] && y[a] == y[b]; });
  int64_t swaps = 0;
  for (int64_t w = 1; w < n; w *= 2) {
    for (int64_t lo = 0; lo < n; lo += 2 * w) {
      const int64_t mid = std::min(lo + w, n), hi = std::min(lo + 2 * w, n);
      int64_t a = lo, b = mid, o = lo;
      while (a < mid && b < hi) {
        if (y[idx[b]] < y[idx[a]]) {
          swaps += mid - a;
          buf[o++] = idx[b++];
        } else {
          buf[o++] = idx[a++];
        }
      }
      while (a < mid) buf[o++] = idx[a++];
      while (b < hi) buf[o++] = idx[b++];
    }
    idx.swap(buf);
  }
  const int64_t ty = tied([&](int64_t a, int64_t b) { return y[a] == y[b]; });
  const int64_t pairs = n * (n - 1) / 2;
  return static_cast<double>(pairs - tx - ty + txy - 2 * swaps) /
         std::sqrt(static_cast<double>(pairs - tx) * static_cast<double>(pairs - ty));
}

void BM_knight(benchmark::State& state) {
  const int64_t n = state.range(0);
  const data_sets& d = columns(n, state.range(1));
  double tau = 0;
  int64_t k = 0;
  for (auto _ : state) {
    const double* x = d.set(k++);
    tau = knight_tau(x, x + n, n);
    benchmark::DoNotOptimize(tau);
  }
  state.counters["tau"] = tau;
}

void BM_naive(benchmark::State& state) {
  const int64_t n = state.range(0);
  const data_sets& d = columns(n, kRounded);
  double tau = 0;
  int64_t k = 0;
  for (auto _ : state) {
    const double* x = d.set(k++);
    tau = naive_tau(x, x + n, n);
    benchmark::DoNotOptimize(tau);
  }
  state.counters["tau"] = tau;
}

void sizes_and_shapes(benchmark::internal::Benchmark* b) {
  for (const int64_t shape : {kRounded, kUniform, kHeavy})
    for (const int64_t n : {1000, 10000, 100000, 1000000}) b->Args({n, shape});
}

BENCHMARK(BM_engine)->Apply(sizes_and_shapes)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_knight)->Apply(sizes_and_shapes)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_naive)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MinReporter reporter(/*cpu=*/true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const int64_t shape : {kRounded, kUniform, kHeavy}) {
    std::printf("\n%s\n%9s  %14s  %14s  %14s  %14s\n", kShapeNames[shape], "n", "engine growth",
                "n log n growth", "O(n^2) / engine", "Knight / engine");
    double prev = 0, prev_n = 0;
    for (const int64_t n : {1000, 10000, 100000, 1000000}) {
      const double dn = static_cast<double>(n);
      const std::string args = std::to_string(n) + "/" + std::to_string(shape) + "/repeats:5";
      const double t = reporter.median("BM_engine/" + args);
      const double naive = shape == kRounded ? reporter.time("BM_naive/" + std::to_string(n)) : 0;
      const double knight = reporter.median("BM_knight/" + args);
      char growth[32] = "", model[32] = "", ratio[32] = "", peer[32] = "";
      if (t > 0 && prev > 0) {
        std::snprintf(growth, sizeof growth, "%.2f", t / prev);
        std::snprintf(model, sizeof model, "%.2f", dn * std::log(dn) / (prev_n * std::log(prev_n)));
      }
      if (t > 0 && naive > 0) std::snprintf(ratio, sizeof ratio, "%.1f", naive / t);
      if (t > 0 && knight > 0) std::snprintf(peer, sizeof peer, "%.2f", knight / t);
      std::printf("%9lld  %14s  %14s  %14s  %14s\n", static_cast<long long>(n), growth, model, ratio,
                  peer);
      prev = t;
      prev_n = dn;
    }
  }
  benchmark::Shutdown();
  return 0;
}
