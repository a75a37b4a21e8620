// Evaluating the procedure's problem: the objective, the gradient and the
// Hessian through its callbacks, with central differences standing in for a
// derivative callback that is not installed (Dennis and Schnabel 1983,
// sections 5.4 and 5.6), and the bound helpers every technique uses.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "optserver/internal.h"

namespace zopt {

namespace {

// Writes x where the callbacks read the current point.
void set_point(problem& pb, const double* x) {
  optimizer_area* a = pb.area;
  // The callbacks read the point from options.initial_values; the copy is skipped when x is that
  // very array.
  if (a->options.initial_values != x)
    std::memcpy(a->options.initial_values, x, sizeof(double) * static_cast<size_t>(pb.n));
  a->state.point.context = a->options.context;
}

// The objective without counting it against MAXFUNC.
bool raw_f(problem& pb, const double* x, double* f) {
  set_point(pb, x);
  optimizer_area* a = pb.area;
  // Presetting infinity makes a callback that never writes the objective count as a failure.
  a->state.point.objective = kInf;
  const int32_t rc = a->callbacks.objective(a);
  *f = a->state.point.objective;
  // The evaluation succeeds only with return code 0 and a finite value. Calls made through raw_f
  // are neither counted nor limit-checked.
  return rc == 0 && std::isfinite(*f);
}

bool all_finite(const double* v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Step for differences in parameter i: relative to the parameter's size,
// and the direction (+1, -1) in which a one-sided difference stays inside
// the bounds; central is set when both sides fit.
struct fd_step {
  double h;
  double sign;
  bool central;
};

fd_step step_for(const problem& pb, const double* x, int i, double rel) {
  // For example, rel = eps^(1/3) ≈ 6.06e-6 gives h ≈ 6.06e-3 at x = 1000, and h ≈ 6.06e-6 at x =
  // 0.01, because of the floor of 1.
  fd_step st{rel * std::max(std::fabs(x[i]), 1.0), 1.0, true};
  const double up = pb.hi[i] - x[i], down = x[i] - pb.lo[i];
  // Infinite bounds give infinite room, so an unbounded parameter always takes a central
  // difference.
  if (up >= st.h && down >= st.h) return st;
  st.central = false;
  // A one-sided step goes towards the side with more room, cut to that room. When lo = hi = x,
  // both rooms are 0 and h becomes 0.
  if (up >= down) {
    st.sign = 1.0;
    st.h = std::min(st.h, up);
  } else {
    st.sign = -1.0;
    st.h = std::min(st.h, down);
  }
  return st;
}

// Central differences of the objective (Dennis and Schnabel 1983, A5.6.4):
// steps of eps^(1/3) relative, or one-sided steps of eps^(1/2) at a bound.
bool fd_gradient(problem& pb, const double* x, double f, double* g) {
  const int n = pb.n;
  std::vector<double> xt(x, x + n);
  for (int i = 0; i < n; ++i) {
    fd_step st = step_for(pb, x, i, std::cbrt(kEps));
    double fp, fm;
    if (st.central) {
      xt[i] = x[i] + st.h;
      if (!raw_f(pb, xt.data(), &fp)) return false;
      xt[i] = x[i] - st.h;
      if (!raw_f(pb, xt.data(), &fm)) return false;
      g[i] = (fp - fm) / (2 * st.h);
    } else {
      // At a bound the step is recomputed with eps^(1/2) ≈ 1.49e-8 relative, suited to a forward
      // difference.
      st = step_for(pb, x, i, std::sqrt(kEps));
      if (st.h <= 0) {
        g[i] = 0;  // a fixed parameter
      } else {
        xt[i] = x[i] + st.sign * st.h;
        if (!raw_f(pb, xt.data(), &fp)) return false;
        // The sign turns the step backward when the room is below. With sign -1 the result is (f -
        // f(x-h))/h.
        g[i] = st.sign * (fp - f) / st.h;
      }
    }
    // Restoring the component keeps each difference to one coordinate.
    xt[i] = x[i];
  }
  return true;
}

bool callback_g(problem& pb, const double* x, double* g) {
  set_point(pb, x);
  optimizer_area* a = pb.area;
  const int32_t rc = a->callbacks.gradient(a);
  // The gradient is copied out even when the callback fails; the return value carries the failure.
  std::memcpy(g, a->state.point.gradient, sizeof(double) * static_cast<size_t>(pb.n));
  return rc == 0 && all_finite(g, static_cast<size_t>(pb.n));
}

}  // namespace

bool has_gradient(const problem& pb) {
  return pb.area->callbacks.gradient && pb.s.use_gradient;
}

double elapsed_seconds(const problem& pb) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - pb.start).count();
}

