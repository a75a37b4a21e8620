// The threaded sweep: row blocks, bit-identical results for any thread
// count, the driver's automatic use of threads, the guards of a threaded
// step, and the thread-pool wrapper's failures (including the fall-back to
// the single-threaded step).
#include "statlib/psweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "statlib/sweep.h"
#include "sweep_test_util.h"
#include "zok/log.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace {

using namespace sweeptest;

struct LogCapture {
  std::vector<std::string> log;
  static void sink(void* arg, int dest, const char* line, int len) {
    if (dest == XP_LOG) static_cast<LogCapture*>(arg)->log.emplace_back(line, len);
  }
  LogCapture() { zok_out_sink(sink, this); }
  ~LogCapture() { zok_out_sink(nullptr, nullptr); }
  bool has(const std::string& text) const {
    for (const std::string& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// Replaces one slot of the kernel-layer handle for the life of the object.
template <class T>
struct SlotSwap {
  T& slot;
  T saved;
  SlotSwap(T& s, T value) : slot(s), saved(s) { slot = value; }
  ~SlotSwap() { slot = saved; }
};

struct Context {
  psweep_context c{};
  ~Context() {
    if (c.work) zpsweept(&c);
  }
};

// Sweeps pivots k1 .. k2 by the driver, with a context prepared for T
// threads (force set: threaded mode even for one thread), or with none.
Packed sweep(const Packed& a0, int n, int k1, int k2, int T, std::string* status_out = nullptr) {
  Packed a = a0;
  std::string status(n, '0');
  std::vector<double> diag(n), work(n);
  if (T == 0) {
    zsweepr(a.data(), k1, k2, n, status.data(), diag.data(), 1e-12, work.data(), nullptr, "d",
            nullptr, 0);
  } else {
    Context ctx;
    EXPECT_EQ(zpsweepi(T, n, 0, 1, &ctx.c), 0);
    EXPECT_EQ(ctx.c.single, 0);
    EXPECT_NE(ctx.c.pud.pool, nullptr);
    zsweepr(a.data(), k1, k2, n, status.data(), diag.data(), 1e-12, work.data(), nullptr, "d",
            &ctx.c, 0);
  }
  if (status_out) *status_out = status;
  return a;
}

TEST(ThreadedSweep, RowBlocksBalanceElements) {
  HostPool pool;
  Context ctx;
  ASSERT_EQ(zpsweepi(4, 1000, 0, 0, &ctx.c), 0);
  ASSERT_EQ(ctx.c.single, 0);
  ASSERT_EQ(ctx.c.threads, 4);
  const int expect[4][2] = {{0, 500}, {500, 707}, {707, 866}, {866, 1000}};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(ctx.c.blocks[j].first, expect[j][0]) << j;
    EXPECT_EQ(ctx.c.blocks[j].end, expect[j][1]) << j;
    EXPECT_EQ(ctx.c.blocks[j].n, 1000);
  }
}

TEST(ThreadedSweep, MoreThreadsThanRowsLeavesEmptyBlocks) {
  HostPool pool;
  Context ctx;
  const int n = 260, T = 300;
  ASSERT_EQ(zpsweepi(T, n, 0, 0, &ctx.c), 0);
  ASSERT_EQ(ctx.c.single, 0);
  int empty = 0, next = 0;
  for (int j = 0; j < T; ++j) {
    EXPECT_EQ(ctx.c.blocks[j].first, next);
    EXPECT_GE(ctx.c.blocks[j].end, ctx.c.blocks[j].first);
    next = ctx.c.blocks[j].end;
    if (ctx.c.blocks[j].end == ctx.c.blocks[j].first) ++empty;
  }
  EXPECT_EQ(next, n);
  EXPECT_GT(empty, 0);
}

TEST(ThreadedSweep, SingleThreadedModes) {
  HostPool pool;
  {
    Context ctx;  // one thread
    ASSERT_EQ(zpsweepi(1, 1000, 0, 0, &ctx.c), 0);
    EXPECT_EQ(ctx.c.single, 1);
    EXPECT_EQ(ctx.c.pud.pool, nullptr);
  }
  {
    Context ctx;  // below the minimum number of rows
    ASSERT_EQ(zpsweepi(4, 249, 0, 0, &ctx.c), 0);
    EXPECT_EQ(ctx.c.single, 1);
  }
  {
    Context ctx;  // below a caller's minimum, forced
    ASSERT_EQ(zpsweepi(4, 20, 50, 1, &ctx.c), 0);
    EXPECT_EQ(ctx.c.single, 0);
  }
  // A single-threaded step goes to the host's service and polls once.
  std::mt19937_64 gen(1);
  const int n = 5;
  const Packed a0 = random_spd(n, gen);
  Packed a = a0, b = a0;
  std::string s1(n, '0'), s2(n, '0');
  std::vector<double> work(n);
  Context ctx;
  ASSERT_EQ(zpsweepi(1, n, 0, 0, &ctx.c), 0);
  const uint64_t polls = zok_task_polls();
  zpsweep(a.data(), 2, s1.data(), &ctx.c, 0.0);
  EXPECT_EQ(zok_task_polls(), polls + 1);
  zsweep(b.data(), 2, n, s2.data(), work.data(), 0.0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(zpsweept(&ctx.c), 1);
}

// Pivots 0 .. k2 are the candidates: every step touches the whole matrix,
// so a partial sweep of a large matrix tests the threaded step as well as a
// full one.
struct BitSize {
  int n, k2;
};

class ThreadedSweepBits : public testing::TestWithParam<BitSize> {};

TEST_P(ThreadedSweepBits, IdenticalForAnyThreadCount) {
  HostPool pool;
  const BitSize s = GetParam();
  std::mt19937_64 gen(2024 + s.n);
  const Packed a0 = random_dominant(s.n, gen);
  std::string status0;
  const Packed ref = sweep(a0, s.n, 0, s.k2, 0, &status0);
  EXPECT_EQ(std::count(status0.begin(), status0.end(), '1'), s.k2 + 1);
  for (int T : {1, 2, 4, 7, s.n + 9}) {
    SCOPED_TRACE(testing::Message() << "T " << T);
    std::string status;
    const Packed got = sweep(a0, s.n, 0, s.k2, T, &status);
    EXPECT_EQ(status, status0);
    ASSERT_EQ(got.size(), ref.size());
    EXPECT_EQ(std::memcmp(got.data(), ref.data(), got.size() * sizeof(double)), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ThreadedSweepBits,
                         testing::Values(BitSize{251, 250}, BitSize{500, 39}, BitSize{1000, 15}),
                         [](const testing::TestParamInfo<BitSize>& info) {
                           return "n" + std::to_string(info.param.n);
                         });

TEST(ThreadedSweep, FullThreadedSweepIsTheInverse) {
  HostPool pool;
  std::mt19937_64 gen(7);
  const int n = 260;
  const Packed a0 = random_spd(n, gen);
  const Full inv = lapack_inverse(to_full(a0, n), n);
  std::string status;
  const Packed got = sweep(a0, n, 0, n - 1, 3, &status);
  EXPECT_EQ(status, std::string(n, '1'));
  EXPECT_LE(max_diff(to_full(got, n), inv), 1e-12);
}

TEST(ThreadedSweep, SweepingBackAndNegativePivots) {
  // Swept pivots swept back, and a tolerance that lets negative pivots go:
  // the status-dependent signs of the step, threaded against the host.
  HostPool pool;
  std::mt19937_64 gen(8);
  const int n = 270;
  Packed a0 = random_spd(n, gen);
  for (int i = 0; i < n; i += 5) a0[pk(i, i)] = -a0[pk(i, i)];
  const int pivots[] = {3, 17, 200, 3, 269, 17, 0, 100};
  Packed ref = a0, got = a0;
  std::string s_ref(n, '0'), s_got(n, '0');
  std::vector<double> work(n);
  Context ctx;
  ASSERT_EQ(zpsweepi(5, n, 0, 0, &ctx.c), 0);
  for (int k : pivots) {
    zsweep(ref.data(), k, n, s_ref.data(), work.data(), -1e-300);
    zpsweep(got.data(), k, s_got.data(), &ctx.c, -1e-300);
  }
  EXPECT_EQ(s_got, s_ref);
  EXPECT_EQ(std::memcmp(got.data(), ref.data(), got.size() * sizeof(double)), 0);
}

TEST(ThreadedSweep, DriverMakesItsOwnContext) {
  // From 1000 rows on and with a processor count above 1 (given, or read
  // from the host) the driver sweeps on threads, with the same result;
  // below 1000 rows, or with one processor, on the calling thread.  Ten
  // pivots: every step touches the whole matrix.
  HostPool pool;
  struct Case {
    int n, ncpu;
    bool threaded;
  };
  for (const Case c : {Case{1000, 4, true}, Case{1000, 2, true}, Case{999, 4, false},
                       Case{300, 4, false}, Case{1000, 1, false}}) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " ncpu " << c.ncpu);
    std::mt19937_64 gen(9 + c.n);
    const Packed a0 = random_dominant(c.n, gen);
    const int k2 = 9;
    const Packed ref = sweep(a0, c.n, 0, k2, 0);
    Packed a = a0;
    std::string status(c.n, '0');
    std::vector<double> diag(c.n), work(c.n);
    const uint64_t polls = zok_task_polls();
    EXPECT_EQ(zsweepr(a.data(), 0, k2, c.n, status.data(), diag.data(), 1e-12, work.data(),
                      nullptr, "d", nullptr, c.ncpu),
              k2 + 1);
    EXPECT_EQ(std::memcmp(a.data(), ref.data(), a.size() * sizeof(double)), 0);
    // Threaded steps poll the host once each; the host's own step does not.
    EXPECT_EQ(zok_task_polls(), polls + (c.threaded ? k2 + 1 : 0));
  }
  // The processor count read from the host: the same result either way.
  std::mt19937_64 gen(9);
  const int n = 1000;
  const Packed a0 = random_dominant(n, gen);
  const Packed ref = sweep(a0, n, 0, 4, 0);
  Packed a = a0;
  std::string status(n, '0');
  std::vector<double> diag(n), work(n);
  EXPECT_EQ(zsweepr(a.data(), 0, 4, n, status.data(), diag.data(), 1e-12, work.data(), nullptr, "d",
                    nullptr, -1),
            5);
  EXPECT_EQ(std::memcmp(a.data(), ref.data(), a.size() * sizeof(double)), 0);
}

TEST(ThreadedSweep, BlocksStayWithTheirThreads) {
  // Items claim blocks rather than run the one they were queued with: over
  // many steps, with threads of the pool free at different moments, every
  // block is still swept exactly once a step (any block run twice or
  // skipped would change the result).
  HostPool pool;
  std::mt19937_64 gen(13);
  const int n = 300;
  const Packed a0 = random_dominant(n, gen);
  std::string status0;
  const Packed ref = sweep(a0, n, 0, n - 1, 0, &status0);
  for (int T : {2, 3, 8}) {
    SCOPED_TRACE(T);
    std::string status;
    const Packed got = sweep(a0, n, 0, n - 1, T, &status);
    EXPECT_EQ(status, status0);
    EXPECT_EQ(std::memcmp(got.data(), ref.data(), got.size() * sizeof(double)), 0);
  }
}

TEST(ThreadedSweep, InvalidPivotAndFailedPivot) {
  HostPool pool;
  std::mt19937_64 gen(10);
  const int n = 255;
  Packed a = random_spd(n, gen);
  a[pk(4, 4)] = 0.0;
  const Packed a0 = a;
  std::string status(n, '0');
  Context ctx;
  ASSERT_EQ(zpsweepi(2, n, 0, 0, &ctx.c), 0);
  ASSERT_EQ(ctx.c.single, 0);
  const uint64_t polls = zok_task_polls();
  {
    LogCapture cap;
    zpsweep(a.data(), n, status.data(), &ctx.c, 0.0);
    EXPECT_TRUE(cap.has("sweep: invalid k: 255"));
    zpsweep(a.data(), -1, status.data(), &ctx.c, 0.0);
    EXPECT_TRUE(cap.has("sweep: invalid k: -1"));
  }
  // A zero pivot with tol >= 0: nothing changes.
  zpsweep(a.data(), 4, status.data(), &ctx.c, 0.0);
  EXPECT_EQ(zok_task_polls(), polls);
  EXPECT_EQ(a, a0);
  EXPECT_EQ(status, std::string(n, '0'));
}

void* no_extension_load(qk_handle*, const char32_t*, uint64_t, int) { return nullptr; }

TEST(ThreadedSweep, WrapperWithoutExtension) {
  qk_handle* qk = Exported_QKHandle;
  SlotSwap<qk_ext_load_fn> swap(qk->ext_load, no_extension_load);
  zpud_handle h{};
  {
    // Bit 0 clear: a code and no message.
    LogCapture cap;
    EXPECT_EQ(zpudi(&h, 4, 0, sweepcb), ZPUD_NO_EXTENSION);
    EXPECT_TRUE(cap.log.empty());
  }
  EXPECT_EQ(h.extension, nullptr);
  EXPECT_EQ(h.pool, nullptr);
  {
    // Bit 0 set: the message and an end request with 1012.
    LogCapture cap;
    try {
      zpudi(&h, 4, ZPUD_FLAG_EXIT, sweepcb);
      ADD_FAILURE() << "no end request";
    } catch (const zok_step_exit& e) {
      EXPECT_EQ(e.code, 1012);
    }
    EXPECT_TRUE(cap.has("qkExtensionLoad failed in zpudi"));
  }
  // The sweep falls back to the host's step and still gives the inverse.
  HostPool pool;
  std::mt19937_64 gen(11);
  const int n = 256;
  Packed a = random_spd(n, gen);
  const Full inv = lapack_inverse(to_full(a, n), n);
  Context ctx;
  ASSERT_EQ(zpsweepi(4, n, 0, 0, &ctx.c), 0);
  EXPECT_EQ(ctx.c.single, 1);
  std::string status(n, '0');
  std::vector<double> work(n);
  EXPECT_EQ(zsweepr(a.data(), 0, n - 1, n, status.data(), nullptr, 1e-12, work.data(), nullptr,
                    nullptr, &ctx.c, 4),
            n);
  EXPECT_LE(max_diff(to_full(a, n), inv), 1e-12);
  // The driver's own context falls back the same way: its steps go to the
  // host's step from the context, polling once each.
  const int big = 1000;
  std::mt19937_64 gen2(12);
  const Packed b0 = random_dominant(big, gen2);
  const Packed ref = sweep(b0, big, 0, 9, 0);
  Packed b = b0;
  std::string sb(big, '0');
  std::vector<double> db(big), wb(big);
  const uint64_t polls = zok_task_polls();
  EXPECT_EQ(zsweepr(b.data(), 0, 9, big, sb.data(), db.data(), 1e-12, wb.data(), nullptr, "d",
                    nullptr, 4),
            10);
  EXPECT_EQ(zok_task_polls(), polls + 10);
  EXPECT_EQ(std::memcmp(b.data(), ref.data(), b.size() * sizeof(double)), 0);
}

// An extension whose pool creation fails, counting its releases.
int released = 0;
int fake_release(qk_extension*) {
  ++released;
  return 0;
}
qk_tpool* fake_create(qk_extension*, const qk_tpool_params*, uint64_t, uint64_t) { return nullptr; }
void* const fake_methods[10] = {nullptr, nullptr, reinterpret_cast<void*>(fake_release),
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                reinterpret_cast<void*>(fake_create)};
qk_extension fake_extension{fake_methods};
void* fake_load(qk_handle*, const char32_t*, uint64_t, int) { return &fake_extension; }

TEST(ThreadedSweep, WrapperWithoutPool) {
  qk_handle* qk = Exported_QKHandle;
  SlotSwap<qk_ext_load_fn> swap(qk->ext_load, fake_load);
  zpud_handle h{};
  released = 0;
  EXPECT_EQ(zpudi(&h, 2, 0, sweepcb), ZPUD_NO_POOL);
  EXPECT_EQ(h.extension, nullptr);  // released, nothing held
  EXPECT_EQ(released, 1);
  LogCapture cap;
  EXPECT_THROW(zpudi(&h, 2, ZPUD_FLAG_EXIT, sweepcb), zok_step_exit);
  EXPECT_TRUE(cap.has("tpdlCreate failed in zpudi"));
}

qk_event* no_event(qk_handle*, const qk_event_params*, uint64_t, uint64_t) { return nullptr; }

TEST(ThreadedSweep, FailedWaitEndsTheStepAfterTheWorkersStop) {
  // The event cannot be made: the step is asked to end (1012).  The
  // driver's own pool is ended on the way out, so no worker touches the
  // matrix or the context afterwards (the sanitizers watch the rest).
  HostPool pool;
  std::mt19937_64 gen(12);
  const int n = 1000;
  Packed a = random_dominant(n, gen);
  std::string status(n, '0');
  std::vector<double> work(n);
  qk_handle* qk = Exported_QKHandle;
  LogCapture cap;
  {
    SlotSwap<void*> swap(qk->event_create, reinterpret_cast<void*>(no_event));
    try {
      zsweepr(a.data(), 0, n - 1, n, status.data(), nullptr, 1e-12, work.data(), nullptr, nullptr,
              nullptr, 3);
      ADD_FAILURE() << "no end request";
    } catch (const zok_step_exit& e) {
      EXPECT_EQ(e.code, 1012);
    }
  }
  EXPECT_TRUE(cap.has("zpudlwt failed"));
  EXPECT_EQ(std::count(status.begin(), status.end(), '1'), 1);  // the first pivot was prepared
  a.assign(a.size(), 0.0);          // the matrix is ours again
}

}  // namespace
