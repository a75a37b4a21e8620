// Threaded SWEEP step and the wrapper over the kernel layer's thread pool.
#include "statlib/psweep.h"

#include <atomic>
#include <cmath>
#include <new>

#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/pool.h"

namespace {

constexpr int32_t kDefaultMinRows = 250;
constexpr int64_t kAllocFlags = 12294;  // zero-filled
constexpr int64_t kFreeFlags = 4;
constexpr int kExitCode = 1012;

inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

// Which thread runs which block.  The pool hands its items to whichever
// worker is free, so a block would wander from core to core between steps
// and every step would first pull its rows out of another core's cache; at
// n = 500 that cost more than the step itself.  So an item does not run the
// block it was queued with but claims one: first the block its thread ran
// last, then its own, then any still unclaimed in this step.  There are as
// many items as blocks and each item claims exactly one, so every block is
// run once a step; which thread runs it changes nothing in the arithmetic.
//
// The control record lives in front of the work vector (a block reaches it
// through its u pointer); the claims, one per block, follow the block table.
struct sweep_control {
  psweep_block* blocks;
  std::atomic<uint64_t>* claims;  // the step that last claimed each block
  int32_t threads;
  uint64_t step;                  // written before the step's items are queued
};
constexpr int64_t kControlBytes = 64;
static_assert(sizeof(sweep_control) <= kControlBytes);

sweep_control* control_of(const double* work) {
  return std::launder(reinterpret_cast<sweep_control*>(
      reinterpret_cast<char*>(const_cast<double*>(work)) - kControlBytes));
}

thread_local const sweep_control* last_control = nullptr;
thread_local int32_t last_block = 0;

host_pool* gcb_pool() { return v_global_gcb_anchor ? v_global_gcb_anchor->pool : nullptr; }

void* allocate(int64_t bytes) {
  host_pool* pool = gcb_pool();
  return pool ? pool->alloc(pool, bytes, kAllocFlags) : nullptr;
}

void release(void* block) {
  host_pool* pool = gcb_pool();
  if (pool && block) pool->release(pool, block, 0, kFreeFlags);
}

// A work vector of `doubles` doubles behind its control record.
double* allocate_work(int64_t doubles, psweep_block* blocks, int32_t threads) {
  char* raw = static_cast<char*>(allocate(kControlBytes + doubles * 8));
  if (!raw) return nullptr;
  new (raw) sweep_control{blocks, nullptr, threads, 0};
  return reinterpret_cast<double*>(raw + kControlBytes);
}

void release_work(double* work) {
  if (work) release(reinterpret_cast<char*>(work) - kControlBytes);
}

template <class Fn>
Fn method(void* const* methods, int number) {
  return reinterpret_cast<Fn>(methods[number - 1]);
}

// Ends the step: the failure leaves the threaded sweep nothing to go on with.
[[noreturn]] void fail(const char* message) {
  xebug("%s", message);
  xexit(kExitCode, 0);
}

}  // namespace

int32_t zpudi(zpud_handle* h, int32_t T, int32_t flags, qk_tpool_item_fn routine) {
  const bool exit_on_failure = (flags & ZPUD_FLAG_EXIT) != 0;
  h->extension = nullptr;
  h->pool = nullptr;
  qk_handle* qk = Exported_QKHandle;
  if (qk && qk->ext_load) h->extension = static_cast<qk_extension*>(qk->ext_load(qk, U"qkepdl", 6, 0));
  if (!h->extension) {
    if (exit_on_failure) fail("qkExtensionLoad failed in zpudi");
    return ZPUD_NO_EXTENSION;
  }
  qk_tpool_params params{};
  params.min_threads = static_cast<uint64_t>(T > 0 ? T : 1);
  params.max_threads = params.min_threads;
  params.version = 1;
  params.routine = routine;
  params.attributes = 0xA0000000u;
  h->pool = method<qk_epdl_create_fn>(h->extension->methods, QK_EPDL_CREATE)(h->extension, &params,
                                                                             0, 0);
  if (!h->pool) {
    // Nothing is held after a failure.
    method<qk_ext_release_fn>(h->extension->methods, QK_EXT_RELEASE)(h->extension);
    h->extension = nullptr;
    if (exit_on_failure) fail("tpdlCreate failed in zpudi");
    return ZPUD_NO_POOL;
  }
  return ZPUD_OK;
}

void zpudenq(zpud_handle* h, void* item) {
  if (!h->pool ||
      method<qk_tp_enqueue_fn>(h->pool->methods, QK_TP_ENQUEUE)(h->pool, item, 0, 0, 0) != 0)
    fail("puddleEnque failed");
}

