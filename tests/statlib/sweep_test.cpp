// The SWEEP drivers: inverses, partial sweeps, rank and determinant against
// LAPACK; pivot selection, exclusion and tolerances; the trace scaling and
// its refusals; the correlation form; the Moore-Penrose path; context set-up.
#include "statlib/sweep.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sweep_test_util.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/task.h"

namespace {

using namespace sweeptest;

// The context the t copula fit builds: all zero, tolerance 1e-12, the
// determinant wanted, status bytes '0', 3n doubles of work.
struct Context {
  std::vector<char> status;
  std::vector<double> work, mp;
  swpn_context c{};
  explicit Context(int n, bool moore_penrose = false)
      : status(n, '0'), work(3 * n), mp(moore_penrose ? 2 * n * n : 0) {
    c.want_det = 1;
    c.tol = 1e-12;
    c.capacity = n;
    c.status = status.data();
    c.work = work.data();
    if (moore_penrose) {
      c.moore_penrose = 1;
      c.mp_work = mp.data();
    }
  }
  std::string statuses() const { return std::string(status.begin(), status.end()); }
};

// zsweepr on the whole matrix with the host's step, no reference diagonal.
int sweep_all(Packed& a, int n, std::string& status, double tol = 1e-12,
              const char* options = nullptr, double* logdet = nullptr) {
  std::vector<double> work(n);
  return zsweepr(a.data(), 0, n - 1, n, status.data(), nullptr, tol, work.data(), logdet, options,
                 nullptr, 0);
}

TEST(Sweep, FullSweepIsTheInverse) {
  std::mt19937_64 gen(42);
  for (int n : {1, 2, 5, 13, 40}) {
    SCOPED_TRACE(n);
    Packed a = random_spd(n, gen);
    double ref_logdet;
    const Full inv = lapack_inverse(to_full(a, n), n, &ref_logdet);
    std::string status(n, '0');
    double logdet;
    EXPECT_EQ(sweep_all(a, n, status, 1e-12, nullptr, &logdet), n);
    EXPECT_EQ(status, std::string(n, '1'));
    EXPECT_LE(max_diff(to_full(a, n), inv), 1e-12);
    EXPECT_NEAR(logdet, ref_logdet, 1e-12 * std::max(1.0, std::fabs(ref_logdet)));
  }
}

TEST(Sweep, NormalisedDriverInverseRankDeterminant) {
  std::mt19937_64 gen(43);
  for (double scale : {1.0, 1e-30, 1e40}) {
    for (int n : {3, 9, 25}) {
      SCOPED_TRACE(testing::Message() << n << " scale " << scale);
      Packed a = random_spd(n, gen, scale);
      double ref_logdet;
      const Full inv = lapack_inverse(to_full(a, n), n, &ref_logdet);
      Context ctx(n);
      ASSERT_EQ(zswpn(a.data(), nullptr, n, n, &ctx.c), 0);
      EXPECT_EQ(ctx.c.rank, n);
      EXPECT_EQ(ctx.statuses(), std::string(n, '1'));
      EXPECT_LE(max_diff(to_full(a, n), inv) * scale, 1e-12);
      if (std::fabs(ref_logdet) < 700) {
        EXPECT_NEAR(std::log(ctx.c.determinant), ref_logdet,
                    1e-11 * std::max(1.0, std::fabs(ref_logdet)));
      }
    }
  }
}

TEST(Sweep, PartialSweepGivesCoefficientsAndResiduals) {
  // After sweeping the leading block: A11^-1, A21 A11^-1 and
  // A22 - A21 A11^-1 A12.  Through zsweepr and through zswpn (whose unscaling
  // treats the three kinds of element differently).
  std::mt19937_64 gen(44);
  const int n = 7, k = 3;
  const Packed a0 = random_spd(n, gen, 5.0);
  const Full f = to_full(a0, n);
  Full a11(k * k);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) a11[i * k + j] = f[i * n + j];
  const Full inv11 = lapack_inverse(a11, k);
  Full expect(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i < k && j < k) {
        expect[i * n + j] = inv11[i * k + j];
      } else if (i >= k && j < k) {
        double s = 0;
        for (int m = 0; m < k; ++m) s += f[i * n + m] * inv11[m * k + j];
        expect[i * n + j] = expect[j * n + i] = s;
      } else if (i >= k && j >= k) {
        double s = f[i * n + j];
        for (int m = 0; m < k; ++m)
          for (int l = 0; l < k; ++l) s -= f[i * n + m] * inv11[m * k + l] * f[l * n + j];
        expect[i * n + j] = s;
      }
    }

  Packed a = a0;
  std::string status(n, '0');
  std::vector<double> work(n);
  EXPECT_EQ(zsweepr(a.data(), 0, k - 1, n, status.data(), nullptr, 1e-12, work.data(), nullptr,
                    nullptr, nullptr, 0),
            k);
  EXPECT_EQ(status, "1110000");
  EXPECT_LE(max_diff(to_full(a, n), expect), 1e-12);

  Packed b = a0;
  Context ctx(n);
  ASSERT_EQ(zswpn(b.data(), nullptr, k, n, &ctx.c), 0);
  EXPECT_EQ(ctx.c.rank, k);
  EXPECT_LE(max_diff(to_full(b, n), expect), 1e-12);
}

