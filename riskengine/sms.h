// The market-state simulation model: from risk-factor data (time series of
// factor levels, or covariance, correlation and Cholesky matrices) to one
// model entry per input holding a Cholesky root, a principal-component factor
// or a kept covariance, from which the generator draws correlated
// perturbations of the risk factors.
//
// The caller fills an sms_options record (zero-filled first) with its chain of
// inputs and calls sms_initialize; the model and everything it makes live in
// one kernel-layer pool, "SMS Pool", that sms_cleanup destroys.  Findings
// (interval checks, repairs, principal components, outputs that could not be
// written) are posted as statuses to the caller's journal.
#pragma once

#include <cstdint>

#include "calendar/interval.h"
#include "numeric/legacy_uniform.h"
#include "numeric/pca.h"
#include "riskengine/dsio.h"
#include "riskengine/shash.h"
#include "zok/abi.h"
#include "zok/qk.h"

struct zrnd_generator;
struct zwish_state;

// ---- return codes --------------------------------------------------------------
enum : int32_t {
  SMS_OK = 0,
  SMS_NO_MEMORY = 1,        // a pool or any allocation
  SMS_BAD_OPENTYPE = 2,     // TRANSITION, or a value outside 1 to 5
  SMS_NO_INPUT = 3,         // an input cannot be opened or read; DATE cannot be looked up
  SMS_NO_PCA = 4,           // principal components cannot be computed
  SMS_NO_REPAIR = 5,        // a matrix cannot be repaired or factorised after the repair
  SMS_NO_GENERATOR = 6,     // the random generator cannot be made or failed to draw
  SMS_BAD_DATES = 7,        // the dates of a time series fail the interval check
  SMS_NO_COMMON = 8,        // no common variable list
  SMS_NO_ENTRY = 9,         // the entry table cannot be made or filled; a name without entry
  SMS_NO_WISHART = 10,      // the Wishart state cannot be made
  SMS_BAD_DATE_VAR = 11,    // DATE has no valid variable number
  SMS_TOO_FEW = 12,         // too few usable changes in a time series
  SMS_LOST_FACTORS = 13,    // a later input lacks variables of the first
  SMS_NO_WINDOW = 100,      // the lag window cannot be computed
};

// ---- journal statuses (posted at level 0; texts in the status group) ------------
enum : uint32_t {
  SMS_ST_GAPS = 0x823FC022u,          // dates: gaps
  SMS_ST_SHORT_STEP = 0x823FC023u,    // dates: a step below one interval, or off the boundaries
  SMS_ST_MISSING_DATES = 0x823FC024u, // dates: missing values
  SMS_ST_DUPLICATES = 0x823FC026u,    // dates: duplicates
  SMS_ST_REPAIRED = 0x823FC027u,      // (name) not positive semi-definite, repaired
  SMS_ST_NEG_PIVOT = 0x823FC028u,     // (pivot, tolerance, name) a verified matrix's pivot set to 0
  SMS_ST_NOT_WRITTEN = 0x823FC029u,   // (kind text, name) an output matrix not written
  SMS_ST_CHOL_INPUT = 0x823FC02Au,    // (kind as length and text) not produced for a root input
  SMS_ST_PCA_NO_OUT = 0x823FC02Bu,    // (kind text) not produced with principal components
  SMS_ST_PCA = 0x823FC02Cu,           // (name, components, variables, COMPRESS)
  SMS_ST_PCA_TIME = 0x823FC030u,      // (minutes, seconds) time of the principal components
  // (factor name as length and text, missing changes, periods) a note: the
  // changes that could not be taken, and how the estimates treat them
  SMS_ST_MISSING_CHANGES = 0x823FC031u,
  // Why a set-up failed, posted once before sms_initialize returns null.  The
  // data set's name is five inserts: libref (length, text), separator ("." or
  // empty), member (length, text).
  SMS_ST_NO_DATE = 0x823FC032u,       // (data set) a time series without the variable DATE
  SMS_ST_LACKS_ROWS = 0x823FC033u,    // (data set, _TYPE_ text) none of the rows its layout reads
  SMS_ST_TOO_FEW_CHANGES = 0x823FC034u,  // (factor, usable changes, periods, data set)
  SMS_ST_FAILED = 0x823FC040u,        // + the return code: (data set) the code's own cause
};

