// Event-notification calls.
//
// dtdENCall hands a request to the extension "qkdwpen", which runs it on a
// worker: dtdENCallEntry installs the caller's thread context and task data
// there, the runtime's handler does the work, dtdENCallReturn completes the
// request, which posts the event the caller waits for.  A task makes one such
// call at a time; its holder shows the call in progress.
//
// Every path undoes exactly what it made: a failure leaves neither block,
// record nor object behind, and a call refused because another is in progress
// on the task leaves that call's holder and handle alone.
#include "riskserver/notify.h"

#include <atomic>

#include "runtime/kernel.h"
#include "runtime/pools.h"
#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

constexpr int kPoolZero = 2;
constexpr uint32_t kGateBits = 0x40000000u | 0x10000000u;
constexpr int32_t kTaskDataSlot = 1;
constexpr uint32_t kSeverity = 4;
constexpr int32_t kNoneMask = 0x803FFFFF;
constexpr int32_t kKeepTaskData = 2;  // a result with which the worker's data stays
constexpr char32_t kExtension[] = U"qkdwpen";
constexpr char32_t kEventName[] = U"DWPENCall";

template <class Fn>
Fn method(void* const* methods, int number) {
  return reinterpret_cast<Fn>(methods[number - 1]);
}

host_registry* registry() { return v_global_gcb_anchor ? v_global_gcb_anchor->registry : nullptr; }
host_pool* registry_pool() { return xytpool(registry()); }

void* pool_alloc(int64_t size) {
  host_pool* pool = registry_pool();
  return pool ? vmalcp_handler(pool, size, kPoolZero) : nullptr;
}

void pool_free(void* block, int64_t size) {
  if (block) vmfree_handler(registry_pool(), block, size, 0);
}

// The kernel record when it keeps a context per thread, else null.
qk_kernel* context_kernel() {
  qk_handle* qk = Exported_QKHandle;
  qk_kernel* kernel = qk ? qk->kernel : nullptr;
  return kernel && (kernel->flags & QK_KERNEL_THREAD_CONTEXTS) ? kernel : nullptr;
}

// Without the kernel's operations the context is the host's current step.
void* current_context(qk_kernel* kernel) {
  if (kernel->context_get) return kernel->context_get(kernel, QK_CONTEXT_THREAD);
  return v_global_gcb_anchor ? v_global_gcb_anchor->step : nullptr;
}

void install_context(qk_kernel* kernel, void* context) {
  if (kernel->context_set)
    kernel->context_set(kernel, QK_CONTEXT_THREAD, context);
  else if (v_global_gcb_anchor)
    v_global_gcb_anchor->step = static_cast<host_step*>(context);
}

void release_context(qk_kernel* kernel, void* context) {
  if (kernel->context_release) kernel->context_release(kernel, QK_CONTEXT_THREAD, context);
}

qk_event* create_event(host_event_record* record, const char32_t* name, uint64_t length) {
  qk_handle* qk = Exported_QKHandle;
  if (!qk || !qk->event_create) return nullptr;
  qk_event_params params{};
  params.record = record;
  params.name = name;
  params.name_length = length;
  return reinterpret_cast<qk_event_create_fn>(qk->event_create)(qk, &params, 0, 0);
}

void release_event(qk_event* event) {
  method<qk_ev_release_fn>(event->methods, QK_EV_RELEASE)(event);
}

// Binds a zeroed event record to a gate and clears the gate's wait options.
bool bind(host_event_record* record, host_wait_gate* gate) {
  if (wtforev(record, gate) != HOST_WAIT_OK) return false;
  gate->flags &= ~kGateBits;
  return true;
}

int32_t session_number() {
  host_gcb* gcb = v_global_gcb_anchor;
  return gcb && gcb->charset && gcb->charset->encoding ? gcb->charset->encoding->id : 0;
}

dtden_holder* task_holder(host_task* task) { return static_cast<dtden_holder*>(task->condition); }

qk_dwpen_handle* holder_handle(dtden_holder* holder) {
  return std::atomic_ref<qk_dwpen_handle*>(holder->handle).load(std::memory_order_acquire);
}

void set_holder_handle(dtden_holder* holder, qk_dwpen_handle* handle) {
  std::atomic_ref<qk_dwpen_handle*>(holder->handle).store(handle, std::memory_order_release);
}

