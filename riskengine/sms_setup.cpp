// Setting up the simulation model: the inputs opened against one common list
// of risk factors, each time series turned into the covariance of its
// changes, each matrix read, and every matrix handed to the root builders;
// the entry table and the accessors.
//
// Everything lives in the model's pool.  A failure closes every data set the
// set-up holds open and destroys the pool, so no caller ever sees half a model.
#include <climits>
#include <cstring>

#include "numeric/random.h"
#include "numeric/wishart.h"
#include "riskengine/sms_internal.h"
#include "runtime/kernel.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/log.h"

namespace {

constexpr int kWhereLength = 2048;
constexpr int32_t kManyVariables = 100000;

host_name_part name_part(const char* text) {
  host_name_part p{};
  p.len = static_cast<int16_t>(std::strlen(text));
  std::memset(p.text, ' ', sizeof p.text);
  std::memcpy(p.text, text, static_cast<size_t>(p.len));
  return p;
}

// A date bound as the clause compares it: truncated, within int (a value
// that is not a number bounds nothing).
int date_bound(double v) {
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (!(v > static_cast<double>(INT_MIN))) return INT_MIN;
  return static_cast<int>(v);
}

// The state of one set-up: the open handles, so that every way out closes them.
struct setup {
  const sms_options* options;
  int32_t per_input;
  int32_t sorted;
  sms_context* model = nullptr;
  qk_pool* pool = nullptr;
  ds_handle** inputs = nullptr;  // one per input, null once closed and freed
  int32_t ninputs = 0;
  ds_handle* changes = nullptr;  // the change data set of the current time series
  uint8_t* levels = nullptr;
  const sms_input_entry* current = nullptr;  // the input being opened or built
  bool cause_posted = false;                 // why the set-up fails is in the journal

  // Posts a finding to the options' journal.
  template <class... A>
  void post(uint32_t status, A... inserts) const {
    if (options && options->journal) qklStatusToJnl(options->journal, 0, static_cast<int32_t>(status), inserts...);
  }
  // Posts why the set-up fails, naming the input data set (five inserts:
  // libref, separator, member); once.
  template <class... A>
  void cause(uint32_t status, A... before) {
    if (cause_posted) return;
    cause_posted = true;
    const sms_input_entry* in = current ? current : options ? options->input_head : nullptr;
    if (!in) return post(status, before..., 0, "", "", 0, "");
    const int lib = sms_name_length(in->libref);
    post(status, before..., lib, in->libref.text, lib > 0 ? "." : "", sms_name_length(in->member), in->member.text);
  }

  void close_all() {
    for (int32_t i = 0; i < ninputs; ++i) ds_close(inputs ? inputs[i] : nullptr);
    ds_close(changes);
  }

  sms_context* fail(int32_t c, int32_t* code) {
    cause(SMS_ST_FAILED + static_cast<uint32_t>(c));
    close_all();
    if (pool) pool->ops->destroy(pool);
    if (code) *code = c;
    return nullptr;
  }

  // Closes an input's data set and gives its handle back; the variable list
  // is the common one and stays.
  void release(int32_t i) {
    ds_handle* h = inputs[i];
    ds_close(h);
    ds_free(pool, h->row);
    ds_free(pool, h);
    inputs[i] = nullptr;
  }

  // Per input, a new list from the common one becomes the handle's and the
  // common list.  The old list stays in the pool: handles still open and
  // entries already made refer to it.
  int32_t own_list(ds_handle* h) {
    if (ds_reset_varlist(h, model->common) != 0) return SMS_NO_MEMORY;
    model->common = h->list;
    return SMS_OK;
  }

