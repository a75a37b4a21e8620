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
  DWP_NO_METADATA = 0x8003C80Au,      // no metadata is registered under the identifier
  DWP_NOT_LIVE = 0x8003C80Bu,         // not a live object of the runtime (freed, or not its own)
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

// The runtime's call statistics, kept by the remote-call stubs: every field
// is read and written atomically (remote calls arrive on any thread).
struct dwp_call_stats {
  double last_call;  //  0 clock reading of the last call (seconds)
  double elapsed;    //  8 accumulated elapsed time (seconds, whole milliseconds per call)
  int64_t calls;     // 16
};
ZOK_OFFSET(dwp_call_stats, elapsed, 8);
ZOK_OFFSET(dwp_call_stats, calls, 16);

// A trace text the text service started: one block, freed whole through the
// runtime's memory service.  text holds length characters and a terminator,
// in room for capacity characters, terminator included.
struct dwp_trace_text {
  char32_t* text;    //  0 (inside the block)
  int64_t length;    //  8
  int64_t capacity;  // 16
};
ZOK_OFFSET(dwp_trace_text, length, 8);
ZOK_OFFSET(dwp_trace_text, capacity, 16);

struct dwp_text_service {
  // The text of the context's error information (its status when the
  // context has none; "status N", N the status in decimal, for a status the
  // catalogue holds no text of) in 4-byte characters, NUL-terminated,
  // *length characters, freed by the runtime's memory service.  0, or
  // DWP_NO_MEMORY or QK_INVALID with *text null.
  int32_t (*error_text)(dwp_runtime* runtime, dwp_context* context, char32_t** text,
                        int32_t* length);   // 0
  // Starts a trace text: the format (4-byte characters, length characters;
  // the directives of the logger service's render, "%s" a text of 4-byte
  // characters, "%hs" an 8-bit one) rendered with the arguments.  0 with
  // *out, or DWP_NO_MEMORY or QK_INVALID with *out null.
  int32_t (*trace_start)(dwp_runtime* runtime, const char32_t* format, uint64_t length,
                         va_list* args, dwp_trace_text** out);  // 8
  // Gives the trace room for at least capacity characters, terminator
  // included; the block may move (*trace is updated).  0, or DWP_NO_MEMORY
  // with the trace unchanged.
  int32_t (*trace_grow)(dwp_runtime* runtime, dwp_trace_text** trace, int64_t capacity);  // 16
};
ZOK_OFFSET(dwp_text_service, error_text, 0);
ZOK_OFFSET(dwp_text_service, trace_start, 8);
ZOK_OFFSET(dwp_text_service, trace_grow, 16);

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

struct dwp_context_ops;  // below, with the class side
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



// ==== the class side ===========================================================
// What a component module's class and the runtime exchange: the metadata the
// runtime keeps for a module, component references, the context's operation
// tables, the entry's arguments and the heads of the class data and the
// class object.

// ---- metadata ------------------------------------------------------------------
// A module's metadata object is loaded by identifier through the context
// (load_metadata) and released through its own release operation.  Its type
// description lists entries of a kind and a pointer: a class entry (kind 10)
// points to a dwp_class_entry, an interface entry (kind 11) to a
// dwp_iface_desc.  The descriptions belong to the runtime and live for the
// session; only the metadata object is the caller's.
enum : int32_t { DWP_TYPE_CLASS = 10, DWP_TYPE_INTERFACE = 11 };
// Kinds of a method's arguments, as the argument formatter writes them.
enum : int32_t {
  DWP_ARG_TEXT = 1,     // a NUL-terminated text of 4-byte characters (null allowed)
  DWP_ARG_INTEGER = 2,  // a 64-bit signed integer
  DWP_ARG_OBJECT = 3,   // a pointer, written as its address
};

struct dwp_arg_desc {
  const char* name;  // 0
  int32_t kind;      // 8 DWP_ARG_*
  int32_t reserved;
};
ZOK_OFFSET(dwp_arg_desc, kind, 8);
static_assert(sizeof(dwp_arg_desc) == 16);

