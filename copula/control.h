// The copula procedure's records: the control record every routine of a step
// works on, the statement records hanging from it (FIT, DEFINE, SIMULATE),
// the name table's nodes and the small growable lists.
//
// Every record comes zero-filled from the step pool (the control record
// itself lives zeroed on the entry's stack) and lives as long as the step;
// what one BY group needs comes from the group pool and goes with it.
#pragma once

#include <cstdint>

#include "copula/fit_results.h"
#include "copula/output_work.h"
#include "copula/plot_request.h"
#include "zok/dataset.h"
#include "zok/parse.h"
#include "zok/plv.h"
#include "zok/pool.h"
#include "zok/qk.h"

struct copula_control;
struct copula_fit_record;
struct copula_sim_record;
struct optimizer_area;          // the optimization server's area (zok/optimizer.h)
struct optimizer_param_name;

// Families, as FIT, DEFINE and SIMULATE carry them.
enum copula_family : int32_t {
  COPULA_NORMAL = 0,
  COPULA_T = 1,
  COPULA_CLAYTON = 2,
  COPULA_GUMBEL = 3,
  COPULA_FRANK = 4,
  COPULA_NORMAL_MIXTURE = 5,  // no statement produces it (copfit)
};

enum : int32_t { COPULA_MLE = 0, COPULA_CAL = 1 };                // FIT method
enum : int32_t { COPULA_EMPIRICAL = 0, COPULA_UNIFORM = 5 };       // margins
enum : int32_t { COPULA_KIND_VARIABLE = 1, COPULA_KIND_PARAMETER = 3 };
enum : int32_t { COPULA_NAME_BUCKETS = 101 };
enum : int64_t { COPULA_IN_MEMORY_LIMIT = 67108864 };              // bytes of usable rows

// Smallest parameter values a Clayton (and a Frank with three or more
// variables) and a Gumbel copula accept.
inline constexpr double COPULA_THETA_MIN = 1.053671212772351e-8;
inline constexpr double COPULA_GUMBEL_THETA_MIN = 1.0000000105367122;

// One per distinct name and kind.
struct copula_name_node {
  copula_name_node* next;    // next node of the same bucket
  int16_t name_capacity;     // length + 1
  int16_t name_length;
  char* name;                // NUL-terminated copy
  int16_t label_capacity;
  int16_t label_length;
  char* label;
  double* value;             // the variable's place in the observation buffer, or the parameter
  host_var_attr* attributes; // the data set's attribute record, when known
  int32_t variable_number;
  int32_t kind;              // COPULA_KIND_VARIABLE or COPULA_KIND_PARAMETER
};

// A growable list of pointers: 16 slots at first, doubled when full.
struct copula_ptr_list {
  int64_t count;
  int64_t capacity;
  void** items;
};

// The 1-based numbers of a group's excluded rows, in increasing order.
struct copula_excl_list {
  int64_t* items;
  int64_t capacity;  // at least 64
  int64_t count;
  int64_t cursor;    // the next item to match while the group is read again
  qk_pool* pool;     // the group pool, which owns the items
};

// A FIT's model parameters (made once per FIT by setupParms).
struct copula_param_vector {
  int32_t count;                     // p
  double* values;                    // p starting values, replaced by the solution
  optimizer_param_name* work;        // p names handed to the optimization server
};

// The observation iterator: first resets the walk; next delivers one row
// (returns 1) or reports the end (returns 0).
typedef int32_t (*copula_iter_fn)(copula_fit_record* fit);
typedef int32_t (*copula_rowcheck_fn)(copula_fit_record* fit, double* row, int32_t m);