  int32_t open_inputs();
  int32_t time_series(int32_t i, const sms_input_entry* input, const pca_kernel* kernel, ds_data** record);
  int32_t entry_of(int32_t i, const sms_input_entry* input);
};

int32_t setup::open_inputs() {
  int32_t first_count = 0;
  int32_t i = 0;
  for (const sms_input_entry* in = options->input_head; in; in = in->next, ++i) {
    current = in;
    ds_read_request rq{};
    rq.libref = in->libref;
    rq.member = in->member;
    rq.pool = pool;
    rq.open_type = in->open_type;
    rq.check_mode = in->open_type == DS_CHOLESKY ? DS_CHECK_CLAMP : DS_CHECK_NONE;
    ds_handle* h = ds_init_read(&rq, options->names, model->common, options->name_count, sorted);
    inputs[i] = h;
    if (i == 0 && h) {
      model->common = h->list;
      first_count = h->list ? h->list->count : 0;
    }
    // A later input that shares no factor empties the common list.
    if (model->common && model->common->count == 0) return SMS_NO_COMMON;
    if (!h) return SMS_NO_INPUT;
    if (!model->common) return SMS_NO_COMMON;
  }
  if (!model->common) return SMS_NO_COMMON;
  return first_count > model->common->count ? SMS_LOST_FACTORS : SMS_OK;
}

int32_t setup::time_series(int32_t i, const sms_input_entry* input, const pca_kernel* kernel, ds_data** record) {
  ds_handle* h = inputs[i];
  int32_t number = 0;
  if (xvfind(h->ds, "DATE", 4, &number, 0) != 0) {
    cause(SMS_ST_NO_DATE);
    return SMS_NO_INPUT;
  }
  if (number < 1) return SMS_BAD_DATE_VAR;
  // Without an interval the dates cannot be checked.
  if (!options->interval) return SMS_BAD_DATES;
  uint32_t finding = 0;
  switch (zintdcp(h->ds, number, options->interval, nullptr)) {
    case ZINT_CHK_EXACT:
    case ZINT_CHK_UNSORTED:
      break;
    case ZINT_CHK_GAPS:
      finding = SMS_ST_GAPS;
      break;
    case ZINT_CHK_SHORT:
      finding = SMS_ST_SHORT_STEP;
      break;
    case ZINT_CHK_MISSING:
      finding = SMS_ST_MISSING_DATES;
      break;
    case ZINT_CHK_EQUAL:
      finding = SMS_ST_DUPLICATES;
      break;
    default:
      return SMS_BAD_DATES;
  }
  if (finding && model->journal) qklStatusToJnl(model->journal, 0, static_cast<int32_t>(finding));

  char text[kWhereLength];
  int length = 0;
  const bool from = !wzmis(options->date_from);
  const bool to = !wzmis(options->date_to);
  if (from && to)
    length = xpsstr(text, kWhereLength, "date >= %d And date <= %d", date_bound(options->date_from),
                    date_bound(options->date_to));
  else if (from)
    length = xpsstr(text, kWhereLength, "date >= %d", date_bound(options->date_from));
  else if (to)
    length = xpsstr(text, kWhereLength, "date <= %d", date_bound(options->date_to));
  if (length < 0) length = 0;
  const varstring where{static_cast<uint16_t>(length), static_cast<uint16_t>(length), text};

  const ds_output_name work{name_part("work"), name_part("tmppert")};
  int32_t code = SMS_OK;
  sms_change_counts counts;
  sms_change_summary* summary = sms_changes(h, levels, where, &code, work, options->lambda, &counts);
  const ds_varlist* list = h->list;
  if (!summary) {
    if (code == SMS_TOO_FEW && counts.short_factor >= 0) {
      const ds_varnode* node = list->head;
      for (int32_t k = 0; node && k < counts.short_factor; ++k) node = node->next;
      if (node && node->name)
        cause(SMS_ST_TOO_FEW_CHANGES, static_cast<int>(node->name->length), node->name->text,
              static_cast<long long>(counts.short_usable), static_cast<long long>(counts.periods));
    }
    return code;
  }
  // The changes that could not be taken, factor by factor: a note says how
  // many and how the estimates treat them.
  int32_t k = 0;
  for (const ds_varnode* node = list->head; node && k < list->count; node = node->next, ++k)
    if (counts.missing[k] > 0 && node->name)
      post(SMS_ST_MISSING_CHANGES, static_cast<int>(node->name->length), node->name->text,
           static_cast<long long>(counts.missing[k]), static_cast<long long>(counts.periods));
  ds_free(pool, counts.missing);
  release(i);

  ds_read_request rq{};
  rq.libref = work.libref;
  rq.member = work.member;
  rq.pool = pool;
  rq.open_type = input->open_type;
  rq.check_mode = DS_CHECK_NONE;
  changes = ds_init_read(&rq, nullptr, model->common, 0, sorted);
  if (!changes) return SMS_NO_INPUT;
  ds_reset_varnos(changes);

  if (options->use_pca && !per_input) {
    *record = get_stdmat_ts(changes, summary, pool, &code);
  } else {
    if (per_input && (code = own_list(changes)) != SMS_OK) return code;
    // Shrinkage takes the place of the lag-window estimate.
    if (options->shrinkage)
      *record = get_shrinkage(changes, summary, pool, &code);
    else if (options->lag_window)
      *record = get_scovmat_ts(changes, summary, kernel, pool, &code);
    else
      *record = get_covmat_ts(changes, summary, &code);
  }
  return *record ? SMS_OK : code;
}

int32_t setup::entry_of(int32_t i, const sms_input_entry* input) {
  ds_handle* h = inputs[i];
  ds_reset_varnos(h);
  auto* entry = static_cast<sms_data_entry*>(sms_take(pool, 1, sizeof(sms_data_entry), true));
  if (!entry) return SMS_NO_MEMORY;
  entry->dname = input->dname;
  entry->libref = h->libref;
  entry->member = h->member;

  pca_kernel kernel{};
  if (options->lag_window) kernel = pca_kernel{options->kernel_type, options->kernel_c, options->kernel_exponent};

  ds_data* record = nullptr;
  int32_t rc = SMS_OK;
  switch (input->open_type) {
    case DS_TIMESERIES:
      rc = time_series(i, input, &kernel, &record);
      break;
    case DS_COVARIANCE:
    case DS_CORRELATION:
    case DS_CHOLESKY:
      if (per_input && (rc = own_list(h)) != SMS_OK) break;
      h->accept_missing = options->accept_missing;
      record = ds_read(h);
      if (!record) {
        if (h->lacked) cause(SMS_ST_LACKS_ROWS, h->lacked);
        rc = SMS_NO_INPUT;
      }
      break;
    default:
      rc = SMS_BAD_OPENTYPE;
      break;
  }
  if (rc != SMS_OK) return rc;
  // The data set is read: close it (the change data set of a time series).
  if (changes) {
    ds_close(changes);
    changes = nullptr;
  } else {
    ds_close(h);
  }

  rc = sms_build_root(model, options, input, per_input, record, entry);
  if (rc != SMS_OK) return rc;
  if (entry->rank > model->maxrank) model->maxrank = entry->rank;
  // Two inputs of one data name would leave one of them out of the table.
  if (shash_query_item(model->entries, &entry->dname) ||
      shash_insert_item(model->entries, &entry->dname, entry) != 0)
    return SMS_NO_ENTRY;
  ++model->nentries;
  return SMS_OK;
}

}  // namespace