struct dwp_method_desc {
  const char* name;            //  0
  const dwp_arg_desc* args;    //  8 the in-arguments, in order
  int32_t arg_count;           // 16
  int32_t retval;              // 20 the kind (DWP_ARG_*) of the out-argument retval that
                               //    follows them, 0 when there is none
};
ZOK_OFFSET(dwp_method_desc, args, 8);
ZOK_OFFSET(dwp_method_desc, arg_count, 16);
ZOK_OFFSET(dwp_method_desc, retval, 20);
static_assert(sizeof(dwp_method_desc) == 24);

// An interface's method descriptions: AddRef and Release, then one per slot
// of the class's methods (slot s at s + 2).
struct dwp_iface_desc {
  uint8_t id[16];                  //  0
  const char* name;                // 16
  const dwp_method_desc* methods;  // 24
  int32_t method_count;            // 32
  int32_t reserved;
};
ZOK_OFFSET(dwp_iface_desc, name, 16);
ZOK_OFFSET(dwp_iface_desc, methods, 24);
ZOK_OFFSET(dwp_iface_desc, method_count, 32);

// A class entry's method descriptions: three of the class itself, then one
// per slot (slot s at s + 3).
struct dwp_class_entry {
  uint8_t id[16];                   //  0 the class identifier
  int32_t major;                    // 16
  int32_t minor;                    // 20
  const char* major_id;             // 24 identifier texts of the version
  const char* minor_id;             // 32
  const dwp_method_desc* methods;   // 40
  int32_t method_count;             // 48
  int32_t iface_count;              // 52
  const dwp_iface_desc* ifaces;     // 56 the first is the class's own interface
  const char* name;                 // 64
};
ZOK_OFFSET(dwp_class_entry, major, 16);
ZOK_OFFSET(dwp_class_entry, minor, 20);
ZOK_OFFSET(dwp_class_entry, major_id, 24);
ZOK_OFFSET(dwp_class_entry, minor_id, 32);
ZOK_OFFSET(dwp_class_entry, methods, 40);
ZOK_OFFSET(dwp_class_entry, method_count, 48);
ZOK_OFFSET(dwp_class_entry, iface_count, 52);
ZOK_OFFSET(dwp_class_entry, ifaces, 56);
ZOK_OFFSET(dwp_class_entry, name, 64);

struct dwp_type_entry {
  int32_t kind;      // 0 DWP_TYPE_*
  int32_t reserved;
  const void* data;  // 8
};
ZOK_OFFSET(dwp_type_entry, data, 8);
static_assert(sizeof(dwp_type_entry) == 16);

struct dwp_type_desc {
  uint16_t count;                  //  0
  uint16_t reserved0;
  uint32_t reserved1;
  const dwp_type_entry* entries;   //  8
};
ZOK_OFFSET(dwp_type_desc, entries, 8);

struct dwp_metadata;
// Releases the metadata object: 0, or DWP_NOT_LIVE for one that is not live.
typedef int32_t (*dwp_metadata_release_fn)(dwp_metadata* metadata, dwp_context* context);
struct dwp_metadata {
  dwp_metadata_release_fn release;  //  0
  dwp_type_desc types;              //  8
};
ZOK_OFFSET(dwp_metadata, types, 8);

// ---- component references ---------------------------------------------------
// A connection a client made to an instance; released by the runtime's
// notification handler when the instance goes (0, or a failure status).
struct dwp_connection {
  int32_t (*release)(dwp_connection* connection);  // 0
};

// The host task a call on the instance is bound to (vtsgt, zok/task.h).
typedef host_task_binding dwp_task_block;

inline constexpr int DWP_CONNECTION_SLOTS = 7;

