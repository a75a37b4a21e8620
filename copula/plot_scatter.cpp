// Scatter plots of a FIT's observations and a SIMULATE's draws: a matrix of
// the leading VAR variables, or one plot per pair of variables inside a group
// of graphs.  Every graph is a data object whose columns read the control
// record's plot cells, bound to a phantom template and drawn by a graph
// template from the data's handle.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "copula/message_group.h"
#include "copula/output_objects.h"
#include "copula/plot.h"
#include "copula/procedure.h"
#include "numeric/variates.h"
#include "runtime/strings.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

constexpr int kField = 256;      // title, label and group-name fields
constexpr int kNameField = 32;   // data-object names and family names

}  // namespace

namespace copplot {

void* pool_zeroed(qk_pool* pool, int64_t bytes) {
  if (!pool || bytes <= 0) return nullptr;
  return pool->ops->alloc(pool, static_cast<uint64_t>(bytes), QK_POOL_ZERO);
}

// Name of VAR variable k (0-based); empty past the list.
const char* var_name(const copula_control* c, int32_t k, int32_t* len) {
  *len = 0;
  if (k < 0 || k >= c->var_list.count || !c->var_list.items) return "";
  const auto* node = static_cast<const copula_name_node*>(c->var_list.items[k]);
  if (!node || !node->name) return "";
  *len = node->name_length > 0 ? node->name_length : 0;
  return node->name;
}

plv_text* var_text(const copula_control* c, int32_t k) {
  int32_t len = 0;
  const char* name = var_name(c, k, &len);
  return plvtxt(name, len);
}

// Raw catalogue text (no formatting) into a blank-padded field of `size`
// bytes; its length, at most the field.
int raw_text(int number, char* field, int size) {
  std::memset(field, ' ', static_cast<size_t>(size));
  const char* text = nullptr;
  int len = 0;
  if (wkread(COPULA_MESSAGE_GROUP, number, &text, &len) != 0 || !text || len <= 0) return 0;
  if (len > size) len = size;
  std::memcpy(field, text, static_cast<size_t>(len));
  return len;
}

// Formatted catalogue text (no inserts) into a blank field of `size` bytes.
int msg_text(int number, char* field, int size) {
  std::memset(field, ' ', static_cast<size_t>(size));
  return xpmstr(field, size, COPULA_MESSAGE_GROUP, number);
}

// "<family> COPULA" into a blank field of kField bytes.
int family_title(int32_t family, char* field) {
  char f[kNameField];
  int lf = family >= COPULA_NORMAL && family <= COPULA_FRANK
               ? msg_text(COPPLOT_MSG_FAMILY + family, f, kNameField)
               : 0;
  // The catalogue names the family in capitals; a title reads "Clayton Copula".
  for (int i = 1; i < lf; ++i) f[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(f[i])));
  return wzstcat(field, kField, ' ', 2, f, lf, "Copula", 6);
}

// The DATA= set's display name, or "transformed" and that name when the FIT's
// iterator delivers pseudo-observations.
int data_title(const copula_fit_record* fit, char* field) {
  const copula_control* c = fit->control;
  int len = static_cast<int>(strnlen(c->input_display, sizeof c->input_display));
  if (fit->margins == COPULA_UNIFORM || c->raw_data == 1)
    return wzstcat(field, kField, -1, 1, c->input_display, len);
  return wzstcat(field, kField, ' ', 2, "transformed", 11, c->input_display, len);
}

// A SIMULATE's title: lead and the family, and "with empirical margins"
// for the data-scale draws.
int sim_title(const copula_sim_record* sim, int which, const char* lead, int lead_len,
              char* field) {
  char k[kField];
  int lk = family_title(sim->family, k);
  if (which == 2) return wzstcat(field, kField, -1, 3, lead, lead_len, ", ", 2, k, lk);
  return wzstcat(field, kField, -1, 5, lead, lead_len, ", ", 2, k, lk, ", ", 2,
                 "with empirical margins", 22);
}

