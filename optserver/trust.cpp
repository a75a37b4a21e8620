// Trust-region techniques: the trust-region method with the exact solution
// of its subproblem, and the double dogleg method with quasi-Newton updates.
#include <algorithm>
#include <cmath>

#include "optserver/internal.h"

namespace zopt {

namespace {

// The quadratic model's eigen decomposition on the free set.
struct eigen_model {
  int m = 0;
  std::vector<double> w, V, a;  // eigenvalues ascending, vectors (columns), V'g
};

// Fills em from the free-set model: jacobi_eigen works on A, a copy of np.HF, and then a[i] is
// column i of V dotted with gF. V is stored row by row with eigenvectors as columns, so element
// (j, i) is V[j * m + i].
void eigen_setup(const newton_point& np, eigen_model& em) {
  const size_t m = static_cast<size_t>(np.m);
  em.m = np.m;
  em.w.assign(m, 0);
  em.V.assign(m * m, 0);
  em.a.assign(m, 0);
  std::vector<double> A = np.HF;
  jacobi_eigen(A.data(), np.m, em.w.data(), em.V.data());
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < m; ++j) em.a[i] += em.V[j * m + i] * np.gF[j];
}

// Minimises g'd + d'Hd/2 over ||d|| <= delta (More and Sorensen 1983): the
// Newton step when H is positive definite and the step fits, else
// d(mu) = -(H + mu I)^{-1} g with ||d(mu)|| = delta, mu found by Newton's
// method on 1/||d(mu)|| inside a bisection bracket; the hard case adds a
// multiple of the lowest eigenvector.
void tr_solve(const eigen_model& em, double delta, double* d) {
  const size_t m = static_cast<size_t>(em.m);
  std::fill(d, d + m, 0.0);
  if (m == 0) return;
  const std::vector<double>& w = em.w;
  const std::vector<double>& a = em.a;
  double gnorm = 0, wmax = 0;
  for (size_t i = 0; i < m; ++i) {
    gnorm += a[i] * a[i];
    wmax = std::max(wmax, std::fabs(w[i]));
  }
  gnorm = std::sqrt(gnorm);
  // Eigenvalues within wtol of the smallest one are treated as the bottom eigenspace. The
  // tolerance is relative to the largest magnitude, so wmax = 1e4 gives wtol = 1e-8.
  const double wtol = 1e-12 * std::max(1.0, wmax);
  auto add = [&](size_t i, double c) {
    for (size_t j = 0; j < m; ++j) d[j] += c * em.V[j * m + i];
  };
  // length(mu) is ||(H + mu I)^{-1} g|| in the eigenbasis, the square root of the sum of (a_i /
  // (w_i + mu))^2. A nonpositive denominator with a nonzero a_i makes the length infinite, which
  // keeps the search to the right of that shift. skip_bottom drops the bottom eigenspace for the
  // hard case.
  auto length = [&](double mu, bool skip_bottom) {
    double s = 0;
    for (size_t i = 0; i < m; ++i) {
      if (skip_bottom && w[i] <= w[0] + wtol) continue;
      const double den = w[i] + mu;
      if (den <= 0) {
        if (a[i] != 0) return kInf;
        continue;
      }
      s += (a[i] / den) * (a[i] / den);
    }
    return std::sqrt(s);
  };
  // Builds d(mu) through V from the same components that length sums, skipping nonpositive
  // denominators. It adds to d, which starts at zero.
  auto step = [&](double mu, bool skip_bottom) {
    for (size_t i = 0; i < m; ++i) {
      if (skip_bottom && w[i] <= w[0] + wtol) continue;
      const double den = w[i] + mu;
      if (den > 0) add(i, -a[i] / den);
    }
  };
  // w is ascending, so w[0] > 0 means H is positive definite. The unshifted Newton step is then
  // taken whenever it fits inside the radius.
  if (w[0] > 0 && length(0, false) <= delta) {
    step(0, false);
    return;
  }
  const double lo = std::max(0.0, -w[0]);
  // Hard case: g has (next to) no component along the lowest eigenvectors.
  double bottom = 0;
  for (size_t i = 0; i < m; ++i)
    if (w[i] <= w[0] + wtol) bottom += a[i] * a[i];
  // The hard case is taken when the squared gradient weight on the bottom eigenspace is below
  // 1e-20 of ||g||^2. If the step at lo without that space fits, the remaining length goes along
  // eigenvector 0: rest = 0.6 with delta = 1 adds 0.8 of it.
  if (bottom <= 1e-20 * gnorm * gnorm) {
    const double rest = length(lo, true);
    if (rest <= delta) {
      step(lo, true);
      if (w[0] < 0) add(0, std::sqrt(delta * delta - rest * rest));
      return;
    }
  }
  // At mu = right every w_i + mu is at least gnorm / delta, so length(right) <= delta. Near lo the
  // length is at least delta, which makes [lo, right] a bracket.
  double left = lo, right = lo + gnorm / delta;
  double mu = w[0] + lo > 0 ? lo : 0.5 * (left + right);
  constexpr int kSteps = 200;
  for (int k = 0; k < kSteps; ++k) {
    const double len = length(mu, false);
    if (std::fabs(len - delta) <= 1e-10 * delta) break;
    // length falls as mu rises, so a step longer than delta means the root lies to the right of
    // mu.
    if (len > delta) left = mu;
    else right = mu;
    // Once the bracket has shrunk to roundoff, right is used because its step is no longer than
    // delta.
    if (right - left <= kEps * std::max(1.0, right)) {
      mu = right;
      break;
    }
    // s3 is the sum of a_i^2 / (w_i + mu)^3, so d(1/len)/dmu = s3 / len^3. Newton's step on 1/len
    // - 1/delta is therefore mu + len^2 (len/delta - 1) / s3.
    double s3 = 0;
    for (size_t i = 0; i < m; ++i) {
      const double den = w[i] + mu;
      s3 += a[i] * a[i] / (den * den * den);
    }
    double next = mu + len * len * (len / delta - 1) / s3;
    // A Newton iterate outside the open bracket, or NaN, is replaced by bisection.
    if (!(next > left && next < right)) next = 0.5 * (left + right);
    mu = next;
  }
  step(mu, false);
  // The loop may end after kSteps or with the length a little above delta. The step is then scaled
  // back onto the sphere.
  const double len = std::sqrt(dot(d, d, static_cast<int>(m)));
  if (len > delta)
    for (size_t j = 0; j < m; ++j) d[j] *= delta / len;
}

// Tries the model's steps for shrinking radii until the objective agrees
// well enough with the model (Dennis and Schnabel 1983, algorithm A6.4.5).
template <typename StepFn>
int trust_steps(problem& pb, const iterate& cur, const newton_point& np, StepFn step_for,
                double& delta, iterate& next) {
  const int n = pb.n;
  const size_t nn = static_cast<size_t>(n);
  std::vector<double> dF(static_cast<size_t>(np.m)), d(nn), Hd(nn);
  next.x.resize(nn);
  // xsize = max(1, ||x||) is the scale for the roundoff stop: the trials end when delta < kEps *
  // xsize.
  const double xsize = std::max(1.0, norm2(cur.x.data(), n));
  for (int trial = 0; trial < pb.s.linesearch_max; ++trial) {
    // used keeps the radius this trial's step was built for, because delta is changed below before
    // the next trial.
    const double used = delta;
    step_for(delta, dF.data());
    scatter(np.index, dF.data(), n, d.data());
    clip_direction(pb, cur.x.data(), d.data());
    // When clipping against the bounds leaves a zero or uphill step, it is replaced by
    // usable_direction's direction, scaled to length used. If there is none, next is the current
    // point and the result is EV_OK; callers test next.x == cur.x for that case.
    if (is_zero(d) || dot(cur.g.data(), d.data(), n) >= 0) {
      // Cut down by the bounds: the steepest descent at the trust radius.
      if (!usable_direction(pb, cur, np.free, d)) {
        next = cur;
        return EV_OK;
      }
      const double len = norm2(d.data(), n);
      for (double& v : d) v *= used / len;
    }
    // alpha only shortens the step, to the first bound it would cross, and never lengthens it.
    const double alpha = std::min(1.0, step_to_bounds(pb, cur.x.data(), d.data(), 1.0));
    for (double& v : d) v *= alpha;
    const double dn = norm2(d.data(), n);
    for (size_t i = 0; i < nn; ++i) Hd[i] = dot(&np.H[i * nn], d.data(), n);
    // pred is the model's decrease -(g'd + d'Hd/2) over the full H. A pred that is not positive
    // shrinks the radius to a quarter of the step without spending an evaluation.
    const double pred = -(dot(cur.g.data(), d.data(), n) + 0.5 * dot(d.data(), Hd.data(), n));
    move(pb, cur.x.data(), d.data(), 1.0, next.x.data());
    if (!(pred > 0)) {
      delta = 0.25 * dn;
    } else {
      const int rc = eval_f(pb, next.x.data(), &next.f);
      if (rc == EV_LIMIT) return EV_LIMIT;
      // An objective that cannot be evaluated leaves rho at -inf. The point is counted in
      // nonfinite and the radius shrinks.
      double rho = -kInf;
      if (rc == EV_BAD) ++pb.nonfinite;
      else rho = (cur.f - next.f) / pred;
      // Radius update: rho < 0.25 gives dn / 4. rho > 0.75 with a step that reached the radius
      // doubles it, capped at maxstep; for example used = 1, dn = 1, rho = 0.9 gives min(2,
      // maxstep). Otherwise delta is unchanged.
      if (rho < 0.25) delta = 0.25 * dn;
      else if (rho > 0.75 && dn >= 0.99 * used) delta = std::min(2 * used, pb.s.maxstep);
      // Any rho above 1e-4 accepts the step, even when the radius was cut. Only next.f is set
      // here; the caller evaluates the gradient.
      if (rho > 1e-4) return EV_OK;
    }
    if (delta < kEps * xsize) break;
  }
  // Reached after linesearch_max trials or once the radius has collapsed.
  return EV_BAD;
}

double first_radius(const problem& pb, const iterate& cur) {
  // For example instep = 1 with ||x|| = 5 gives a first radius of 5, then capped by maxstep.
  const double r = pb.s.instep * std::max(1.0, norm2(cur.x.data(), pb.n));
  return std::min(r, pb.s.maxstep);
}

}  // namespace

