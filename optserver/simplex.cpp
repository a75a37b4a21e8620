// Nelder-Mead simplex technique (Nelder and Mead 1965) through NLopt, with
// the bounds handed to it.  An iteration is an objective evaluation that
// lowers the best value found; MAXITER counts those.
#include <algorithm>
#include <cmath>

#include <nlopt.h>

#include "optserver/internal.h"

namespace zopt {

namespace {

struct simplex_run {
  problem* pb;
  nlopt_opt opt;
  iterate* best;
  std::vector<int> moving;   // parameters not fixed by equal bounds
  std::vector<double> full;  // the whole point, fixed parameters in place
  int32_t stop = 0;          // our reason for a forced stop: OPT_STATUS_LIMIT
};

void simplex_row(problem& pb, double f, double change) {
  if (!pb.s.history) return;
  const int32_t it = static_cast<int32_t>(std::min<int64_t>(pb.iterations, INT32_MAX));
  const int32_t calls = static_cast<int32_t>(std::min<int64_t>(pb.nfev, INT32_MAX));
  say(pb.area, pb.s, OPT_MSG_HISTORY, OPT_ROW_SIMPLEX, it, f, change, calls);
}

double simplex_objective(unsigned m, const double* z, double*, void* data) {
  auto* run = static_cast<simplex_run*>(data);
  problem& pb = *run->pb;
  for (unsigned k = 0; k < m; ++k) run->full[static_cast<size_t>(run->moving[k])] = z[k];
  const double* x = run->full.data();
  double f;
  const int rc = eval_f(pb, x, &f);
  if (rc == EV_LIMIT) {
    run->stop = OPT_STATUS_LIMIT;
    nlopt_force_stop(run->opt);
    return HUGE_VAL;
  }
  if (rc == EV_BAD) {
    // A point that cannot be evaluated is worse than every point that can.
    ++pb.nonfinite;
    return HUGE_VAL;
  }
  if (f < run->best->f) {
    const double change = f - run->best->f;
    run->best->x = run->full;
    run->best->f = f;
    ++pb.iterations;
    simplex_row(pb, f, change);
    if (static_cast<double>(pb.iterations) >= pb.s.maxiter) {
      pb.limit = OPT_LIMIT_ITERATIONS;
      run->stop = OPT_STATUS_LIMIT;
      nlopt_force_stop(run->opt);
    }
  }
  return f;
}

}  // namespace

int32_t run_simplex(problem& pb, iterate& cur) {
  const int n = pb.n;
  if (pb.s.history) say(pb.area, pb.s, OPT_MSG_PLAIN, OPT_MSG_SIMPLEX_HEAD);
  simplex_row(pb, cur.f, kInf);
  if (cur.f <= pb.s.absconv && pb.s.miniter <= 0) return OPT_STATUS_ABSCONV;
  int32_t st = check_limits(pb);
  if (st != kGoOn) return st;

  // A parameter fixed by equal bounds would flatten the simplex: the simplex
  // moves in the other parameters only.
  std::vector<int> moving;
  for (int i = 0; i < n; ++i)
    if (!(pb.lo[static_cast<size_t>(i)] == pb.hi[static_cast<size_t>(i)])) moving.push_back(i);
  const unsigned m = static_cast<unsigned>(moving.size());
  if (m == 0) return OPT_STATUS_XCONV;  // nothing can move
  nlopt_opt opt = nlopt_create(NLOPT_LN_NELDERMEAD, m);
  if (!opt) return OPT_STATUS_FAILED;
  simplex_run run{&pb, opt, &cur, moving, cur.x};
  nlopt_set_min_objective(opt, simplex_objective, &run);
  std::vector<double> z(m), lo(m), hi(m), dz(m);
  for (unsigned k = 0; k < m; ++k) {
    const size_t i = static_cast<size_t>(moving[k]);
    z[k] = cur.x[i];
    lo[k] = pb.lo[i];
    hi[k] = pb.hi[i];
    dz[k] = pb.s.instep * std::max(std::fabs(cur.x[i]), 1.0);
  }
  if (pb.bounded) {
    nlopt_set_lower_bounds(opt, lo.data());
    nlopt_set_upper_bounds(opt, hi.data());
  }
  const settings& s = pb.s;
  if (std::isfinite(s.absconv)) nlopt_set_stopval(opt, s.absconv);
  if (s.fconv >= 0) nlopt_set_ftol_rel(opt, s.fconv);
  if (s.absfconv >= 0) nlopt_set_ftol_abs(opt, s.absfconv);
  if (s.xconv >= 0) nlopt_set_xtol_rel(opt, s.xconv);
  if (s.absxconv >= 0) nlopt_set_xtol_abs1(opt, s.absxconv);
  // The evaluation budget is enforced by eval_f; NLopt's own count would
  // include nothing else.
  if (std::isfinite(s.maxtime)) nlopt_set_maxtime(opt, std::max(s.maxtime - elapsed_seconds(pb), 1e-3));
  if (s.instep != 1) nlopt_set_initial_step(opt, dz.data());
  double fmin = cur.f;
  const nlopt_result r = nlopt_optimize(opt, z.data(), &fmin);
  nlopt_destroy(opt);
  // cur holds the best point the objective saw.
  if (run.stop == OPT_STATUS_LIMIT) return OPT_STATUS_LIMIT;
  switch (r) {
    case NLOPT_STOPVAL_REACHED: return OPT_STATUS_ABSCONV;
    case NLOPT_FTOL_REACHED: return s.fconv >= 0 ? OPT_STATUS_FCONV : OPT_STATUS_ABSFCONV;
    case NLOPT_XTOL_REACHED: return s.xconv >= 0 ? OPT_STATUS_XCONV : OPT_STATUS_ABSXCONV;
    case NLOPT_SUCCESS: return OPT_STATUS_FCONV;
    case NLOPT_MAXEVAL_REACHED:
      pb.limit = OPT_LIMIT_FUNCTIONS;
      return OPT_STATUS_LIMIT;
    case NLOPT_MAXTIME_REACHED:
      pb.limit = OPT_LIMIT_TIME;
      return OPT_STATUS_LIMIT;
    case NLOPT_OUT_OF_MEMORY:
    case NLOPT_INVALID_ARGS: return OPT_STATUS_FAILED;
    default: return OPT_STATUS_NO_PROGRESS;
  }
}

}  // namespace zopt