// Opens a data object through the manager, named by `name`; null on failure.
plv_object* open_data(copula_control* c, plv_text* name) {
  plv_arg a[5];
  wobstr(&a[0], PLV_A_FAMILY, "plv", 3);
  wobstr(&a[1], PLV_A_KIND, "data", 4);
  wobobj(&a[2], PLV_A_SLOT, nullptr);
  wobint(&a[3], PLV_A_OPEN_MODE, -1);
  wobtxo(&a[4], PLV_A_NAME, name);
  wobmth(c->manager, nullptr, PLV_M_OPEN, 5, a);
  return a[2].v.object;
}

void column(plv_object* d, plv_text* name, plv_text* label, double* cell) {
  plv_arg a[4];
  wobint(&a[0], PLV_A_COLTYPE, 5);
  wobtxo(&a[1], PLV_A_NAME, name);
  wobtxo(&a[2], PLV_A_LABEL, label);
  wobcel(&a[3], PLV_A_CELL, cell);
  wobmth(d, nullptr, PLV_M_COLUMN, 4, a);
}

void obsnum_column(copula_control* c, plv_object* d) {
  column(d, plvtxt("_ObsNum", -1), plvmsg(0, COPPLOT_MSG_OBSNUM), &c->plot_obsnum);
}

void dynamic_text(plv_object* d, const char* name, plv_text* value) {
  plv_arg a[2];
  wobstr(&a[0], PLV_A_DYN_NAME, name, -1);
  wobtxo(&a[1], PLV_A_VALUE, value);
  wobmth(d, nullptr, PLV_M_DYNAMIC, 2, a);
}

// Ends the columns and binds the data to a phantom template; the output
// instance goes to the control record and the data's handle to *handle.
void bind(copula_control* c, plv_object* d, const char* phantom, int64_t* handle) {
  wobmth(d, nullptr, PLV_M_END_COLUMNS, 0, nullptr);
  *handle = 0;
  plv_arg a[5];
  wobobj(&a[0], PLV_A_NONE, nullptr);
  wobobj(&a[1], PLV_A_NONE, d);
  wobstr(&a[2], PLV_A_TEMPLATE, phantom, -1);
  wobflg(&a[3], PLV_A_GRAPH_DATA, 1);
  wobhdl(&a[4], PLV_A_HANDLE, handle);
  wobmth(c->manager, nullptr, PLV_M_BIND, 5, a);
  c->graph_instance = a[0].v.object;
}

// Ends the rows and closes the instance.
void finish_rows(copula_control* c, plv_object* d) {
  plv_arg a[1];
  wobint(&a[0], PLV_A_ROWS_DONE, 1);
  wobmth(d, nullptr, PLV_M_END_ROWS, 1, a);
  wobobj(&a[0], PLV_A_NONE, c->graph_instance);
  wobmth(c->manager, nullptr, PLV_M_CLOSE, 1, a);
}

void draw(copula_control* c, const char* name, plv_text* label, const char* graph,
          int64_t* handle) {
  plv_arg a[4];
  wobstr(&a[0], PLV_A_NAME, name, -1);
  wobtxo(&a[1], PLV_A_LABEL, label);
  wobstr(&a[2], PLV_A_TEMPLATE, graph, -1);
  woblst(&a[3], PLV_A_DATA_HANDLES, handle, 1);
  wobmth(c->manager, nullptr, PLV_M_GRAPH, 4, a);
}

}  // namespace copplot

