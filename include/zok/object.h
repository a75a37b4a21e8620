// The host's object classes: classes a module supplies, their instances, and
// the protocol of a method call.
//
// A class is a module of program kind ZOK_PROGRAM_OTHER.  The host calls its
// entry once, as entry(1, class record); the entry turns its method handlers
// into host gates (virv2g) and fills the class record's method record with
// the count and the table of gates, and its status with 0.  Slot 0 of the
// table is the class's init method, slot 1 its term method; the host calls
// init when it makes an instance and term when it ends one.  The host calls a
// handler only through a gate that virv2g made.
//
// A method call.  The host passes every handler (call block, instance,
// method descriptor).  Arguments are fetched with posargs; the handler
// reports a numeric status (pscpsnd), a text status (pscpscd) and a numeric
// result (posretd), each optional, and returns an int (0 normally).  The
// fields of the call block, the instance and its object record named below
// are fixed; the rest is the host's.  The records are the host's and live
// while the call runs (the instance and its object record while the
// instance lives): a handler keeps no pointer into the call block or its
// status area after it returns.  The services refuse a call block or status
// field that belongs to no running call, so nothing is ever written where a
// finished call's records were; the host cannot tell such a pointer from
// the same records of a later call that happens to occupy them.
//
// Memory.  While the host runs a class's entry or one of its methods, the
// control block's two pools (host_gcb.pool, .pool2) are the object system's
// own session pool, so that what a handler allocates from them for an
// instance lives until the handler frees it, whatever step is running.
#pragma once

#include "zok/abi.h"
#include "zok/host.h"

struct host_list_ctx;

