// Input data: the VAR variables bound to the observation buffer, a BY group
// read with its excluded rows listed, the group held in memory when it is
// small enough, and the two observation iterators over it.
//
// A group is read once before fitting, to count and check its rows (with
// range checks) and to copy the usable ones into memory while they stay
// within the in-memory limit; it is read a second time only when a block
// for them could not be had while reading.  The group's later FITs with the
// same margins take the rows held in memory, with what the read found.
// Rows excluded in the first pass are remembered by number in a sorted list,
// so later walks (range checks off) skip exactly the same rows by matching the
// list in one forward pass.
#include "copula/data.h"

#include <cstring>
#include <string>

#include "copula/message_group.h"
#include "copula/options.h"
#include "copula/procedure.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/dataset.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/parse.h"

namespace {

constexpr int32_t kReadError = 999;
constexpr int kRewindGroup = 'B';  // 66: to the start of the current BY group

void* pool_alloc(qk_pool* pool, int64_t bytes) {
  if (!pool || bytes <= 0) return nullptr;
  return pool->ops->alloc(pool, static_cast<uint64_t>(bytes), QK_POOL_ZERO);
}

void pool_free(qk_pool* pool, void* block) {
  if (pool && block) pool->ops->release(pool, block);
}

// Where each VAR variable's value lies in the input's record, -1 for one
// the get-map does not move as a number: kept after the row's values.
int32_t* value_offsets(copula_control* c) {
  return reinterpret_cast<int32_t*>(c->obs_buffer + c->var_count);
}

// The current record's values into the row buffer.  A read leaves the
// record in the cursor, and numeric values are taken from it where they
// lie, as the get-map would move them but without its per-row lookup; a
// variable the map treats otherwise sends the row through the map.
void load_row(copula_control* c) {
  const unsigned char* record = c->cursor.record;
  const int32_t* at = value_offsets(c);
  const int32_t m = c->var_count;
  bool direct = record != nullptr;
  for (int32_t i = 0; i < m && direct; ++i) direct = at[i] >= 0;
  if (!direct) {
    xyvget(c->getmap, 0);
    return;
  }
  for (int32_t i = 0; i < m; ++i) std::memcpy(&c->obs_buffer[i], record + at[i], sizeof(double));
}

// The task context vir2g is given: the current task, or 1 for the current step.
void* task_context() {
  host_gcb* gcb = v_global_gcb_anchor;
  return gcb && gcb->task ? static_cast<void*>(gcb->task) : reinterpret_cast<void*>(uintptr_t{1});
}

template <typename Fn>
Fn host_callable(Fn routine) {
  zok_routine entry = nullptr;
  if (vir2g(reinterpret_cast<zok_routine>(routine), &entry, task_context(),
            v_global_pidb_anchor) != 0)
    return nullptr;
  return reinterpret_cast<Fn>(entry);
}

// The next row of the current BY group into the read cursor.
int32_t read_row(copula_control* c) {
  int32_t status = xybyget(&c->cursor);
  if (c->input->pending) status = xofprc(&c->cursor, status, 0);
  return status;
}

// Pseudo-observations are what the iterators deliver for a FIT with
// empirical margins, except while the margins themselves are being built.
bool delivers_pseudo(const copula_fit_record* fit) {
  return fit->margins == COPULA_EMPIRICAL && fit->control->raw_data == 0;
}

// Why rows of a group are excluded, counted by variable: a missing value,
// a value too large to square and sum, a value outside (0, 1) under uniform
// margins.  A row counts once for each of its variables that excludes it.
enum exclusion_cause : int { kMissing, kTooLarge, kOutside, kCauses };

void count_causes(const copula_fit_record* fit, const double* row, int32_t m, int64_t* counts) {
  const bool uniform = fit->margins == COPULA_UNIFORM;
  for (int32_t i = 0; i < m; ++i) {
    const double x = row[i];
    if (wzmis(x)) ++counts[i * kCauses + kMissing];
    else if (x > COPULA_VALUE_LIMIT || x < -COPULA_VALUE_LIMIT) ++counts[i * kCauses + kTooLarge];
    else if (uniform && !(x > 0.0 && x < 1.0)) ++counts[i * kCauses + kOutside];
  }
}

// The note of a FIT's read that says how many rows were excluded, for which
// cause and variable; past a dozen pairs the rest are counted.
void note_exclusions(const copula_control* c, int64_t excluded, int64_t rows, const int64_t* counts) {
  constexpr int kShown = 12;
  static const char* const causes[kCauses] = {"missing", "beyond 1.3407807929942597E152 in size",
                                             "outside (0, 1)"};
  std::string list;
  int shown = 0, more = 0;
  for (int32_t i = 0; i < c->var_count; ++i) {
    const auto* node = static_cast<const copula_name_node*>(c->var_list.items[i]);
    for (int k = 0; k < kCauses; ++k) {
      const int64_t n = counts[i * kCauses + k];
      if (n == 0) continue;
      if (shown == kShown) {
        ++more;
        continue;
      }
      if (shown++ > 0) list += ", ";
      list += std::to_string(n) + " with " + std::string(node->name, static_cast<size_t>(node->name_length)) +
              " " + causes[k];
    }
  }
  if (more > 0) list += " and " + std::to_string(more) + " more";
  xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_EXCLUDED, static_cast<long long>(excluded),
         static_cast<long long>(rows), list.c_str());
}

