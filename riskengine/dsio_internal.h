// Steps shared by the files of the risk-factor data-set layer.
#pragma once

#include <cstdint>

#include "riskengine/dsio.h"

// ---- pool memory -------------------------------------------------------------
// count x size in bytes; false when it overflows 64 bits.
bool ds_bytes(uint64_t count, uint64_t size, uint64_t* bytes);
// `bytes` from the pool (zero-filled on request); null for 0 bytes or when
// the pool is short of memory.
void* ds_alloc(qk_pool* pool, uint64_t bytes, bool zero);
void ds_free(qk_pool* pool, void* block);
// A varstring of `length` bytes holding a copy of `text`; null when short.
varstring* ds_copy_name(qk_pool* pool, const char* text, int32_t length);

// ---- reading -------------------------------------------------------------------
// The number of the numeric variable `name` of the data set, or 0.
int32_t find_variable(host_dataset* ds, const char* name, int32_t length);
// A new get-map for `capacity` variables in place of the handle's current one; 0 or 1.
int32_t ds_new_getmap(ds_handle* handle, int32_t capacity);
// Maps the character variable `name` (which must be one) into `buffer`; 0 or 1.
int32_t set_charvar(ds_handle* handle, const char* name, int32_t length, char* buffer, int32_t buffer_length);
// Maps the listed variables into `row` (list order), ends the get-map and
// positions at the first observation; 0 or 1.
int32_t set_buff(ds_handle* handle, double* row);
// Reads the next observation into the mapped places: 0, XO_EOF, or another
// (failure) status.
int32_t ds_next_obs(ds_handle* handle);
// Whether a blank-padded field begins with `kind`, case-blind over its length.
bool ds_kind_is(const char* field, const char* kind);
// The row check of a check mode (DS_CHECK_*) over n values: 0, or 1 when a
// value is missing; DS_CHECK_CLAMP also clamps every value to
// +-kCubeRootMaxDouble in place.
extern "C" int32_t check_data(int32_t mode, double* row, int32_t n);

// ---- variable lists ------------------------------------------------------------
// Adds a node keeping ascending variable-number order (equal numbers keep
// their order of arrival).
void add_to_varlist(ds_varnode* node, ds_varlist* list);
// Numbers the nodes 0, 1, 2 ... in list order.
void ds_number_varlist(ds_varlist* list);
int32_t get_varlist(ds_handle* handle, varstring* names, int32_t count, int32_t sorted);
int32_t get_comvarlist(ds_handle* handle, ds_varlist* common);
// The list's index of a `_NAME_` value (a blank-padded field), building the
// name hash when the list has none; -1 when the name is not listed.
int32_t ds_listed_index(ds_handle* handle, const char* field, int32_t length);

// ---- writing ---------------------------------------------------------------------
// An output data set being written: its put-map and add cursor.
struct ds_output {
  host_dataset* ds;
  host_putmap* putmap;
  host_cursor cursor;
};
// Opens the output data set and starts a put-map for `capacity` variables; 0 or 1.
int32_t ds_open_output(const ds_output_name& name, int32_t capacity, ds_output* out);
// Defines a variable of `length` bytes (type 1 numeric, 2 character) whose
// value is taken from `cell`; 0 or 1.  The name is cut to 32 characters.
int32_t ds_define(ds_output* out, const char* name, int32_t length, int type, int32_t value_length, void* cell);
// Ends the definitions; 0 or 1.
int32_t ds_end_definitions(ds_output* out);
// Appends one observation from the cells; 0 or 1.
int32_t ds_add_row(ds_output* out);
// Ends the put-map and closes the data set, which writes it; 0 or 1.
int32_t ds_finish_output(ds_output* out);
// ds_finish_output, or while a statement holds its outputs (ds_hold_outputs)
// the put-map ended and the data set kept open for ds_release_outputs; 0 or 1.
int32_t ds_complete_output(ds_output* out);
// Drops the output: the library keeps its previous version.
void ds_discard_output(ds_output* out);
