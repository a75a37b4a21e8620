// Predicates the risk engine asks about its own records: which kind of
// analysis a record describes, which output variables measure exposure or
// loss, whether a run is cross-classified, and which statements read objects.
//
// An analysis of kind 13 carries its actual kind in `variant`, one of kind 17
// its kind of simulation in `sim_variant`:
//
//   predicate                 kinds        kind 13 variants   kind 17 variants
//   sensitivity               2            3
//   scenario                  5            1
//   mark to market            14           0
//   Monte Carlo simulation    6, 7, 15     4, 7               1, 2
//   scenario simulation       8, 9         5, 6               3, 4
#include <cstring>
#include <initializer_list>

#include "riskengine/engine.h"

namespace {

constexpr int32_t kVariantKind = 13;
constexpr int32_t kSimulationKind = 17;
constexpr int32_t kDeltaNormal = 10;
constexpr uint32_t kExposureType = 3;
constexpr uint32_t kLastLossType = 3;  // type codes 0 .. 3 measure value

bool kind_is(const engine_analysis* a, int32_t kind, int32_t variant) {
  return a->kind == kind || (a->kind == kVariantKind && a->variant == variant);
}

bool one_of(int32_t value, std::initializer_list<int32_t> set) {
  for (int32_t v : set)
    if (v == value) return true;
  return false;
}

// Names of exposure-type variables, blank-padded to the name field.
constexpr const char* kExposureNames[] = {"Exposure", "MacaulayDur", "MacaulayCnvx", "ModifiedDur", "ModifiedCnvx"};

bool padded_equal(const char (&field)[32], const char* name) {
  const size_t n = std::strlen(name);
  if (std::memcmp(field, name, n) != 0) return false;
  for (size_t i = n; i < sizeof field; ++i)
    if (field[i] != ' ') return false;
  return true;
}

}  // namespace

int32_t is_sensitivity(const engine_analysis* a) { return a && kind_is(a, 2, 3) ? 1 : 0; }

int32_t is_scenario(const engine_analysis* a) { return a && kind_is(a, 5, 1) ? 1 : 0; }

int32_t is_mtm(const engine_analysis* a) { return a && kind_is(a, 14, 0) ? 1 : 0; }

int32_t is_montecarlo_based_simulation(const engine_analysis* a) {
  if (!a) return 0;
  return one_of(a->kind, {6, 7, 15}) || (a->kind == kVariantKind && one_of(a->variant, {4, 7})) ||
                 (a->kind == kSimulationKind && one_of(a->sim_variant, {1, 2}))
             ? 1
             : 0;
}

int32_t is_scenario_based_simulation(const engine_analysis* a) {
  if (!a) return 0;
  return one_of(a->kind, {8, 9}) || (a->kind == kVariantKind && one_of(a->variant, {5, 6})) ||
                 (a->kind == kSimulationKind && one_of(a->sim_variant, {3, 4}))
             ? 1
             : 0;
}

int32_t is_simulation(const engine_analysis* a) {
  return is_montecarlo_based_simulation(a) || is_scenario_based_simulation(a) ? 1 : 0;
}

int32_t number_of_categories(const engine_analysis* a) {
  if (!a || !(is_simulation(a) || a->kind == kDeltaNormal)) return 0;
  // Added in 64 bits, so that counts at the ends of the range wrap rather
  // than overflow.
  return static_cast<int32_t>(int64_t{a->category_count1} + a->category_count2 + 1);
}

int32_t number_of_outvars(const engine_outvar_set* own, const engine_outvar_extra* extra) {
  return static_cast<int32_t>(int64_t{own ? own->count : 0} + (extra ? extra->count : 0));
}

int32_t is_exposure_type_variable(const void*, const engine_outvar* v) {
  if (!v) return 0;
  if (v->type == kExposureType) return 1;
  for (const char* name : kExposureNames)
    if (padded_equal(v->name, name)) return 1;
  return 0;
}

int32_t is_loss_type_variable(const void* unused, const engine_outvar* v) {
  return v && v->type <= kLastLossType && !is_exposure_type_variable(unused, v) ? 1 : 0;
}

int32_t using_a_crossclass(const engine_run_context* c) {
  return c && c->crossclass && c->crossclass->count > 0 ? 1 : 0;
}

int32_t is_readobj_stmt(int32_t statement) { return statement >= 39 && statement <= 43 ? 1 : 0; }
