// Host memory pools.
//
// A pool hands out blocks until it is deleted, which frees them all.  In the
// ordinary build blocks come from chunks of the pool's arena and a release
// is a no-op; built with ZOK_POOL_INDIVIDUAL each block is its own heap
// allocation and a release frees it, so that the sanitizers see every overrun
// and every use after release.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core/control.h"
#include "zok/pool.h"

namespace {

struct pool_impl {
  host_pool base;          // must stay first: the pool object the product sees
  host_step* owner;        // step that made it; null for session pools
  int64_t increment;
  std::vector<char*> chunks;
  char* next = nullptr;    // free space in the current chunk
  int64_t left = 0;
#ifdef ZOK_POOL_INDIVIDUAL
  std::unordered_set<void*> blocks;
#endif
};

std::mutex pools_lock;
std::unordered_set<pool_impl*> live_pools;
thread_local int last_alloc_failed = 0;

constexpr int64_t kMaxBlock = int64_t{1} << 40;

void* pool_alloc(host_pool* p, int64_t size, int64_t flags) {
  auto* pool = reinterpret_cast<pool_impl*>(p);
  if (size < 0 || size > kMaxBlock) {
    last_alloc_failed = 1;
    return nullptr;
  }
  int64_t want = size == 0 ? 1 : size;
  void* block;
#ifdef ZOK_POOL_INDIVIDUAL
  block = std::malloc(static_cast<size_t>(want));
  if (block) pool->blocks.insert(block);
#else
  constexpr int64_t kAlign = 16;
  int64_t rounded = (want + kAlign - 1) & ~(kAlign - 1);
  if (rounded > pool->left) {
    int64_t chunk = rounded > pool->increment ? rounded : pool->increment;
    char* mem = static_cast<char*>(std::malloc(static_cast<size_t>(chunk)));
    if (!mem) {
      last_alloc_failed = 1;
      return nullptr;
    }
    pool->chunks.push_back(mem);
    pool->next = mem;
    pool->left = chunk;
  }
  block = pool->next;
  pool->next += rounded;
  pool->left -= rounded;
#endif
  if (!block) {
    last_alloc_failed = 1;
    return nullptr;
  }
  if (flags & HOST_POOL_ZERO) std::memset(block, 0, static_cast<size_t>(want));
  return block;
}

int pool_release(host_pool* p, void* block, int64_t, int64_t) {
#ifdef ZOK_POOL_INDIVIDUAL
  auto* pool = reinterpret_cast<pool_impl*>(p);
  if (block && pool->blocks.erase(block)) std::free(block);
#else
  (void)p;
  (void)block;
#endif
  return 0;
}

void pool_free_all(pool_impl* pool) {
#ifdef ZOK_POOL_INDIVIDUAL
  for (void* b : pool->blocks) std::free(b);
#endif
  for (char* c : pool->chunks) std::free(c);
  delete pool;
}

host_pool* pool_create(int64_t increment) {
  auto* pool = new (std::nothrow) pool_impl{};
  if (!pool) return nullptr;
  pool->base.alloc = pool_alloc;
  pool->base.release = pool_release;
  pool->owner = zok_gcb()->step;
  pool->increment = increment < 4096 ? 65536 : increment;
  std::lock_guard<std::mutex> g(pools_lock);
  live_pools.insert(pool);
  return &pool->base;
}

}  // namespace

host_pool* xmpoolc(int64_t size, int64_t increment, int flags) {
  (void)flags;
  return pool_create(increment > size ? increment : size);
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
  host_pool* p = pool_create(increment > size ? increment : size);
  if (out) *out = p;
  return p ? 0 : static_cast<int32_t>(0x80000803u);
}

int xmemdef(void) {
  int failed = last_alloc_failed;
  last_alloc_failed = 0;
  return failed;
}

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
