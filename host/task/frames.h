// Host-internal pieces of the frame tasks that the object system uses.
#pragma once

#include "zok/frame.h"

struct host_list_ctx;

namespace zok::task {

// The list context of a task: for the calling thread's own task record (and
// the session's stand-in) the context a null task names, so that fmtskg's
// answer and a null task name the same context; else the task's own.
host_list_ctx* list_context_of(host_task* task);

// The task of the live frame task `number`, or null.
host_task* frame_task(int64_t number);

}  // namespace zok::task
