// Correlation repair (against closed-form spectral results and LAPACK) and
// the multivariate normal and t log densities (against a direct computation
// with LAPACK's Cholesky factor and the mpmath values of
// tests/oracles/mvdensity_reference.py).
#include "copula/mvdensity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/reference_csv.h"
#include "runtime/strings.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/pool.h"
#include "zok/qk.h"

extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
                        size_t);

namespace {

constexpr double kLn2Pi = 1.8378770664093453;

using Packed = std::vector<double>;

int64_t psize(int n) { return static_cast<int64_t>(n) * (n + 1) / 2; }

Packed pack(const std::vector<double>& F, int n) {
  Packed P(psize(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = F[i * n + j];
  return P;
}

// Q diag(lambda) Q' with Q = I - 2 h h'/h'h, a Householder reflection, so
// that the eigenpairs are known exactly.
Packed spectral(const std::vector<double>& lambda, const std::vector<double>& h) {
  const int n = static_cast<int>(lambda.size());
  double hh = 0;
  for (double x : h) hh += x * x;
  std::vector<double> Q(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) Q[i * n + j] = (i == j ? 1.0 : 0.0) - 2 * h[i] * h[j] / hh;
  std::vector<double> F(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) F[i * n + j] += Q[i * n + k] * lambda[k] * Q[j * n + k];
  return pack(F, n);
}

// LAPACK's Cholesky factor: true when A is positive definite.
bool lapack_pd(const Packed& A, int n, std::vector<double>* factor = nullptr) {
  std::vector<double> F(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) F[i + j * n] = A[i * (i + 1) / 2 + j];
  int info = 0;
  dpotrf_("L", &n, F.data(), &n, &info, 1);
  if (factor) *factor = F;
  return info == 0;
}

// ln det A and (x - m)' A^-1 (x - m) from LAPACK's factor.
void lapack_terms(const Packed& A, int n, const std::vector<double>& d, double* logdet, double* q) {
  std::vector<double> F;
  ASSERT_TRUE(lapack_pd(A, n, &F));
  *logdet = 0;
  *q = 0;
  std::vector<double> z(n);
  for (int i = 0; i < n; ++i) {
    *logdet += 2 * std::log(F[i + i * n]);
    double s = d[i];
    for (int k = 0; k < i; ++k) s -= F[i + k * n] * z[k];
    z[i] = s / F[i + i * n];
    *q += z[i] * z[i];
  }
}

Packed random_spd(int n, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> B(n * n);
  for (double& x : B) x = u(gen);
  std::vector<double> F(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = i == j ? 0.5 : 0.0;
      for (int k = 0; k < n; ++k) s += B[i * n + k] * B[j * n + k];
      F[i * n + j] = s;
    }
  return pack(F, n);
}

// A kernel-layer pool over calloc that counts, and can refuse, allocations.
struct TestPool {
  qk_pool base;
  int allocations = 0;
  int fail_at = -1;
  std::set<void*> live;
  static void* alloc(qk_pool* p, uint64_t size, uint64_t) {
    auto* t = reinterpret_cast<TestPool*>(p);
    if (t->allocations++ == t->fail_at) return nullptr;
    void* b = std::calloc(1, size ? size : 1);
    t->live.insert(b);
    return b;
  }
  static void release(qk_pool* p, void* b) {
    auto* t = reinterpret_cast<TestPool*>(p);
    t->live.erase(b);
    std::free(b);
  }
  static void destroy(qk_pool*) {}
  static inline const qk_pool_ops ops = {alloc, release, destroy};
  TestPool() { base.ops = &ops; }
  ~TestPool() {
    for (void* b : live) std::free(b);
  }
  qk_pool* get() { return &base; }
};

std::vector<std::string> log_lines;
void capture(void*, int dest, const char* line, int len) {
  if (dest == XP_LOG) log_lines.emplace_back(line, len);
}

// The densities take their memory from the host pools of the control block:
// each test gets fresh ones.
class HostPools : public ::testing::Test {
 protected:
  void SetUp() override {
    gcb_ = zok_gcb();
    saved_ = gcb_->pool;
    saved2_ = gcb_->pool2;
    pool_ = xmpoolc(65536, 65536, 0);
    pool2_ = xmpoolc(65536, 65536, 0);
    gcb_->pool = pool_;
    gcb_->pool2 = pool2_;
  }
  void TearDown() override {
    gcb_->pool = saved_;
    gcb_->pool2 = saved2_;
    xmpoold(pool2_);
    xmpoold(pool_);
  }
  host_gcb* gcb_ = nullptr;
  host_pool *saved_ = nullptr, *saved2_ = nullptr, *pool_ = nullptr, *pool2_ = nullptr;
};

// ---- fix_cov ------------------------------------------------------------------

void expect_packed_near(const Packed& got, const Packed& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << "element " << k;
}

// 1 on the diagonal, 0.9, 0.9, -0.9 off it: eigenvalues 1.9, 1.9 and -0.8
// with v = (1, -1, -1)/sqrt 3.  The negative one becomes 0.95, so the result
// is 1.9 (I - v v') + 0.95 v v'.
TEST(FixCov, IndefiniteCorrelation) {
  TestPool pool;
  Packed A = {1.0, 0.9, 1.0, 0.9, -0.9, 1.0};
  ASSERT_FALSE(lapack_pd(A, 3));
  ASSERT_EQ(fix_cov(pool.get(), A.data(), 3), 0);
  const double v[3] = {1 / std::sqrt(3.0), -1 / std::sqrt(3.0), -1 / std::sqrt(3.0)};
  std::vector<double> W(9);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) W[i * 3 + j] = (i == j ? 1.9 : 0.0) - (1.9 - 0.95) * v[i] * v[j];
  expect_packed_near(A, pack(W, 3), 1e-14);
  EXPECT_TRUE(lapack_pd(A, 3));
  EXPECT_TRUE(pool.live.empty()) << "every scratch block returned";
  EXPECT_EQ(pool.allocations, 3);
}

// A positive definite matrix comes back rebuilt from its own eigenpairs.
TEST(FixCov, PositiveDefiniteKeepsItsValue) {
  std::mt19937_64 gen(7);
  for (int n : {1, 2, 5, 9}) {
    TestPool pool;
    const Packed A = random_spd(n, gen);
    Packed B = A;
    ASSERT_EQ(fix_cov(pool.get(), B.data(), n), 0) << n;
    expect_packed_near(B, A, 1e-13 * n);
  }
  // With a repeated eigenvalue (a cluster the solver canonicalises).
  TestPool pool;
  const Packed A = spectral({4.0, 2.0, 2.0, 2.0, 0.5}, {1.0, -2.0, 0.5, 3.0, 1.0});
  Packed B = A;
  ASSERT_EQ(fix_cov(pool.get(), B.data(), 5), 0);
  expect_packed_near(B, A, 1e-13);
}

// Several eigenvalues below the floor all become half the smallest one
// above it.
TEST(FixCov, RaisesEveryNonPositiveEigenvalue) {
  const std::vector<double> h = {0.3, -1.0, 2.0, 0.7, -0.4};
  TestPool pool;
  Packed A = spectral({3.0, 1.5, -0.5, -0.2, -1.0}, h);
  ASSERT_EQ(fix_cov(pool.get(), A.data(), 5), 0);
  expect_packed_near(A, spectral({3.0, 1.5, 0.75, 0.75, 0.75}, h), 1e-13);
  EXPECT_TRUE(lapack_pd(A, 5));

  // An eigenvalue of exactly 0 (a diagonal matrix gives its eigenvalues
  // exactly) is at or below the floor: diag(2, 0, 0.5) -> diag(2, 0.25, 0.5).
  Packed D = {2.0, 0.0, 0.0, 0.0, 0.0, 0.5};
  ASSERT_EQ(fix_cov(pool.get(), D.data(), 3), 0);
  expect_packed_near(D, {2.0, 0.0, 0.25, 0.0, 0.0, 0.5}, 1e-15);
}

TEST(FixCov, Failures) {
  TestPool pool;
  Packed A = {1.0, 0.5, 1.0};
  EXPECT_EQ(fix_cov(pool.get(), A.data(), 0), 1);
  EXPECT_EQ(fix_cov(pool.get(), nullptr, 2), 1);
  // No eigenvalue above the floor: there is nothing to raise the others to.
  Packed N = {-1.0, 0.0, -2.0};
  EXPECT_EQ(fix_cov(pool.get(), N.data(), 2), 1);
  Packed Z = {0.0, 0.0, 0.0};
  EXPECT_EQ(fix_cov(pool.get(), Z.data(), 2), 1);
  // NaN and infinity are refused before the solver iterates.
  Packed M = {1.0, std::nan(""), 1.0};
  EXPECT_EQ(fix_cov(pool.get(), M.data(), 2), 1);
  Packed I = {1.0, INFINITY, 1.0};
  EXPECT_EQ(fix_cov(pool.get(), I.data(), 2), 1);
  EXPECT_TRUE(pool.live.empty());
}

// Each scratch allocation that fails gives message (671, 301) and 1, and
// leaves nothing allocated.
TEST(FixCov, ScratchMemoryFailure) {
  char want[256] = {0};
  xpmstr(want, sizeof want - 1, MVDENS_MSG_GROUP, MVDENS_MSG_MEMORY);
  std::string w(want);
  while (!w.empty() && w.back() == ' ') w.pop_back();
  ASSERT_FALSE(w.empty()) << "message (671, 301) is in the catalogue";
  for (int fail = 0; fail < 3; ++fail) {
    TestPool pool;
    pool.fail_at = fail;
    Packed A = {1.0, 0.9, 1.0, 0.9, -0.9, 1.0};
    log_lines.clear();
    zok_out_sink(capture, nullptr);
    const int32_t rc = fix_cov(pool.get(), A.data(), 3);
    zok_out_sink(nullptr, nullptr);
    EXPECT_EQ(rc, 1) << fail;
    ASSERT_EQ(log_lines.size(), 1u) << fail;
    EXPECT_NE(log_lines[0].find(w), std::string::npos) << log_lines[0];
    EXPECT_TRUE(pool.live.empty()) << fail;
  }
  log_lines.clear();
  zok_out_sink(capture, nullptr);
  Packed A = {1.0, 0.5, 1.0};
  EXPECT_EQ(fix_cov(nullptr, A.data(), 2), 1);
  zok_out_sink(nullptr, nullptr);
  EXPECT_EQ(log_lines.size(), 1u);
}

// ---- log densities -----------------------------------------------------------

struct RefRow {
  std::string kind;
  int d, line;
  double nu, value;
  std::vector<double> x, mean;
  Packed A;
};

std::vector<RefRow> density_reference() {
  std::vector<RefRow> rows;
  for (const reference_row& t : reference_rows("mvdensity_reference.csv")) {
    std::vector<double> v;
    RefRow r;
    r.kind = t.fields.front();
    for (size_t i = 1; i < t.fields.size(); ++i) v.push_back(t.num(i));
    r.line = t.line;
    r.d = static_cast<int>(v[0]);
    r.nu = v[1];
    size_t k = 2;
    for (int i = 0; i < r.d; ++i) r.x.push_back(v[k++]);
    for (int i = 0; i < r.d; ++i) r.mean.push_back(v[k++]);
    for (int64_t i = 0; i < psize(r.d); ++i) r.A.push_back(v[k++]);
    r.value = v[k];
    rows.push_back(r);
  }
  EXPECT_GT(rows.size(), 40u);
  return rows;
}

using Lpdf = HostPools;

TEST_F(Lpdf, ClosedFormsAtTheOriginAndASingularMatrix) {
  const double zero[2] = {0, 0}, identity[3] = {1, 0, 1}, ones[3] = {1, 1, 1};
  EXPECT_NEAR(lpdfmvn(zero, zero, identity, 1, 2), -kLn2Pi, 1e-15);
  EXPECT_TRUE(wzmis(lpdfmvn(zero, zero, ones, 1, 2)));
  double out = 0;
  // The bivariate Cauchy density 1/(2 pi) at 0.
  EXPECT_EQ(lpdfmvt(zero, identity, 1, 2, &out, 1.0), 0);
  EXPECT_NEAR(out, -kLn2Pi, 1e-15);
  EXPECT_NE(lpdfmvt(zero, ones, 1, 2, &out, 1.0), 0);
  EXPECT_TRUE(wzmis(out));
}

TEST_F(Lpdf, MatchMpmathTable) {
  for (const RefRow& r : density_reference()) {
    const double tol = 1e-13 * std::fmax(1.0, std::fabs(r.value)) * (r.d == 5 ? 1e3 : 1.0);
    if (r.kind == "mvn") {
      EXPECT_NEAR(lpdfmvn(r.x.data(), r.mean.data(), r.A.data(), 1, r.d), r.value, tol)
          << "line " << r.line;
    } else {
      double out = 0;
      ASSERT_EQ(lpdfmvt(r.x.data(), r.A.data(), 1, r.d, &out, r.nu), 0) << "line " << r.line;
      EXPECT_NEAR(out, r.value, tol) << "line " << r.line;
    }
  }
}

// Against the closed forms evaluated with LAPACK's factor, on random
// positive definite matrices up to order 8; copy = 0 uses the matrix in
// place and gives the same values.
TEST_F(Lpdf, MatchLapackCholesky) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int n = 1; n <= 8; ++n) {
    const Packed A = random_spd(n, gen);
    const Packed kept = A;
    std::vector<double> x(n), m(n), dx(n);
    for (int i = 0; i < n; ++i) {
      x[i] = u(gen);
      m[i] = u(gen);
      dx[i] = x[i] - m[i];
    }
    double logdet = 0, q = 0;
    lapack_terms(A, n, dx, &logdet, &q);
    const double want_n = -0.5 * n * kLn2Pi - 0.5 * logdet - 0.5 * q;
    EXPECT_NEAR(lpdfmvn(x.data(), m.data(), A.data(), 1, n), want_n, 1e-12 * std::fabs(want_n))
        << n;
    EXPECT_NEAR(lpdfmvn(x.data(), m.data(), A.data(), 0, n), want_n, 1e-12 * std::fabs(want_n))
        << n;

    lapack_terms(A, n, x, &logdet, &q);
    for (double nu : {0.5, 2.0, 7.0, 1e4}) {
      const double want_t = std::lgamma((nu + n) / 2) - std::lgamma(nu / 2) -
                            0.5 * n * std::log(nu * M_PI) - 0.5 * logdet -
                            0.5 * (nu + n) * std::log1p(q / nu);
      double out = 0, out0 = 0;
      ASSERT_EQ(lpdfmvt(x.data(), A.data(), 1, n, &out, nu), 0);
      ASSERT_EQ(lpdfmvt(x.data(), A.data(), 0, n, &out0, nu), 0);
      EXPECT_NEAR(out, want_t, 1e-12 * std::fmax(1.0, std::fabs(want_t))) << n << " " << nu;
      EXPECT_EQ(out0, out);
    }
    EXPECT_EQ(A, kept) << "the matrix is only read";
  }
}