bool limit_reached(problem& pb) {
  // The evaluation count is checked before the time. pb.limit records which limit stopped the run.
  if (static_cast<double>(pb.nfev) >= pb.s.maxfunc) {
    pb.limit = OPT_LIMIT_FUNCTIONS;
    return true;
  }
  if (elapsed_seconds(pb) >= pb.s.maxtime) {
    pb.limit = OPT_LIMIT_TIME;
    return true;
  }
  return false;
}

int eval_f(problem& pb, const double* x, double* f, bool counted) {
  if (counted) {
    // The limit is checked before counting, so at most maxfunc counted evaluations happen. On
    // EV_LIMIT, *f is left unchanged.
    if (limit_reached(pb)) return EV_LIMIT;
    ++pb.nfev;
  }
  if (raw_f(pb, x, f)) return EV_OK;
  *f = kInf;
  return EV_BAD;
}

int eval_g(problem& pb, const double* x, double f, double* g) {
  const bool ok = has_gradient(pb) ? callback_g(pb, x, g) : fd_gradient(pb, x, f, g);
  return ok ? EV_OK : EV_BAD;
}

int eval_h(problem& pb, const double* x, double f, const double* g, double* H, bool finite_only) {
  const int n = pb.n;
  const size_t nn = static_cast<size_t>(n);
  optimizer_area* a = pb.area;
  // The callback path writes the packed lower triangle into state.cov.matrix. Without it, H comes
  // from differences of the analytic gradient, or else from second differences of the objective.
  if (!finite_only && a->callbacks.hessian && pb.s.use_hessian) {
    set_point(pb, x);
    double* packed = a->state.cov.matrix;
    // Zeroing first makes entries the callback does not write read as 0.
    std::fill(packed, packed + nn * (nn + 1) / 2, 0.0);
    // The Hessian callback may refresh the gradient in the state; the
    // caller's gradient array stays as it was.
    const int32_t rc = a->callbacks.hessian(a);
    if (rc != 0) return EV_BAD;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        H[i * nn + j] = H[j * nn + i] = packed[static_cast<size_t>(i) * (i + 1) / 2 + j];
    return all_finite(H, nn * nn) ? EV_OK : EV_BAD;
  }
  std::vector<double> xt(x, x + n);
  if (has_gradient(pb)) {
    // Differences of the analytic gradient, symmetrised (Dennis and
    // Schnabel 1983, A5.6.1).
    std::vector<double> gp(nn), gm(nn);
    for (int i = 0; i < n; ++i) {
      fd_step st = step_for(pb, x, i, std::cbrt(kEps));
      // This follows fd_gradient: central steps at eps^(1/3), else one-sided steps at eps^(1/2).
      if (!st.central) st = step_for(pb, x, i, std::sqrt(kEps));
      if (st.h <= 0) {
        for (int j = 0; j < n; ++j) H[i * nn + j] = 0;
        continue;
      }
      xt[i] = x[i] + st.sign * st.h;
      if (!callback_g(pb, xt.data(), gp.data())) return EV_BAD;
      if (st.central) {
        xt[i] = x[i] - st.h;
        if (!callback_g(pb, xt.data(), gm.data())) return EV_BAD;
        for (int j = 0; j < n; ++j) H[i * nn + j] = (gp[j] - gm[j]) / (2 * st.h);
      } else {
        // The one-sided difference relies on the caller's g being the gradient at x.
        for (int j = 0; j < n; ++j) H[i * nn + j] = st.sign * (gp[j] - g[j]) / st.h;
      }
      xt[i] = x[i];
    }
    // Each off-diagonal pair is averaged, since difference rows need not be symmetric.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) {
        const double v = 0.5 * (H[i * nn + j] + H[j * nn + i]);
        H[i * nn + j] = H[j * nn + i] = v;
      }
    return all_finite(H, nn * nn) ? EV_OK : EV_BAD;
  }
  // Second differences of the objective with steps of eps^(1/4) relative
  // (Dennis and Schnabel 1983, A5.6.2), each parameter stepped towards the
  // inside of its bounds when a central difference does not fit.
  const double rel = std::sqrt(std::sqrt(kEps));
  std::vector<fd_step> st(nn);
  for (int i = 0; i < n; ++i) {
    st[i] = step_for(pb, x, i, rel);
    if (!st[i].central) {
      // One-sided second differences need two steps inside the bounds.
      const double room = st[i].sign > 0 ? pb.hi[i] - x[i] : x[i] - pb.lo[i];
      // Halving the room keeps x + 2sh within the bound: with room 1e-4, h becomes at most 5e-5,
      // and 2h lands exactly on the bound.
      st[i].h = std::min(st[i].h, room / 2);
    }
  }
  // Evaluates f at x + di e_i (+ dj e_j when j >= 0). xt is rebuilt from x each time, so no
  // earlier step lingers.
  auto at = [&](int i, double di, int j, double dj, double* out) {
    std::copy(x, x + n, xt.begin());
    xt[i] += di;
    if (j >= 0) xt[j] += dj;
    return raw_f(pb, xt.data(), out);
  };
  for (int i = 0; i < n; ++i) {
    const double hi = st[i].h;
    if (hi <= 0) {
      // A fixed parameter's row and column are zeroed, so later rows skip it through hj <= 0.
      for (int j = 0; j < n; ++j) H[i * nn + j] = H[j * nn + i] = 0;
      continue;
    }
    double f1, f2;
    if (st[i].central) {
      if (!at(i, hi, -1, 0, &f1) || !at(i, -hi, -1, 0, &f2)) return EV_BAD;
      // The central second difference reuses the caller's f at x.
      H[i * nn + i] = (f1 - 2 * f + f2) / (hi * hi);
    } else {
      const double s = st[i].sign;
      if (!at(i, s * hi, -1, 0, &f1) || !at(i, 2 * s * hi, -1, 0, &f2)) return EV_BAD;
      // The forward second difference f(x+2sh) - 2f(x+sh) + f(x) needs no sign, since s² = 1.
      H[i * nn + i] = (f2 - 2 * f1 + f) / (hi * hi);
    }
    for (int j = 0; j < i; ++j) {
      const double hj = st[j].h;
      if (hj <= 0) continue;
      double v;
      if (st[i].central && st[j].central) {
        double fpp, fpm, fmp, fmm;
        if (!at(i, hi, j, hj, &fpp) || !at(i, hi, j, -hj, &fpm) || !at(i, -hi, j, hj, &fmp) ||
            !at(i, -hi, j, -hj, &fmm))
          return EV_BAD;
        // The four-point mixed difference is used only when both parameters fit central steps.
        v = (fpp - fpm - fmp + fmm) / (4 * hi * hj);
      } else {
        const double si = st[i].sign, sj = st[j].sign;
        double fij, fi, fj;
        if (!at(i, si * hi, j, sj * hj, &fij) || !at(i, si * hi, -1, 0, &fi) ||
            !at(j, sj * hj, -1, 0, &fj))
          return EV_BAD;
        // Otherwise a three-point mixed difference is used along each parameter's own direction;
        // the product si*sj restores the orientation.
        v = si * sj * (fij - fi - fj + f) / (hi * hj);
      }
      H[i * nn + j] = H[j * nn + i] = v;
    }
  }
  return all_finite(H, nn * nn) ? EV_OK : EV_BAD;
}

