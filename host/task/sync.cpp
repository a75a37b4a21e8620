// Task synchronisation records.
#include <cstring>

#include "zok/task.h"

// Clears every field before stamping the tag; refuses null, otherwise returns 0.
int32_t wtsini(host_task_sync* sync) {
  if (!sync) return HOST_TASK_REFUSED;
  std::memset(sync, 0, sizeof *sync);
  sync->tag = HOST_TASK_SYNC_TAG;
  return 0;
}
