// Shared pieces of the SWEEP tests: packed and full matrices, LAPACK
// references, and a host pool standing in for the step's pool.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/pool.h"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, size_t, size_t);
}

namespace sweeptest {

using Packed = std::vector<double>;
using Full = std::vector<double>;  // n x n by rows, symmetric

inline size_t pk(int i, int j) {
  if (i < j) std::swap(i, j);
  return static_cast<size_t>(i) * (i + 1) / 2 + j;
}

inline Full to_full(const Packed& a, int n) {
  Full f(static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) f[i * n + j] = a[pk(i, j)];
  return f;
}

inline Packed to_packed(const Full& f, int n) {
  Packed a(static_cast<size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) a[pk(i, j)] = f[i * n + j];
  return a;
}

// B B' / n + I scaled by s: well conditioned, positive definite.
inline Packed random_spd(int n, std::mt19937_64& gen, double s = 1.0) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> B(static_cast<size_t>(n) * n);
  for (double& x : B) x = u(gen);
  Packed a(static_cast<size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double t = i == j ? 1.0 : 0.0;
      for (int k = 0; k < n; ++k) t += B[i * n + k] * B[j * n + k] / n;
      a[pk(i, j)] = s * t;
    }
  return a;
}

// Symmetric with off-diagonal elements in (-1, 1) and the diagonal n:
// positive definite by diagonal dominance, and cheap to make for large n.
inline Packed random_dominant(int n, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> u(-1, 1);
  Packed a(static_cast<size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) a[pk(i, j)] = i == j ? n + u(gen) : u(gen);
  return a;
}

// Inverse of a positive definite full matrix through LAPACK.
inline Full lapack_inverse(const Full& f, int n, double* logdet = nullptr) {
  Full a = f;
  int info = 0;
  dpotrf_("L", &n, a.data(), &n, &info, 1);
  EXPECT_EQ(info, 0);
  if (logdet) {
    *logdet = 0;
    for (int i = 0; i < n; ++i) *logdet += 2 * std::log(a[i * n + i]);
  }
  dpotri_("L", &n, a.data(), &n, &info, 1);
  EXPECT_EQ(info, 0);
  // Column-major lower = row-major upper: mirror it.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) a[i * n + j] = a[j * n + i];
  return a;
}

// Moore-Penrose inverse of a symmetric full matrix through LAPACK's SVD,
// singular values at or below cut dropped; rank into *rank.
inline Full lapack_pinv(const Full& f, int n, double rel_cut, int* rank) {
  Full a = f, u(static_cast<size_t>(n) * n), vt(static_cast<size_t>(n) * n);
  std::vector<double> s(n);
  int lwork = -1, info = 0;
  double q;
  dgesvd_("A", "A", &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, &q, &lwork,
          &info, 1, 1);
  lwork = static_cast<int>(q);
  std::vector<double> work(lwork);
  dgesvd_("A", "A", &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, work.data(),
          &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  const double cut = rel_cut * s[0];
  *rank = 0;
  Full p(static_cast<size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k) {
    if (s[k] <= cut) continue;
    ++*rank;
    // column-major: u(i, k) = u[i + k n], vt(k, j) = vt[k + j n]
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) p[i * n + j] += vt[k + i * n] * u[j + k * n] / s[k];
  }
  return p;
}

inline double max_diff(const Full& a, const Full& b) {
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// The host pool of host_gcb, as a step would have it.
class HostPool {
 public:
  HostPool() : saved_(zok_gcb()->pool) {
    pool_ = xmpoolc(65536, 65536, 0);
    zok_gcb()->pool = pool_;
  }
  ~HostPool() {
    zok_gcb()->pool = saved_;
    xmpoold(pool_);
  }
  host_pool* get() const { return pool_; }

 private:
  host_pool* saved_;
  host_pool* pool_;
};

}  // namespace sweeptest