bool enough_rows(const copula_fit_record* fit, int64_t n) {
  const copula_control* c = fit->control;
  if (n <= 4 || n < fit->parameters.count) return false;
  if ((fit->family == COPULA_NORMAL || fit->family == COPULA_T) && n < c->var_count) return false;
  return true;
}

}  // namespace

extern "C" {

double vzfdl(double* a, int64_t n, double value) {
  for (int64_t i = 0; i < n; ++i) a[i] = value;
  return value;
}

// ---- the excluded-row list ------------------------------------------------

int32_t copmcti(copula_excl_list* list, qk_pool* pool, int64_t hint) {
  list->count = 0;
  list->cursor = 0;
  list->pool = pool;
  list->capacity = hint > 64 ? hint : 64;
  list->items = static_cast<int64_t*>(pool_alloc(pool, list->capacity * 8));
  return list->items ? 0 : 1;
}

int32_t copmcta(copula_excl_list* list, int64_t k) {
  if (list->count >= list->capacity) {
    const int64_t capacity = list->capacity + list->capacity / 2;
    auto* items = static_cast<int64_t*>(pool_alloc(list->pool, capacity * 8));
    if (!items) return 1;
    std::memcpy(items, list->items, static_cast<size_t>(list->count) * 8);
    pool_free(list->pool, list->items);
    list->items = items;
    list->capacity = capacity;
  }
  list->items[list->count++] = k;
  return 0;
}

int32_t copmctc(copula_excl_list* list, int64_t k) {
  if (list->cursor < list->count && list->items[list->cursor] == k) {
    ++list->cursor;
    return 1;
  }
  return 0;
}

// ---- binding ----------------------------------------------------------------

int32_t cconrdav(copula_control* c, qk_pool* pool) {
  c->obs_buffer = nullptr;
  c->current_obs = nullptr;
  c->memory_block = nullptr;
  c->memory_cursor = nullptr;
  c->pseudo_obs = nullptr;
  c->pseudo_count = 0;
  c->usable_obs = 0;
  c->excluded_obs = 0;
  c->iteration = 0;
  c->in_memory = 0;
  c->row_excluded = 0;
  c->range_check = 0;
  c->first_obs = nullptr;
  c->next_obs = nullptr;
  c->row_check = nullptr;
  c->var_count = static_cast<int32_t>(c->var_list.count);
  c->row_size = 8 * static_cast<int64_t>(c->var_count);
  // The row's values, then where each one lies in the data set's record
  // (value_offsets).
  c->obs_buffer = static_cast<double*>(
      pool_alloc(pool, c->row_size + int64_t{4} * c->var_count));
  if (!c->obs_buffer) return 1;
  for (int32_t i = 0; i < c->var_count; ++i) value_offsets(c)[i] = -1;
  for (int32_t i = 0; i < c->var_count; ++i)
    static_cast<copula_name_node*>(c->var_list.items[i])->value = &c->obs_buffer[i];
  return 0;
}

int32_t setupDs(copula_control* c) {
  host_dataset* ds = c->input;
  if (!ds) return 1;
  c->cursor = host_cursor{};
  c->cursor.ds = ds;
  c->cursor.flags = 8;
  c->cursor.op = XO_OP_NEXT;

  char library[8];
  std::memset(library, ' ', sizeof library);
  struct {
    int16_t length;
    char text[32];
  } member{};
  xoinfo(ds, XO_INFO_LIBNAME, library);
  xoinfo(ds, XO_INFO_MEMBER, &member);
  int member_length = member.length < 0 ? 0 : member.length > 32 ? 32 : member.length;
  xpsstr(c->input_display, 256, "%8b.%*s", library, member_length, member.text);

  host_getmap* map = nullptr;
  if (xvgeti(ds, c->var_count + 4, &map) != XO_OK || !map) return 1;
  for (int32_t i = 0; i < c->var_count; ++i) value_offsets(c)[i] = -1;
  for (int32_t i = 0; i < c->var_count; ++i) {
    auto* node = static_cast<copula_name_node*>(c->var_list.items[i]);
    int32_t number = 0;
    if (xvfind(ds, node->name, node->name_length, &number, 0) != XO_OK || number <= 0) continue;
    host_var_attr attr{};
    if (xvname(ds, number, &attr) != XO_OK) continue;
    if (attr.type == node->kind) {
      xvgetd(map, number, 0, &c->obs_buffer[i], 8, 1, 0, 0);
      if (attr.type == 1 && attr.offset >= 0)  // 1: numeric
        value_offsets(c)[i] = attr.offset;
    } else {
      xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_CHARACTER_BOUND, static_cast<int>(attr.name_len),
             attr.name);
    }
  }
  xvsele(ds, nullptr);
  xvgete(map);
  c->getmap = map;
  int32_t random = 0;
  xoinfo(ds, XO_INFO_RANDOM, &random);
  return random == 1 ? 0 : 2;
}

