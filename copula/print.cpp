// The printed tables of a FIT.  Nothing is printed directly: every table is
// an output object opened through the procedure's manager and filled by
// method calls (output_objects.h), and the host renders it.
//
//   FitSummary          a factoid: counts, data set, family, and for the
//                       optimized fits the likelihood, gradient, iterations,
//                       technique, AIC and SBC
//   ConvergenceStatus   one row: the reason text and the convergence type
//   ParameterEstimates  one row per model parameter with its standard error,
//                       t value and chi-square (1 df) tail probability
//   Correlation         the fitted correlation matrix in one call
#include "copula/print.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "copula/message_group.h"
#include "copula/output_objects.h"
#include "copula/problem.h"
#include "copula/procedure.h"
#include "numeric/packed.h"
#include "numeric/variates.h"
#include "runtime/strings.h"
#include "statlib/incomplete_gamma.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/plv.h"
#include "zok/qk.h"

namespace {

// Correlations this small are shown as 0 rather than as denormal noise.
constexpr double kTinyCorrelation = 1000.0 * 1.491668147e-154;

// Bytes of the label buffer given to each VAR name of the Correlation table.
constexpr int64_t kLabelSlot = 256;

// A status of the output layer as the 32-bit code the procedure hands on.
int32_t code_of(int64_t status) {
  return status >= INT32_MIN && status <= INT32_MAX ? static_cast<int32_t>(status)
                                                    : PLV_E_INTERNAL;
}

bool archimedean(int32_t family) {
  return family == COPULA_CLAYTON || family == COPULA_GUMBEL || family == COPULA_FRANK;
}

// The fits whose likelihood was optimized: T by either method (DF is always
// estimated by the server), the Archimedean families by MLE.
bool optimized(const copula_fit_record* fit) {
  return fit->family == COPULA_T || (archimedean(fit->family) && fit->method == COPULA_MLE);
}

const char* family_name(int32_t family) {
  switch (family) {
    case COPULA_NORMAL: return "Normal";
    case COPULA_T: return "T";
    case COPULA_CLAYTON: return "Clayton";
    case COPULA_GUMBEL: return "Gumbel";
    case COPULA_FRANK: return "Frank";
    default: return "Unknown";
  }
}

plv_text* text(const char* s) { return plvtxt(s, -1); }

void* step_alloc(copula_control* c, int64_t bytes) {
  qk_pool* pool = c->step_pool;
  if (!pool || bytes <= 0) return nullptr;
  return pool->ops->alloc(pool, static_cast<uint64_t>(bytes), QK_POOL_ZERO);
}

void step_free(copula_control* c, void* block) {
  if (c->step_pool && block) c->step_pool->ops->release(c->step_pool, block);
}

// Opens a data or factoid object through the manager: the family, kind and
// slot first, then the caller's elements.  The object, or null with *status
// set to the failing code.
plv_object* open_table(copula_control* c, const char* kind, plv_arg* a, int32_t count,
                       int64_t* status) {
  wobstr(&a[0], PLV_A_FAMILY, "plv", 3);
  wobstr(&a[1], PLV_A_KIND, kind, -1);
  wobobj(&a[2], PLV_A_SLOT, nullptr);
  *status = wobmth(c->manager, nullptr, PLV_M_OPEN, count, a);
  if (*status < 0) return nullptr;
  return a[2].v.object;
}

// One factoid row: its label is catalogue message `number`.
int64_t fact_row(plv_object* t, int32_t number, const plv_arg& value, int32_t kind,
                 int32_t style) {
  plv_arg e[4];
  wobtxo(&e[0], PLV_A_LABEL, plvmsg(COPULA_MESSAGE_GROUP, number));
  e[1] = value;
  wobint(&e[2], PLV_A_FACT_KIND, kind);
  wobint(&e[3], PLV_A_FACT_STYLE, style);
  return wobmth(t, nullptr, PLV_M_FACT, 4, e);
}

plv_arg number_value(double v) {
  plv_arg e;
  wobdbl(&e, PLV_A_VALUE, v);
  return e;
}

plv_arg integer_value(int32_t v) {
  plv_arg e;
  wobint(&e, PLV_A_VALUE, v);
  return e;
}

plv_arg text_value(plv_text* v) {
  plv_arg e;
  wobtxo(&e, PLV_A_VALUE, v);
  return e;
}

// Binds a data object to a template; the instance, or null with *status set.
plv_object* bind_table(copula_control* c, plv_object* table, const char* tmpl, int64_t* status) {
  plv_arg a[3];
  wobobj(&a[0], PLV_A_NONE, nullptr);
  wobobj(&a[1], PLV_A_NONE, table);
  wobtxo(&a[2], PLV_A_TEMPLATE, text(tmpl));
  *status = wobmth(c->manager, nullptr, PLV_M_BIND, 3, a);
  if (*status < 0) return nullptr;
  return a[0].v.object;
}

int64_t close_instance(copula_control* c, plv_object* instance) {
  plv_arg a[1];
  wobobj(&a[0], PLV_A_NONE, instance);
  return wobmth(c->manager, nullptr, PLV_M_CLOSE, 1, a);
}

// One column: its name, the width of a character column, its data type and
// its value cell (the data type leads when type_first is set).
int64_t column(plv_object* t, const char* name, int32_t type, void* cell, int32_t width,
               bool type_first = false) {
  plv_arg a[4];
  int32_t n = 0;
  if (type_first) wobint(&a[n++], PLV_A_COLTYPE, type);
  wobtxo(&a[n++], PLV_A_NAME, text(name));
  if (width > 0) wobint(&a[n++], PLV_A_WIDTH, width);
  if (!type_first) wobint(&a[n++], PLV_A_COLTYPE, type);
  wobcel(&a[n++], PLV_A_CELL, cell);
  return wobmth(t, nullptr, PLV_M_COLUMN, n, a);
}

}  // namespace

