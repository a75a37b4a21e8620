// The module's entry: the class data, filled with the class's tables and
// loggers.
#include <cstring>

#include "riskserver/class.h"
#include "riskserver/ids.h"
#include "riskserver/iface.h"
#include "riskserver/trace.h"
#include "runtime/kernel.h"
#include "runtime/pools.h"
#include "runtime/startup.h"

namespace {

// Handed as the last argument of the pool allocation in zokrsk; the free on that function's
// failure path passes 0 in the same place.
constexpr int kPoolZero = 2;

// Each row of RSK_METHODS gives one logger name from its name argument, in slot order, so a row
// named Foo yields U"App.Risk.Risk.Foo" here and U"Perf.ARM.DWP.Risk.Risk.Foo" below.
#define RSK_APP_LOGGER(slot, name, ...) U"App.Risk.Risk." #name,
#define RSK_PERF_LOGGER(slot, name, ...) U"Perf.ARM.DWP.Risk.Risk." #name,
constexpr const char32_t* kAppLoggers[] = {RSK_METHODS(RSK_APP_LOGGER)};
constexpr const char32_t* kPerfLoggers[] = {RSK_METHODS(RSK_PERF_LOGGER)};
#undef RSK_APP_LOGGER
#undef RSK_PERF_LOGGER
// Both tables come from the same list, so checking one keeps the loop over RSK_METHOD_COUNT slots
// within both arrays.
static_assert(sizeof kAppLoggers / sizeof kAppLoggers[0] == RSK_METHOD_COUNT);

// The logger of that name, or null when the service has none to give.
qk_logger* logger(qk_handle* qk, const char32_t* name) {
  return qk && qk->logger_get ? qk->logger_get(qk, name, skStrTLen(name)) : nullptr;
}

// The name must fit the field; no terminator is written, and the length field alone marks its end.
void put_name(char (&field)[RSK_NAME_FIELD], int32_t& length, const char* name) {
  const size_t n = std::strlen(name);
  std::memcpy(field, name, n);
  length = static_cast<int32_t>(n);
}

}  // namespace

void rskV1m0ClassClassDataInit(rsk_class_data* cd) {
  qk_handle* qk = Exported_QKHandle;
  std::memcpy(cd->tag, "CLAD", 4);
  std::memcpy(cd->class_id, RSK_V1M0_CLSID, sizeof cd->class_id);
  put_name(cd->module_name, cd->module_name_length, "ZOKRSKI");
  put_name(cd->class_name, cd->class_name_length, "Risk");
  cd->iface_count = 1;
  cd->iface = {RSK_V1M0_IID, cd->iface_methods, 0, 0};
  std::memcpy(cd->methods, rsk_impl_table, sizeof cd->methods);
  cd->destructor = rskV1m0Comp__dtor;
  std::memcpy(cd->local_stubs, rsk_local_stub_table, sizeof cd->local_stubs);
  std::memcpy(cd->remote_stubs, rsk_remote_table, sizeof cd->remote_stubs);
  cd->class_methods = {rskV1m0ClassAddRef,    rskV1m0ClassRelease,    rskV1m0ClassNew,
                       rskV1m0ClassDelete,    rskV1m0ClassDeleteSelf, rskV1m0ClassDtor};
  std::memcpy(cd->iface_methods, rsk_iface_table, sizeof cd->iface_methods);

  // A missing class logger stops the filling; the entry sees the App one.
  cd->app_logger = logger(qk, U"App.Risk");
  if (!cd->app_logger) return;
  cd->perf_logger = logger(qk, U"Perf.ARM.DWP.Risk");
  if (!cd->perf_logger) return;
  // A method logger the service lacks is stored as null in its slot; no slot is checked here.
  for (int slot = 0; slot < RSK_METHOD_COUNT; ++slot) {
    cd->method_app[slot] = logger(qk, kAppLoggers[slot]);
    cd->method_perf[slot] = logger(qk, kPerfLoggers[slot]);
  }
  // These point into cd's own arrays, so they stay valid as long as the class data does.
  cd->app_loggers = cd->method_app;
  cd->perf_loggers = cd->method_perf;
}

// Allocates the class data from the monitor's pool, sets its three class-object callbacks, fills
// it and hands it back through args->class_data. Returns QK_INVALID when a needed pointer is null,
// and RSK_NO_MEMORY when allocation fails or no App logger is found.
int32_t zokrsk(void*, dwp_entry_args* args) {
  if (!args || !args->monitor || !args->monitor->pool || !args->class_data)
    return static_cast<int32_t>(QK_INVALID);
  dwp_monitor* monitor = args->monitor;
  host_pool* pool = monitor->pool;
  auto* cd = static_cast<rsk_class_data*>(vmalcp_handler(pool, sizeof(rsk_class_data), kPoolZero));
  if (!cd) return RSK_NO_MEMORY;
  cd->init_class_object = rskV1m0ClassInitClassObject;
  cd->term_class_object = rskV1m0ClassTermClassObject;
  cd->term_class_data = rskV1m0ClassTermClassData;
  rskV1m0ClassClassDataInit(cd);
  if (!cd->app_logger) {
    vmfree_handler(pool, cd, sizeof(rsk_class_data), 0);
    return RSK_NO_MEMORY;
  }
  RSK_TRACE(cd->app_logger, RSK_TRACE_INFO, U"DWP ENTRY RiskU_MAIN() : monitor={%p}", monitor);
  RSK_TRACE(cd->app_logger, RSK_TRACE_INFO, U"DWP NEW-CLASSDATA Risk {%p}", cd);
  // The monitor and the out pointer are set only after every failure return, so a failed entry
  // leaves *args->class_data untouched.
  cd->monitor = monitor;
  *args->class_data = cd;
  return 0;
}
