// Host-internal pieces shared by the task services and the kernel-layer
// objects built on them (events, the thread-pool extension).
#pragma once

#include "zok/task.h"

namespace zok::task {

// Marks the event record fired and posts its gate, if wtforev gave it one.
// Touches neither record nor gate once the gate is posted: the waiter may
// free both as soon as it wakes.
void post_event_record(host_event_record* record);

// Slot 5 of the kernel-layer handle.
qk_event* event_create(qk_handle* handle, const qk_event_params* params, uint64_t a3,
                       uint64_t a4);

// The extension "qkepdl": a new extension object, or null when memory is short.
qk_extension* epdl_load();

}  // namespace zok::task