// The runtime's record of an instance.  Its count is changed by the class
// with atomic adds; at 0 the class has the context free it.  A reference
// comes from the runtime's own arena, whose addresses are never given to a
// second reference, so that a reference freed already is refused.
struct dwp_comp_ref {
  void* class_object;                                  //   0
  dwp_connection* connections[DWP_CONNECTION_SLOTS];   //   8 slots 1 .. 7
  int64_t count;                                       //  64
  dwp_task_block task;                                 //  72
  void* comp;                                          //  88 the class's instance record
  void* call_value;                                    //  96 installed in the context during a call
};
ZOK_OFFSET(dwp_comp_ref, connections, 8);
ZOK_OFFSET(dwp_comp_ref, count, 64);
ZOK_OFFSET(dwp_comp_ref, task, 72);
ZOK_OFFSET(dwp_comp_ref, comp, 88);
ZOK_OFFSET(dwp_comp_ref, call_value, 96);
static_assert(sizeof(dwp_comp_ref) == 104);

// An interface object: what a client holds of one interface of an instance.
// Its class, when it has one, tells the remote-call layer whether the object
// stands for one on the remote side, and reaches that peer.
struct dwp_iface_class;
struct dwp_iface_object {
  int64_t count;                // 0
  dwp_comp_ref* ref;            // 8
  const dwp_iface_class* cls;   // 16 null for the runtime's plain interface objects
};
ZOK_OFFSET(dwp_iface_object, ref, 8);
ZOK_OFFSET(dwp_iface_object, cls, 16);

// The object on the remote side an interface object stands for.  Its count
// is changed atomically.
struct dwp_peer {
  int64_t count;     //  0
  uint16_t side;     //  8 the side it lives on
  uint16_t reserved0;
  uint32_t reserved1;
  void* handle;      // 16 what a client on another side holds of it
};
ZOK_OFFSET(dwp_peer, side, 8);
ZOK_OFFSET(dwp_peer, handle, 16);

enum : uint32_t { DWP_IFACE_REMOTE = 0x40 };  // class flag: the object has a peer
struct dwp_iface_class {
  uint32_t flags;  // 0 DWP_IFACE_REMOTE
  uint32_t reserved;
  // The object's peer, with one count of it for the caller: 0 and *peer, or
  // a status with *peer null.
  int32_t (*peer)(dwp_iface_object* object, dwp_context* context, dwp_peer** peer);  //  8
  // Drops the caller's count of the object: 0 or a status.
  int32_t (*release)(dwp_iface_object* object, dwp_context* context);                // 16
};
ZOK_OFFSET(dwp_iface_class, peer, 8);
ZOK_OFFSET(dwp_iface_class, release, 16);

// Codes of the event-notification requests the runtime's handler knows.
enum : int16_t {
  DWP_REQUEST_RELEASE = 3,  // release the connection in the slot of the reference in the cell
  DWP_REQUEST_PEER = 7,     // hand the peer in the cell (with the sender's count) to its side
};

// ---- remote calls ------------------------------------------------------------
// A remote call: the runtime's remote-call layer hands the request to the
// method's remote-call stub, which calls the method with the values of the
// argument cells (one per argument in method order; retval's cell holds the
// address of the cell the result goes to) and stores the method's status.
inline constexpr int DWP_REMOTE_CELLS = 8;
struct dwp_remote_request {
  dwp_comp_ref* ref;                 //  0
  uint16_t iface;                    //  8 the interface, in the class entry's list
  uint16_t method;                   // 10 the method, in the interface's descriptions
  uint16_t side;                     // 12 the caller's side (Get*Interface methods)
  uint16_t reserved0;                // 14
  int32_t status;                    // 16 set by the stub
  int32_t reserved1;                 // 20
  uint64_t cells[DWP_REMOTE_CELLS];  // 24
};
ZOK_OFFSET(dwp_remote_request, iface, 8);
ZOK_OFFSET(dwp_remote_request, method, 10);
ZOK_OFFSET(dwp_remote_request, side, 12);
ZOK_OFFSET(dwp_remote_request, status, 16);
ZOK_OFFSET(dwp_remote_request, cells, 24);
static_assert(sizeof(dwp_remote_request) == 24 + 8 * DWP_REMOTE_CELLS);
typedef void (*dwp_remote_stub_fn)(dwp_remote_request* request, dwp_context* context);

