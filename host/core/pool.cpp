// Host memory pools.
//
// A pool hands out blocks until it is deleted, which frees them all.  An
// arena pool carves small blocks from chunks, and releasing one is a no-op;
// a block pool gives each block its own heap allocation and a release frees
// it.  Pools that live for the session and see many small allocate-release
// cycles (the named-pointer registry's, the kernel-layer extensions') are
// block pools, so that their memory stays bounded; built with
// ZOK_POOL_INDIVIDUAL every pool is, so that the sanitizers see every overrun
// and every use after release.
//
// A large block of an arena pool (kLargeBlock bytes or more) is a block of
// its own there too, freed when it is released: a step that allocates and
// releases big work areas again and again (a procedure's data copy, fit by
// fit) then reuses the same memory instead of growing by each one until the
// pool goes.
//
// Each pool takes its own lock: the component runtime's worker threads share
// the session pools with the task that waits for them.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/control.h"
#include "zok/pool.h"
#include "test_hooks.h"

namespace {

struct pool_impl {
  host_pool base;          // must stay first: the pool object the product sees
  host_step* owner;        // step that made it; null for session pools
  int64_t increment;
  bool individual;         // a block pool
  std::mutex lock;
  int64_t live = 0;        // blocks handed out and not released
  int64_t refuse = 0;      // a test's countdown to a refused allocation
  std::vector<char*> chunks;
  char* next = nullptr;    // free space in the current chunk
  int64_t left = 0;
  // The blocks with a heap allocation of their own (every block of a block
  // pool, the large ones of an arena) and their sizes.
  std::unordered_map<void*, int64_t> blocks;
  int64_t heap_bytes = 0;  // chunks and own blocks, as asked of the heap
};

std::mutex pools_lock;
std::unordered_set<pool_impl*> live_pools;
thread_local int last_alloc_failed = 0;
thread_local int64_t fail_countdown = 0;

constexpr int64_t kAlign = 16;
constexpr int64_t kMaxBlock = int64_t{1} << 40;
// From this size on an arena block gets its own heap allocation.  Filling a
// block of 64 KiB once takes microseconds, so the malloc, the free and the
// bookkeeping (well under a microsecond together) cost little beside it;
// smaller blocks, where they would not, stay in chunks.  It is also the
// chunk size most pools use: a block this large would have taken most of a
// chunk, or one of its own, anyway.
constexpr int64_t kLargeBlock = int64_t{64} << 10;

#ifdef ZOK_POOL_INDIVIDUAL
constexpr bool kAllIndividual = true;
#else
constexpr bool kAllIndividual = false;
#endif

// A test asked for this allocation to fail.
bool injected_failure() {
  if (fail_countdown <= 0) return false;
  return --fail_countdown == 0;
}

void* pool_alloc(host_pool* p, int64_t size, int64_t flags) {
  auto* pool = reinterpret_cast<pool_impl*>(p);
  if (size < 0 || size > kMaxBlock || injected_failure()) {
    last_alloc_failed = 1;
    return nullptr;
  }
  int64_t want = size == 0 ? 1 : size;
  void* block = nullptr;
  bool zeroed = false;
  {
    std::lock_guard<std::mutex> g(pool->lock);
    if (pool->refuse > 0 && --pool->refuse == 0) {
      // refused on a test's request
    } else if (pool->individual || want >= kLargeBlock) {
      // A zero-filled block from calloc: a large one comes from fresh pages,
      // which are zero already, instead of a pass that writes every byte.
      if (flags & HOST_POOL_ZERO) {
        block = std::calloc(1, static_cast<size_t>(want));
        zeroed = true;
      } else {
        block = std::malloc(static_cast<size_t>(want));
      }
      if (block) {
        try {
          pool->blocks.emplace(block, want);
          pool->heap_bytes += want;
        } catch (...) {
          std::free(block);
          block = nullptr;
        }
      }
    } else {
      int64_t rounded = (want + kAlign - 1) & ~(kAlign - 1);
      if (rounded > pool->left) {
        int64_t chunk = rounded > pool->increment ? rounded : pool->increment;
        char* mem = static_cast<char*>(std::malloc(static_cast<size_t>(chunk)));
        if (mem) {
          pool->chunks.push_back(mem);
          pool->next = mem;
          pool->left = chunk;
          pool->heap_bytes += chunk;
        }
      }
      if (rounded <= pool->left) {
        block = pool->next;
        pool->next += rounded;
        pool->left -= rounded;
      }
    }
    if (block) ++pool->live;
  }
  if (!block) {
    last_alloc_failed = 1;
    return nullptr;
  }
  if ((flags & HOST_POOL_ZERO) && !zeroed) std::memset(block, 0, static_cast<size_t>(want));
  return block;
}

int pool_release(host_pool* p, void* block, int64_t, int64_t) {
  auto* pool = reinterpret_cast<pool_impl*>(p);
  if (!block) return 0;
  std::lock_guard<std::mutex> g(pool->lock);
  if (auto it = pool->blocks.find(block); it != pool->blocks.end()) {
    pool->heap_bytes -= it->second;
    pool->blocks.erase(it);
    std::free(block);
    --pool->live;
  } else if (!pool->individual && pool->live > 0) {
    --pool->live;  // the arena keeps the space until the pool goes
  }
  return 0;
}

void pool_free_all(pool_impl* pool) {
  for (const auto& b : pool->blocks) std::free(b.first);
  for (char* c : pool->chunks) std::free(c);
  delete pool;
}

host_pool* pool_create(int64_t increment, host_step* owner, bool individual) {
  auto* pool = new (std::nothrow) pool_impl{};
  if (!pool) return nullptr;
  pool->base.alloc = pool_alloc;
  pool->base.release = pool_release;
  pool->owner = owner;
  pool->individual = individual || kAllIndividual;
  pool->increment = increment < 4096 ? 65536 : increment;
  std::lock_guard<std::mutex> g(pools_lock);
  live_pools.insert(pool);
  return &pool->base;
}

}  // namespace