extern "C" {

// ---- instances ---------------------------------------------------------------
// The frame an object belongs to names the frame's task.
struct host_frame {
  host_task* task;  // 0
};
ZOK_OFFSET(host_frame, task, 0);

// Flag bits of host_object.flags and host_instance.flags.  The host sets
// none of them itself; a class marks a failed init with HOST_OBJECT_FAILED.
enum : uint32_t {
  HOST_OBJECT_FAILED = 0x400,        // object: the class could not set the instance up
  HOST_OBJECT_NO_FRAME = 0x8000,     // object: its frame record is not to be used
  HOST_INSTANCE_NO_FRAME = 0x10000,  // instance: the same
};

struct host_object {
  uint32_t flags;      //  0
  uint32_t reserved;   //  4
  void* class_slot;    //  8 the class's instance record, null until the class hangs one
  host_frame* frame;   // 16 the object's frame, null when it has none
};
ZOK_OFFSET(host_object, flags, 0);
ZOK_OFFSET(host_object, class_slot, 8);
ZOK_OFFSET(host_object, frame, 16);

struct host_instance {
  uint32_t flags;        // 0
  uint32_t reserved;     // 4
  host_object* object;   // 8
};
ZOK_OFFSET(host_instance, flags, 0);
ZOK_OFFSET(host_instance, object, 8);

// ---- classes -----------------------------------------------------------------
// What the host knows of a class: its parent class (the host's base class
// for every class it loads) and its class flags.
struct host_class_info {
  host_class_info* parent;  // 0 null for the base class itself
  uint32_t flags;           // 8 class flags (the host's; passed back to posend)
  uint32_t reserved;        // 12
};
ZOK_OFFSET(host_class_info, parent, 0);
ZOK_OFFSET(host_class_info, flags, 8);

// The base class, parent of every class the host loads.  It answers posend
// for init and term.
ZOK_HOST_API extern host_class_info host_base_class;

// A gate: the host-callable entry virv2g makes of a handler address.  Its
// value means nothing outside the host.
typedef uint64_t host_gate;

// The method record the entry fills: the number of methods and the table of
// their gates, in slot order (the table is the class's, kept for the session).
struct host_method_record {
  int32_t count;      // 0
  int32_t reserved;   // 4
  host_gate* table;   // 8
};
ZOK_OFFSET(host_method_record, count, 0);
ZOK_OFFSET(host_method_record, table, 8);

// The class record the host hands the entry: where to put the method record
// and the entry's status (0: the class is ready).
struct host_class_record {
  host_method_record* methods;  // 0
  int32_t* status;              // 8
};
ZOK_OFFSET(host_class_record, methods, 0);
ZOK_OFFSET(host_class_record, status, 8);

// A class module's entry (its program record's entry): flag 1 asks it to
// fill the class record; 0 when it did.
typedef int (*host_class_entry_fn)(int flag, host_class_record* record);

// ---- a method call -------------------------------------------------------------
// The class/task block: the task the method runs in (the parent of frames
// the method starts), the list context for the method's list calls, and the
// information of the class whose method runs.
struct host_class_task {
  host_task* task;               //  0
  host_list_ctx* list_context;   //  8
  host_class_info* class_info;   // 16
};
ZOK_OFFSET(host_class_task, task, 0);
ZOK_OFFSET(host_class_task, list_context, 8);
ZOK_OFFSET(host_class_task, class_info, 16);

// The status fields.  A handler sets them only through pscpsnd and pscpscd.
struct host_status_number {
  double value;   // 0
  int32_t set;    // 8 1 once set
  int32_t reserved;
};
ZOK_OFFSET(host_status_number, value, 0);
static_assert(sizeof(host_status_number) == 16);

enum : int32_t { HOST_STATUS_TEXT_MAX = 1024 };  // bytes a text status holds
struct host_status_text {
  char* text;         //  0 the host's buffer of `capacity` bytes
  int32_t length;     //  8
  int32_t capacity;   // 12
  int32_t set;        // 16 1 once set
  int32_t reserved;   // 20
};
ZOK_OFFSET(host_status_text, text, 0);
ZOK_OFFSET(host_status_text, length, 8);
static_assert(sizeof(host_status_text) == 24);

struct host_status_area {
  host_status_number number;  //  0 the numeric status
  host_status_text text;      // 16 the text status
  double object_id;           // 40 the instance's numeric id
};
ZOK_OFFSET(host_status_area, number, 0);
ZOK_OFFSET(host_status_area, text, 16);
ZOK_OFFSET(host_status_area, object_id, 40);

struct host_call_state;  // the host's own record of a running call

// The call block.  A handler may pass on a copy of it with another class/task
// block (another list context); the copy reaches the same call.
struct host_method_call {
  host_class_task ct;          //  0
  host_status_area* status;    // 24
  host_call_state* host;       // 32 the host's
};
ZOK_OFFSET(host_method_call, ct, 0);
ZOK_OFFSET(host_method_call, status, 24);
ZOK_OFFSET(host_method_call, host, 32);

// The method descriptor: the method's name in the host's catalogue, used only
// in messages.  Unless the class was loaded with names of its own, slot 0 is
// "_init", slot 1 "_term" and slot k "_method<k>".
struct host_method_desc {
  const char* name;  // 0 not NUL-terminated
  int32_t length;    // 8
  int32_t slot;      // 12
};
ZOK_OFFSET(host_method_desc, name, 0);
ZOK_OFFSET(host_method_desc, length, 8);

typedef int (*host_method_fn)(host_method_call* call, host_instance* instance,
                              const host_method_desc* method);

// Argument types of posargs.
enum : int32_t {
  HOST_ARG_TEXT = 1,     // value place: const char*; length place: int32_t (its bytes)
  HOST_ARG_NUMBER = 3,   // value place: double; length place: int32_t (8)
  HOST_ARG_INTEGER = 4,  // value place: int32_t; length place: int32_t (4)
  HOST_ARG_OBJECT = 9,   // value place: host_instance*; length place: int32_t (8)
};

// Result types of posretd.
enum : int32_t { HOST_RESULT_NUMBER = 2 };

// Statuses of the object services (texts in the host's status group).
enum : int32_t {
  HOST_OBJ_OK = 0,
  HOST_OBJ_ARGUMENT = static_cast<int32_t>(0x80004F01u),   // a null, unknown or stale record, a
                                                           // count below 1, an unknown type code
  HOST_OBJ_ARG_COUNT = static_cast<int32_t>(0x80004F02u),  // the method got more or fewer arguments
  HOST_OBJ_ARG_TYPE = static_cast<int32_t>(0x80004F03u),   // an argument is not of the type asked for
  HOST_OBJ_NO_OBJECT = static_cast<int32_t>(0x80004F04u),  // no live instance has that id
  HOST_OBJ_NO_METHOD = static_cast<int32_t>(0x80004F05u),  // the class has no such method (slot)
  HOST_OBJ_NO_CLASS = static_cast<int32_t>(0x80004F06u),   // not a class the host knows
  HOST_OBJ_NOT_GATE = static_cast<int32_t>(0x80004F07u),   // a method table entry is not a gate
  HOST_OBJ_BUSY = static_cast<int32_t>(0x80004F08u),       // the instance is in a call
  HOST_OBJ_TEXT_CUT = static_cast<int32_t>(0x80004F09u),   // the text was longer than the field
  HOST_OBJ_NOT_LOADED = static_cast<int32_t>(0x80004F0Au), // the class module could not be loaded
  HOST_OBJ_NO_MEMORY = static_cast<int32_t>(0x80000803u),
};

// ---- services a handler calls ---------------------------------------------------
// Fetches the arguments of the running call on instance:
//   posargs(call, instance, minimum, maximum, &count or null,
//           type 1, value place 1, length place 1, ..., type m, ...)
// with maximum (type, value place, length place) triples; the places are
// pointers as listed at HOST_ARG_*, each may be null (the argument is then
// fetched and dropped).  The call's n arguments are matched with the first n
// triples.  When n is outside minimum .. maximum, or an argument is not of
// its triple's type, the host logs which and returns HOST_OBJ_ARG_COUNT or
// HOST_OBJ_ARG_TYPE without storing anything; otherwise it stores the values
// and n (in *count) and returns 0.  A text is the host's, valid while the
// call runs, not NUL-terminated.  HOST_OBJ_ARGUMENT (nothing stored) for a
// call that is not running, an instance that is not the call's, counts
// below 0 or minimum above maximum, or a type code not listed.
ZOK_HOST_API int32_t posargs(host_method_call* call, host_instance* instance, int32_t minimum,
                             int32_t maximum, int32_t* count, ...);

// Passes the running init or term method (by its name, name_length bytes) on
// to the parent class: the host's base class (parent null or
// &host_base_class), which accepts both.  The flags and the frame are
// accepted as the caller passes them; the second and fourth arguments are 0.
// 0, HOST_OBJ_NO_METHOD for another method name, HOST_OBJ_NO_CLASS for
// another parent, HOST_OBJ_ARGUMENT for a call that is not running or an
// instance that is not the call's.
ZOK_HOST_API int32_t posend(host_instance* instance, int32_t a2, host_class_info* parent,
                            int32_t a4, const char* name, int32_t name_length,
                            host_method_call* call, host_frame* frame, uint32_t flags);

// Sets the numeric result of the running call (type HOST_RESULT_NUMBER,
// flags 0).  0, or HOST_OBJ_ARGUMENT for another type or a call that is not
// running.
ZOK_HOST_API int32_t posretd(host_method_call* call, int32_t type, int32_t flags, double value);

// Sets the numeric status; the field must be a running call's
// (&call->status->number).  0 or HOST_OBJ_ARGUMENT.
ZOK_HOST_API int32_t pscpsnd(host_status_number* field, double code);
// Sets the text status to length bytes of text (a null text only with
// length 0); the field must be a running call's (&call->status->text).  A
// text longer than HOST_STATUS_TEXT_MAX keeps its first HOST_STATUS_TEXT_MAX
// bytes and gives HOST_OBJ_TEXT_CUT.  0, HOST_OBJ_TEXT_CUT or HOST_OBJ_ARGUMENT.
ZOK_HOST_API int32_t pscpscd(host_status_text* field, const char* text, int32_t length);

// The task context of the running call on instance: the list context of the
// task of the instance's frame when it has one (and neither no-frame bit is
// set), else the call block's own list context.  The class information stays
// the call block's.  Null for a call that is not running or an instance that
// is not the call's.
ZOK_HOST_API host_list_ctx* fmcomgt(host_method_call* call, host_instance* instance,
                                    const host_method_desc* method);

// Turns count handler addresses (host_method_fn) into host gates, written as
// count host_gate words to gates (which may be the same table).  The task
// context and the second control block are accepted as the caller passes
// them.  0; HOST_OBJ_ARGUMENT, with nothing written, when count is below 1,
// a table is null or an address is null.
ZOK_HOST_API int32_t virv2g(void* gates, const void* addresses, int32_t count, void* task_context,
                            host_pidb* pidb);

// ---- the host side: classes and instances ------------------------------------
// These are the object system's own controls, for the zok program and tests.

// Loads the class module `name` from the module directory (or a module file
// at path, whose records must name `name`), runs its entry and checks the
// method record: at least the two methods init and term, every entry a gate.
// names (may be null) gives the catalogue names of the first name_count
// methods.  A module already loaded as a class is not loaded twice: its
// class id is returned.  0 with *id (1, 2, ...); otherwise a status with a
// message in err (NUL-terminated, at most errcap bytes): HOST_OBJ_NOT_LOADED,
// HOST_OBJ_NO_CLASS (not of kind OTHER, or the entry refused),
// HOST_OBJ_NOT_GATE, HOST_OBJ_NO_METHOD (fewer than two methods),
// HOST_OBJ_NO_MEMORY.
ZOK_HOST_API int32_t zok_class_load(const char* name, const char* const* names, int32_t name_count,
                                    int64_t* id, char* err, int32_t errcap);
ZOK_HOST_API int32_t zok_class_load_file(const char* path, const char* name,
                                         const char* const* names, int32_t name_count,
                                         int64_t* id, char* err, int32_t errcap);
// The number of methods of a class, 0 for an unknown id.
ZOK_HOST_API int32_t zok_class_methods(int64_t class_id);

// One argument of a call.
struct zok_method_arg {
  int32_t type;       // HOST_ARG_*
  int32_t length;     // text: its bytes
  const char* text;   // text
  double number;      // number
  int32_t integer;    // integer
  int32_t reserved;
  int64_t object;     // object: the instance's id
};

// What a call gave back.
struct zok_method_result {
  int32_t rc;            // the handler's return value
  int32_t status_set;    // 1 when the handler set the numeric status
  double status;
  int32_t text_set;      // 1 when it set the text status
  int32_t text_length;
  char text[HOST_STATUS_TEXT_MAX + 1];  // NUL-terminated
  int32_t result_set;    // 1 when it set the numeric result
  int32_t reserved;
  double result;
};

enum : int32_t { ZOK_METHOD_ARGS_MAX = 64 };

// Makes an instance of a class and calls its init method (no arguments).
// frame_task, when not 0, is the number of a live frame task (zok/frame.h):
// the object then belongs to that frame.  When init returns 0 the instance
// lives with id *id (1, 2, ... for the session, never reused); otherwise it
// is dropped without term.  0 when init was called (its outcome in *result),
// else HOST_OBJ_NO_CLASS, HOST_OBJ_NO_OBJECT (no such frame task),
// HOST_OBJ_NO_MEMORY.  result may be null.
ZOK_HOST_API int32_t zok_object_new(int64_t class_id, int64_t frame_task, int64_t* id,
                                    zok_method_result* result);
// Calls method `slot` (2 or above: init and term run only through
// zok_object_new and zok_object_end) of the live instance id with n
// arguments (an object argument names a live instance).  0 when the handler
// was called (its outcome in *result), else HOST_OBJ_NO_OBJECT,
// HOST_OBJ_NO_METHOD, HOST_OBJ_ARGUMENT (n outside 0 .. ZOK_METHOD_ARGS_MAX,
// a null argument table, an unknown type, a bad text), HOST_OBJ_NOT_GATE
// (the class's table no longer holds a gate there; logged),
// HOST_OBJ_NO_MEMORY.  result may be null.
ZOK_HOST_API int32_t zok_object_call(int64_t id, int32_t slot, const zok_method_arg* args,
                                     int32_t n, zok_method_result* result);
// Calls term (slot 1, no arguments) and ends the instance whatever term
// returns.  0, HOST_OBJ_NO_OBJECT or HOST_OBJ_BUSY (a method of the instance
// is running).
ZOK_HOST_API int32_t zok_object_end(int64_t id, zok_method_result* result);
// The number of live instances.
ZOK_HOST_API int64_t zok_objects_live(void);
// Ends every live instance (term, in the order they were made), then
// forgets the classes and unloads their modules.  The end of the session
// runs it.
ZOK_HOST_API void zok_objects_end_all(void);

}  // extern "C"