TEST(Sweep, SweepingBackRestoresTheMatrix) {
  std::mt19937_64 gen(45);
  const int n = 6;
  const Packed a0 = random_spd(n, gen);
  Packed a = a0;
  std::string status(n, '0');
  std::vector<double> work(n);
  for (int k : {2, 4, 0})
    zsweep(a.data(), k, n, status.data(), work.data(), 0.0);
  EXPECT_EQ(status, "101010");
  for (int k : {4, 0, 2})
    zsweep(a.data(), k, n, status.data(), work.data(), 0.0);
  EXPECT_EQ(status, std::string(n, '0'));
  EXPECT_LE(max_diff(a, a0), 1e-13);
}

TEST(Sweep, HostStepRefusals) {
  Packed a = {0.0, 1.0, 2.0};
  const Packed a0 = a;
  std::string status = "00";
  std::vector<double> work(2);
  zsweep(a.data(), 0, 2, status.data(), work.data(), 0.0);  // pivot 0 <= tol
  zsweep(a.data(), 2, 2, status.data(), work.data(), 0.0);  // k = n
  zsweep(a.data(), -1, 2, status.data(), work.data(), 0.0);
  zsweep(nullptr, 0, 2, status.data(), work.data(), 0.0);
  EXPECT_EQ(a, a0);
  EXPECT_EQ(status, "00");
  // Negative tolerance: |d| <= -tol refuses, a negative pivot is swept.
  Packed b = {-4.0};
  std::string s1 = "0";
  zsweep(b.data(), 0, 1, s1.data(), nullptr, -5.0);
  EXPECT_EQ(s1, "0");
  zsweep(b.data(), 0, 1, s1.data(), nullptr, -1.0);
  EXPECT_EQ(s1, "1");
  EXPECT_EQ(b[0], -0.25);
}

TEST(Sweep, SingularMatrixRankAndZeroing) {
  // Rows 1 and 3 equal: one of them stays unswept.
  const Full f = {4, 2, 1, 2,  //
                  2, 5, 0, 5,  //
                  1, 0, 3, 0,  //
                  2, 5, 0, 5};
  const int n = 4;
  Packed a = to_packed(f, n);
  Context ctx(n);
  ASSERT_EQ(zswpn(a.data(), nullptr, n, n, &ctx.c), 0);
  EXPECT_EQ(ctx.c.rank, n - 1);
  EXPECT_EQ(ctx.statuses(), "1110");

  // With 'z' the unswept row and column are 0 afterwards.
  Packed b = to_packed(f, n);
  Context z(n);
  std::memcpy(z.c.options, "z", 2);
  ASSERT_EQ(zswpn(b.data(), nullptr, n, n, &z.c), 0);
  EXPECT_EQ(z.c.rank, n - 1);
  for (int j = 0; j < n; ++j) EXPECT_EQ(b[pk(3, j)], 0.0) << j;
  // The swept block is the inverse of the leading 3 x 3 block.
  Full lead(9);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) lead[i * 3 + j] = f[i * n + j];
  const Full inv = lapack_inverse(lead, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(b[pk(i, j)], inv[i * 3 + j], 1e-13);
}