int32_t coptechm(int32_t code) {
  switch (code) {
    case 2: return 360;
    case 3: return 362;
    case 4: return 361;
    case 5: return 374;
    case 9: return 366;
    case 10: return 368;
    case 11: return 369;
    case 12: return 367;
    case 13: return 370;
    case 14: return 371;
    case 15: return 372;
    default: return 362;
  }
}

int32_t printFitSummary(copula_fit_record* fit) {
  copula_control* c = fit->control;
  plv_arg a[8];
  plv_text* label = plvmsg(COPULA_MESSAGE_GROUP, COPULA_MSG_FIT_SUMMARY);
  wobtxo(&a[3], PLV_A_TEMPLATE, text("zrm.copula.FitSummary"));
  wobint(&a[4], PLV_A_OPEN_MODE, -1);
  wobtxo(&a[5], PLV_A_LABEL2, label);
  wobtxo(&a[6], PLV_A_LABEL, label);
  wobtxo(&a[7], PLV_A_NAME, text("FitSummary"));
  int64_t st = 0;
  plv_object* t = open_table(c, "factoid", a, 8, &st);
  if (!t) {
    const int32_t code = st < 0 ? code_of(st) : PLV_E_INTERNAL;
    xprrlog(0, code);
    return code;
  }

  const copula_fit_stats& s = fit->results.stats;
  // The display name is a NUL-terminated text in a fixed field.
  const size_t shown = strnlen(c->input_display, sizeof c->input_display);
  struct row {
    bool shown;
    int32_t number;
    plv_arg value;
    int32_t kind;
    int32_t style;
  };
  const bool opt = optimized(fit);
  const row rows[] = {
      {true, COPULA_MSG_ROW_OBSERVATIONS, number_value(static_cast<double>(c->usable_obs)), 10, 0},
      {c->excluded_obs != 0, COPULA_MSG_ROW_EXCLUDED,
       number_value(static_cast<double>(c->excluded_obs)), 10, 0},
      {true, COPULA_MSG_ROW_DATA, text_value(plvtxt(c->input_display, static_cast<int32_t>(shown))),
       10, 98},
      {true, COPULA_MSG_ROW_FAMILY, text_value(text(family_name(fit->family))), 10, 98},
      {opt, COPULA_MSG_ROW_LOGLIK, number_value(s.loglik), 10, 98},
      {opt, COPULA_MSG_ROW_GRADIENT, number_value(s.max_gradient), 10, 98},
      {opt, COPULA_MSG_ROW_ITERATIONS, integer_value(s.iterations), 10, 0},
      {opt, COPULA_MSG_ROW_TECHNIQUE,
       text_value(plvmsg(COPULA_MESSAGE_GROUP, coptechm(fit->results.technique))), 15, 0},
      {opt, COPULA_MSG_ROW_AIC, number_value(s.aic), 10, 98},
      {opt, COPULA_MSG_ROW_SBC, number_value(s.sbc), 10, 98},
  };
  for (const row& r : rows) {
    if (!r.shown) continue;
    st = fact_row(t, r.number, r.value, r.kind, r.style);
    if (st < 0) {
      const int32_t code = code_of(st);
      xprrlog(0, code);
      return code;
    }
  }
  wobmth(t, nullptr, PLV_M_END_ROWS, 0, nullptr);
  return 0;
}

