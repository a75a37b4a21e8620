// Risk-factor data sets: the handle of an opened input data set, its ordered
// list of risk-factor variables with a case-blind name lookup, reading whole
// data sets by layout (time series, covariance, correlation, transition and
// Cholesky matrices, threshold matrices) and observation by observation,
// and writing the same layouts.  Every data set is reached through the
// host's data-set services; all memory comes from the caller's pool.
#pragma once

#include <cstdint>

#include "riskengine/shash.h"
#include "zok/dataset.h"
#include "zok/qk.h"

// Open types: the layouts of a risk-factor data set.
enum : int32_t {
  DS_TIMESERIES = 1,
  DS_COVARIANCE = 2,
  DS_CORRELATION = 3,
  DS_TRANSITION = 4,
  DS_CHOLESKY = 5,
};

// Row checks: 0 a missing value fails the row; 1 as 0, and magnitudes above
// the cube root of the largest finite double (kCubeRootMaxDouble of
// numeric/double_limits.h) are clamped to it; anything else checks nothing.
enum : int32_t { DS_CHECK_MISSING = 0, DS_CHECK_CLAMP = 1, DS_CHECK_NONE = 2 };

// What the caller of ds_init_read fills.  Libref and member are a 16-bit
// length and up to 32 characters each.
struct ds_read_request {
  host_name_part libref;
  host_name_part member;
  qk_pool* pool;         // the handle and everything it makes come from here
  int32_t open_type;     // DS_TIMESERIES .. DS_CHOLESKY
  int32_t check_mode;    // DS_CHECK_*
};

struct ds_varnode {
  varstring* name;       // the name (the caller's record, or one the list made)
  varstring* upper;      // its upper-case copy, made with the name hash
  int32_t number;        // data-set variable number from 1; 0: not a numeric variable
  int32_t index;         // position in the list from 0 (-2 while not numbered)
  uint8_t change_type;   // the simulation model's
  uint8_t leading;       // ds_reset_varlist puts leading nodes first
  ds_varnode* next;
};

struct ds_varlist {
  ds_varnode* head;
  ds_varnode* tail;
  int32_t count;
  shash_table* hash;     // upper-case name -> node; null until built
};

struct ds_handle {
  host_name_part libref;
  host_name_part member;
  int32_t open_type;
  int32_t check_mode;
  host_dataset* ds;          // the open data set
  host_getmap* getmap;       // the current get-map
  int32_t nvars;             // variables of the data set
  int64_t nobs;              // observations of the data set
  host_cursor cursor;        // the read cursor
  uint8_t ready;             // from ds_init_read until ds_close
  double* row;               // the row observation-wise reading fills (list order)
  ds_varlist* list;
  uint8_t row_mapped;        // ds_readobs has mapped its row
  qk_pool* pool;
  int16_t names_owned;       // 1: the list's name records were made here
  uint8_t accept_missing;    // a missing value in a correlation's STD row is accepted
  // Set by ds_read when the layout of the open type found not one row of the
  // _TYPE_ it reads ("COV", "CORR", "CHOL"): the read failed for that.
  const char* lacked;
};

// One data set read whole.  Values by open type: TIMESERIES observations x n
// row-major; COVARIANCE, CORRELATION, CHOLESKY the packed lower triangle
// (cell (i, j), i >= j, at i(i+1)/2 + j); TRANSITION n x n row-major.
struct ds_data {
  double* values;
  int32_t nobs;              // the handle's observation count
  int32_t nvars;             // n, the count of the list
  int32_t open_type;
  ds_varlist* list;          // its order is the order of rows and columns
  double* std;               // n standard deviations, or null
  void* model;               // kept by the simulation model; null here
};

// The name of an output data set.
struct ds_output_name {
  host_name_part libref;
  host_name_part member;
};

// Streams rows of numeric variables into a new data set.
struct ds_obs_writer {
  host_dataset* ds;          // null once closed (or after a failed write)
  host_putmap* putmap;
  host_cursor cursor;        // the add cursor
  int32_t nvars;
  double* row;               // the caller fills it (list order) before each ds_writeobs
  qk_pool* pool;
};

