// The optimizer bridge: loads the optimization server once per step, hands it
// one maximum-likelihood problem per FIT and BY group, and reads back the
// solution's status and statistics.
//
// Every problem starts from the server's reset, so no option of one fit
// carries over to the next: the NLOPTIONS statement and the bridge's
// defaults apply equally to every fit.
#include "copula/bridge.h"

#include <cmath>
#include <cstring>

#include "copula/fit.h"
#include "copula/loghandler.h"
#include "copula/message_group.h"
#include "numeric/variates.h"
#include "numeric/vector.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "statlib/special_common.h"
#include "zok/log.h"
#include "zok/module.h"
#include "zok/optimizer.h"
#include "zok/qk.h"

namespace {

constexpr char kServer[] = "zokslobr";

// Group-671 messages of the bridge.
enum : int {
  kMsgNoServer = 2010,
  kMsgServerFailed = 2061,
  kMsgIterationLimit = 2063,
  kMsgNoProgress = 2064,
  kMsgNotConverged = 2065,
  kMsgNoStart = 2078,
  kMsgOnBound = 326,  // an estimate on its bound (FIT, parameter, side, bound)
};

// The server's tables, named when ITPRINT asks for them.
constexpr const char* kTables[OPT_TABLE_COUNT] = {
    "InputOptions",    "IterHist",          "IterStop",
    "ConvergenceStatus", "Lagrange",        "ProjGrad",
    "ParameterEstimatesStart", "ParameterEstimatesResults", "ProblemDescription",
    "IterStart",       "LinCon",            "LinConSol",
    "LinConDel"};

// A log-likelihood this large in magnitude cannot be told from an overflow.
using zspecial::kBig;

// The four defaults and the fixed values the server's options receive.
constexpr double kDefaultGconv = 1e-8;
constexpr double kDefaultMaxfunc = 2000;
constexpr double kDefaultMaxiter = 300;
constexpr double kDefaultFconvScale = 0.1;
constexpr double kRootEpsilon = 1.053671212772351e-8;
constexpr int64_t kLinesearchMax = 10;


void set_text(char* field, int32_t* length, const char* text) {
  std::memset(field, 0, OPT_NAME_FIELD);
  const size_t n = std::strlen(text);
  std::memcpy(field, text, n);
  *length = static_cast<int32_t>(n);
}

// The names of the problem's parameters into the parameter vector's work
// array: the FIT's parameter list first, then for the t copula by MLE the
// generated names of the correlations.  false when a name's text cannot be
// allocated.
bool copy_names(copula_problem* pr) {
  copula_param_vector* pv = pr->params;
  optimizer_param_name* names = pv->work;
  if (!names) return true;
  const int32_t p = pv->count;
  const copula_ptr_list& list = pr->fit->parameters;
  for (int64_t k = 0; k < list.count && k < p; ++k) {
    const auto* node = static_cast<const copula_name_node*>(list.items[k]);
    names[k].size = static_cast<int16_t>(node->name_length + 1);
    names[k].length = node->name_length;
    names[k].reserved = 0;
    names[k].text = node->name;
  }
  if (pr->family != COPULA_T || pr->calibration != 0) return true;
  for (int32_t i = 1; i < p; ++i) {
    auto* text = static_cast<char*>(pr->pool->ops->alloc(pr->pool, 32, QK_POOL_ZERO));
    if (!text) return false;
    const int len = xpsstr(text, 31, "CORPARM%-i", i);
    names[i].size = static_cast<int16_t>(len);
    names[i].length = static_cast<int16_t>(len);
    names[i].reserved = 0;
    names[i].text = text;
  }
  return true;
}

void log_load_failure() {
  xpslog("could not load %s bridge: Your installation of ZOK is likely not correct.", kServer);
}

void fail_load(optimizer_area* area) {
  if (area->image) widelet(area->image);
  area->image = nullptr;
  log_load_failure();
}

// The largest absolute gradient element at the solution; missing when the
// server could not compute some element there (an absolute value of a
// missing value would no longer read as missing).
double largest_gradient(const optimizer_state& st) {
  const double* g = st.point.gradient;
  const int64_t n = st.point.gradient_length;
  if (!g || n <= 0) return zvar_missing();
  for (int64_t i = 0; i < n; ++i)
    if (wzmis(g[i])) return zvar_missing();
  return zvamx(g, n);
}

}  // namespace