int32_t copbdat(copula_control* c) {
  if (cconrdav(c, c->step_pool) != 0) return 1;
  return setupDs(c);
}

// ---- model parameters ---------------------------------------------------------

int32_t setupParms(copula_fit_record* fit) {
  copula_control* c = fit->control;
  if (fit->family == COPULA_NORMAL) return 0;
  const bool t = fit->family == COPULA_T;
  int64_t count = 1;
  if (t) {
    const int64_t m = c->var_count;
    if (m >= 6 && fit->method == COPULA_MLE) {
      xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_T_BY_CAL, static_cast<int>(fit->name_length),
             fit->name);
      fit->method = COPULA_CAL;
    }
    if (fit->method == COPULA_MLE) count = m * (m - 1) / 2 + 1;
  }
  // The values come first: a FIT left without them keeps no parameter name
  // either, so a later attempt starts from the same state.
  auto* values = static_cast<double*>(pool_alloc(c->step_pool, count * 8));
  auto* work = static_cast<optimizer_param_name*>(pool_alloc(c->step_pool, count * 16));
  if (!values || !work) {
    pool_free(c->step_pool, values);
    pool_free(c->step_pool, work);
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_NO_MEMORY);
    return 1;
  }

  const int32_t saved = c->variable_names;
  const char* name = t ? "DF" : "theta";
  const int32_t length = t ? 2 : 5;
  copula_name_node* node = copvard(name, length, t ? "DF" : nullptr, t ? 2 : 0,
                                   COPULA_KIND_PARAMETER, c);
  coplst(&fit->parameters, node, c);
  if (length > c->param_name_width) c->param_name_width = length;
  c->variable_names = saved;

  values[0] = 2.0;
  fit->params.count = static_cast<int32_t>(count);
  fit->params.values = values;
  fit->params.work = work;
  node->value = values;
  return 0;
}

// ---- reading a group ----------------------------------------------------------

int32_t checkCurrentObs(copula_fit_record* fit, double* row, int32_t m) {
  copula_control* c = fit->control;
  load_row(c);
  for (int32_t i = 0; i < m; ++i)
    if (wzmis(row[i])) return 2;
  if (!c->range_check) return 0;
  const bool uniform = fit->margins == COPULA_UNIFORM;
  for (int32_t i = 0; i < m; ++i) {
    const double x = row[i];
    if (x > COPULA_VALUE_LIMIT || x < -COPULA_VALUE_LIMIT) return 2;
    // Uniform margins feed the values to quantile functions that are
    // infinite at 0 and 1: only the open interval is usable.
    if (uniform && !(x > 0.0 && x < 1.0)) return 4;
  }
  return 0;
}