// ---- bounds ------------------------------------------------------------------------------

double bound_tol(double b, double lceps) { return lceps * std::max(1.0, std::fabs(b)); }

void project(const problem& pb, double* x) {
  if (!pb.bounded) return;
  for (int i = 0; i < pb.n; ++i) {
    if (x[i] < pb.lo[i]) x[i] = pb.lo[i];
    if (x[i] > pb.hi[i]) x[i] = pb.hi[i];
  }
}

void free_set(const problem& pb, const double* x, const double* g, std::vector<char>& free) {
  free.assign(static_cast<size_t>(pb.n), 1);
  if (!pb.bounded) return;
  for (int i = 0; i < pb.n; ++i) {
    // A parameter is on a bound within lceps times max(1,|b|): for lo = 0 and lceps = 1e-8, any x
    // <= 1e-8 counts.
    const bool at_lo = x[i] <= pb.lo[i] + bound_tol(pb.lo[i], pb.s.lceps);
    const bool at_hi = x[i] >= pb.hi[i] - bound_tol(pb.hi[i], pb.s.lceps);
    // A parameter is held when its range is inside the tolerance, or when the gradient sign would
    // push it further out, as with at_lo and g > 0 where -g points down.
    if ((at_lo && at_hi) || (at_lo && g[i] > 0) || (at_hi && g[i] < 0)) free[i] = 0;
  }
}

