// The per-call protocol of the interface "Risk".
//
// A method is reached through its interface entry (in-process) or through
// its remote-call stub (the runtime's remote-call layer); both hand over to
// its local stub, which traces the call, binds it to the current host task,
// runs the instance's implementation with the instance's pool holder as the
// context's and as the task's resource context, and traces the result.
//
// What comes from outside is never trusted to be there: a class data whose
// logger filling stopped has no per-method logger arrays, a class object
// whose metadata had no class entry has no method descriptions, and the
// interface and method numbers of a remote request are the caller's.  Each
// missing piece gives a null logger (the call answers RSK_NO_LOGGER), a null
// description, or no call.  Counts change by atomic adds, since remote calls
// on one instance arrive on any thread; texts the runtime made for a trace
// go back through the context's memory service once written.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "riskserver/atomics.h"
#include "riskserver/class.h"
#include "riskserver/iface.h"
#include "riskserver/notify.h"
#include "riskserver/trace.h"
#include "runtime/kernel.h"
#include "statlib/clock.h"

namespace {

constexpr char32_t kCallDetail[] = U"DWP CALL {compRef:%p}->Risk::%hs():";
constexpr char32_t kCall[] = U"DWP CALL {compRef:%p}->Risk::%hs()";
constexpr char32_t kEarly[] = U"DWP RETURN (early) %d={compRef:%p}->Risk::%hs()";
constexpr char32_t kReturnDetail[] = U"DWP RETURN 0={compRef:%p}->Risk::%hs():";
constexpr char32_t kReturn[] = U"DWP RETURN 0={compRef:%p}->Risk::%hs()";
constexpr char32_t kReturnText[] = U"DWP RETURN %d={compRef:%p}->Risk::%hs(): text=%.*s";

rsk_class_object* class_of(const dwp_comp_ref* ref) {
  return ref ? static_cast<rsk_class_object*>(ref->class_object) : nullptr;
}

// The class entry's description of the slot (its own three come first).
const dwp_method_desc* slot_desc(const rsk_class_object* cls, int slot) {
  const dwp_class_entry* entry = cls ? cls->class_entry : nullptr;
  if (!entry || !entry->methods || slot + 3 >= entry->method_count) return nullptr;
  return &entry->methods[slot + 3];
}

// The description of a method of one of the class's interfaces.
const dwp_method_desc* iface_desc(const rsk_class_object* cls, int iface, int method) {
  const dwp_class_entry* entry = cls ? cls->class_entry : nullptr;
  if (!entry || !entry->ifaces || iface < 0 || iface >= entry->iface_count) return nullptr;
  const dwp_iface_desc& d = entry->ifaces[iface];
  if (!d.methods || method < 0 || method >= d.method_count) return nullptr;
  return &d.methods[method];
}

// ---- calls through a table entry of the right type ---------------------------

template <size_t>
using cell = uint64_t;

template <class Object, size_t... I>
int32_t call_cells(rsk_fn fn, Object* object, dwp_context* context, const uint64_t* cells,
                   uint64_t* retval, bool has_retval, std::index_sequence<I...>) {
  if (has_retval)
    return reinterpret_cast<int32_t (*)(Object*, dwp_context*, cell<I>..., uint64_t*)>(fn)(
        object, context, cells[I]..., retval);
  return reinterpret_cast<int32_t (*)(Object*, dwp_context*, cell<I>...)>(fn)(object, context,
                                                                             cells[I]...);
}

// What a slot's functions take after the object and the context: SetParent
// its one argument, every other method its in-arguments and retval.
struct call_shape {
  int cells;
  bool retval;
};

call_shape shape_of(int slot) {
  if (slot == 0) return {1, false};
  return {rsk_methods[slot].arg_count, true};
}

template <class Object, size_t N = 0>
int32_t call_n(rsk_fn fn, Object* object, dwp_context* context, const uint64_t* cells,
               uint64_t* retval, call_shape s) {
  if constexpr (N <= static_cast<size_t>(RSK_MAX_IN)) {
    if (s.cells == static_cast<int>(N))
      return call_cells(fn, object, context, cells, retval, s.retval, std::make_index_sequence<N>{});
    return call_n<Object, N + 1>(fn, object, context, cells, retval, s);
  } else {
    return RSK_NO_CALL;
  }
}

template <class Object>
int32_t call(rsk_fn fn, int slot, Object* object, dwp_context* context, const uint64_t* cells,
             uint64_t* retval) {
  return call_n(fn, object, context, cells, retval, shape_of(slot));
}

// ---- level-2 traces ---------------------------------------------------------------

// A trace text started through the runtime's text service, extended with
// argument names and formatted values, written at level 2 and freed through
// the context's memory service.
class detail_trace {
 public:
  explicit detail_trace(dwp_context* context)
      : context_(context), runtime_(context->runtime),
        service_(runtime_ ? runtime_->text : nullptr) {}
  ~detail_trace() {
    if (!text_) return;
    dwp_memory* memory = context_->memory;
    if (!memory && runtime_ && runtime_->memory) memory = runtime_->memory(runtime_);
    if (memory) memory->free(memory, text_);
  }
  detail_trace(const detail_trace&) = delete;
  detail_trace& operator=(const detail_trace&) = delete;