extern "C" {

int32_t znloInit(copula_control* c) {
  optimizer_area* area = c->optimizer;
  if (area && area->image) {
    xpslog("Server is already loaded: you only load once.");
    log_load_failure();
    return 1;
  }
  if (!area) {
    area = static_cast<optimizer_area*>(
        c->step_pool->ops->alloc(c->step_pool, sizeof(optimizer_area), QK_POOL_ZERO));
    if (!area) {
      log_load_failure();
      return 1;
    }
    c->optimizer = area;
  }
  std::memset(area, 0, sizeof *area);
  if (wiloadv(&area->image, kServer, 3, 1, 0, 1) != 0 || !area->image) {
    fail_load(area);
    return 1;
  }
  zok_entry_fn entry = nullptr;
  // A module without an entry cannot serve: that is a failed load, not a
  // success that leaves the operations table empty for the first fit to call.
  if (viidb2g(area->image, &entry) != 0 || !entry) {
    fail_load(area);
    return 1;
  }
  void* scratch = nullptr;
  if (reinterpret_cast<optimizer_entry_fn>(entry)(area, &scratch) != 0) {
    fail_load(area);
    return 1;
  }
  area->get_log_handler = GetProcLogHandler;
  area->free_log_handler = FreeProcLogHandler;
  return 0;
}

int32_t copopti(copula_control* c) {
  if (znloInit(c) != 0) {
    xpmlog(COPULA_MESSAGE_GROUP, kMsgNoServer);
    return 1;
  }
  return 0;
}

void copendo(copula_control* c) {
  optimizer_area* area = c ? c->optimizer : nullptr;
  if (!area) return;
  if (area->ops.end) area->ops.end(area);
  area->ops = optimizer_ops{};
  if (area->image) widelet(area->image);
  area->image = nullptr;
}

int32_t setInitValue(copula_problem* pr) {
  copula_control* c = pr->control;
  optimizer_area* area = c->optimizer;
  // A server whose table lacks an operation the fit needs cannot run it.
  if (!area || !area->ops.reset || !area->ops.prepare || !area->ops.run ||
      (c->nloptions && !area->ops.apply_options))
    return 1;
  copula_param_vector* pv = pr->params;
  if (!copy_names(pr)) return 1;

  area->ops.reset(area);
  optimizer_options& o = area->options;
  if (c->nloptions && area->ops.apply_options(area, &o, c->nloptions) != 0) return 1;

  optimizer_output& out = area->output;
  out.manager = c->manager;
  set_text(out.product, &out.product_length, "zrm");
  set_text(out.procedure, &out.procedure_length, "tallyfit");

  if (pr->lower && pr->upper) {
    o.bounds_given = 1;
    o.lower = pr->lower;
    o.upper = pr->upper;
  }

  optimizer_callbacks& cb = area->callbacks;
  cb.objective = znloFunction;
  cb.gradient = nullptr;
  cb.hessian = nullptr;
  switch (pr->family) {
    case COPULA_T:
      cb.gradient = znloGradient_T;
      cb.hessian = znloHessian_T;
      break;
    case COPULA_CLAYTON:
      cb.gradient = znloGradient_Clayton;
      cb.hessian = znloHessian_Clayton;
      break;
    case COPULA_GUMBEL:
      cb.gradient = znloGradient_Gumbel;
      cb.hessian = znloHessian_Gumbel;
      break;
    case COPULA_FRANK:
      cb.gradient = znloGradient_Frank;
      cb.hessian = znloHessian_Frank;
      break;
    default: break;
  }
  o.context = pr;

  const copula_print_switches* print = pr->print ? pr->print : &c->print;
  std::memset(out.tables, 0, sizeof out.tables);
  if (print->print_enabled && print->itprint) {
    for (int k = 0; k < OPT_TABLE_COUNT; ++k) std::strcpy(out.tables[k], kTables[k]);
    out.level = OPT_LEVEL_HISTORY;
  } else {
    out.level = 1;
  }

  if (wzmis(o.gconv)) o.gconv = kDefaultGconv;
  if (wzmis(o.maxfunc)) o.maxfunc = kDefaultMaxfunc;
  if (wzmis(o.maxiter)) o.maxiter = kDefaultMaxiter;
  if (wzmis(o.fconv)) o.fconv = kRootEpsilon * kDefaultFconvScale;  // 1.053671212772351e-9
  o.use_gradient = 1;
  o.use_hessian = 1;
  o.linesearch_max = kLinesearchMax;
  area->state.final_gradient = 1;
  out.flags = OPT_OUT_NOTES | OPT_OUT_HISTORY;
  out.words[0] = 0;
  out.words[1] = 0;

  o.param_count = pv->count;
  o.initial_values = pv->values;

  const int32_t technique = o.technique >= 1 ? o.technique : OPT_TECH_NEWRAP;
  o.technique = technique;
  pr->fit->results.technique = technique;

  area->names = pv->work;
  area->names2 = pv->work;

  if (area->ops.prepare(area) != 0) return 1;
  o.prepared = 1;
  return 0;
}

// A bounded search that stops on a bound has met its criterion there only
// for the projected gradient: the likelihood still rises across the bound
// (DF of a t fit to y = x, THETA of a Gumbel fit to tied data).  Each
// estimate on its bound is named with the bound.
static void warn_on_bounds(const copula_problem* pr) {
  const copula_param_vector* pv = pr->params;
  if (!pr->lower || !pr->upper || !pv || !pv->values || !pv->work) return;
  char label[600];
  const int n = fitsvc::fit_label(pr->fit, label, sizeof label);
  for (int32_t k = 0; k < pv->count; ++k) {
    const double v = pv->values[k];
    const bool low = v <= pr->lower[k];
    if (!low && !(v >= pr->upper[k])) continue;
    xpmlog(COPULA_MESSAGE_GROUP, kMsgOnBound, n, label, static_cast<int>(pv->work[k].length),
           pv->work[k].text, low ? "lower" : "upper", low ? pr->lower[k] : pr->upper[k]);
  }
}

// Whether a starting value is missing or infinite.
static bool start_not_finite(const copula_param_vector* pv) {
  if (!pv || !pv->values) return false;
  for (int32_t k = 0; k < pv->count; ++k)
    if (!std::isfinite(pv->values[k])) return true;
  return false;
}

int32_t simpleMLE(copula_problem* pr) {
  // A starting value that is not finite comes from this FIT's data (two
  // variables that rank perfectly together give Kendall's tau 1): the
  // server has said so, the FIT fails and the others go on.
  if (setInitValue(pr) != 0) return start_not_finite(pr->params) ? 1 : COPOPTR_NOT_RUN;
  optimizer_area* area = pr->control->optimizer;
  optimizer_state& st = area->state;

  pr->results_valid = 0;
  const int32_t status = area->ops.run(area);
  pr->status = status;
  pr->run_ok = status >= 0 ? 1 : 0;
  if (status == OPT_STATUS_FAILED) {
    xpmlog(COPULA_MESSAGE_GROUP, kMsgServerFailed);
    return 1;
  }
  if (status == OPT_STATUS_NO_START) {
    xpmlog(COPULA_MESSAGE_GROUP, kMsgNoStart);
    return 1;
  }

  copula_fit_stats* stats = pr->stats ? pr->stats : &pr->fit->results.stats;
  const double iterations = st.iterations;
  const int32_t count = iterations >= 2147483647.0 ? INT32_MAX
                        : iterations > 0           ? static_cast<int32_t>(iterations)
                                                   : 0;
  stats->iterations = count;

  const copula_print_switches* print = pr->print ? pr->print : &pr->control->print;
  const bool log_it = !print->print_enabled;
  if (status >= 0) {
    pr->convergence_type = COPULA_CONVERGED;
  } else if (status == OPT_STATUS_LIMIT && count >= st.iteration_limit) {
    pr->convergence_type = COPULA_ITERATION_LIMIT;
    if (log_it) xpmlog(COPULA_MESSAGE_GROUP, kMsgIterationLimit, static_cast<long long>(count));
  } else if (status == OPT_STATUS_NO_PROGRESS) {
    pr->convergence_type = COPULA_NO_PROGRESS;
    if (log_it) xpmlog(COPULA_MESSAGE_GROUP, kMsgNoProgress);
  } else {
    pr->convergence_type = COPULA_NOT_CONVERGED;
    if (log_it) xpmlog(COPULA_MESSAGE_GROUP, kMsgNotConverged);
  }

  const double f = st.point.objective;
  if (wzmis(f)) {
    stats->loglik = zvar_missing();
    stats->max_gradient = zvar_missing();
  } else {
    stats->loglik = std::fabs(f) >= kBig ? zvar_missing() : -f;
    stats->max_gradient = largest_gradient(st);
  }

  pr->results_valid = 1;
  st.mode = 2;
  warn_on_bounds(pr);
  return 0;
}

int32_t copoptr(copula_problem* pr) { return simpleMLE(pr); }

}  // extern "C"