// Entry methods.
enum : int32_t {
  SMS_METHOD_PCA = 0,       // root: rank rows of n values, the factor F with F'F the model matrix
  SMS_METHOD_CHOLESKY = 1,  // root: packed lower Cholesky factor
  SMS_METHOD_KEPT = 2,      // root: the verified covariance itself, unfactorised
};

// Change types of sms_var_entry (and of the variable nodes): any other value
// is a logarithmic return.
enum : uint8_t { SMS_CHANGE_ABSOLUTE = 2 };

// Output-matrix flags: three bytes.
enum : int { SMS_OUT_INPUT = 0, SMS_OUT_ROOT = 1, SMS_OUT_REPAIRED = 2 };

extern "C" {

// One input data set (built by the caller).
struct sms_input_entry {
  sms_input_entry* next;
  varstring dname;          // key of the input's model entry
  host_name_part libref;
  host_name_part member;
  host_name_part output;    // base name of the matrices written for this input
  int32_t open_type;        // DS_TIMESERIES .. DS_CHOLESKY
  uint8_t psd_verified;     // the caller vouches that the matrix is positive semi-definite
};
ZOK_OFFSET(sms_input_entry, dname, 8);
ZOK_OFFSET(sms_input_entry, libref, 24);
ZOK_OFFSET(sms_input_entry, member, 58);
ZOK_OFFSET(sms_input_entry, output, 92);
ZOK_OFFSET(sms_input_entry, open_type, 128);
ZOK_OFFSET(sms_input_entry, psd_verified, 132);

// One named risk factor (built by the caller).
struct sms_var_entry {
  sms_var_entry* next;
  varstring* name;
  uint8_t change_type;      // SMS_CHANGE_ABSOLUTE, else logarithmic return
  uint8_t reserved;
};
ZOK_OFFSET(sms_var_entry, name, 8);
ZOK_OFFSET(sms_var_entry, change_type, 16);

struct sms_options {
  host_name_part output_library;    // library of the matrices the model writes
  sms_input_entry* input_head;
  sms_input_entry* input_tail;
  int32_t input_count;              // not read: the chain is walked
  uint8_t* output_flags;            // SMS_OUT_INPUT, SMS_OUT_ROOT, SMS_OUT_REPAIRED; null: none
  const interval_record* interval;  // the dates of a time series must follow it
  double date_from;                 // missing: no bound
  double date_to;
  varstring* names;                 // name_count risk-factor names, or null
  sms_var_entry* var_head;
  sms_var_entry* var_tail;
  int32_t name_count;
  int32_t lag_window;               // non-zero: time-series covariance with lag weights
  int32_t kernel_type;              // 1 Parzen, 2 Bartlett, 3 quadratic spectral
  double kernel_exponent;
  double kernel_c;
  double lambda;                    // exponential weights when strictly between 0 and 1
  double compress;                  // share of the eigenvalue sum kept by principal components
  uint8_t repair_method;            // 1 spectral (the model's own rebuild), 2 down-weighting, 3 reconstruction
  double tolerance;                 // pivot tolerance
  uint8_t use_pca;
  uint8_t pivot;
  uint8_t shrinkage;
  uint8_t keep;
  uint8_t accept_missing;
  qk_journal* journal;              // receives the statuses; may be null
};
ZOK_OFFSET(sms_options, input_head, 40);
ZOK_OFFSET(sms_options, input_count, 56);
ZOK_OFFSET(sms_options, output_flags, 64);
ZOK_OFFSET(sms_options, interval, 72);
ZOK_OFFSET(sms_options, date_from, 80);
ZOK_OFFSET(sms_options, names, 96);
ZOK_OFFSET(sms_options, var_head, 104);
ZOK_OFFSET(sms_options, name_count, 120);
ZOK_OFFSET(sms_options, lag_window, 124);
ZOK_OFFSET(sms_options, kernel_type, 128);
ZOK_OFFSET(sms_options, kernel_exponent, 136);
ZOK_OFFSET(sms_options, kernel_c, 144);
ZOK_OFFSET(sms_options, lambda, 152);
ZOK_OFFSET(sms_options, compress, 160);
ZOK_OFFSET(sms_options, repair_method, 168);
ZOK_OFFSET(sms_options, tolerance, 176);
ZOK_OFFSET(sms_options, use_pca, 184);
ZOK_OFFSET(sms_options, accept_missing, 188);
ZOK_OFFSET(sms_options, journal, 192);

// A conditional covariance that replaces an entry's root (made by sms_cond_covmat).
struct sms_cond_record {
  double* matrix;           // the caller's matrix
  double* scale;            // the entry's scale vector
  int32_t rows;             // the caller's row count
  int32_t first;            // the caller's first variable
  double* covariance;       // packed, turned in place into its Cholesky factor
  double* scale_first;      // into the entry's scale vector at the first variable, or null
  int32_t rank;
  int32_t nvars;
  uint8_t* fixed;           // one byte per variable
};
ZOK_OFFSET(sms_cond_record, rows, 16);
ZOK_OFFSET(sms_cond_record, covariance, 24);
ZOK_OFFSET(sms_cond_record, rank, 40);
ZOK_OFFSET(sms_cond_record, fixed, 48);

// The random source of the draws.
struct sms_generator {
  int32_t kind;             // 1 Faure, 2 Sobol, 3/4 combined uniform, 5/6 Mersenne twister
  int64_t calls;
  zranu_state ranu;         // kinds 3 and 4
  zrnd_generator* mt;       // kinds 5 and 6
  void* sequence;           // the Faure or Sobol state (kinds 1 and 2)
  double* antithetic;       // kinds 4 and 6
  int64_t antithetic_bytes;
};
ZOK_OFFSET(sms_generator, calls, 8);
ZOK_OFFSET(sms_generator, ranu, 16);

// One model entry per input: item of the entry table, keyed by its data name.
struct sms_data_entry {
  varstring dname;
  host_name_part libref;
  host_name_part member;
  double* root;             // by method: Cholesky factor, kept matrix, or factor rows
  double* kept;             // the kept covariance (keep flag), in list order, or null
  int64_t* pivot;           // position i of the root belongs to list variable pivot[i]; or null
  uint8_t* fixed;           // per root position: 1 gets no random input; or null
  int32_t n;
  int32_t rank;
  int32_t method;           // SMS_METHOD_*
  double* scale;            // n standard deviations in list order, or null
  ds_varlist* list;
  sms_cond_record* cond;
};
ZOK_OFFSET(sms_data_entry, libref, 16);
ZOK_OFFSET(sms_data_entry, member, 50);
ZOK_OFFSET(sms_data_entry, root, 88);
ZOK_OFFSET(sms_data_entry, kept, 96);
ZOK_OFFSET(sms_data_entry, pivot, 104);
ZOK_OFFSET(sms_data_entry, fixed, 112);
ZOK_OFFSET(sms_data_entry, n, 120);
ZOK_OFFSET(sms_data_entry, rank, 124);
ZOK_OFFSET(sms_data_entry, method, 128);
ZOK_OFFSET(sms_data_entry, scale, 136);
ZOK_OFFSET(sms_data_entry, list, 144);
ZOK_OFFSET(sms_data_entry, cond, 152);

// The model.
struct sms_context {
  host_name_part output_library;
  shash_table* entries;     // sms_data_entry by data name
  int32_t nentries;
  int32_t maxrank;
  int32_t ranlength;        // random vector length, set with the generator
  ds_varlist* common;       // the risk factors of every input, in their common order
  int32_t cond_maxrank;
  int32_t cond_maxnvars;
  sms_generator* generator;
  zwish_state* wishart;
  int32_t wishart_flag;
  double tolerance;
  uint8_t use_pca;
  qk_journal* journal;
  qk_pool* pool;            // "SMS Pool": everything above lives in it
};
ZOK_OFFSET(sms_context, entries, 40);
ZOK_OFFSET(sms_context, nentries, 48);
ZOK_OFFSET(sms_context, maxrank, 52);
ZOK_OFFSET(sms_context, ranlength, 56);
ZOK_OFFSET(sms_context, common, 64);
ZOK_OFFSET(sms_context, cond_maxrank, 72);
ZOK_OFFSET(sms_context, generator, 80);
ZOK_OFFSET(sms_context, wishart, 88);
ZOK_OFFSET(sms_context, wishart_flag, 96);
ZOK_OFFSET(sms_context, tolerance, 104);
ZOK_OFFSET(sms_context, use_pca, 112);
ZOK_OFFSET(sms_context, journal, 120);
ZOK_OFFSET(sms_context, pool, 128);

// The period-to-period changes of a time series (made by compute_perturbmat).
struct sms_change_summary {
  host_name_part libref;    // the change data set
  host_name_part member;
  double* means;            // p weighted means
  double* sums;             // p weight sums (less one without weighting)
  double* weights;          // the weight of each written change row
  int32_t nrows;            // change rows written
};

// ---- the model --------------------------------------------------------------------
// The model of the options' inputs, or null with *code.  per_input non-zero:
// every input keeps its own variable list and gets a Cholesky root; sorted is
// handed to ds_init_read.
ZOK_EXPORT sms_context* sms_initialize(const sms_options* options, int32_t per_input, int32_t sorted,
                                       int32_t* code);
// Releases the generators and destroys the model's pool (the journal and the
// data sets are the caller's).
ZOK_EXPORT void sms_cleanup(sms_context* model);

// ---- accessors (a null model gives null, 0 or -1) ----------------------------------
ZOK_EXPORT qk_journal* sms_getJournal(const sms_context* model);
ZOK_EXPORT qk_pool* sms_get_qkpool(const sms_context* model);
ZOK_EXPORT sms_data_entry* sms_get_smsdata(const sms_context* model, const varstring* name);
ZOK_EXPORT sms_cond_record* sms_get_condata(const sms_context* model, const varstring* name);
ZOK_EXPORT int32_t sms_get_nvars(const sms_context* model);
// -1 for a name without an entry (or, for the conditional rank, without a record).
ZOK_EXPORT int32_t sms_get_rank(const sms_context* model, const varstring* name);
ZOK_EXPORT int32_t sms_get_maxrank(const sms_context* model);
ZOK_EXPORT int32_t sms_get_cond_maxrank(const sms_context* model);
ZOK_EXPORT int32_t sms_get_cond_nvars(const sms_context* model);
ZOK_EXPORT int32_t sms_get_cond_rank(const sms_context* model, const varstring* name);
ZOK_EXPORT int32_t sms_used_pca(const sms_context* model);
ZOK_EXPORT sms_generator* sms_get_randstr(const sms_context* model);
ZOK_EXPORT shash_table* sms_get_data_hashtab(const sms_context* model);
ZOK_EXPORT const varstring* sms_get_firstdname(const sms_context* model);
ZOK_EXPORT int32_t sms_get_nsmsdata(const sms_context* model);
// The data-set variable number of a risk factor of the common list (0 when
// absent), and its index in the list (-1 when absent).
ZOK_EXPORT int32_t sms_get_varno(varstring name, sms_context* model);
ZOK_EXPORT int32_t sms_get_varidx(varstring name, sms_context* model);

// ---- generator, draws and perturbations --------------------------------------------
// Generator kinds.
enum : int32_t {
  SMS_GEN_FAURE = 1,
  SMS_GEN_SOBOL = 2,
  SMS_GEN_UNIFORM = 3,             // combined uniform generator
  SMS_GEN_UNIFORM_ANTITHETIC = 4,  // the same, every second vector mirrored
  SMS_GEN_TWISTER = 5,             // Mersenne twister
  SMS_GEN_TWISTER_ANTITHETIC = 6,
};

// Makes the model's generator of `length` normal values per vector and, with
// the Wishart flag, the Wishart state of the (conditional) maximum rank with
// at least that many degrees of freedom.  *code 0, SMS_NO_MEMORY,
// SMS_NO_GENERATOR or SMS_NO_WISHART; the same is returned.
ZOK_EXPORT int32_t sms_init_rangenerator(sms_context* model, int32_t kind, int32_t length, int64_t seed,
                                         int32_t wishart, int32_t conditional, double df, int32_t* code);
// Sets the generator up for its kind; 0, or 1 when its source cannot be made
// or the kind is not one of 1 to 6.
ZOK_EXPORT int32_t smsrani(int32_t kind, int32_t length, int64_t seed, sms_generator* generator, qk_pool* pool);
// n standard normal values times scale (a missing scale gives missing
// values); 0, or the uniform source's non-zero code (1 for an unknown kind
// or a request the generator cannot serve).
ZOK_EXPORT int32_t smsranv(double* out, int32_t n, sms_generator* generator, double scale);
// Releases the Mersenne-twister generator (its pool of its own).
ZOK_EXPORT void smsranf(sms_generator* generator);
// The model's next normal vector (random vector length values times scale)
// into *vector, allocated from the model's pool when null.  *code 0,
// SMS_NO_MEMORY or SMS_NO_GENERATOR; the same is returned.
ZOK_EXPORT int32_t sms_generate_ranvector(sms_context* model, double** vector, int32_t* code, double scale);
// The perturbation of the named entry's risk factors (list order, in the
// standardised units of the root) from the normal vector z, which must hold
// at least the entry's rank values: F'z for principal components, else L x
// with x the values of z (or of the Wishart-drawn W z) at the positions of
// the variables that are not fixed.  With `conditional` the entry's
// conditional record stands in for its root.  The four arrays are work
// space allocated from the model's pool when null and reused afterwards.
// *code 0, SMS_NO_MEMORY, SMS_NO_GENERATOR (z shorter than the rank),
// SMS_NO_ENTRY or SMS_NO_WISHART; the same is returned.
ZOK_EXPORT int32_t sms_generate_perturbation(sms_context* model, const varstring* dname, double** perturbation,
                                             double** wishart_matrix, double** full, double** wishart_vector,
                                             const double* z, int32_t conditional, int32_t* code);
// Gives the named entry a conditional record: the packed n x n conditional
// covariance V (the caller's), factorised in place; variables whose pivot is
// not above the tolerance are fixed.  `matrix`, `rows` and `first` are kept
// for the caller.  0, or 1 (no such entry, bad arguments, memory).
ZOK_EXPORT int32_t sms_cond_covmat(sms_context* model, const varstring* dname, double* matrix, int32_t rows,
                                   int32_t first, double* V, int32_t n);
// Writes `rows` draws of n values (row by row) as a data set of the open
// type's layout, the variables named by `names`.  *code 0, SMS_NO_MEMORY or
// SMS_NO_INPUT (the write failed); the same is returned.
ZOK_EXPORT int32_t sms_write_ds(double* draws, int32_t rows, int32_t n, const varstring* names, int32_t open_type,
                                qk_pool* pool, host_name_part libref, host_name_part member, int32_t* code);

// ---- steps of the set-up -------------------------------------------------------
// The entry table for `inputs` entries; 0, or 1.
int32_t create_shashtable(sms_context* model, int32_t inputs);
// One change type per variable of the list, in list order (from the pool), or null.
uint8_t* get_mlevels(const sms_options* options, ds_varlist* list, qk_pool* pool);
// Writes the changes of the handle's time series to `output` and sums them
// up; null with *code SMS_NO_MEMORY or SMS_TOO_FEW.
sms_change_summary* compute_perturbmat(ds_handle* handle, const uint8_t* levels, varstring where,
                                       int32_t* code, ds_output_name output, double lambda);
// w[t] = lambda^(count - t) (1 - lambda) when 0 < lambda < 1, else 1.
void get_weights(int64_t count, double* w, double lambda);
// Estimators over the change data set open in `handle`: a correlation with
// standard deviations, its lag-window form, the shrinkage covariance, and
// the standardised rows for principal components.
ds_data* get_covmat_ts(ds_handle* handle, const sms_change_summary* summary, int32_t* code);
ds_data* get_scovmat_ts(ds_handle* handle, sms_change_summary* summary, const pca_kernel* kernel,
                        qk_pool* pool, int32_t* code);
ds_data* get_shrinkage(ds_handle* handle, const sms_change_summary* summary, qk_pool* pool, int32_t* code);
ds_data* get_stdmat_ts(ds_handle* handle, const sms_change_summary* summary, qk_pool* pool, int32_t* code);
// The shrinkage covariance of n rows of p changes into the packed S; 0, or
// -1 for fewer than two rows.
int32_t shrinkage(const double* rows, const double* means, int32_t p, int32_t n, double* S);

// ---- roots -----------------------------------------------------------------------
// Factorises the record's matrix in place (repairing it when needed) and
// writes the outputs the flags ask for; 0, SMS_NO_MEMORY, SMS_NO_PCA or
// SMS_NO_REPAIR.
int32_t get_cholesky_root(ds_data* record, int64_t* pivot, uint8_t* fixed, int32_t* rank, int32_t psd_verified,
                          int32_t keep, int32_t repair_method, const uint8_t* output_flags,
                          host_name_part output_library, host_name_part output_name, qk_journal* journal,
                          int32_t open_type, qk_pool* pool, double tolerance, double compress);
// A given root: a zero diagonal cell fixes its variable; the others make the rank.
void check_cholesky(const ds_data* record, uint8_t* fixed, int32_t* rank);
// Writes the record as "Covar_", "Fixed_" or "Cholesky_" plus the name; the
// writer's code, or 1.
int32_t write_matrix(const ds_data* record, int32_t fixed, const int64_t* pivot, qk_pool* pool,
                     host_name_part output_library, host_name_part output_name);

}  // extern "C"