struct copula_fit_record {
  copula_fit_record* next;
  int16_t name_capacity;
  int16_t name_length;
  char* name;                        // NAME= or a generated "FIT<n>"
  int32_t method;                    // COPULA_MLE or COPULA_CAL
  int32_t family;                    // copula_family
  double tolerance;                  // TOLERANCE=, default 1e-8
  int32_t outcopula_requested;       // OUTCOPULA= given here and DATA= given
  copula_fit_results results;        // correlation, estimates, statistics (fitting routines)
  int32_t optimizer_method;          // 1 OPTMETH=NLP, 0 NLO
  int32_t plot_kind;                 // 0 none, 1 ORIGINAL, 2 UNIFORM, 3 BOTH
  copula_plot_request plot;          // matrix or scatter and the plot work fields
  copula_ptr_list parameters;        // parameter holders (name nodes), one per name
  copula_param_vector params;        // count, values and work of the model parameters
  copula_control* control;
  int32_t number;                    // 1-based among the FIT statements
  int32_t init_given;
  host_dataset* cor_data;            // INIT=(COR=)
  double* initial_value;             // INIT=(DF=) for T, INIT=(THETA=) otherwise
  int32_t cor_given;
  int32_t margins;                   // COPULA_UNIFORM or COPULA_EMPIRICAL
  int32_t output_set_up;             // OUTCOPULA= prepared for this FIT
  int32_t parameters_set_up;
  host_dataset* outcopula;           // this FIT's own OUTCOPULA= data set (null when none)
  host_dataset* outpseudo;           // this FIT's own OUTPSEUDO= data set (null when none)
  copula_fit_output fit_output;      // put-maps and cells of this FIT's output data sets
  const xs_statement* statement;
  int32_t failed;                    // the FIT failed for the current group's data (ERROR logged)
  int32_t groups_failed;             // BY groups in which it failed so
  int32_t groups_fitted;             // BY groups in which it was fitted
};

struct copula_define_record {
  int16_t name_capacity;
  int16_t name_length;
  char* name;
  int32_t family;
  host_dataset* cor_data;
  double* parameter;                 // DF= for T, THETA= otherwise
  int32_t cor_given;
  copula_define_record* next;
};

struct copula_sim_record {
  int16_t name_capacity;
  int16_t name_length;
  char* name;                        // the statement's name or a generated "SIM<n>"
  copula_fit_record* fit;            // the nearest FIT before this statement
  int32_t from_fit;                  // 1 from a FIT, 0 from a DEFINE
  int32_t family;
  int32_t free_parameters;           // copied from the FIT
  double* parameter;                 // the DEFINE's DF= or THETA=
  host_dataset* cor_data;
  int32_t cor_given;
  double* correlation;               // the FIT's packed correlation matrix (NORMAL, T)
  double tolerance;
  int32_t dimension;
  int64_t seed;
  int64_t draws;                     // NDRAWS=
  int16_t outuniform_name_length;
  char outuniform_name[32];
  int16_t out_name_length;
  char out_name[32];
  int32_t method;                    // always 3, the frailty method
  double* uniform_draws;             // draws x dimension, row by row
  double* scaled_draws;              // the same on the data scale (empirical margins)
  int32_t margins;
  int32_t plot_kind;
  copula_control* control;
  copula_plot_request plot;
  int32_t cdf_requested;             // DISTRIBUTION=CDF
  int32_t distribution_given;
  uint8_t out_given;
  uint8_t outuniform_given;
  int32_t number;                    // 1-based among the SIMULATE statements
  copula_sim_record* next;
  host_dataset* out;                 // this statement's own OUT= data set (null when none)
  host_dataset* outuniform;          // this statement's own OUTUNIFORM= data set
  copula_sim_output sim_output;      // put-maps and cells of its output data sets
  const xs_statement* statement;
  int32_t failed;                    // it failed for its data or its copula (ERROR logged)
  int64_t seed_given;                // a positive SEED= as written (0: none), for messages
};

// The six switches handed together to the fitting routines.
struct copula_print_switches {
  uint8_t itprint;
  uint8_t print_enabled;
  uint8_t nocorr;
  uint8_t spare[2];
  uint8_t printall;
};
static_assert(sizeof(copula_print_switches) == 6);

