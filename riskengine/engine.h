// Records of the risk engine module, which loads this module at run time and
// hands its own records to the functions exported here.  Each record is
// declared only as far as these functions read it; the rest of its layout is
// the engine's.
#pragma once

#include <cstdint>

#include "zok/abi.h"

// ---- analysis records ---------------------------------------------------------------
// What the analysis-kind predicates read: the analysis, its output variables,
// the run context and its cross-classification.

struct engine_analysis {
  int32_t kind;             //  0 the analysis kind
  int32_t variant;          //  4 read for kind 13
  int32_t sim_variant;      //  8 read for kind 17
  int32_t category_count1;  // 12 the two counts number_of_categories adds
  int32_t category_count2;  // 16
};
ZOK_OFFSET(engine_analysis, variant, 4);
ZOK_OFFSET(engine_analysis, sim_variant, 8);
ZOK_OFFSET(engine_analysis, category_count1, 12);
ZOK_OFFSET(engine_analysis, category_count2, 16);

struct engine_outvar {
  uint32_t type;   //  0 the variable's type code
  char name[32];   //  4 blank-padded, case kept
};
ZOK_OFFSET(engine_outvar, name, 4);

// The two records whose counts make up the number of output variables: the
// analysis's own (an 8-bit count) and the further ones (a 32-bit count).
struct engine_outvar_set {
  uint8_t count;
};
struct engine_outvar_extra {
  int32_t count;
};

struct engine_crossclass {
  int16_t count;  // 0 cross-classification variables
};

struct engine_run_context {
  engine_crossclass* crossclass;  // 0 null when the run has none
};

extern "C" {

// 1 or 0; 0 for a null record.
ZOK_EXPORT int32_t is_sensitivity(const engine_analysis* analysis);
ZOK_EXPORT int32_t is_scenario(const engine_analysis* analysis);
ZOK_EXPORT int32_t is_mtm(const engine_analysis* analysis);
ZOK_EXPORT int32_t is_montecarlo_based_simulation(const engine_analysis* analysis);
ZOK_EXPORT int32_t is_scenario_based_simulation(const engine_analysis* analysis);
ZOK_EXPORT int32_t is_simulation(const engine_analysis* analysis);
// The two category counts plus 1 for a simulation or a Delta-Normal
// analysis, else (and for a null record) 0.
ZOK_EXPORT int32_t number_of_categories(const engine_analysis* analysis);
// The sum of the two counts; a null record counts 0.
ZOK_EXPORT int32_t number_of_outvars(const engine_outvar_set* own, const engine_outvar_extra* extra);
// The first argument is not read.
ZOK_EXPORT int32_t is_exposure_type_variable(const void* unused, const engine_outvar* variable);
ZOK_EXPORT int32_t is_loss_type_variable(const void* unused, const engine_outvar* variable);
ZOK_EXPORT int32_t using_a_crossclass(const engine_run_context* context);
ZOK_EXPORT int32_t is_readobj_stmt(int32_t statement);

}  // extern "C"

// ---- end of analysis records --------------------------------------------------------
