// Host task services and the kernel-layer objects built on them: task records
// with their slots and end routines, wait gates
// and event records, polling, kernel-layer events, loaded extensions and the
// thread pool of the extension "qkepdl", and the host's single-threaded sweep
// step.
//
// Objects handed out by the kernel layer (events, extensions, thread pools)
// begin with a pointer to their method table; methods are numbered from 1:
// method k is methods[k - 1].  A method an object does not offer answers
// QK_UNSUPPORTED.
#pragma once

#include "zok/abi.h"
#include "zok/host.h"
#include "zok/qk.h"

extern "C" {

// ---- task records ------------------------------------------------------------
// Every thread that runs host code has a task record of its own, made on its
// first use; a worker's ends with the worker, the program's own when zok
// ends (zok_tasks_end).  When a task ends its end routines run on its thread,
// the last registered first, while wtcur still gives the ending task; then the
// record is freed.
ZOK_HOST_API host_task* wtcur(void);

// Statuses of the task services.
enum : int32_t {
  HOST_TASK_BAD_SLOT = static_cast<int32_t>(0x8000302Au),  // slot outside 1 .. HOST_TASK_SLOTS
  HOST_TASK_NONE = static_cast<int32_t>(0x8000302Bu),      // the slot holds nothing
  HOST_TASK_REFUSED = static_cast<int32_t>(0x8000302Cu),   // no task, or memory short
};
inline constexpr int32_t HOST_TASK_SLOTS = 8;

// Instance-data slots of a task (null: the current one), numbered from 1.
// wtidtgt: 0 with the slot's value, or HOST_TASK_NONE (*value null) when it
// holds nothing, or HOST_TASK_BAD_SLOT.  wtidtst: 0 or HOST_TASK_BAD_SLOT; a
// null value empties the slot.  Any thread may use them on any live task.
ZOK_HOST_API int32_t wtidtgt(host_task* task, int32_t slot, void** value);
ZOK_HOST_API int32_t wtidtst(host_task* task, int32_t slot, void* value);

// Registers a routine to run when the current task ends.  0, or
// HOST_TASK_REFUSED (no task, memory short) with nothing registered.
typedef void (*host_task_exit_fn)(void);
ZOK_HOST_API int32_t xytexit(host_task_exit_fn routine);

// Hands the host a failure status the caller cannot act on; the host logs it
// (as xprrlog does).
ZOK_HOST_API void wradle(int32_t status);

// Raises (raise non-zero) or lowers (raise 0) the current task's hold level by
// one.  A product holds its task while it does what must not be interrupted
// (unloading a module); the stand-in keeps the count.  0, or HOST_TASK_REFUSED
// with nothing changed (no task; lowering a level of 0).
ZOK_HOST_API int32_t wrholds(int32_t raise);

// The end of the session's tasks: ends the workers of the extension
// "qkdwpen" (each worker's task ends with it), then the calling thread's task.
ZOK_HOST_API void zok_tasks_end(void);


// ---- task synchronisation records -----------------------------------------
// A record an object keeps to tie its use to one task at a time.  wtsini
// prepares one (zeroed, tagged, free): 0, or HOST_TASK_REFUSED for null.
enum : uint32_t { HOST_TASK_SYNC_TAG = 0x434E5953u };  // "SYNC"
struct host_task_sync {
  uint32_t tag;      //  0 HOST_TASK_SYNC_TAG once prepared
  uint32_t flags;    //  4
  host_task* owner;  //  8 the task holding it, null while free
  int64_t depth;     // 16 how often the owner holds it
  uint64_t reserved; // 24
};
ZOK_OFFSET(host_task_sync, owner, 8);
ZOK_OFFSET(host_task_sync, depth, 16);
static_assert(sizeof(host_task_sync) == 32);
ZOK_HOST_API int32_t wtsini(host_task_sync* sync);

// ---- wait gates and event records ----------------------------------------
// The caller zeroes both records; wtforev ties the event record to the gate,
// and posting the event record (through a kernel-layer event) posts the gate.
// The caller keeps both alive until wtgwait has returned.
// The flags word holds the waiter's options; wtforev leaves it alone.
struct host_wait_gate {
  uint32_t posted;  //  0 1 once posted (written by the host, under its lock)
  uint32_t armed;   //  4 1 once wtforev has prepared the gate
  uint32_t flags;   //  8 HOST_GATE_* options
  uint32_t reserved0;
  uint64_t reserved[2];
};
ZOK_OFFSET(host_wait_gate, posted, 0);
ZOK_OFFSET(host_wait_gate, armed, 4);
ZOK_OFFSET(host_wait_gate, flags, 8);
static_assert(sizeof(host_wait_gate) == 32);
enum : uint32_t {
  HOST_GATE_POLL = 0x40000000u,   // the waiter services the task's events (wtpoll) while it waits
  HOST_GATE_RESET = 0x10000000u,  // wtgwait clears posted before it returns, for the next post
};

struct host_event_record {
  host_wait_gate* gate;  //  0 the gate to post, set by wtforev
  uint32_t fired;        //  8 1 once the event has been posted
  uint32_t reserved0;
  uint64_t reserved1;    // 16
};
ZOK_OFFSET(host_event_record, gate, 0);
ZOK_OFFSET(host_event_record, fired, 8);
static_assert(sizeof(host_event_record) == 24);

// Statuses of the wait services.
enum : int32_t {
  HOST_WAIT_OK = 0,
  HOST_WAIT_INVALID = 1,  // a null record or list, a count below 1, or a gate wtforev
                          // never prepared (it could never be posted)
};

// Prepares gate to be posted through the event record.  0, or HOST_WAIT_INVALID.
ZOK_HOST_API int32_t wtforev(host_event_record* event, host_wait_gate* gate);
// Returns once every one of the count gates in list has been posted.  The
// first argument (the task) and mode are accepted as the callers pass them (0
// and 1).  0, or HOST_WAIT_INVALID without waiting.
ZOK_HOST_API int32_t wtgwait(void* task, int32_t count, int32_t mode, host_wait_gate* const* list);
// Lets the host service pending events of the current task.  Returns 0.
ZOK_HOST_API int32_t wtpoll(void);

// ---- task times -------------------------------------------------------------
// The CPU time the current task (the thread running the step) has used and
// the elapsed time of the session, both in milliseconds; only differences of
// two readings mean anything.  The first argument (the task) is accepted as
// callers pass it (null).  Returns 0; a null place is skipped.
ZOK_HOST_API int32_t wttinfo(void* task, double* cpu_ms, double* elapsed_ms);


// ---- binding an object to a task ------------------------------------------
// An object that one task at a time may use carries a binding block; its task
// frame records which task holds it and how often.  vtsgt with code
// HOST_BIND_TASK binds the block to the current task: 0 when the task now
// holds it, HOST_BINDING_HELD when it held it already (one more hold), and
// while another task holds it the call waits until that task has let go.
// vtsfr undoes one hold of the current task.
//
// Frames are the host's: vtsgtfr makes one, and frames no block uses wait on
// the host's free list (vtsflst), a stack whose head's low bit locks a pop in
// progress (pop: swap the head to itself with the bit set, then store the top
// frame's link as the new head; push: swap from the head with the bit clear),
// linked through the frames' first word.
//
// A block tagged HOST_BINDING_OWN_FRAMES is bound by its owner as well: while
// it has no frame, the owner may take one from the free list, link it to the
// current task (holds 1) and to the block, store it in the block (a
// compare-and-swap from null) and take the block's status as the status of
// the binding; it ends such a binding by clearing the block's frame and
// pushing the frame, cleared, back on the list.  vtsgt on a tagged block
// that another task holds waits until the block has no frame; a tagged
// block's frame goes back to the list when its last hold ends.  An untagged
// block keeps its frame until the object goes (vtsfree).
enum : uint32_t {
  HOST_TASK_FRAME_TAG = 0x4D524654u,        // "TFRM"
  HOST_BINDING_OWN_FRAMES = 0x04239256u,
};
enum : int32_t {
  HOST_BIND_TASK = 3,         // vtsgt's code
  HOST_BINDING_HELD = 0x3010, // the current task held the binding already
};
struct host_task_frame {
  host_task_frame* next;  //  0 the free list's link
  uint32_t tag;           //  8 HOST_TASK_FRAME_TAG
  uint32_t reserved;      // 12
  host_task* task;        // 16 the task holding the binding, null while none does
  void* block;            // 24 the block the frame serves, null on the free list
  int64_t holds;          // 32 how often the task holds it
};
ZOK_OFFSET(host_task_frame, tag, 8);
ZOK_OFFSET(host_task_frame, task, 16);
ZOK_OFFSET(host_task_frame, block, 24);
ZOK_OFFSET(host_task_frame, holds, 32);
static_assert(sizeof(host_task_frame) == 40);

struct host_task_binding {
  uint32_t tag;            // 0 HOST_BINDING_OWN_FRAMES, or 0
  int32_t status;          // 4 the status of a binding its owner makes from the free list
  host_task_frame* frame;  // 8
};
ZOK_OFFSET(host_task_binding, status, 4);
ZOK_OFFSET(host_task_binding, frame, 8);
static_assert(sizeof(host_task_binding) == 16);

// 0 or HOST_BINDING_HELD as above; HOST_TASK_REFUSED for a null block, a
// code other than HOST_BIND_TASK, no current task, or no frame to be had.
ZOK_HOST_API int32_t vtsgt(host_task_binding* block, int32_t code);
// A new frame, tagged, free; null when memory is short.  Frames live for the
// session.
ZOK_HOST_API host_task_frame* vtsgtfr(void);
// Undoes one hold of the current task: 0, or HOST_TASK_REFUSED when the
// current task holds no binding of the block.
ZOK_HOST_API int32_t vtsfr(host_task_binding* block);
// The free list's head word.
ZOK_HOST_API uintptr_t* vtsflst(void);
// The end of an object's block: its frame goes back to the free list.
ZOK_HOST_API void vtsfree(host_task_binding* block);
// Makes context the current task's resource context; returns the previous
// one (null at first).
ZOK_HOST_API void* vtrcset(void* context);

// ---- kernel-layer events (slot QK_SLOT_EVENT_CREATE) -----------------------
// Creation record: the second word points to the event record the event posts;
// the event may be given a name (4-byte characters, length in characters; a
// null name or a length of 0: no name).
struct qk_event_params {
  uint64_t flags;             //  0 (no flag is defined)
  host_event_record* record;  //  8
  const char32_t* name;       // 16
  uint64_t name_length;       // 24
};
ZOK_OFFSET(qk_event_params, record, 8);
ZOK_OFFSET(qk_event_params, name, 16);
ZOK_OFFSET(qk_event_params, name_length, 24);
static_assert(sizeof(qk_event_params) == 32);

// Event methods: 1 post (ev) -> 0: marks the record fired and posts its gate;
// 2 name (ev) -> the event's name, NUL-terminated (empty without one);
// 3 release (ev) -> 0.
struct qk_event {
  void* const* methods;
};
enum : int { QK_EV_POST = 1, QK_EV_NAME = 2, QK_EV_RELEASE = 3, QK_EVENT_METHODS = 3 };
typedef int (*qk_ev_post_fn)(qk_event* ev);
typedef const char32_t* (*qk_ev_name_fn)(qk_event* ev);
typedef int (*qk_ev_release_fn)(qk_event* ev);
// Slot 5: a new event over params->record, or null (no record, memory short).
// The two trailing arguments are 0.
typedef qk_event* (*qk_event_create_fn)(qk_handle*, const qk_event_params* params, uint64_t a3,
                                        uint64_t a4);

// ---- extensions (slot QK_SLOT_EXT_LOAD) -----------------------------------
// Slot 6 loads an extension by its UTF-32 name and length (flags 0) and
// returns it, or null when the name is unknown.  Every extension's method 3
// releases it.  Known names: "qkepdl", the thread pool below; "qkcdf";
// "qkdwpen" (zok/dwp.h); "vorlix", "qkioe" and "qkexml" (zok/qk.h).
struct qk_extension {
  void* const* methods;
};
enum : int { QK_EXT_RELEASE = 3 };
typedef int (*qk_ext_release_fn)(qk_extension* ext);

// ---- the thread pool of "qkepdl" --------------------------------------------
// Extension methods: 3 release, 10 create a pool
//   (ext, const qk_tpool_params*, 0, 0) -> qk_tpool*, or null.
// Pool methods:
//   3 release (pool) -> 0: ends the pool when that has not been done, frees it
//   4 enqueue (pool, item, 0, 0, 0) -> 0, or non-zero when refused (pool ended,
//     memory short); the item runs once on one of the pool's threads as
//     routine(pool, item)
//   5 end (pool, 0, 0, 0) -> 0: runs what is queued, then stops the threads
//   6 wait done (pool) -> 0: called by the waiter after each completed wait
//   8 notify (pool, qk_event*) -> 0: posts the event once every item queued
//     so far has finished (at once when none is pending); non-zero for a null
//     event
enum : int {
  QK_EPDL_CREATE = 10,
  QK_TP_RELEASE = 3,
  QK_TP_ENQUEUE = 4,
  QK_TP_END = 5,
  QK_TP_WAIT_DONE = 6,
  QK_TP_NOTIFY = 8,
  QK_EPDL_METHODS = 10,
  QK_TPOOL_METHODS = 8,
};
struct qk_tpool {
  void* const* methods;
};
typedef void (*qk_tpool_item_fn)(void* pool, void* item);

// Pool creation record, thirteen 64-bit words.  The pool runs
// max(min_threads, max_threads) threads, at most QK_TPOOL_MAX_THREADS; the
// words not named here are not read.
struct qk_tpool_params {
  uint64_t reserved0;        //  0
  uint64_t min_threads;      //  1
  uint64_t max_threads;      //  2
  uint64_t version;          //  3 1
  qk_tpool_item_fn routine;  //  4 the work-item routine
  uint64_t reserved5[2];     //  5, 6
  uint32_t attributes;       //  7 (low half) 0xA0000000: plain worker threads
  uint32_t reserved7;
  uint64_t reserved8[5];     //  8 .. 12
};
ZOK_OFFSET(qk_tpool_params, min_threads, 8);
ZOK_OFFSET(qk_tpool_params, max_threads, 16);
ZOK_OFFSET(qk_tpool_params, version, 24);
ZOK_OFFSET(qk_tpool_params, routine, 32);
ZOK_OFFSET(qk_tpool_params, attributes, 56);
static_assert(sizeof(qk_tpool_params) == 13 * 8);
inline constexpr uint64_t QK_TPOOL_MAX_THREADS = 64;

typedef qk_tpool* (*qk_epdl_create_fn)(qk_extension* ext, const qk_tpool_params* params,
                                       uint64_t a3, uint64_t a4);
typedef int (*qk_tp_release_fn)(qk_tpool* pool);
typedef int (*qk_tp_enqueue_fn)(qk_tpool* pool, void* item, uint64_t a3, uint64_t a4, uint64_t a5);
typedef int (*qk_tp_end_fn)(qk_tpool* pool, uint64_t a2, uint64_t a3, uint64_t a4);
typedef int (*qk_tp_wait_done_fn)(qk_tpool* pool);
typedef int (*qk_tp_notify_fn)(qk_tpool* pool, qk_event* ev);

// Places the event-creation and extension-load services in a handle's slots.
// Stores function pointers only, so it may run during static initialisation.
ZOK_HOST_API void qk_install_extension_services(qk_handle* handle);

// ---- the single-threaded sweep step -----------------------------------------
// One SWEEP step (Beaton 1964; Goodnight 1979) on pivot k of the packed
// symmetric matrix a of order n, with one status byte per row ('1' swept).
// A pivot d = a(k, k) with d <= tol (tol >= 0), or |d| <= -tol (tol < 0),
// changes nothing; otherwise the pivot is swept (or swept back when its status
// is '1') and its status byte toggled.  work holds n doubles (null: the host
// uses its own).  A null matrix or status, or k outside 0 .. n-1, changes
// nothing.
ZOK_HOST_API void zsweep(double* a, int32_t k, int32_t n, char* status, double* work, double tol);

}  // extern "C"
