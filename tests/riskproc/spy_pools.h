// A qk handle of the test's in place of the host's: every pool a driver
// makes through it wraps a host pool, counts the allocations of all of them
// (refusing the one numbered refuse_at) and records its name and whether it
// was destroyed.  install() starts a fresh record; the fixture puts the
// saved handle back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/control.h"
#include "runtime/startup.h"
#include "zok/qk.h"

namespace spy_pools {

struct spy_pool {
  qk_pool base;  // first: the driver holds a pointer to it
  qk_pool* real;
  std::string name;
  bool destroyed;
};

inline std::vector<std::unique_ptr<spy_pool>> pools;
inline qk_handle handle;
inline int64_t allocations = 0;  // in every spy pool
inline int64_t refuse_at = 0;    // the allocation that fails (1-based; 0: none)

inline void* pool_alloc(qk_pool* p, uint64_t size, uint64_t flags) {
  auto* s = reinterpret_cast<spy_pool*>(p);
  if (++allocations == refuse_at) return nullptr;
  return s->real->ops->alloc(s->real, size, flags);
}
inline void pool_release(qk_pool* p, void* block) {
  auto* s = reinterpret_cast<spy_pool*>(p);
  s->real->ops->release(s->real, block);
}
inline void pool_destroy(qk_pool* p) {
  auto* s = reinterpret_cast<spy_pool*>(p);
  if (!s->destroyed) s->real->ops->destroy(s->real);
  s->destroyed = true;
}
inline const qk_pool_ops ops = {pool_alloc, pool_release, pool_destroy};

inline qk_pool* pool_create(qk_handle*, const qk_pool_params* params, qk_pool* parent, const char* name) {
  qk_handle* host = zok_gcb()->qk;
  qk_pool* real_pool = host->pool_create(host, params, parent, name);
  if (!real_pool) return nullptr;
  pools.push_back(std::make_unique<spy_pool>(spy_pool{{&ops}, real_pool, name ? name : "", false}));
  return &pools.back()->base;
}

// Starts a fresh record and makes the spy handle, a copy of host's but for
// pool creation, the one modules use.
inline void install(const qk_handle& host) {
  pools.clear();
  allocations = 0;
  refuse_at = 0;
  handle = host;
  handle.pool_create = pool_create;
  Exported_QKHandle = &handle;
}

}  // namespace spy_pools
