// Thin wrappers over a host pool's allocate and release entries.
#pragma once

#include <cstdint>

struct host_pool;

extern "C" {

// Flag words the product passes; 0x2 asks for a zero-filled block.
void* vmalcp_handler(host_pool* pool, int64_t size, int flags);
void* vmalloc_handler(host_pool* pool, int64_t size, int flags);
int vmfree_handler(host_pool* pool, void* block, int64_t size, int flags);

}  // extern "C"
