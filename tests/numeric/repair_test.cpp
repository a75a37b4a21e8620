// Covariance repair and pivoted Cholesky: positive definite inputs come back
// unchanged, indefinite ones positive semi-definite (checked with LAPACK's
// eigenvalues) with their diagonal, also on a table of matrices of order 2 to
// 50 whose eigenvalues were computed independently; the worked 2 x 2
// examples; the bisection fallback; the eigen
// driver with positive vectors against LAPACK; the power iteration; failure
// statuses with the matrix untouched; the logged figures; and the pivoted
// factorisation against LAPACK's dpstrf.
#include "numeric/repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/reference_csv.h"
#include "numeric/eigen.h"
#include "numeric/pca.h"
#include "pca_support.h"
#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/pool.h"
#include "test_hooks.h"

extern "C" void dpstrf_(const char* uplo, const int* n, double* a, const int* lda, int* piv,
                        int* rank, const double* tol, double* work, int* info, size_t);
extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
                        size_t);

namespace {

using pca_support::lapack_eigen;
using pca_support::pack;
using pca_support::unpack;

constexpr double kTiny = 1.491668147e-154;

// Q diag(lambda) Q' for a random orthogonal Q (products of Householder
// reflections), with element (i, j) scaled by sd_i sd_j when sd is given.
std::vector<double> with_spectrum(const std::vector<double>& lambda, std::mt19937_64& gen,
                                  const std::vector<double>* sd = nullptr) {
  const int n = static_cast<int>(lambda.size());
  std::normal_distribution<double> g;
  std::vector<double> Q(n * n, 0.0);
  for (int i = 0; i < n; ++i) Q[i * n + i] = 1.0;
  for (int r = 0; r < 4; ++r) {
    std::vector<double> v(n);
    double vv = 0;
    for (auto& x : v) {
      x = g(gen);
      vv += x * x;
    }
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += Q[i * n + k] * v[k];
      for (int k = 0; k < n; ++k) Q[i * n + k] -= 2.0 * s * v[k] / vv;
    }
  }
  std::vector<double> F(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += Q[i * n + k] * lambda[k] * Q[j * n + k];
      if (sd) s *= (*sd)[i] * (*sd)[j];
      F[i * n + j] = F[j * n + i] = s;
    }
  return pack(F, n);
}

double smallest_eigenvalue(const std::vector<double>& P, int n) {
  return lapack_eigen(unpack(P.data(), n), n).values.back();
}

double largest_magnitude(const std::vector<double>& P) {
  double m = 0;
  for (double v : P) m = std::max(m, std::fabs(v));
  return m;
}

// A host pool over malloc that checks the flag words of the scratch
// requests, counts what is outstanding and can refuse allocation fail_at.
struct ScratchPool {
  host_pool base;
  int allocations = 0;
  int fail_at = -1;
  bool flags_ok = true;
  std::set<void*> live;
};

void* scratch_alloc(host_pool* p, int64_t size, int64_t flags) {
  auto* s = reinterpret_cast<ScratchPool*>(p);
  if (flags != 0x2004) s->flags_ok = false;
  if (s->allocations++ == s->fail_at) return nullptr;
  void* b = std::malloc(static_cast<size_t>(size > 0 ? size : 1));
  s->live.insert(b);
  return b;
}

int scratch_release(host_pool* p, void* block, int64_t size, int64_t flags) {
  auto* s = reinterpret_cast<ScratchPool*>(p);
  if (size != 0 || flags != 4) s->flags_ok = false;
  if (!s->live.erase(block)) s->flags_ok = false;  // not ours, or released twice
  std::free(block);
  return 0;
}

// Every repair test runs with the scratch pool as the control block's pool.
class WithScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.base.alloc = scratch_alloc;
    scratch.base.release = scratch_release;
    saved_ = v_global_gcb_anchor;
    copy_ = *zok_gcb();
    copy_.pool = &scratch.base;
    v_global_gcb_anchor = &copy_;
  }
  void TearDown() override {
    v_global_gcb_anchor = saved_;
    EXPECT_TRUE(scratch.live.empty()) << scratch.live.size() << " scratch blocks left";
    EXPECT_TRUE(scratch.flags_ok);
    for (void* b : scratch.live) std::free(b);
  }
  ScratchPool scratch;

 private:
  host_gcb* saved_ = nullptr;
  host_gcb copy_{};
};

class Repair : public WithScratch {};

// ---- repair -------------------------------------------------------------------------