extern "C" {

// ---- handle and variable lists ---------------------------------------------
// Opens the data set and makes its variable list: the given names (or, with
// none, every numeric variable whose name does not begin with "_"), or the
// common list cut to this data set's variables; with `sorted` non-zero the
// list follows the data set's variable order.  Null on any failure (the data
// set is closed again).
ds_handle* ds_init_read(const ds_read_request* request, varstring* names, ds_varlist* common, int32_t count,
                        int32_t sorted);
// A list of `count` NUL-terminated names, one after the other, with its name hash.
ds_varlist* ds_create_varlist(const char* names, int32_t count, qk_pool* pool);
// Builds the list's name hash (upper-case keys unless `exact`); 0 or 1.
int32_t ds_create_hashtable(ds_varlist* list, qk_pool* pool, int32_t exact);
// The node of a name (case-blind unless `exact`, exact length), or null.
ds_varnode* ds_get_variable(qk_pool* pool, const varstring* name, shash_table* hash, int32_t exact);
// Gives the handle a new list from the source list's nodes that are numeric
// variables of its data set, leading nodes first; 0 or 1.
int32_t ds_reset_varlist(ds_handle* handle, const ds_varlist* source);
// Sets every node's variable number for the handle's data set (0: not a numeric variable).
void ds_reset_varnos(ds_handle* handle);
// Stacks a WHERE clause on the data set (a length of 0 or less does nothing);
// 0 or the host's status.
int32_t ds_push_whereclause(ds_handle* handle, varstring where);
// Back to the first observation; the host's status.
int32_t ds_rewind(ds_handle* handle);
// The next observation into handle->row (time series only); 0, or 1 at the
// end of the data or on a failure.
int32_t ds_readobs(ds_handle* handle);
void ds_close(ds_handle* handle);
void ds_cleanup_varlist(ds_handle* handle);
void ds_cleanup_data(ds_data* data, ds_handle* handle);
void ds_cleanup_all(ds_handle* handle, ds_data* data);

// ---- reading ----------------------------------------------------------------
// The data set whole by the handle's open type, or null.
ds_data* ds_read(ds_handle* handle);
// The number of time values of a threshold-matrix data set, or -1 after
// logging what is wrong with its block structure.
int32_t validateMatrixStructure(ds_handle* handle, const char* time_variable, int32_t length);
// The threshold matrices, one per time value (a matrix whose rows could not
// be read has null values), with the time values; null on failure (logged).
ds_data** ds_read_threshmats(ds_handle* handle, varstring** time_values, int32_t* count,
                             const varstring* time_variable);

// ---- writing ----------------------------------------------------------------
// Each returns 0, or 1 when the output could not be written whole; then the
// library keeps what it held before.
int32_t ds_write(const ds_data* data, const varstring* names, qk_pool* pool, ds_output_name output);
int32_t ds_write_threshmats(ds_data* const* matrices, int32_t m, const varstring* time_values, int32_t s,
                            const varstring* state_names, qk_pool* pool, ds_output_name output,
                            const varstring* time_variable);
ds_obs_writer* ds_init_writeobs(const ds_varlist* list, qk_pool* pool, ds_output_name output);
int32_t ds_writeobs(ds_obs_writer* writer);
// Ends the writing; 0, or 1 when the data set was not written (a failed
// ds_writeobs included).
int32_t ds_close_writeobs(ds_obs_writer* writer);

// ---- the outputs of one statement ------------------------------------------------
// Between ds_hold_outputs and ds_release_outputs, the data sets that ds_write
// and ds_write_threshmats complete are kept open instead of closed, so that a
// statement that fails after writing some of them can drop them all: a failed
// statement leaves the library as it was.  Streamed outputs (ds_init_writeobs)
// are scratch data sets that are read back, and are closed as usual.
void ds_hold_outputs(void);
// Closes the held data sets: written when keep is non-zero, dropped (the
// library keeps its previous versions) otherwise.  0, or 1 when one could not
// be closed.  Without ds_hold_outputs it does nothing.
int32_t ds_release_outputs(int32_t keep);

}  // extern "C"