TEST_F(Lpdf, BadArguments) {
  const double x[2] = {0.1, 0.2}, A[3] = {1, 0.2, 1};
  double out = 0;
  EXPECT_TRUE(wzmis(lpdfmvn(x, x, A, 1, 0)));
  EXPECT_TRUE(wzmis(lpdfmvn(x, x, A, 1, -2)));
  EXPECT_TRUE(wzmis(lpdfmvn(nullptr, x, A, 1, 2)));
  EXPECT_TRUE(wzmis(lpdfmvn(x, x, nullptr, 1, 2)));
  for (double nu : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    out = 0;
    EXPECT_NE(lpdfmvt(x, A, 1, 2, &out, nu), 0) << nu;
    EXPECT_TRUE(wzmis(out)) << nu;
  }
  out = 0;
  EXPECT_NE(lpdfmvt(x, A, 1, 0, &out, 3.0), 0);
  EXPECT_TRUE(wzmis(out));
  EXPECT_NE(lpdfmvt(x, A, 1, 2, nullptr, 3.0), 0);
  // A negative definite matrix is refused.
  const double neg[3] = {-1, 0, -1};
  EXPECT_TRUE(wzmis(lpdfmvn(x, x, neg, 1, 2)));
  EXPECT_NE(lpdfmvt(x, neg, 1, 2, &out, 3.0), 0);
  EXPECT_TRUE(wzmis(out));
}

