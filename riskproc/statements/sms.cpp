// The SMS statement: the simulation model end to end on one input data set.
// The statement's options become the model's options; the model is set up,
// its generator made, NDRAW= market states drawn and each turned into a
// perturbation of the input's risk factors (in their own units), and the
// perturbations are written to OUTDATA=, one variable per risk factor.  The
// model's matrices go beside them ("Covar_", "Cholesky_", "Fixed_" plus the
// OUTDATA= member) and its findings reach the log through its journal.
#include <bit>
#include <cstring>

#include "riskengine/sms.h"
#include "riskproc/drivers.h"
#include "runtime/journal.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

// Option slots of the statement.
enum : int {
  kInData = 1,
  kOutData = 2,
  kLambda = 3,
  kCompress = 4,
  kOpenType = 5,
  kInterval = 6,
  kUsePivot = 7,
  kPsdMethod = 8,
  kUsePca = 9,
  kTolerance = 10,
  kPsdVerified = 11,
  kVarName = 12,
  kHorizon = 13,
  kSeed = 14,
  kGenerator = 15,
  kStress = 16,
  kWishartDf = 17,  // no keyword sets it
  kNDraw = 19,
};

constexpr double kDefaultTolerance = 1e-8;
// The data name of the statement's one input.
constexpr char kDataName[] = "UTESTDATA";
constexpr int kDataNameCapacity = 32;
// PSDMETHOD= PCA, DOWNWEIGHT, SPECTRAL as stored, and the repair methods they name.
constexpr uint8_t kRepairOf[] = {1, 3, 2, 1};
// GENERATOR= BEST/TWISTER, FAURE, SOBOL, PSEUDO, ANTITHETIC, TWISTERANTI as
// stored, and the generator kinds they name.
constexpr int32_t kKindOf[] = {SMS_GEN_TWISTER,          SMS_GEN_FAURE, SMS_GEN_SOBOL, SMS_GEN_UNIFORM,
                               SMS_GEN_UNIFORM_ANTITHETIC, SMS_GEN_TWISTER_ANTITHETIC};

double host_missing() { return std::bit_cast<double>(uint64_t{HOST_MISSING_DOT}); }

double number_option(const xs_statement* s, int k, double otherwise) {
  const xs_option_slot* slot = rsktst_slot(s, k);
  return slot ? slot->value.number : otherwise;
}

// The current step's output context (the journal is copied through it).
void* output_context() {
  const host_gcb* g = v_global_gcb_anchor;
  return g && g->step ? g->step->output_context : nullptr;
}

// What the statement holds while it runs; finish() gives it all back.
struct sms_run {
  qk_pool* pool = nullptr;  // "PCA Pool": the statement's own records
  qk_journal* journal = nullptr;
  sms_context* model = nullptr;

  void copy_journal() const {
    if (journal) jnltolog(output_context(), journal, JNL_PAGE_EJECT);
  }
  // The journal copied to the log and ended, the model and the pool freed.
  int finish(int rc) {
    copy_journal();
    if (journal) reinterpret_cast<qk_jnl_release_fn>(journal->methods[QK_M_RELEASE - 1])(journal);
    journal = nullptr;
    sms_cleanup(model);
    model = nullptr;
    if (pool) pool->ops->destroy(pool);
    pool = nullptr;
    return rc;
  }
};

// Appends a risk factor with absolute changes: its variable entry, and its
// name as the next element of the name array.
bool add_factor(sms_options* o, qk_pool* pool, varstring* names, char* text, int length) {
  auto* entry = static_cast<sms_var_entry*>(pool->ops->alloc(pool, sizeof(sms_var_entry), QK_POOL_ZERO));
  auto* name = static_cast<varstring*>(pool->ops->alloc(pool, sizeof(varstring), QK_POOL_ZERO));
  if (!entry || !name) return false;
  wzstrlo(text, length);
  *name = varstring{static_cast<uint16_t>(length), static_cast<uint16_t>(length), text};
  names[o->name_count] = *name;
  entry->name = name;
  entry->change_type = SMS_CHANGE_ABSOLUTE;
  if (o->var_tail)
    o->var_tail->next = entry;
  else
    o->var_head = entry;
  o->var_tail = entry;
  ++o->name_count;
  return true;
}