int32_t printConvergenceStatus(copula_fit_record* fit) {
  copula_control* c = fit->control;
  const copula_problem* problem = fit->results.problem;
  int32_t status = problem ? problem->convergence_type : fit->results.convergence_type;
  plv_text* reason;
  switch (status) {
    case 0: reason = plvmsg(COPULA_MESSAGE_GROUP, COPULA_MSG_CONVERGED); break;
    case 1: reason = plvmsg(COPULA_MESSAGE_GROUP, COPULA_MSG_NO_PROGRESS); break;
    case 2:
      reason = plvmsgs(COPULA_MESSAGE_GROUP, COPULA_MSG_ITERATION_LIMIT,
                       static_cast<long long>(fit->results.stats.iterations));
      break;
    default: reason = plvmsg(COPULA_MESSAGE_GROUP, COPULA_MSG_NOT_CONVERGED); break;
  }

  plv_arg a[6];
  wobint(&a[3], PLV_A_OPEN_MODE, -1);
  wobtxo(&a[4], PLV_A_NAME, text("ConvergenceStatus"));
  wobtxo(&a[5], PLV_A_LABEL, plvmsg(COPULA_MESSAGE_GROUP, COPULA_MSG_CONVERGENCE_STATUS));
  int64_t st = 0;
  plv_object* t = open_table(c, "data", a, 6, &st);
  // The results of this table's calls are not looked at; without an object
  // there is nothing to call.
  if (!t) return 0;
  column(t, "Reason", 66, &reason, 0, true);
  column(t, "Status", 3, &status, 0, true);
  wobmth(t, nullptr, PLV_M_END_COLUMNS, 0, nullptr);
  plv_object* instance = bind_table(c, t, "zrm.copula.ConvergenceStatus", &st);
  wobmth(t, nullptr, PLV_M_ROW, 0, nullptr);
  wobmth(t, nullptr, PLV_M_END_ROWS, 0, nullptr);
  if (instance) close_instance(c, instance);
  return 0;
}

int32_t printParameterEstimates(copula_fit_record* fit) {
  copula_control* c = fit->control;
  auto failed = [](int64_t st) {
    const int32_t code = st < 0 ? code_of(st) : PLV_E_INTERNAL;
    xprrlog(0, code);
    return code;
  };

  plv_arg a[6];
  wobint(&a[3], PLV_A_OPEN_MODE, -1);
  wobtxo(&a[4], PLV_A_LABEL, plvmsgs(COPULA_MESSAGE_GROUP, COPULA_MSG_PARAMETER_ESTIMATES));
  wobtxo(&a[5], PLV_A_NAME, text("ParameterEstimates"));
  int64_t st = 0;
  plv_object* t = open_table(c, "data", a, 6, &st);
  if (!t) return failed(st);

  // A character column needs room for at least one byte.
  const int32_t w = c->param_name_width > 0 ? c->param_name_width : 1;
  std::vector<char> name(static_cast<size_t>(w), ' ');
  double estimate = 0, std_error = 0, t_value = 0, probt = 0;
  if ((st = column(t, "Parameter", 6, name.data(), w)) < 0) return failed(st);
  if ((st = column(t, "Estimate", 5, &estimate, 0)) < 0) return failed(st);
  if ((st = column(t, "StdErr", 5, &std_error, 0)) < 0) return failed(st);
  if ((st = column(t, "tValue", 5, &t_value, 0)) < 0) return failed(st);
  if ((st = column(t, "Probt", 5, &probt, 0)) < 0) return failed(st);
  if ((st = wobmth(t, nullptr, PLV_M_END_COLUMNS, 0, nullptr)) < 0) return failed(st);
  plv_object* instance = bind_table(c, t, "zrm.copula.ParameterEstimates", &st);
  if (!instance) return failed(st);

  // Calibrated Archimedean estimates come from Kendall's tau alone: they
  // have no standard errors.
  const bool calibrated = archimedean(fit->family) && fit->method == COPULA_CAL;
  const double* errors = fit->results.std_errors;
  const int64_t error_count = fit->results.free_parameters;
  for (int64_t k = 0; k < fit->parameters.count; ++k) {
    const auto* node = static_cast<const copula_name_node*>(fit->parameters.items[k]);
    vzmp(node ? node->name : nullptr, node ? node->name_length : 0, name.data(), w);
    estimate = node && node->value ? *node->value : zvar_missing();
    std_error = zvar_missing();
    t_value = zvar_missing();
    probt = zvar_missing();
    if (!calibrated) {
      // An index past the errors the fit produced, like no errors at all,
      // shows as missing rather than reading beyond the array.
      if (errors && k < error_count) std_error = errors[k];
      if (wzmis(std_error) || std_error <= 0.0) {
        std_error = zvar_missing();
      } else if (!wzmis(estimate)) {
        t_value = estimate / std_error;
      }
      if (!wzmis(t_value)) probt = zpgx2(1, t_value * t_value);
    }
    wobmth(t, nullptr, PLV_M_ROW, 0, nullptr);
  }
  if ((st = wobmth(t, nullptr, PLV_M_END_ROWS, 0, nullptr)) < 0) return failed(st);
  if ((st = close_instance(c, instance)) < 0) return failed(st);
  return 0;
}

