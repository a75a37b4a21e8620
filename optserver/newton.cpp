// Newton-Raphson with a line search, and the ridge-stabilised Newton-Raphson
// method.  Both work on the parameters that the bounds let move: the
// Newton system is solved over the free set and the step kept inside the
// bounds.
#include <algorithm>
#include <cmath>

#include "optserver/internal.h"

namespace zopt {

// Derives the free set from x and g, gathers its m indices, evaluates the full n by n Hessian into
// H and reduces it to the m by m HF and the m-vector gF. If the Hessian cannot be computed it
// returns EV_BAD after the free set, index and maxg have already been updated, while HF and gF
// still hold the previous point's values.
int newton_setup(problem& pb, const iterate& cur, newton_point& np) {
  const size_t n = static_cast<size_t>(pb.n);
  free_set(pb, cur.x.data(), cur.g.data(), np.free);
  np.m = gather(np.free, pb.n, np.index);
  np.maxg = max_free_abs(cur.g, np.free);
  np.H.resize(n * n);
  if (eval_h(pb, cur.x.data(), cur.f, cur.g.data(), np.H.data()) != EV_OK) return EV_BAD;
  const size_t m = static_cast<size_t>(np.m);
  np.HF.resize(m * m);
  reduce_matrix(np.H.data(), pb.n, np.index, np.HF.data());
  np.gF.resize(m);
  for (size_t k = 0; k < m; ++k) np.gF[k] = cur.g[static_cast<size_t>(np.index[k])];
  return EV_OK;
}

// Builds the same reduced system as newton_setup, but from the supplied n by n matrix B instead of
// an evaluated Hessian, so it has no failure path.
void model_setup(problem& pb, const iterate& cur, const std::vector<double>& B, newton_point& np) {
  free_set(pb, cur.x.data(), cur.g.data(), np.free);
  np.m = gather(np.free, pb.n, np.index);
  np.maxg = max_free_abs(cur.g, np.free);
  np.H = B;
  const size_t m = static_cast<size_t>(np.m);
  np.HF.resize(m * m);
  reduce_matrix(np.H.data(), pb.n, np.index, np.HF.data());
  np.gF.resize(m);
  for (size_t k = 0; k < m; ++k) np.gF[k] = cur.g[static_cast<size_t>(np.index[k])];
}

// An empty vector counts as zero.
bool is_zero(const std::vector<double>& d) {
  for (double v : d)
    if (v != 0) return false;
  return true;
}

// Rescales d to length MAXSTEP when it is longer. For example, length 10 with MAXSTEP 2 multiplies
// every component by 0.2. With the infinite default, nothing changes.
void limit_length(const problem& pb, std::vector<double>& d) {
  const double len = norm2(d.data(), pb.n);
  if (len > pb.s.maxstep)
    for (double& v : d) v *= pb.s.maxstep / len;
}

// Keeps d when it is nonzero and points downhill (g·d < 0). Otherwise it replaces d with the
// steepest-descent direction over the free set, clipped at the bounds. False means not even that
// direction can move.
bool usable_direction(const problem& pb, const iterate& cur, const std::vector<char>& free,
                      std::vector<double>& d) {
  if (!is_zero(d) && dot(cur.g.data(), d.data(), pb.n) < 0) return true;
  for (size_t i = 0; i < d.size(); ++i) d[i] = free[i] ? -cur.g[i] : 0.0;
  clip_direction(pb, cur.x.data(), d.data());
  return !is_zero(d);
}

// With MINITER 0 this is true from the start.
bool stationary_done(const problem& pb) { return static_cast<double>(pb.iterations) >= pb.s.miniter; }

// Gives the step length alpha at which alpha d has length MAXSTEP. For example, MAXSTEP 2 and
// length 4 give 0.5. It is infinite when MAXSTEP is infinite or d is zero.
double step_cap(const problem& pb, const std::vector<double>& d) {
  const double len = norm2(d.data(), pb.n);
  return std::isfinite(pb.s.maxstep) && len > 0 ? pb.s.maxstep / len : kInf;
}

// The free set is recomputed at it, because the bounds that bind can differ from those at the
// point the step came from.
double free_maxg(const problem& pb, const iterate& it) {
  std::vector<char> free;
  free_set(pb, it.x.data(), it.g.data(), free);
  return max_free_abs(it.g, free);
}

// prev must take cur before cur takes next. The history row then reports the change in f and the
// free gradient at the new point.
void advance(problem& pb, iterate& prev, iterate& cur, iterate& next) {
  prev = cur;
  cur = next;
  ++pb.iterations;
  history_row(pb, cur, cur.f - prev.f, free_maxg(pb, cur));
}

// Newton-Raphson: the Newton step of the (shifted, when not positive
// definite) Hessian, then backtracking on the Armijo condition.
int32_t run_newton(problem& pb, iterate& cur) {
  const int n = pb.n;
  iterate prev, next;
  newton_point np;
  std::vector<double> L, dF, d(static_cast<size_t>(n));
  // The step accepted last time, used with DAMPSTEP to cap the next initial step.
  double last_alpha = 1;
  bool first = true;
  for (;;) {
    if (newton_setup(pb, cur, np) != EV_OK) return OPT_STATUS_DERIVATIVES;
    // The first row has no previous value, so its change is kInf.
    if (first) history_row(pb, cur, kInf, np.maxg);
    measures ms;
    ms.maxg = np.maxg;
    L.resize(np.HF.size());
    dF.resize(static_cast<size_t>(np.m));
    // A negative shift means the factorisation failed. A zero shift means HF itself was positive
    // definite.
    const double tau = chol_shifted(np.HF.data(), np.m, L.data());
    if (tau < 0) return OPT_STATUS_DERIVATIVES;
    const double q = newton_solve(L.data(), np.m, np.gF.data(), dF.data());
    // The solve's value is recorded as ghg only when it comes from the unshifted Hessian.
    if (tau == 0) ms.ghg = q;
    ms.gconv2 = gconv2_measure(cur.g, np.index, np.HF.data(), cur.f);
    int32_t st = first ? check_start(pb, cur, ms) : check_iteration(pb, prev, cur, ms);
    if (st != kGoOn) return st;
    if ((st = check_limits(pb)) != kGoOn) return st;

    scatter(np.index, dF.data(), n, d.data());
    clip_direction(pb, cur.x.data(), d.data());
    // Neither the Newton nor the steepest-descent direction moves. After MINITER iterations this
    // is convergence; before that the iteration is counted without moving.
    if (!usable_direction(pb, cur, np.free, d)) {
      if (stationary_done(pb)) return OPT_STATUS_ABSGCONV;
      // Nothing moves while MINITER holds off the criteria.
      next = cur;
      advance(pb, prev, cur, next);
      first = false;
      continue;
    }
    limit_length(pb, d);
    const double slope = dot(cur.g.data(), d.data(), n);
    double alpha0 = first ? pb.s.instep : 1.0;
    // For example, DAMPSTEP 2 and a last alpha of 0.1 cap alpha0 at 0.2.
    if (!first && pb.s.dampstep > 0) alpha0 = std::min(alpha0, pb.s.dampstep * last_alpha);
    // amax is the longest step before a bound is reached, and never more than the MAXSTEP cap.
    const double amax = step_to_bounds(pb, cur.x.data(), d.data(), step_cap(pb, d));
    double alpha = 0;
    const int rc = line_backtrack(pb, cur, d.data(), slope, alpha0, amax, next, &alpha);
    if (rc == EV_LIMIT) return OPT_STATUS_LIMIT;
    if (rc != EV_OK) return OPT_STATUS_NO_PROGRESS;
    // The line search only evaluates f, so the gradient is computed once, at the accepted point.
    next.g.resize(static_cast<size_t>(n));
    if (eval_g(pb, next.x.data(), next.f, next.g.data()) != EV_OK) return OPT_STATUS_DERIVATIVES;
    last_alpha = alpha;
    advance(pb, prev, cur, next);
    first = false;
  }
}

// Ridge-stabilised Newton-Raphson (Goldfeld, Quandt and Trotter 1966): the
// step solves (H + mu I) d = -g; mu grows until the step lowers the
// objective and shrinks after each success.  There is no line search.
int32_t run_ridge(problem& pb, iterate& cur) {
  const int n = pb.n;
  iterate prev, next;
  newton_point np;
  std::vector<double> L, A, dF, d(static_cast<size_t>(n));
  // mu persists across iterations, so a ridge that was needed carries over. Starting at 0 makes
  // the first trial a plain Newton step.
  double mu = 0;
  bool first = true;
  for (;;) {
    if (newton_setup(pb, cur, np) != EV_OK) return OPT_STATUS_DERIVATIVES;
    if (first) history_row(pb, cur, kInf, np.maxg);
    const size_t m = static_cast<size_t>(np.m);
    measures ms;
    ms.maxg = np.maxg;
    L = np.HF;
    dF.resize(m);
    // L is a copy of HF, so ghg is recorded only when the unshifted reduced Hessian factors.
    if (chol(L.data(), np.m)) ms.ghg = newton_solve(L.data(), np.m, np.gF.data(), dF.data());
    ms.gconv2 = gconv2_measure(cur.g, np.index, np.HF.data(), cur.f);
    int32_t st = first ? check_start(pb, cur, ms) : check_iteration(pb, prev, cur, ms);
    if (st != kGoOn) return st;
    if ((st = check_limits(pb)) != kGoOn) return st;

    double largest = 0;
    for (size_t i = 0; i < m; ++i) largest = std::max(largest, std::fabs(np.HF[i * m + i]));
    // beta is the floor mu jumps to when it grows. For example, a largest diagonal of 50 gives
    // 0.05, and from mu 0 failures then give 0.05, 0.2, 0.8.
    const double beta = 1e-3 * (largest > 0 ? largest : 1.0);
    bool accepted = false;
    next.x.resize(static_cast<size_t>(n));
    for (int trial = 0; trial < pb.s.linesearch_max && !accepted; ++trial) {
      A = np.HF;
      for (size_t i = 0; i < m; ++i) A[i * m + i] += mu;
      // A shifted matrix that is still not positive definite gets a larger ridge without
      // evaluating anything.
      if (!chol(A.data(), np.m)) {
        mu = std::max(4 * mu, beta);
        continue;
      }
      newton_solve(A.data(), np.m, np.gF.data(), dF.data());
      scatter(np.index, dF.data(), n, d.data());
      clip_direction(pb, cur.x.data(), d.data());
      if (!usable_direction(pb, cur, np.free, d)) {
        if (stationary_done(pb)) return OPT_STATUS_ABSGCONV;
        next = cur;
        accepted = true;
        break;
      }
      limit_length(pb, d);
      // The full step is taken unless a bound is nearer, in which case it stops at that bound.
      const double alpha = std::min(1.0, step_to_bounds(pb, cur.x.data(), d.data(), 1.0));
      move(pb, cur.x.data(), d.data(), alpha, next.x.data());
      const int rc = eval_f(pb, next.x.data(), &next.f);
      if (rc == EV_LIMIT) return OPT_STATUS_LIMIT;
      if (rc == EV_BAD) ++pb.nonfinite;
      // Only a strict decrease is accepted. After a success mu is quartered, and it drops to 0
      // once it falls below beta times 1e-8.
      if (rc == EV_OK && next.f < cur.f) {
        accepted = true;
        mu = mu / 4 < beta * 1e-8 ? 0 : mu / 4;
      } else {
        mu = std::max(4 * mu, beta);
      }
    }
    if (!accepted) return OPT_STATUS_NO_PROGRESS;
    next.g.resize(static_cast<size_t>(n));
    // A point that did not move keeps its gradient instead of evaluating it again.
    if (next.x != cur.x && eval_g(pb, next.x.data(), next.f, next.g.data()) != EV_OK)
      return OPT_STATUS_DERIVATIVES;
    if (next.x == cur.x) next.g = cur.g;
    advance(pb, prev, cur, next);
    first = false;
  }
}

}  // namespace zopt
