// Task records: one per thread that runs host code, with its condition slot,
// its instance-data slots and its end routines.
//
// The record of a thread is made on its first use.  A thread that ends ends
// its task (a thread-local guard runs the end routines); the program's own
// thread ends its task through zok_tasks_end, before the modules that
// registered routines are unloaded.
#include <climits>
#include <mutex>
#include <new>
#include <vector>

#include "qk/internal.h"
#include "task/services.h"
#include "zok/log.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace {

struct task_impl {
  host_task base;  // must stay first: the product sees only this
  std::mutex lock;  // slots and routines: other threads may reach them
  void* slots[HOST_TASK_SLOTS] = {};
  std::vector<host_task_exit_fn> exits;
  int32_t holds = 0;  // wrholds
  void* resource = nullptr;  // vtrcset; only the task's own thread reaches it
};

thread_local task_impl* own = nullptr;        // this thread's record
thread_local host_task* borrowed = nullptr;   // zok_task_run_as
thread_local bool exiting = false;            // the thread's guard has run
thread_local int32_t next_read_status = 0;
thread_local int refuse_exits = 0;

task_impl* impl(host_task* t) { return reinterpret_cast<task_impl*>(t); }

void end_own_task() {
  task_impl* t = own;
  if (!t) return;
  // Routines may register further routines; those run too.
  for (;;) {
    host_task_exit_fn fn;
    {
      std::lock_guard<std::mutex> g(t->lock);
      if (t->exits.empty()) break;
      fn = t->exits.back();
      t->exits.pop_back();
    }
    fn();
  }
  own = nullptr;
  delete t;
}

struct task_guard {
  ~task_guard() {
    exiting = true;
    end_own_task();
  }
};

task_impl* own_task() {
  if (!own && !exiting) {
    static thread_local task_guard guard;  // ends the task when the thread ends
    (void)guard;
    own = new (std::nothrow) task_impl{};
  }
  return own;
}

task_impl* resolve(host_task* task) {
  if (task) return impl(task);
  host_task* t = wtcur();
  return t ? impl(t) : nullptr;
}

}  // namespace

host_task* wtcur(void) {
  if (borrowed) return borrowed;
  task_impl* t = own_task();
  return t ? &t->base : nullptr;
}

int32_t wtidtgt(host_task* task, int32_t slot, void** value) {
  if (value) *value = nullptr;
  if (next_read_status != 0) {
    const int32_t st = next_read_status;
    next_read_status = 0;
    return st;
  }
  task_impl* t = resolve(task);
  if (!t || slot < 1 || slot > HOST_TASK_SLOTS) return HOST_TASK_BAD_SLOT;
  void* v;
  {
    std::lock_guard<std::mutex> g(t->lock);
    v = t->slots[slot - 1];
  }
  if (value) *value = v;
  return v ? 0 : HOST_TASK_NONE;
}

int32_t wtidtst(host_task* task, int32_t slot, void* value) {
  task_impl* t = resolve(task);
  if (!t || slot < 1 || slot > HOST_TASK_SLOTS) return HOST_TASK_BAD_SLOT;
  std::lock_guard<std::mutex> g(t->lock);
  t->slots[slot - 1] = value;
  return 0;
}

int32_t xytexit(host_task_exit_fn routine) {
  if (!routine || refuse_exits) return HOST_TASK_REFUSED;
  host_task* cur = wtcur();
  if (!cur) return HOST_TASK_REFUSED;
  try {
    std::lock_guard<std::mutex> g(impl(cur)->lock);
    impl(cur)->exits.push_back(routine);
  } catch (...) {
    return HOST_TASK_REFUSED;
  }
  return 0;
}

void wradle(int32_t status) { xprrlog(0, status); }

int32_t wrholds(int32_t raise) {
  host_task* cur = wtcur();
  if (!cur) return HOST_TASK_REFUSED;
  std::lock_guard<std::mutex> g(impl(cur)->lock);
  int32_t& holds = impl(cur)->holds;
  if (raise) {
    if (holds == INT32_MAX) return HOST_TASK_REFUSED;
    ++holds;
  } else {
    if (holds == 0) return HOST_TASK_REFUSED;
    --holds;
  }
  return 0;
}

int32_t zok_task_holds(void) {
  host_task* cur = wtcur();
  if (!cur) return 0;
  std::lock_guard<std::mutex> g(impl(cur)->lock);
  return impl(cur)->holds;
}

void* vtrcset(void* context) {
  task_impl* t = resolve(nullptr);
  if (!t) return nullptr;
  void* previous = t->resource;
  t->resource = context;
  return previous;
}

void zok_tasks_end(void) {
  zok::qk::dwpen_end();
  end_own_task();
}

void zok_task_run_as(host_task* task, void (*fn)(void*), void* arg) {
  if (!fn) return;
  host_task* saved = borrowed;
  borrowed = task;
  fn(arg);
  borrowed = saved;
}

void zok_task_fail_next_read(int32_t status) { next_read_status = status; }

void zok_task_refuse_exits(int refuse) { refuse_exits = refuse; }
