// Calls into a class as a client makes them: through the interface method
// table with an interface object, through the local-stub table with a
// component reference, and the remote-call layer with a request.
//
// The tables hold functions of many types; each is called through a pointer
// of exactly its type, made from the method's description: the object, the
// context, one 8-byte cell per in-argument and, when the method has a
// retval, the address of the result's cell.
#include <cstddef>
#include <utility>

#include "dwp/internal.h"
#include "zok/dwp.h"

namespace {

constexpr int32_t kMaxIn = DWP_REMOTE_CELLS - 1;

template <size_t>
using cell = uint64_t;

template <class Object, size_t... I>
int32_t call_cells(dwp_fn fn, Object* object, dwp_context* context, const uint64_t* in,
                   uint64_t* retval, bool has_retval, std::index_sequence<I...>) {
  if (has_retval)
    return reinterpret_cast<int32_t (*)(Object*, dwp_context*, cell<I>..., uint64_t*)>(fn)(
        object, context, in[I]..., retval);
  return reinterpret_cast<int32_t (*)(Object*, dwp_context*, cell<I>...)>(fn)(object, context,
                                                                             in[I]...);
}

template <class Object, size_t N = 0>
int32_t call(dwp_fn fn, Object* object, dwp_context* context, const uint64_t* in, int32_t count,
             uint64_t* retval, bool has_retval) {
  if constexpr (N <= static_cast<size_t>(kMaxIn)) {
    if (count == static_cast<int32_t>(N))
      return call_cells(fn, object, context, in, retval, has_retval, std::make_index_sequence<N>{});
    return call<Object, N + 1>(fn, object, context, in, count, retval, has_retval);
  } else {
    return static_cast<int32_t>(QK_INVALID);
  }
}

// The class object of a live reference and its class entry: 0, or why not.
int32_t class_of(dwp_comp_ref* ref, const dwp_class_object_head** head,
                 const dwp_class_entry** entry) {
  if (!zok::dwp::live_ref(ref) || !ref->class_object) return static_cast<int32_t>(DWP_NOT_LIVE);
  *head = static_cast<const dwp_class_object_head*>(ref->class_object);
  *entry = (*head)->class_entry;
  return *entry ? 0 : static_cast<int32_t>(DWP_NO_METADATA);
}

const dwp_iface_desc* first_iface(const dwp_class_entry* entry) {
  return entry->ifaces && entry->iface_count > 0 ? &entry->ifaces[0] : nullptr;
}

bool fits(const dwp_method_desc& desc, const uint64_t* in, int32_t count) {
  return count == desc.arg_count && count <= kMaxIn && (count == 0 || in);
}

}  // namespace

int32_t zok_dwp_iface_call(dwp_iface_object* iface, dwp_context* context, int32_t slot,
                           const uint64_t* in, int32_t count, uint64_t* retval) {
  if (!zok::dwp::live_iface(iface)) return static_cast<int32_t>(DWP_NOT_LIVE);
  const dwp_class_object_head* head = nullptr;
  const dwp_class_entry* entry = nullptr;
  if (const int32_t rc = class_of(iface->ref, &head, &entry); rc != 0) return rc;
  const dwp_iface_desc* d = first_iface(entry);
  const auto invalid = static_cast<int32_t>(QK_INVALID);
  if (!d || !context || slot < 1 || slot + 2 >= d->method_count || !head->ifaces) return invalid;
  const dwp_method_desc& desc = d->methods[slot + 2];
  const dwp_fn fn = head->ifaces[0].methods ? head->ifaces[0].methods[slot + 1] : nullptr;
  if (!fn || !fits(desc, in, count)) return invalid;
  return call(fn, iface, context, in, count, retval, desc.retval != 0);
}

int32_t zok_dwp_local_call(dwp_comp_ref* ref, dwp_context* context, int32_t slot,
                           const uint64_t* in, int32_t count, uint64_t* retval) {
  const dwp_class_object_head* head = nullptr;
  const dwp_class_entry* entry = nullptr;
  if (const int32_t rc = class_of(ref, &head, &entry); rc != 0) return rc;
  const auto invalid = static_cast<int32_t>(QK_INVALID);
  if (!context || slot < 0 || slot + 3 >= entry->method_count || !head->local_stubs) return invalid;
  const dwp_method_desc& desc = entry->methods[slot + 3];
  const dwp_fn fn = head->local_stubs[slot];
  if (!fn || !fits(desc, in, count)) return invalid;
  return call(fn, ref, context, in, count, retval, desc.retval != 0);
}

int32_t zok_dwp_remote_call(dwp_remote_request* request, dwp_context* context) {
  if (!request || !context) return static_cast<int32_t>(QK_INVALID);
  const dwp_class_object_head* head = nullptr;
  const dwp_class_entry* entry = nullptr;
  if (const int32_t rc = class_of(request->ref, &head, &entry); rc != 0) return rc;
  const dwp_iface_desc* d = first_iface(entry);
  if (!d || request->iface != 0 || request->method >= d->method_count || !head->remote_stubs)
    return static_cast<int32_t>(QK_INVALID);
  const auto stub = reinterpret_cast<dwp_remote_stub_fn>(head->remote_stubs[request->method]);
  if (!stub) return static_cast<int32_t>(QK_INVALID);
  stub(request, context);
  return 0;
}