int32_t create_shashtable(sms_context* model, int32_t inputs) {
  if (!model || !model->pool) return 1;
  shash_params params{};
  params.pool = model->pool;
  params.key_length = 0;
  params.size = inputs;
  params.nodes_per_block = model->common && model->common->count > kManyVariables ? kManyVariables : inputs;
  params.hash = varstringHash;
  params.compare = varstringComp;
  params.case_insensitive = 0;
  model->entries = shash_create_table(&params);
  return model->entries ? 0 : 1;
}

uint8_t* get_mlevels(const sms_options* options, ds_varlist* list, qk_pool* pool) {
  if (!options || !list || !pool) return nullptr;
  if (!list->hash && ds_create_hashtable(list, pool, 0) != 0) return nullptr;
  for (const sms_var_entry* v = options->var_head; v; v = v->next)
    if (ds_varnode* node = ds_get_variable(pool, v->name, list->hash, 0)) node->change_type = v->change_type;
  auto* levels = static_cast<uint8_t*>(sms_take(pool, static_cast<uint64_t>(list->count), 1, true));
  if (!levels) return nullptr;
  int32_t k = 0;
  for (const ds_varnode* node = list->head; node && k < list->count; node = node->next) levels[k++] = node->change_type;
  return levels;
}

sms_context* sms_initialize(const sms_options* options, int32_t per_input, int32_t sorted, int32_t* code) {
  if (code) *code = SMS_OK;
  setup s{options, per_input, sorted};
  if (!options) return s.fail(SMS_NO_INPUT, code);
  qk_pool_params params{};
  s.pool = Exported_QKHandle ? Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "SMS Pool")
                             : nullptr;
  if (!s.pool) return s.fail(SMS_NO_MEMORY, code);
  s.model = static_cast<sms_context*>(sms_take(s.pool, 1, sizeof(sms_context), true));
  if (!s.model) return s.fail(SMS_NO_MEMORY, code);
  sms_context* model = s.model;
  model->pool = s.pool;
  model->output_library = options->output_library;
  model->use_pca = options->use_pca;
  model->journal = options->journal;
  model->tolerance = options->tolerance;

  for (const sms_input_entry* in = options->input_head; in; in = in->next) ++s.ninputs;
  if (s.ninputs == 0) return s.fail(SMS_NO_COMMON, code);
  s.inputs = static_cast<ds_handle**>(sms_take(s.pool, static_cast<uint64_t>(s.ninputs), sizeof(ds_handle*), true));
  if (!s.inputs) return s.fail(SMS_NO_MEMORY, code);

  int32_t rc = s.open_inputs();
  if (rc != SMS_OK) return s.fail(rc, code);
  if (create_shashtable(model, s.ninputs) != 0) return s.fail(SMS_NO_ENTRY, code);
  s.levels = get_mlevels(options, model->common, s.pool);
  if (!s.levels) return s.fail(SMS_NO_MEMORY, code);

  int32_t i = 0;
  for (const sms_input_entry* in = options->input_head; in; in = in->next, ++i) {
    s.current = in;
    if ((rc = s.entry_of(i, in)) != SMS_OK) return s.fail(rc, code);
  }
  ds_free(s.pool, s.levels);
  return model;
}

