// Atomic words and the lock-bit stack.
//
// The stack avoids the ABA problem of a plain compare-and-swap stack
// (Treiber 1986) with a lock bit in the head: a pop first swaps the head to
// itself with its low bit set, which no other push or pop can match, then
// reads the top node's link and stores it as the new head, clearing the bit.
// A push swaps from the head's value with the bit clear, so it waits for a
// pop in progress.  Between its swap and its store a pop holds the head for a
// few instructions only.
#include "riskserver/atomics.h"

#include <atomic>

#include "zok/spin.h"

namespace {

constexpr uintptr_t kLockBit = 1;

using word_ref = std::atomic_ref<int64_t>;
using head_ref = std::atomic_ref<uintptr_t>;

uintptr_t* link_of(void* node, int64_t offset) {
  return reinterpret_cast<uintptr_t*>(static_cast<char*>(node) + offset);
}

}  // namespace

int32_t qkAtomicInit(int64_t* word, int64_t value) {
  word_ref(*word).store(value, std::memory_order_relaxed);
  return 0;
}

int32_t qkAtomicDestroy(int64_t* word) {
  word_ref(*word).store(0, std::memory_order_relaxed);
  return 0;
}

int32_t qkAtomicSet(int64_t* word, int64_t expected, int64_t value) {
  return word_ref(*word).compare_exchange_strong(expected, value, std::memory_order_acq_rel) ? 1
                                                                                            : 0;
}

int64_t qkAtomicAdd(int64_t* word, int64_t n) {
  // Wraps like the hardware's add, without signed overflow in the sum.
  const auto old = word_ref(*word).fetch_add(n, std::memory_order_acq_rel);
  return static_cast<int64_t>(static_cast<uint64_t>(old) + static_cast<uint64_t>(n));
}

int64_t qkAtomicAnd(int64_t* word, int64_t mask) {
  return word_ref(*word).fetch_and(mask, std::memory_order_acq_rel) & mask;
}

int64_t qkAtomicOr(int64_t* word, int64_t bits) {
  return word_ref(*word).fetch_or(bits, std::memory_order_acq_rel) | bits;
}

void qkAStackPush(uintptr_t* head, void* node, int64_t link_offset) {
  head_ref h(*head);
  std::atomic_ref<uintptr_t> link(*link_of(node, link_offset));
  const auto n = reinterpret_cast<uintptr_t>(node);
  for (;;) {
    uintptr_t top = h.load(std::memory_order_relaxed) & ~kLockBit;
    link.store(top, std::memory_order_relaxed);
    if (h.compare_exchange_weak(top, n, std::memory_order_release, std::memory_order_relaxed))
      return;
    zok_spin_pause();
  }
}

void* qkAStackPop(uintptr_t* head, int64_t link_offset) {
  head_ref h(*head);
  for (;;) {
    uintptr_t top = h.load(std::memory_order_relaxed) & ~kLockBit;
    if (top == 0) return nullptr;
    if (h.compare_exchange_weak(top, top | kLockBit, std::memory_order_acquire,
                                std::memory_order_relaxed)) {
      auto* node = reinterpret_cast<void*>(top);
      const uintptr_t next =
          std::atomic_ref<uintptr_t>(*link_of(node, link_offset)).load(std::memory_order_relaxed);
      h.store(next, std::memory_order_release);
      return node;
    }
    zok_spin_pause();
  }
}
