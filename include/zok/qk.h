// The kernel layer (QK): its handle is a table of numbered slots.  Every slot is
// eight bytes; a slot holds either a service entry or a pointer to a record.
// Slots not listed are reserved and hold null until a service is placed there.
#pragma once

#include <cstdarg>

#include "zok/abi.h"

extern "C" {

struct qk_handle;

// Status for an operation an object does not support.
enum : uint32_t { QK_UNSUPPORTED = 0x803FC004u };

// ---- pools -------------------------------------------------------------
enum : uint64_t { QK_POOL_ZERO = 0x80000000u };  // zero-fill flag of the allocate entry

struct qk_pool;
struct qk_pool_ops {
  void* (*alloc)(qk_pool* pool, uint64_t size, uint64_t flags);  // null when short of memory
  void (*release)(qk_pool* pool, void* block);
  void (*destroy)(qk_pool* pool);                                // frees every block
};
struct qk_pool {
  const qk_pool_ops* ops;
};
ZOK_OFFSET(qk_pool, ops, 0);

// Pool-parameter record handed to the pool service; all zero asks for defaults.
struct qk_pool_params {
  uint64_t initial;
  uint64_t increment;
  uint64_t flags;
};

// ---- journals and loggers ---------------------------------------------
// A journal or logger object begins with a pointer to its method table.
// Methods 5 to 8 (counting from 1) take a variable argument list:
//   5 message to buffer  (obj, a1..a5, va_list*)
//   6 message to journal (obj, uint64 level, a2, a3, va_list*)
//   7 status to buffer   (obj, int64 status, a2, a3, a4, va_list*)
//   8 status to journal  (obj, uint64 level, int64 status, va_list*)
struct qk_journal {
  void* const* methods;
};
struct qk_logger {
  void* const* methods;
};
enum : int {
  QK_M_MSG_TO_BUF = 5,
  QK_M_MSG_TO_JNL = 6,
  QK_M_STATUS_TO_BUF = 7,
  QK_M_STATUS_TO_JNL = 8,
};
typedef int (*qk_msg_to_buf_fn)(void* obj, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                uintptr_t, va_list*);
typedef int (*qk_msg_to_jnl_fn)(void* obj, uint64_t level, uintptr_t, uintptr_t, va_list*);
typedef int (*qk_status_to_buf_fn)(void* obj, int64_t status, uintptr_t, uintptr_t, uintptr_t,
                                   va_list*);
typedef int (*qk_status_to_jnl_fn)(void* obj, uint64_t level, int64_t status, va_list*);

// ---- time --------------------------------------------------------------
struct qk_time_record {
  int32_t tz_offset;   // seconds subtracted from the clock by qkzdttme
  int32_t reserved;
  void (*refresh)(void);
};
ZOK_OFFSET(qk_time_record, tz_offset, 0);
ZOK_OFFSET(qk_time_record, refresh, 8);

// ---- options -----------------------------------------------------------
// Value types of the option lookup.
enum : int32_t { QK_OPT_TEXT = 1, QK_OPT_BOOL = 2, QK_OPT_INT = 3, QK_OPT_DOUBLE = 4 };

// ---- slot numbers ------------------------------------------------------
enum qk_slot : int {
  QK_SLOT_TIME = 0,            // qk_time_record*
  QK_SLOT_POOL_CREATE = 1,     // qk_pool* (handle, const qk_pool_params*, qk_pool* parent, const char* name)
  QK_SLOT_POOL_DESTROY = 2,    // void (handle, qk_pool*)
  QK_SLOT_JOURNAL_CREATE = 3,  // journals
  QK_SLOT_LOGGER_GET = 4,      // loggers by UTF-32 name
  QK_SLOT_EVENT_CREATE = 5,    // events
  QK_SLOT_EXT_LOAD = 6,        // void* (handle, const char32_t* name, uint64_t length, int flags)
  QK_SLOT_EXT_UNLOAD = 7,      // void (handle, void* extension)
  QK_SLOT_OPTION_GET = 14,     // int (handle, const char32_t* key, uint64_t keylen, int type,
                               //      void* value, uint64_t* size); 0 when found
  QK_SLOT_ENCODING = 27,       // encoding service record
  QK_SLOT_COUNT = 32
};

typedef qk_pool* (*qk_pool_create_fn)(qk_handle*, const qk_pool_params*, qk_pool* parent,
                                      const char* name);
typedef void (*qk_pool_destroy_fn)(qk_handle*, qk_pool*);
typedef void* (*qk_ext_load_fn)(qk_handle*, const char32_t* name, uint64_t length, int flags);
typedef void (*qk_ext_unload_fn)(qk_handle*, void* extension);
typedef int (*qk_option_get_fn)(qk_handle*, const char32_t* key, uint64_t keylen, int type,
                                void* value, uint64_t* size);

struct qk_handle {
  qk_time_record* time;                 //  0
  qk_pool_create_fn pool_create;        //  1
  qk_pool_destroy_fn pool_destroy;      //  2
  void* journal_create;                 //  3
  void* logger_get;                     //  4
  void* event_create;                   //  5
  qk_ext_load_fn ext_load;              //  6
  qk_ext_unload_fn ext_unload;          //  7
  void* reserved_8_13[6];               //  8..13
  qk_option_get_fn option_get;          // 14
  void* reserved_15_26[12];             // 15..26
  void* encoding;                       // 27
  void* reserved_28_31[4];              // 28..31
};
ZOK_OFFSET(qk_handle, time, QK_SLOT_TIME * 8);
ZOK_OFFSET(qk_handle, pool_create, QK_SLOT_POOL_CREATE * 8);
ZOK_OFFSET(qk_handle, pool_destroy, QK_SLOT_POOL_DESTROY * 8);
ZOK_OFFSET(qk_handle, journal_create, QK_SLOT_JOURNAL_CREATE * 8);
ZOK_OFFSET(qk_handle, logger_get, QK_SLOT_LOGGER_GET * 8);
ZOK_OFFSET(qk_handle, event_create, QK_SLOT_EVENT_CREATE * 8);
ZOK_OFFSET(qk_handle, ext_load, QK_SLOT_EXT_LOAD * 8);
ZOK_OFFSET(qk_handle, ext_unload, QK_SLOT_EXT_UNLOAD * 8);
ZOK_OFFSET(qk_handle, option_get, QK_SLOT_OPTION_GET * 8);
ZOK_OFFSET(qk_handle, encoding, QK_SLOT_ENCODING * 8);
static_assert(sizeof(qk_handle) == QK_SLOT_COUNT * 8);

// The host's kernel-layer handle (the one host_gcb points to).
ZOK_HOST_API qk_handle* qk_host_handle(void);

}  // extern "C"