TEST(Sweep, PivotOrderAndNearTies) {
  // [[1, c], [c, d]] with c^2 = d is singular: the pivot taken first is
  // swept, the other is left with nothing.  Without a reference diagonal the
  // ratio is the diagonal itself; the second pivot must beat the first by
  // more than 1.053671212772351e-8 to go first.
  struct Case {
    double d;
    const char* status;
  } cases[] = {{1.0, "10"}, {1.0 + 5e-9, "10"}, {1.0 + 2e-8, "01"}, {0.5, "10"}, {3.0, "01"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    Packed a = {1.0, std::sqrt(c.d), c.d};
    std::string status = "00";
    EXPECT_EQ(sweep_all(a, 2, status), 1);
    EXPECT_EQ(status, c.status);
  }
}

TEST(Sweep, ToleranceAgainstReferenceDiagonal) {
  // The second diagonal shrinks to 1e-13 of its reference after the first
  // pivot: below the tolerance 1e-12, so it is not chosen; at 1e-11 it is.
  for (auto [shrink, expect] : {std::pair{1e-13, "10"}, std::pair{1e-11, "11"}}) {
    const double r = std::sqrt(1.0 - shrink);
    Packed a = {1.0, r, 1.0};
    std::string status = "00";
    std::vector<double> diag(2), work(2);
    zsweepr(a.data(), 0, 1, 2, status.data(), diag.data(), 1e-12, work.data(), nullptr, "d",
            nullptr, 0);
    EXPECT_EQ(status, expect) << shrink;
    EXPECT_EQ(diag, (std::vector<double>{1.0, 1.0}));
  }
  // A negative tolerance compares absolute ratios: a negative pivot goes.
  Packed b = {-3.0, 0.0, 2.0};
  std::string status = "00";
  double logdet = 99;
  EXPECT_EQ(sweep_all(b, 2, status, -1e-12, nullptr, &logdet), 2);
  EXPECT_EQ(status, "11");
  EXPECT_DOUBLE_EQ(b[0], -1.0 / 3.0);
  EXPECT_DOUBLE_EQ(b[2], 0.5);
  EXPECT_TRUE(std::isnan(logdet));  // ln of the negative pivot
  // With a non-negative tolerance the negative pivot stays.
  Packed c = {-3.0, 0.0, 2.0};
  status = "00";
  EXPECT_EQ(sweep_all(c, 2, status, 1e-12), 1);
  EXPECT_EQ(status, "01");
}

TEST(Sweep, OptionLetters) {
  // '0' resets the status bytes; 'd' copies the diagonal, 'f' then clears
  // negligible entries (which keeps those pivots from being chosen).
  Packed a = {2.0, 0.0, 1e-17, 0.0, 0.0, 3.0};
  std::string status = "1x1";
  std::vector<double> diag(3, -1.0), work(3);
  double logdet = 5;
  EXPECT_EQ(zsweepr(a.data(), 0, 2, 3, status.data(), diag.data(), 0.0, work.data(), &logdet,
                    " df0", nullptr, 0),
            2);
  EXPECT_EQ(status, "101");
  EXPECT_EQ(diag, (std::vector<double>{2.0, 0.0, 3.0}));
  EXPECT_DOUBLE_EQ(logdet, std::log(6.0));
  // 'f' without 'd' leaves the caller's reference diagonal alone.
  Packed b = {2.0, 0.0, 1e-17};
  std::string s2 = "00";
  std::vector<double> d2 = {1.0, 1e-17};
  EXPECT_EQ(zsweepr(b.data(), 0, 1, 2, s2.data(), d2.data(), 0.0, work.data(), nullptr, "f",
                    nullptr, 0),
            2);
  EXPECT_EQ(s2, "11");
  EXPECT_EQ(d2, (std::vector<double>{1.0, 1e-17}));
}

TEST(Sweep, StepwiseDriverValidatesRanges) {
  Packed a = {2.0, 1.0, 3.0};
  const Packed a0 = a;
  std::string status = "00";
  std::vector<double> work(2);
  double logdet = 7;
  EXPECT_EQ(zsweepr(a.data(), 0, 2, 2, status.data(), nullptr, 0, work.data(), &logdet, "0z",
                    nullptr, 0),
            0);
  EXPECT_EQ(zsweepr(a.data(), -1, 1, 2, status.data(), nullptr, 0, work.data(), &logdet, nullptr,
                    nullptr, 0),
            0);
  EXPECT_EQ(zsweepr(nullptr, 0, 1, 2, status.data(), nullptr, 0, work.data(), nullptr, nullptr,
                    nullptr, 0),
            0);
  EXPECT_EQ(zsweepr(a.data(), 0, 1, 2, nullptr, nullptr, 0, work.data(), nullptr, nullptr, nullptr,
                    0),
            0);
  EXPECT_EQ(a, a0);
  EXPECT_EQ(status, "00");
  EXPECT_EQ(logdet, 7);
  // An empty range (k1 > k2) sweeps nothing.
  EXPECT_EQ(zsweepr(a.data(), 1, 0, 2, status.data(), nullptr, 0, work.data(), &logdet, nullptr,
                    nullptr, 0),
            0);
  EXPECT_EQ(a, a0);
  EXPECT_EQ(logdet, 0);
}

TEST(Sweep, SelectionExcludesPivots) {
  std::mt19937_64 gen(46);
  const int n = 4;
  Packed a = random_spd(n, gen);
  const Full f = to_full(a, n);
  Context ctx(n);
  ASSERT_EQ(zswpn(a.data(), "1011", n, n, &ctx.c), 0);
  EXPECT_EQ(ctx.statuses(), "1211");
  EXPECT_EQ(ctx.c.rank, 3);
  // The swept block {0, 2, 3} holds its inverse.
  const int idx[3] = {0, 2, 3};
  Full sub(9);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sub[i * 3 + j] = f[idx[i] * n + idx[j]];
  const Full inv = lapack_inverse(sub, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[pk(idx[i], idx[j])], inv[i * 3 + j], 1e-12);
  // The excluded pivot 1 is an unswept row: its coefficients A(1, S) A_SS^-1
  // beside the swept block and its residual on the diagonal.  A stored
  // element (i, j), i > j, carries the coefficient with a plus sign when i is
  // the unswept index and with a minus sign when i is the swept one (the
  // row and the column of a pivot change with opposite signs).
  double coef[3] = {0, 0, 0};
  for (int j = 0; j < 3; ++j)
    for (int m = 0; m < 3; ++m) coef[j] += f[1 * n + idx[m]] * inv[m * 3 + j];
  double resid = f[1 * n + 1];
  for (int m = 0; m < 3; ++m) resid -= coef[m] * f[idx[m] * n + 1];
  for (int j = 0; j < 3; ++j)
    EXPECT_NEAR(a[pk(1, idx[j])], idx[j] < 1 ? coef[j] : -coef[j], 1e-12) << idx[j];
  EXPECT_NEAR(a[pk(1, 1)], resid, 1e-12);
}

TEST(Sweep, ZeroDiagonal) {
  // T = 0: nothing scaled or swept, rank 0, determinant 0, the unswept rows
  // multiplied by 0.
  const int n = 3;
  Packed a = {0.0, 1.0, 0.0, 2.0, 3.0, 0.0};
  Context ctx(n);
  ASSERT_EQ(zswpn(a.data(), nullptr, n, n, &ctx.c), 0);
  EXPECT_EQ(ctx.c.rank, 0);
  EXPECT_EQ(ctx.c.determinant, 0.0);
  EXPECT_EQ(ctx.statuses(), "000");
  for (double x : a) EXPECT_EQ(x, 0.0);
}

TEST(Sweep, DeterminantOverflowsToLargestDouble) {
  const int n = 3;
  Packed a = {1e200, 0, 1e200, 0, 0, 1e200};
  Context ctx(n);
  ASSERT_EQ(zswpn(a.data(), nullptr, n, n, &ctx.c), 0);
  EXPECT_EQ(ctx.c.rank, 3);
  EXPECT_EQ(ctx.c.determinant, DBL_MAX);
  EXPECT_NEAR(a[0], 1e-200, 1e-214);
}

TEST(Sweep, RefusedMatrixIsLeftUnchanged) {
  // An element of 1e300 beside a trace of 2: above the limit after scaling.
  const int n = 2;
  Packed a = {1.0, 1e300, 1.0};
  const Packed a0 = a;
  Context ctx(n);
  ctx.c.rank = -5;
  EXPECT_EQ(zswpn(a.data(), nullptr, n, n, &ctx.c), 1);
  EXPECT_EQ(a, a0);
  EXPECT_EQ(ctx.c.rank, -5);
  EXPECT_EQ(ctx.statuses(), "00");
  // Just below the limit it is accepted.
  Packed b = {1.0, 5e102, 1.0};
  EXPECT_EQ(zswpn(b.data(), nullptr, n, n, &ctx.c), 0);
}

TEST(Sweep, NormalisedDriverValidates) {
  const int n = 3;
  Packed a = {1, 0, 1, 0, 0, 1};
  const Packed a0 = a;
  Context ctx(2);  // capacity 2
  EXPECT_EQ(zswpn(a.data(), nullptr, 3, n, &ctx.c), 1);
  Context big(n);
  EXPECT_EQ(zswpn(a.data(), nullptr, 4, n, &big.c), 1);  // k > n
  EXPECT_EQ(zswpn(a.data(), nullptr, -1, n, &big.c), 1);
  EXPECT_EQ(zswpn(nullptr, nullptr, 3, n, &big.c), 1);
  EXPECT_EQ(zswpn(a.data(), nullptr, 3, n, nullptr), 1);
  big.c.moore_penrose = 1;  // no Moore-Penrose work
  EXPECT_EQ(zswpn(a.data(), nullptr, 3, n, &big.c), 1);
  EXPECT_EQ(a, a0);
  EXPECT_EQ(big.statuses(), "000");
}

TEST(Sweep, MoorePenroseOnSingularBlock) {
  // A rank-2 block of order 3 bordered by one more row: the leading block
  // becomes its pseudo-inverse, the border P b and the corner c - b'P b.
  const int n = 4, k = 3;
  const Full f = {2, 1, 3, 1,  //
                  1, 2, 3, 0,  //
                  3, 3, 6, 1,  //
                  1, 0, 1, 4};
  Full lead(9);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) lead[i * k + j] = f[i * n + j];
  int rank = 0;
  const Full P = lapack_pinv(lead, k, 1e-13, &rank);
  ASSERT_EQ(rank, 2);
  Packed a = to_packed(f, n);
  Context ctx(n, true);
  ASSERT_EQ(zswpn(a.data(), nullptr, k, n, &ctx.c), 0);
  EXPECT_EQ(ctx.c.rank, 2);
  EXPECT_TRUE(host_is_missing(ctx.c.determinant));
  EXPECT_EQ(ctx.statuses(), "1100");  // counts singular values, not rows
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) EXPECT_NEAR(a[pk(i, j)], P[i * k + j], 1e-13);
  const double b[3] = {1, 0, 1};
  double pb[3] = {0, 0, 0}, bpb = 0;
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) pb[i] += P[i * k + j] * b[j];
    bpb += b[i] * pb[i];
  }
  for (int j = 0; j < k; ++j) EXPECT_NEAR(a[pk(3, j)], pb[j], 1e-13);
  EXPECT_NEAR(a[pk(3, 3)], 4 - bpb, 1e-13);
}