// What a FIT's read of the current BY group found, kept with the rows it
// held in memory for the group's later FITs with the same margins (which
// decide the usable rows): they take the rows and repeat the read's notes
// instead of reading the group again.
struct copula_group_read {
  int32_t margins;
  int64_t rows, excluded, out_of_range;
  int64_t* causes;                   // the exclusions by cause and variable
  uint8_t checked_constant;          // a FIT found that no variable is constant
};

struct copula_control {
  int32_t return_code;
  void* restrictions;                // zrest_context*
  optimizer_area* optimizer;         // the loaded optimization server (step pool)
  proc_block* proc;
  int32_t data_given;
  char input_library[8];             // blank-padded
  int16_t input_member_length;
  char input_member[32];
  copula_ptr_list var_list;          // copula_name_node*, the analysis variables in order
  int64_t group_obs;                 // usable observations of the current BY group
  copula_fit_record* fit_head;
  copula_fit_record* fit_tail;
  copula_sim_record* sim_head;
  copula_sim_record* sim_tail;
  int32_t var_statements;
  int32_t define_statements;
  int32_t variable_names;            // kind-1 names entered in the name table
  qk_pool* step_pool;
  qk_pool* group_pool;
  host_pool* hpool;
  plv_object* root;
  plv_object* graph_instance;        // output instance of the graphs
  plv_object* graph_data;            // data object of the graphs
  plv_object* manager;               // every table and graph is opened through it
  uint8_t in_memory;
  uint8_t row_excluded;
  uint8_t range_check;
  uint8_t outpseudo_given;
  uint8_t outcopula_given;
  copula_iter_fn first_obs;
  copula_iter_fn next_obs;
  copula_rowcheck_fn row_check;
  host_dataset* input;               // DATA=, opened by the parser
  host_getmap* getmap;
  host_cursor cursor;
  char input_display[257];           // "LIB.MEMBER"
  host_dataset* outpseudo;           // the data sets named by the last statements
  host_dataset* outcopula;
  host_dataset* out;
  host_dataset* outuniform;
  int32_t by_count;
  const int32_t* by_numbers;
  double* current_obs;               // the row last delivered
  double* obs_buffer;                // one double per VAR variable
  double* memory_block;              // the group's usable rows when held in memory
  double* memory_cursor;
  int64_t row_size;                  // 8 x VAR variables
  int64_t usable_obs;
  int64_t excluded_obs;
  int64_t iteration;                 // 1-based number of the row last delivered
  int32_t var_count;
  double* pseudo_obs;                // usable x VAR doubles, row by row
  int64_t pseudo_count;
  uint8_t debug;
  copula_print_switches print;       // ITPRINT, print enabled, NOCORR, spare, PRINTALL
  int64_t in_memory_limit;
  copula_name_node* names[COPULA_NAME_BUCKETS];
  char name_scratch[257];
  int32_t param_name_width;
  const xs_statement* nloptions;
  copula_ptr_list all_names;
  copula_excl_list excluded;
  int32_t sim_statements;
  int32_t fit_statements;
  double plot_w;                     // the cells the graphs read when a row is emitted
  double plot_v;
  double plot_obsnum;
  copula_define_record* define_head;
  copula_define_record* define_tail;
  void* cdf_extension;               // "qkcdf", released at the end of each BY group
  void** cdf_objects;                // one empirical distribution per variable
  int32_t raw_data;                  // 1 while routines must see the raw rows
  copula_fit_record* last_empirical_fit;  // whose CDF objects a SIMULATE uses
  int32_t statement_errors;          // FIT and SIMULATE runs that failed; the step goes on
  int16_t by_text_length;
  char by_text[258];                 // the current BY group as messages name it ("g=2 h=a")
  uint8_t usable_seen;               // some FIT had usable rows in some group
  uint8_t all_excluded_seen;         // some FIT found every row of a group excluded
  copula_group_read* group_read;     // the current group's rows as a FIT read them (group pool)
};
