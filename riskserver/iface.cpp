// The interface "Risk", made from the method list: per method the
// implementation, the local stub, the interface entry and the remote-call
// stub (SetParent has neither of the last two), the interface's and the
// remote side's AddRef and Release, the tables the class data takes them
// from, and the implementations that no table names.
//
// Every in-argument is one 8-byte cell (a text is the address of its 4-byte
// characters, an integer its value, an object its address); retval is the
// address of the cell the result goes to.  In this system no method is
// available: each implementation answers RSK_NOT_AVAILABLE and does nothing
// else, and the stubs carry the call protocol (iface.h).
#include <cstdarg>

#include "riskserver/atomics.h"
#include "riskserver/class.h"
#include "riskserver/iface.h"
#include "riskserver/methods.h"

// The parameter list and the cells of the in-arguments of a list entry.
#define RSK_EACH(M, ...) __VA_OPT__(RSK_EACH_N(RSK_NARGS(__VA_ARGS__), M, __VA_ARGS__))
#define RSK_EACH_N(n, M, ...) RSK_EACH_N_(n, M, __VA_ARGS__)
#define RSK_EACH_N_(n, M, ...) RSK_EACH_##n(M, __VA_ARGS__)
#define RSK_EACH_1(M, a) M(a)
#define RSK_EACH_2(M, a, b) M(a) M(b)
#define RSK_EACH_3(M, a, b, c) M(a) M(b) M(c)
#define RSK_EACH_4(M, a, b, c, d) M(a) M(b) M(c) M(d)
#define RSK_PARAM(a) uint64_t a,
#define RSK_CELL(a) a,

extern "C" {

// ---- SetParent: an implementation and a local stub only ----------------------

ZOK_EXPORT int32_t rskCompSetParent_impl(rsk_comp*, dwp_context*, uint64_t) { return RSK_NOT_AVAILABLE; }

ZOK_EXPORT int32_t rskV1m0CompLocalStubSetParent(dwp_comp_ref* ref, dwp_context* context,
                                                 uint64_t parent) {
  const uint64_t cells[] = {parent};
  return rsk_local_call(0, ref, context, cells, nullptr);
}

// ---- the methods with a retval -------------------------------------------------

#define RSK_DEFINE(slot, name, ...)                                                          \
  ZOK_EXPORT int32_t rskComp##name##_impl(rsk_comp*, dwp_context*,                           \
                                          RSK_EACH(RSK_PARAM, __VA_ARGS__) uint64_t*) {      \
    return RSK_NOT_AVAILABLE;                                                                \
  }                                                                                          \
  ZOK_EXPORT int32_t rskV1m0CompLocalStub##name(                                             \
      dwp_comp_ref* ref, dwp_context* context, RSK_EACH(RSK_PARAM, __VA_ARGS__) uint64_t* retval) { \
    const uint64_t cells[] = {RSK_EACH(RSK_CELL, __VA_ARGS__) 0};                            \
    return rsk_local_call(slot, ref, context, cells, retval);                                \
  }                                                                                          \
  ZOK_EXPORT int32_t rskV1m0Comp__rskV1m0IfaceDWP##name(                                     \
      dwp_iface_object* iface, dwp_context* context, RSK_EACH(RSK_PARAM, __VA_ARGS__)        \
      uint64_t* retval) {                                                                    \
    const uint64_t cells[] = {RSK_EACH(RSK_CELL, __VA_ARGS__) 0};                            \
    return rsk_iface_call(slot, iface, context, cells, retval);                              \
  }                                                                                          \
  ZOK_EXPORT void rskV1m0CompPEStub##name(dwp_remote_request* request, dwp_context* context) { \
    rsk_remote_call(slot, request, context);                                                 \
  }
RSK_RETVAL_METHODS(RSK_DEFINE)
#undef RSK_DEFINE

// ---- AddRef and Release -----------------------------------------------------------

ZOK_EXPORT int32_t rskV1m0Comp__rskV1m0IfaceDWPAddRef(dwp_iface_object* iface, dwp_context*,
                                                      int32_t* count) {
  if (!iface) return RSK_NO_CALL;
  const int64_t n = qkAtomicAdd(&iface->count, 1);
  if (count) *count = static_cast<int32_t>(n);
  return 0;
}

ZOK_EXPORT int32_t rskV1m0Comp__rskV1m0IfaceDWPRelease(dwp_iface_object* iface,
                                                       dwp_context* context, int32_t* count) {
  if (!iface) return RSK_NO_CALL;
  const int64_t n = qkAtomicAdd(&iface->count, -1);
  if (count) *count = static_cast<int32_t>(n);
  return n == 0 ? context->ops->free_iface(context, iface) : 0;
}