void sms_cleanup(sms_context* model) {
  if (!model || !model->pool) return;
  // The Mersenne twisters live in pools of their own.
  smsranf(model->generator);
  if (model->wishart) zrndfre(model->wishart->generator);
  model->pool->ops->destroy(model->pool);
}

// ---- accessors ------------------------------------------------------------------

qk_journal* sms_getJournal(const sms_context* model) { return model ? model->journal : nullptr; }

qk_pool* sms_get_qkpool(const sms_context* model) { return model ? model->pool : nullptr; }

sms_data_entry* sms_get_smsdata(const sms_context* model, const varstring* name) {
  if (!model || !model->entries || !name) return nullptr;
  return static_cast<sms_data_entry*>(shash_query_item(model->entries, name));
}

sms_cond_record* sms_get_condata(const sms_context* model, const varstring* name) {
  const sms_data_entry* entry = sms_get_smsdata(model, name);
  return entry ? entry->cond : nullptr;
}

int32_t sms_get_nvars(const sms_context* model) {
  if (!model) return -1;
  return model->common ? model->common->count : 0;
}

int32_t sms_get_rank(const sms_context* model, const varstring* name) {
  const sms_data_entry* entry = sms_get_smsdata(model, name);
  return entry ? entry->rank : -1;
}

int32_t sms_get_maxrank(const sms_context* model) { return model ? model->maxrank : -1; }

int32_t sms_get_cond_maxrank(const sms_context* model) { return model ? model->cond_maxrank : -1; }

int32_t sms_get_cond_nvars(const sms_context* model) { return model ? model->cond_maxnvars : -1; }

int32_t sms_get_cond_rank(const sms_context* model, const varstring* name) {
  const sms_cond_record* cond = sms_get_condata(model, name);
  return cond ? cond->rank : -1;
}

int32_t sms_used_pca(const sms_context* model) { return model ? model->use_pca : 0; }

sms_generator* sms_get_randstr(const sms_context* model) { return model ? model->generator : nullptr; }

shash_table* sms_get_data_hashtab(const sms_context* model) { return model ? model->entries : nullptr; }

const varstring* sms_get_firstdname(const sms_context* model) {
  if (!model || !model->entries) return nullptr;
  shash_iterator* it = shash_create_iterator(model->entries);
  if (!it) return nullptr;
  const auto* key = static_cast<const varstring*>(shashi_first_key(it));
  shash_delete_iterator(it);
  return key;
}

int32_t sms_get_nsmsdata(const sms_context* model) { return model ? model->nentries : -1; }

namespace {

const ds_varnode* common_node(varstring name, sms_context* model) {
  if (!model || !model->common) return nullptr;
  ds_varlist* list = model->common;
  if (!list->hash && ds_create_hashtable(list, model->pool, 0) != 0) return nullptr;
  return ds_get_variable(model->pool, &name, list->hash, 0);
}

}  // namespace

int32_t sms_get_varno(varstring name, sms_context* model) {
  const ds_varnode* node = common_node(name, model);
  return node ? node->number : 0;
}

int32_t sms_get_varidx(varstring name, sms_context* model) {
  const ds_varnode* node = common_node(name, model);
  return node ? node->index : -1;
}
