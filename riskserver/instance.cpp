// The instance record's end, and the implementation's per-instance
// constructor and destructor.
#include "riskserver/class.h"
#include "riskserver/notify.h"
#include "riskserver/trace.h"
#include "runtime/pools.h"

namespace {

constexpr int kImplFlags = 0x2002;
constexpr int16_t kReleaseConnection = 3;

// The kind of the release request for a connection slot: slot 1 goes to the
// runtime directly, slots 3 and 6 through a worker as kind 2, the others as
// kind 1.
int16_t request_kind(int slot) {
  if (slot == 1) return 0;
  return slot == 3 || slot == 6 ? 2 : 1;
}

// Asks the runtime to release the connection in the slot: 0, or the failing
// status.
int32_t release_connection(dwp_context* context, dwp_comp_ref* ref, int slot) {
  void* cell = ref;
  dtden_request request{};
  request.kind = request_kind(slot);
  request.slot = static_cast<int16_t>(slot);
  request.code = kReleaseConnection;
  request.object = &cell;
  request.memory = context->memory;
  request.memory_word = context->memory_word;
  dwp_notify_service* service = context->notify;
  if (!service) return RSK_FAILED;
  if (request.kind == 0) {
    service->dispatch(service, &request);
    return request.result;
  }
  return dtdENCall(static_cast<dtden_block*>(service->block), &request);
}

}  // namespace

int32_t rskV1m0ctor(rsk_comp* comp, dwp_context* context) {
  // The pool the instance's holder held when it was made.
  void* block = comp->pool ? vmalcp_handler(comp->pool, RSK_IMPL_SIZE, kImplFlags) : nullptr;
  if (!block) {
    context->status = RSK_NO_MEMORY;
    return context->status_ops->set_status(context, RSK_NO_MEMORY);
  }
  comp->impl = block;
  return 0;
}

int32_t rskV1m0dtor(rsk_comp* comp, dwp_context*) {
  if (comp->impl) vmfree_handler(comp->pool, comp->impl, RSK_IMPL_SIZE, 0);
  comp->impl = nullptr;
  return 0;
}

int32_t rskV1m0Comp__dtor(void* comp_, dwp_context* context) {
  auto* comp = static_cast<rsk_comp*>(comp_);
  rsk_class_object* cls = comp->class_object;
  rsk_class_data* cd = cls ? cls->class_data : nullptr;
  // The closing trace needs the logger and the reference after both the
  // reference and the class object may have been freed: taken now.
  qk_logger* app = cd ? cd->app_logger : nullptr;
  qk_logger* perf = cd ? cd->perf_logger : nullptr;
  dwp_comp_ref* const ref = comp->comp_ref;
  rsk_attach attach(context);
  rsk_loggers installed(context, app, perf);
  RSK_TRACE(app, RSK_TRACE_INFO, U"DWP ENTRY Risk {compRef:%p}->CompDtor()", ref);

  int32_t result = 0;
  if (comp->impl) {
    result = rskV1m0dtor(comp, context);
    comp->impl = nullptr;
  }
  if (ref) {
    for (int slot = 1; slot <= DWP_CONNECTION_SLOTS; ++slot) {
      if (!ref->connections[slot - 1]) continue;
      if (release_connection(context, ref, slot) != 0 && result == 0) result = RSK_FAILED;
    }
    rsk_drop_ref(context, ref);
    comp->comp_ref = nullptr;
  }
  if (comp->block) vmfree_handler(comp->pool, comp->block, comp->block_size, 0);
  if (cls) {
    const int32_t released = cls->class_methods->release(cls, context, nullptr);
    if (result == 0) result = released;
  }
  vmfree_handler(comp->pool, comp, sizeof(rsk_comp), 0);
  context->ops->instances(context, -1);
  attach.end();
  RSK_TRACE(app, RSK_TRACE_INFO, U"DWP RETURN Risk %d={compRef:%p}->CompDtor()", result, ref);
  return result;
}
