// Wait gates, event records and polling.
//
// One session-wide lock and condition variable serve every gate: waits are
// rare and short (one per threaded sweep step), so a shared condition costs
// nothing and lets a gate be a plain record in the caller's memory.  A gate's
// fields are written only under that lock; a waiter first watches the posted
// flag for a short while (a threaded sweep step lasts some hundred
// microseconds) before it sleeps.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "task/services.h"
#include "zok/spin.h"
#include "test_hooks.h"

namespace {

// Never destroyed: a worker may post while the process exits.
std::mutex& gate_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::condition_variable& gate_cv() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

std::atomic<uint64_t> polls{0};

// How long a waiter watches its gate before it sleeps: longer than a
// threaded sweep step of a few hundred rows (a pause lasts some 12 ns on
// the machines measured, so a count of spins says little about time).
constexpr auto kWaitWatch = std::chrono::microseconds(300);

inline bool posted(host_wait_gate* gate) {
  return std::atomic_ref<uint32_t>(gate->posted).load(std::memory_order_acquire) != 0;
}

inline void set_posted(host_wait_gate* gate, uint32_t value) {
  std::atomic_ref<uint32_t>(gate->posted).store(value, std::memory_order_release);
}

}  // namespace

namespace zok::task {

void post_event_record(host_event_record* record) {
  if (!record) return;
  {
    std::lock_guard<std::mutex> g(gate_lock());
    record->fired = 1;
    if (record->gate) set_posted(record->gate, 1);
  }
  gate_cv().notify_all();
}

}  // namespace zok::task

int32_t wtforev(host_event_record* event, host_wait_gate* gate) {
  if (!event || !gate) return HOST_WAIT_INVALID;
  std::lock_guard<std::mutex> g(gate_lock());
  event->gate = gate;
  set_posted(gate, event->fired ? 1 : 0);
  gate->armed = 1;
  return HOST_WAIT_OK;
}

int32_t wtgwait(void*, int32_t count, int32_t, host_wait_gate* const* list) {
  if (!list || count < 1) return HOST_WAIT_INVALID;
  {
    std::lock_guard<std::mutex> g(gate_lock());
    for (int32_t i = 0; i < count; ++i) {
      // A gate nobody prepared can never be posted: waiting on it would hang.
      if (!list[i] || !list[i]->armed) return HOST_WAIT_INVALID;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    host_wait_gate* gate = list[i];
    if (gate->flags & HOST_GATE_POLL) wtpoll();
    const auto until = std::chrono::steady_clock::now() + kWaitWatch;
    for (int s = 0; !posted(gate); ++s) {
      zok_spin_pause();
      if ((s & 63) == 63) {
        if (std::chrono::steady_clock::now() >= until) break;
        // A loaded machine may have no processor to spare for watching.
        std::this_thread::yield();
      }
    }
    if (posted(gate)) continue;
    std::unique_lock<std::mutex> g(gate_lock());
    gate_cv().wait(g, [gate] { return posted(gate); });
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!(list[i]->flags & HOST_GATE_RESET)) continue;
    std::lock_guard<std::mutex> g(gate_lock());
    set_posted(list[i], 0);
  }
  return HOST_WAIT_OK;
}

int32_t wtpoll(void) {
  polls.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

uint64_t zok_task_polls(void) { return polls.load(std::memory_order_relaxed); }