TEST_F(Repair, PositiveDefiniteComesBackUnchanged) {
  std::mt19937_64 gen(101);
  const std::vector<double> sd = {0.5, 2.0, 1.0, 3.0, 0.1};
  const auto A = with_spectrum({2.0, 1.2, 0.9, 0.6, 0.3}, gen, &sd);
  for (int method : {ZFX_SPECTRAL, ZFX_DOWNWEIGHT, ZFX_RECONSTRUCT}) {
    SCOPED_TRACE(method);
    auto B = A;
    int32_t count = 5;
    double figure = -1;
    ASSERT_EQ(zfxmat(5, &count, B.data(), method, &figure), 0);
    for (size_t k = 0; k < A.size(); ++k) EXPECT_NEAR(B[k], A[k], 1e-12 * largest_magnitude(A));
    EXPECT_LT(figure, 1e-10);
    EXPECT_GE(figure, 0.0);
  }
}

TEST_F(Repair, IndefiniteComesBackSemiDefiniteWithItsDiagonal) {
  // Unit-diagonal indefinite matrices (from a spectrum, normalised), as
  // covariances with different variances and as they are.
  struct Case {
    std::vector<double> lambda;
    unsigned seed;
    bool scaled;
  } cases[] = {
      {{2.5, 1.5, 0.8, 0.4, -0.2}, 201, true},
      {{3.0, 2.0, 1.5, -0.3, -0.6, 1.0}, 202, true},
      {{1.8, 1.1, 0.7, 0.4, -0.05, -0.3, 0.2, 0.9}, 203, true},
      {{2.5, 1.5, 0.8, 0.4, -0.2}, 201, false},
      {{3.0, 2.0, 1.5, -0.3, -0.6, 1.0}, 202, false},
      {{1.8, 1.1, 0.7, 0.4, -0.05, -0.3, 0.2, 0.9}, 203, false},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.lambda.size());
    std::mt19937_64 gen(c.seed);
    auto M = unpack(with_spectrum(c.lambda, gen).data(), n);
    std::vector<double> F(n * n);
    for (int i = 0; i < n; ++i) {
      ASSERT_GT(M[i * n + i], 0.0);
      for (int j = 0; j < n; ++j) {
        const double sd = c.scaled ? (0.5 + i) * (0.5 + j) : 1.0;
        F[i * n + j] = sd * M[i * n + j] / std::sqrt(M[i * n + i] * M[j * n + j]);
      }
    }
    const auto A = pack(F, n);
    ASSERT_LT(smallest_eigenvalue(A, n), -1e-3);
    for (int method : {ZFX_SPECTRAL, ZFX_DOWNWEIGHT, ZFX_RECONSTRUCT}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " method " << method);
      auto B = A;
      int32_t count = n;
      double figure = -1;
      ASSERT_EQ(zfxmat(n, &count, B.data(), method, &figure), 0);
      EXPECT_GE(smallest_eigenvalue(B, n), -1e-12 * largest_magnitude(A));
      for (int i = 0; i < n; ++i) {
        const size_t d = static_cast<size_t>(i) * (i + 3) / 2;
        EXPECT_NEAR(B[d], A[d], 1e-12 * A[d]) << "diagonal " << i;
      }
      EXPECT_GT(figure, 0.0);
      EXPECT_NEAR(figure, get_diff(n, A.data(), B.data()), 1e-15);
    }
  }
}

// ---- indefinite matrices with independent eigenvalues ---------------------------------

struct Spectrum {
  std::string name;
  int n;
  std::vector<double> eigenvalues;  // ascending
  std::vector<double> packed;
};

