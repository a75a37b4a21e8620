// Records of the risk engine module, which loads this module at run time and
// hands its own records to the functions exported here.  Each record is
// declared only as far as these functions read it; the rest of its layout is
// the engine's.
#pragma once

#include <cstdint>

#include "riskengine/shash.h"  // varstring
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

// The run's cross-classification as the predicates read it: the head of the
// record `rsk_crossclass` below declares in full.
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

// ---- engine record and objects -------------------------------------------------------
// The engine's state the aggregation map reads, its named objects, and the
// cross-class values of the analysis being reported.

struct aggrmap_object;

extern "C" {

// A cross-class variable as the engine describes it.
struct rsk_ccvar {
  varstring name;  //  0
  int32_t type;    // 16 1 numeric, 2 character
};
ZOK_OFFSET(rsk_ccvar, name, 0);
ZOK_OFFSET(rsk_ccvar, type, 16);

// One cross-class record of a position: its variable and the length of its
// value in the values buffer (numeric values take 8 bytes at the next
// multiple of 8 whatever the length says).
struct rsk_ccrecord {
  const rsk_ccvar* var;  // 0
  int32_t length;        // 8
};
ZOK_OFFSET(rsk_ccrecord, var, 0);
ZOK_OFFSET(rsk_ccrecord, length, 8);

// The engine's current cross-class object: the variables of the analysis
// being reported and the values of its current cross-class combination.
struct rsk_crossclass {
  int16_t count;                 //  0
  const rsk_ccrecord* records;   //  8 count of them
  const unsigned char* values;   // 16 the values, one after another in record order
};
ZOK_OFFSET(rsk_crossclass, count, 0);
ZOK_OFFSET(rsk_crossclass, records, 8);
ZOK_OFFSET(rsk_crossclass, values, 16);

// An object the engine keeps by name: here the holder of an aggregation map.
struct rsk_engine_object {
  aggrmap_object* map;  //  0 the map slot
  varstring label;      //  8 the label slot (its text is not owned)
};
ZOK_OFFSET(rsk_engine_object, map, 0);
ZOK_OFFSET(rsk_engine_object, label, 8);

// An entry of the engine's table of named objects.
struct rsk_named_object {
  varstring name;               // 0
  rsk_engine_object* object;    // 16
};
ZOK_OFFSET(rsk_named_object, name, 0);
ZOK_OFFSET(rsk_named_object, object, 16);

// Analysis kind of the Delta-Normal analysis, for which aggregation mapping
// is refused.
enum : int32_t { RSK_ANALYSIS_DELTA_NORMAL = 10 };

// The engine record.  Numbers that have no value hold the host missing value.
struct rsk_engine {
  int32_t debug;                      //   0 non-zero: debugging output
  int32_t detail;                     //   4 non-zero: detailed debugging output
  int32_t alias;                      //   8 message alias code (runtime/messages.h)
  int32_t reserved0;                  //  12
  const void* analysis;               //  16 current analysis record: its kind is its first
                                      //     32-bit field; null when none
  uint8_t base;                       //  24 the base (unperturbed) case is being evaluated
  uint8_t reserved1[7];               //  25
  double horizon;                     //  32 current horizon
  double sim_case;                    //  40 current simulation case
  double analysis_number;             //  48 current analysis number
  const rsk_crossclass* crossclass;   //  56 current cross-class object, or null
  const void* result_marker;          //  64 marks the current result set
  uint8_t compile_use;                //  72 code is being compiled for use ...
  char use_kind;                      //  73 ... of this kind ('V', 'R', ...)
  uint8_t reserved2[6];               //  74
  rsk_named_object* objects;          //  80 the named objects (maps), object_count of them
  int32_t object_count;               //  88
  int32_t reserved3;                  //  92
};
ZOK_OFFSET(rsk_engine, debug, 0);
ZOK_OFFSET(rsk_engine, detail, 4);
ZOK_OFFSET(rsk_engine, alias, 8);
ZOK_OFFSET(rsk_engine, analysis, 16);
ZOK_OFFSET(rsk_engine, base, 24);
ZOK_OFFSET(rsk_engine, horizon, 32);
ZOK_OFFSET(rsk_engine, sim_case, 40);
ZOK_OFFSET(rsk_engine, analysis_number, 48);
ZOK_OFFSET(rsk_engine, crossclass, 56);
ZOK_OFFSET(rsk_engine, result_marker, 64);
ZOK_OFFSET(rsk_engine, compile_use, 72);
ZOK_OFFSET(rsk_engine, use_kind, 73);
ZOK_OFFSET(rsk_engine, objects, 80);
ZOK_OFFSET(rsk_engine, object_count, 88);
static_assert(sizeof(rsk_engine) == 96);

}  // extern "C"

// ---- end of engine record and objects ------------------------------------------------