namespace {

using namespace copplot;

// The FIT's rows of the current BY group: emit(row, number) for each row the
// iterator delivers and does not mark excluded.  Numbers count every row of
// the group.  The in-memory iterator holds the usable rows only, so there the
// group's list of excluded row numbers fills the gaps.  The walk is bounded by
// the group's row count in case the iterator never reports the end.
template <typename Emit>
void fit_rows(copula_fit_record* fit, Emit emit) {
  copula_control* c = fit->control;
  if (!c->first_obs || !c->next_obs) return;
  const copula_excl_list& ex = c->excluded;
  const int64_t limit = c->usable_obs + c->excluded_obs;
  int64_t number = 0, listed = 0;
  c->first_obs(fit);
  for (int64_t seen = 0; seen < limit && c->next_obs(fit); ++seen) {
    ++number;
    if (c->in_memory) {
      while (ex.items && listed < ex.count && ex.items[listed] <= number) {
        if (ex.items[listed] == number) ++number;
        ++listed;
      }
    }
    if (c->row_excluded || !c->current_obs) continue;
    emit(c->current_obs, number);
  }
}

// The draws a SIMULATE's plots show, or null when it has none.
const double* sim_draws(const copula_sim_record* sim, int which) {
  return which == 1 ? sim->scaled_draws : sim->uniform_draws;
}

// Rebuilds the request's pair list for `limit` leading variables, from its
// pool: (1,0), (2,0), (2,1), (3,0) ...  0, or 1 when memory fails.
int32_t build_pairs(copula_plot_request* rq, int32_t limit) {
  rq->pairs = nullptr;
  rq->last_pair = nullptr;
  rq->pair_count = 0;
  for (int32_t i = 1; i < limit; ++i)
    for (int32_t j = 0; j < i; ++j)
      if (coradds(rq, i, j) != 0) return 1;
  return 0;
}

// Opens the group of scatter plots named by the field (text, length).
void open_group(copula_control* c, copula_plot_request* rq, const char* text, int len) {
  plv_arg a[6];
  wobobj(&a[0], PLV_A_SLOT, nullptr);
  wobtxo(&a[1], PLV_A_NAME, plvtxt(text, len));
  wobint(&a[2], PLV_A_WIDTH, len);
  wobstr(&a[3], PLV_A_PATH, "_ScatterPlots_", -1);
  wobtxo(&a[4], PLV_A_LABEL, plvtxt(text, len));
  wobflg(&a[5], PLV_A_GROUP_FLAG, 0);
  wobmth(c->manager, nullptr, PLV_M_GROUP, 6, a);
  rq->group = a[0].v.object;
}

void close_group(copula_plot_request* rq) {
  if (rq->group) wobslt(rq->group, 1, PLV_SLOT_CLOSE, 0, nullptr);
}

// Scatter plots of every pair of the leading variables.
int32_t scatter_set(copula_control* c, copula_plot_request* rq, int32_t limit,
                    copula_fit_record* fit, copula_sim_record* sim, int32_t which) {
  if (build_pairs(rq, limit) != 0) {
    xpmlog(COPULA_MESSAGE_GROUP, COPPLOT_MSG_MEMORY);
    return 1;
  }
  char name[kField];
  int len = raw_text(COPPLOT_MSG_GROUP, name, kField);
  if (sim) {
    char joined[kField];
    len = wzstcat(joined, kField, ' ', 2, name, len, sim->name, sim->name ? sim->name_length : 0);
    std::memcpy(name, joined, sizeof name);
  }
  open_group(c, rq, name, len);
  for (copula_plot_pair* p = rq->pairs; p; p = p->next) copsplt(c, p, sim ? 1 : 0, which, fit, sim);
  close_group(rq);
  return 0;
}

// The matrix's data object with its n columns bound to the row buffer, its
// dynamic variables set and bound to the phantom template.
plv_object* matrix_data(copula_control* c, int32_t n, double* row, const char* title, int title_len,
                        int32_t histogram, int64_t* handle) {
  char name[kNameField];
  int ln = msg_text(COPPLOT_MSG_MATRIX, name, kNameField);
  plv_object* d = open_data(c, plvtxt(name, ln));
  c->graph_data = d;
  for (int32_t i = 1; i <= n; ++i)
    column(d, plvtxts("VVAR%d", 6, i), var_text(c, i - 1), &row[i - 1]);
  obsnum_column(c, d);
  dynamic_text(d, "_Title", plvtxt(title, title_len));
  plv_arg a[6];
  wobstr(&a[0], PLV_A_DYN_NAME, "_SymMatrix", -1);
  wobflg(&a[1], PLV_A_VALUE, 1);
  wobstr(&a[2], PLV_A_DYN_NAME, "_DesignHeight", -1);
  wobstr(&a[3], PLV_A_VALUE, "DefaultDesignWidth", -1);
  wobstr(&a[4], PLV_A_DYN_NAME, "_DesignWidth", -1);
  wobstr(&a[5], PLV_A_VALUE, "DefaultDesignWidth", -1);
  wobmth(d, nullptr, PLV_M_DYNAMIC, 6, a);
  wobstr(&a[0], PLV_A_DYN_NAME, "_Histogram", -1);
  wobflg(&a[1], PLV_A_VALUE, histogram ? 1 : 0);
  wobmth(d, nullptr, PLV_M_DYNAMIC, 2, a);
  bind(c, d, "base.corr.mtxplotphantom", handle);
  return d;
}

int32_t matrix_columns(const copula_plot_request& rq, int32_t variables) {
  int32_t n = rq.all ? variables : rq.nvar;
  return n < variables ? n : variables;
}

}  // namespace

