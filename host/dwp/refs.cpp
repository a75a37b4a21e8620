// The context's operations on instances: component references, their
// destruction through the class's destructor, interface objects, the count
// of instances, the argument formatter of call traces and the status setter.
//
// Component references and interface objects come from arenas whose
// addresses are never reused, so every operation can refuse a pointer to one
// that was freed already instead of freeing it twice.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "arena.h"
#include "dwp/internal.h"
#include "zok/dwp.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace zok::dwp {

namespace {

retired_arena<dwp_comp_ref>& refs() {
  static auto* a = new retired_arena<dwp_comp_ref>;  // never destroyed: modules may outlive statics
  return *a;
}

retired_arena<dwp_iface_object>& ifaces() {
  static auto* a = new retired_arena<dwp_iface_object>;
  return *a;
}

std::atomic<int64_t> instance_count{0};

// Takes a fresh reference from the arena with a count of 1 and the given class object. *out is
// written before the check, so on DWP_NO_MEMORY the caller gets null back.
int32_t create_ref(dwp_context*, void* class_object, dwp_comp_ref** out) {
  if (!out) return static_cast<int32_t>(QK_INVALID);
  dwp_comp_ref* ref = refs().take();
  *out = ref;
  if (!ref) return static_cast<int32_t>(DWP_NO_MEMORY);
  ref->class_object = class_object;
  ref->count = 1;
  return 0;
}

// The liveness check comes before vtsfree, so a pointer that was already given back never has its
// task frame freed a second time. give_back makes the final refusal if the pointer is not live.
int32_t free_ref(dwp_context*, dwp_comp_ref* ref) {
  if (!live_ref(ref)) return static_cast<int32_t>(DWP_NOT_LIVE);
  vtsfree(&ref->task);  // its task frame goes back to the host's list
  return refs().give_back(ref) ? 0 : static_cast<int32_t>(DWP_NOT_LIVE);
}

// The trailing int argument is ignored.
int32_t destroy(dwp_context* context, dwp_comp_ref* ref, dwp_destructor_fn destructor, int32_t) {
  if (!live_ref(ref)) return static_cast<int32_t>(DWP_NOT_LIVE);
  if (!destructor) return static_cast<int32_t>(QK_INVALID);
  // ref->comp is cleared before the destructor runs, so a second destroy of the same reference
  // finds null and returns 0 without calling the destructor again.
  void* comp = ref->comp;
  ref->comp = nullptr;
  return comp ? destructor(comp, context) : 0;
}

int32_t free_iface(dwp_context*, dwp_iface_object* iface) {
  return ifaces().give_back(iface) ? 0 : static_cast<int32_t>(DWP_NOT_LIVE);
}

// Adds n to the count and returns the new total; a negative n lowers it. For example, a count of 4
// and n = -1 returns 3.
int64_t instances(dwp_context*, int64_t n) {
  return instance_count.fetch_add(n, std::memory_order_acq_rel) + n;
}

// Appends an 8-bit text as 4-byte characters.
void widen(std::u32string& out, const char* text) {
  // Each byte becomes one character from 0 to 255, read as unsigned so bytes above 127 do not turn
  // negative.
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
}

int32_t format_arg(dwp_context*, const dwp_arg_desc* arg, uint64_t value, char32_t* out,
                   int64_t capacity, int64_t* length) {
  // Every outcome leaves *length defined: 0 on an argument error, otherwise the full length of the
  // text even when it does not fit. With capacity 0 and a null out, the call serves as a length
  // query and returns QK_NO_ROOM.
  if (length) *length = 0;
  if (!arg || !length || capacity < 0 || (capacity > 0 && !out))
    return static_cast<int32_t>(QK_INVALID);
  std::u32string text;
  char buf[48];
  switch (arg->kind) {
    case DWP_ARG_TEXT:
      // For a text argument, the value is the address of a NUL-terminated 4-byte string. A null
      // address is shown as (null), without quotes.
      if (const auto* s = reinterpret_cast<const char32_t*>(value)) {
        text = U"\"";
        text += s;
        text += U"\"";
      } else {
        text = U"(null)";
      }
      break;
    case DWP_ARG_INTEGER:
      std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(value));
      widen(text, buf);
      break;
    case DWP_ARG_OBJECT:
      std::snprintf(buf, sizeof buf, "{%p}", reinterpret_cast<void*>(value));
      widen(text, buf);
      break;
    default:
      return static_cast<int32_t>(QK_INVALID);
  }
  const auto n = static_cast<int64_t>(text.size());
  *length = n;
  // The NUL needs room too. An integer 42 formats as "42" with n = 2, so it needs a capacity of at
  // least 3.
  if (n + 1 > capacity) return static_cast<int32_t>(QK_NO_ROOM);
  std::memcpy(out, text.data(), static_cast<size_t>(n) * sizeof(char32_t));
  out[n] = U'\0';
  return 0;
}

int32_t set_status(dwp_context* context, int32_t status) {
  if (!context) return static_cast<int32_t>(QK_INVALID);
  context->status = status;
  // Any earlier error information is released before new information is made, so a context holds
  // at most one.
  free_error_info(context);
  host_pool* pool = runtime_pool();
  auto* info = pool ? static_cast<dwp_error_info*>(pool->alloc(pool, sizeof(dwp_error_info), HOST_POOL_ZERO))
                    : nullptr;
  // When the pool is missing or full, the status word is still set but error_info stays null, and
  // the call returns DWP_NO_MEMORY instead of the status.
  if (!info) return static_cast<int32_t>(DWP_NO_MEMORY);
  info->status = status;
  context->error_info = info;
  return status;
}

}  // namespace

// The entries are positional: their order must match the fields of dwp_context_ops.
const dwp_context_ops context_ops = {load_metadata, create_ref, free_ref,  destroy,
                                     free_iface,    instances,  format_arg};
const dwp_status_ops status_ops = {set_status};

void free_error_info(dwp_context* context) {
  if (!context->error_info) return;
  // The block goes back to the runtime pool with the same size it was allocated with. If there is
  // no pool, only the pointer is cleared.
  if (host_pool* pool = runtime_pool()) pool->release(pool, context->error_info, sizeof(dwp_error_info), 0);
  context->error_info = nullptr;
}

// Returns the pointer typed only while the arena still counts it as live; otherwise it returns
// null.
dwp_comp_ref* live_ref(void* p) { return p && refs().live(p) ? static_cast<dwp_comp_ref*>(p) : nullptr; }

bool live_iface(const void* p) { return p && ifaces().live(p); }

}  // namespace zok::dwp

int64_t zok_dwp_instances(void) { return zok::dwp::instance_count.load(std::memory_order_acquire); }

int64_t zok_dwp_refs_live(void) { return zok::dwp::refs().live_count(); }

int32_t zok_dwp_ref_live(const dwp_comp_ref* ref) {
  return ref && zok::dwp::refs().live(ref) ? 1 : 0;
}

dwp_iface_object* zok_dwp_iface_new(dwp_comp_ref* ref) {
  dwp_iface_object* iface = zok::dwp::ifaces().take();
  if (iface) {
    iface->count = 1;
    iface->ref = ref;
  }
  return iface;
}

int64_t zok_dwp_ifaces_live(void) { return zok::dwp::ifaces().live_count(); }
