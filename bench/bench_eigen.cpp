// Eigen-decomposition (all eigenvalues and vectors) of random symmetric
// matrices: zeigen2 against LAPACK's dsyevd at n = 50, 200, 500.  After the
// Google Benchmark table the program prints zeigen2's time as a multiple of
// dsyevd's.
//
//   build/release/bin/bench_eigen
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "numeric/eigen.h"
#include "numeric/packed.h"

extern "C" void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                        double* w, double* work, const int* lwork, int* iwork, const int* liwork,
                        int* info, size_t, size_t);

namespace {

struct Problem {
  int n;
  std::vector<double> full;    // n x n, symmetric
  std::vector<double> packed;  // lower triangle by rows
};

const Problem& problem(int n) {
  static std::map<int, Problem> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  Problem p{n, std::vector<double>(static_cast<size_t>(n) * n),
            std::vector<double>(static_cast<size_t>(n) * (n + 1) / 2)};
  std::mt19937_64 gen(12345 + n);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double v = u(gen);
      p.full[static_cast<size_t>(i) * n + j] = p.full[static_cast<size_t>(j) * n + i] = v;
      p.packed[zisub(i, j)] = v;
    }
  return cache.emplace(n, std::move(p)).first->second;
}

void BM_zeigen2(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Problem& p = problem(n);
  std::vector<double> A(p.packed.size()), w(n), Z(static_cast<size_t>(n) * n), work(9 * n);
  for (auto _ : state) {
    A = p.packed;  // the solver destroys its matrix
    const int s = zeigen2(n, A.data(), w.data(), n, Z.data(), work.data());
    if (s != 0) state.SkipWithError("zeigen2 failed");
    benchmark::DoNotOptimize(Z.data());
  }
}

void BM_dsyevd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Problem& p = problem(n);
  std::vector<double> A(p.full.size()), w(n);
  int lwork = -1, liwork = -1, info = 0, iquery = 0;
  double query = 0;
  A = p.full;
  dsyevd_("V", "L", &n, A.data(), &n, w.data(), &query, &lwork, &iquery, &liwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  liwork = iquery;
  std::vector<double> work(lwork);
  std::vector<int> iwork(liwork);
  for (auto _ : state) {
    A = p.full;
    dsyevd_("V", "L", &n, A.data(), &n, w.data(), work.data(), &lwork, iwork.data(), &liwork,
            &info, 1, 1);
    if (info != 0) state.SkipWithError("dsyevd failed");
    benchmark::DoNotOptimize(A.data());
  }
}

BENCHMARK(BM_zeigen2)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dsyevd)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nzeigen2 time / dsyevd time (eigenvalues and vectors):\n");
  for (int n : {50, 200, 500}) {
    const double a = reporter.time("BM_zeigen2/" + std::to_string(n));
    const double b = reporter.time("BM_dsyevd/" + std::to_string(n));
    if (a > 0 && b > 0) std::printf("  n = %3d  %8.2f\n", n, a / b);
  }
  benchmark::Shutdown();
  return 0;
}