extern "C" {

int32_t coradds(copula_plot_request* rq, int32_t i, int32_t j) {
  auto* p = static_cast<copula_plot_pair*>(pool_zeroed(rq->pool, sizeof(copula_plot_pair)));
  if (!p) return 1;
  p->first = i;
  p->second = j;
  p->inset = rq->inset;
  p->level_a = rq->level_a;
  p->level_b = rq->level_b;
  const int32_t k = rq->level_count > 0 && rq->levels ? rq->level_count : 0;
  p->level_count = k;
  for (double*& levels : p->levels) {
    if (k == 0) break;
    levels = static_cast<double*>(pool_zeroed(rq->pool, int64_t{k} * 8));
    if (!levels) return 1;  // the pair stays in the pool, unlinked
  }
  for (int32_t m = 0; m < k; ++m) p->levels[0][m] = 1.0 - rq->levels[m];
  if (rq->last_pair)
    rq->last_pair->next = p;
  else
    rq->pairs = p;
  rq->last_pair = p;
  ++rq->pair_count;
  return 0;
}

int32_t copsplt(copula_control* c, copula_plot_pair* pair, int32_t from_sim, int32_t which,
                copula_fit_record* fit, copula_sim_record* sim) {
  const int32_t i = pair->first, j = pair->second;
  char name[kNameField];
  int ln = msg_text(COPPLOT_MSG_SCATTER, name, kNameField);
  plv_object* d = open_data(c, plvtxt(name, ln));
  c->graph_data = d;
  char inset_name[kNameField];
  int li = msg_text(COPPLOT_MSG_INSET, inset_name, kNameField);
  open_data(c, plvtxt(inset_name, li));  // the inset's data: nothing goes into it

  column(d, plvtxt("WVar", -1), var_text(c, i), &c->plot_w);
  column(d, plvtxt("VVar", -1), var_text(c, j), &c->plot_v);
  obsnum_column(c, d);

  // The title, bounded by its field.
  std::memset(pair->title, ' ', sizeof pair->title);
  char lead[kNameField];
  int ld = msg_text(COPPLOT_MSG_SCATTER, lead, kNameField);
  char built[kField];
  int lt;
  if (from_sim) {
    lt = sim_title(sim, which, lead, ld, built);
  } else {
    char p[kField];
    int lp = data_title(fit, p);
    lt = wzstcat(built, kField, -1, 3, lead, ld, ", ", 2, p, lp);
  }
  std::memcpy(pair->title, built, sizeof pair->title);
  pair->title_length = static_cast<int16_t>(lt);

  plv_arg a[12];
  wobstr(&a[0], PLV_A_DYN_NAME, "_Title", -1);
  wobtxo(&a[1], PLV_A_VALUE, plvtxt(pair->title, pair->title_length));
  wobstr(&a[2], PLV_A_DYN_NAME, "_YName", -1);
  wobstr(&a[3], PLV_A_VALUE, pair->yname, pair->yname_length);
  wobstr(&a[4], PLV_A_DYN_NAME, "_XName", -1);
  wobstr(&a[5], PLV_A_VALUE, pair->xname, pair->xname_length);
  wobstr(&a[6], PLV_A_DYN_NAME, "_Inset", -1);
  wobint(&a[7], PLV_A_VALUE, pair->inset);
  wobstr(&a[8], PLV_A_DYN_NAME, "_NObs", -1);
  wobdbl(&a[9], PLV_A_VALUE, pair->nobs);
  wobstr(&a[10], PLV_A_DYN_NAME, "_Corr", -1);
  wobdbl(&a[11], PLV_A_VALUE, pair->corr);
  wobmth(d, nullptr, PLV_M_DYNAMIC, 12, a);
  const bool top = wzmis(pair->corr) || pair->corr >= 0;
  wobstr(&a[0], PLV_A_DYN_NAME, "_InsetLoc", -1);
  wobstr(&a[1], PLV_A_VALUE, top ? "top" : "bottom", -1);
  wobmth(d, nullptr, PLV_M_DYNAMIC, 2, a);

  int64_t handle = 0;
  bind(c, d, "base.corr.plotphantom", &handle);
  c->plot_w = c->plot_v = c->plot_obsnum = zvar_missing();

  if (from_sim) {
    const double* draws = sim_draws(sim, which);
    const int64_t dim = sim->dimension;
    if (draws && i < dim && j < dim) {
      for (int64_t r = 0; r < sim->draws; ++r) {
        c->plot_w = draws[r * dim + i];
        c->plot_v = draws[r * dim + j];
        c->plot_obsnum = static_cast<double>(r + 1);
        wobmth(d, nullptr, PLV_M_ROW, 0, nullptr);
      }
    }
  } else if (i < c->var_count && j < c->var_count) {
    fit_rows(fit, [&](const double* row, int64_t number) {
      c->plot_w = row[i];
      c->plot_v = row[j];
      c->plot_obsnum = static_cast<double>(number);
      wobmth(d, nullptr, PLV_M_ROW, 0, nullptr);
    });
  }
  finish_rows(c, d);

  const char* graph = from_sim ? (which == 1 ? "ScatterPlotSOrig" : "ScatterPlotSUnif")
                               : (c->raw_data == 1 ? "ScatterPlotOrig" : "ScatterPlotUnif");
  // The label "<i> <by> <j>", bounded by its field.
  char versus[kField];
  int lv = raw_text(COPPLOT_MSG_VERSUS, versus, kField);
  int l1 = 0, l2 = 0;
  const char* n1 = var_name(c, i, &l1);
  const char* n2 = var_name(c, j, &l2);
  char label[kField];
  int ll = wzstcat(label, kField, ' ', 3, n1, l1, versus, lv, n2, l2);
  draw(c, graph, plvtxt(label, ll), "Base.Corr.Graphics.ScatterPlot", &handle);
  return 0;
}

int32_t copplot_fit1(copula_fit_record* fit) {
  copula_control* c = fit->control;
  copula_plot_request* rq = &fit->plot;
  const int32_t variables = c->var_count;
  if (!rq->matrix) {
    rq->pool = c->group_pool;
    int32_t limit = rq->scatter_limit < variables ? rq->scatter_limit : variables;
    return scatter_set(c, rq, limit, fit, nullptr, 0);
  }
  const int32_t n = matrix_columns(*rq, variables);
  auto* row = static_cast<double*>(pool_zeroed(c->group_pool, int64_t{n > 0 ? n : 1} * 8));
  if (!row) {
    xpmlog(COPULA_MESSAGE_GROUP, COPPLOT_MSG_MEMORY);
    return 1;
  }
  char lead[kNameField];
  int lb = msg_text(COPPLOT_MSG_MATRIX, lead, kNameField);
  char p[kField], title[kField];
  int lp = data_title(fit, p);
  int lt = wzstcat(title, kField, -1, 3, lead, lb, ", ", 2, p, lp);
  int64_t handle = 0;
  plv_object* d = matrix_data(c, n, row, title, lt, rq->histogram, &handle);
  fit_rows(fit, [&](const double* obs, int64_t number) {
    std::memcpy(row, obs, static_cast<size_t>(n) * 8);
    c->plot_obsnum = static_cast<double>(number);
    wobmth(d, nullptr, PLV_M_ROW, 0, nullptr);
  });
  finish_rows(c, d);
  draw(c, c->raw_data == 1 ? "MatrixPlotOrig" : "MatrixPlotUnif",
       plvmsg(COPULA_MESSAGE_GROUP, COPPLOT_MSG_MATRIX), "Base.Corr.Graphics.MatrixPlot", &handle);
  return 0;
}

int32_t copplot_sim1(copula_sim_record* sim, int32_t which) {
  copula_control* c = sim->control;
  copula_plot_request* rq = &sim->plot;
  const int32_t variables = sim->dimension;
  if (!rq->matrix) {
    rq->pool = c->step_pool;
    int32_t limit = rq->scatter_limit < variables ? rq->scatter_limit : variables;
    return scatter_set(c, rq, limit, nullptr, sim, which);
  }
  const int32_t n = matrix_columns(*rq, variables);
  auto* row = static_cast<double*>(pool_zeroed(c->step_pool, int64_t{n > 0 ? n : 1} * 8));
  if (!row) {
    xpmlog(COPULA_MESSAGE_GROUP, COPPLOT_MSG_MEMORY);
    return 1;
  }
  char lead[kNameField];
  int lb = msg_text(COPPLOT_MSG_MATRIX, lead, kNameField);
  char title[kField];
  int lt = sim_title(sim, which, lead, lb, title);
  int64_t handle = 0;
  plv_object* d = matrix_data(c, n, row, title, lt, rq->histogram, &handle);
  const double* draws = sim_draws(sim, which);
  if (draws) {
    for (int64_t r = 0; r < sim->draws; ++r) {
      std::memcpy(row, draws + r * variables, static_cast<size_t>(n) * 8);
      c->plot_obsnum = static_cast<double>(r + 1);
      wobmth(d, nullptr, PLV_M_ROW, 0, nullptr);
    }
  }
  finish_rows(c, d);
  draw(c, which == 1 ? "MatrixPlotSOrig" : "MatrixPlotSUnif",
       plvmsgs(COPULA_MESSAGE_GROUP, COPPLOT_MSG_SIM_MATRIX,
               static_cast<int>(sim->name ? sim->name_length : 0), sim->name ? sim->name : ""),
       "Base.Corr.Graphics.MatrixPlot", &handle);
  return 0;
}

int32_t copplot_fit(copula_fit_record* fit) {
  if (!fit || !fit->control || !fit->control->manager) return 0;
  copula_control* c = fit->control;
  if (fit->margins == COPULA_UNIFORM) {
    fit->plot_kind = 1;
    copplot_fit1(fit);
    return 0;
  }
  switch (fit->plot_kind) {
    case 1:
      c->raw_data = 1;
      copplot_fit1(fit);
      break;
    case 2:
      c->raw_data = 0;
      copplot_fit1(fit);
      break;
    case 3:
      c->raw_data = 0;
      copplot_fit1(fit);
      c->raw_data = 1;
      copplot_fit1(fit);
      break;
    default:
      break;
  }
  return 0;
}

int32_t copplot_sim(copula_sim_record* sim) {
  if (!sim || !sim->control || !sim->control->manager) return 0;
  if (sim->margins == COPULA_UNIFORM) sim->plot_kind = 2;
  switch (sim->plot_kind) {
    case 1: copplot_sim1(sim, 1); break;
    case 2: copplot_sim1(sim, 2); break;
    case 3:
      // The uniform set first, as for a FIT.
      copplot_sim1(sim, 2);
      copplot_sim1(sim, 1);
      break;
    default: break;
  }
  if (sim->dimension == 2 && sim->distribution_given) contourplot(sim, sim->cdf_requested ? 1 : 0);
  return 0;
}

}  // extern "C"