// ---- the class's operations -------------------------------------------------
// The class method table at the head of a class object, called as
// (class object, context, third argument):
//   add_ref, release (third: the address for the new count, 32 bits, or null)
//   new_instance     (third: the address for the new component reference)
//   delete_instance  (third: the component reference)
//   delete_self      (third: the class's instance record)
//   dtor             (third: not read)
typedef int32_t (*dwp_class_op_fn)(void* class_object, dwp_context* context, void* third);
struct dwp_class_methods {
  dwp_class_op_fn add_ref;          //  0
  dwp_class_op_fn release;          //  8
  dwp_class_op_fn new_instance;     // 16
  dwp_class_op_fn delete_instance;  // 24
  dwp_class_op_fn delete_self;      // 32
  dwp_class_op_fn dtor;             // 40
};
ZOK_OFFSET(dwp_class_methods, new_instance, 16);
ZOK_OFFSET(dwp_class_methods, dtor, 40);

// A class's functions as its tables hold them; each is called through a
// pointer of its own type.
typedef void (*dwp_fn)(void);

// An entry of a class's interface list: the interface's identifier and its
// method table (AddRef, Release, then the interface entries of the slots
// that have one).
struct dwp_iface_entry {
  const uint8_t* id;       //  0
  const dwp_fn* methods;   //  8
  int32_t zero;            // 16
  int32_t reserved;
};
ZOK_OFFSET(dwp_iface_entry, methods, 8);
ZOK_OFFSET(dwp_iface_entry, zero, 16);
static_assert(sizeof(dwp_iface_entry) == 24);

// The head of every class object: what the runtime reads of it.
struct dwp_class_object_head {
  const dwp_class_methods* methods;   //  0
  char tag[4];                        //  8
  uint8_t id[16];                     // 12
  int32_t zero;                       // 28
  const dwp_class_entry* class_entry; // 32 null when the metadata has none
  int64_t count;                      // 40
  const dwp_fn* impls;                // 48 the method implementations, by slot
  const dwp_fn* local_stubs;          // 56 the local stubs, by slot
  const dwp_fn* remote_stubs;         // 64 AddRef, Release, then slot s at s + 2 (null: none)
  int32_t iface_count;                // 72
  int32_t reserved;
  const dwp_iface_entry* ifaces;      // 80
};
ZOK_OFFSET(dwp_class_object_head, tag, 8);
ZOK_OFFSET(dwp_class_object_head, id, 12);
ZOK_OFFSET(dwp_class_object_head, class_entry, 32);
ZOK_OFFSET(dwp_class_object_head, count, 40);
ZOK_OFFSET(dwp_class_object_head, impls, 48);
ZOK_OFFSET(dwp_class_object_head, local_stubs, 56);
ZOK_OFFSET(dwp_class_object_head, remote_stubs, 64);
ZOK_OFFSET(dwp_class_object_head, iface_count, 72);
ZOK_OFFSET(dwp_class_object_head, ifaces, 80);

// An instance destructor: (the class's instance record, context) -> status.
typedef int32_t (*dwp_destructor_fn)(void* comp, dwp_context* context);

