// The kernel record of the kernel-layer stand-in (slot 8 of the handle) and
// the installation of the kernel's own services: the logger service, the
// kernel record and the handle's default journal.
//
// A thread's context is an opaque pointer kept per thread; work that one
// thread hands to another carries it along when the kernel's flag asks for
// that.  The kernel owns none of the contexts: letting go of one only clears
// the thread's slot.
#include "qk/internal.h"
#include "zok/qk.h"

namespace {

thread_local void* thread_context = nullptr;

void* context_get(qk_kernel*, int32_t mode) {
  return mode == QK_CONTEXT_THREAD ? thread_context : nullptr;
}

int32_t context_set(qk_kernel*, int32_t mode, void* context) {
  if (mode != QK_CONTEXT_THREAD) return static_cast<int32_t>(QK_INVALID);
  thread_context = context;
  return 0;
}

void context_release(qk_kernel*, int32_t mode, void* context) {
  if (mode == QK_CONTEXT_THREAD && context && thread_context == context)
    thread_context = nullptr;
}

// Constant-initialised: the handle is filled while static objects are still
// being constructed.
qk_kernel kernel = {0, 0, context_get, context_set, context_release};

}  // namespace

namespace zok::qk {
qk_logger_get_fn logger_service();
}  // namespace zok::qk

void qk_install_kernel_services(qk_handle* handle) {
  if (!handle) return;
  handle->logger_get = zok::qk::logger_service();
  handle->kernel = &kernel;
  if (handle->journal_create && !handle->journal)
    handle->journal = handle->journal_create(handle, nullptr, "default");
}
