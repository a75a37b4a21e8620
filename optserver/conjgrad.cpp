// Conjugate gradient technique with the updates of Fletcher and Reeves
// (1964), Polak and Ribiere (1969, kept non-negative as in Gilbert and
// Nocedal 1992), conjugate descent (Fletcher 1987) and Beale's three-term
// recurrence with Powell's restarts (Powell 1977), along a line search for
// the strong Wolfe conditions.  Parameters held at a bound take no part; a
// change of the held set restarts along the steepest descent.
#include <algorithm>
#include <cmath>

#include "optserver/internal.h"

namespace zopt {

// Each pass builds the free set, tests convergence and limits, picks a direction, runs a line
// search and advances; the loop ends only by returning a status.
int32_t run_conjgrad(problem& pb, iterate& cur) {
  const int n = pb.n;
  const size_t nn = static_cast<size_t>(n);
  const int32_t update = pb.s.update;
  // c2 is the curvature constant of the strong Wolfe test; a smaller value asks for a more exact
  // line search.
  const double c2 = pb.s.lsprecision > 0 ? pb.s.lsprecision : 0.1;
  iterate prev, next;
  std::vector<char> free, free_prev;
  std::vector<double> gP(nn), gP_prev(nn), d(nn), d_prev(nn), dt(nn), gt(nn), gt1(nn), y(nn), yt(nn);
  // last_alpha and last_slope feed the next initial step; sy and ss keep the curvature of the last
  // step.
  double last_alpha = 1, last_slope = 0, sy = 0, ss = 0;
  int64_t t_iter = 0, since = 0;
  bool have_t1 = false, first = true, steepest_next = true;

  for (;;) {
    free_set(pb, cur.x.data(), cur.g.data(), free);
    // gP is the gradient with held parameters zeroed, so every update below works on the free
    // subspace only.
    for (size_t i = 0; i < nn; ++i) gP[i] = free[i] ? cur.g[i] : 0.0;
    const double maxg = max_free_abs(cur.g, free);
    if (first) history_row(pb, cur, kInf, maxg);
    const double gg = dot(gP.data(), gP.data(), n);
    measures ms;
    ms.maxg = maxg;
    // g'H^{-1}g from the curvature s'y/s's of the last step.
    if (!first && sy > 0) ms.ghg = gg * ss / sy;
    int32_t st = first ? check_start(pb, cur, ms) : check_iteration(pb, prev, cur, ms);
    if (st != kGoOn) return st;
    if ((st = check_limits(pb)) != kGoOn) return st;

    int nfree = 0;
    for (char c : free) nfree += c;
    // With the default period equal to the number of free parameters, five free parameters restart
    // along steepest descent after five steps.
    const double every = pb.s.restart >= 1 ? pb.s.restart : std::max(1, nfree);
    const int64_t k = pb.iterations;
    bool steepest = steepest_next || free != free_prev || static_cast<double>(since) >= every;
    if (!steepest) {
      for (size_t i = 0; i < nn; ++i) y[i] = gP[i] - gP_prev[i];
      const double gg_prev = dot(gP_prev.data(), gP_prev.data(), n);
      double beta = 0;
      switch (update) {
        case OPT_UPD_FR: beta = gg / gg_prev; break;
        case OPT_UPD_PR: beta = std::max(0.0, dot(gP.data(), y.data(), n) / gg_prev); break;
        // The denominator -d'g of the previous direction is positive when that direction was a
        // descent direction.
        case OPT_UPD_CD: beta = gg / -dot(d_prev.data(), gP_prev.data(), n); break;
        default: {  // Beale-Powell
          // On the first pass after restart iteration t, the gradient g_{t+1} is captured for
          // Beale's third term.
          if (k == t_iter + 1 && !have_t1) {
            gt1 = gP;
            have_t1 = true;
          }
          beta = dot(gP.data(), y.data(), n) / dot(d_prev.data(), y.data(), n);
          double gamma = 0;
          if (k > t_iter + 1 && have_t1) {
            for (size_t i = 0; i < nn; ++i) yt[i] = gt1[i] - gt[i];
            gamma = dot(gP.data(), yt.data(), n) / dot(dt.data(), yt.data(), n);
          }
          for (size_t i = 0; i < nn; ++i) d[i] = -gP[i] + beta * d_prev[i] + gamma * dt[i];
          const double dg = dot(d.data(), gP.data(), n);
          // Powell's test: consecutive gradients are far from orthogonal when |g_{k-1}'g_k| >= 0.2
          // |g_k|^2.
          const bool orthogonality_lost = std::fabs(dot(gP_prev.data(), gP.data(), n)) >= 0.2 * gg;
          // A direction is accepted only if d'g lies within 20% of -|g|^2.
          const bool poor = k > t_iter + 1 && !(dg >= -1.2 * gg && dg <= -0.8 * gg);
          if (orthogonality_lost || poor) {
            // Powell's restart: the last direction becomes the restart direction.
            t_iter = k - 1;
            dt = d_prev;
            gt = gP_prev;
            gt1 = gP;
            have_t1 = true;
            since = 0;
            for (size_t i = 0; i < nn; ++i) d[i] = -gP[i] + beta * d_prev[i];
          }
          break;
        }
      }
      if (update != OPT_UPD_PB)
        for (size_t i = 0; i < nn; ++i) d[i] = -gP[i] + beta * d_prev[i];
      // A non-finite beta, for instance from gg_prev = 0, falls back to steepest descent.
      for (double v : d)
        if (!std::isfinite(v)) steepest = true;
    }
    bool moved = false;
    // There are at most two attempts: the chosen direction, then steepest descent; a failure with
    // steepest descent ends the run.
    for (int attempt = 0; attempt < 2 && !moved; ++attempt) {
      if (attempt == 1) {
        if (steepest) return OPT_STATUS_NO_PROGRESS;
        steepest = true;
      }
      if (steepest) {
        for (size_t i = 0; i < nn; ++i) d[i] = -gP[i];
        t_iter = k;
        dt = d;
        gt = gP;
        have_t1 = false;
        since = 0;
        if (attempt == 1) ++pb.restarts;
      }
      clip_direction(pb, cur.x.data(), d.data());
      double slope = dot(cur.g.data(), d.data(), n);
      // Clipping at bounds can turn a conjugate direction uphill, so it is replaced at once.
      if (!steepest && !(slope < 0)) {
        steepest = true;
        ++pb.restarts;
        for (size_t i = 0; i < nn; ++i) d[i] = -gP[i];
        t_iter = k;
        dt = d;
        gt = gP;
        have_t1 = false;
        since = 0;
        clip_direction(pb, cur.x.data(), d.data());
        slope = dot(cur.g.data(), d.data(), n);
      }
      if (is_zero(d)) {
        // Only the steepest descent can be zero here: the free gradient is.
        if (stationary_done(pb)) return OPT_STATUS_ABSGCONV;
        next = cur;
        moved = true;
        break;
      }
      limit_length(pb, d);
      slope = dot(cur.g.data(), d.data(), n);
      // The conjugate estimate keeps alpha times slope equal to the last step's: last_alpha 0.5,
      // last_slope -4 and slope -2 give min(1, 1) = 1.
      double alpha0 = steepest || last_slope == 0 ? pb.s.instep * std::min(1.0, 1 / std::max(maxg, kEps))
                                                  : std::min(1.0, last_alpha * last_slope / slope);
      // This also replaces a NaN estimate.
      if (!(alpha0 > 0)) alpha0 = 1;
      if (!first && pb.s.dampstep > 0) alpha0 = std::min(alpha0, pb.s.dampstep * last_alpha);
      const double amax = step_to_bounds(pb, cur.x.data(), d.data(), step_cap(pb, d));
      double alpha = 0;
      const int rc = line_wolfe(pb, cur, d.data(), slope, alpha0, amax, c2, next, &alpha);
      if (rc == EV_LIMIT) return OPT_STATUS_LIMIT;
      if (rc == EV_OK) {
        moved = true;
        last_alpha = alpha;
        last_slope = slope;
      }
    }
    if (!moved) return OPT_STATUS_NO_PROGRESS;
    // Curvature along the step, for the GCONV estimate.
    sy = ss = 0;
    for (size_t i = 0; i < nn; ++i) {
      const double s = next.x[i] - cur.x[i];
      sy += s * (next.g[i] - cur.g[i]);
      ss += s * s;
    }
    // The history used by the next update is stored only after a step that moved.
    d_prev = d;
    gP_prev = gP;
    free_prev = free;
    steepest_next = false;
    ++since;
    advance(pb, prev, cur, next);
    first = false;
  }
}

}  // namespace zopt
