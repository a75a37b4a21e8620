// The optimization server module: its start-up records, the entry that
// fills an optimizer_area, and the operations reset, apply_options, prepare,
// run, covariance and end.
#include <algorithm>
#include <cmath>

#include "numeric/variates.h"
#include "optserver/internal.h"
#include "runtime/startup.h"

// The module's only entry point, declared with C linkage before the records macro names it.
extern "C" ZOK_EXPORT int32_t zokslobr(optimizer_area* area, void** out);

ZOK_MODULE_RECORDS(ZOKSLOBR, "zokslobr", zokslobr, ZOK_PROGRAM_OTHER, 0, ZOK_BUILD_ID,
                   ZOK_BUILD_DATE, "zokslobr: nonlinear optimization server")

namespace zopt {

namespace {

// Returns null for a null area or an area that zokslobr never started.
server_record* server_of(optimizer_area* area) {
  return area ? static_cast<server_record*>(area->server) : nullptr;
}

void* pool_alloc(server_record* srv, size_t bytes) {
  return srv->pool->ops->alloc(srv->pool, bytes, QK_POOL_ZERO);
}

// A null block is skipped, so arrays that were never allocated can be released.
void pool_free(server_record* srv, void* block) {
  if (block) srv->pool->ops->release(srv->pool, block);
}

// Errors outside a run are written whatever the output level.
void error(optimizer_area* area, int32_t id, const char* what) {
  settings quiet;
  say(area, quiet, OPT_MSG_ERROR, id, what);
}

// The state arrays for p parameters, from the server's pool.
bool state_arrays(optimizer_area* area, server_record* srv, int32_t p) {
  // Reallocates only when p exceeds the capacity or no gradient array exists; otherwise the
  // existing arrays are reused and zeroed. The matrices are packed triangles of n(n+1)/2 entries,
  // for example 6 for p = 3.
  optimizer_state& st = area->state;
  const size_t n = static_cast<size_t>(p), packed = n * (n + 1) / 2;
  if (srv->capacity < p || !st.point.gradient) {
    pool_free(srv, st.point.gradient);
    pool_free(srv, st.cov.matrix);
    pool_free(srv, st.cov.std_errors);
    pool_free(srv, st.hessian);
    st.point.gradient = static_cast<double*>(pool_alloc(srv, n * sizeof(double)));
    st.cov.matrix = static_cast<double*>(pool_alloc(srv, packed * sizeof(double)));
    st.cov.std_errors = static_cast<double*>(pool_alloc(srv, n * sizeof(double)));
    st.hessian = static_cast<double*>(pool_alloc(srv, packed * sizeof(double)));
    // Capacity stays 0 until all four allocations succeed, so a partial failure forces a fresh
    // allocation at the next prepare.
    srv->capacity = 0;
    if (!st.point.gradient || !st.cov.matrix || !st.cov.std_errors || !st.hessian) return false;
    srv->capacity = p;
  }
  std::fill(st.point.gradient, st.point.gradient + n, 0.0);
  std::fill(st.cov.matrix, st.cov.matrix + packed, 0.0);
  std::fill(st.cov.std_errors, st.cov.std_errors + n, 0.0);
  std::fill(st.hessian, st.hessian + packed, 0.0);
  st.point.gradient_length = p;
  st.param_count = p;
  st.cov.element_count = 0;
  return true;
}

bool technique_known(int32_t t) {
  switch (t) {
    case OPT_TECH_NONE: case OPT_TECH_TRUREG: case OPT_TECH_NEWRAP: case OPT_TECH_NRRIDG:
    case OPT_TECH_OLDRAP: case OPT_TECH_DBLDOG: case OPT_TECH_QUANEW: case OPT_TECH_CONGRA:
    case OPT_TECH_NMSIMP: case OPT_TECH_NMSIM2:
      return true;
    default:
      return false;
  }
}

// Each technique accepts only its own update codes; every technique not listed accepts only update
// 0.
bool update_fits(int32_t technique, int32_t update) {
  switch (technique) {
    case OPT_TECH_QUANEW:
      return update == OPT_UPD_DBFGS || update == OPT_UPD_DDFP || update == OPT_UPD_BFGS ||
             update == OPT_UPD_DFP;
    case OPT_TECH_DBLDOG: return update == OPT_UPD_DBFGS || update == OPT_UPD_DDFP;
    case OPT_TECH_CONGRA:
      return update == OPT_UPD_PB || update == OPT_UPD_FR || update == OPT_UPD_PR || update == OPT_UPD_CD;
    default: return update == 0;
  }
}

// The bounds of the prepared problem, -inf / +inf where none is given.
void load_bounds(const optimizer_area* area, problem& pb) {
  // Entries stay at -inf / +inf when bounds are not given, when either array is null, or for
  // missing values. bounded becomes true only if some bound is finite.
  const optimizer_options& o = area->options;
  const size_t n = static_cast<size_t>(pb.n);
  pb.lo.assign(n, -kInf);
  pb.hi.assign(n, kInf);
  pb.bounded = false;
  if (!o.bounds_given || !o.lower || !o.upper) return;
  for (size_t i = 0; i < n; ++i) {
    if (!is_missing(o.lower[i])) pb.lo[i] = o.lower[i];
    if (!is_missing(o.upper[i])) pb.hi[i] = o.upper[i];
    if (std::isfinite(pb.lo[i]) || std::isfinite(pb.hi[i])) pb.bounded = true;
  }
}

const char* criterion_name(int32_t status) {
  static const char* const names[] = {"", "ABSCONV", "ABSFCONV", "ABSGCONV", "ABSXCONV",
                                      "FCONV", "FCONV2", "GCONV", "GCONV2", "XCONV"};
  // Status k from 1 to 9 picks the k-th name; any other status gives the empty string.
  return status >= 1 && status <= 9 ? names[status] : "";
}

double criterion_value(const settings& s, int32_t status) {
  switch (status) {
    case OPT_STATUS_ABSCONV: return s.absconv;
    case OPT_STATUS_ABSFCONV: return s.absfconv;
    case OPT_STATUS_ABSGCONV: return s.absgconv;
    case OPT_STATUS_ABSXCONV: return s.absxconv;
    case OPT_STATUS_FCONV: return s.fconv;
    case OPT_STATUS_FCONV2: return s.fconv2;
    case OPT_STATUS_GCONV: return s.gconv;
    case OPT_STATUS_GCONV2: return s.gconv2;
    // The default covers OPT_STATUS_XCONV and any code not listed.
    default: return s.xconv;
  }
}

int32_t as_int(double v) {
  // Clamps to [0, INT32_MAX] and truncates. NaN fails the first test and gives INT32_MAX; for
  // example 3.7 gives 3, -5 gives 0 and 1e12 gives INT32_MAX.
  if (!(v < 2147483647.0)) return INT32_MAX;
  return v > 0 ? static_cast<int32_t>(v) : 0;
}

void write_point(optimizer_area* area, const iterate& it, int32_t n) {
  optimizer_state& st = area->state;
  // The point goes back into the options' initial values, which is where op_covariance reads it. A
  // non-finite f and gradient entries beyond it.g's size are written as missing.
  std::copy(it.x.begin(), it.x.end(), area->options.initial_values);
  st.point.objective = std::isfinite(it.f) ? it.f : zvar_missing();
  for (int32_t i = 0; i < n; ++i)
    st.point.gradient[i] = static_cast<size_t>(i) < it.g.size() ? it.g[static_cast<size_t>(i)] : zvar_missing();
}

// Writes the outcome of a run into the state and the log.
int32_t finish(problem& pb, iterate& cur, int32_t status) {
  optimizer_area* area = pb.area;
  optimizer_state& st = area->state;
  const size_t n = static_cast<size_t>(pb.n);
  // A gradient of the wrong length, such as the simplex's empty one, is first set to missing. It
  // is computed afresh unless final_gradient is -1 or f is not finite; if that evaluation fails,
  // the missing values stay.
  if (cur.g.size() != n) {
    cur.g.assign(n, zvar_missing());
    if (st.final_gradient != -1 && std::isfinite(cur.f)) {
      std::vector<double> g(n);
      if (eval_g(pb, cur.x.data(), cur.f, g.data()) == EV_OK) cur.g = g;
    }
  }
  write_point(area, cur, pb.n);
  st.iterations = static_cast<double>(pb.iterations);
  st.iteration_limit = pb.s.maxiter;
  st.function_calls = pb.nfev;
  st.status = status;
  st.limit = status == OPT_STATUS_LIMIT ? pb.limit : 0;
  st.restarts = pb.restarts;
  st.active_bounds = count_at_bounds(pb, cur.x.data());
  st.technique = pb.s.technique;
  // Setting ran is what lets op_covariance proceed.
  pb.srv->ran = 1;

  const settings& s = pb.s;
  if (pb.nonfinite > 0) say(area, s, OPT_MSG_NOTE, OPT_MSG_NONFINITE, pb.nonfinite);
  // Codes from OPT_STATUS_ABSCONV upward are convergence outcomes, reported by name and by the
  // criterion's setting.
  if (status >= OPT_STATUS_ABSCONV) {
    say(area, s, OPT_MSG_NOTE, OPT_MSG_CONVERGED, criterion_name(status), criterion_value(s, status));
  } else if (status == OPT_STATUS_NONE) {
    say(area, s, OPT_MSG_NOTE, OPT_MSG_NO_OPT);
  } else if (status == OPT_STATUS_LIMIT) {
    if (pb.limit == OPT_LIMIT_ITERATIONS) say(area, s, OPT_MSG_WARNING, OPT_MSG_LIMIT_ITER, as_int(s.maxiter));
    else if (pb.limit == OPT_LIMIT_FUNCTIONS) say(area, s, OPT_MSG_WARNING, OPT_MSG_LIMIT_FUNC, as_int(s.maxfunc));
    else say(area, s, OPT_MSG_WARNING, OPT_MSG_LIMIT_TIME, s.maxtime);
  } else if (status == OPT_STATUS_NO_PROGRESS) {
    say(area, s, OPT_MSG_WARNING, OPT_MSG_NO_PROGRESS);
  } else if (status == OPT_STATUS_DERIVATIVES) {
    say(area, s, OPT_MSG_WARNING, OPT_MSG_DERIVATIVES);
  }
  if (std::isfinite(cur.f)) say(area, s, OPT_MSG_NOTE, OPT_MSG_OBJECTIVE, cur.f);
  if (s.notes && pb.bounded) {
    for (int i = 0; i < pb.n; ++i) {
      const size_t k = static_cast<size_t>(i);
      // A parameter counts as at a bound when it lies within bound_tol of it, not only when
      // exactly equal.
      if (cur.x[k] <= pb.lo[k] + bound_tol(pb.lo[k], s.lceps) ||
          cur.x[k] >= pb.hi[k] - bound_tol(pb.hi[k], s.lceps)) {
        param_name nm;
        name_of(area, i, nm);
        say(area, s, OPT_MSG_NOTE, OPT_MSG_AT_BOUND, nm.length, nm.text);
      }
    }
  }
  return status;
}

// The prepared problem as run and covariance see it: settings, bounds and
// the clock.  false when the procedure has since taken away what prepare
// checked: the parameter count the state arrays were sized for, the
// starting values or the objective.
bool open_problem(optimizer_area* area, server_record* srv, problem& pb) {
  // prepare stored the parameter count in srv->count. A different param_count now means the state
  // arrays no longer match.
  if (area->options.param_count != srv->count || !area->options.initial_values ||
      !area->callbacks.objective)
    return false;
  pb.area = area;
  pb.srv = srv;
  settings_resolve(area, pb.s);
  pb.n = srv->count;
  load_bounds(area, pb);
  // The run's clock starts here; the time limits are measured from this point.
  pb.start = std::chrono::steady_clock::now();
  return true;
}

// ---- operations ---------------------------------------------------------------------------

int32_t op_end(optimizer_area* area) {
  server_record* srv = server_of(area);
  if (!srv) return 0;
  log_release(area);
  optimizer_state& st = area->state;
  // The state arrays live in the pool destroyed below, so their pointers are cleared first.
  st.point.gradient = nullptr;
  st.cov.matrix = nullptr;
  st.cov.std_errors = nullptr;
  st.hessian = nullptr;
  qk_pool* pool = srv->pool;
  // With area->server cleared, later operations see no server and zokslobr can start the area
  // again.
  area->server = nullptr;
  pool->ops->destroy(pool);
  return 0;
}

int32_t op_reset(optimizer_area* area) {
  if (!area) return 1;
  options_clear(&area->options);
  if (server_record* srv = server_of(area)) {
    // Clearing prepared and ran makes run and covariance refuse until prepare succeeds again. The
    // state arrays are kept.
    srv->prepared = 0;
    srv->ran = 0;
  }
  return 0;
}

int32_t op_apply_options(optimizer_area* area, optimizer_options* options, const xs_statement* st) {
  if (!area) return 1;
  return options_apply(area, options, st);
}

int32_t op_prepare(optimizer_area* area) {
  server_record* srv = server_of(area);
  if (!srv) return 1;
  // Both flags are cleared first, so any failure below leaves the server unprepared.
  srv->prepared = 0;
  srv->ran = 0;
  const optimizer_options& o = area->options;
  const int32_t p = o.param_count;
  if (p < 1 || p > kMaxParams) {
    error(area, OPT_MSG_BAD_PROBLEM, "the number of parameters is not between 1 and 2000");
    return 1;
  }
  if (!o.initial_values) {
    error(area, OPT_MSG_BAD_PROBLEM, "there are no starting values");
    return 1;
  }
  for (int32_t i = 0; i < p; ++i)
    if (!std::isfinite(o.initial_values[i])) {
      error(area, OPT_MSG_BAD_PROBLEM, "a starting value is missing or not finite");
      return 1;
    }
  if (!area->callbacks.objective) {
    error(area, OPT_MSG_BAD_PROBLEM, "there is no objective function");
    return 1;
  }
  if (o.bounds_given) {
    if (!o.lower || !o.upper) {
      error(area, OPT_MSG_BAD_PROBLEM, "the bounds are incomplete");
      return 1;
    }
    for (int32_t i = 0; i < p; ++i) {
      // A missing bound is no bound; any other NaN is not a bound at all.
      const double lo = o.lower[i], hi = o.upper[i];
      // A missing value passes as no bound, while any other NaN fails. A lower bound of +inf, an
      // upper bound of -inf, or lo > hi is also rejected. lo == hi is allowed and fixes that
      // parameter.
      const bool lo_ok = is_missing(lo) || !std::isnan(lo);
      const bool hi_ok = is_missing(hi) || !std::isnan(hi);
      if (!lo_ok || !hi_ok || (!is_missing(lo) && lo == kInf) || (!is_missing(hi) && hi == -kInf) ||
          (!is_missing(lo) && !is_missing(hi) && lo > hi)) {
        param_name nm;
        name_of(area, i, nm);
        settings quiet;
        say(area, quiet, OPT_MSG_ERROR, OPT_MSG_BAD_BOUNDS, nm.length, nm.text);
        return 1;
      }
    }
  }
  // A technique below 1 means the default. technique_known checks this code, while update_fits
  // checks the technique and update that settings_resolve gives.
  const int32_t code = o.technique >= 1 ? o.technique : OPT_TECH_NEWRAP;
  settings s;
  settings_resolve(area, s);
  if (!technique_known(code)) {
    say(area, s, OPT_MSG_ERROR, OPT_MSG_BAD_TECH, code);
    return 1;
  }
  if (!update_fits(s.technique, s.update)) {
    say(area, s, OPT_MSG_ERROR, OPT_MSG_BAD_UPDATE, s.update, technique_name(s.technique));
    return 1;
  }
  if (!state_arrays(area, srv, p)) {
    error(area, OPT_MSG_BAD_PROBLEM, "memory is exhausted");
    return 1;
  }
  area->state.point.context = o.context;
  // The count is stored so open_problem can detect a later change of param_count.
  srv->count = p;
  srv->prepared = 1;
  return 0;
}

int32_t op_run(optimizer_area* area) {
  server_record* srv = server_of(area);
  problem pb;
  if (!srv || !srv->prepared || !open_problem(area, srv, pb)) {
    if (area) {
      error(area, OPT_MSG_BAD_PROBLEM, "the problem was not prepared");
      // The failure also goes into the state's status whenever there is an area to write it to.
      area->state.status = OPT_STATUS_FAILED;
    }
    return OPT_STATUS_FAILED;
  }
  optimizer_state& st = area->state;
  st.counters = optimizer_counters{};
  // Hessian callbacks write where the covariance matrix lies.
  st.cov.element_count = 0;
  st.point.context = area->options.context;
  st.iterations = 0;
  st.iteration_limit = pb.s.maxiter;
  st.function_calls = 0;
  st.limit = 0;
  srv->ran = 0;
  say(area, pb.s, OPT_MSG_NOTE, OPT_MSG_TECHNIQUE, technique_name(pb.s.technique), pb.n);

  const size_t n = static_cast<size_t>(pb.n);
  iterate cur;
  cur.x.assign(area->options.initial_values, area->options.initial_values + n);
  for (int i = 0; i < pb.n; ++i) {
    const size_t k = static_cast<size_t>(i);
    // A starting value outside its bounds is reported, and project then moves it onto the box.
    if (cur.x[k] < pb.lo[k] || cur.x[k] > pb.hi[k]) {
      param_name nm;
      name_of(area, i, nm);
      say(area, pb.s, OPT_MSG_NOTE, OPT_MSG_START_MOVED, nm.length, nm.text);
    }
  }
  project(pb, cur.x.data());
  // The start is evaluated whatever the limits; they stop the iterations.
  ++pb.nfev;
  if (eval_f(pb, cur.x.data(), &cur.f, false) != EV_OK) {
    say(area, pb.s, OPT_MSG_ERROR, OPT_MSG_NO_START);
    cur.f = kInf;
    cur.g.assign(n, zvar_missing());
    finish(pb, cur, OPT_STATUS_NO_START);
    return OPT_STATUS_NO_START;
  }
  const int32_t tech = pb.s.technique;
  // Every technique except NONE and NMSIMP needs the starting gradient. Only these techniques
  // write the gradient-based history header; the simplex writes its own.
  if (tech != OPT_TECH_NONE && tech != OPT_TECH_NMSIMP) {
    cur.g.resize(n);
    if (eval_g(pb, cur.x.data(), cur.f, cur.g.data()) != EV_OK) {
      say(area, pb.s, OPT_MSG_ERROR, OPT_MSG_DERIVATIVES);
      cur.g.assign(n, zvar_missing());
      finish(pb, cur, OPT_STATUS_NO_START);
      return OPT_STATUS_NO_START;
    }
    history_start(pb);
  }
  int32_t status;
  switch (tech) {
    case OPT_TECH_NONE: status = OPT_STATUS_NONE; break;
    case OPT_TECH_TRUREG: status = run_trust(pb, cur); break;
    case OPT_TECH_NRRIDG: status = run_ridge(pb, cur); break;
    case OPT_TECH_DBLDOG: status = run_dogleg(pb, cur); break;
    case OPT_TECH_QUANEW: status = run_quasi(pb, cur); break;
    case OPT_TECH_CONGRA: status = run_conjgrad(pb, cur); break;
    case OPT_TECH_NMSIMP: status = run_simplex(pb, cur); break;
    // Every other code, NEWRAP among them, runs run_newton.
    default: status = run_newton(pb, cur); break;
  }
  return finish(pb, cur, status);
}

// Covariance of the estimates: the inverse of the Hessian at the solution,
// by the sweep with the state's pivot tolerance; a singular pivot leaves its
// row and column at 0 and its standard error missing.
int32_t op_covariance(optimizer_area* area) {
  server_record* srv = server_of(area);
  problem pb;
  // A covariance needs a prepared problem and a finished run, so the solution written by finish is
  // in place.
  if (!srv || !srv->prepared || !srv->ran || !open_problem(area, srv, pb)) {
    if (area) error(area, OPT_MSG_BAD_PROBLEM, "there is no solution to compute a covariance matrix at");
    return 1;
  }
  optimizer_state& st = area->state;
  const int n = pb.n;
  const size_t nn = static_cast<size_t>(n), packed = nn * (nn + 1) / 2;
  const int32_t request = st.cov.request;
  // Only requests 0, 1 and 2 are accepted; request 1 also forces a gradient and is passed on to
  // eval_h.
  if (request < 0 || request > 2) {
    say(area, pb.s, OPT_MSG_ERROR, OPT_MSG_COV_FAILED);
    return 1;
  }
  std::vector<double> x(area->options.initial_values, area->options.initial_values + nn);
  const double f_saved = st.point.objective;
  std::vector<double> g_saved(st.point.gradient, st.point.gradient + nn);
  std::vector<double> g(nn), H(nn * nn);
  double f = 0;
  bool ok = eval_f(pb, x.data(), &f, false) == EV_OK;
  // The gradient is evaluated when one exists, when there is no Hessian callback or it is not to
  // be used, or for request 1.
  if (ok && (has_gradient(pb) || !area->callbacks.hessian || !pb.s.use_hessian || request == 1))
    ok = eval_g(pb, x.data(), f, g.data()) == EV_OK;
  if (ok) ok = eval_h(pb, x.data(), f, g.data(), H.data(), request == 1) == EV_OK;
  // The callbacks saw trial points: the solution goes back where they read it.
  std::copy(x.begin(), x.end(), area->options.initial_values);
  st.point.objective = f_saved;
  std::copy(g_saved.begin(), g_saved.end(), st.point.gradient);
  // The count stays 0 until a complete matrix has been written below.
  st.cov.element_count = 0;
  if (!ok) {
    say(area, pb.s, OPT_MSG_ERROR, OPT_MSG_COV_FAILED);
    return 1;
  }
  std::vector<double> A(packed);
  // Packs the lower triangle row by row, so element (i, j) with j <= i sits at i(i+1)/2 + j; for
  // example (2, 1) goes to 4.
  for (size_t i = 0; i < nn; ++i)
    for (size_t j = 0; j <= i; ++j) A[i * (i + 1) / 2 + j] = H[i * nn + j];
  std::copy(A.begin(), A.end(), st.hessian);
  double tol = st.cov.tolerance;
  // A tolerance that is missing, not positive, NaN or infinite falls back to 1e-8.
  if (is_missing(tol) || !(tol > 0) || !std::isfinite(tol)) tol = 1e-8;
  std::vector<char> singular;
  // On failure the Hessian has already been stored, but the covariance matrix is not written and
  // its count stays 0.
  if (!sweep_inverse(A.data(), n, tol, singular)) {
    say(area, pb.s, OPT_MSG_WARNING, OPT_MSG_COV_NOT_PD);
    return 1;
  }
  std::copy(A.begin(), A.end(), st.cov.matrix);
  st.cov.element_count = static_cast<int64_t>(packed);
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    if (singular[k]) {
      param_name nm;
      name_of(area, i, nm);
      say(area, pb.s, OPT_MSG_WARNING, OPT_MSG_COV_SINGULAR, nm.length, nm.text);
    }
    if (st.cov.std_errors_wanted != -1) {
      const double v = A[k * (k + 1) / 2 + k];
      // The standard error is the square root of the diagonal. It is missing for a singular pivot
      // or a diagonal that is negative or NaN, and is skipped entirely when std_errors_wanted is
      // -1.
      st.cov.std_errors[k] = singular[k] || !(v >= 0) ? zvar_missing() : std::sqrt(v);
    }
  }
  return 0;
}

}  // namespace

}  // namespace zopt

