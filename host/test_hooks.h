// Hooks the unit tests use to reach into the host: counters of what is
// alive, faults injected on demand, clocks and readings replaced.  They are
// not part of the interface the modules see, and the library exports them
// only in a build with the tests (ZOK_TESTS).
#pragma once

#include "zok/dwp.h"
#include "zok/frame.h"
#include "zok/host.h"
#include "zok/lang.h"
#include "zok/list.h"
#include "zok/module.h"
#include "zok/pool.h"
#include "zok/qk.h"
#include "zok/task.h"

#ifndef ZOK_TEST_HOOK
#define ZOK_TEST_HOOK
#endif

extern "C" {

// ---- dwp -------------------------------------------------------
// Component references, interface objects and metadata objects alive now.
ZOK_TEST_HOOK int64_t zok_dwp_refs_live(void);
ZOK_TEST_HOOK int32_t zok_dwp_ref_live(const dwp_comp_ref* ref);
ZOK_TEST_HOOK int64_t zok_dwp_ifaces_live(void);
ZOK_TEST_HOOK int64_t zok_dwp_metadata_live(void);
// A connection whose release answers status (it is freed either way); the
// number alive now.
ZOK_TEST_HOOK dwp_connection* zok_dwp_connection_new(int32_t status);
ZOK_TEST_HOOK int64_t zok_dwp_connections_live(void);
// The requests the runtime's notification handler ran, oldest first (the
// last 256 kept).
struct zok_dwp_request_record {
  int16_t kind;
  int16_t slot;
  int16_t code;
  int16_t reserved;
  int32_t result;
  int32_t reserved1;
  host_task* task;  // the task it ran on
};
ZOK_TEST_HOOK int32_t zok_dwp_requests(zok_dwp_request_record* out, int32_t capacity);
ZOK_TEST_HOOK void zok_dwp_requests_clear(void);
// For tests: the flags every later load of "qkdwpen" gets (0 at start); the
// methods that fail on request from now on (bits QK_DWPEN_REFUSE_*); the
// number of the extension's objects alive now (extensions, gate records,
// handles, transferable objects).
enum : uint32_t {
  QK_DWPEN_REFUSE_REGISTER = 0x1,
  QK_DWPEN_REFUSE_RUN = 0x2,
  QK_DWPEN_REFUSE_TRANSFER = 0x4,
};
ZOK_TEST_HOOK void zok_dwpen_flags(uint32_t flags);
ZOK_TEST_HOOK int64_t zok_dwpen_live(void);
// The calling thread's attach count (for tests).
ZOK_TEST_HOOK int32_t zok_dwp_attached(void);
// For tests: returns once the workers have finished every request handed to
// them (a caller's wait ends at the completion, a little before its worker is
// done with the request's handle).
ZOK_TEST_HOOK void zok_dwpen_wait_idle(void);
ZOK_TEST_HOOK void zok_dwpen_refuse(uint32_t which);
// Metadata loads from now on: 0 as registered, 1 without class entries, 2 none.
ZOK_TEST_HOOK void zok_dwp_metadata_drop(int32_t what);
ZOK_TEST_HOOK int64_t zok_dwp_instances(void);

// ---- frame -----------------------------------------------------
// Puts the built-in programs of ZOKHELP.RSKGRAF back in place of any
// registration of their names (for tests).
ZOK_TEST_HOOK void zok_frame_builtins(void);

// ---- host ------------------------------------------------------
// Replaces the clock (null restores the system clock); for tests.
ZOK_TEST_HOOK void zok_clock_set(double (*clock)(void));

// ---- lang ------------------------------------------------------
// An option of the environment (name case-blind): 0 when it is not set, 1 numeric
// (*number, *flags), 2 character (*text valid until the option changes, *flags).
// The OPTIONS statement sets words as character options: "WORD" to "" and
// "WORD=value" to "value".
ZOK_TEST_HOOK int zok_lang_option(host_environment* env, const char* name, double* number,
                                  const char** text, int32_t* flags);
// A global macro symbol's value (name case-blind), or null when it is not
// defined; valid until the symbol changes.
ZOK_TEST_HOOK const char* zok_lang_symbol(host_environment* env, const char* name);
// The number of live environments.
ZOK_TEST_HOOK int zok_lang_environments(void);
// Sends every line xalbufs queues to sink (null: none).
typedef void (*zok_lang_line_sink)(void* arg, host_environment* env, const char* text,
                                   int64_t length);
ZOK_TEST_HOOK void zok_lang_queue_sink(zok_lang_line_sink sink, void* arg);

// ---- list ------------------------------------------------------
// For tests: the n-th list or item the calling thread makes from now on (1:
// the next one) is refused as memory being short (SL_NO_MEMORY; a copy or a
// catalog read fails as a whole); 0 cancels.
ZOK_TEST_HOOK void zok_list_fail_next(int64_t n);

// ---- module ----------------------------------------------------
// For tests: wiloadv of module `name` fails with WI_NOT_LOADED as if the
// module were absent, unless it is already loaded (null: none is refused).
ZOK_TEST_HOOK void zok_image_refuse(const char* name);
// For tests: while status is non-zero, viidb2g of the host's XML module
// ("ZOKPXML ") answers, in place of the module's entry, one that stores
// nothing and returns status (0: the module's own entry again).
ZOK_TEST_HOOK void zok_pxml_entry_fails(int32_t status);
// For tests: every wiinstl of module `name` fails with WI_NOT_LOADED, whether
// or not it is installed (null: none is refused).
ZOK_TEST_HOOK void zok_appendage_refuse(const char* name);
// For tests: zok_service_vector(number) answers `table` in place of what is
// installed there (null: the installed table again).
ZOK_TEST_HOOK void zok_service_vector_override(int32_t number, const zok_service_table* table);

// ---- pool ------------------------------------------------------
// The n-th allocation from now from that pool fails, on any thread (1: the
// next one); 0 cancels.
ZOK_TEST_HOOK void zok_pool_refuse(host_pool* pool, int64_t n);
// Blocks of a pool handed out and not yet released (0 for a pool that is gone).
ZOK_TEST_HOOK int64_t zok_pool_live_blocks(host_pool* pool);
// Bytes a pool holds from the heap: its chunks and the blocks it allocated
// one by one (0 for a pool that is gone).
ZOK_TEST_HOOK int64_t zok_pool_heap_bytes(host_pool* pool);
// The n-th host-pool allocation the calling thread makes from now on fails
// (1: the next one), whatever the pool; 0 cancels.
ZOK_TEST_HOOK void zok_pool_fail_next(int64_t n);

// ---- qk --------------------------------------------------------
// For tests: blocks of a kernel-layer pool handed out and not yet released
// (0 for a pool that is gone).
ZOK_TEST_HOOK int64_t zok_qk_pool_live_blocks(qk_pool* pool);
// For tests: bytes a kernel-layer pool holds from the heap (its host pool's,
// zok_pool_heap_bytes; 0 for a pool that is gone).
ZOK_TEST_HOOK int64_t zok_qk_pool_heap_bytes(qk_pool* pool);
// For tests: while blocked, slot 6 answers null for the extension of that
// (8-bit) name, as if it could not be loaded.
ZOK_TEST_HOOK void zok_qk_ext_block(const char* name, int blocked);
// Logger lookups of that name are refused (refuse 0: allowed again); a null
// name clears every refusal.
ZOK_TEST_HOOK void zok_logger_refuse(const char* name, int refuse);
// What the loggers' is-enabled answers from now on (0 at start).
ZOK_TEST_HOOK void zok_logger_answer(uint8_t answer);
// Render and is-enabled calls of the logger service so far in the session.
ZOK_TEST_HOOK uint64_t zok_logger_renders(void);
ZOK_TEST_HOOK uint64_t zok_logger_queries(void);

// ---- task ------------------------------------------------------
// For tests: the current task's hold level.
ZOK_TEST_HOOK int32_t zok_task_holds(void);
// For tests: runs fn(arg) on the calling thread with task as its current
// task, then restores the thread's own.
ZOK_TEST_HOOK void zok_task_run_as(host_task* task, void (*fn)(void*), void* arg);
// For tests: the calling thread's next wtidtgt answers status (0: no change).
ZOK_TEST_HOOK void zok_task_fail_next_read(int32_t status);
// For tests: xytexit refuses on the calling thread while refuse is non-zero.
ZOK_TEST_HOOK void zok_task_refuse_exits(int refuse);
// The number of wtpoll calls so far in the session (for tests).
ZOK_TEST_HOOK uint64_t zok_task_polls(void);
// Replaces the readings of wttinfo (null restores the system's); for tests.
typedef void (*zok_ttinfo_fn)(double* cpu_ms, double* elapsed_ms);
ZOK_TEST_HOOK void zok_ttinfo_set(zok_ttinfo_fn fn);
// For tests: frames made so far, and frames on the free list now.
ZOK_TEST_HOOK int64_t zok_task_frames(void);
ZOK_TEST_HOOK int64_t zok_task_frames_free(void);

}  // extern "C"
