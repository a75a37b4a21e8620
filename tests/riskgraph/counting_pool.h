// A host pool for tests that counts its live blocks and bytes, can be told
// to refuse allocations, and checks that every release names a block it
// handed out (with its size, when the caller gives one).
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>

#include "zok/pool.h"

struct counting_pool;

// The pool object the product sees, and the way back to its counts.
struct counting_pool_handle {
  host_pool base;
  counting_pool* owner;
};

struct counting_pool {
  counting_pool_handle handle;
  std::map<void*, int64_t> live;
  int64_t allocations = 0;
  int64_t refuse_after = -1;  // refuse allocations once this many were made (-1: never)
  int64_t bad_releases = 0;   // releases of unknown blocks or with a wrong size

  counting_pool() : handle{{alloc, release}, this} {}
  ~counting_pool() {
    for (auto& [block, size] : live) std::free(block);
  }
  counting_pool(const counting_pool&) = delete;
  counting_pool& operator=(const counting_pool&) = delete;

  host_pool* pool() { return &handle.base; }
  int64_t blocks() const { return static_cast<int64_t>(live.size()); }

  static void* alloc(host_pool* p, int64_t size, int64_t flags) {
    counting_pool* self = reinterpret_cast<counting_pool_handle*>(p)->owner;
    if (self->refuse_after >= 0 && self->allocations >= self->refuse_after) return nullptr;
    ++self->allocations;
    void* b = std::malloc(static_cast<size_t>(size > 0 ? size : 1));
    if (!b) return nullptr;
    if (flags & HOST_POOL_ZERO) std::memset(b, 0, static_cast<size_t>(size));
    else std::memset(b, 0xA5, static_cast<size_t>(size));  // never zero by chance
    self->live[b] = size;
    return b;
  }
  static int release(host_pool* p, void* block, int64_t size, int64_t) {
    counting_pool* self = reinterpret_cast<counting_pool_handle*>(p)->owner;
    auto it = self->live.find(block);
    if (it == self->live.end() || (size > 0 && size != it->second)) {
      ++self->bad_releases;
      return 0;
    }
    std::free(block);
    self->live.erase(it);
    return 0;
  }
};