// Without a second host pool the densities use the first; without any pool
// they fail cleanly.
TEST_F(Lpdf, HostPools) {
  const double x[2] = {0, 0}, I[3] = {1, 0, 1};
  double out = 0;
  gcb_->pool2 = nullptr;
  EXPECT_NEAR(lpdfmvn(x, x, I, 1, 2), -kLn2Pi, 1e-15);
  EXPECT_EQ(lpdfmvt(x, I, 1, 2, &out, 1.0), 0);
  EXPECT_NEAR(out, -kLn2Pi, 1e-15);
  gcb_->pool = nullptr;
  EXPECT_TRUE(wzmis(lpdfmvn(x, x, I, 1, 2)));
  EXPECT_NE(lpdfmvt(x, I, 1, 2, &out, 1.0), 0);
  EXPECT_TRUE(wzmis(out));
  // The t work buffer comes from the first pool even when the second is there.
  gcb_->pool2 = pool2_;
  EXPECT_NE(lpdfmvt(x, I, 1, 2, &out, 1.0), 0);
  EXPECT_TRUE(wzmis(out));
}

// ---- AllocatePersistMemory -----------------------------------------------------

using PersistMemory = HostPools;

// A kept wrapper reuses its buffer while the dimension does not grow and
// recomputes the t constants when d or nu changes.
TEST_F(PersistMemory, ReuseAndConstants) {
  Packed A = {2.0, 0.3, 1.0, -0.1, 0.2, 1.5, 0.4, 0.1, 0.0, 3.0};
  Packed factor(A.size());
  posdf_matrix m{};
  m.n = 4;
  m.input = A.data();
  m.factor = factor.data();
  ASSERT_EQ(zposdf(&m), 0);
  copula_mvt_wrapper w{};
  w.t.scale = &m;
  auto constant = [&](int n, double nu) {
    return std::lgamma((nu + n) / 2) - std::lgamma(nu / 2) - 0.5 * m.logdet -
           0.5 * n * std::log(nu * M_PI);
  };

  ASSERT_EQ(AllocatePersistMemory(&w, 4, 3.0), 0);
  ASSERT_NE(w.work, nullptr);
  EXPECT_EQ(w.t.work, w.work);
  EXPECT_EQ(w.t.nu, 3.0);
  EXPECT_NEAR(w.t.constant, constant(4, 3.0), 1e-14);
  for (int i = 0; i < 4; ++i) w.work[i] = i;  // the buffer holds d values
  double* first = w.work;

  w.t.constant = 123.0;  // unchanged d and nu: nothing recomputed
  ASSERT_EQ(AllocatePersistMemory(&w, 4, 3.0), 0);
  EXPECT_EQ(w.work, first);
  EXPECT_EQ(w.t.constant, 123.0);

  ASSERT_EQ(AllocatePersistMemory(&w, 4, 9.5), 0);  // new nu
  EXPECT_EQ(w.work, first);
  EXPECT_NEAR(w.t.constant, constant(4, 9.5), 1e-14);

  ASSERT_EQ(AllocatePersistMemory(&w, 2, 9.5), 0);  // smaller d: buffer kept
  EXPECT_EQ(w.work, first);
  EXPECT_EQ(m.n, 2);
  EXPECT_NEAR(w.t.constant, constant(2, 9.5), 1e-14);
  EXPECT_EQ(w.t.half_nu_n, (9.5 + 2) / 2);

  ASSERT_EQ(AllocatePersistMemory(&w, 6, 9.5), 0);  // larger d: a new buffer of 6
  ASSERT_NE(w.work, nullptr);
  EXPECT_EQ(w.t.work, w.work);
  for (int i = 0; i < 6; ++i) w.work[i] = i;
  EXPECT_EQ(m.n, 6);
}