std::vector<double> numbers(const std::string& field) {
  std::vector<double> v;
  std::istringstream in(field);
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// The table of tests/oracles/repair_spectra.py: sizes 2 to 50, one to ten
// negative eigenvalues, the 4 x 4 covariance with eigenvalues -0.479,
// 0.026, 2.74, 11.96 first.
std::vector<Spectrum> spectra() {
  std::vector<Spectrum> out;
  for (const auto& r : reference_records("repair_spectra.csv")) {
    Spectrum s{r.at(0), std::stoi(r.at(1)), numbers(r.at(2)), numbers(r.at(3))};
    EXPECT_EQ(s.eigenvalues.size(), static_cast<size_t>(s.n)) << s.name;
    EXPECT_EQ(s.packed.size(), static_cast<size_t>(s.n) * (s.n + 1) / 2) << s.name;
    out.push_back(std::move(s));
  }
  EXPECT_GE(out.size(), 20u);
  return out;
}

double largest_eigenvalue(const std::vector<double>& P, int n) {
  return lapack_eigen(unpack(P.data(), n), n).values.front();
}

TEST_F(Repair, SolverAgreesWithTheIndependentEigenvalues) {
  // Through QL and through the bisection fallback.
  for (const auto& c : spectra()) {
    SCOPED_TRACE(c.name);
    const double size = std::max(std::fabs(c.eigenvalues.front()), std::fabs(c.eigenvalues.back()));
    for (bool bisection : {false, true}) {
      auto A = c.packed;
      std::vector<double> w(c.n), work(9 * c.n);
      int32_t st;
      if (bisection) {
        pca_support::ForcedBisection forced;
        st = zeigen2(c.n, A.data(), w.data(), 0, nullptr, work.data());
      } else {
        st = zeigen2(c.n, A.data(), w.data(), 0, nullptr, work.data());
      }
      EXPECT_EQ(st, bisection ? ZEIG_FALLBACK : ZEIG_OK);
      for (int k = 0; k < c.n; ++k)
        EXPECT_NEAR(w[k], c.eigenvalues[c.n - 1 - k], 4e-15 * c.n * size) << k << " " << bisection;
    }
  }
}

TEST_F(Repair, EveryMethodRepairsEveryIndefiniteMatrix) {
  // The results are positive semi-definite within 1e-12 of their largest
  // eigenvalue (LAPACK's), keep the positive variances, and the pivoted
  // factorisation a caller makes of them meets no pivot below -1e-12 of the
  // largest variance.
  for (const auto& c : spectra()) {
    double top = 0;
    for (int i = 0; i < c.n; ++i) top = std::max(top, c.packed[static_cast<size_t>(i) * (i + 3) / 2]);
    for (int method : {ZFX_SPECTRAL, ZFX_DOWNWEIGHT, ZFX_RECONSTRUCT}) {
      SCOPED_TRACE(testing::Message() << c.name << " method " << method);
      auto B = c.packed;
      int32_t count = c.n;
      double figure = -1;
      ASSERT_EQ(zfxmat(c.n, &count, B.data(), method, &figure), 0);
      const double largest = largest_eigenvalue(B, c.n);
      EXPECT_GE(smallest_eigenvalue(B, c.n), -1e-12 * std::max(largest, 0.0));
      for (int i = 0; i < c.n; ++i) {
        const size_t d = static_cast<size_t>(i) * (i + 3) / 2;
        EXPECT_NEAR(B[d], std::max(c.packed[d], 0.0), 1e-12 * std::fabs(c.packed[d])) << "diagonal " << i;
      }
      auto L = B;
      std::vector<int64_t> perm(c.n);
      zcholp(c.n, perm.data(), L.data(), 1e-12 * top);
      for (int i = 0; i < c.n; ++i)
        EXPECT_GE(L[static_cast<size_t>(i) * (i + 3) / 2], -1e-12 * top) << "pivot " << i;
    }
  }
}

TEST_F(Repair, DownWeightingShiftsByTheSmallestEigenvalue) {
  // delta is the magnitude of the table's smallest eigenvalue: element
  // (i, j) becomes a_ij sqrt(a_ii / (delta + a_ii)) sqrt(a_jj / (delta + a_jj)).
  // The solver's delta is within a few n eps of the largest eigenvalue
  // (ddelta), which moves f_i by about ddelta / (2 (delta + a_ii)) relative.
  for (const auto& c : spectra()) {
    if (c.eigenvalues.back() < 0) continue;  // no positive variance to scale to
    SCOPED_TRACE(c.name);
    const double delta = -c.eigenvalues.front();
    const double ddelta = 4e-16 * c.n * std::max(c.eigenvalues.back(), delta);
    auto B = c.packed;
    ASSERT_EQ(zfxmat(c.n, nullptr, B.data(), ZFX_DOWNWEIGHT, nullptr), 0);
    std::vector<double> f(c.n);
    for (int i = 0; i < c.n; ++i) {
      const double a = c.packed[static_cast<size_t>(i) * (i + 3) / 2];
      f[i] = std::sqrt(a / (delta + a));
    }
    for (int i = 0; i < c.n; ++i)
      for (int j = 0; j < i; ++j) {
        const double a = c.packed[static_cast<size_t>(i) * (i + 1) / 2 + j];
        const double ai = c.packed[static_cast<size_t>(i) * (i + 3) / 2];
        const double aj = c.packed[static_cast<size_t>(j) * (j + 3) / 2];
        const double tol = std::fabs(f[i] * f[j] * a) * (ddelta / (delta + ai) + ddelta / (delta + aj) + 1e-14);
        EXPECT_NEAR(B[static_cast<size_t>(i) * (i + 1) / 2 + j], f[i] * f[j] * a, tol) << i << "," << j;
      }
  }
}

TEST_F(Repair, PrincipalComponentsOfTheIndefiniteFourByFour) {
  // The factor model's repair: the covariance rebuilt from the components of
  // positive variance is positive semi-definite.
  const auto cases = spectra();
  ASSERT_FALSE(cases.empty());
  const Spectrum& c = cases.front();
  ASSERT_EQ(c.name, "four");
  pca_support::CountingPool pool;
  auto A = c.packed;
  int32_t code = -1;
  pca_result* r = get_pca_cov(A.data(), c.n, pool.pool(), &code, 1.0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->npca, 3);
  double* R = pca_generate_covmatrix(r, pool.pool(), &code);
  ASSERT_NE(R, nullptr);
  const std::vector<double> B(R, R + c.packed.size());
  EXPECT_GE(smallest_eigenvalue(B, c.n), -1e-12 * largest_eigenvalue(B, c.n));
  const auto e = lapack_eigen(unpack(B.data(), c.n), c.n);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(e.values[k], c.eigenvalues[c.n - 1 - k], 1e-13 * 12) << k;
  pool.pool()->ops->release(pool.pool(), R);
  pca_cleanup(r, pool.pool());
}

TEST_F(Repair, TwoByTwoExample) {
  // Eigenvalues 3 and -1.  Clipping and reconstruction give the all-ones
  // matrix; down-weighting finds delta = 1 and factors sqrt(1/2).
  struct Case {
    int method;
    double off, tol;
  } cases[] = {
      {ZFX_SPECTRAL, 1.0, 1e-14}, {ZFX_RECONSTRUCT, 1.0, 1e-14}, {ZFX_DOWNWEIGHT, 1.0, 1e-14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::vector<double> A = {1.0, 2.0, 1.0};
    int32_t count = 0;
    double figure = 0;
    ASSERT_EQ(zfxmat(2, &count, A.data(), c.method, &figure), 0);
    EXPECT_NEAR(A[0], 1.0, 1e-14);
    EXPECT_NEAR(A[1], c.off, c.tol);
    EXPECT_NEAR(A[2], 1.0, 1e-14);
    EXPECT_NEAR(figure, 2.0 / 3.0, 3 * c.tol);  // |2 - 1| / 1.5
    if (c.method == ZFX_RECONSTRUCT) {
      EXPECT_EQ(count, 1);  // one positive eigenvalue
    }
  }
}

TEST_F(Repair, ZeroVarianceGivesZeroRowAndColumn) {
  // Variable 1 has variance 0 but (inconsistently) covariances.
  std::vector<double> A = {2.0, 0.7, 0.0, 0.4, -0.3, 1.5};
  for (int method : {ZFX_SPECTRAL, ZFX_DOWNWEIGHT, ZFX_RECONSTRUCT}) {
    SCOPED_TRACE(method);
    auto B = A;
    int32_t count = 3;
    ASSERT_EQ(zfxmat(3, &count, B.data(), method, nullptr), 0);
    EXPECT_EQ(B[1], 0.0);
    EXPECT_EQ(B[2], 0.0);
    EXPECT_EQ(B[4], 0.0);
    EXPECT_NEAR(B[0], 2.0, 1e-14);
    EXPECT_NEAR(B[5], 1.5, 1e-14);
  }
}

TEST_F(Repair, DownWeightingOfASemiDefiniteMatrixWithZeroVariance) {
  // delta is 0 and so is a variance: no 0/0 may reach the factors.
  struct Case {
    int n;
    std::vector<double> A;
  } cases[] = {
      {2, {1.0, 0.0, 0.0}},
      {3, {1.0, 0.0, 0.0, 0.5, 0.0, 2.0}},
  };
  for (const auto& c : cases) {
    auto B = c.A;
    double figure = -1;
    ASSERT_EQ(zfxmat(c.n, nullptr, B.data(), ZFX_DOWNWEIGHT, &figure), 0);
    EXPECT_EQ(B, c.A);
    EXPECT_EQ(figure, 0.0);
  }
}

TEST_F(Repair, SpectralStepRefusesWhatTheSolverRefuses) {
  // The solver's 99 (NaN in the matrix) ends the step instead of building a
  // matrix from eigenvalues it never computed.
  const std::vector<double> A = {1.0, std::nan(""), 1.0};
  std::vector<double> w(2), work(18), R(3), s(2), Z(4);
  double* V = Z.data();
  int32_t count = 2;
  EXPECT_EQ(do_spectral(2, &count, A.data(), w.data(), &V, work.data(), R.data(), s.data(),
                        ZFX_SPECTRAL),
            ZEIG_ARGS);
  double* none = nullptr;
  EXPECT_EQ(do_spectral(2, &count, A.data(), w.data(), &none, work.data(), R.data(), s.data(),
                        ZFX_RECONSTRUCT),
            ZEIG_ARGS);
  EXPECT_EQ(none, nullptr);
}

TEST_F(Repair, SpectralUsesEveryEigenpairWhateverTheCount) {
  std::mt19937_64 gen(301);
  const auto A = with_spectrum({2.0, 1.0, 0.5, 0.7, -0.2, -0.4}, gen);
  auto full = A;
  int32_t n6 = 6;
  ASSERT_EQ(zfxmat(6, &n6, full.data(), ZFX_SPECTRAL, nullptr), 0);
  for (int32_t count : {0, 1, 3}) {
    auto B = A;
    int32_t c = count;
    ASSERT_EQ(zfxmat(6, &c, B.data(), ZFX_SPECTRAL, nullptr), 0);
    EXPECT_EQ(c, count);
    for (size_t k = 0; k < A.size(); ++k) EXPECT_EQ(B[k], full[k]) << "count " << count;
  }
}

TEST_F(Repair, FailuresLeaveTheMatrixAlone) {
  struct Case {
    const char* name;
    int n, method;
    std::vector<double> A;
  } cases[] = {
      {"NaN, spectral", 2, ZFX_SPECTRAL, {1.0, std::nan(""), 1.0}},
      {"NaN, down-weighting", 2, ZFX_DOWNWEIGHT, {1.0, std::nan(""), 1.0}},
      {"infinity, reconstruction", 2, ZFX_RECONSTRUCT, {HUGE_VAL, 0.5, 1.0}},
      {"method 0", 2, 0, {1.0, 2.0, 1.0}},
      {"method 4", 2, 4, {1.0, 2.0, 1.0}},
      {"order 0", 0, ZFX_SPECTRAL, {1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto B = c.A;
    int32_t count = c.n;
    double figure = 0;
    EXPECT_EQ(zfxmat(c.n, &count, B.data(), c.method, &figure), 1);
    EXPECT_EQ(std::memcmp(B.data(), c.A.data(), sizeof(double) * B.size()), 0);
    EXPECT_EQ(count, c.n);
    uint64_t bits;
    std::memcpy(&bits, &figure, sizeof bits);
    EXPECT_EQ(bits >> 48, 0xFFFFu);  // the missing value
  }
  double dummy = 0;
  EXPECT_EQ(zfxmat(2, nullptr, nullptr, ZFX_SPECTRAL, &dummy), 1);
}

TEST_F(Repair, EveryAllocationFailureLeavesTheMatrixAlone) {
  std::mt19937_64 gen(351);
  const auto A = with_spectrum({2.0, 1.0, 0.6, -0.4}, gen);
  for (int method : {ZFX_SPECTRAL, ZFX_DOWNWEIGHT, ZFX_RECONSTRUCT}) {
    SCOPED_TRACE(method);
    scratch.allocations = 0;
    scratch.fail_at = -1;
    auto B = A;
    int32_t count = 4;
    ASSERT_EQ(zfxmat(4, &count, B.data(), method, nullptr), 0);
    const int needed = scratch.allocations;
    ASSERT_GT(needed, 0);
    for (int fail = 0; fail < needed; ++fail) {
      SCOPED_TRACE(fail);
      scratch.allocations = 0;
      scratch.fail_at = fail;
      auto C = A;
      int32_t c = 4;
      EXPECT_EQ(zfxmat(4, &c, C.data(), method, nullptr), 1);
      EXPECT_EQ(std::memcmp(C.data(), A.data(), sizeof(double) * A.size()), 0);
      EXPECT_EQ(c, 4);
      EXPECT_TRUE(scratch.live.empty());
    }
  }
  scratch.fail_at = -1;
}

// ---- eigen driver with positive vectors --------------------------------------------------

TEST_F(Repair, Zeigen3KeepsThePositiveEigenpairs) {
  // Also with the eigenvalues from the bisection fallback (status -1).
  std::mt19937_64 gen(401);
  const std::vector<double> lambda = {3.0, 1.0, -0.5, 2.0, -0.1, -2.0, 0.5};
  const int n = 7;
  const auto A = with_spectrum(lambda, gen);
  const auto ref = lapack_eigen(unpack(A.data(), n), n);
  int positive = 0;
  for (double v : ref.values) positive += v > kTiny ? 1 : 0;
  ASSERT_EQ(positive, 4);
  for (bool bisection : {false, true})
    for (int32_t start : {0, 2, 4, 7}) {
      SCOPED_TRACE(testing::Message() << "start " << start << " bisection " << bisection);
      auto B = A;
      std::vector<double> w(n), work(9 * n);
      int32_t count = start;
      double* V = nullptr;
      int32_t st;
      if (bisection) {
        pca_support::ForcedBisection forced;
        st = zeigen3(n, B.data(), w.data(), &count, &V, work.data());
      } else {
        st = zeigen3(n, B.data(), w.data(), &count, &V, work.data());
      }
      EXPECT_EQ(st, bisection ? ZEIG_FALLBACK : ZEIG_OK);
      ASSERT_EQ(count, positive);
      ASSERT_NE(V, nullptr);
      for (int k = 0; k < n; ++k) EXPECT_NEAR(w[k], ref.values[k], 1e-13);
      for (int k = 0; k < count; ++k) {
        double dot = 0;
        for (int i = 0; i < n; ++i) dot += V[k * n + i] * ref.vectors[k * n + i];
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-10);
      }
      scratch.base.release(&scratch.base, V, 0, 4);
    }
}

TEST_F(Repair, EveryMethodThroughTheBisectionFallback) {
  // The repairs accept eigenvalues from bisection and give what they give
  // from QL.
  std::mt19937_64 gen(402);
  const int n = 8;
  const auto A = with_spectrum({2.0, 1.5, 1.2, 0.9, 0.6, -0.2, -0.4, 0.3}, gen);
  for (int method : {ZFX_SPECTRAL, ZFX_DOWNWEIGHT, ZFX_RECONSTRUCT}) {
    SCOPED_TRACE(method);
    auto ql = A, bisected = A;
    int32_t count = n;
    ASSERT_EQ(zfxmat(n, &count, ql.data(), method, nullptr), 0);
    {
      pca_support::ForcedBisection forced;
      count = n;
      ASSERT_EQ(zfxmat(n, &count, bisected.data(), method, nullptr), 0);
    }
    for (size_t k = 0; k < A.size(); ++k) EXPECT_NEAR(bisected[k], ql[k], 1e-12) << k;
    EXPECT_GE(smallest_eigenvalue(bisected, n), -1e-12 * largest_magnitude(bisected));
  }
}

TEST_F(Repair, Zeigen3WithoutPositiveEigenvalues) {
  std::vector<double> A = {-1.0, 0.2, -2.0};
  std::vector<double> w(2), work(18);
  int32_t count = 1;
  double sentinel = 0;
  double* V = &sentinel;
  EXPECT_EQ(zeigen3(2, A.data(), w.data(), &count, &V, work.data()), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(V, &sentinel);
}

TEST_F(Repair, Zeigen3BadArguments) {
  std::vector<double> A = {1.0, 0.0, 1.0}, w(2), work(18);
  double* V = nullptr;
  struct Case {
    int32_t n, count;
  } cases[] = {{0, 0}, {2, -1}, {2, 3}};
  for (const auto& c : cases) {
    int32_t count = c.count;
    EXPECT_EQ(zeigen3(c.n, A.data(), w.data(), &count, &V, work.data()), ZEIG_ARGS);
  }
  int32_t count = 0;
  EXPECT_EQ(zeigen3(2, A.data(), w.data(), &count, nullptr, work.data()), ZEIG_ARGS);
  std::vector<double> nan = {1.0, std::nan(""), 1.0};
  EXPECT_EQ(zeigen3(2, nan.data(), w.data(), &count, &V, work.data()), ZEIG_ARGS);
}

// ---- power iteration and figures ---------------------------------------------------------

TEST_F(Repair, PowerIteration) {
  struct Case {
    std::vector<double> A;
    int n;
    double want;
  } cases[] = {
      {{2.0, 0.0, 1.0}, 2, 2.0},
      {{1.0, 2.0, 1.0}, 2, 3.0},
      {{-5.0, 0.0, 1.0}, 2, -5.0},
      {{0.0, 0.0, 5.0}, 2, 0.0},  // A e1 = 0: no estimate can be formed
      {{4.0}, 1, 4.0},
  };
  for (const auto& c : cases) {
    double lambda = -99;
    EXPECT_EQ(get_maxeignv(c.A.data(), c.n, &lambda), 0);
    EXPECT_NEAR(lambda, c.want, 1e-5);
  }
}

TEST_F(Repair, LargestRelativeDifference) {
  const std::vector<double> A = {1.0, 2.0, 3.0, 0.0, 1e-17, -1.0};
  const std::vector<double> B = {1.0, 2.2, 3.3, 0.0, 3e-17, 1.0};
  // (2, 2.2): 0.2/2.1; (3, 3.3): 0.3/3.15; (1e-17, 3e-17) and (-1, 1) have
  // means too small to divide by.
  EXPECT_NEAR(get_diff(3, A.data(), B.data()), 0.2 / 2.1, 1e-15);
  EXPECT_EQ(get_diff(3, A.data(), A.data()), 0.0);
}

// ---- logged figures -------------------------------------------------------------------------

std::vector<std::string>* captured = nullptr;
void capture(void*, int dest, const char* line, int len) {
  if (captured && dest == XP_LOG) captured->emplace_back(line, static_cast<size_t>(len));
}

double clock_value = 0;
double test_clock() {
  const double t = clock_value;
  clock_value += 125.5;  // each reading 2 minutes 5.5 seconds later
  return t;
}

class RepairLog : public WithScratch {
 protected:
  void SetUp() override {
    WithScratch::SetUp();
    captured = &lines;
    zok_out_sink(capture, nullptr);
    clock_value = 1000.0;
    zok_clock_set(test_clock);
  }
  void TearDown() override {
    zok_clock_set(nullptr);
    zok_out_sink(nullptr, nullptr);
    zok_options_reset();
    zok_out_reset();
    captured = nullptr;
    WithScratch::TearDown();
  }
  // The log lines the host writes for a message.
  template <typename... Args>
  std::vector<std::string> host_lines(int number, Args... args) {
    std::vector<std::string> mine;
    captured = &mine;
    EXPECT_EQ(xpmlog(423, number, args...), 0);
    captured = &lines;
    return mine;
  }
  std::vector<std::string> lines;
};

TEST_F(RepairLog, TimeAndFigure) {
  ASSERT_EQ(zok_option_set("STIMER", "1"), 0);
  std::vector<double> A = {1.0, 2.0, 1.0};
  int32_t count = 2;
  ASSERT_EQ(wfxmat(2, &count, A.data(), ZFX_SPECTRAL), 0);
  auto want = host_lines(301, 2.0, 5.5);
  const auto figure = host_lines(302, 2.0 / 3.0);
  want.insert(want.end(), figure.begin(), figure.end());
  EXPECT_EQ(lines, want);
}

TEST_F(RepairLog, GenericHidesTheFigureAndNoTimerHidesTheTime) {
  ASSERT_EQ(zok_option_set("GENERIC", "1"), 0);
  std::vector<double> A = {1.0, 2.0, 1.0};
  int32_t count = 2;
  ASSERT_EQ(wfxmat(2, &count, A.data(), ZFX_RECONSTRUCT), 0);
  EXPECT_TRUE(lines.empty());
}

TEST_F(RepairLog, FailedRepairReportsNoFigure) {
  ASSERT_EQ(zok_option_set("STIMER", "1"), 0);
  std::vector<double> A = {1.0, 2.0, 1.0};
  int32_t count = 2;
  EXPECT_EQ(wfxmat(2, &count, A.data(), 9), 1);
  EXPECT_EQ(lines, host_lines(301, 2.0, 5.5));
}

// ---- pivoted Cholesky --------------------------------------------------------------------------

TEST(Cholp, WorkedExamples) {
  {
    std::vector<double> A = {4.0, 2.0, 1.0};
    EXPECT_EQ(zcholp(2, nullptr, A.data(), 1e-10), 1);
    EXPECT_EQ(A, (std::vector<double>{2.0, 1.0, 0.0}));
  }
  {
    std::vector<double> A = {1.0, 0.0, 4.0};
    int64_t perm[2] = {-1, -1};
    EXPECT_EQ(zcholp(2, perm, A.data(), 1e-10), 0);
    EXPECT_EQ(perm[0], 1);
    EXPECT_EQ(perm[1], 0);
    EXPECT_EQ(A, (std::vector<double>{2.0, 0.0, 1.0}));
  }
  {
    // Equal diagonals: the first stays the pivot, a later one must be
    // strictly larger to move.
    std::vector<double> A = {4.0, 0.0, 4.0, 0.0, 0.0, 4.0};
    int64_t perm[3] = {-1, -1, -1};
    EXPECT_EQ(zcholp(3, perm, A.data(), 1e-10), 0);
    EXPECT_EQ(perm[0], 0);
    EXPECT_EQ(perm[1], 1);
    EXPECT_EQ(perm[2], 2);
    EXPECT_EQ(A, (std::vector<double>{2.0, 0.0, 2.0, 0.0, 0.0, 2.0}));
  }
}

TEST(Cholp, ToleranceFloorAndNegativePivots) {
  struct Case {
    double d, tol;
    int64_t count;
    double factor;
  } cases[] = {
      {1e-305, 0.0, 1, 0.0},       // below the raised floor 2.2250738585072018e-304
      {1e-300, 0.0, 0, 1e-150},    // above it
      {1e-300, -5.0, 0, 1e-150},   // a negative tolerance is raised as well
      {-2.0, 1e-10, 1, -2.0},      // a negative pivot keeps its value
      {-1e-12, 1e-10, 1, 0.0},     // within the tolerance: 0
      {0.5, 1.0, 1, 0.0},          // not above the tolerance
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.d << " tol " << c.tol);
    double A = c.d;
    EXPECT_EQ(zcholp(1, nullptr, &A, c.tol), c.count);
    EXPECT_NEAR(A, c.factor, 1e-160);
  }
  // A counted pivot zeroes its column and leaves the rest unreduced.
  std::vector<double> A = {-1.0, 3.0, 5.0};
  EXPECT_EQ(zcholp(2, nullptr, A.data(), 1e-10), 1);
  EXPECT_EQ(A, (std::vector<double>{-1.0, 0.0, std::sqrt(5.0)}));
}

// LAPACK's pivoted Cholesky (dpstrf, the same largest-diagonal rule).
struct Pstrf {
  std::vector<double> L;  // packed lower factor
  std::vector<int64_t> piv;
  int rank;
};

Pstrf lapack_pstrf(const std::vector<double>& P, int n, double tol) {
  auto F = unpack(P.data(), n);
  std::vector<int> piv(n);
  std::vector<double> work(2 * n);
  int rank = 0, info = 0;
  dpstrf_("L", &n, F.data(), &n, piv.data(), &rank, &tol, work.data(), &info, 1);
  Pstrf r;
  r.rank = rank;
  for (int i = 0; i < n; ++i) r.piv.push_back(piv[i] - 1);
  // Column-major lower triangle: element (i, j), i >= j, at j*n + i.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) r.L.push_back(F[j * n + i]);
  return r;
}

TEST(Cholp, MatchesLapackPivotedFactorisation) {
  struct Case {
    std::vector<double> lambda;
    unsigned seed;
  } cases[] = {
      {{5.0, 2.0, 1.0, 0.5, 0.25}, 501},
      {{9.0, 4.0, 3.0, 2.5, 1.0, 0.1, 0.05}, 502},
      {{3.0, 2.0, 1.0, 0.0, 0.0, 0.0}, 503},  // rank 3
      {{1.0, 0.0, 0.0, 0.0}, 504},            // rank 1
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.lambda.size());
    SCOPED_TRACE(testing::Message() << "n " << n);
    std::mt19937_64 gen(c.seed);
    std::vector<double> sd(n);
    for (int i = 0; i < n; ++i) sd[i] = 1.0 + 0.37 * i;
    const auto A = with_spectrum(c.lambda, gen, &sd);
    const double tol = 1e-9;
    const auto ref = lapack_pstrf(A, n, tol);
    auto B = A;
    std::vector<int64_t> perm(n, -1);
    const int64_t count = zcholp(n, perm.data(), B.data(), tol);
    EXPECT_EQ(count, n - ref.rank);
    for (int k = 0; k < ref.rank; ++k) EXPECT_EQ(perm[k], ref.piv[k]) << "position " << k;
    // Past the rank the order of the remaining variables is the solvers'
    // own: each row is matched with the reference row of its variable.
    for (int i = 0; i < n; ++i) {
      int r = i;
      if (i >= ref.rank)
        r = static_cast<int>(std::find(ref.piv.begin(), ref.piv.end(), perm[i]) - ref.piv.begin());
      ASSERT_LT(r, n);
      for (int j = 0; j <= i && j < ref.rank; ++j)
        EXPECT_NEAR(B[i * (i + 1) / 2 + j], ref.L[r * (r + 1) / 2 + j], 1e-10 * sd.back())
            << "(" << i << "," << j << ")";
    }
    // The columns of the counted pivots are 0.
    for (int i = 0; i < n; ++i)
      for (int j = ref.rank; j <= i; ++j) EXPECT_EQ(B[i * (i + 1) / 2 + j], 0.0);
    // And P A P' = L L' in the input's terms.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0;
        for (int k = 0; k <= j; ++k) s += B[i * (i + 1) / 2 + k] * B[j * (j + 1) / 2 + k];
        const int64_t a = std::max(perm[i], perm[j]), b = std::min(perm[i], perm[j]);
        EXPECT_NEAR(s, A[a * (a + 1) / 2 + b], 1e-9 * sd.back() * sd.back());
      }
  }
}

TEST(Cholp, WithoutPivotingMatchesPlainCholesky) {
  std::mt19937_64 gen(601);
  const int n = 6;
  const auto A = with_spectrum({4.0, 3.0, 2.0, 1.0, 0.5, 0.2}, gen);
  auto B = A;
  EXPECT_EQ(zcholp(n, nullptr, B.data(), 1e-12), 0);
  // LAPACK's unpivoted factor.
  auto F = unpack(A.data(), n);
  int info = 0;
  dpotrf_("L", &n, F.data(), &n, &info, 1);
  ASSERT_EQ(info, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(B[i * (i + 1) / 2 + j], F[j * n + i], 1e-13);
}

}  // namespace