int32_t readDataToMemory(copula_fit_record* fit) {
  copula_control* c = fit->control;
  c->excluded.cursor = 0;
  xbyrwnd(c->input, kRewindGroup);
  const int64_t m = c->var_count;
  int64_t copied = 0;
  int32_t status;
  for (int64_t k = 1; (status = read_row(c)) == XO_OK; ++k) {
    if (copmctc(&c->excluded, k)) continue;
    if (c->row_check(fit, c->obs_buffer, c->var_count) != 0) continue;
    // The block holds exactly the rows the first pass found usable.
    if (copied == c->usable_obs) return kReadError;
    std::memcpy(c->memory_block + copied * m, c->obs_buffer, static_cast<size_t>(c->row_size));
    ++copied;
  }
  if (status != XO_EOF) {
    xprrlog(0, status);
    return kReadError;
  }
  return copied == c->usable_obs ? 0 : kReadError;
}

namespace {

// The usable rows of a group as its first pass reads them, in a block sized
// for the data set's observations when it tells them (a group has no more)
// and that doubles as it fills otherwise; copying stops for good (and the
// block is given back) once the rows would reach the in-memory limit or a
// larger block cannot be had.  take(n) hands over the block when it holds
// all n usable rows.
class staged_rows {
 public:
  explicit staged_rows(copula_control* c) : c_(c) {
    int64_t nobs = -1;
    if (c->input && xoinfo(c->input, XO_INFO_NOBS, &nobs) == 0 && nobs > 0) first_ = nobs;
  }
  ~staged_rows() { pool_free(c_->group_pool, block_); }
  staged_rows(const staged_rows&) = delete;
  staged_rows& operator=(const staged_rows&) = delete;

  void add(const double* row) {
    if (stopped_) return;
    const int64_t size = c_->row_size;
    if (size <= 0 || (count_ + 1) * size >= c_->in_memory_limit) return stop();
    if (count_ == capacity_) {
      int64_t grown = capacity_ > 0 ? 2 * capacity_ : first_;
      const int64_t most = (c_->in_memory_limit - 1) / size;
      if (grown > most) grown = most;
      auto* bigger = static_cast<double*>(
          c_->group_pool->ops->alloc(c_->group_pool, static_cast<uint64_t>(grown * size), 0));
      if (!bigger) return stop();
      if (count_ > 0) std::memcpy(bigger, block_, static_cast<size_t>(count_ * size));
      pool_free(c_->group_pool, block_);
      block_ = bigger;
      capacity_ = grown;
    }
    std::memcpy(block_ + count_ * c_->var_count, row, static_cast<size_t>(size));
    ++count_;
  }
  double* take(int64_t n) {
    if (stopped_ || count_ != n || !block_) return nullptr;
    double* b = block_;
    block_ = nullptr;
    return b;
  }

 private:
  void stop() {
    stopped_ = true;
    pool_free(c_->group_pool, block_);
    block_ = nullptr;
  }
  copula_control* c_;
  double* block_ = nullptr;
  int64_t capacity_ = 0, count_ = 0, first_ = 1024;
  bool stopped_ = false;
};

// A FIT that takes the rows an earlier FIT of the group read (with the
// same margins): the same rows, checks and notes, without reading them.
int32_t reuse_read(copula_fit_record* fit, const copula_group_read& g) {
  copula_control* c = fit->control;
  const int64_t n = g.rows - g.excluded;
  if (g.excluded > 0) note_exclusions(c, g.excluded, g.rows, g.causes);
  if (!enough_rows(fit, n)) {
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_TOO_FEW, static_cast<long long>(n));
    return 1;
  }
  if (g.out_of_range > 0)
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_OUT_OF_RANGE, static_cast<long long>(g.out_of_range));
  c->usable_obs = n;
  c->excluded_obs = g.excluded;
  c->range_check = 0;
  c->row_excluded = 0;
  c->group_obs = n;
  return 0;
}

}  // namespace

