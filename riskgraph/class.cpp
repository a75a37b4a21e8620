// The results graph class: its table of method handlers and the handlers.
#include "riskgraph/class.h"

#include <cstdarg>
#include <cstring>

#include "riskgraph/commands.h"
#include "riskgraph/frames.h"
#include "riskgraph/open.h"
#include "riskgraph/state.h"
#include "runtime/messages.h"
#include "runtime/pools.h"
#include "runtime/startup.h"
#include "runtime/varstring.h"
#include "zok/log.h"

namespace {

constexpr int kTableFlags = 8196;
constexpr int kRecordFlags = 12294;  // zero-filled
constexpr int kRiskGroup = 667;
constexpr int kNoTable = 52;
constexpr int kNoMemory = 103;
constexpr uint32_t kParentFlags = 0x385e;

host_pool* pool() { return v_global_gcb_anchor->pool; }

void status(host_method_call* call, double code) { pscpsnd(&call->status->number, code); }

void status_text(host_method_call* call, const char* text) {
  pscpscd(&call->status->text, text, static_cast<int32_t>(std::strlen(text)));
}

// The object's frame, unless the instance or its object says not to use it.
host_frame* usable_frame(const host_instance* instance) {
  if (!instance || !instance->object) return nullptr;
  if ((instance->flags & HOST_INSTANCE_NO_FRAME) || (instance->object->flags & HOST_OBJECT_NO_FRAME))
    return nullptr;
  return instance->object->frame;
}

// Passes init or term on to the parent class, with the call's task context.
int to_parent(host_method_call* call, host_instance* instance, const host_method_desc* method,
              host_list_ctx* ctx) {
  // Works on a copy so the caller's call keeps its own list context; only the copy gets ctx, and
  // only when ctx is non-null and differs from the call's.
  host_method_call copy = *call;
  if (ctx && ctx != call->ct.list_context) copy.ct.list_context = ctx;
  host_class_info* info = call->ct.class_info;
  host_class_info* parent = info ? info->parent : nullptr;
  // Keeps only the kParentFlags bits of the class flags and adds 0x403 when a parent class exists,
  // else 0x401; with no class info at all the flags are just 0x401.
  const uint32_t flags = ((info ? info->flags : 0u) & kParentFlags) | (parent ? 0x403u : 0x401u);
  return posend(instance, 0, parent, 0, method->name, method->length, &copy,
                usable_frame(instance), flags);
}

// The engine state of the call's instance; null after status 1.
rskg_state* self(host_method_call* call, host_instance* instance, const host_method_desc* method) {
  rsog_instance* record = nullptr;
  // A non-zero grfself code, a missing record or a record without engine state all count as no
  // instance and set status 1.
  if (grfself(instance, &record, nullptr, method->name, method->length) != 0 || !record ||
      !record->state) {
    status(call, 1);
    return nullptr;
  }
  return record->state;
}

// Methods without arguments: exactly none may be given.
int no_arguments(host_method_call* call, host_instance* instance) {
  return posargs(call, instance, 0, 0, nullptr);
}

}  // namespace

