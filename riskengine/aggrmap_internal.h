// What the aggregation map's files share: messages, allocation from the
// map's pool, texts.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "riskengine/aggrmap.h"
#include "riskengine/submit.h"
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

// ---- generated code -----------------------------------------------------------------
// A row of a code table: kind 0 as it stands, 1 with the result library and
// 2 with the result data set's name for "%*s" (formatted with xpsstr, so "%%"
// gives "%").  A table ends with a null text.
struct code_row {
  int kind;
  const char* text;
};
// The longest line a table row may give.
inline constexpr int kRowMax = 256;
// Upper-casing OutputVariable in the result data set.
extern const code_row kUpcaseCode[];

// The instance's code-submission channel, made on first use and kept in it;
// null when there is no instance or no channel can be made.
zsub_handle* channel(cmp_instance* instance);
// Submits a text (at most kRowMax bytes), echoed to the log when debugging;
// with `execute` everything queued runs.  0 or the channel's failure code.
int32_t submit(const aggrmap_object* m, zsub_handle* h, const char* text, int length, bool execute);
// The prologue every submission starts with, run at once.
int32_t submit_prologue(const aggrmap_object* m, zsub_handle* h);
// Runs what is queued.
int32_t execute(const aggrmap_object* m, zsub_handle* h);
// Queues the rows of a table until its end or the first failing row.
int32_t submit_table(const aggrmap_object* m, zsub_handle* h, const code_row* rows);

// 1 to `most` letters, digits and underscores, not starting with a digit.
bool valid_name(const char* p, int n, int most);
// A one- or two-level data-set name of valid names (libref up to 8
// characters, member up to 32): only such a name may enter generated code.
bool valid_ds_name(const varstring& v);

// Builds the combined result data set of a map with a result library; 0, or
// 1 after its messages (667/610 among them).
int combined_result(aggrmap_object* m, cmp_instance* instance);

}  // namespace aggrmap
