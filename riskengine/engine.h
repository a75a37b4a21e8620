// Records of the risk engine that loads this module, as the components here
// read them.  The engine itself is outside this module; these layouts are
// the interface between the two, and a test builds them by hand.
#pragma once

#include <cstdint>

#include "riskengine/shash.h"  // varstring
#include "zok/abi.h"

// ==== engine record and objects ===========================================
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

// ==== end of engine record and objects =====================================