// The VARNAME= names, in the order given.
bool named_factors(const xs_option_slot* slot, sms_options* o, qk_pool* pool) {
  int64_t left = slot->text ? slot->value.length : 0;
  if (left < 0) left = 0;
  auto* names = static_cast<varstring*>(
      pool->ops->alloc(pool, sizeof(varstring) * static_cast<uint64_t>(left / 2 + 1), QK_POOL_ZERO));
  if (!names) return false;
  o->names = names;
  char* p = static_cast<char*>(slot->text);
  while (left > 0) {
    const auto length = static_cast<int>(strnlen(p, static_cast<size_t>(left)));
    left -= length + 1;
    if (length > 0 && length <= UINT16_MAX && !add_factor(o, pool, names, p, length)) return false;
    p += length + 1;
  }
  return true;
}

// Without VARNAME=: every numeric variable of the input whose name does not
// begin with "_"; the DATE of a time series is its time axis, not a risk
// factor.  0, or 1 when the data set cannot be read, 2 when memory fails.
int input_factors(const sms_input_entry* input, sms_options* o, qk_pool* pool) {
  ds_read_request rq{};
  rq.libref = input->libref;
  rq.member = input->member;
  rq.pool = pool;
  rq.open_type = DS_TIMESERIES;
  rq.check_mode = DS_CHECK_NONE;
  ds_handle* h = ds_init_read(&rq, nullptr, nullptr, 0, 1);
  if (!h) return 1;
  const int32_t count = h->list ? h->list->count : 0;
  auto* names = static_cast<varstring*>(
      pool->ops->alloc(pool, sizeof(varstring) * static_cast<uint64_t>(count > 0 ? count : 1), QK_POOL_ZERO));
  int rc = names ? 0 : 2;
  o->names = names;
  for (const ds_varnode* node = h->list ? h->list->head : nullptr; rc == 0 && node; node = node->next) {
    const varstring* v = node->name;
    if (input->open_type == DS_TIMESERIES && v->length == 4 && wzbcup(v->text, "DATE", 4) == 0) continue;
    if (!add_factor(o, pool, names, v->text, v->length)) rc = 2;
  }
  ds_close(h);
  return rc;
}

