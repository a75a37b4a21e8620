// The class "Risk" of the module "ZOKRSKI": the class data the entry makes,
// the class object, the instance record, and the functions the component
// runtime calls.
#pragma once

#include <cstdint>

#include "riskserver/atomics.h"
#include "riskserver/methods.h"
#include "zok/abi.h"
#include "zok/dwp.h"
#include "zok/qk.h"
#include "zok/task.h"

// A method implementation, local stub, remote-call stub or interface entry;
// each is called through a pointer of its own type.
typedef dwp_fn rsk_fn;

inline constexpr int RSK_REMOTE_COUNT = RSK_METHOD_COUNT + 2;  // AddRef, Release, empty, slots 1 ..
inline constexpr int RSK_IFACE_COUNT = RSK_METHOD_COUNT + 1;   // AddRef, Release, slots 1 ..
inline constexpr int RSK_NAME_FIELD = 32;

// The class's one interface: its identifier and method table.
typedef dwp_iface_entry rsk_iface_entry;

// The class data, one per load of the module, from the monitor's pool
// (zero-filled).  Its head is the runtime's dwp_class_data_head.
struct rsk_class_data {
  dwp_init_class_object_fn init_class_object;       //    0
  dwp_term_class_object_fn term_class_object;       //    8
  dwp_term_class_data_fn term_class_data;           //   16
  char tag[4];                                      //   24 "CLAD"
  uint8_t class_id[16];                             //   28
  host_pool* pool;                                  //   48 set by the runtime
  dwp_monitor* monitor;                             //   56
  char module_name[RSK_NAME_FIELD];                 //   64 "ZOKRSKI"
  int32_t module_name_length;                       //   96
  char class_name[RSK_NAME_FIELD];                  //  100 "Risk"
  int32_t class_name_length;                        //  132
  qk_logger** app_loggers;                          //  136 -> method_app
  qk_logger** perf_loggers;                         //  144 -> method_perf
  qk_logger* app_logger;                            //  152 "App.Risk"
  qk_logger* perf_logger;                           //  160 "Perf.ARM.DWP.Risk"
  int32_t iface_count;                              //  168
  rsk_iface_entry iface;                            //  176
  rsk_fn methods[RSK_METHOD_COUNT];                 //  200
  dwp_destructor_fn destructor;                     //  856
  rsk_fn local_stubs[RSK_METHOD_COUNT];             //  864
  rsk_fn remote_stubs[RSK_REMOTE_COUNT];            // 1520
  dwp_class_methods class_methods;                  // 2192
  rsk_fn iface_methods[RSK_IFACE_COUNT];            // 2240
  qk_logger* method_app[RSK_METHOD_COUNT];          // 2904 "App.Risk.Risk.<method>"
  qk_logger* method_perf[RSK_METHOD_COUNT];         // 3560 "Perf.ARM.DWP.Risk.Risk.<method>"
};
ZOK_OFFSET(rsk_class_data, tag, offsetof(dwp_class_data_head, tag));
ZOK_OFFSET(rsk_class_data, class_id, offsetof(dwp_class_data_head, id));
ZOK_OFFSET(rsk_class_data, pool, offsetof(dwp_class_data_head, pool));
ZOK_OFFSET(rsk_class_data, monitor, offsetof(dwp_class_data_head, monitor));
ZOK_OFFSET(rsk_class_data, module_name, 64);
ZOK_OFFSET(rsk_class_data, module_name_length, 96);
ZOK_OFFSET(rsk_class_data, class_name, 100);
ZOK_OFFSET(rsk_class_data, class_name_length, 132);
ZOK_OFFSET(rsk_class_data, app_loggers, 136);
ZOK_OFFSET(rsk_class_data, perf_loggers, 144);
ZOK_OFFSET(rsk_class_data, app_logger, 152);
ZOK_OFFSET(rsk_class_data, perf_logger, 160);
ZOK_OFFSET(rsk_class_data, iface_count, 168);
ZOK_OFFSET(rsk_class_data, iface, 176);
ZOK_OFFSET(rsk_class_data, methods, 200);
ZOK_OFFSET(rsk_class_data, destructor, 200 + 8 * RSK_METHOD_COUNT);
ZOK_OFFSET(rsk_class_data, local_stubs, 864);
ZOK_OFFSET(rsk_class_data, remote_stubs, 864 + 8 * RSK_METHOD_COUNT);
ZOK_OFFSET(rsk_class_data, class_methods, 1520 + 8 * RSK_REMOTE_COUNT);
ZOK_OFFSET(rsk_class_data, iface_methods, 2192 + 8 * 6);
ZOK_OFFSET(rsk_class_data, method_app, 2240 + 8 * RSK_IFACE_COUNT);
ZOK_OFFSET(rsk_class_data, method_perf, 2904 + 8 * RSK_METHOD_COUNT);
static_assert(sizeof(rsk_class_data) == 3560 + 8 * RSK_METHOD_COUNT);