  bool start(const char32_t* format, ...) {
    if (!service_ || !service_->trace_start || !service_->trace_grow) return false;
    va_list ap;
    va_start(ap, format);
    const int32_t rc = service_->trace_start(runtime_, format, skStrTLen(format), &ap, &text_);
    va_end(ap);
    if (rc != 0) text_ = nullptr;
    return text_ != nullptr;
  }

  // " name=": the name is 8-bit text.
  void name(const char* name) {
    const int64_t n = static_cast<int64_t>(std::strlen(name));
    if (!reserve(n + 2)) return;
    char32_t* at = text_->text + text_->length;
    *at++ = U' ';
    for (int64_t i = 0; i < n; ++i) *at++ = static_cast<unsigned char>(name[i]);
    *at++ = U'=';
    *at = U'\0';
    text_->length += n + 2;
  }

  // The value as the context's argument formatter writes it; "?" when it
  // knows no kind for it (no description).
  void value(const dwp_arg_desc* arg, uint64_t value) {
    int64_t n = 0;
    int32_t rc = format(arg, value, &n);
    if (rc == static_cast<int32_t>(QK_NO_ROOM) && reserve(n)) rc = format(arg, value, &n);
    if (rc == 0) {
      text_->length += n;
    } else if (reserve(1)) {
      text_->text[text_->length++] = U'?';
      text_->text[text_->length] = U'\0';
    }
  }

  void write(qk_logger* logger, int line, const char* file) {
    LoggerWrite(logger, RSK_TRACE_DETAIL, line, file, text_->text);
  }

 private:
  // Room for more characters besides the terminator.
  bool reserve(int64_t more) {
    const int64_t need = text_->length + more + 1;
    if (need <= text_->capacity) return true;
    const int64_t want = need > 2 * text_->capacity ? need : 2 * text_->capacity;
    return service_->trace_grow(runtime_, &text_, want) == 0;
  }

  int32_t format(const dwp_arg_desc* arg, uint64_t value, int64_t* n) {
    if (!context_->ops || !context_->ops->format_arg) return static_cast<int32_t>(QK_INVALID);
    return context_->ops->format_arg(context_, arg, value, text_->text + text_->length,
                                     text_->capacity - text_->length, n);
  }

  dwp_context* context_;
  dwp_runtime* runtime_;
  const dwp_text_service* service_;
  dwp_trace_text* text_ = nullptr;
};

#define RSK_DETAIL_WRITE(trace, logger) (trace).write((logger), __LINE__, __FILE__)

// ---- binding the call to the host task ---------------------------------------------

std::atomic_ref<host_task_frame*> frame_ref(dwp_task_block* block) {
  return std::atomic_ref<host_task_frame*>(block->frame);
}

std::atomic_ref<host_task*> task_ref(host_task_frame* frame) {
  return std::atomic_ref<host_task*>(frame->task);
}

constexpr int64_t kFrameLink = offsetof(host_task_frame, next);

struct binding {
  dwp_task_block* block = nullptr;
  host_task_frame* frame = nullptr;  // taken from the free list by this call
};

// Binds the reference's task block to the current task: the binding status.
int32_t bind(dwp_comp_ref* ref, binding& b) {
  dwp_task_block* block = &ref->task;
  b.block = block;
  if (block->tag == HOST_BINDING_OWN_FRAMES && !frame_ref(block).load(std::memory_order_acquire)) {
    host_task* task = wtcur();
    if (!task) return HOST_TASK_REFUSED;
    auto* frame = static_cast<host_task_frame*>(qkAStackPop(vtsflst(), kFrameLink));
    if (!frame) frame = vtsgtfr();
    if (!frame) return HOST_TASK_REFUSED;
    frame->holds = 1;
    frame->block = block;
    task_ref(frame).store(task, std::memory_order_relaxed);
    host_task_frame* none = nullptr;
    if (frame_ref(block).compare_exchange_strong(none, frame, std::memory_order_acq_rel)) {
      b.frame = frame;
      return block->status;
    }
    // Another task bound the block first: the host's binding waits for it.
    frame->holds = 0;
    frame->block = nullptr;
    task_ref(frame).store(nullptr, std::memory_order_release);
    qkAStackPush(vtsflst(), frame, kFrameLink);
  }
  return vtsgt(block, HOST_BIND_TASK);
}

// Undoes the binding: a frame this call took goes back to the free list
// while it still belongs to the current task; any other through the host.
void unbind(binding& b) {
  host_task_frame* frame = b.frame;
  if (!frame) {
    vtsfr(b.block);
    return;
  }
  if (task_ref(frame).load(std::memory_order_acquire) != wtcur()) return;
  host_task_frame* mine = frame;
  if (!frame_ref(b.block).compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel)) return;
  frame->holds = 0;
  frame->block = nullptr;
  task_ref(frame).store(nullptr, std::memory_order_release);
  qkAStackPush(vtsflst(), frame, kFrameLink);
}