TEST(Sweep, MoorePenroseOfPositiveDefiniteIsTheInverse) {
  std::mt19937_64 gen(47);
  const int n = 8;
  Packed a = random_spd(n, gen, 3.0);
  const Full inv = lapack_inverse(to_full(a, n), n);
  Context ctx(n, true);
  ASSERT_EQ(zswpn(a.data(), nullptr, n, n, &ctx.c), 0);
  EXPECT_EQ(ctx.c.rank, n);
  EXPECT_LE(max_diff(to_full(a, n), inv), 1e-12);
}

TEST(Sweep, ContextSetUpAndRelease) {
  HostPool pool;
  swpn_print_request print{};
  int64_t size = -1;
  swpn_context* c = zswpnsu(pool.get(), 5, &print, &size, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(size, static_cast<int64_t>(sizeof(swpn_context)) + 24 * 5 + 5);
  EXPECT_EQ(c->capacity, 5);
  EXPECT_EQ(c->tol, 1e-10);
  EXPECT_EQ(c->print, &print);
  EXPECT_STREQ(c->options, "  ");
  EXPECT_EQ(c->moore_penrose, 0);
  EXPECT_EQ(c->mp_work, nullptr);
  EXPECT_NE(c->work, nullptr);
  // Usable at once (after the caller's reset of the status bytes).
  std::memset(c->status, '0', 5);
  std::mt19937_64 gen(48);
  Packed a = random_spd(4, gen);
  const Full inv = lapack_inverse(to_full(a, 4), 4);
  ASSERT_EQ(zswpn(a.data(), nullptr, 4, 4, c), 0);
  EXPECT_EQ(c->rank, 4);
  EXPECT_LE(max_diff(to_full(a, 4), inv), 1e-12);
  zswpnfr(pool.get(), c);

  swpn_context* m = zswpnsu(pool.get(), 3, nullptr, &size, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(size, static_cast<int64_t>(sizeof(swpn_context)) + 24 * 3 + 3 + 16 * 9);
  EXPECT_EQ(m->moore_penrose, 1);
  EXPECT_NE(m->mp_work, nullptr);
  zswpnfr(pool.get(), m);

  EXPECT_EQ(zswpnsu(nullptr, 3, nullptr, &size, 0), nullptr);
  EXPECT_EQ(zswpnsu(pool.get(), 0, nullptr, &size, 0), nullptr);
}

struct LineCapture {
  std::vector<std::string> print, log;
  static void sink(void* arg, int dest, const char* line, int len) {
    auto* self = static_cast<LineCapture*>(arg);
    (dest == XP_LOG ? self->log : self->print).emplace_back(line, len);
  }
  LineCapture() {
    zok_out_reset();
    zok_out_sink(sink, this);
  }
  ~LineCapture() {
    zok_out_sink(nullptr, nullptr);
    zok_out_reset();
  }
};

TEST(Sweep, CorrelationFormPrintsThenSweepsTheCorrelationMatrix) {
  const int n = 3;
  const Full cov = {4, 2, -1,  //
                    2, 9, 3,   //
                    -1, 3, 16};
  Full corr(9);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      corr[i * n + j] = cov[i * n + j] / std::sqrt(cov[i * n + i] * cov[j * n + j]);
  const Full inv = lapack_inverse(corr, n);

  char l0[] = "x", l1[] = "y", l2[] = "z";
  char* labels[] = {l0, l1, l2};
  swpn_print_request print{0, 9000, labels, 6, "6.2"};
  Packed a = to_packed(cov, n);
  Context ctx(n);
  ctx.c.corr_a = ctx.c.corr_b = 1;
  ctx.c.print = &print;
  {
    LineCapture cap;
    ASSERT_EQ(zswpn(a.data(), nullptr, n, n, &ctx.c), 0);
    // The matrix as given, before the change: its values appear.
    std::string all;
    for (const std::string& s : cap.print) all += s + "\n";
    EXPECT_NE(all.find("16.00"), std::string::npos) << all;
    EXPECT_NE(all.find("-1.00"), std::string::npos) << all;
  }
  EXPECT_EQ(ctx.c.rank, n);
  EXPECT_LE(max_diff(to_full(a, n), inv), 1e-12);

  // Either switch alone changes nothing: the covariance itself is swept.
  const Full cinv = lapack_inverse(cov, n);
  for (int which = 0; which < 2; ++which) {
    Packed b = to_packed(cov, n);
    Context one(n);
    (which ? one.c.corr_a : one.c.corr_b) = 1;
    one.c.print = &print;
    LineCapture cap;
    ASSERT_EQ(zswpn(b.data(), nullptr, n, n, &one.c), 0);
    EXPECT_TRUE(cap.print.empty());
    EXPECT_LE(max_diff(to_full(b, n), cinv), 1e-12);
  }
}

}  // namespace
