// Eigen-decomposition (all eigenvalues and vectors) of random symmetric
// matrices: zeigen2 against LAPACK's dsyevd at n = 50, 200, 500, both on one
// BLAS thread.  After the Google Benchmark table the program prints dsyevd's
// CPU time over zeigen2's (above 1: zeigen2 is faster), then the accuracy of
// both: the residual ||A Z - Z diag(w)||_F and ||Z'Z - I||_F, each over
// ||A||_F for the residual.
//
//   build/release/bin/bench_eigen
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "numeric/eigen.h"
#include "numeric/packed.h"

// The trailing size_t arguments are the hidden lengths of the Fortran character arguments; each
// call passes 1 and 1 for its two one-letter flags.
extern "C" void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                        double* w, double* work, const int* lwork, int* iwork, const int* liwork,
                        int* info, size_t, size_t);
extern "C" void dgemm_(const char* transa, const char* transb, const int* m, const int* n,
                       const int* k, const double* alpha, const double* a, const int* lda,
                       const double* b, const int* ldb, const double* beta, double* c,
                       const int* ldc, size_t, size_t);
// main calls this before anything else, so dsyevd and the dgemm accuracy products run on one
// thread.
extern "C" void openblas_set_num_threads(int);

namespace {

// The same matrix is stored twice: full for dsyevd and dgemm, and packed for zeigen2.
struct Problem {
  int n;
  std::vector<double> full;    // n x n, symmetric
  std::vector<double> packed;  // lower triangle by rows
};

// Each order is built once and cached. References into a std::map stay valid after later inserts,
// so a returned Problem stays usable.
const Problem& problem(int n) {
  static std::map<int, Problem> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  Problem p{n, std::vector<double>(static_cast<size_t>(n) * n),
            std::vector<double>(static_cast<size_t>(n) * (n + 1) / 2)};
  // The seed depends on n, so each order gets its own fixed matrix on every run.
  std::mt19937_64 gen(12345 + n);
  std::uniform_real_distribution<double> u(-1, 1);
  // One value is drawn for each pair with j <= i and written to (i, j), to (j, i) and to the
  // packed slot zisub gives, so the full and packed forms hold the same symmetric matrix.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double v = u(gen);
      p.full[static_cast<size_t>(i) * n + j] = p.full[static_cast<size_t>(j) * n + i] = v;
      p.packed[zisub(i, j)] = v;
    }
  return cache.emplace(n, std::move(p)).first->second;
}

// The eigenvectors of both solvers, vector k at k*n (column-major).
struct Solution {
  std::vector<double> w, Z;
};

Solution solve_zeigen2(const Problem& p) {
  const int n = p.n;
  // The packed matrix is copied, because the solver destroys its input. The solver's return value
  // is not checked here.
  std::vector<double> A = p.packed, work(9 * n);
  Solution s{std::vector<double>(n), std::vector<double>(static_cast<size_t>(n) * n)};
  zeigen2(n, A.data(), s.w.data(), n, s.Z.data(), work.data());
  return s;
}

