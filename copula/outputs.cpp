// Output data sets of the copula procedure.  Every variable is defined once
// through a put-map bound to a value cell; a row is written by filling the
// cells, moving them into the output record (xyvput) and adding the record.
// A definition or a row the host refuses fails the statement: a data set is
// never reported written when rows are missing from it.
#include "copula/outputs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "copula/message_group.h"
#include "copula/procedure.h"
#include "numeric/packed.h"
#include "numeric/variates.h"
#include "runtime/strings.h"
#include "zok/dataset.h"
#include "zok/log.h"

namespace {

// The 5100-range numbers are catalogue texts read as variable labels; 520 and 521 are the messages
// log_dataset logs; the STATUS_* numbers are read from group 235 into _STATUS_.
enum : int32_t {
  MSG_DEFINE_FAILED = 520,
  MSG_WRITE_FAILED = 521,
  LABEL_MODEL = 5100,
  LABEL_PARM = 5101,
  LABEL_NVAR = 5104,
  LABEL_TYPE = 5105,
  LABEL_METHOD = 5106,
  LABEL_FIT = 5107,
  LABEL_VARIABLE = 5108,
  LABEL_STATUS = 5117,
  STATUS_GROUP = 235,
  STATUS_CONVERGED = 754,
  STATUS_FAILED = 755,
};
constexpr int kMaxLabel = 256;
constexpr int kMaxName = 32;

// Logs which output data set failed (library and member from the data set).
void log_dataset(int number, host_dataset* ds) {
  // The library is a blank-filled 8-byte field with no terminator; the member comes as a length
  // and text, and the length is clamped to 0..32 before logging, so it never reaches past text.
  char lib[8];
  std::memset(lib, ' ', sizeof lib);
  struct {
    int16_t len;
    char text[32];
  } member{};
  xoinfo(ds, XO_INFO_LIBNAME, lib);
  xoinfo(ds, XO_INFO_MEMBER, &member);
  xpmlog(COPULA_MESSAGE_GROUP, number, lib, static_cast<int>(std::clamp<int16_t>(member.len, 0, 32)), member.text);
}

// Every request is zeroed and at least 8 bytes, so a zero count, such as no VAR variables, still
// gets a block; the label copies rely on the zeroing for their trailing zero byte.
void* pool_alloc(qk_pool* pool, int64_t bytes) {
  return pool->ops->alloc(pool, static_cast<uint64_t>(std::max<int64_t>(bytes, 8)), QK_POOL_ZERO);
}

// Defines one variable: type 1 numeric (length 8) or 2 character.
int32_t define_var(host_putmap* map, const char* name, int name_len, const char* label,
                   int label_len, uint8_t type, int32_t length, void* cell, int d, int f) {
  host_var_attr a{};
  int32_t rc = xvnamei(&a);
  if (rc != 0) return rc;
  // A negative length means the text is zero-terminated and is measured here; labels are then
  // capped at kMaxLabel, and a null label is defined with length 0.
  if (name_len < 0) name_len = wzstlen(name);
  if (label && label_len < 0) label_len = wzstlen(label);
  a.length = length;
  a.name_len = static_cast<int16_t>(name_len);
  a.label_len = static_cast<int16_t>(label ? std::min(label_len, kMaxLabel) : 0);
  a.type = type;
  a.name = name;
  a.label = label;
  return xvputd(map, &a, d, cell, f, 0, 0);
}

// A catalogue text copied into the step pool, for a variable's label.
const char* catalogue_label(qk_pool* pool, int group, int number, int* len) {
  const char* text = nullptr;
  int n = 0;
  *len = 0;
  // Returns null with *len 0 when the read fails or yields no text; the variable is then defined
  // without a label.
  if (wkread(group, number, &text, &n) != 0 || !text || n <= 0) return nullptr;
  n = std::min(n, kMaxLabel);
  char* copy = static_cast<char*>(pool_alloc(pool, n + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, static_cast<size_t>(n));
  *len = n;
  return copy;
}

// A variable name made from a VAR variable's: cut to 32 bytes, characters
// other than letters, digits and '_' become '_', and a leading digit gets
// '_' in its place.
int valid_name(const char* name, int len, char* out) {
  // Example: "2nd Var" gives "_nd_Var", length 7; an empty name gives "_", length 1. out must hold
  // kMaxName bytes and is not zero-terminated.
  int n = std::clamp(len, 0, kMaxName);
  for (int i = 0; i < n; ++i) {
    unsigned char ch = static_cast<unsigned char>(name[i]);
    out[i] = std::isalnum(ch) || ch == '_' ? static_cast<char>(ch) : '_';
  }
  if (n == 0) out[n++] = '_';
  if (std::isdigit(static_cast<unsigned char>(out[0]))) out[0] = '_';
  return n;
}

copula_name_node* var_node(const copula_control* c, int64_t i) {
  return static_cast<copula_name_node*>(c->var_list.items[i]);
}

// Makes the input's current record one of the BY group's, whose BY values
// the copied variables take.
bool position_on_group(copula_control* c) {
  // Without BY variables or an input data set there is nothing to position, which counts as
  // success.
  if (c->by_count <= 0 || !c->input) return true;
  host_dataset* in = c->input;
  // Rewinds to the start of the current BY group and reads one record; a nonzero status or a
  // pending condition goes through xofprc, and only a final 0 is success.
  if (xbyrwnd(in, 'B') != 0) return false;
  host_cursor cur{};
  cur.ds = in;
  cur.flags = 8;
  cur.op = XO_OP_NEXT;
  int32_t rc = in->read(&cur);
  if (rc != 0 || in->pending) rc = xofprc(&cur, rc, 4);
  return rc == 0;
}

bool has_correlation(int32_t family) { return family == COPULA_NORMAL || family == COPULA_T; }

// Only the T family, or a Clayton to Frank fit by MLE, gets _STATUS_.
bool has_status(const copula_fit_record* fit) {
  return fit->family == COPULA_T ||
         (fit->family >= COPULA_CLAYTON && fit->family <= COPULA_FRANK &&
          fit->method == COPULA_MLE);
}

// Defines one numeric variable per VAR variable (its name and label) bound
// to cells[0 .. count-1].
int32_t define_var_columns(const copula_control* c, host_putmap* map, double* cells, int d) {
  // Cell i is bound to VAR variable i, so cells must hold var_list.count doubles; the first
  // refused definition stops the loop with its status.
  for (int64_t i = 0; i < c->var_list.count; ++i) {
    const copula_name_node* node = var_node(c, i);
    char name[kMaxName];
    int n = valid_name(node->name, node->name_length, name);
    int32_t rc = define_var(map, name, n, node->label, node->label ? node->label_length : 0, 1, 8,
                            &cells[i], d, 0);
    if (rc != 0) return rc;
  }
  return 0;
}

// Put-map for the VAR variables (OUT=, OUTUNIFORM=, OUTPSEUDO=); with_by
// copies the BY variables' definitions first.  0, or 1 after any failure.
int32_t setup_var_map(copula_control* c, host_dataset* ds, bool with_by, host_putmap** out,
                      double** cells) {
  const int64_t m = c->var_list.count;
  *cells = static_cast<double*>(pool_alloc(c->step_pool, m * 8));
  if (!*cells) return 1;
  host_var_attr probe{};
  if (xvnamei(&probe) != 0) return 1;
  host_putmap* map = nullptr;
  const int nby = with_by ? c->by_count : 0;
  // Sized for the VAR columns plus the copied BY columns. Failures up to here return 1 unlogged;
  // only refused definitions below are logged.
  if (xvputi(ds, static_cast<int>(m) + nby, 0, &map) != 0 || !map) return 1;
  int32_t rc = 0;
  if (nby > 0) rc = xvputcv(map, c->input, c->by_numbers, nby, 0);
  if (rc == 0) rc = define_var_columns(c, map, *cells, 1);
  // *out is stored only after xvpute succeeds, so a failed set-up leaves it as it was.
  if (rc == 0) rc = xvpute(map);
  if (rc != 0) {
    log_dataset(MSG_DEFINE_FAILED, ds);
    return 1;
  }
  *out = map;
  return 0;
}

}  // namespace

extern "C" {

const char* copout_family_word(int32_t family) {
  static const char* const words[] = {"NORMAL", "T", "CLAYTON", "GUMBEL", "FRANK"};
  return family >= 0 && family <= 4 ? words[family] : nullptr;
}

int32_t copout_write(host_dataset* ds, host_putmap* map) {
  if (!ds || !map) return 1;
  // The bound cells are moved into the record first; the record is added only if that succeeds,
  // and either refusal is logged.
  int32_t rc = xyvput(map, 0);
  if (rc == 0) {
    host_cursor cur{};
    cur.ds = ds;
    cur.flags = 8;
    rc = ds->add(&cur);
    if (rc != 0 || ds->pending) rc = xofprc(&cur, rc, 4);
  }
  if (rc != 0) log_dataset(MSG_WRITE_FAILED, ds);
  return rc;
}

int32_t cop_outest_setup(copula_fit_record* fit) {
  if (!fit || !fit->control) return 1;
  host_dataset* ds = fit->outcopula;
  copula_fit_output& o = fit->fit_output;
  // No OUTCOPULA=, or a map already built, returns 0 with nothing done, so nothing is defined
  // twice.
  if (!ds || o.outcopula_map) return 0;
  copula_control* c = fit->control;
  qk_pool* pool = c->step_pool;

  char type[8] = {'E', 'S', 'T', ' ', ' ', ' ', ' ', ' '};
  xoinfo(ds, XO_INFO_SETTYPE, type);
  const int nparm = static_cast<int>(fit->parameters.count);
  const int nvar = static_cast<int>(c->var_list.count);
  host_putmap* map = nullptr;
  // Capacity is the parameters, VAR columns and BY columns plus the seven fixed variables: 1
  // parameter, 3 VAR variables and no BY give 11.
  if (xvputi(ds, nparm + nvar + c->by_count + 7, 32, &map) != 0 || !map) return 1;
  o.parameter_cells = nparm;
  // Only NORMAL and T get correlation columns; values holds the parameters first, so T with DF and
  // 3 VAR variables uses values[0] for _PARM1 and values[1..3] for the columns.
  o.var_cells = has_correlation(fit->family) ? nvar : 0;
  o.values = static_cast<double*>(pool_alloc(pool, int64_t{o.parameter_cells + o.var_cells} * 8));
  if (!o.values) return 1;

  int32_t rc = 0;
  if (c->by_count > 0) rc = xvputcv(map, c->input, c->by_numbers, c->by_count, 0);
  struct fixed {
    const char* name;
    int label;
    uint8_t type;
    int32_t length;
    void* cell;
    int f;
  };
  // Stored before the definitions because the loop skips _STATUS_ on it and cop_outest fills
  // status_cell only when it is set.
  o.has_status = has_status(fit) ? 1 : 0;
  const fixed vars[] = {
      {"_FIT_", LABEL_FIT, 2, COPULA_OUT_TEXT, o.fit_cell, 0},
      {"_MODEL_", LABEL_MODEL, 2, COPULA_OUT_TEXT, o.model_cell, 0},
      {"_VARIABLE_", LABEL_VARIABLE, 2, COPULA_OUT_TEXT, o.variable_cell, 0},
      {"_NVAR_", LABEL_NVAR, 1, 8, &o.nvar_cell, 8},
      {"_TYPE_", LABEL_TYPE, 2, COPULA_OUT_TYPE, o.type_cell, 0},
      {"_STATUS_", LABEL_STATUS, 2, COPULA_OUT_STATUS, o.status_cell, 0},
      {"_METHOD_", LABEL_METHOD, 2, COPULA_OUT_TEXT, o.method_cell, 0},
  };
  for (const fixed& v : vars) {
    if (rc != 0) break;
    if (v.cell == o.status_cell && !o.has_status) continue;
    int label_len = 0;
    const char* label = catalogue_label(pool, COPULA_MESSAGE_GROUP, v.label, &label_len);
    rc = define_var(map, v.name, -1, label, label_len, v.type, v.length, v.cell, 0, v.f);
  }
  for (int i = 0; i < nparm && rc == 0; ++i) {
    char name[kMaxName + 1];
    int n = std::snprintf(name, sizeof name, "_PARM%-i", i + 1);
    char text[kMaxLabel];
    int label_len = xpmstr(text, kMaxLabel, COPULA_MESSAGE_GROUP, LABEL_PARM, i + 1);
    // A pool failure here returns 1 without a log message.
    char* label = static_cast<char*>(pool_alloc(pool, label_len + 1));
    if (!label) return 1;
    std::memcpy(label, text, static_cast<size_t>(label_len));
    rc = define_var(map, name, n, label, label_len, 1, 8, &o.values[i], 0, 0);
  }
  // The correlation columns start at values + nparm, the layout cop_outest fills.
  if (rc == 0 && o.var_cells > 0) rc = define_var_columns(c, map, o.values + nparm, 0);
  if (rc == 0) rc = xvpute(map);
  if (rc != 0) {
    log_dataset(MSG_DEFINE_FAILED, ds);
    return 1;
  }
  o.outcopula_map = map;
  return 0;
}

int32_t cop_outest(copula_fit_record* fit) {
  if (!fit || !fit->control) return 1;
  host_dataset* ds = fit->outcopula;
  copula_fit_output& o = fit->fit_output;
  if (!ds) return 0;
  // A data set with no map means its set-up failed, so no row is written.
  if (!o.outcopula_map) return 1;
  copula_control* c = fit->control;
  const double missing = zvar_missing();

  // The fixed cells are filled once; only _TYPE_, _VARIABLE_ and the numeric cells change between
  // rows, and _VARIABLE_ stays blank on the PARM and STD rows.
  vzmp(nullptr, 0, o.variable_cell, COPULA_OUT_TEXT);
  vzmp(fit->name, fit->name ? fit->name_length : 0, o.fit_cell, COPULA_OUT_TEXT);
  const char* word = copout_family_word(fit->family);
  vzmp(word, word ? static_cast<int>(std::strlen(word)) : 0, o.model_cell, COPULA_OUT_TEXT);
  vzmp(fit->method == COPULA_MLE ? "MLE" : "CAL", 3, o.method_cell, COPULA_OUT_TEXT);
  o.nvar_cell = static_cast<double>(c->var_list.count);
  // The converged text is used when results.status is zero or more, the failed text otherwise.
  if (o.has_status)
    xpmstr(o.status_cell, COPULA_OUT_STATUS, STATUS_GROUP,
           fit->results.status >= 0 ? STATUS_CONVERGED : STATUS_FAILED);
  vzmp(nullptr, 0, o.type_cell, COPULA_OUT_TYPE);
  // The copied BY variables take their values from the input's current record, so it is positioned
  // on the group before any row.
  if (!position_on_group(c)) {
    log_dataset(MSG_WRITE_FAILED, ds);
    return 1;
  }

  const int np = o.parameter_cells;
  double* parm = o.values;
  double* cols = o.values + np;
  // NORMAL writes no PARM or STD row; other families write PARM, then STD, with the correlation
  // cells missing. T with 2 VAR variables writes PARM, STD and two COR rows, four in all.
  if (fit->family != COPULA_NORMAL) {
    for (int i = 0; i < np; ++i)
      parm[i] = fit->params.values && i < fit->params.count ? fit->params.values[i] : missing;
    for (int j = 0; j < o.var_cells; ++j) cols[j] = missing;
    vzmp("PARM", 4, o.type_cell, COPULA_OUT_TYPE);
    if (copout_write(ds, o.outcopula_map) != 0) return 1;

    // Standard errors appear only for T or an MLE fit and only when std_errors exists; otherwise
    // the STD row's parameters are missing.
    const bool with_std = fit->family == COPULA_T || fit->method == COPULA_MLE;
    const double* se = fit->results.std_errors;
    for (int i = 0; i < np; ++i)
      parm[i] = with_std && se ? se[i] : missing;
    vzmp("STD", 3, o.type_cell, COPULA_OUT_TYPE);
    if (copout_write(ds, o.outcopula_map) != 0) return 1;
  }
  // One COR row per VAR variable, named in _VARIABLE_, with the parameters missing; a cell outside
  // results.dimension, or any cell when no matrix exists, is missing.
  if (has_correlation(fit->family)) {
    const double* R = fit->results.correlation;
    const int dim = fit->results.dimension;
    for (int r = 0; r < o.var_cells; ++r) {
      const copula_name_node* node = var_node(c, r);
      vzmp(node->name, node->name_length, o.variable_cell, COPULA_OUT_TEXT);
      for (int i = 0; i < np; ++i) parm[i] = missing;
      for (int j = 0; j < o.var_cells; ++j)
        cols[j] = R && r < dim && j < dim ? R[zisub(r, j)] : missing;
      vzmp("COR", 3, o.type_cell, COPULA_OUT_TYPE);
      if (copout_write(ds, o.outcopula_map) != 0) return 1;
    }
  }
  return 0;
}

int32_t cop_outpseudo_setup(copula_control* control) {
  if (!control) return 1;
  // FITs with no OUTPSEUDO= or a built map are passed over; the first failure stops the walk.
  for (copula_fit_record* fit = control->fit_head; fit; fit = fit->next) {
    copula_fit_output& o = fit->fit_output;
    if (!fit->outpseudo || o.outpseudo_map) continue;
    if (setup_var_map(control, fit->outpseudo, true, &o.outpseudo_map, &o.pseudo_values) != 0)
      return 1;
    // Set only after the map is built; cop_outpseudo copies this many doubles per row.
    o.pseudo_cells = static_cast<int32_t>(control->var_list.count);
  }
  return 0;
}

int32_t cop_outpseudo(copula_fit_record* fit) {
  if (!fit || !fit->control) return 1;
  host_dataset* ds = fit->outpseudo;
  copula_fit_output& o = fit->fit_output;
  if (!ds) return 0;
  if (!o.outpseudo_map) return 1;
  copula_control* c = fit->control;
  const int m = o.pseudo_cells;
  if (!position_on_group(c)) {
    log_dataset(MSG_WRITE_FAILED, ds);
    return 1;
  }
  // The empirical pseudo-observations are row-major, pseudo_count rows of m doubles, row r at
  // pseudo_obs + r*m.
  if (fit->margins == COPULA_EMPIRICAL) {
    if (c->pseudo_count > 0 && !c->pseudo_obs) return 1;
    for (int64_t r = 0; r < c->pseudo_count; ++r) {
      std::memcpy(o.pseudo_values, c->pseudo_obs + r * m, static_cast<size_t>(m) * 8);
      if (copout_write(ds, o.outpseudo_map) != 0) return 1;
    }
    return 0;
  }
  if (!c->first_obs || !c->next_obs) return 1;
  c->first_obs(fit);
  // The iterator delivers each row of the group once; the group's row count
  // bounds the walk in case it never reports the end.
  const int64_t limit = c->usable_obs + c->excluded_obs;
  for (int64_t seen = 0; c->next_obs(fit); ++seen) {
    if (seen >= limit) return 1;
    // Excluded rows still count toward seen but write nothing.
    if (c->row_excluded) continue;
    if (!c->current_obs) return 1;
    std::memcpy(o.pseudo_values, c->current_obs, static_cast<size_t>(m) * 8);
    if (copout_write(ds, o.outpseudo_map) != 0) return 1;
  }
  return 0;
}

int32_t cop_out_setup(copula_sim_record* sim) {
  if (!sim || !sim->control) return 1;
  copula_control* c = sim->control;
  copula_sim_output& o = sim->sim_output;
  o.cells = static_cast<int32_t>(c->var_list.count);
  // Each data set gets its own map and cells; a failure on OUTUNIFORM= returns 1 with the OUT= map
  // already built.
  if (sim->out && !o.out_map &&
      setup_var_map(c, sim->out, false, &o.out_map, &o.out_values) != 0)
    return 1;
  if (sim->outuniform && !o.outuniform_map &&
      setup_var_map(c, sim->outuniform, false, &o.outuniform_map, &o.outuniform_values) != 0)
    return 1;
  return 0;
}

int32_t cop_out(copula_sim_record* sim) {
  if (!sim || !sim->control) return 1;
  copula_control* c = sim->control;
  copula_sim_output& o = sim->sim_output;
  const int m = o.cells;
  // Pairs each data set with its map, its cells and its draws: OUT= with the scaled draws,
  // OUTUNIFORM= with the uniform ones.
  struct target {
    host_dataset* ds;
    host_putmap** map;
    double** cells;
    const double* draws;
  } targets[] = {
      {sim->out, &o.out_map, &o.out_values, sim->scaled_draws},
      {sim->outuniform, &o.outuniform_map, &o.outuniform_values, sim->uniform_draws},
  };
  for (const target& t : targets) {
    if (!t.ds) continue;
    // Draws are read with stride m, so m must equal the simulation's dimension; the draws may be
    // null only when no row is asked for.
    if (!*t.map || !*t.cells || (sim->draws > 0 && !t.draws) || m != sim->dimension) return 1;
    int64_t rows = sim->draws;
    xoinfo(t.ds, XO_INFO_EXPECT, &rows);
    for (int64_t r = 0; r < sim->draws; ++r) {
      // Draw r is the m doubles at draws + r*m: with m = 3, row 2 starts at element 6.
      std::memcpy(*t.cells, t.draws + r * m, static_cast<size_t>(m) * 8);
      if (copout_write(t.ds, *t.map) != 0) return 1;
    }
    // The rows are written: the map is ended before its cells go back to the
    // pool, so that no map is left reading freed cells and the statement's
    // data set is written once.
    xvputt(*t.map);
    *t.map = nullptr;
    // With both fields now null, a later cop_out for the same statement returns 1 for this data
    // set unless cop_out_setup builds a new map.
    c->step_pool->ops->release(c->step_pool, *t.cells);
    *t.cells = nullptr;
  }
  return 0;
}

}  // extern "C"
