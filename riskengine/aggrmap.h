// Aggregation maps: reading a result (an attribute of an output variable)
// for a combination of cross-class values the results were not computed
// for, by translating each cross-class value through the rows of a map data
// set (MAPDATA) into the values the results were aggregated under.
//
// A map is defined by name (rskagmd) with its MAPDATA and a result source: a
// result data set, or a result library from which a combined result data set
// is built, or the engine's own cross-class values.  Loading (loadAggrMap)
// opens the results, describes their variables and reads the rows into a
// hash table keyed by (FROM_CCV, FROM_VAL).  A context names an output
// variable and an attribute; positioning (rskagms) applies the rows to the
// cross-class values, finds the one result record with the translated
// values, and getAggrAttr reads the attribute there.
#pragma once

#include <cstdint>

#include "riskengine/cmpdsx.h"
#include "riskengine/engine.h"
#include "riskengine/shash.h"
#include "zok/abi.h"
#include "zok/appendage.h"
#include "zok/pool.h"
#include "zok/qk.h"

struct aggrmap_item;
struct aggrmap_context;

extern "C" {

// Length of a map name kept inside the map (a map without an engine).
inline constexpr int AGGRMAP_NAME_MAX = 32;
// Length of a result library name.
inline constexpr int AGGRMAP_LIBRARY_MAX = 8;

// Types of a result variable.
enum : int32_t { AGGRMAP_NUMERIC = 1, AGGRMAP_CHARACTER = 2 };

// One variable of the results.
struct aggrmap_ccv {
  varstring name;          //  0 its text is owned by the map's load
  int32_t length;          // 16 value length
  int16_t varnum;          // 20 0-based number in the results (or the cross-class list)
  int32_t type;            // 24 AGGRMAP_NUMERIC or AGGRMAP_CHARACTER
  aggrmap_item* item;      // 32 the registered item, or null
  int64_t offset;          // 40 of its slot in the default and current buffers
};
ZOK_OFFSET(aggrmap_ccv, name, 0);
ZOK_OFFSET(aggrmap_ccv, length, 16);
ZOK_OFFSET(aggrmap_ccv, varnum, 20);
ZOK_OFFSET(aggrmap_ccv, type, 24);
ZOK_OFFSET(aggrmap_ccv, item, 32);
ZOK_OFFSET(aggrmap_ccv, offset, 40);

// A registered variable: only these take part in mapping and positioning.
struct aggrmap_item {
  aggrmap_ccv* ccv;     // 0
  uint8_t has_default;  // 8
  uint8_t has_current;  // 9
};
ZOK_OFFSET(aggrmap_item, ccv, 0);
ZOK_OFFSET(aggrmap_item, has_default, 8);
ZOK_OFFSET(aggrmap_item, has_current, 9);

// The key of the row table: the cross-class variable and the value the row
// is found by (its text, or for a numeric target that is not a pass-through
// the 8 bytes of its number).
struct aggrmap_key {
  varstring ccv;
  varstring value;
};

// One MAPDATA record.  Its texts (without trailing blanks) are stored behind
// the record; for a numeric target its FROM_VAL and TO_VAL numbers follow at
// the next multiple of 8.
struct aggrmap_row {
  varstring from_ccv;     //   0
  varstring from_val;     //  16
  varstring to_ccv;       //  32
  varstring to_val;       //  48
  int32_t numbers;        //  64 offset of the two numbers in the row; 0 for a character target
  aggrmap_ccv* target;    //  72 the TO_CCV variable
  aggrmap_row* next;      //  80 the next row of the same key
  uint8_t passthrough;    //  88
  aggrmap_key key;        //  96 the table's key
};
ZOK_OFFSET(aggrmap_row, from_ccv, 0);
ZOK_OFFSET(aggrmap_row, from_val, 16);
ZOK_OFFSET(aggrmap_row, to_ccv, 32);
ZOK_OFFSET(aggrmap_row, to_val, 48);
ZOK_OFFSET(aggrmap_row, numbers, 64);
ZOK_OFFSET(aggrmap_row, target, 72);
ZOK_OFFSET(aggrmap_row, next, 80);
ZOK_OFFSET(aggrmap_row, passthrough, 88);

// A map.  Allocated zero-filled from the host pool the definer gives.
struct aggrmap_object {
  void* link;                        //   0 always null
  varstring name;                    //   8
  char name_text[AGGRMAP_NAME_MAX];  //  24 the name's text
  rsk_engine* engine;                //  56 null in the unit test
  varstring mapdata;                 //  64 texts in blocks of the qk_pool
  varstring result;                  //  80
  varstring library;                 //  96
  shash_table* rows;                 // 112 aggrmap_row by (FROM_CCV, FROM_VAL)
  cmpdsx_handle* results;            // 120 the open result data set
  shash_table* vars;                 // 128 aggrmap_ccv by name, case-blind
  aggrmap_ccv* ccv;                  // 136
  int32_t ccv_count;                 // 144
  uint8_t positioned;                // 148
  int32_t internal;                  // 152 1: the engine's cross-class values are the source
  unsigned char* key;                // 160 the position key
  int32_t key_size;                  // 168
  int32_t* position_numbers;         // 176 1-based, one per item at most and four more
  int32_t outvar_num;                // 184 1-based numbers in the results, 0 = absent
  int32_t horizon_num;               // 188
  int32_t case_num;                  // 192
  int32_t analysis_num;              // 196
  aggrmap_item* items;               // 200
  int32_t item_count;                // 208
  int64_t buffer_size;               // 216
  unsigned char* defaults;           // 224
  unsigned char* current;            // 232
  const unsigned char* last_values;  // 240 the last position's cross-class values
  aggrmap_context* last_context;     // 248 and context
  const rsk_crossclass* loaded_for;  // 256 the engine's cross-class object of the load
  int16_t checkparent;               // 264
  int32_t loaded;                    // 268
  qk_pool* pool;                     // 272 everything but the map itself
  host_pool* host_pool;              // 280 the map's own pool
  int32_t debug;                     // 288 0 off, 1 basic, 2 detailed
  // What the attribute function compares to see whether the position changed.
  unsigned char* last_copy;          // 296 a copy of the last position's values
  int64_t last_copy_size;            // 304 bytes of them
  int64_t last_copy_capacity;        // 312
  const void* result_marker;         // 320 the engine's result marker of the last position
};
ZOK_OFFSET(aggrmap_object, name, 8);
ZOK_OFFSET(aggrmap_object, engine, 56);
ZOK_OFFSET(aggrmap_object, rows, 112);
ZOK_OFFSET(aggrmap_object, debug, 288);

// A context: what one call of the attribute function reads.
struct aggrmap_context {
  aggrmap_object* map;       //  0
  int16_t given_length;      //  8 the output variable as given, without trailing blanks
  char* given;               // 16 NUL-terminated
  int16_t outvar_length;     // 24 normalised: upper case, X[n] as X_n
  char* outvar;              // 32
  int16_t attr_length;       // 40 the attribute, without trailing blanks
  char* attr;                // 48
  uint8_t mtm;               // 56 the attribute is MTM
  uint8_t value;             // 57 the attribute is VALUE
  double horizon;            // 64 last used; missing at first
  double sim_case;           // 72
  double analysis_number;    // 80
  int32_t attr_varnum;       // 88 0-based number of the attribute in the results
};
ZOK_OFFSET(aggrmap_context, map, 0);
ZOK_OFFSET(aggrmap_context, horizon, 64);
ZOK_OFFSET(aggrmap_context, attr_varnum, 88);

// ---- definition, printing, release -------------------------------------------------
// Defines or redefines a map.  label, result and library may be null or
// empty; object: the engine object to hold the map (null: the engine's).
// 0 with *out set, or 1 after a message.
ZOK_EXPORT int32_t rskagmd(rsk_engine* engine, host_pool* pool, qk_pool* qpool, rsk_engine_object** out,
                           const varstring* name, const varstring* label, const varstring* mapdata,
                           const varstring* result, const varstring* library, int16_t checkparent,
                           rsk_engine_object* object);
// Unloads the map and forgets its data names; the map stays defined by name.
ZOK_EXPORT void rskagmc(aggrmap_object* map);
// rskagmc, and the map goes back to its host pool.
ZOK_EXPORT void rskagmf(aggrmap_object* map);
// Prints the definition to the current output.
ZOK_EXPORT void rskagmp(const rsk_engine_object* object, const aggrmap_context* context);
// The engine object of that name, or null.
ZOK_EXPORT rsk_engine_object* rskagmap(rsk_engine* engine, const varstring* name);
// The map of that name, or null after 667/604.
ZOK_EXPORT aggrmap_object* rskagmg(rsk_engine* engine, cmp_instance* instance, const char* name,
                                   int32_t length);

// ---- loading -----------------------------------------------------------------------
// Loads a map that is not loaded; the instance carries the code-submission
// handle.  The map, or null after unloading.
ZOK_EXPORT aggrmap_object* loadAggrMap(aggrmap_object* map, cmp_instance* instance);
// Back to the defined state: everything the load made is released.
ZOK_EXPORT void aggrmap_unload(aggrmap_object* map);

// ---- contexts, positioning, values -------------------------------------------------
ZOK_EXPORT aggrmap_context* aggrmap_allocContext(aggrmap_object* map, const char* outvar, int32_t outvar_length,
                                                 const char* attr, int32_t attr_length);
ZOK_EXPORT void aggrmap_freeContext(aggrmap_context** context);
// Positions the map for the context on n cross-class values; 0 (positioned or
// not: see map->positioned) or a failure code.
ZOK_EXPORT int32_t rskagms(aggrmap_context* context, int32_t n, const rsk_ccrecord* records,
                           const unsigned char* values);
// The attribute at the current position; the host missing value when not positioned.
ZOK_EXPORT double getAggrAttr(aggrmap_context* context);

// ---- the attribute function of the model compiler -----------------------------------
// Registers GET_ATTRIBUTE_VALUE and GET_ATTR_VALUE with the model compiler:
// 0, or the compiler's failure code after 598/3410.
ZOK_EXPORT int32_t install_aggr_attribute(rsk_engine* engine, int32_t option);
// The compile-time routine (once per call) and the run-time routine (each
// evaluation) of the function.
ZOK_EXPORT int32_t init_aggr_attribute(void* engine, cmp_call* call);
ZOK_EXPORT int32_t aggr_attribute(void* engine, cmp_call* call);
// Whether the map must be positioned again for the context at horizon h
// with these cross-class values; the context keeps the new horizon, case and
// analysis number.
ZOK_EXPORT int32_t aggrmap_positionChanged(aggrmap_context* context, const rsk_engine* engine, double h,
                                           const unsigned char* values, int64_t size);
// Bytes of a values buffer of n cross-class records.
int64_t aggrmap_valuesSize(int32_t n, const rsk_ccrecord* records);

// ---- the engine's named objects -------------------------------------------------------
// Keeps the map's name in its name slot (at most the slot's capacity); 0 or 1.
ZOK_EXPORT int32_t rskname(rsk_engine* engine, varstring* slot, const char* name, int32_t length);
// The engine object of that name (case-blind), or null.
ZOK_EXPORT rsk_engine_object* rsksym(rsk_engine* engine, const char* name, int32_t length);

// ---- fixed substitutes for the engine's own entry points -------------------------------
// Each ignores its arguments: with them an internal-source map cannot be
// used, and maps are found only in an engine object's map slot.
ZOK_EXPORT int32_t rssobds(rsk_engine* engine, rsk_engine_object* object);
ZOK_EXPORT int32_t rssofid(rsk_engine* engine, rsk_engine_object** object, const varstring* name,
                           const varstring* label, int32_t kind);
ZOK_EXPORT aggrmap_object* rssofiq(rsk_engine* engine, rsk_engine_object* object, int32_t kind);
ZOK_EXPORT int32_t rskagmsPositionInternal(aggrmap_context* context, int32_t n, const rsk_ccrecord* records,
                                           const unsigned char* values);
ZOK_EXPORT int32_t getInternalValue(aggrmap_context* context, double* value);
ZOK_EXPORT int32_t aggrmap_checkReqInternalVariable(aggrmap_context* context);
ZOK_EXPORT int32_t aggrmap_checkReqInternalAttribute(aggrmap_context* context);

}  // extern "C"