// The first cell holds the address for the new count, or 0.
ZOK_EXPORT void rskV1m0CompPEStubAddRef(dwp_remote_request* request, dwp_context*) {
  if (!request) return;
  if (!request->ref) {
    request->status = RSK_NO_CALL;
    return;
  }
  const int64_t n = qkAtomicAdd(&request->ref->count, 1);
  if (auto* count = reinterpret_cast<int32_t*>(request->cells[0])) *count = static_cast<int32_t>(n);
  request->status = 0;
}

ZOK_EXPORT void rskV1m0CompPEStubRelease(dwp_remote_request* request, dwp_context* context) {
  if (!request) return;
  dwp_comp_ref* ref = request->ref;
  if (!ref) {
    request->status = RSK_NO_CALL;
    return;
  }
  const int64_t n = qkAtomicAdd(&ref->count, -1);
  if (auto* count = reinterpret_cast<int32_t*>(request->cells[0])) *count = static_cast<int32_t>(n);
  request->status = n == 0 ? context->ops->free_ref(context, ref) : 0;
}

// ---- implementations that no table names -------------------------------------------
// Their arguments are not read.

#define RSK_UNBOUND(name) \
  ZOK_EXPORT int32_t rskComp##name##_impl(rsk_comp*, dwp_context*, ...) { return RSK_NOT_AVAILABLE; }
RSK_UNBOUND(GetEnvNameList)
RSK_UNBOUND(GetEnvOptions)
RSK_UNBOUND(GetSearchPaths)
RSK_UNBOUND(SetDebugOptions)
RSK_UNBOUND(SetEnvInfo)
RSK_UNBOUND(SetEnvOptions)
RSK_UNBOUND(SetSearchPaths)
RSK_UNBOUND(SetTdataInfo)
RSK_UNBOUND(GetTdataInfo)
RSK_UNBOUND(SetTsourceInfo)
RSK_UNBOUND(SetFilterInfo)
RSK_UNBOUND(GetRiskFactorList)
RSK_UNBOUND(GetVariablesByGroups)
RSK_UNBOUND(GetGenerators)
RSK_UNBOUND(GetMktDsTypesList)
RSK_UNBOUND(GetReportTypes)
RSK_UNBOUND(GetReportsByTypes)
RSK_UNBOUND(GetVariablesByRoles)
RSK_UNBOUND(GetTransVarsList)
RSK_UNBOUND(SetCrossClassInfo)
RSK_UNBOUND(SetAnalysisInfo)
RSK_UNBOUND(SetInputdsInfo)
RSK_UNBOUND(SetParameterMatrixInfo)
RSK_UNBOUND(SetRunOptions)
RSK_UNBOUND(SetPrsInfo)
RSK_UNBOUND(SetVariable)
RSK_UNBOUND(GetAnalysisType)
RSK_UNBOUND(SetTransStatsInfo)
RSK_UNBOUND(SetTimegridInfo)
RSK_UNBOUND(GetRFCategoriesList)
RSK_UNBOUND(SetRiskreportInfo)
RSK_UNBOUND(SetStaticTraceOptions)
RSK_UNBOUND(SetRunTraceOptions)
RSK_UNBOUND(GetStaticTraceOptions)
RSK_UNBOUND(GetRunTraceOptions)
RSK_UNBOUND(GetErrorModels)
#undef RSK_UNBOUND

}  // extern "C"

// ---- the tables --------------------------------------------------------------------

#define RSK_FN(f) reinterpret_cast<rsk_fn>(f)
#define RSK_IMPL_ENTRY(slot, name, ...) RSK_FN(rskComp##name##_impl),
#define RSK_LOCAL_ENTRY(slot, name, ...) RSK_FN(rskV1m0CompLocalStub##name),
#define RSK_REMOTE_ENTRY(slot, name, ...) RSK_FN(rskV1m0CompPEStub##name),
#define RSK_IFACE_ENTRY(slot, name, ...) RSK_FN(rskV1m0Comp__rskV1m0IfaceDWP##name),

const rsk_fn rsk_impl_table[RSK_METHOD_COUNT] = {RSK_METHODS(RSK_IMPL_ENTRY)};
const rsk_fn rsk_local_stub_table[RSK_METHOD_COUNT] = {RSK_METHODS(RSK_LOCAL_ENTRY)};
const rsk_fn rsk_remote_table[RSK_REMOTE_COUNT] = {
    RSK_FN(rskV1m0CompPEStubAddRef), RSK_FN(rskV1m0CompPEStubRelease), nullptr,
    RSK_RETVAL_METHODS(RSK_REMOTE_ENTRY)};
const rsk_fn rsk_iface_table[RSK_IFACE_COUNT] = {
    RSK_FN(rskV1m0Comp__rskV1m0IfaceDWPAddRef), RSK_FN(rskV1m0Comp__rskV1m0IfaceDWPRelease),
    RSK_RETVAL_METHODS(RSK_IFACE_ENTRY)};

#define RSK_ONE(...) +1
static_assert(0 RSK_RETVAL_METHODS(RSK_ONE) == RSK_METHOD_COUNT - 1,
              "the tables hold every method once");
