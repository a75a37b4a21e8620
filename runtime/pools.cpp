#include "runtime/pools.h"

#include "zok/pool.h"

// The flag word is widened with its sign, as the pool's entries expect.
void* vmalcp_handler(host_pool* pool, int64_t size, int flags) {
  return pool->alloc(pool, size, static_cast<int64_t>(flags));
}

void* vmalloc_handler(host_pool* pool, int64_t size, int flags) {
  return pool->alloc(pool, size, static_cast<int64_t>(flags));
}

int vmfree_handler(host_pool* pool, void* block, int64_t size, int flags) {
  return pool->release(pool, block, size, static_cast<int64_t>(flags));
}
