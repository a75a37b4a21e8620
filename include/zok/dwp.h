// The component runtime (DWP) as the product sees it: the call context and the
// records it leads to, the runtime's named service, the monitor handed to a
// component module's entry, and the kernel-layer extension "qkdwpen" that
// runs event-notification requests on worker threads.
#pragma once

#include <cstdarg>

#include "zok/abi.h"
#include "zok/pool.h"
#include "zok/qk.h"
#include "zok/task.h"

extern "C" {

struct dwp_context;
struct dwp_runtime;
struct dwp_service;
struct dtden_request;

// Names in the host's named-pointer registry (xytngp).
#define DWP_SERVICE_NAME "__DOSM_SERVICE"                 // the dwp_service, while it runs
#define DWP_SERVICE_DOWN_NAME "__DOSM_SERVICE_DOWN"       // set once it has shut down
#define DWP_START_CALLBACK_NAME "__DWP_DOSMSTART_CALLBACK" // a dwp_start_callback_fn

// Statuses of the component runtime and its support.
enum : uint32_t {
  DWP_NO_MEMORY = 0x80000803u,
  DWP_EXT_NOT_LOADED = 0x803FE002u,   // insert: the extension's name (int length, char* text)
  DWP_TASK_DATA = 0x803FE063u,        // the calling task's data could not go to the worker
  DWP_NO_SERVICE = 0x803FE069u,       // no service object to make a context from
  DWP_SERVICE_DOWN = 0x8003C839u,     // the runtime has shut down
  DWP_SERVICE_FAILED = 0xC003C841u,   // the runtime could not be started or found
};

// ---- objects the context leads to -------------------------------------------
struct dwp_pool_holder {
  host_pool* pool;  // 0
};
ZOK_OFFSET(dwp_pool_holder, pool, 0);

// Frees texts that the runtime's text service returned.
struct dwp_memory {
  void (*free)(dwp_memory* memory, void* block);  // 0
};
ZOK_OFFSET(dwp_memory, free, 0);

// The runtime's call statistics: remote calls count up atomically.
struct dwp_call_stats {
  double last_call;  //  0 clock reading of the last call (seconds)
  double elapsed;    //  8 accumulated elapsed time (seconds)
  int64_t calls;     // 16
};
ZOK_OFFSET(dwp_call_stats, elapsed, 8);
ZOK_OFFSET(dwp_call_stats, calls, 16);

struct dwp_text_service {
  // The text of the context's error information: the catalogue text of its
  // status word (or "Status 0x........"), NUL-terminated, *length bytes,
  // freed by the runtime's memory service.  0, or DWP_NO_MEMORY with *text null.
  int32_t (*error_text)(dwp_runtime* runtime, dwp_context* context, char** text,
                        int32_t* length);   // 0
  void* trace_start;                        // 8 formatted traces (with the class)
};
ZOK_OFFSET(dwp_text_service, error_text, 0);
ZOK_OFFSET(dwp_text_service, trace_start, 8);

// The runtime object.  A thread is attached while its attach count is above
// 0: attach makes it 1 and answers 1 when it was 0, else changes nothing and
// answers 0; detach makes it 0.
struct dwp_runtime {
  int32_t (*attach)(dwp_runtime* runtime);       //  0
  void (*detach)(dwp_runtime* runtime);          //  8
  const dwp_text_service* text;                  // 16
  dwp_memory* (*memory)(dwp_runtime* runtime);   // 24 the memory service for texts
  dwp_call_stats* stats;                         // 32
  host_pool* pool;                               // 40
};
ZOK_OFFSET(dwp_runtime, attach, 0);
ZOK_OFFSET(dwp_runtime, detach, 8);
ZOK_OFFSET(dwp_runtime, text, 16);
ZOK_OFFSET(dwp_runtime, memory, 24);
ZOK_OFFSET(dwp_runtime, stats, 32);
ZOK_OFFSET(dwp_runtime, pool, 40);

// The runtime's event-notification service: requests of kind 0 go to its
// dispatch operation; it holds the notification block for the others.
struct dwp_notify_service {
  int32_t (*dispatch)(dwp_notify_service* service, dtden_request* request);  // 0
  void* block;                                                              // 8
};
ZOK_OFFSET(dwp_notify_service, dispatch, 0);
ZOK_OFFSET(dwp_notify_service, block, 8);

// The class-facing operation tables (metadata, component references,
// instance counts, argument formatting; the status setter) come with the
// component class.
struct dwp_context_ops;
struct dwp_status_ops;

// A context's trace operation: (context, second argument, a handle, the
// remaining arguments).  The host's renders second as a format of 4-byte
// characters and writes the text through the logger "DWP" at level 3.
typedef void (*dwp_trace_fn)(dwp_context* context, const void* second, void* handle,
                             va_list* args);

// ---- the call context ----------------------------------------------------------
struct dwp_context {
  int32_t (*terminate)(dwp_context* context);  //   0 ends the context
  const dwp_context_ops* ops;                  //   8
  const dwp_status_ops* status_ops;            //  16
  dwp_runtime* runtime;                        //  24
  qk_logger* app_logger;                       //  32 current App logger
  qk_logger* perf_logger;                      //  40 current Perf logger
  const void* method;                          //  48 current method description
  const void* iface_method;                    //  56 current interface-method description
  uint64_t error_word;                         //  64 the word before the error information
  void* error_info;                            //  72 error-information object
  int32_t status;                              //  80
  int32_t reserved0;                           //  84
  dwp_pool_holder* pool_holder;                //  88
  dwp_memory* memory;                          //  96 frees the text service's texts
  uint64_t memory_word;                        // 104 the word after the memory service
  dwp_notify_service* notify;                  // 112 event-notification service
  void* call_value;                            // 120 installed by the stubs during a call
  dwp_trace_fn trace;                          // 128
  dwp_service* service;                        // 136 the service the context came from
};
ZOK_OFFSET(dwp_context, terminate, 0);
ZOK_OFFSET(dwp_context, ops, 8);
ZOK_OFFSET(dwp_context, status_ops, 16);
ZOK_OFFSET(dwp_context, runtime, 24);
ZOK_OFFSET(dwp_context, app_logger, 32);
ZOK_OFFSET(dwp_context, perf_logger, 40);
ZOK_OFFSET(dwp_context, method, 48);
ZOK_OFFSET(dwp_context, iface_method, 56);
ZOK_OFFSET(dwp_context, error_word, 64);
ZOK_OFFSET(dwp_context, error_info, 72);
ZOK_OFFSET(dwp_context, status, 80);
ZOK_OFFSET(dwp_context, pool_holder, 88);
ZOK_OFFSET(dwp_context, memory, 96);
ZOK_OFFSET(dwp_context, memory_word, 104);
ZOK_OFFSET(dwp_context, notify, 112);
ZOK_OFFSET(dwp_context, call_value, 120);
ZOK_OFFSET(dwp_context, trace, 128);
ZOK_OFFSET(dwp_context, service, 136);
static_assert(sizeof(dwp_context) == 144);

// What a caller may give a context in place of the defaults; any field may be null.
struct dwp_context_source {
  dwp_service* service;   //  0
  dwp_memory* memory;     //  8
  uint64_t memory_word;   // 16
};
ZOK_OFFSET(dwp_context_source, service, 0);
ZOK_OFFSET(dwp_context_source, memory, 8);
ZOK_OFFSET(dwp_context_source, memory_word, 16);

// Fills a context of size bytes (at least sizeof(dwp_context)) from the
// service: 0, QK_INVALID for a null context or a size below the record's
// (nothing written), or a status.
typedef int32_t (*dwp_context_init_fn)(dwp_context* context, uint64_t size,
                                       const dwp_context_source* source);

// ---- the named service ------------------------------------------------------------
struct dwp_service {
  dwp_context context;                 //   0 the template every context starts from
  dwp_pool_holder* pool_holder;        // 144
  dwp_runtime* runtime;                // 152
  dwp_context_init_fn context_init;    // 160
};
ZOK_OFFSET(dwp_service, context, 0);
ZOK_OFFSET(dwp_service, pool_holder, 144);
ZOK_OFFSET(dwp_service, runtime, 152);
ZOK_OFFSET(dwp_service, context_init, 160);

// The routine registered under DWP_START_CALLBACK_NAME: starts the service;
// 0 or a status.
typedef int32_t (*dwp_start_callback_fn)(void);

// The monitor the runtime hands a component module's entry.
struct dwp_monitor {
  host_pool* pool;       //  0
  dwp_runtime* runtime;  //  8
  qk_journal* journal;   // 16 the trace journal
};
ZOK_OFFSET(dwp_monitor, pool, 0);
ZOK_OFFSET(dwp_monitor, runtime, 8);
ZOK_OFFSET(dwp_monitor, journal, 16);

// Starts the stand-in runtime: makes the service (once per session) and
// registers it and the start callback.  0 or DWP_NO_MEMORY.
ZOK_HOST_API int32_t zok_dwp_start(void);
// Shuts it: the service and the callback leave the registry and
// DWP_SERVICE_DOWN_NAME is registered.  A later start starts it again.
ZOK_HOST_API void zok_dwp_shutdown(void);
// The calling thread's attach count (for tests).
ZOK_HOST_API int32_t zok_dwp_attached(void);

// ---- event-notification requests ------------------------------------------------
// Made (zeroed) by the caller; the extension's run sets the completion object.
struct dtden_request {
  int16_t kind;            //  0 0 handled by the runtime directly, 1 and 2 through a worker
  int16_t slot;            //  2 1 .. 7
  int16_t code;            //  4
  int16_t reserved0;       //  6
  void** object;           //  8 a cell holding the object concerned
  dwp_memory* memory;      // 16 the context's memory service
  uint64_t memory_word;    // 24 and the word after it
  int32_t result;          // 32 set by the worker
  int32_t reserved1;       // 36
  void* completion;        // 40 the worker's completion object (qk_dwpen_completion)
  void* task_data;         // 48 per-task data handed to the worker
  void* thread_context;    // 56 the caller's kernel thread context
};
ZOK_OFFSET(dtden_request, kind, 0);
ZOK_OFFSET(dtden_request, slot, 2);
ZOK_OFFSET(dtden_request, code, 4);
ZOK_OFFSET(dtden_request, object, 8);
ZOK_OFFSET(dtden_request, memory, 16);
ZOK_OFFSET(dtden_request, memory_word, 24);
ZOK_OFFSET(dtden_request, result, 32);
ZOK_OFFSET(dtden_request, completion, 40);
ZOK_OFFSET(dtden_request, task_data, 48);
ZOK_OFFSET(dtden_request, thread_context, 56);
static_assert(sizeof(dtden_request) == 64);

// ---- the extension "qkdwpen" ----------------------------------------------------
// Loaded by name through slot 6 like every extension.  Its journal is the
// handle's default journal; its flags are the session's (zok_dwpen_flags).
//
// Methods (numbered from 1; the others answer QK_UNSUPPORTED):
//   3  release  (ext) -> 0
//   10 service  (ext) -> the dwp_service registered now, or null
//   11 register (ext, host_event_record* main, qk_event* const events[3],
//               uint64 number) -> 0, or QK_INVALID for a null argument
//   12 gate     (ext) -> a new qk_dwpen_gate, or null when memory is short
//   13 free gate (ext, qk_dwpen_gate*) -> 0
//   14 run      (ext, dtden_request*, qk_event* completion event,
//               qk_dwpen_handle** handle) -> 0 with the worker's handle, or a
//               status (QK_INVALID: no routines, a null argument; DWP_NO_MEMORY)
//   15 transfer (ext, void* task data, void** object) -> 0 with a transferable
//               object carrying the data, or a status with *object null
//   16 release object (ext, object) -> 0
//   17 data of  (ext, object) -> the task data the object carries
//   18 routines (ext, entry, handler, return, void* argument) -> 0: what the
//               workers run for the requests of this extension object
//
// A request runs on one of three workers as entry(argument, request), then
// handler(argument, request), then return(argument, request).  The return
// routine calls the request's completion object with 0, which posts the
// completion event; a request whose return routine did not complete it is
// completed by the worker when the routine returns.
enum : uint32_t { QK_DWPEN_TASK_DATA = 0x1 };  // flag: per-task data goes with a request
enum : int {
  QK_DWPEN_SERVICE = 10,
  QK_DWPEN_REGISTER = 11,
  QK_DWPEN_GATE = 12,
  QK_DWPEN_FREE_GATE = 13,
  QK_DWPEN_RUN = 14,
  QK_DWPEN_TRANSFER = 15,
  QK_DWPEN_RELEASE_OBJECT = 16,
  QK_DWPEN_DATA_OF = 17,
  QK_DWPEN_ROUTINES = 18,
  QK_DWPEN_METHODS = 18,
};
struct qk_dwpen {
  void* const* methods;  //  0
  uint32_t flags;        //  8 QK_DWPEN_TASK_DATA
  uint32_t reserved;
  qk_journal* journal;   // 16
};
ZOK_OFFSET(qk_dwpen, flags, 8);
ZOK_OFFSET(qk_dwpen, journal, 16);

// A 40-byte gate record: its first word points at the gate it carries.
struct qk_dwpen_gate {
  host_wait_gate* gate;  // 0
  host_wait_gate own;    // 8
};
ZOK_OFFSET(qk_dwpen_gate, own, 8);
static_assert(sizeof(qk_dwpen_gate) == 40);

// The worker's handle of a running request.  Method 3 releases the
// caller's hold; the worker keeps its own until the request has run.
struct qk_dwpen_handle {
  void* const* methods;
};
// A request's completion object.  Method 1: complete (obj, int32 status) -> 0;
// posts the completion event once, whatever the number of calls.
struct qk_dwpen_completion {
  void* const* methods;
};
enum : int { QK_DWPEN_COMPLETE = 1, QK_DWPEN_HANDLE_RELEASE = 3 };

typedef void (*qk_dwpen_routine)(void* argument, dtden_request* request);
typedef dwp_service* (*qk_dwpen_service_fn)(qk_dwpen* ext);
typedef int (*qk_dwpen_register_fn)(qk_dwpen* ext, host_event_record* main,
                                    qk_event* const* events, uint64_t number);
typedef qk_dwpen_gate* (*qk_dwpen_gate_fn)(qk_dwpen* ext);
typedef int (*qk_dwpen_free_gate_fn)(qk_dwpen* ext, qk_dwpen_gate* gate);
typedef int (*qk_dwpen_run_fn)(qk_dwpen* ext, dtden_request* request, qk_event* event,
                               qk_dwpen_handle** handle);
typedef int (*qk_dwpen_transfer_fn)(qk_dwpen* ext, void* data, void** object);
typedef int (*qk_dwpen_release_object_fn)(qk_dwpen* ext, void* object);
typedef void* (*qk_dwpen_data_of_fn)(qk_dwpen* ext, void* object);
typedef int (*qk_dwpen_routines_fn)(qk_dwpen* ext, qk_dwpen_routine entry,
                                    qk_dwpen_routine handler, qk_dwpen_routine ret,
                                    void* argument);
typedef int (*qk_dwpen_complete_fn)(qk_dwpen_completion* completion, int32_t status);
typedef int (*qk_dwpen_handle_release_fn)(qk_dwpen_handle* handle);

// For tests: the flags every later load of "qkdwpen" gets (0 at start); the
// methods that fail on request from now on (bits QK_DWPEN_REFUSE_*); the
// number of the extension's objects alive now (extensions, gate records,
// handles, transferable objects).
enum : uint32_t {
  QK_DWPEN_REFUSE_REGISTER = 0x1,
  QK_DWPEN_REFUSE_RUN = 0x2,
  QK_DWPEN_REFUSE_TRANSFER = 0x4,
};
ZOK_HOST_API void zok_dwpen_flags(uint32_t flags);
// For tests: returns once the workers have finished every request handed to
// them (a caller's wait ends at the completion, a little before its worker is
// done with the request's handle).
ZOK_HOST_API void zok_dwpen_wait_idle(void);
ZOK_HOST_API void zok_dwpen_refuse(uint32_t which);
ZOK_HOST_API int64_t zok_dwpen_live(void);

}  // extern "C"
