// The extension "qkepdl": pools of worker threads that run queued work items.
//
// A pool keeps a queue of items and a count of items being run; an event
// registered with notify is posted by whichever thread sees the pool go idle
// (queue empty, nothing running), or at once when it is idle already.  Ending
// a pool lets the workers finish everything queued, then joins them, so no
// worker touches an item after end (or release) returns.
//
// A threaded sweep queues a handful of items per pivot and waits for them,
// ten thousand times a second and more: an idle worker first watches the
// queue for a while (kIdleWatch) before it sleeps, so that the next batch
// does not wait for the scheduler to wake it, and every thread takes the
// pool's lock by spinning briefly before it sleeps on it: the lock is held
// for a few hundred nanoseconds, while waking a thread that slept on it
// takes tens of microseconds (measured on a shared 8-core machine: a step
// queueing four items took 95 us with plain locking, a few us with this).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "qk/internal.h"
#include "task/services.h"
#include "zok/spin.h"

namespace {

struct tpool_impl {
  qk_tpool base;  // must stay first: the product sees only this
  qk_tpool_item_fn routine = nullptr;
  std::mutex lock;
  std::condition_variable work;
  std::deque<void*> queue;
  std::atomic<uint64_t> queued{0};  // queue.size(), readable without the lock
  int running = 0;
  std::atomic<bool> stopping{false};
  bool ended = false;
  std::vector<qk_event*> waiters;  // posted when the pool next goes idle
  std::vector<std::thread> threads;
};

void post_all(std::vector<qk_event*>& events) {
  for (qk_event* ev : events) reinterpret_cast<qk_ev_post_fn>(ev->methods[QK_EV_POST - 1])(ev);
}

constexpr auto kIdleWatch = std::chrono::microseconds(200);
constexpr int kLockSpins = 1000;

void lock_spinning(std::unique_lock<std::mutex>& g) {
  for (int s = 0; s < kLockSpins; ++s) {
    if (g.try_lock()) return;
    zok_spin_pause();
  }
  g.lock();
}

void worker(tpool_impl* pool) {
  std::unique_lock<std::mutex> g(pool->lock, std::defer_lock);
  lock_spinning(g);
  for (;;) {
    if (pool->queue.empty() && !pool->stopping) {
      // Watch the queue; an item another worker took first sends this one
      // back to watching, not to sleep.
      g.unlock();
      const auto until = std::chrono::steady_clock::now() + kIdleWatch;
      for (;;) {
        bool seen = false;
        for (int s = 0; !seen; ++s) {
          seen = pool->queued.load(std::memory_order_acquire) != 0 || pool->stopping;
          if (!seen) zok_spin_pause();
          if ((s & 63) == 63) {
            if (std::chrono::steady_clock::now() >= until) break;
            // A loaded machine may have no processor to spare for watching.
            std::this_thread::yield();
          }
        }
        lock_spinning(g);
        if (!seen || !pool->queue.empty() || pool->stopping) break;
        g.unlock();
      }
    }
    pool->work.wait(g, [pool] { return pool->stopping || !pool->queue.empty(); });
    if (pool->queue.empty()) return;  // stopping, and nothing left to run
    void* item = pool->queue.front();
    pool->queue.pop_front();
    pool->queued.store(pool->queue.size(), std::memory_order_release);
    ++pool->running;
    g.unlock();
    try {
      pool->routine(&pool->base, item);
    } catch (...) {
      // A work item has no one to report to; the pool must keep its count.
    }
    lock_spinning(g);
    --pool->running;
    if (pool->running == 0 && pool->queue.empty() && !pool->waiters.empty()) {
      std::vector<qk_event*> ready;
      ready.swap(pool->waiters);
      g.unlock();
      post_all(ready);
      g.lock();
    }
  }
}

int tp_end(qk_tpool* p, uint64_t, uint64_t, uint64_t) {
  auto* pool = reinterpret_cast<tpool_impl*>(p);
  {
    std::lock_guard<std::mutex> g(pool->lock);
    if (pool->ended) return 0;
    pool->ended = true;
    pool->stopping = true;
  }
  pool->work.notify_all();
  for (std::thread& t : pool->threads) t.join();
  pool->threads.clear();
  std::vector<qk_event*> left;
  {
    std::lock_guard<std::mutex> g(pool->lock);
    left.swap(pool->waiters);
  }
  post_all(left);  // everything has run: a waiter must not be left hanging
  return 0;
}

int tp_release(qk_tpool* p) {
  if (!p) return static_cast<int>(QK_INVALID);
  tp_end(p, 0, 0, 0);
  delete reinterpret_cast<tpool_impl*>(p);
  return 0;
}

int tp_enqueue(qk_tpool* p, void* item, uint64_t, uint64_t, uint64_t) {
  auto* pool = reinterpret_cast<tpool_impl*>(p);
  if (!pool) return static_cast<int>(QK_INVALID);
  {
    std::unique_lock<std::mutex> g(pool->lock, std::defer_lock);
    lock_spinning(g);
    if (pool->stopping) return static_cast<int>(QK_INVALID);
    try {
      pool->queue.push_back(item);
      pool->queued.store(pool->queue.size(), std::memory_order_release);
    } catch (const std::bad_alloc&) {
      return static_cast<int>(QK_NO_ROOM);
    }
  }
  pool->work.notify_one();
  return 0;
}

int tp_wait_done(qk_tpool*) { return 0; }

int tp_notify(qk_tpool* p, qk_event* ev) {
  auto* pool = reinterpret_cast<tpool_impl*>(p);
  if (!pool || !ev) return static_cast<int>(QK_INVALID);
  {
    std::lock_guard<std::mutex> g(pool->lock);
    if (pool->running != 0 || !pool->queue.empty()) {
      try {
        pool->waiters.push_back(ev);
      } catch (const std::bad_alloc&) {
        return static_cast<int>(QK_NO_ROOM);
      }
      return 0;
    }
  }
  std::vector<qk_event*> now{ev};
  post_all(now);
  return 0;
}

void* const tpool_methods[QK_TPOOL_METHODS] = {
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(tp_release),
    reinterpret_cast<void*>(tp_enqueue),
    reinterpret_cast<void*>(tp_end),
    reinterpret_cast<void*>(tp_wait_done),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(tp_notify),
};

qk_tpool* epdl_create(qk_extension* ext, const qk_tpool_params* params, uint64_t, uint64_t) {
  if (!ext || !params || !params->routine) return nullptr;
  uint64_t want = std::max(params->min_threads, params->max_threads);
  if (want < 1) return nullptr;
  want = std::min(want, QK_TPOOL_MAX_THREADS);
  auto* pool = new (std::nothrow) tpool_impl{};
  if (!pool) return nullptr;
  pool->base.methods = tpool_methods;
  pool->routine = params->routine;
  try {
    pool->threads.reserve(want);
    for (uint64_t i = 0; i < want; ++i) pool->threads.emplace_back(worker, pool);
  } catch (const std::exception&) {
    // Fewer threads than asked would still run every item, but a pool that
    // cannot start its threads is reported as not created.
    tp_release(&pool->base);
    return nullptr;
  }
  return &pool->base;
}

int epdl_release(qk_extension* ext) {
  delete ext;
  return 0;
}

void* const epdl_methods[QK_EPDL_METHODS] = {
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(epdl_release),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(epdl_create),
};

}  // namespace

namespace zok::task {

qk_extension* epdl_load() {
  auto* ext = new (std::nothrow) qk_extension{};
  if (ext) ext->methods = epdl_methods;
  return ext;
}

}  // namespace zok::task
