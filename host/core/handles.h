// Handles with generations: how the host names the things a module may keep
// a reference to past their life (data sets and their maps, output objects,
// text objects).
//
// A handle is a 64-bit value: the slot of the thing in its table (low 32
// bits, 1-based) and the slot's generation (high 32 bits).  Removing a thing
// advances its slot's generation, and a freed slot is the first one the next
// addition takes, so a stale handle names a slot that is reused at once; it is
// refused because its generation no longer matches, whatever the allocator
// does with the memory behind it.  A slot whose generation would wrap is
// retired instead of reused.  Handle 0 names nothing.
//
// Records the product reads field by field (a data set, an output object)
// cannot be a bare handle: the product gets a "face", a small record that
// holds the fields it reads and the handle.  Faces are never freed or
// reused while the process runs (they are a few bytes each), so reading a
// stale face is always safe and its handle is always checked.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zok {

inline uint32_t handle_slot(uint64_t h) { return static_cast<uint32_t>(h); }
inline uint32_t handle_generation(uint64_t h) { return static_cast<uint32_t>(h >> 32); }

template <class T>
class handle_table {
 public:
  // Stores the thing; its handle (never 0).
  uint64_t add(std::unique_ptr<T> thing) {
    uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      slots_.emplace_back();
      index = static_cast<uint32_t>(slots_.size() - 1);
    }
    slot& s = slots_[index];
    s.thing = std::move(thing);
    ++live_;
    return (static_cast<uint64_t>(s.generation) << 32) | (index + 1);
  }

  // The live thing a handle names, or null.
  T* find(uint64_t h) const {
    const uint32_t index = handle_slot(h);
    if (index == 0 || index > slots_.size()) return nullptr;
    const slot& s = slots_[index - 1];
    return s.thing && s.generation == handle_generation(h) ? s.thing.get() : nullptr;
  }

  // Takes the thing out; its handle (and every copy of it) is stale from now
  // on.  Null when the handle names nothing live.
  std::unique_ptr<T> remove(uint64_t h) {
    if (!find(h)) return nullptr;
    const uint32_t index = handle_slot(h) - 1;
    slot& s = slots_[index];
    std::unique_ptr<T> out = std::move(s.thing);
    --live_;
    if (++s.generation != 0) free_.push_back(index);  // a wrapped slot is retired
    removals_.fetch_add(1, std::memory_order_release);
    return out;
  }

  size_t size() const { return live_; }

  // How many things have been removed so far.  Unlike everything else here
  // it may be read without the lock that guards the table: a lookup made
  // under the lock still holds while this count has not moved (see
  // lookup_memo).
  uint64_t removals() const { return removals_.load(std::memory_order_acquire); }

  // Calls fn(handle, thing) for every live thing, in slot order.
  template <class Fn>
  void for_each(Fn fn) const {
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].thing)
        fn((static_cast<uint64_t>(slots_[i].generation) << 32) | (i + 1), slots_[i].thing.get());
  }

 private:
  struct slot {
    std::unique_ptr<T> thing;
    uint32_t generation = 1;
  };
  std::vector<slot> slots_;
  std::vector<uint32_t> free_;  // freed slots, the latest last
  size_t live_ = 0;
  std::atomic<uint64_t> removals_{0};
};

// One thread's memo of its last successful lookup in a handle_table, for
// calls made once a row (a data set read through a cursor, its get-map):
// they skip the lock and the lookup while the table has removed nothing
// since the memo was made.  A removal of any thing voids every memo, so a
// handle that went stale is looked up again, and refused, on its next use.
// The key is what the caller looks up by (a face, a handle): it must name
// the same thing for as long as that thing lives.
//
// What a memo hands out is what the lookup itself would: a pointer used
// after the lock is let go, so a thing removed by another thread while one
// uses it is the same hazard with or without the memo.
//
// Memos are thread_local, declared with ZOK_MEMO_TLS: the host library is
// loaded with the program, never opened later, so its thread-local data can
// sit at a fixed offset from the thread pointer (the initial-exec model)
// and be reached without a call into the dynamic loader on every row.
#define ZOK_MEMO_TLS [[gnu::tls_model("initial-exec")]] thread_local

template <class T>
struct lookup_memo {
  uintptr_t key = 0;
  T* thing = nullptr;
  uint64_t removals = 0;

  // The thing remembered for `k`, or null when the memo does not hold it.
  T* find(uintptr_t k, const handle_table<T>& table) const {
    return k && k == key && removals == table.removals() ? thing : nullptr;
  }
  // Remembers a lookup; the caller holds the table's lock.  A failed lookup
  // (thing null) leaves the memo empty.
  void remember(uintptr_t k, T* found, const handle_table<T>& table) {
    key = found ? k : 0;
    thing = found;
    removals = table.removals();
  }
};

// Faces of one kind (a record type with a `handle` field): made on demand,
// never freed.
template <class F>
class face_set {
 public:
  F* make(uint64_t handle) {
    F* f = &faces_.emplace_back();
    f->handle = handle;
    known_.insert(f);
    return f;
  }
  // The handle of a face of this set; 0 when p is not one.
  uint64_t handle_of(const void* p) const {
    return p && known_.count(p) ? static_cast<const F*>(p)->handle : 0;
  }

 private:
  std::deque<F> faces_;
  std::unordered_set<const void*> known_;
};

}  // namespace zok
