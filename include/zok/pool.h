// Host memory pools: objects whose first two entries allocate and release.
#pragma once

#include "zok/abi.h"

extern "C" {

struct host_pool;

// Allocation entry: (pool, size, flags) -> block or null.
typedef void* (*host_pool_alloc_fn)(host_pool* pool, int64_t size, int64_t flags);
// Release entry: (pool, block, size or 0, flags) -> 0.
typedef int (*host_pool_free_fn)(host_pool* pool, void* block, int64_t size, int64_t flags);

// Flag bits of an allocation request.  Only the zero-fill bit has a meaning
// the caller may rely on; the other bits are accepted and ignored.
enum : int64_t {
  HOST_POOL_ZERO = 0x2,
};

struct host_pool {
  host_pool_alloc_fn alloc;  // entry 1
  host_pool_free_fn release; // entry 2
};
ZOK_OFFSET(host_pool, alloc, 0);
ZOK_OFFSET(host_pool, release, 8);

// Creates a host pool (initial size, increment, flags); null when it cannot.
ZOK_HOST_API host_pool* xmpoolc(int64_t size, int64_t increment, int flags);
// Deletes a host pool and everything allocated from it.
ZOK_HOST_API void xmpoold(host_pool* pool);
// Creates a host pool into *out; 0 on success, 0x80000803 when memory is short.
ZOK_HOST_API int32_t wmtpc(host_pool** out, int64_t size, int64_t increment, int flags, int kind);
// Deletes a pool made by wmtpc and everything allocated from it (null, or a
// pool already deleted, is ignored).
ZOK_HOST_API void wmpoold(host_pool* pool);
// 1 when the last allocation from a host pool on this thread failed; clears the mark.
ZOK_HOST_API int xmemdef(void);

// ---- for tests -------------------------------------------------------------
// The n-th host-pool allocation the calling thread makes from now on fails
// (1: the next one), whatever the pool; 0 cancels.
ZOK_HOST_API void zok_pool_fail_next(int64_t n);
// The n-th allocation from now from that pool fails, on any thread (1: the
// next one); 0 cancels.
ZOK_HOST_API void zok_pool_refuse(host_pool* pool, int64_t n);
// Blocks of a pool handed out and not yet released (0 for a pool that is gone).
ZOK_HOST_API int64_t zok_pool_live_blocks(host_pool* pool);
// Bytes a pool holds from the heap: its chunks and the blocks it allocated
// one by one (0 for a pool that is gone).
ZOK_HOST_API int64_t zok_pool_heap_bytes(host_pool* pool);

}  // extern "C"