int32_t coprdat(copula_fit_record* fit) {
  copula_control* c = fit->control;
  // The pseudo-observations of an earlier FIT of the group are its own.
  pool_free(c->group_pool, c->pseudo_obs);
  c->pseudo_obs = nullptr;
  c->pseudo_count = 0;
  if (const copula_group_read* g = c->group_read;
      g && g->margins == fit->margins && c->in_memory && c->memory_block)
    return reuse_read(fit, *g);
  // Otherwise the group is read again, into a block of its own: a group's
  // memory does not grow with its FIT statements.
  c->group_read = nullptr;
  pool_free(c->group_pool, c->memory_block);
  c->memory_block = nullptr;
  c->range_check = 1;
  if (copmcti(&c->excluded, c->group_pool, 64) != 0) {
    c->range_check = 0;
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_NO_MEMORY);
    c->return_code = 1;
    return 1;
  }
  c->row_check = host_callable<copula_rowcheck_fn>(checkCurrentObs);
  if (!c->row_check) {
    c->range_check = 0;
    xpmlog(129, 54);
    c->return_code = 1;
    return 1;
  }
  int32_t reread = 1;
  xoinfo(c->input, XO_INFO_REREAD, &reread);
  xbyrwnd(c->input, kRewindGroup);

  auto* causes = static_cast<int64_t*>(pool_alloc(c->group_pool, int64_t{8} * kCauses * c->var_count));
  if (!causes) {
    c->range_check = 0;
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_NO_MEMORY);
    c->return_code = 1;
    return 1;
  }
  int64_t rows = 0, excluded = 0, out_of_range = 0;
  int32_t status;
  // The usable rows are copied as they are read while they stay within the
  // in-memory limit, so that a group held in memory is read once.
  staged_rows staged(c);
  while ((status = read_row(c)) == XO_OK) {
    ++rows;
    const int32_t check = c->row_check(fit, c->obs_buffer, c->var_count);
    if (check == 0) {
      staged.add(c->obs_buffer);
      continue;
    }
    ++excluded;
    count_causes(fit, c->obs_buffer, c->var_count, causes);
    // A row that cannot be listed would be delivered by every later walk:
    // the read fails instead.
    if (copmcta(&c->excluded, rows) != 0) {
      c->range_check = 0;
      xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_NO_MEMORY);
      c->return_code = 1;
      return 1;
    }
    if (check == 4) ++out_of_range;
  }
  c->range_check = 0;
  if (status != XO_EOF) {
    xprrlog(0, status);
    c->return_code = 1;
    return kReadError;
  }
  const int64_t n = rows - excluded;
  c->usable_obs = n;
  c->excluded_obs = excluded;
  if (excluded > 0) note_exclusions(c, excluded, rows, causes);
  if (rows > 0 && n == 0) {
    pool_free(c->group_pool, causes);
    // Nothing of the group can be used: the FIT fails for its data.
    c->all_excluded_seen = 1;
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_ALL_EXCLUDED, static_cast<int>(fit->name_length),
           fit->name, static_cast<long long>(rows));
    fit->failed = 1;
    return COPULA_ALL_EXCLUDED;
  }
  if (n > 0) c->usable_seen = 1;
  if (!enough_rows(fit, n)) {
    pool_free(c->group_pool, causes);
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_TOO_FEW, static_cast<long long>(n));
    return 1;
  }
  if (out_of_range > 0)
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_OUT_OF_RANGE, static_cast<long long>(out_of_range));

  if (n * c->row_size < c->in_memory_limit) {
    c->memory_block = staged.take(n);
    if (!c->memory_block) {
      // The rows could not be kept while reading: read them again into a
      // block of their own.
      c->memory_block = static_cast<double*>(pool_alloc(c->group_pool, n * c->row_size));
      if (!c->memory_block) {
        xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_NO_MEMORY);
        c->return_code = 1;
        return 1;
      }
      if (readDataToMemory(fit) != 0) {
        c->return_code = 1;
        return kReadError;
      }
    }
    c->in_memory = 1;
    c->first_obs = host_callable<copula_iter_fn>(GetInitInMemory);
    c->next_obs = host_callable<copula_iter_fn>(GetNextInMemory);
    c->row_excluded = 0;
    // Kept for the group's later FITs with the same margins.
    if (auto* g = static_cast<copula_group_read*>(pool_alloc(c->group_pool, sizeof(copula_group_read)))) {
      *g = {fit->margins, rows, excluded, out_of_range, causes, 0};
      c->group_read = g;
      causes = nullptr;
    }
  } else {
    c->memory_block = nullptr;
    c->first_obs = host_callable<copula_iter_fn>(GetInitData);
    c->next_obs = host_callable<copula_iter_fn>(GetNextData);
    c->current_obs = c->obs_buffer;
    c->in_memory = 0;
  }
  pool_free(c->group_pool, causes);
  if (!c->first_obs || !c->next_obs) {
    c->group_read = nullptr;
    xpmlog(129, 54);
    c->return_code = 1;
    return 1;
  }
  c->group_obs = n;
  return 0;
}

