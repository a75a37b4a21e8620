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

}  // extern "C"