// The class object, one per InitClassObject, from the runtime object's pool
// (zero-filled).  Its count changes with atomic adds.
struct rsk_class_object {
  const dwp_class_methods* class_methods;  //   0 class data's table
  char tag[4];                             //   8 "CLAS"
  uint8_t class_id[16];                    //  12
  int32_t zero;                            //  28
  const dwp_class_entry* class_entry;      //  32 null when the metadata has none
  int64_t count;                           //  40
  const rsk_fn* methods;                   //  48
  const rsk_fn* local_stubs;               //  56
  const rsk_fn* remote_stubs;              //  64
  int32_t iface_count;                     //  72
  const rsk_iface_entry* iface;            //  80
  void* runtime_value;                     //  88
  host_pool* pool;                         //  96
  rsk_class_data* class_data;              // 104
  dwp_metadata* metadata;                  // 112
  void* block;                             // 120 optional, never set here
  int32_t block_size;                      // 128
};
ZOK_OFFSET(rsk_class_object, tag, 8);
ZOK_OFFSET(rsk_class_object, class_id, 12);
ZOK_OFFSET(rsk_class_object, zero, 28);
ZOK_OFFSET(rsk_class_object, class_entry, 32);
ZOK_OFFSET(rsk_class_object, count, 40);
ZOK_OFFSET(rsk_class_object, methods, 48);
ZOK_OFFSET(rsk_class_object, local_stubs, 56);
ZOK_OFFSET(rsk_class_object, remote_stubs, 64);
ZOK_OFFSET(rsk_class_object, iface_count, 72);
ZOK_OFFSET(rsk_class_object, iface, 80);
ZOK_OFFSET(rsk_class_object, runtime_value, 88);
ZOK_OFFSET(rsk_class_object, pool, 96);
ZOK_OFFSET(rsk_class_object, class_data, 104);
ZOK_OFFSET(rsk_class_object, metadata, 112);
ZOK_OFFSET(rsk_class_object, block, 120);
ZOK_OFFSET(rsk_class_object, block_size, 128);
static_assert(sizeof(rsk_class_object) == 136);
// The runtime reads the head of the class object as its own.
static_assert(offsetof(rsk_class_object, class_entry) == offsetof(dwp_class_object_head, class_entry));
static_assert(offsetof(rsk_class_object, count) == offsetof(dwp_class_object_head, count));
static_assert(offsetof(rsk_class_object, methods) == offsetof(dwp_class_object_head, impls));
static_assert(offsetof(rsk_class_object, local_stubs) == offsetof(dwp_class_object_head, local_stubs));
static_assert(offsetof(rsk_class_object, remote_stubs) == offsetof(dwp_class_object_head, remote_stubs));
static_assert(offsetof(rsk_class_object, iface_count) == offsetof(dwp_class_object_head, iface_count));
static_assert(offsetof(rsk_class_object, iface) == offsetof(dwp_class_object_head, ifaces));

// The instance record, one per instance, from the context's pool holder
// (zero-filled).
struct rsk_comp {
  const rsk_fn* methods;            //   0 the class data's method table
  char tag[4];                      //   8 "COMP"
  uint8_t class_id[16];             //  12
  rsk_class_object* class_object;   //  32
  dwp_pool_holder* pool_holder;     //  40
  host_pool* pool;                  //  48 the pool the holder held at creation
  void* block;                      //  56 optional, never set here
  int32_t block_size;               //  64
  dwp_comp_ref* comp_ref;           //  72
  host_task_sync sync;              //  80
  void* impl;                       // 112 the implementation's 16-byte block
};
ZOK_OFFSET(rsk_comp, tag, 8);
ZOK_OFFSET(rsk_comp, class_id, 12);
ZOK_OFFSET(rsk_comp, class_object, 32);
ZOK_OFFSET(rsk_comp, pool_holder, 40);
ZOK_OFFSET(rsk_comp, pool, 48);
ZOK_OFFSET(rsk_comp, block, 56);
ZOK_OFFSET(rsk_comp, block_size, 64);
ZOK_OFFSET(rsk_comp, comp_ref, 72);
ZOK_OFFSET(rsk_comp, sync, 80);
ZOK_OFFSET(rsk_comp, impl, 112);
static_assert(sizeof(rsk_comp) == 120);

