// Quasi-Newton technique and the updates it shares with the double dogleg
// method.  The dual forms update the Hessian approximation B, the others the
// inverse approximation H (Fletcher 1987, chapter 3); in exact arithmetic
// BFGS on B and BFGS on H give the same steps, in floating point they differ.
#include <algorithm>
#include <cmath>

#include "optserver/internal.h"

namespace zopt {

bool inverse_form(int32_t update) { return update == OPT_UPD_BFGS || update == OPT_UPD_DFP; }

namespace {

void identity(std::vector<double>& M, int n, double scale) {
  const size_t nn = static_cast<size_t>(n);
  M.assign(nn * nn, 0);
  for (size_t i = 0; i < nn; ++i) M[i * nn + i] = scale;
}

}  // namespace

int quasi_start(problem& pb, const iterate& cur, int32_t update, std::vector<double>& M, bool& first) {
  const int n = pb.n;
  const size_t nn = static_cast<size_t>(n);
  first = true;
  identity(M, n, 1.0);
  if (pb.s.inhessian == 2) {
    first = false;
    identity(M, n, inverse_form(update) ? 1 / pb.s.inhessian_value : pb.s.inhessian_value);
    return EV_OK;
  }
  if (pb.s.inhessian == 1) {
    std::vector<double> H(nn * nn), L(nn * nn);
    if (eval_h(pb, cur.x.data(), cur.f, cur.g.data(), H.data()) != EV_OK) return EV_BAD;
    const double tau = chol_shifted(H.data(), n, L.data());
    if (tau < 0) return EV_BAD;
    first = false;
    if (!inverse_form(update)) {
      for (size_t i = 0; i < nn; ++i) H[i * nn + i] += tau;
      M = H;
      return EV_OK;
    }
    std::vector<double> e(nn), col(nn);
    for (size_t j = 0; j < nn; ++j) {
      std::fill(e.begin(), e.end(), 0.0);
      e[j] = 1;
      chol_solve(L.data(), n, e.data(), col.data());
      for (size_t i = 0; i < nn; ++i) M[i * nn + j] = col[i];
    }
  }
  return EV_OK;
}

bool quasi_update(int32_t update, std::vector<double>& M, const std::vector<double>& s,
                  const std::vector<double>& y, int n, bool& first) {
  const size_t nn = static_cast<size_t>(n);
  const double sy = dot(s.data(), y.data(), n);
  const double ss = norm2(s.data(), n), yy = norm2(y.data(), n);
  if (!(sy > std::sqrt(kEps) * ss * yy) || !std::isfinite(sy)) return false;
  const bool inverse = inverse_form(update);
  if (first) {
    identity(M, n, inverse ? sy / (yy * yy) : yy * yy / sy);
    first = false;
  }
  // v = M s (dual forms) or M y (inverse forms).
  std::vector<double> v(nn);
  const std::vector<double>& u = inverse ? y : s;
  for (size_t i = 0; i < nn; ++i) v[i] = dot(&M[i * nn], u.data(), n);
  double uv = dot(u.data(), v.data(), n);
  if (!(uv > 0)) return false;
  // DFP keeps too much curvature from a poor start and then crawls; scaling
  // the matrix towards the curvature just seen before the update (Oren and
  // Luenberger 1974) removes the excess.
  if (update == OPT_UPD_DDFP || update == OPT_UPD_DFP) {
    const double tau = sy / uv;  // s'y / s'Bs, or s'y / y'Hy
    if ((!inverse && tau < 1) || (inverse && tau > 1)) {
      for (double& m : M) m *= tau;
      for (double& x : v) x *= tau;
      uv *= tau;
    }
  }
  const double rho = 1 / sy;
  for (size_t i = 0; i < nn; ++i)
    for (size_t j = 0; j < nn; ++j) {
      double& mij = M[i * nn + j];
      switch (update) {
        case OPT_UPD_DDFP:  // (I - rho y s') B (I - rho s y') + rho y y'
          mij += -rho * (y[i] * v[j] + v[i] * y[j]) + rho * rho * uv * y[i] * y[j] + rho * y[i] * y[j];
          break;
        case OPT_UPD_BFGS:  // (I - rho s y') H (I - rho y s') + rho s s'
          mij += -rho * (s[i] * v[j] + v[i] * s[j]) + rho * rho * uv * s[i] * s[j] + rho * s[i] * s[j];
          break;
        case OPT_UPD_DFP:  // H - H y y' H / y'Hy + s s' / s'y
          mij += -v[i] * v[j] / uv + rho * s[i] * s[j];
          break;
        default:  // DBFGS: B - B s s' B / s'Bs + y y' / s'y
          mij += -v[i] * v[j] / uv + rho * y[i] * y[j];
          break;
      }
    }
  return true;
}

// Quasi-Newton with a line search for the strong Wolfe conditions; the
// approximation restarts from the identity when it stops giving a descent
// direction or the line search fails, and every RESTART= iterations when
// that is given.
int32_t run_quasi(problem& pb, iterate& cur) {
  const int n = pb.n;
  const size_t nn = static_cast<size_t>(n);
  const int32_t update = pb.s.update;
  const bool inverse = inverse_form(update);
  // The DFP updates correct a poor approximation slowly and need a more
  // exact line search than BFGS (Nocedal and Wright 2006, section 6.1).
  const bool dfp = update == OPT_UPD_DDFP || update == OPT_UPD_DFP;
  const double c2 = pb.s.lsprecision > 0 ? pb.s.lsprecision : dfp ? 0.1 : 0.9;
  iterate prev, next;
  newton_point np;
  std::vector<double> M, L, dF, d(nn);
  bool first_update = true;
  if (quasi_start(pb, cur, update, M, first_update) != EV_OK) return OPT_STATUS_DERIVATIVES;
  bool fresh = pb.s.inhessian == 0;  // M is the unscaled identity
  double last_alpha = 1;
  int64_t since_restart = 0;
  bool first = true;

  auto restart = [&]() {
    identity(M, n, 1.0);
    first_update = true;
    fresh = true;
    since_restart = 0;
    ++pb.restarts;
  };
  // Direction over the free set; ghg receives g'M^{-1}g (or g'Hg).
  auto direction = [&](double* ghg) -> bool {
    model_setup(pb, cur, M, np);
    const size_t m = static_cast<size_t>(np.m);
    dF.resize(m);
    if (inverse) {
      for (size_t i = 0; i < m; ++i) dF[i] = -dot(&np.HF[i * m], np.gF.data(), np.m);
      *ghg = -dot(np.gF.data(), dF.data(), np.m);
      return *ghg >= 0;
    }
    L = np.HF;
    if (!chol(L.data(), np.m)) return false;
    *ghg = newton_solve(L.data(), np.m, np.gF.data(), dF.data());
    return true;
  };

  for (;;) {
    double ghg = -1;
    if (!direction(&ghg)) {
      restart();
      direction(&ghg);
    }
    if (first) history_row(pb, cur, kInf, np.maxg);
    measures ms;
    ms.maxg = np.maxg;
    ms.ghg = ghg;
    if (!inverse) ms.gconv2 = gconv2_measure(cur.g, np.index, np.HF.data(), cur.f);
    int32_t st = first ? check_start(pb, cur, ms) : check_iteration(pb, prev, cur, ms);
    if (st != kGoOn) return st;
    if ((st = check_limits(pb)) != kGoOn) return st;

    bool moved = false;
    for (int attempt = 0; attempt < 2 && !moved; ++attempt) {
      if (attempt == 1) {
        if (fresh) return OPT_STATUS_NO_PROGRESS;
        restart();
        direction(&ghg);
      }
      scatter(np.index, dF.data(), n, d.data());
      clip_direction(pb, cur.x.data(), d.data());
      if (is_zero(d) && np.maxg == 0) {
        if (stationary_done(pb)) return OPT_STATUS_ABSGCONV;
        next = cur;
        moved = true;
        break;
      }
      limit_length(pb, d);
      const double slope = dot(cur.g.data(), d.data(), n);
      if (!(slope < 0)) continue;  // restart from the identity
      double alpha0 = 1;
      if (fresh) alpha0 = pb.s.instep * std::min(1.0, 1 / std::max(np.maxg, kEps));
      if (!first && pb.s.dampstep > 0) alpha0 = std::min(alpha0, pb.s.dampstep * last_alpha);
      const double amax = step_to_bounds(pb, cur.x.data(), d.data(), step_cap(pb, d));
      double alpha = 0;
      const int rc = line_wolfe(pb, cur, d.data(), slope, alpha0, amax, c2, next, &alpha);
      if (rc == EV_LIMIT) return OPT_STATUS_LIMIT;
      if (rc == EV_OK) {
        moved = true;
        last_alpha = alpha;
      }
    }
    if (!moved) return OPT_STATUS_NO_PROGRESS;
    if (next.x != cur.x) {
      std::vector<double> s(nn), y(nn);
      for (size_t i = 0; i < nn; ++i) {
        s[i] = next.x[i] - cur.x[i];
        y[i] = next.g[i] - cur.g[i];
      }
      if (quasi_update(update, M, s, y, n, first_update)) fresh = false;
    }
    advance(pb, prev, cur, next);
    first = false;
    if (pb.s.restart >= 1 && ++since_restart >= static_cast<int64_t>(pb.s.restart)) restart();
  }
}

}  // namespace zopt
