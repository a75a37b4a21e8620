// What the aggregation map's files share: messages, allocation from the
// map's pool, texts.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "riskengine/aggrmap.h"
#include "runtime/messages.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/host.h"

namespace aggrmap {

inline constexpr int kGroup = 667;
inline constexpr char kDefault[] = "_DEFAULT_";
inline constexpr int kDefaultLength = 9;

// The message alias of the map's engine (null without one).
inline const int32_t* alias(const aggrmap_object* m) { return m && m->engine ? &m->engine->alias : nullptr; }

// An exhausted pool.
inline void no_memory(const aggrmap_object* m) { rskmlog(alias(m), 598, 500); }

inline int len(const varstring* v) { return v && v->text ? v->length : 0; }
inline int len(const varstring& v) { return v.text ? v.length : 0; }

// A zero-filled block of the pool, or null.
inline void* alloc(qk_pool* pool, uint64_t size) {
  return pool ? pool->ops->alloc(pool, size, QK_POOL_ZERO) : nullptr;
}
inline void release(qk_pool* pool, void* block) {
  if (pool && block) pool->ops->release(pool, block);
}

inline unsigned char upper(unsigned char c) { return v_global_gcb_anchor->upcase[c]; }
inline void upper_in_place(char* p, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<char>(upper(static_cast<unsigned char>(p[i])));
}
// Equal without regard to case, at equal lengths.
inline bool same_u(const char* a, int la, const char* b, int lb) { return la == lb && wzbcup(a, b, la) == 0; }
inline bool is_default(const varstring& v) { return same_u(v.text, len(v), kDefault, kDefaultLength); }

inline double missing() { return std::bit_cast<double>(uint64_t{HOST_MISSING_DOT}); }
inline double parent_missing() { return host_missing_values[static_cast<unsigned char>('_')]; }
inline bool same_bytes(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The slot of a variable in a values buffer.
inline unsigned char* slot(unsigned char* buffer, const aggrmap_ccv* v) { return buffer + v->offset; }

// Opens a data set read-only with all its variables; null when it does not
// open (nothing logged by the layer for a missing one).
cmpdsx_handle* open_all(const char* name, int length, int* rc, const char* where);

}  // namespace aggrmap
