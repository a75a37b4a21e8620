// Shared by the eigen, principal-component and repair tests: a kernel-layer
// pool that counts (and can refuse) allocations, LAPACK references, and the
// switch that sends the eigen steps through their bisection fallback.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "numeric/eigen_hooks.h"
#include "zok/qk.h"

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info, size_t, size_t);

namespace pca_support {

// A pool over calloc: counts allocations and releases, checks the zero-fill
// flag, and refuses allocation number fail_at (0-based) when it is set.
struct CountingPool {
  qk_pool base;
  int allocations = 0;
  int releases = 0;
  int fail_at = -1;
  bool all_zero_filled = true;
  std::set<void*> live;

  CountingPool();
  ~CountingPool() {
    for (void* p : live) std::free(p);
  }
  CountingPool(const CountingPool&) = delete;
  CountingPool& operator=(const CountingPool&) = delete;
  qk_pool* pool() { return &base; }
};

inline void* counting_alloc(qk_pool* p, uint64_t size, uint64_t flags) {
  auto* c = reinterpret_cast<CountingPool*>(p);
  if (c->allocations++ == c->fail_at) return nullptr;
  if (!(flags & QK_POOL_ZERO)) c->all_zero_filled = false;
  void* b = std::calloc(1, size ? size : 1);
  c->live.insert(b);
  return b;
}

inline void counting_release(qk_pool* p, void* block) {
  auto* c = reinterpret_cast<CountingPool*>(p);
  ++c->releases;
  c->live.erase(block);
  std::free(block);
}

inline void counting_destroy(qk_pool*) {}

inline const qk_pool_ops counting_ops = {counting_alloc, counting_release, counting_destroy};

inline CountingPool::CountingPool() { base.ops = &counting_ops; }

// Full symmetric n x n matrix (row-major) from the packed lower triangle.
inline std::vector<double> unpack(const double* P, int n) {
  std::vector<double> F(static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) F[i * n + j] = F[j * n + i] = P[i * (i + 1) / 2 + j];
  return F;
}

inline std::vector<double> pack(const std::vector<double>& F, int n) {
  std::vector<double> P(static_cast<size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = F[i * n + j];
  return P;
}

// LAPACK eigen-decomposition of a full symmetric matrix: eigenvalues largest
// first, vector k at k*n.
struct Eigen {
  std::vector<double> values;
  std::vector<double> vectors;
};

inline Eigen lapack_eigen(std::vector<double> F, int n) {
  Eigen e;
  std::vector<double> w(n);
  int info = 0, lwork = -1;
  double query = 0;
  dsyev_("V", "L", &n, F.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  dsyev_("V", "L", &n, F.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
  // Column k of the column-major result is the vector of w[k] (ascending).
  for (int k = n - 1; k >= 0; --k) {
    e.values.push_back(w[k]);
    for (int i = 0; i < n; ++i) e.vectors.push_back(F[k * n + i]);
  }
  return e;
}

// While one lives, QL takes no sweep for the eigenvalues from index `from`
// on, so a matrix that needs one there gets its eigenvalues from the
// bisection fallback; with from > 0 QL first settles (and marks the splits
// of) the eigenvalues before it.
struct ForcedBisection {
  explicit ForcedBisection(int32_t from = 0) : previous(zeig_sweep_limit_for_tests(0, from)) {}
  ~ForcedBisection() { zeig_sweep_limit_for_tests(previous, 0); }
  ForcedBisection(const ForcedBisection&) = delete;
  ForcedBisection& operator=(const ForcedBisection&) = delete;
  int32_t previous;
};

}  // namespace pca_support
