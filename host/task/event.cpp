// Kernel-layer events: an object over a caller's event record.  Posting the
// event posts the record (and the gate wtforev tied to it); releasing the
// event frees the object and leaves the record alone.
#include <new>

#include "qk/internal.h"
#include "task/services.h"

namespace {

struct event_impl {
  qk_event base;  // must stay first: the product sees only this
  host_event_record* record;
};

int ev_post(qk_event* ev) {
  if (!ev) return static_cast<int>(QK_INVALID);
  zok::task::post_event_record(reinterpret_cast<event_impl*>(ev)->record);
  return 0;
}

int ev_release(qk_event* ev) {
  delete reinterpret_cast<event_impl*>(ev);
  return 0;
}

void* const event_methods[QK_EVENT_METHODS] = {
    reinterpret_cast<void*>(ev_post),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(ev_release),
};

}  // namespace

namespace zok::task {

qk_event* event_create(qk_handle*, const qk_event_params* params, uint64_t, uint64_t) {
  if (!params || !params->record) return nullptr;
  auto* ev = new (std::nothrow) event_impl{};
  if (!ev) return nullptr;
  ev->base.methods = event_methods;
  ev->record = params->record;
  return &ev->base;
}

}  // namespace zok::task