int32_t run_trust(problem& pb, iterate& cur) {
  const int n = pb.n;
  iterate prev, next;
  newton_point np;
  eigen_model em;
  double delta = first_radius(pb, cur);
  bool first = true;
  for (;;) {
    if (newton_setup(pb, cur, np) != EV_OK) return OPT_STATUS_DERIVATIVES;
    if (first) history_row(pb, cur, kInf, np.maxg);
    eigen_setup(np, em);
    measures ms;
    ms.maxg = np.maxg;
    // g'H^{-1}g = sum of a_i^2 / w_i is only meaningful when every eigenvalue is positive.
    // Otherwise ms.ghg keeps its default.
    if (em.m == 0 || em.w[0] > 0) {
      ms.ghg = 0;
      for (int i = 0; i < em.m; ++i) ms.ghg += em.a[static_cast<size_t>(i)] * em.a[static_cast<size_t>(i)] / em.w[static_cast<size_t>(i)];
    }
    ms.gconv2 = gconv2_measure(cur.g, np.index, np.HF.data(), cur.f);
    int32_t st = first ? check_start(pb, cur, ms) : check_iteration(pb, prev, cur, ms);
    if (st != kGoOn) return st;
    if ((st = check_limits(pb)) != kGoOn) return st;
    // The eigen decomposition is computed once per iteration and reused by tr_solve for every
    // radius that trust_steps tries.
    const int rc = trust_steps(
        pb, cur, np, [&](double r, double* dF) { tr_solve(em, r, dF); }, delta, next);
    if (rc == EV_LIMIT) return OPT_STATUS_LIMIT;
    if (rc != EV_OK) return OPT_STATUS_NO_PROGRESS;
    if (next.x == cur.x && stationary_done(pb)) return OPT_STATUS_ABSGCONV;
    next.g.resize(static_cast<size_t>(n));
    // The gradient is evaluated only when the point moved; trust_steps supplies next.f alone.
    if (next.x != cur.x && eval_g(pb, next.x.data(), next.f, next.g.data()) != EV_OK)
      return OPT_STATUS_DERIVATIVES;
    advance(pb, prev, cur, next);
    first = false;
  }
}

