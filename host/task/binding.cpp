// Binding objects to tasks: task frames, their free list, and the binding
// and release of a block.
//
// One session-wide lock and condition serve every binding: the host changes
// a frame's task and holds only under the lock.  The owner of a tagged block
// takes and returns frames without the host (through the free list and a
// compare-and-swap on the block), so the block's frame and a frame's task are
// read and written atomically, and a task waiting for a tagged block looks
// again at short intervals besides being woken by vtsfr.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "zok/spin.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace {

constexpr uintptr_t kLockBit = 1;
constexpr auto kRecheck = std::chrono::milliseconds(1);

struct binding_state {
  std::mutex lock;
  std::condition_variable released;
};

binding_state& state() {
  static auto* s = new binding_state;  // never destroyed: tasks may end after statics
  return *s;
}

struct frame_store {
  std::mutex lock;
  std::vector<host_task_frame*> all;  // frames live for the session
};

frame_store& frames() {
  static auto* f = new frame_store;
  return *f;
}

uintptr_t free_head = 0;

std::atomic_ref<host_task_frame*> frame_ref(host_task_binding* block) {
  return std::atomic_ref<host_task_frame*>(block->frame);
}

std::atomic_ref<host_task*> task_ref(host_task_frame* frame) {
  return std::atomic_ref<host_task*>(frame->task);
}

// The lock-bit stack of the free list (the same protocol as the product's).
void push(host_task_frame* frame) {
  std::atomic_ref<uintptr_t> head(free_head);
  std::atomic_ref<host_task_frame*> link(frame->next);
  const auto node = reinterpret_cast<uintptr_t>(frame);
  for (;;) {
    uintptr_t top = head.load(std::memory_order_relaxed) & ~kLockBit;
    link.store(reinterpret_cast<host_task_frame*>(top), std::memory_order_relaxed);
    if (head.compare_exchange_weak(top, node, std::memory_order_release, std::memory_order_relaxed))
      return;
    zok_spin_pause();
  }
}

host_task_frame* pop() {
  std::atomic_ref<uintptr_t> head(free_head);
  for (;;) {
    uintptr_t top = head.load(std::memory_order_relaxed) & ~kLockBit;
    if (top == 0) return nullptr;
    if (head.compare_exchange_weak(top, top | kLockBit, std::memory_order_acquire,
                                   std::memory_order_relaxed)) {
      auto* frame = reinterpret_cast<host_task_frame*>(top);
      host_task_frame* next =
          std::atomic_ref<host_task_frame*>(frame->next).load(std::memory_order_relaxed);
      head.store(reinterpret_cast<uintptr_t>(next), std::memory_order_release);
      return frame;
    }
    zok_spin_pause();
  }
}

// A frame back to the list, linked to nothing.
void give_back(host_task_frame* frame) {
  frame->block = nullptr;
  frame->holds = 0;
  task_ref(frame).store(nullptr, std::memory_order_release);
  push(frame);
}

}  // namespace

host_task_frame* vtsgtfr(void) {
  auto* frame = new (std::nothrow) host_task_frame{};
  if (!frame) return nullptr;
  frame->tag = HOST_TASK_FRAME_TAG;
  frame_store& f = frames();
  try {
    std::lock_guard<std::mutex> g(f.lock);
    f.all.push_back(frame);
  } catch (...) {
    delete frame;
    return nullptr;
  }
  return frame;
}

uintptr_t* vtsflst(void) { return &free_head; }

int32_t vtsgt(host_task_binding* block, int32_t code) {
  if (!block || code != HOST_BIND_TASK) return HOST_TASK_REFUSED;
  host_task* cur = wtcur();
  if (!cur) return HOST_TASK_REFUSED;
  const bool own_frames = block->tag == HOST_BINDING_OWN_FRAMES;
  binding_state& s = state();
  std::unique_lock<std::mutex> g(s.lock);
  for (;;) {
    host_task_frame* frame = frame_ref(block).load(std::memory_order_acquire);
    if (!frame) {
      host_task_frame* mine = pop();
      if (!mine) mine = vtsgtfr();
      if (!mine) return HOST_TASK_REFUSED;
      mine->block = block;
      mine->holds = 1;
      task_ref(mine).store(cur, std::memory_order_relaxed);
      host_task_frame* none = nullptr;
      if (frame_ref(block).compare_exchange_strong(none, mine, std::memory_order_acq_rel)) return 0;
      give_back(mine);  // the block's owner stored a frame first
      continue;
    }
    host_task* holder = task_ref(frame).load(std::memory_order_acquire);
    if (holder == cur) {
      ++frame->holds;
      return HOST_BINDING_HELD;
    }
    // An untagged block keeps its frame: free while no task holds it.  A
    // tagged block is free once it has no frame.
    if (!holder && !own_frames) {
      frame->holds = 1;
      task_ref(frame).store(cur, std::memory_order_release);
      return 0;
    }
    s.released.wait_for(g, kRecheck);
  }
}

int32_t vtsfr(host_task_binding* block) {
  if (!block) return HOST_TASK_REFUSED;
  host_task* cur = wtcur();
  binding_state& s = state();
  {
    std::lock_guard<std::mutex> g(s.lock);
    host_task_frame* frame = frame_ref(block).load(std::memory_order_acquire);
    if (!cur || !frame || task_ref(frame).load(std::memory_order_acquire) != cur)
      return HOST_TASK_REFUSED;
    if (--frame->holds > 0) return 0;
    if (block->tag == HOST_BINDING_OWN_FRAMES) {
      frame_ref(block).store(nullptr, std::memory_order_release);
      give_back(frame);
    } else {
      task_ref(frame).store(nullptr, std::memory_order_release);
    }
  }
  s.released.notify_all();
  return 0;
}

void vtsfree(host_task_binding* block) {
  if (!block) return;
  binding_state& s = state();
  {
    std::lock_guard<std::mutex> g(s.lock);
    host_task_frame* frame = frame_ref(block).exchange(nullptr, std::memory_order_acq_rel);
    if (frame) give_back(frame);
  }
  s.released.notify_all();
}

int64_t zok_task_frames(void) {
  frame_store& f = frames();
  std::lock_guard<std::mutex> g(f.lock);
  return static_cast<int64_t>(f.all.size());
}

int64_t zok_task_frames_free(void) {
  // For a quiet moment: walks the list without taking it.
  int64_t n = 0;
  uintptr_t at = std::atomic_ref<uintptr_t>(free_head).load(std::memory_order_acquire) & ~kLockBit;
  while (at) {
    ++n;
    at = reinterpret_cast<uintptr_t>(reinterpret_cast<host_task_frame*>(at)->next);
  }
  return n;
}