inline constexpr int64_t RSK_IMPL_SIZE = 16;

// Statuses of the class.
enum : int32_t {
  RSK_NO_MEMORY = static_cast<int32_t>(0x80000803u),
  RSK_NO_METADATA = static_cast<int32_t>(0x8003C804u),  // the class object could not load it
  RSK_NO_LOGGER = 2,       // New, or a method's call, without its loggers
  RSK_FAILED = 1,          // LoadMetadata without a logger or context; a failed release
  RSK_NOT_AVAILABLE = 1,   // every method: not available in this system
  RSK_NO_CALL = 8,         // a call the task cannot make now, or an instance without its record
  RSK_RESTORE_METHOD = -1, // a method status on which the caller's current method comes back
};

extern "C" {

// The module's entry (its program record's): (ignored, arguments) -> status.
ZOK_EXPORT int32_t zokrsk(void* first, dwp_entry_args* args);

ZOK_EXPORT void rskV1m0ClassClassDataInit(rsk_class_data* class_data);
ZOK_EXPORT int32_t rskV1m0ClassInitClassObject(void* class_data, void* value, void** class_object);
ZOK_EXPORT int32_t rskV1m0ClassTermClassObject(void* class_object);
ZOK_EXPORT int32_t rskV1m0ClassTermClassData(void* class_data);
ZOK_EXPORT int32_t rskV1m0ClassLoadMetadata(rsk_class_object* class_object);
ZOK_EXPORT int32_t rskV1m0ClassUnloadMetadata(dwp_metadata* metadata);

ZOK_EXPORT int32_t rskV1m0ClassAddRef(void* class_object, dwp_context* context, void* count);
ZOK_EXPORT int32_t rskV1m0ClassRelease(void* class_object, dwp_context* context, void* count);
ZOK_EXPORT int32_t rskV1m0ClassNew(void* class_object, dwp_context* context, void* ref);
ZOK_EXPORT int32_t rskV1m0ClassDelete(void* class_object, dwp_context* context, void* ref);
ZOK_EXPORT int32_t rskV1m0ClassDeleteSelf(void* class_object, dwp_context* context, void* comp);
ZOK_EXPORT int32_t rskV1m0ClassDtor(void* class_object, dwp_context* context, void* unused);

ZOK_EXPORT int32_t rskV1m0Comp__dtor(void* comp, dwp_context* context);
ZOK_EXPORT int32_t rskV1m0ctor(rsk_comp* comp, dwp_context* context);
ZOK_EXPORT int32_t rskV1m0dtor(rsk_comp* comp, dwp_context* context);

}  // extern "C"

// The runtime's hold on a thread: attach through the context's runtime
// object, detach on the way out only when this call attached.
struct rsk_attach {
  explicit rsk_attach(dwp_context* context)
      : runtime(context ? context->runtime : nullptr),
        attached(runtime && runtime->attach ? runtime->attach(runtime) != 0 : false) {}
  ~rsk_attach() { end(); }
  void end() {
    if (attached) runtime->detach(runtime);
    attached = false;
  }
  rsk_attach(const rsk_attach&) = delete;
  rsk_attach& operator=(const rsk_attach&) = delete;
  dwp_runtime* runtime;
  bool attached;
};

// The class loggers installed in a context for one call; the context's own
// come back when it ends.
struct rsk_loggers {
  rsk_loggers(dwp_context* context, qk_logger* app, qk_logger* perf)
      : context(context), saved_app(context->app_logger), saved_perf(context->perf_logger) {
    context->app_logger = app;
    context->perf_logger = perf;
  }
  ~rsk_loggers() {
    context->app_logger = saved_app;
    context->perf_logger = saved_perf;
  }
  rsk_loggers(const rsk_loggers&) = delete;
  rsk_loggers& operator=(const rsk_loggers&) = delete;
  dwp_context* context;
  qk_logger* saved_app;
  qk_logger* saved_perf;
};

// Drops one count of a component reference; the context frees it at 0.
inline void rsk_drop_ref(dwp_context* context, dwp_comp_ref* ref) {
  if (qkAtomicAdd(&ref->count, -1) == 0) context->ops->free_ref(context, ref);
}