// ---- the remote side's interface objects -----------------------------------------

// A Get*Interface method's result on the remote side: an interface object
// that stands for one of another side is replaced by what the caller's side
// can use.
void hand_off(dwp_remote_request* request, dwp_context* context, uint64_t* retval) {
  auto* object = reinterpret_cast<dwp_iface_object*>(*retval);
  const dwp_iface_class* cls = object ? object->cls : nullptr;
  if (!cls || !(cls->flags & DWP_IFACE_REMOTE) || !cls->peer) return;
  dwp_peer* peer = nullptr;
  if (cls->peer(object, context, &peer) != 0 || !peer) return;
  auto release = [&] {
    if (cls->release) cls->release(object, context);
  };
  if (peer->side == request->side) {
    release();
    *retval = reinterpret_cast<uint64_t>(peer);
    return;
  }
  if (peer->side >= 3) {
    qkAtomicAdd(&peer->count, -1);
    return;
  }
  *retval = reinterpret_cast<uint64_t>(peer->handle);
  void* cell = peer;
  dtden_request r{};
  r.kind = static_cast<int16_t>(peer->side);  // 0, 1 or 2 as the side
  r.slot = static_cast<int16_t>(peer->side + 1);
  r.code = DWP_REQUEST_PEER;
  r.object = &cell;
  r.memory = context->memory;
  r.memory_word = context->memory_word;
  if (dwp_notify_service* service = context->notify) {
    if (r.kind == 0)
      service->dispatch(service, &r);
    else
      dtdENCall(static_cast<dtden_block*>(service->block), &r);
  }
  release();
}

void add_time(dwp_call_stats* stats, double start) {
  const double end = qkzdttme();
  const double elapsed = end - start;
  if (!(elapsed > 0)) return;
  std::atomic_ref<double>(stats->elapsed).fetch_add(std::floor(elapsed * 1000) / 1000,
                                                    std::memory_order_relaxed);
  std::atomic_ref<double>(stats->last_call).store(end, std::memory_order_relaxed);
}

}  // namespace

// ---- the local stub -----------------------------------------------------------------

