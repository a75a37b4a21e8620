// Calls into the risk engine's installable appendages by vector and slot.
#include "riskengine/appendage.h"

#include "zok/module.h"

namespace {

// The service at the slot of the vector, or null.
template <class F>
F service(int32_t vector, int slot) {
  // The vector's slot table is looked up on every call and nothing is cached; a missing table, a
  // null slot array or a slot outside 0..count-1 yields null, so with count 6, slot 6 falls back
  // just like slot -1.
  const zok_service_table* t = zok_service_vector(vector);
  if (!t || !t->slots || slot < 0 || slot >= t->count) return nullptr;
  // The slot's pointer is cast to the caller's function type unchecked, so each wrapper's F must
  // match what is installed at that slot.
  return reinterpret_cast<F>(t->slots[slot]);
}

// The fallback status for every int32_t wrapper except tmxtype.
constexpr auto kNoService = static_cast<int32_t>(WI_NO_SERVICE);

}  // namespace

int32_t tmxtype(void* engine, int32_t init, int32_t prob, int32_t thresh, int32_t dynamic, int32_t gen) {
  auto f = service<tmxtype_fn>(TMX_VECTOR, TMX_SLOT_TYPE);
  // Unlike the other int32_t wrappers, an absent service here answers type code 0 rather than
  // kNoService.
  return f ? f(engine, init, prob, thresh, dynamic, gen) : 0;
}

transmat_object* tmxinit(void* engine, void* reserved, const transmat_options* options) {
  auto f = service<tmxinit_fn>(TMX_VECTOR, TMX_SLOT_INIT);
  return f ? f(engine, reserved, options) : nullptr;
}

int32_t tmxload(void* engine, void* reserved, transmat_object* object) {
  auto f = service<tmxload_fn>(TMX_VECTOR, TMX_SLOT_LOAD);
  return f ? f(engine, reserved, object) : kNoService;
}

int32_t tmxsetup(void* engine, transmat_object* object) {
  auto f = service<tmxsetup_fn>(TMX_VECTOR, TMX_SLOT_SETUP);
  return f ? f(engine, object) : kNoService;
}

int32_t tmxtransform(void* engine, void* reserved, transmat_object* object, const double* horizons,
                     int32_t count) {
  auto f = service<tmxtransform_fn>(TMX_VECTOR, TMX_SLOT_TRANSFORM);
  // The horizons array and count pass through unexamined; any bounds rule on them is the service's
  // own.
  return f ? f(engine, reserved, object, horizons, count) : kNoService;
}

int32_t tmxprint(void* engine, transmat_object* object, int32_t where) {
  auto f = service<tmxprint_fn>(TMX_VECTOR, TMX_SLOT_PRINT);
  return f ? f(engine, object, where) : kNoService;
}

cmp_instance* cmpfint(cmp_request* request, void* option1, void* option2, void* option3) {
  auto f = service<cmpfint_fn>(CMP_VECTOR, CMP_SLOT_FINT);
  return f ? f(request, option1, option2, option3) : nullptr;
}

int32_t cmpfncg(cmp_instance* instance, void* option1, void* option2) {
  auto f = service<cmpfncg_fn>(CMP_VECTOR, CMP_SLOT_FNCG);
  return f ? f(instance, option1, option2) : kNoService;
}

int32_t cmppurg(cmp_instance* instance, void* option) {
  auto f = service<cmppurg_fn>(CMP_VECTOR, CMP_SLOT_PURG);
  return f ? f(instance, option) : kNoService;
}

int32_t cmpinst(const char* name, int32_t argc, const cmp_argdesc* args, const cmp_argdesc* result, void* engine,
                cmp_routine_fn init, cmp_routine_fn run, uint32_t options, int32_t caller_option) {
  auto f = service<cmpinst_fn>(CMP_VECTOR, CMP_SLOT_INST);
  return f ? f(name, argc, args, result, engine, init, run, options, caller_option) : kNoService;
}

void cmppdva(cmp_call* call, double value) {
  // Having no result, this call silently does nothing when the slot is empty.
  if (auto f = service<cmppdva_fn>(CMP_VECTOR, CMP_SLOT_PDVA)) f(call, value);
}
