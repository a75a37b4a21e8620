// The extension "vorlix": asked at the end of a code-submission channel
// whether another user of the task's submission environment remains.  The
// stand-in runs every task's submissions itself and knows of no other user:
// it answers 0, so the channel ends the environment it made.
#include <new>

#include "qk/internal.h"
#include "zok/qk.h"
#include "zok/task.h"

namespace {

struct vorlix_ext {
  qk_extension base;  // must stay first
};

int vorlix_release(qk_extension* e) {
  if (!e) return static_cast<int>(QK_INVALID);
  delete reinterpret_cast<vorlix_ext*>(e);
  return 0;
}

int vorlix_task_query(qk_extension* e, void*, uint64_t, uint64_t) {
  return e ? 0 : static_cast<int>(QK_INVALID);
}

void* const vorlix_methods[QK_VORLIX_METHODS] = {
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(vorlix_release),
    reinterpret_cast<void*>(vorlix_task_query),
};
static_assert(QK_EXT_RELEASE == 3 && QK_VORLIX_TASK_QUERY == QK_VORLIX_METHODS);

}  // namespace

namespace zok::qk {

qk_extension* vorlix_load() {
  auto* ext = new (std::nothrow) vorlix_ext{};
  if (ext) ext->base.methods = vorlix_methods;
  return ext ? &ext->base : nullptr;
}

}  // namespace zok::qk
