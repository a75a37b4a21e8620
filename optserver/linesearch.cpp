// Line searches along a descent direction inside the bounds.  A trial point
// whose objective (or gradient) cannot be computed is treated as a step that
// went too far.
#include <algorithm>
#include <cmath>

#include "optserver/internal.h"

namespace zopt {

namespace {

constexpr double kArmijo = 1e-4;  // sufficient-decrease constant

// Largest relative component of d, to tell when alpha d no longer moves x.
double relative_size(const problem& pb, const double* x, const double* d) {
  double m = 0;
  for (int i = 0; i < pb.n; ++i) m = std::max(m, std::fabs(d[i]) / std::max(std::fabs(x[i]), 1.0));
  return m;
}

}  // namespace

// Backtracking with safeguarded quadratic, then cubic, steps (Dennis and
// Schnabel 1983, algorithm A6.3.1); every new step lies in [0.1, 0.5] of the
// last one.
int line_backtrack(problem& pb, const iterate& cur, const double* d, double slope, double alpha0,
                   double alpha_max, iterate& next, double* alpha) {
  if (!(slope < 0)) return EV_BAD;
  double a = std::min(alpha0, alpha_max);
  const double dsize = relative_size(pb, cur.x.data(), d);
  if (!(a > 0) || dsize == 0) return EV_BAD;
  next.x.resize(cur.x.size());
  double prev_a = 0, prev_f = 0;
  bool have_prev = false;
  for (int k = 0; k < pb.s.linesearch_max; ++k) {
    move(pb, cur.x.data(), d, a, next.x.data());
    double ft;
    const int rc = eval_f(pb, next.x.data(), &ft);
    if (rc == EV_LIMIT) return EV_LIMIT;
    if (rc == EV_OK && ft <= cur.f + kArmijo * a * slope) {
      next.f = ft;
      *alpha = a;
      return EV_OK;
    }
    double a_new;
    if (rc == EV_BAD) {
      ++pb.nonfinite;
      a_new = 0.25 * a;
      have_prev = false;
    } else if (!have_prev) {
      a_new = -slope * a * a / (2 * (ft - cur.f - slope * a));
    } else {
      const double r1 = ft - cur.f - a * slope, r2 = prev_f - cur.f - prev_a * slope;
      const double A = (r1 / (a * a) - r2 / (prev_a * prev_a)) / (a - prev_a);
      const double B = (-prev_a * r1 / (a * a) + a * r2 / (prev_a * prev_a)) / (a - prev_a);
      if (A == 0) {
        a_new = -slope / (2 * B);
      } else {
        const double disc = std::max(B * B - 3 * A * slope, 0.0);
        a_new = (-B + std::sqrt(disc)) / (3 * A);
      }
    }
    if (rc == EV_OK) {
      prev_a = a;
      prev_f = ft;
      have_prev = true;
    }
    if (!(a_new >= 0.1 * a)) a_new = 0.1 * a;
    if (a_new > 0.5 * a) a_new = 0.5 * a;
    a = a_new;
    if (a * dsize < kEps) break;
  }
  return EV_BAD;
}

// Bracketing and zoom for the strong Wolfe conditions (Nocedal and Wright
// 2006, algorithms 3.5 and 3.6) with quadratic interpolation in the zoom.
// Reaching alpha_max (a bound) with sufficient decrease ends the search.
int line_wolfe(problem& pb, const iterate& cur, const double* d, double slope, double alpha0,
               double alpha_max, double c2, iterate& next, double* alpha) {
  if (!(slope < 0)) return EV_BAD;
  const int n = pb.n;
  const double dsize = relative_size(pb, cur.x.data(), d);
  double a = std::min(alpha0, alpha_max);
  if (!(a > 0) || dsize == 0) return EV_BAD;

  struct trial {
    double a = 0, f = 0, s = 0;
    std::vector<double> x, g;
  };
  trial t, lo, hi;
  lo.a = 0;
  lo.f = cur.f;
  lo.s = slope;
  lo.x = cur.x;
  lo.g = cur.g;
  int evals = 0;

  // Evaluates the trial at t.a: -1 limit, 0 not computable, 1 value only
  // (fails the decrease test), 2 value and slope.
  auto evaluate = [&](trial& tr, double ref_f, bool first) -> int {
    tr.x.resize(static_cast<size_t>(n));
    tr.g.resize(static_cast<size_t>(n));
    move(pb, cur.x.data(), d, tr.a, tr.x.data());
    ++evals;
    const int rc = eval_f(pb, tr.x.data(), &tr.f);
    if (rc == EV_LIMIT) return -1;
    if (rc == EV_BAD) {
      ++pb.nonfinite;
      tr.f = kInf;
      return 0;
    }
    if (tr.f > cur.f + kArmijo * tr.a * slope || (!first && tr.f >= ref_f)) return 1;
    if (eval_g(pb, tr.x.data(), tr.f, tr.g.data()) != EV_OK) {
      tr.f = kInf;
      return 0;
    }
    tr.s = 0;
    for (int i = 0; i < n; ++i) tr.s += tr.g[static_cast<size_t>(i)] * d[i];
    return 2;
  };
  auto accept = [&](trial& tr) {
    next.x = tr.x;
    next.g = tr.g;
    next.f = tr.f;
    *alpha = tr.a;
    return EV_OK;
  };

  bool zoom = false;
  while (evals < pb.s.linesearch_max) {
    t.a = a;
    const int r = evaluate(t, lo.f, lo.a == 0);
    if (r < 0) return EV_LIMIT;
    if (r < 2) {
      hi = t;
      zoom = true;
      break;
    }
    if (std::fabs(t.s) <= -c2 * slope) return accept(t);
    if (t.s >= 0) {
      hi = lo;
      lo = t;
      zoom = true;
      break;
    }
    lo = t;
    if (a >= alpha_max) return accept(t);
    a = std::min(4 * a, alpha_max);
  }
  while (zoom && evals < pb.s.linesearch_max) {
    const double width = hi.a - lo.a;
    double a_new = 0.5 * (lo.a + hi.a);
    if (std::isfinite(hi.f)) {
      const double denom = 2 * (hi.f - lo.f - lo.s * width);
      if (denom != 0) {
        const double q = lo.a - lo.s * width * width / denom;
        const double left = std::min(lo.a, hi.a) + 0.1 * std::fabs(width);
        const double right = std::max(lo.a, hi.a) - 0.1 * std::fabs(width);
        if (q >= left && q <= right) a_new = q;
      }
    }
    t.a = a_new;
    const int r = evaluate(t, lo.f, false);
    if (r < 0) return EV_LIMIT;
    if (r < 2) {
      hi = t;
    } else {
      if (std::fabs(t.s) <= -c2 * slope) return accept(t);
      if (t.s * (hi.a - lo.a) >= 0) hi = lo;
      lo = t;
    }
    if (std::fabs(hi.a - lo.a) * dsize < kEps) break;
  }
  // Out of evaluations: the best point with sufficient decrease will do.
  if (lo.a > 0) return accept(lo);
  return EV_BAD;
}

}  // namespace zopt