int32_t printCorrelation(copula_fit_record* fit) {
  copula_control* c = fit->control;
  const int32_t n = fit->results.dimension;
  const double* R = fit->results.correlation;
  // No fitted matrix: nothing to show.
  if (n <= 0 || !R) return 0;

  // The matrix by rows, sized for this FIT's dimension (never for fewer
  // variables than the matrix has).
  const int64_t cells = static_cast<int64_t>(n) * n;
  auto* matrix = static_cast<double*>(step_alloc(c, cells * 8));

  int32_t e = 0;
  const int64_t named = c->var_list.items ? std::min<int64_t>(n, c->var_list.count) : 0;
  for (int64_t k = 0; k < named; ++k) {
    const auto* v = static_cast<const copula_name_node*>(c->var_list.items[k]);
    if (v && v->name && v->name_length > e) e = v->name_length;
  }
  const int64_t label_bytes = n * std::max<int64_t>(kLabelSlot, e);
  auto* labels = static_cast<char*>(step_alloc(c, label_bytes));
  if (!matrix || !labels) {
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_PRINT_NO_MEMORY);
    step_free(c, matrix);
    step_free(c, labels);
    return 1;
  }

  for (int32_t k = 0; k < n; ++k)
    for (int32_t l = 0; l < n; ++l) {
      const double x = R[zisub(l, k)];
      // A NaN fails the comparison and is kept as it is.
      matrix[static_cast<int64_t>(k) * n + l] = std::fabs(x) <= kTinyCorrelation ? 0.0 : x;
    }

  std::memset(labels, ' ', static_cast<size_t>(label_bytes));
  for (int64_t k = 0; k < named; ++k) {
    const auto* v = static_cast<const copula_name_node*>(c->var_list.items[k]);
    if (!v || !v->name || v->name_length <= 0) continue;
    std::memcpy(labels + k * e, v->name, static_cast<size_t>(std::min<int32_t>(v->name_length, e)));
  }

  plv_text* label = plvmsg(0, COPULA_MSG_CORRELATION_LABEL);
  plv_arg a[18];
  wobtxo(&a[0], PLV_A_TEMPLATE, text("base.corr.Matrix"));
  wobtxo(&a[1], PLV_A_NAME, text("Correlation"));
  wobtxo(&a[2], PLV_A_LABEL, label);
  wobvec(&a[3], PLV_A_MTX_VALUES, matrix);
  wobint(&a[4], PLV_A_MTX_278, 0);
  wobint(&a[5], PLV_A_MTX_NROWS, n);
  wobint(&a[6], PLV_A_MTX_NCOLS, n);
  wobstr(&a[7], PLV_A_MTX_RA, "ra", 2);
  wobchr(&a[8], PLV_A_MTX_ROWLABELS, labels);
  wobint(&a[9], PLV_A_MTX_ROWLABEL_STRIDE, e);
  wobint(&a[10], PLV_A_MTX_ROWLABEL_WIDTH, e);
  wobchr(&a[11], PLV_A_MTX_COLLABELS, labels);
  wobint(&a[12], PLV_A_MTX_COLLABEL_STRIDE, e);
  wobint(&a[13], PLV_A_MTX_COLLABEL_WIDTH, e);
  wobint(&a[14], PLV_A_MTX_371, 2);
  wobtxo(&a[15], PLV_A_LABEL2, label);
  wobint(&a[16], PLV_A_MTX_280, 1);
  wobint(&a[17], PLV_A_MTX_366, 1);
  wobmth(c->manager, nullptr, PLV_M_MATRIX, 18, a);

  // The host has shown the matrix; neither buffer is needed any more.
  step_free(c, labels);
  step_free(c, matrix);
  return 0;
}

int32_t copprnt(copula_fit_record* fit) {
  printFitSummary(fit);
  if (optimized(fit)) printConvergenceStatus(fit);
  if (fit->family != COPULA_NORMAL) printParameterEstimates(fit);
  if ((fit->family == COPULA_NORMAL || fit->family == COPULA_T) && !fit->control->print.nocorr)
    printCorrelation(fit);
  return 0;
}