// A kept wrapper whose scale matrix is factored again at a larger order (the
// matrix's order then already equals the new d) still gets a buffer of that
// order and constants for it.
TEST_F(PersistMemory, LargerMatrixFactoredIntoKeptWrapper) {
  Packed A2 = {1.0, 0.0, 1.0}, f2(3);
  posdf_matrix m{};
  m.n = 2;
  m.input = A2.data();
  m.factor = f2.data();
  ASSERT_EQ(zposdf(&m), 0);
  copula_mvt_wrapper w{};
  w.t.scale = &m;
  ASSERT_EQ(AllocatePersistMemory(&w, 2, 4.0), 0);

  Packed A3 = {4.0, 0.0, 1.0, 0.0, 0.0, 9.0}, f3(6);  // det 36
  m.n = 3;
  m.input = A3.data();
  m.factor = f3.data();
  ASSERT_EQ(zposdf(&m), 0);
  ASSERT_EQ(AllocatePersistMemory(&w, 3, 4.0), 0);
  ASSERT_NE(w.work, nullptr);
  for (int i = 0; i < 3; ++i) w.work[i] = 0.0;  // room for 3 values
  EXPECT_EQ(w.t.half_nu_n, (4.0 + 3) / 2);
  // ln of the 3-dimensional t density at 0, nu = 4, diag(4, 1, 9):
  // lgamma(3.5) - lgamma(2) - ln(36)/2 - 1.5 ln(4 pi).
  const double expected =
      std::lgamma(3.5) - std::lgamma(2.0) - 0.5 * std::log(36.0) - 1.5 * std::log(4.0 * M_PI);
  ASSERT_EQ(zldmtEvaluate(&w.t), 0);
  EXPECT_NEAR(w.t.result, expected, 1e-14);
}

TEST_F(PersistMemory, Failures) {
  Packed A = {1.0, 0.0, 1.0}, factor(3);
  posdf_matrix m{};
  m.n = 2;
  m.input = A.data();
  m.factor = factor.data();
  ASSERT_EQ(zposdf(&m), 0);
  copula_mvt_wrapper w{};
  EXPECT_EQ(AllocatePersistMemory(nullptr, 2, 3.0), 1);
  EXPECT_EQ(AllocatePersistMemory(&w, 2, 3.0), 1);  // no scale matrix
  w.t.scale = &m;
  EXPECT_EQ(AllocatePersistMemory(&w, 0, 3.0), 1);
  for (double nu : {0.0, -2.0, std::nan(""), HUGE_VAL})
    EXPECT_EQ(AllocatePersistMemory(&w, 2, nu), 1);
  EXPECT_EQ(w.work, nullptr);
  gcb_->pool = nullptr;
  EXPECT_EQ(AllocatePersistMemory(&w, 2, 3.0), 1);  // no host pool
  EXPECT_EQ(w.work, nullptr);
}

}  // namespace