extern "C" {

int rsofptr(int flag, host_class_record* record, int count, ...) {
  // A zero flag or a null record returns 0 without allocating or touching the record.
  if (flag == 0 || !record) return 0;
  // A count below one fails without setting the record's status.
  if (count < 1) return 1;
  auto* table = static_cast<void**>(
      vmalcp_handler(pool(), static_cast<int64_t>(count) * 8, kTableFlags));
  if (!table) {
    rskmlog(nullptr, kRiskGroup, kNoTable);
    return 1;
  }
  std::memset(table, 0, static_cast<size_t>(count) * 8);
  va_list ap;
  va_start(ap, count);
  // Reads exactly count variadic arguments, each a host_method_fn, so count must equal the number
  // of handlers passed; zokriskg_class passes RSOG_METHODS, twelve, with twelve handlers.
  for (int k = 0; k < count; ++k) table[k] = reinterpret_cast<void*>(va_arg(ap, host_method_fn));
  va_end(ap);
  // The same table is passed as both source and destination of the conversion.
  const int32_t rc = virv2g(table, table, count, v_global_gcb_anchor->task, v_global_pidb_anchor);
  if (rc != 0) {
    xebug("rsofptr: bad return code %li from xyidv2g.", static_cast<long>(rc));
    // On failure the table is freed and the host's return code goes into the record's status, when
    // it has one.
    vmfree_handler(pool(), table, 0, 4);
    if (record->status) *record->status = rc;
    return 1;
  }
  if (record->status) *record->status = 0;
  if (record->methods) {
    record->methods->count = count;
    record->methods->table = reinterpret_cast<host_gate*>(table);
  }
  return 0;
}

int grfself(host_instance* instance, rsog_instance** out, void** second, const char* method,
            int method_length) {
  return rsoself(instance, out, second, method, method_length);
}

int zokriskg_class(int flag, host_class_record* record) {
  // The argument order is the slot order the header lists: init is slot 0 and get list is slot 11.
  return rsofptr(flag, record, RSOG_METHODS, rsogint, rsogtrm, rsogdeb, rsogopn, rsogerr, rsogslr,
                 rsogupd, rsogslt, rsogdpy, rsogdpt, rsogcls, rsoggl);
}

int rsogint(host_method_call* call, host_instance* instance, const host_method_desc* method) {
  // Without an instance or object, init fails before reaching the parent and without marking the
  // object failed.
  if (!instance || !instance->object) return RSOG_INIT_FAILED;
  host_list_ctx* ctx = fmcomgt(call, instance, method);
  // The list context comes from fmcomgt when it gives one, otherwise from the call itself; term
  // picks it the same way.
  if (!ctx) ctx = call->ct.list_context;
  // The parent class is initialised first; the record is only built when the parent returns 0.
  if (to_parent(call, instance, method, ctx) == 0) {
    auto* record =
        static_cast<rsog_instance*>(vmalcp_handler(pool(), sizeof(rsog_instance), kRecordFlags));
    if (!record) {
      instance->object->flags |= HOST_OBJECT_FAILED;
      xpmlog(598, kNoMemory);
      return RSOG_INIT_NO_MEMORY;
    }
    // Only a successful build stores the record in the object's class slot; every other path
    // leaves the slot as it was.
    if (rskgint(ctx, record) == 0) {
      instance->object->class_slot = record;
      return 0;
    }
    // What the failed build made goes with the record.
    rskgtrm(ctx, record->state);
    vmfree_handler(pool(), record, 0, 4);
  }
  // Reached both when the parent's init fails and when the engine build fails; either way the
  // object is marked failed.
  instance->object->flags |= HOST_OBJECT_FAILED;
  return RSOG_INIT_FAILED;
}

int rsogtrm(host_method_call* call, host_instance* instance, const host_method_desc* method) {
  host_list_ctx* ctx = fmcomgt(call, instance, method);
  if (!ctx) ctx = call->ct.list_context;
  // Arguments are checked before anything is released, so a term given arguments returns the
  // fetcher's code and leaves the record in place.
  if (int rc = no_arguments(call, instance)) return rc;
  rsog_instance* record = nullptr;
  if (grfself(instance, &record, nullptr, method->name, method->length) != 0 || !record) {
    status(call, 1);
    return 1;
  }
  // The engine state is ended, the record's pointers cleared and the record freed, and the class
  // slot is emptied, all before the parent's term runs.
  rskgtrm(ctx, record->state);
  record->state = nullptr;
  record->second = nullptr;
  vmfree_handler(pool(), record, 0, 4);
  instance->object->class_slot = nullptr;
  return to_parent(call, instance, method, ctx);
}

int rsogdeb(host_method_call* call, host_instance* instance, const host_method_desc* method) {
  if (int rc = no_arguments(call, instance)) return rc;
  rskg_state* s = self(call, instance, method);
  if (!s) return 1;
  // Any non-zero debug value becomes 0, and 0 becomes 1.
  s->debug = s->debug == 0 ? 1 : 0;
  xpslog("NOTE: debugging flag is now %s.", s->debug ? "ON" : "OFF");
  return 0;
}

int rsogopn(host_method_call* call, host_instance* instance, const host_method_desc* method) {
  const char* name = nullptr;
  const char* label = nullptr;
  int32_t name_length = 0, label_length = 0;
  // Four arguments: a number and a text that are not read, then the data set name and the window
  // label.
  if (int rc = posargs(call, instance, 4, 4, nullptr, HOST_ARG_NUMBER, nullptr, nullptr,
                       HOST_ARG_TEXT, nullptr, nullptr, HOST_ARG_TEXT, &name, &name_length,
                       HOST_ARG_TEXT, &label, &label_length))
    return rc;
  rskg_state* s = self(call, instance, method);
  if (!s) return 1;
  char text[RSKG_OPEN_TEXT] = "";
  int32_t text_length = 0;
  // The object id the open works with comes from the call's status block, not from the arguments.
  const int64_t object_id = static_cast<int64_t>(call->status->object_id);
  if (rskg_open_dataset(call->ct.list_context, object_id, s, name, name_length, label, label_length,
                        text, &text_length) == 0) {
    status(call, 0);
  } else {
    status(call, 1);
    pscpscd(&call->status->text, text, text_length);
  }
  // Returns 0 either way; an open that fails is reported only through status 1 and the failure
  // text.
  return 0;
}

// The error slot does nothing and always returns -1.
int rsogerr(host_method_call*, host_instance*, const host_method_desc*) { return -1; }

int rsogslr(host_method_call* call, host_instance* instance, const host_method_desc* method) {
  double share = 0;
  // The third argument, the only one kept, is the share passed to the selector.
  if (int rc = posargs(call, instance, 3, 3, nullptr, HOST_ARG_NUMBER, nullptr, nullptr,
                       HOST_ARG_TEXT, nullptr, nullptr, HOST_ARG_NUMBER, &share, nullptr))
    return rc;
  rskg_state* s = self(call, instance, method);
  if (!s) return 1;
  if (rskgslr(call->ct.list_context, call->ct.task, s, share) == 0) {
    status(call, 0);
  } else {
    status(call, 1);
    status_text(call, "Error: cannot open selector.");
  }
  return 0;
}

int rsogupd(host_method_call* call, host_instance* instance, const host_method_desc* method) {
  const char* command = nullptr;
  int32_t command_length = 0, number = 0, value = 0;
  if (int rc = posargs(call, instance, 5, 5, nullptr, HOST_ARG_NUMBER, nullptr, nullptr,
                       HOST_ARG_TEXT, nullptr, nullptr, HOST_ARG_TEXT, &command, &command_length,
                       HOST_ARG_INTEGER, &number, nullptr, HOST_ARG_INTEGER, &value, nullptr))
    return rc;
  rskg_state* s = self(call, instance, method);
  if (!s) return 1;
  char buffer[RSOG_TEXT_MAX];
  // A 200-character varstring over the stack buffer, starting empty; rskgupd writes its note into
  // it.
  varstring msg{RSOG_TEXT_MAX, 0, 0, buffer};
  const int rc = rskgupd(call->ct.list_context, call->ct.task, s, command, command_length, number,
                         value, &msg);
  // rskgupd's code becomes the status number unchanged, so a command that did nothing shows
  // RSKG_NOT_DONE rather than 1.
  status(call, rc);
  // A negative note length is sent as an empty text.
  pscpscd(&call->status->text, buffer, msg.length > 0 ? msg.length : 0);
  return 0;
}

int rsogslt(host_method_call* call, host_instance* instance, const host_method_desc* method) {
  if (int rc = no_arguments(call, instance)) return rc;
  rskg_state* s = self(call, instance, method);
  if (!s) return 1;
  rskgslt(call->ct.list_context, call->ct.task, s);
  return 0;
}

int rsogdpy(host_method_call* call, host_instance* instance, const host_method_desc* method) {
  int32_t count = 0;
  host_instance* frame_object = nullptr;
  // Two or three arguments; count receives how many were given, and the third, when present, is an
  // object.
  if (int rc = posargs(call, instance, 2, 3, &count, HOST_ARG_NUMBER, nullptr, nullptr,
                       HOST_ARG_TEXT, nullptr, nullptr, HOST_ARG_OBJECT, &frame_object, nullptr))
    return rc;
  rskg_state* s = self(call, instance, method);
  if (!s) return 1;
  host_task* parent = call->ct.task;
  // With a third argument whose frame is usable, the display's parent task is that frame's task;
  // otherwise the call's own task is kept.
  if (count == 3) {
    const host_frame* frame = usable_frame(frame_object);
    if (frame) parent = frame->task;
  }
  if (rskgdpy(call->ct.list_context, parent, s) == 0) {
    status(call, 0);
  } else {
    status(call, 1);
    status_text(call, "Error: cannot open graphic display.");
  }
  return 0;
}

int rsogdpt(host_method_call* call, host_instance* instance, const host_method_desc* method) {
  if (int rc = no_arguments(call, instance)) return rc;
  rskg_state* s = self(call, instance, method);
  if (!s) return 1;
  rskgdpt(call->ct.list_context, call->ct.task, s);
  return 0;
}

int rsogcls(host_method_call* call, host_instance* instance, const host_method_desc* method) {
  if (int rc = no_arguments(call, instance)) return rc;
  rskg_state* s = self(call, instance, method);
  if (!s) return 1;
  rskgcls(call->ct.list_context, s);
  return 0;
}

int rsoggl(host_method_call* call, host_instance* instance, const host_method_desc* method) {
  // The single number argument is required but not read.
  if (int rc = posargs(call, instance, 1, 1, nullptr, HOST_ARG_NUMBER, nullptr, nullptr)) return rc;
  rskg_state* s = self(call, instance, method);
  if (!s) return 1;
  int64_t id = 0;
  rskggl(call->ct.list_context, s, &id);
  // The list tree id is returned as a double, the method's numeric result.
  posretd(call, HOST_RESULT_NUMBER, 0, static_cast<double>(id));
  return 0;
}

}  // extern "C"