host_pool* xmpoolc(int64_t size, int64_t increment, int flags) {
  (void)flags;
  return pool_create(increment > size ? increment : size, zok_gcb()->step, false);
}

void xmpoold(host_pool* p) {
  if (!p) return;
  auto* pool = reinterpret_cast<pool_impl*>(p);
  {
    std::lock_guard<std::mutex> g(pools_lock);
    if (!live_pools.erase(pool)) return;  // not ours, or already deleted
  }
  pool_free_all(pool);
}

int32_t wmtpc(host_pool** out, int64_t size, int64_t increment, int flags, int kind) {
  (void)flags;
  (void)kind;
  host_pool* p = pool_create(increment > size ? increment : size, zok_gcb()->step, false);
  if (out) *out = p;
  return p ? 0 : static_cast<int32_t>(0x80000803u);
}

void wmpoold(host_pool* p) { xmpoold(p); }

int xmemdef(void) {
  int failed = last_alloc_failed;
  last_alloc_failed = 0;
  return failed;
}

void zok_pool_fail_next(int64_t n) { fail_countdown = n > 0 ? n : 0; }

void zok_pool_refuse(host_pool* p, int64_t n) {
  auto* pool = reinterpret_cast<pool_impl*>(p);
  if (!pool) return;
  {
    std::lock_guard<std::mutex> g(pools_lock);
    if (!live_pools.count(pool)) return;
  }
  std::lock_guard<std::mutex> g(pool->lock);
  pool->refuse = n > 0 ? n : 0;
}

int64_t zok_pool_live_blocks(host_pool* p) {
  auto* pool = reinterpret_cast<pool_impl*>(p);
  if (!pool) return 0;
  {
    std::lock_guard<std::mutex> g(pools_lock);
    if (!live_pools.count(pool)) return 0;
  }
  std::lock_guard<std::mutex> g(pool->lock);
  return pool->live;
}

int64_t zok_pool_heap_bytes(host_pool* p) {
  auto* pool = reinterpret_cast<pool_impl*>(p);
  if (!pool) return 0;
  {
    std::lock_guard<std::mutex> g(pools_lock);
    if (!live_pools.count(pool)) return 0;
  }
  std::lock_guard<std::mutex> g(pool->lock);
  return pool->heap_bytes;
}

host_pool* zok_session_block_pool(void) { return pool_create(0, nullptr, true); }

// Deletes every pool the step made and did not delete.
void zok_pools_release_step(host_step* step) {
  std::vector<pool_impl*> mine;
  {
    std::lock_guard<std::mutex> g(pools_lock);
    for (pool_impl* p : live_pools)
      if (p->owner == step) mine.push_back(p);
    for (pool_impl* p : mine) live_pools.erase(p);
  }
  for (pool_impl* p : mine) pool_free_all(p);
}