Solution solve_dsyevd(const Problem& p) {
  const int n = p.n;
  // Z starts as a copy of A, and dsyevd with "V" overwrites it with the eigenvectors,
  // column-major.
  Solution s{std::vector<double>(n), p.full};
  // The first call, with lwork and liwork set to -1, is a LAPACK workspace query: it only reports
  // the sizes needed, in query and iquery.
  int lwork = -1, liwork = -1, info = 0, iquery = 0;
  double query = 0;
  dsyevd_("V", "L", &n, s.Z.data(), &n, s.w.data(), &query, &lwork, &iquery, &liwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  liwork = iquery;
  std::vector<double> work(lwork);
  std::vector<int> iwork(liwork);
  dsyevd_("V", "L", &n, s.Z.data(), &n, s.w.data(), work.data(), &lwork, iwork.data(), &liwork,
          &info, 1, 1);
  return s;
}

// ||A Z - Z diag(w)||_F / ||A||_F and ||Z'Z - I||_F.
std::pair<double, double> accuracy(const Problem& p, const Solution& s) {
  const int n = p.n;
  std::vector<double> AZ(static_cast<size_t>(n) * n), ZZ(static_cast<size_t>(n) * n);
  const double one = 1.0, zero = 0.0;
  // AZ = A Z and ZZ = Z'Z. Below, at = k*n + i is entry (i, k) in column-major order, so column k
  // of the residual is checked against w[k].
  dgemm_("N", "N", &n, &n, &n, &one, p.full.data(), &n, s.Z.data(), &n, &zero, AZ.data(), &n, 1, 1);
  dgemm_("T", "N", &n, &n, &n, &one, s.Z.data(), &n, s.Z.data(), &n, &zero, ZZ.data(), &n, 1, 1);
  double res = 0, orth = 0, norm = 0;
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) {
      const size_t at = static_cast<size_t>(k) * n + i;
      const double r = AZ[at] - s.w[k] * s.Z[at];
      const double o = ZZ[at] - (i == k ? 1.0 : 0.0);
      res += r * r;
      orth += o * o;
      // The same loop also sums ||A||_F squared; because A is symmetric, the order of its indexing
      // does not matter.
      norm += p.full[at] * p.full[at];
    }
  // Taking the root of a ratio of squared sums gives the ratio of Frobenius norms.
  return {std::sqrt(res / norm), std::sqrt(orth)};
}

void BM_zeigen2(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Problem& p = problem(n);
  // All buffers are allocated outside the timed loop, so each iteration times only the copy and
  // the solve.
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
  // The workspace query and allocation run once, before timing starts.
  int lwork = -1, liwork = -1, info = 0, iquery = 0;
  double query = 0;
  A = p.full;
  dsyevd_("V", "L", &n, A.data(), &n, w.data(), &query, &lwork, &iquery, &liwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  liwork = iquery;
  std::vector<double> work(lwork);
  std::vector<int> iwork(liwork);
  for (auto _ : state) {
    // dsyevd overwrites A with the eigenvectors, so A is restored before each call.
    A = p.full;
    dsyevd_("V", "L", &n, A.data(), &n, w.data(), work.data(), &lwork, iwork.data(), &liwork,
            &info, 1, 1);
    if (info != 0) state.SkipWithError("dsyevd failed");
    benchmark::DoNotOptimize(A.data());
  }
}


}  // namespace

int main(int argc, char** argv) {
  openblas_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  // Each order's two runs follow each other, so that a change in the load of
  // a shared machine falls on both alike.
  for (int n : {50, 200, 500}) {
    // Registering at run time names each run "BM_zeigen2/50" and so on, which are the keys main
    // passes to reporter.time.
    benchmark::RegisterBenchmark("BM_zeigen2", BM_zeigen2)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_dsyevd", BM_dsyevd)->Arg(n)->Unit(benchmark::kMillisecond);
  }
  RatioReporter reporter(true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ndsyevd time / zeigen2 time (eigenvalues and vectors; above 1: zeigen2 faster):\n");
  for (int n : {50, 200, 500}) {
    const double a = reporter.time("BM_zeigen2/" + std::to_string(n));
    const double b = reporter.time("BM_dsyevd/" + std::to_string(n));
    // b / a is dsyevd's time over zeigen2's, printed only when both runs produced a time.
    if (a > 0 && b > 0) std::printf("  n = %3d  %8.2f\n", n, b / a);
  }
  std::printf("\naccuracy: ||AZ - Z diag(w)||_F / ||A||_F and ||Z'Z - I||_F\n");
  std::printf("            zeigen2 residual  dsyevd residual   zeigen2 orth   dsyevd orth\n");
  for (int n : {50, 200, 500}) {
    const Problem& p = problem(n);
    // Accuracy is measured after the timed runs, on fresh solves of the same cached matrices.
    const auto ours = accuracy(p, solve_zeigen2(p));
    const auto peer = accuracy(p, solve_dsyevd(p));
    std::printf("  n = %3d  %14.3g  %15.3g  %13.3g  %12.3g\n", n, ours.first, peer.first,
                ours.second, peer.second);
  }
  benchmark::Shutdown();
  return 0;
}