// ---- the context's operation tables --------------------------------------------
struct dwp_context_ops {
  // The metadata object of the module with that 16-byte identifier: 0, or
  // DWP_NO_METADATA (*out null).
  int32_t (*load_metadata)(dwp_context* context, const uint8_t* id, dwp_metadata** out);  //  0
  // A new component reference of the class object, count 1: 0, or
  // DWP_NO_MEMORY (*out null).
  int32_t (*create_ref)(dwp_context* context, void* class_object, dwp_comp_ref** out);    //  8
  // Frees a reference: 0, or DWP_NOT_LIVE.
  int32_t (*free_ref)(dwp_context* context, dwp_comp_ref* ref);                           // 16
  // Takes the instance record out of the reference and runs the destructor
  // on it (nothing when it holds none; self 1 when the instance asked for
  // its own end): the destructor's status, or DWP_NOT_LIVE.
  int32_t (*destroy)(dwp_context* context, dwp_comp_ref* ref, dwp_destructor_fn destructor,
                     int32_t self);                                                        // 24
  // Frees an interface object: 0, or DWP_NOT_LIVE.
  int32_t (*free_iface)(dwp_context* context, dwp_iface_object* iface);                   // 32
  // Adds n to the runtime's count of instances and returns the new count.
  int64_t (*instances)(dwp_context* context, int64_t n);                                  // 40
  // Formats one argument value as the trace of a call shows it (a text in
  // double quotes, an integer in decimal, an object as {address}) into out,
  // capacity characters with the terminator: 0 with *length the characters
  // written, or QK_NO_ROOM with *length the characters needed (out holds no
  // part of the value), or QK_INVALID for an argument of no known kind.
  int32_t (*format_arg)(dwp_context* context, const dwp_arg_desc* arg, uint64_t value,
                        char32_t* out, int64_t capacity, int64_t* length);                // 48
};
ZOK_OFFSET(dwp_context_ops, create_ref, 8);
ZOK_OFFSET(dwp_context_ops, free_ref, 16);
ZOK_OFFSET(dwp_context_ops, destroy, 24);
ZOK_OFFSET(dwp_context_ops, free_iface, 32);
ZOK_OFFSET(dwp_context_ops, instances, 40);
ZOK_OFFSET(dwp_context_ops, format_arg, 48);

// The error-information object a context gets from set_status; freed when
// the context ends or gets another.
struct dwp_error_info {
  int32_t status;  // 0
  int32_t reserved;
};

struct dwp_status_ops {
  // Records the status in the context's status word and error information;
  // returns the status (DWP_NO_MEMORY when no error information could be
  // made: the status word holds the status all the same).
  int32_t (*set_status)(dwp_context* context, int32_t status);  // 0
};

// ---- loading a class ------------------------------------------------------------
// The arguments of a component module's entry: the monitor and the address
// for the class data.  The entry is the module's program entry, called as
// (ignored, arguments) -> status.
struct dwp_entry_args {
  dwp_monitor* monitor;  // 0
  void** class_data;     // 8
};
ZOK_OFFSET(dwp_entry_args, class_data, 8);
typedef int32_t (*dwp_module_entry_fn)(void* first, dwp_entry_args* args);

// The head of every class data record: its three entry points, the tag and
// the class identifier, the pool the record goes back to (filled by the
// runtime after the entry) and the monitor.
typedef int32_t (*dwp_init_class_object_fn)(void* class_data, void* value, void** class_object);
typedef int32_t (*dwp_term_class_object_fn)(void* class_object);
typedef int32_t (*dwp_term_class_data_fn)(void* class_data);
struct dwp_class_data_head {
  dwp_init_class_object_fn init_class_object;  //  0 entry point 1
  dwp_term_class_object_fn term_class_object;  //  8 entry point 2
  dwp_term_class_data_fn term_class_data;      // 16 entry point 3
  char tag[4];                                 // 24
  uint8_t id[16];                              // 28
  host_pool* pool;                             // 48
  dwp_monitor* monitor;                        // 56
};
ZOK_OFFSET(dwp_class_data_head, term_class_object, 8);
ZOK_OFFSET(dwp_class_data_head, term_class_data, 16);
ZOK_OFFSET(dwp_class_data_head, tag, 24);
ZOK_OFFSET(dwp_class_data_head, id, 28);
ZOK_OFFSET(dwp_class_data_head, pool, 48);
ZOK_OFFSET(dwp_class_data_head, monitor, 56);