// Double dogleg (Dennis and Mei 1979; Dennis and Schnabel 1983, algorithm
// A6.4.4): the step runs from the Cauchy point towards a point short of the
// quasi-Newton step until it meets the trust radius.
int32_t run_dogleg(problem& pb, iterate& cur) {
  const int n = pb.n;
  const size_t nn = static_cast<size_t>(n);
  iterate prev, next;
  newton_point np;
  std::vector<double> B, L, sN, BgF;
  bool first_update = true;
  // update_fits allows only the dual updates for this technique, so quasi_start builds B itself
  // rather than its inverse.
  if (quasi_start(pb, cur, pb.s.update, B, first_update) != EV_OK) return OPT_STATUS_DERIVATIVES;
  double delta = first_radius(pb, cur);
  bool first = true;
  for (;;) {
    model_setup(pb, cur, B, np);
    if (first) history_row(pb, cur, kInf, np.maxg);
    const int m = np.m;
    const size_t mm = static_cast<size_t>(m);
    L = np.HF;
    // After resetting B to the identity, first_update makes the next quasi_update rescale it. The
    // second chol's result is not checked.
    if (!chol(L.data(), m)) {
      // The approximation lost positive definiteness: start it again.
      B.assign(nn * nn, 0);
      for (size_t i = 0; i < nn; ++i) B[i * nn + i] = 1;
      first_update = true;
      ++pb.restarts;
      model_setup(pb, cur, B, np);
      L = np.HF;
      chol(L.data(), m);
    }
    sN.resize(mm);
    measures ms;
    ms.maxg = np.maxg;
    // newton_solve fills sN, the quasi-Newton step on the free set, and returns g'B^{-1}g. That
    // value is used both as a measure and in gamma below.
    ms.ghg = newton_solve(L.data(), m, np.gF.data(), sN.data());
    ms.gconv2 = gconv2_measure(cur.g, np.index, np.HF.data(), cur.f);
    int32_t st = first ? check_start(pb, cur, ms) : check_iteration(pb, prev, cur, ms);
    if (st != kGoOn) return st;
    if ((st = check_limits(pb)) != kGoOn) return st;

    BgF.resize(mm);
    for (size_t i = 0; i < mm; ++i) BgF[i] = dot(&np.HF[i * mm], np.gF.data(), m);
    const double gg = dot(np.gF.data(), np.gF.data(), m);
    const double gBg = dot(np.gF.data(), BgF.data(), m);
    const double nN = norm2(sN.data(), m);
    auto dogleg = [&](double r, double* s) {
      if (nN <= r) {
        std::copy(sN.begin(), sN.end(), s);
        return;
      }
      const double gn = std::sqrt(gg);
      const double lambda = gg / gBg;  // Cauchy step length along -g
      // If the Cauchy point ||sC|| = lambda * ||g|| lies beyond r, or the curvature along g is not
      // positive, the step is steepest descent cut at the radius.
      if (!(gBg > 0) || lambda * gn >= r) {
        for (size_t i = 0; i < mm; ++i) s[i] = -r / gn * np.gF[i];
        return;
      }
      // gamma = (g'g)^2 / ((g'Bg)(g'B^{-1}g)) is at most 1 by Cauchy-Schwarz when B is positive
      // definite. So eta = 0.2 + 0.8 gamma lies in (0.2, 1]; for example gamma = 0.5 gives eta =
      // 0.6.
      const double gamma = gg * gg / (gBg * ms.ghg);
      const double eta = 0.2 + 0.8 * gamma;
      if (eta * nN <= r) {
        // The scaled step r/nN * sN has length exactly r.
        for (size_t i = 0; i < mm; ++i) s[i] = r / nN * sN[i];
        return;
      }
      // s = sC + t (eta sN - sC) with ||s|| = r.
      std::vector<double> sc(mm), v(mm);
      for (size_t i = 0; i < mm; ++i) {
        sc[i] = -lambda * np.gF[i];
        v[i] = eta * sN[i] - sc[i];
      }
      // The code takes the positive root of A t^2 + Bq t + C = 0. C < 0 because ||sC|| < r here,
      // so that root exists; clamping the discriminant at 0 only absorbs roundoff.
      const double A = dot(v.data(), v.data(), m), Bq = 2 * dot(sc.data(), v.data(), m);
      const double C = dot(sc.data(), sc.data(), m) - r * r;
      const double t = (-Bq + std::sqrt(std::max(Bq * Bq - 4 * A * C, 0.0))) / (2 * A);
      for (size_t i = 0; i < mm; ++i) s[i] = sc[i] + t * v[i];
    };
    const int rc = trust_steps(pb, cur, np, dogleg, delta, next);
    if (rc == EV_LIMIT) return OPT_STATUS_LIMIT;
    if (rc != EV_OK) return OPT_STATUS_NO_PROGRESS;
    if (next.x == cur.x && stationary_done(pb)) return OPT_STATUS_ABSGCONV;
    next.g.resize(nn);
    if (next.x != cur.x) {
      if (eval_g(pb, next.x.data(), next.f, next.g.data()) != EV_OK) return OPT_STATUS_DERIVATIVES;
      std::vector<double> s(nn), y(nn);
      for (size_t i = 0; i < nn; ++i) {
        s[i] = next.x[i] - cur.x[i];
        y[i] = next.g[i] - cur.g[i];
      }
      // A rejected (s, y) pair leaves B as it was; the result is not needed here.
      quasi_update(pb.s.update, B, s, y, n, first_update);
    }
    advance(pb, prev, cur, next);
    first = false;
  }
}

}  // namespace zopt