void release_handle(qk_dwpen_handle* handle) {
  method<qk_dwpen_handle_release_fn>(handle->methods, QK_DWPEN_HANDLE_RELEASE)(handle);
}

void post(qk_journal* journal, uint32_t status) {
  if (journal) qklStatusToJnl(journal, kSeverity, static_cast<int32_t>(status));
}

void release_object(qk_dwpen* ext, void* object) {
  method<qk_dwpen_release_object_fn>(ext->methods, QK_DWPEN_RELEASE_OBJECT)(ext, object);
}

}  // namespace

dtden_block* dtdENInit(void) {
  auto* block = static_cast<dtden_block*>(pool_alloc(sizeof(dtden_block)));
  if (!block) return nullptr;
  qk_handle* qk = Exported_QKHandle;
  block->ext = static_cast<qk_dwpen*>(
      qk && qk->ext_load ? qk->ext_load(qk, kExtension, sizeof kExtension / 4 - 1, 0) : nullptr);
  if (!block->ext) {
    pool_free(block, sizeof(dtden_block));
    return nullptr;
  }
  block->main_gate = host_wait_gate{};
  block->main_record = static_cast<host_event_record*>(pool_alloc(sizeof(host_event_record)));
  bool ok = block->main_record && bind(block->main_record, &block->main_gate);
  for (int i = 0; ok && i < 3; ++i) {
    block->gates[i] = host_wait_gate{};
    block->records[i] = static_cast<host_event_record*>(pool_alloc(sizeof(host_event_record)));
    ok = block->records[i] && bind(block->records[i], &block->gates[i]);
    if (ok) {
      block->events[i] = create_event(block->records[i], nullptr, 0);
      ok = block->events[i] != nullptr;
    }
  }
  if (ok)
    ok = method<qk_dwpen_register_fn>(block->ext->methods, QK_DWPEN_REGISTER)(
             block->ext, block->main_record, block->events,
             static_cast<uint64_t>(session_number())) == 0;
  if (!ok) {
    dtdENTerm(block);
    return nullptr;
  }
  return block;
}

// Undoes what the block holds; parts never made are null in the zeroed block.
void dtdENTerm(dtden_block* block) {
  if (!block) return;
  for (int i = 0; i < 3; ++i) {
    if (block->events[i]) release_event(block->events[i]);
    pool_free(block->records[i], sizeof(host_event_record));
  }
  pool_free(block->main_record, sizeof(host_event_record));
  if (block->ext)
    method<qk_ext_release_fn>(block->ext->methods, QK_EXT_RELEASE)(
        reinterpret_cast<qk_extension*>(block->ext));
  pool_free(block, sizeof(dtden_block));
}