int32_t rsk_local_call(int slot, dwp_comp_ref* ref, dwp_context* context, const uint64_t* in,
                       uint64_t* retval) {
  const rsk_method_info& m = rsk_methods[slot];
  rsk_class_object* cls = class_of(ref);
  rsk_class_data* cd = cls ? cls->class_data : nullptr;

  // 1, 2: the thread, and the method's loggers in the context.
  rsk_attach attach(context);
  qk_logger* app = cd && cd->app_loggers ? cd->app_loggers[slot] : nullptr;
  qk_logger* perf = cd && cd->perf_loggers ? cd->perf_loggers[slot] : nullptr;
  rsk_loggers installed(context, app, perf);
  const dwp_method_desc* desc = slot_desc(cls, slot);

  int32_t status = 0;
  bool called = false;
  const void* saved_method = context->method;
  if (!app || !perf) {
    status = RSK_NO_LOGGER;
  } else {
    // 3, 4: the start event and the call trace.
    RSK_ARM(perf, RSK_ARM_START);
    if (LoggerEnabled(app, RSK_TRACE_DETAIL)) {
      detail_trace trace(context);
      if (trace.start(kCallDetail, ref, m.name)) {
        for (int a = 0; a < m.arg_count; ++a) {
          trace.name(m.arg_names[a]);
          trace.value(desc && a < desc->arg_count ? &desc->args[a] : nullptr, in[a]);
        }
        RSK_DETAIL_WRITE(trace, app);
      }
    } else {
      RSK_TRACE(app, RSK_TRACE_INFO, kCall, ref, m.name);
    }

    // 5: the current method.
    context->method = desc;

    // 6: the binding to the task.
    binding b;
    if (dtdENCallInProgress()) {
      status = RSK_NO_CALL;
    } else {
      const int32_t bound = bind(ref, b);
      context->status = bound;
      if (bound != 0 && bound != HOST_BINDING_HELD) {
        // A frame taken for a binding that failed goes back: the block
        // would stay bound to this task for good.
        if (b.frame) unbind(b);
        status = RSK_NO_CALL;
      } else if (!ref->comp) {
        unbind(b);
        status = RSK_NO_CALL;
      }
    }
    if (status == RSK_NO_CALL) RSK_TRACE(app, RSK_TRACE_INFO, kEarly, status, ref, m.name);

    // 7, 10: the call with the instance's pool holder, resource context and
    // call value, and everything put back after it.
    if (status == 0) {
      auto* comp = static_cast<rsk_comp*>(ref->comp);
      dwp_pool_holder* saved_holder = context->pool_holder;
      context->pool_holder = comp->pool_holder;
      void* saved_resource = vtrcset(comp->pool_holder);
      void* saved_value = context->call_value;
      context->call_value = ref->call_value;
      status = call(comp->methods[slot], slot, comp, context, in, retval);
      called = true;
      context->pool_holder = saved_holder;
      vtrcset(saved_resource);
      context->call_value = saved_value;
      unbind(b);
    }
  }

  // 8, 9: the end event; no result on failure.
  RSK_ARM(perf, RSK_ARM_STOP);
  if (status != 0 && retval) *retval = 0;

  // 11: the return trace.
  if (status == 0) {
    if (LoggerEnabled(app, RSK_TRACE_DETAIL)) {
      detail_trace trace(context);
      if (trace.start(kReturnDetail, ref, m.name)) {
        if (retval) {
          const dwp_arg_desc result{"retval", desc ? desc->retval : 0, 0};
          trace.name("retval");
          trace.value(desc && desc->retval ? &result : nullptr, *retval);
        }
        RSK_DETAIL_WRITE(trace, app);
      }
    } else {
      RSK_TRACE(app, RSK_TRACE_INFO, kReturn, ref, m.name);
    }
  } else if (called && LoggerEnabled(app, RSK_TRACE_INFO)) {
    // The text is fetched only for a logger that writes it.
    dwp_runtime* runtime = context->runtime;
    char32_t* text = nullptr;
    int32_t length = 0;
    if (runtime && runtime->text && runtime->text->error_text)
      runtime->text->error_text(runtime, context, &text, &length);
    RSK_TRACE(app, RSK_TRACE_INFO, kReturnText, status, ref, m.name, text ? length : 0,
              text ? text : U"");
    if (text && context->memory) context->memory->free(context->memory, text);
  }

  // 12.
  attach.end();
  if (status == RSK_RESTORE_METHOD) context->method = saved_method;
  return status;
}

// ---- the interface entry -------------------------------------------------------------

int32_t rsk_iface_call(int slot, dwp_iface_object* iface, dwp_context* context,
                       const uint64_t* in, uint64_t* retval) {
  dwp_comp_ref* ref = iface ? iface->ref : nullptr;
  rsk_class_object* cls = class_of(ref);
  if (!cls || !cls->local_stubs || !cls->local_stubs[slot]) {
    if (retval) *retval = 0;
    return RSK_NO_CALL;
  }
  const void* saved = context->iface_method;
  context->iface_method = iface_desc(cls, 0, slot + 2);
  const int32_t status = call(cls->local_stubs[slot], slot, ref, context, in, retval);
  if (status == 0) context->iface_method = saved;
  return status;
}

// ---- the remote-call stub ----------------------------------------------------------

void rsk_remote_call(int slot, dwp_remote_request* request, dwp_context* context) {
  if (!request) return;
  dwp_call_stats* stats = context->runtime ? context->runtime->stats : nullptr;
  const double start = qkzdttme();
  if (stats) {
    std::atomic_ref<double>(stats->last_call).store(start, std::memory_order_relaxed);
    qkAtomicAdd(&stats->calls, 1);
  }
  dwp_comp_ref* ref = request->ref;
  rsk_class_object* cls = class_of(ref);
  const call_shape s = shape_of(slot);
  uint64_t* retval = s.retval ? reinterpret_cast<uint64_t*>(request->cells[s.cells]) : nullptr;

  int32_t status;
  if (!cls || !cls->local_stubs || !cls->local_stubs[slot]) {
    if (retval) *retval = 0;
    status = RSK_NO_CALL;
  } else {
    qkAtomicAdd(&ref->count, 1);  // the reference lives through the call
    context->iface_method = iface_desc(cls, request->iface, request->method);
    status = call(cls->local_stubs[slot], slot, ref, context, request->cells, retval);
    if (slot >= RSK_FIRST_INTERFACE && slot <= RSK_LAST_INTERFACE && status == 0 && retval)
      hand_off(request, context, retval);
    rsk_drop_ref(context, ref);
  }
  request->status = status;
  if (stats) add_time(stats, start);
}