int run(const xs_statement* statement) {
  // ---- the options ----
  const rsktst_text in = rsktst_text_option(statement, kInData);
  const rsktst_text out = rsktst_text_option(statement, kOutData);
  int64_t open_type = 0, pivot = 0, psd_method = 0, use_pca = 0, verified = 0, horizon = 0, seed = 0,
          generator = 0, ndraw = 0;
  if (rsktst_integer_option(statement, kOpenType, "OPENTYPE", INT32_MIN, INT32_MAX, &open_type) != 0 ||
      rsktst_integer_option(statement, kUsePivot, "USEPIVOT", INT32_MIN, INT32_MAX, &pivot) != 0 ||
      rsktst_integer_option(statement, kPsdMethod, "PSDMETHOD", 1, 3, &psd_method) != 0 ||
      rsktst_integer_option(statement, kUsePca, "USEPCA", INT32_MIN, INT32_MAX, &use_pca) != 0 ||
      rsktst_integer_option(statement, kPsdVerified, "PSDVERIFIED", INT32_MIN, INT32_MAX, &verified) != 0 ||
      rsktst_integer_option(statement, kHorizon, "HORIZON", 0, 32767, &horizon) != 0 ||
      rsktst_integer_option(statement, kSeed, "SEED", 0, INT64_MAX, &seed) != 0 ||
      rsktst_integer_option(statement, kGenerator, "GENERATOR", 0, 5, &generator) != 0 ||
      rsktst_integer_option(statement, kNDraw, "NDRAW", 0, INT32_MAX, &ndraw) != 0)
    return 1;
  const double lambda = number_option(statement, kLambda, host_missing());
  const double compress = number_option(statement, kCompress, host_missing());
  const double tolerance = number_option(statement, kTolerance, kDefaultTolerance);
  // Without STRESS= the normal values are drawn at their own scale.
  const double stress = number_option(statement, kStress, 1.0);
  const xs_option_slot* df_slot = rsktst_slot(statement, kWishartDf);
  const int32_t wishart = df_slot ? 1 : 0;
  const double df = df_slot ? df_slot->value.number : host_missing();
  const int32_t kind = rsktst_slot(statement, kGenerator) ? kKindOf[generator] : SMS_GEN_TWISTER;
  const xs_option_slot* interval_slot = rsktst_slot(statement, kInterval);
  const auto* interval = interval_slot ? static_cast<const interval_record*>(interval_slot->value.handle) : nullptr;

  sms_run r;
  qk_pool_params pool_options{};
  r.pool = Exported_QKHandle->pool_create(Exported_QKHandle, &pool_options, nullptr, "PCA Pool");
  if (!r.pool) return 1;
  qk_pool* pool = r.pool;

  // ---- the data sets ----
  host_name_part libref, member, out_libref, out_member;
  rsktst_split_paths(in, out, &libref, &member, &out_libref, &out_member);
  // The changes of a time series are checked against the interval.
  if (open_type == DS_TIMESERIES && !interval) {
    xpslog("%1zINTERVAL= is required with OPENTYPE=TIMESERIES.");
    return r.finish(1);
  }

  auto* input = static_cast<sms_input_entry*>(pool->ops->alloc(pool, sizeof(sms_input_entry), QK_POOL_ZERO));
  if (!input) {
    xpslog("ERROR: Failed to allocate memory");
    return r.finish(1);
  }
  char dname[kDataNameCapacity];
  std::memcpy(dname, kDataName, sizeof kDataName - 1);
  input->dname = varstring{kDataNameCapacity, sizeof kDataName - 1, dname};
  input->libref = libref;
  input->member = member;
  input->output = out_member;
  input->open_type = static_cast<int32_t>(open_type);
  input->psd_verified = verified == 1 ? 1 : 0;

  uint8_t output_flags[3] = {1, 1, 1};
  sms_options o{};
  o.output_library = out_libref;
  o.input_head = o.input_tail = input;
  o.input_count = 1;
  o.output_flags = output_flags;
  o.interval = interval;
  o.date_from = host_missing();
  o.date_to = host_missing();
  o.lambda = lambda;
  o.compress = compress;
  o.repair_method = rsktst_slot(statement, kPsdMethod) ? kRepairOf[psd_method] : 1;
  o.tolerance = tolerance;
  o.use_pca = use_pca == 1 ? 1 : 0;
  o.pivot = static_cast<uint8_t>(pivot != 0);
  qk_handle* qk = Exported_QKHandle;
  if (qk->journal_create) {
    qk_journal_params params{};
    r.journal = qk->journal_create(qk, &params, "sms_journal");
  }
  o.journal = r.journal;

  // ---- the risk factors ----
  if (const xs_option_slot* names = rsktst_slot(statement, kVarName)) {
    if (!named_factors(names, &o, pool)) {
      xpslog("%1zFailed to allocate memory for variable list.");
      return r.finish(1);
    }
    // A name given twice would make a model of fewer factors than named, and
    // one the input lacks would be dropped unseen.
    if (rsktst_check_varnames(o.names, o.name_count, libref, member, in, pool) != 0) return r.finish(1);
  } else if (const int rc = input_factors(input, &o, pool); rc != 0) {
    xpslog(rc == 1 ? "%1zCan not generate SMS varlist!" : "%1zFailed to allocate memory for variable list.");
    return r.finish(1);
  }

  // ---- the model and its generator ----
  if (!rsktst_slot(statement, kNDraw))
    xpslog("%2zNDRAW= was not given: no draws are requested, and OUTDATA=%*s gets no observations.", out.length,
           out.text);
  xpslog("Initializing SMS.");
  int32_t code = SMS_OK;
  r.model = sms_initialize(&o, 0, 1, &code);
  r.copy_journal();
  if (!r.model) {
    xpslog("%1zFailed to initialize SMS!");
    return r.finish(1);
  }
  sms_context* model = r.model;
  qk_pool* model_pool = sms_get_qkpool(model);
  sms_data_entry* entry = sms_get_smsdata(model, &input->dname);
  r.copy_journal();
  if (!entry) {
    xpslog("%1zFailed to initialize SMS!");
    return r.finish(1);
  }
  // HORIZON= gives one horizon, with or without the option: one normal
  // value per factor of the largest root (a generator needs at least one).
  const int32_t rank = sms_get_maxrank(model);
  const int32_t length = rank > 0 ? rank : 1;
  if (sms_init_rangenerator(model, kind, length, seed, wishart, 0, df, &code) != SMS_OK) {
    xpslog("ERROR: Failed to initialize random number generator!");
    return r.finish(1);
  }
  r.copy_journal();

  // ---- the draws ----
  const int32_t n = entry->n;
  const auto m = static_cast<int32_t>(ndraw);
  const uint64_t cells = static_cast<uint64_t>(m) * static_cast<uint64_t>(n > 0 ? n : 1);
  double* draws = cells <= UINT64_MAX / sizeof(double)
                      ? static_cast<double*>(model_pool->ops->alloc(
                            model_pool, sizeof(double) * (cells > 0 ? cells : 1), QK_POOL_ZERO))
                      : nullptr;
  if (!draws) {
    xpslog("ERROR: Failed to allocate memory for randow draws!");
    return r.finish(1);
  }
  int failed = 0;
  int32_t drawn = 0;
  double *z = nullptr, *p = nullptr, *wishart_matrix = nullptr, *full = nullptr, *wishart_vector = nullptr;
  for (int32_t i = 0; i < m; ++i) {
    if (sms_generate_ranvector(model, &z, &code, stress) != SMS_OK) {
      xpslog("ERROR: Failed to generate the %lith random draw!", static_cast<long>(i));
      failed = 1;
      break;
    }
    if (sms_generate_perturbation(model, &input->dname, &p, &wishart_matrix, &full, &wishart_vector, z, 0, &code) !=
        SMS_OK) {
      xpslog("ERROR: Failed to generate the %lith perturbation!", static_cast<long>(i));
      failed = 1;
      break;
    }
    // Back from the root's standardised units to the factors' own.
    if (entry->scale)
      for (int32_t k = 0; k < n; ++k) p[k] *= entry->scale[k];
    std::memcpy(draws + static_cast<int64_t>(i) * n, p, sizeof(double) * static_cast<size_t>(n));
    drawn = i + 1;
    r.copy_journal();
  }

  // ---- the output: the rows drawn, named from the model's list ----
  auto* names =
      static_cast<varstring*>(pool->ops->alloc(pool, sizeof(varstring) * static_cast<uint64_t>(n > 0 ? n : 1), 0));
  int32_t k = 0;
  for (const ds_varnode* node = entry->list ? entry->list->head : nullptr; names && node && k < n; node = node->next)
    names[k++] = *node->name;
  if (!names || k != n || sms_write_ds(draws, drawn, n, names, DS_TIMESERIES, model_pool, out_libref, out_member,
                                       &code) != SMS_OK) {
    xpslog("ERROR: Failed to write the draws to OUTDATA=%*s.", out.length, out.text);
    failed = 1;
  }
  return r.finish(failed);
}

}  // namespace

int runSMSTest(xs_statement* statement) { return run(statement); }