// A class the runtime has loaded, step by step.  The module stays mapped
// for the rest of the session once loaded (task-end routines it registered
// may run on any task until the session's tasks end).
struct zok_dwp_class {
  char module[9];         //  0 the module's name
  dwp_monitor* monitor;   // 16 pool, runtime object, trace journal (lines reach the log)
  void* class_data;       // 24 stored by the entry
  void* class_object;     // 32 made by entry point 1; the runtime's hold
  void* block;            // 40 the module's event-notification block, or null
};
// Loads the module, makes the monitor and the module's notification block:
// the class, or null with a message in err.
ZOK_HOST_API zok_dwp_class* zok_dwp_class_new(const char* module, char* err, int errcap);
// Calls the module's entry; on 0 stores the class data and fills its pool
// field with the monitor's pool.  The entry's status.
ZOK_HOST_API int32_t zok_dwp_class_entry(zok_dwp_class* c);
// Entry point 1 with the class record as the runtime value: its status.
ZOK_HOST_API int32_t zok_dwp_class_init(zok_dwp_class* c);
// Releases the runtime's hold on the class object (class operation 1): its
// status; QK_INVALID when there is none.
ZOK_HOST_API int32_t zok_dwp_class_release(zok_dwp_class* c);
// Entry point 3: its status; QK_INVALID when there is no class data, or
// while the class object is held.
ZOK_HOST_API int32_t zok_dwp_class_term(zok_dwp_class* c);
// Ends what is left in order (the hold, the class data), then the
// notification block and the monitor.  Null: nothing.
ZOK_HOST_API void zok_dwp_class_free(zok_dwp_class* c);
// An exported symbol of the class's module, or null.
ZOK_HOST_API void* zok_dwp_class_symbol(zok_dwp_class* c, const char* name);
// Closes the modules the runtime loaded; after the session's tasks have ended.
ZOK_HOST_API void zok_dwp_unload_modules(void);
// A new call context from the runtime's service (started when it is not): 0
// or a status.
ZOK_HOST_API int32_t zok_dwp_context(dwp_context* context);

// ---- calling a class's methods, as a client does -----------------------------
// Each finds the method's description in the class entry of the reference's
// class object (slot s at s + 3 of the class entry's descriptions, s + 2 of
// its first interface's) and calls the method with count in-argument cells
// and, when the description has a retval, the address retval.  The method's
// status; DWP_NOT_LIVE for an interface object or reference that is not a
// live one of the runtime, DWP_NO_METADATA for a class object without a
// class entry, QK_INVALID when the class has no such method, the count is
// not the method's, or the table holds no function for it.
//
// A new interface object for the reference, count 1, no class; freed through
// the context (free_iface) when the interface's Release takes its count to
// 0.  Null when memory is short.
ZOK_HOST_API dwp_iface_object* zok_dwp_iface_new(dwp_comp_ref* ref);
// Through the class's interface method table (slot s, 1 and above, at s + 1).
ZOK_HOST_API int32_t zok_dwp_iface_call(dwp_iface_object* iface, dwp_context* context,
                                        int32_t slot, const uint64_t* in, int32_t count,
                                        uint64_t* retval);
// Through the class's local-stub table, with the reference.
ZOK_HOST_API int32_t zok_dwp_local_call(dwp_comp_ref* ref, dwp_context* context, int32_t slot,
                                        const uint64_t* in, int32_t count, uint64_t* retval);
// The remote-call layer: hands the request to the remote-call stub that its
// method number selects in the class's remote-call table (the class's first
// interface).  0 with the method's status in the request, or a status as
// above (the request untouched).
ZOK_HOST_API int32_t zok_dwp_remote_call(dwp_remote_request* request, dwp_context* context);

// What the runtime's metadata says of a module: its name, identifier and
// file, the names of the identifiers and type-management records it
// exports, and its type description.
struct zok_dwp_module_desc {
  const char* name;
  uint8_t id[16];
  const char* file;
  const char* const* identifiers;
  int32_t identifier_count;
  const char* const* type_management;
  int32_t type_management_count;
  const dwp_type_desc* types;
};
// The description of the module of that file name, or null.
ZOK_HOST_API const zok_dwp_module_desc* zok_dwp_module_metadata(const char* file);

}  // extern "C"
