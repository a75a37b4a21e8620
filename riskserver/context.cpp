// Call contexts from the runtime's named service, and the forwarders to a
// context's trace operation.
#include "riskserver/context.h"

#include <cstdarg>
#include <cstring>

#include "riskserver/trace.h"
#include "runtime/kernel.h"
#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/task.h"

namespace {

// The severity of every journal post in this file.
constexpr uint32_t kSeverity = 4;
constexpr char32_t kExtension[] = U"qkdwpen";
// The name's 7 characters, without the terminator.
constexpr uint64_t kExtensionLength = 7;

host_registry* registry() { return v_global_gcb_anchor ? v_global_gcb_anchor->registry : nullptr; }

// Table numbers count from 1, so number 1 reads methods[0].
template <class Fn>
Fn method(void* const* methods, int number) {
  return reinterpret_cast<Fn>(methods[number - 1]);
}

// The service registered now, started through the runtime's callback when
// it is not; *status gets why there is none.
dwp_service* find_service(int32_t* status) {
  host_registry* reg = registry();
  if (auto* s = static_cast<dwp_service*>(xytngp(reg, DWP_SERVICE_NAME))) return s;
  // A registered "down" name means the service stopped; it is reported without trying the start
  // callback.
  if (xytngp(reg, DWP_SERVICE_DOWN_NAME)) {
    *status = static_cast<int32_t>(DWP_SERVICE_DOWN);
    return nullptr;
  }
  auto start = reinterpret_cast<dwp_start_callback_fn>(xytngp(reg, DWP_START_CALLBACK_NAME));
  // Stays DWP_SERVICE_FAILED when no callback is registered or when the callback succeeds but
  // registers no service; a callback's non-zero code replaces it.
  int32_t failure = static_cast<int32_t>(DWP_SERVICE_FAILED);
  if (start) {
    const int32_t rc = start();
    if (rc == 0) {
      if (auto* s = static_cast<dwp_service*>(xytngp(reg, DWP_SERVICE_NAME))) return s;
    } else {
      failure = rc;
    }
  }
  // The detailed failure goes to wradle, while the caller always gets DWP_SERVICE_FAILED.
  wradle(failure);
  *status = static_cast<int32_t>(DWP_SERVICE_FAILED);
  return nullptr;
}

void post(qk_journal* journal, uint32_t status) {
  if (journal) qklStatusToJnl(journal, kSeverity, static_cast<int32_t>(status));
}

int32_t delegate(dwp_service* service, dwp_context* context, uint64_t size,
                 const dwp_context_source* source) {
  // A service without context_init cannot make a context.
  if (!service->context_init) return static_cast<int32_t>(DWP_NO_SERVICE);
  return service->context_init(context, size, source);
}

}  // namespace

int32_t woiContextInitializeHVX(dwp_context* context, uint64_t size,
                                const dwp_context_source* source) {
  // A caller's record smaller than the context would be cleared past its end.
  if (!context || size < sizeof(dwp_context)) return static_cast<int32_t>(QK_INVALID);
  // Only sizeof(dwp_context) is cleared, even when size is larger.
  std::memset(context, 0, sizeof(dwp_context));
  dwp_service* service = source ? source->service : nullptr;
  if (!service) {
    int32_t status = 0;
    service = find_service(&status);
    if (!service) return status;
  }
  *context = service->context;
  context->method = nullptr;
  context->iface_method = nullptr;
  context->error_info = nullptr;
  context->error_word = 0;
  context->pool_holder = service->pool_holder;
  dwp_runtime* runtime = service->runtime;
  // Memory given by the source wins, then the runtime's memory service; with neither, it stays
  // null.
  if (source && source->memory)
    context->memory = source->memory;
  else
    context->memory = runtime && runtime->memory ? runtime->memory(runtime) : nullptr;
  context->memory_word = source ? source->memory_word : 0;
  return 0;
}

int32_t woiContextInitializeQK(dwp_context* context, uint64_t size,
                               const dwp_context_source* source) {
  // A source that names its service skips the extension lookup entirely.
  if (source && source->service) return delegate(source->service, context, size, source);
  qk_handle* qk = Exported_QKHandle;
  qk_journal* journal = qk ? qk->journal : nullptr;
  auto* ext = static_cast<qk_dwpen*>(
      qk && qk->ext_load ? qk->ext_load(qk, kExtension, kExtensionLength, 0) : nullptr);
  if (!ext) {
    // The failed load is journaled with the extension's name, then followed by the general
    // no-service post.
    if (journal)
      qklStatusToJnl(journal, kSeverity, static_cast<int32_t>(DWP_EXT_NOT_LOADED),
                     static_cast<int>(kExtensionLength), "qkdwpen");
    post(journal, DWP_NO_SERVICE);
    return static_cast<int32_t>(DWP_NO_SERVICE);
  }
  dwp_service* service = method<qk_dwpen_service_fn>(ext->methods, QK_DWPEN_SERVICE)(ext);
  // The extension is released right after it yields the service; the service pointer is then used
  // on its own.
  method<qk_ext_release_fn>(ext->methods, QK_EXT_RELEASE)(reinterpret_cast<qk_extension*>(ext));
  if (!service) {
    post(journal, DWP_NO_SERVICE);
    return static_cast<int32_t>(DWP_NO_SERVICE);
  }
  return delegate(service, context, size, source);
}

void voiTraceHVXCtxt(dwp_context* context, const void* second, ...) {
  // A null context or trace operation returns before the variable arguments are opened.
  if (!context || !context->trace) return;
  va_list ap;
  va_start(ap, second);
  context->trace(context, second, context->notify, &ap);
  va_end(ap);
}

void voiTraceQKCtxt(dwp_context* context, const void* second, ...) {
  if (!context || !context->trace) return;
  va_list ap;
  va_start(ap, second);
  // The same as voiTraceHVXCtxt, except that the context's runtime, rather than its notify value,
  // is passed as the third argument.
  context->trace(context, second, context->runtime, &ap);
  va_end(ap);
}