int32_t count_at_bounds(const problem& pb, const double* x) {
  if (!pb.bounded) return 0;
  int32_t k = 0;
  for (int i = 0; i < pb.n; ++i)
    if (x[i] <= pb.lo[i] + bound_tol(pb.lo[i], pb.s.lceps) ||
        x[i] >= pb.hi[i] - bound_tol(pb.hi[i], pb.s.lceps))
      ++k;
  return k;
}

double max_free_abs(const std::vector<double>& g, const std::vector<char>& free) {
  // With no free parameter the result is 0.
  double m = 0;
  for (size_t i = 0; i < g.size(); ++i)
    if (free[i]) m = std::max(m, std::fabs(g[i]));
  return m;
}

void clip_direction(const problem& pb, const double* x, double* d) {
  if (!pb.bounded) return;
  for (int i = 0; i < pb.n; ++i) {
    if (d[i] < 0 && x[i] <= pb.lo[i] + bound_tol(pb.lo[i], pb.s.lceps)) d[i] = 0;
    if (d[i] > 0 && x[i] >= pb.hi[i] - bound_tol(pb.hi[i], pb.s.lceps)) d[i] = 0;
  }
}

double step_to_bounds(const problem& pb, const double* x, const double* d, double cap) {
  double a = cap;
  if (!pb.bounded) return a;
  for (int i = 0; i < pb.n; ++i) {
    // The ratio is taken only for components moving towards a finite bound. For x = 1, hi = 3 and
    // d = 4 it is 0.5, below a cap of 1.
    if (d[i] < 0 && std::isfinite(pb.lo[i])) a = std::min(a, (pb.lo[i] - x[i]) / d[i]);
    if (d[i] > 0 && std::isfinite(pb.hi[i])) a = std::min(a, (pb.hi[i] - x[i]) / d[i]);
  }
  // A negative ratio, from a point already outside a bound, gives 0.
  return a > 0 ? a : 0;
}

void move(const problem& pb, const double* x, const double* d, double alpha, double* out) {
  for (int i = 0; i < pb.n; ++i) out[i] = x[i] + alpha * d[i];
  if (!pb.bounded) return;
  for (int i = 0; i < pb.n; ++i) {
    // A point within a thousandth of the bound tolerance snaps onto the bound it moves towards;
    // with lo = 0 and lceps = 1e-8 that is 1e-11. The clamps after the snap then catch overshoot.
    if (d[i] < 0 && out[i] <= pb.lo[i] + bound_tol(pb.lo[i], pb.s.lceps) * 1e-3) out[i] = pb.lo[i];
    if (d[i] > 0 && out[i] >= pb.hi[i] - bound_tol(pb.hi[i], pb.s.lceps) * 1e-3) out[i] = pb.hi[i];
    if (out[i] < pb.lo[i]) out[i] = pb.lo[i];
    if (out[i] > pb.hi[i]) out[i] = pb.hi[i];
  }
}

}  // namespace zopt