int32_t copconst(copula_fit_record* fit) {
  copula_control* c = fit->control;
  // The rows an earlier FIT of the group found varying, taken again.
  copula_group_read* read = c->group_read && c->group_read->margins == fit->margins
                                ? c->group_read
                                : nullptr;
  if (read && read->checked_constant) return 0;
  const int32_t m = c->var_count;
  auto* first = static_cast<double*>(pool_alloc(c->group_pool, int64_t{8} * m));
  auto* varies = static_cast<uint8_t*>(pool_alloc(c->group_pool, m));
  if (!first || !varies) {
    pool_free(c->group_pool, first);
    pool_free(c->group_pool, varies);
    return 0;  // the check is skipped; the fit itself reports a shortage
  }
  // The raw rows, as the margins are built from them.
  int64_t rows = 0;
  auto look_at = [&](const double* row) {
    for (int32_t i = 0; i < m; ++i) {
      if (rows == 0) first[i] = row[i];
      else if (row[i] != first[i]) varies[i] = 1;
    }
    ++rows;
  };
  const int32_t saved = c->raw_data;
  c->raw_data = 1;
  copula_each_row(fit, look_at);
  c->raw_data = saved;
  int32_t result = 0;
  for (int32_t i = 0; i < m && rows > 1 && result == 0; ++i) {
    if (varies[i]) continue;
    const auto* node = static_cast<const copula_name_node*>(c->var_list.items[i]);
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_CONSTANT, static_cast<int>(fit->name_length), fit->name,
           static_cast<int>(node->name_length), node->name, first[i], static_cast<long long>(rows));
    fit->failed = 1;
    result = 1;
  }
  pool_free(c->group_pool, first);
  pool_free(c->group_pool, varies);
  if (read && result == 0) read->checked_constant = 1;
  return result;
}

// ---- the iterators --------------------------------------------------------------

int32_t GetInitInMemory(copula_fit_record* fit) {
  copula_control* c = fit->control;
  c->iteration = 0;
  c->memory_cursor = delivers_pseudo(fit) ? c->pseudo_obs : c->memory_block;
  return 0;
}

int32_t GetNextInMemory(copula_fit_record* fit) {
  copula_control* c = fit->control;
  ++c->iteration;
  const int64_t limit = delivers_pseudo(fit) ? c->pseudo_count : c->usable_obs;
  if (c->iteration > limit || !c->memory_cursor) return 0;
  c->row_excluded = 0;
  c->current_obs = c->memory_cursor;
  c->memory_cursor += c->var_count;
  return 1;
}

const double* copula_rows_in_memory(copula_fit_record* fit, int64_t* count) {
  *count = 0;
  copula_control* c = fit->control;
  if (!c->in_memory || c->next_obs != host_callable<copula_iter_fn>(GetNextInMemory)) return nullptr;
  const bool pseudo = delivers_pseudo(fit);
  const double* rows = pseudo ? c->pseudo_obs : c->memory_block;
  if (!rows) return nullptr;
  *count = pseudo ? c->pseudo_count : c->usable_obs;
  return rows;
}

int32_t GetInitData(copula_fit_record* fit) {
  copula_control* c = fit->control;
  xbyrwnd(c->input, kRewindGroup);
  c->iteration = 0;
  c->excluded.cursor = 0;
  // Walks the pseudo-observations in step with the data set's usable rows.
  c->memory_cursor = delivers_pseudo(fit) ? c->pseudo_obs : nullptr;
  c->current_obs = c->obs_buffer;
  return 0;
}

int32_t GetNextData(copula_fit_record* fit) {
  copula_control* c = fit->control;
  const int32_t status = read_row(c);
  if (status != XO_OK) {
    if (status != XO_EOF) {
      // A walk cut short would leave a fit computed on part of the group.
      xprrlog(0, status);
      c->return_code = 1;
    }
    return 0;
  }
  ++c->iteration;
  c->row_excluded = static_cast<uint8_t>(copmctc(&c->excluded, c->iteration));
  if (!c->row_excluded)
    c->row_excluded = c->row_check(fit, c->obs_buffer, c->var_count) != 0 ? 1 : 0;
  c->current_obs = c->obs_buffer;
  if (delivers_pseudo(fit) && !c->row_excluded) {
    const double* end = c->pseudo_obs ? c->pseudo_obs + c->pseudo_count * c->var_count : nullptr;
    if (!c->memory_cursor || c->memory_cursor >= end) return 0;
    c->current_obs = c->memory_cursor;
    c->memory_cursor += c->var_count;
  }
  return 1;
}

}  // extern "C"