int32_t dtdENCall(dtden_block* block, dtden_request* request) {
  if (!block || !block->ext || !request) return DTDEN_FAILED;
  qk_dwpen* ext = block->ext;

  // 1. The caller's thread context goes with the request.
  if (qk_kernel* kernel = context_kernel()) {
    if (void* context = current_context(kernel)) request->thread_context = context;
  }

  // 2. So does the task's data, when the extension wants it.
  void* data_object = nullptr;
  if (ext->flags & QK_DWPEN_TASK_DATA) {
    void* data = nullptr;
    const int32_t st = wtidtgt(nullptr, kTaskDataSlot, &data);
    if (st == 0 && data) {
      if (method<qk_dwpen_transfer_fn>(ext->methods, QK_DWPEN_TRANSFER)(ext, data,
                                                                         &data_object) != 0 ||
          !data_object) {
        post(ext->journal, DWP_TASK_DATA);
        return DTDEN_FAILED;
      }
      request->task_data = data_object;
    } else if (st != 0 && (st & kNoneMask) != HOST_TASK_NONE) {
      xprrlog(0, st);
      post(ext->journal, DWP_TASK_DATA);
      return DTDEN_FAILED;
    }
  }

  int32_t result = 0;
  qk_dwpen_gate* gate = nullptr;
  dtden_holder* holder = nullptr;
  host_event_record* record = nullptr;
  qk_event* event = nullptr;
  qk_dwpen_handle* handle = nullptr;
  bool in_progress = false;
  host_task* task = wtcur();

  // 3. The gate the caller waits on.
  gate = method<qk_dwpen_gate_fn>(ext->methods, QK_DWPEN_GATE)(ext);
  if (!gate) {
    result = DTDEN_NO_MEMORY;
    goto done;
  }

  // 4. The task's holder, made at the task's first call.
  if (!task) {
    result = DTDEN_FAILED;
    goto done;
  }
  holder = task_holder(task);
  if (!holder) {
    holder = static_cast<dtden_holder*>(pool_alloc(sizeof(dtden_holder)));
    if (!holder) {
      result = DTDEN_NO_MEMORY;
      goto done;
    }
    if (xytexit(dtdENCallExit) != 0) {
      pool_free(holder, sizeof(dtden_holder));
      holder = nullptr;
      result = DTDEN_FAILED;
      goto done;
    }
    task->condition = holder;
  }

  // 5. One call at a time on a task.
  if (holder_handle(holder)) {
    result = DTDEN_FAILED;
    goto done;
  }

  // 6. The completion event, posting the gate.
  record = static_cast<host_event_record*>(pool_alloc(sizeof(host_event_record)));
  if (!record) {
    result = DTDEN_NO_MEMORY;
    goto done;
  }
  if (!bind(record, gate->gate)) {
    result = DTDEN_FAILED;
    goto done;
  }
  event = create_event(record, kEventName, sizeof kEventName / 4 - 1);
  if (!event) {
    result = DTDEN_FAILED;
    goto done;
  }

  // 7. Run and wait.
  {
    const int rc =
        method<qk_dwpen_run_fn>(ext->methods, QK_DWPEN_RUN)(ext, request, event, &handle);
    if (rc != 0) {
      handle = nullptr;
      result = rc;
      goto done;
    }
  }
  set_holder_handle(holder, handle);
  in_progress = true;
  {
    host_wait_gate* list[1] = {gate->gate};
    wtgwait(nullptr, 1, 1, list);
  }
  result = request->result != 0 ? request->result : 0;

done:
  // 8. Undo what this call made, in order.
  if (data_object && request->task_data == data_object) {
    release_object(ext, data_object);
    request->task_data = nullptr;
  }
  if (in_progress) set_holder_handle(holder, nullptr);
  if (handle) release_handle(handle);
  if (event) release_event(event);
  pool_free(record, sizeof(host_event_record));
  if (gate) method<qk_dwpen_free_gate_fn>(ext->methods, QK_DWPEN_FREE_GATE)(ext, gate);
  return result;
}

void dtdENCallEntry(dtden_block* block, dtden_request* request) {
  if (!block || !request) return;
  if (qk_kernel* kernel = context_kernel()) {
    if (request->thread_context) install_context(kernel, request->thread_context);
  }
  if (block->ext && (block->ext->flags & QK_DWPEN_TASK_DATA)) {
    wtidtst(nullptr, kTaskDataSlot, request->task_data);
    request->task_data = nullptr;
  }
}

void dtdENCallReturn(dtden_block* block, dtden_request* request) {
  if (!block || !request) return;
  // Completing the request lets the caller free it (and end the block): read
  // what the rest needs first.
  qk_kernel* kernel = context_kernel();
  const bool had_context = request->thread_context != nullptr;
  const int32_t result = request->result;
  auto* completion = static_cast<qk_dwpen_completion*>(request->completion);
  qk_dwpen* ext = block->ext;
  const bool task_data = ext && (ext->flags & QK_DWPEN_TASK_DATA);

  if (kernel && had_context) {
    if (void* current = current_context(kernel)) release_context(kernel, current);
  }
  if (completion) method<qk_dwpen_complete_fn>(completion->methods, QK_DWPEN_COMPLETE)(completion, 0);
  if (result != kKeepTaskData && task_data) {
    void* object = nullptr;
    if (wtidtgt(nullptr, kTaskDataSlot, &object) == 0 && object) release_object(ext, object);
    wtidtst(nullptr, kTaskDataSlot, nullptr);
  }
}

void dtdENCallExit(void) {
  host_task* task = wtcur();
  dtden_holder* holder = task ? task_holder(task) : nullptr;
  if (!holder) return;
  if (qk_dwpen_handle* handle = holder_handle(holder)) release_handle(handle);
  pool_free(holder, sizeof(dtden_holder));
  task->condition = nullptr;
}

int dtdENCallInProgress(void) {
  host_task* task = wtcur();
  dtden_holder* holder = task ? task_holder(task) : nullptr;
  return holder && holder_handle(holder) ? 1 : 0;
}