void zpudwt(zpud_handle* h) {
  host_event_record record{};
  host_wait_gate gate{};
  qk_event_params params{};
  host_wait_gate* list[1] = {&gate};
  wtforev(&record, &gate);
  params.record = &record;
  qk_handle* qk = Exported_QKHandle;
  qk_event* ev = nullptr;
  if (qk && qk->event_create)
    ev = reinterpret_cast<qk_event_create_fn>(qk->event_create)(qk, &params, 0, 0);
  if (!ev || !h->pool ||
      method<qk_tp_notify_fn>(h->pool->methods, QK_TP_NOTIFY)(h->pool, ev) != 0) {
    if (ev) method<qk_ev_release_fn>(ev->methods, QK_EV_RELEASE)(ev);
    fail("zpudlwt failed");
  }
  wtgwait(nullptr, 1, 1, list);
  method<qk_ev_release_fn>(ev->methods, QK_EV_RELEASE)(ev);
  method<qk_tp_wait_done_fn>(h->pool->methods, QK_TP_WAIT_DONE)(h->pool);
}

int32_t zpudt(zpud_handle* h) {
  int32_t result = 0;
  if (h->pool) {
    // Ending lets queued items finish and joins the threads before release.
    method<qk_tp_end_fn>(h->pool->methods, QK_TP_END)(h->pool, 0, 0, 0);
    result = method<qk_tp_release_fn>(h->pool->methods, QK_TP_RELEASE)(h->pool);
    h->pool = nullptr;
  }
  if (h->extension) {
    result = method<qk_ext_release_fn>(h->extension->methods, QK_EXT_RELEASE)(h->extension);
    h->extension = nullptr;
  }
  return result;
}

int32_t zpsweepi(int32_t T, int32_t n, int32_t minrows, uint8_t force, psweep_context* ctx) {
  if (!ctx) return ZPSWEEP_NO_MEMORY;
  ctx->pud = {};
  ctx->blocks = nullptr;
  ctx->work = nullptr;
  ctx->threads = 0;
  ctx->n = n;
  ctx->seconds = 0.0;
  if (n < 1) return ZPSWEEP_NO_MEMORY;
  if (minrows == 0) minrows = kDefaultMinRows;

  if ((T < 2 || n < minrows) && !force) {
    ctx->single = 1;
    ctx->work = allocate_work(n, nullptr, 0);
    return ctx->work ? ZPSWEEP_OK : ZPSWEEP_NO_MEMORY;
  }

  // A forced context with no thread count runs one block.
  if (T < 1) T = 1;
  ctx->single = 0;
  // The block table, then one claim per block.
  const int64_t table = static_cast<int64_t>(T) * static_cast<int64_t>(sizeof(psweep_block));
  void* blocks = allocate(table + static_cast<int64_t>(T) * 8);
  std::atomic<uint64_t>* claims = nullptr;
  if (blocks) {
    static_assert(sizeof(psweep_block) % alignof(std::atomic<uint64_t>) == 0);
    claims = reinterpret_cast<std::atomic<uint64_t>*>(static_cast<char*>(blocks) + table);
    for (int32_t j = 0; j < T; ++j) new (claims + j) std::atomic<uint64_t>(0);
    ctx->blocks = static_cast<psweep_block*>(blocks);
  }
  ctx->work = blocks ? allocate_work(2 * static_cast<int64_t>(n), ctx->blocks, T) : nullptr;
  if (!ctx->blocks || !ctx->work) {
    release(ctx->blocks);
    release_work(ctx->work);
    ctx->blocks = nullptr;
    ctx->work = nullptr;
    return ZPSWEEP_NO_MEMORY;
  }
  control_of(ctx->work)->claims = claims;
  ctx->threads = T;

  // Rows 0 .. r-1 of a packed matrix hold r(r+1)/2 elements, so cuts near
  // n sqrt(j/T) give every block about the same number of elements.
  const double w = std::trunc(n * std::sqrt(1.0 / T));
  int32_t start = 0;
  for (int32_t j = 0; j < T; ++j) {
    psweep_block& b = ctx->blocks[j];
    double cut = std::floor(std::sqrt(static_cast<double>(j) + 1.0) * w);
    int32_t end = cut >= n ? n : static_cast<int32_t>(cut);
    if (end < start) end = start;
    if (j == T - 1) end = n;
    b.first = start;
    b.end = end;
    b.n = n;
    start = end;
  }

  if (zpudi(&ctx->pud, T, 0, sweepcb) != ZPUD_OK) {
    // No pool: every step goes to the host's single-threaded service, which
    // needs n of the 2n doubles of work.
    release(ctx->blocks);
    ctx->blocks = nullptr;
    *control_of(ctx->work) = {nullptr, nullptr, 0, 0};
    ctx->threads = 0;
    ctx->single = 1;
  }
  return ZPSWEEP_OK;
}