// Starts the server on an area. It creates a pool, allocates the server record inside it, installs
// the six operations and clears the options. The result is 0 on success or if already started, and
// 1 on failure. *out is always set to null.
int32_t zokslobr(optimizer_area* area, void** out) {
  using namespace zopt;
  if (out) *out = nullptr;
  if (!area) return 1;
  // An area already started keeps its server, operations and options untouched.
  if (area->server) return 0;  // already started on this area
  qk_handle* qk = Exported_QKHandle;
  if (!qk || !qk->pool_create) return 1;
  qk_pool_params params{};
  qk_pool* pool = qk->pool_create(qk, &params, nullptr, "Optimizer server");
  if (!pool) return 1;
  auto* srv = static_cast<server_record*>(pool->ops->alloc(pool, sizeof(server_record), QK_POOL_ZERO));
  if (!srv) {
    // The pool is destroyed when the record cannot be allocated, so a failed start leaves the area
    // without a server.
    pool->ops->destroy(pool);
    return 1;
  }
  srv->pool = pool;
  area->server = srv;
  area->ops = optimizer_ops{};
  area->ops.end = op_end;
  area->ops.run = op_run;
  area->ops.reset = op_reset;
  area->ops.apply_options = op_apply_options;
  area->ops.prepare = op_prepare;
  area->ops.covariance = op_covariance;
  options_clear(&area->options);
  return 0;
}
