// Kernel-layer events: an object over a caller's event record.  Posting the
// event posts the record (and the gate wtforev tied to it); releasing the
// event frees the object and leaves the record alone.
#include <new>
#include <string>

#include "qk/internal.h"
#include "task/services.h"

namespace {

struct event_impl {
  qk_event base;  // must stay first: the product sees only this
  host_event_record* record;
  std::u32string name;
};

int ev_post(qk_event* ev) {
  if (!ev) return static_cast<int>(QK_INVALID);
  zok::task::post_event_record(reinterpret_cast<event_impl*>(ev)->record);
  return 0;
}

const char32_t* ev_name(qk_event* ev) {
  return ev ? reinterpret_cast<event_impl*>(ev)->name.c_str() : U"";
}

int ev_release(qk_event* ev) {
  delete reinterpret_cast<event_impl*>(ev);
  return 0;
}

void* const event_methods[QK_EVENT_METHODS] = {
    reinterpret_cast<void*>(ev_post),
    reinterpret_cast<void*>(ev_name),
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
  try {
    if (params->name && params->name_length) ev->name.assign(params->name, params->name_length);
  } catch (...) {
    delete ev;
    return nullptr;
  }
  return &ev->base;
}

}  // namespace zok::task