void zpsweep(double* a, int32_t k, char* status, psweep_context* ctx, double tol) {
  if (!ctx || !a || !status) return;
  const int32_t n = ctx->n;
  if (ctx->single) {
    zsweep(a, k, n, status, ctx->work, tol);
    wtpoll();
    return;
  }
  if (k < 0 || k >= n) {
    xebug("sweep: invalid k: %i", k);
    return;
  }
  double* const akk = a + row_start(k) + k;
  const double d = *akk;
  if (tol >= 0 ? d <= tol : std::fabs(d) <= -tol) return;

  const double p = 1.0 / d;
  *akk = p;
  const bool back = status[k] == '1';
  status[k] = back ? '0' : '1';
  double* const u = ctx->work;
  double* const v = ctx->work + n;
  double* const row_k = a + row_start(k);
  for (int32_t i = 0; i < k; ++i) {
    const double h = row_k[i];
    u[i] = h;
    const double x = h * p;
    v[i] = ((status[i] == '1') == back) ? x : -x;
    row_k[i] = -x;
  }
  u[k] = 0.0;
  v[k] = 0.0;
  for (int32_t i = k + 1; i < n; ++i) {
    double* const aik = a + row_start(i) + k;
    const double h = *aik;
    u[i] = ((status[i] == '1') == back) ? h : -h;
    *aik = h * p;
    v[i] = h * p;
  }

  const double t0 = wzdttme();
  // Every block is set before the first is queued: an item may claim any.
  for (int32_t j = 0; j < ctx->threads; ++j) {
    psweep_block& b = ctx->blocks[j];
    b.k = k;
    b.a = a;
    b.v = v;
    b.u = u;
  }
  ++control_of(ctx->work)->step;
  for (int32_t j = 0; j < ctx->threads; ++j) zpudenq(&ctx->pud, &ctx->blocks[j]);
  zpudwt(&ctx->pud);
  ctx->seconds += wzdttme() - t0;
  wtpoll();
}

int32_t zpsweept(psweep_context* ctx) {
  if (!ctx) return 0;
  // The pool goes first: ending it waits for any item still running (a step
  // left by an exit request), so nothing reads the blocks or the work after
  // they are freed.
  const int32_t ended = ctx->single ? 0 : zpudt(&ctx->pud);
  release_work(ctx->work);
  ctx->work = nullptr;
  release(ctx->blocks);
  ctx->blocks = nullptr;
  return ctx->single ? ctx->single : ended;
}

// Items are the blocks of a context prepared by zpsweepi (see sweep_control).
void sweepcb(void*, void* item) {
  auto* queued = static_cast<psweep_block*>(item);
  const sweep_control* control = control_of(queued->u);
  psweep_block* const blocks = control->blocks;
  const int32_t T = control->threads;
  if (!blocks || T < 1) {
    sweepBlock(queued);
    return;
  }
  const uint64_t step = control->step;
  auto claim = [&](int32_t j) {
    if (j < 0 || j >= T) return false;
    if (control->claims[j].load(std::memory_order_relaxed) == step) return false;
    return control->claims[j].exchange(step, std::memory_order_relaxed) != step;
  };
  int32_t j = -1;
  if (last_control == control && claim(last_block)) {
    j = last_block;
  } else if (const auto own = static_cast<int32_t>(queued - blocks); claim(own)) {
    j = own;
  } else {
    for (int32_t c = 0; c < T && j < 0; ++c)
      if (claim(c)) j = c;
  }
  // Every block taken: nothing is left for this item (one item per block
  // makes this unreachable).
  if (j < 0) return;
  last_control = control;
  last_block = j;
  sweepBlock(blocks + j);
}

void sweepBlock(psweep_block* b) {
  const int32_t k = b->k;
  const double* const u = b->u;
  for (int32_t i = b->first; i < b->end; ++i) {
    if (i == k) continue;
    double* const row = b->a + row_start(i);
    const double vi = b->v[i];
    // Column k keeps the value the calling thread stored (see zsweep).
    const int32_t below = k < i + 1 ? k : i + 1;
    for (int32_t j = 0; j < below; ++j) row[j] -= u[j] * vi;
    for (int32_t j = k + 1; j <= i; ++j) row[j] -= u[j] * vi;
  }
}
