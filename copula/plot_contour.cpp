// Contour and surface plots of a two-variable SIMULATE's copula: its
// distribution function or its density on a regular grid strictly inside
// the unit square, one data object drawn by two graph templates.
//
// The normal copula's density is phi2(x1, x2; r) / (phi(x1) phi(x2)) at
// x = Phi^-1(u) and its distribution function Phi2(x1, x2; r); the t copula's
// density is the bivariate t density over the product of its margins at
// x = t_nu^-1(u), and its distribution function is the density summed over
// the grid points below and to the left (a Riemann sum with cell area
// 1/(G+1)^2).  The Archimedean families use their closed-form densities and
// copula functions; the Gumbel and Frank density polynomials depend on theta
// only, so they are built once for the whole grid.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "copula/archimedean.h"
#include "copula/fit.h"
#include "copula/message_group.h"
#include "copula/mvdensity.h"
#include "copula/output_objects.h"
#include "copula/plot.h"
#include "numeric/normal.h"
#include "numeric/variates.h"
#include "runtime/strings.h"
#include "statlib/bivariate_normal.h"
#include "statlib/incomplete_beta.h"
#include "statlib/noncentral_t.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

using namespace copplot;

constexpr int kField = 256;
constexpr int kNameField = 32;

// What the grid's values depend on, read once.
struct model {
  int32_t family = -1;
  double r = zvar_missing();        // NORMAL
  const double* R = nullptr;  // T: packed 2 x 2 correlation matrix
  double param = zvar_missing();    // DF for T, theta otherwise
  // Density polynomials (GUMBEL: A; FRANK: A and B), degree at most 2.
  double acoef[3] = {0, 0, 0}, bcoef[3] = {0, 0, 0};
  copula_poly A{acoef, nullptr, 0}, B{bcoef, nullptr, 0};
  bool usable = false;

  model() = default;
  model(const model&) = delete;  // A and B point into the record itself
  model& operator=(const model&) = delete;
};

// The SIMULATE's correlation matrix: a SIMULATE that uses a FIT takes the
// FIT's estimate, otherwise the matrix its DEFINE read (or the identity the
// simulation made).
const double* correlation_of(const copula_sim_record* sim) {
  if (sim->from_fit && sim->fit && sim->fit->results.correlation) return sim->fit->results.correlation;
  return sim->correlation;
}

// DF or theta: the FIT's first parameter when the SIMULATE uses a FIT and the
// family is Archimedean, else the SIMULATE's own.
double parameter_of(const copula_sim_record* sim) {
  const copula_fit_record* fit = sim->fit;
  if (sim->family != COPULA_NORMAL && sim->family != COPULA_T && sim->from_fit && fit &&
      fit->params.count >= 1 && fit->params.values)
    return fit->params.values[0];
  return sim->parameter ? *sim->parameter : zvar_missing();
}

bool finite(double x) { return !wzmis(x) && std::isfinite(x); }

void model_of(const copula_sim_record* sim, model& m) {
  m.family = sim->family;
  switch (m.family) {
    case COPULA_NORMAL: {
      const double* R = correlation_of(sim);
      if (R) m.r = R[1];
      m.usable = R && finite(m.r) && m.r > -1 && m.r < 1;
      break;
    }
    case COPULA_T:
      m.R = correlation_of(sim);
      m.param = parameter_of(sim);
      m.usable = m.R && finite(m.param) && m.param > 0;
      break;
    case COPULA_CLAYTON:
      m.param = parameter_of(sim);
      m.usable = finite(m.param);
      break;
    case COPULA_GUMBEL: {
      m.param = parameter_of(sim);
      int64_t table[4], scratch[4];
      m.usable = finite(m.param) && iteratePhi(2, table, scratch) == ARCH_OK &&
                 define_gumbel_density1(2, &m.A, table, m.param) == ARCH_OK;
      break;
    }
    case COPULA_FRANK: {
      m.param = parameter_of(sim);
      double scratch[9] = {};
      define_frank_density(2, &m.A, scratch, &m.B);
      m.usable = finite(m.param);
      break;
    }
    default:
      break;
  }
}

double exp_or_missing(double l) { return finite(l) || l == -HUGE_VAL ? std::exp(l) : zvar_missing(); }

// The density (cdf false) or distribution function (cdf true) at u; for the
// t copula always the density.
double value_at(const model& m, const double u[2], bool cdf) {
  if (!m.usable) return zvar_missing();
  switch (m.family) {
    case COPULA_NORMAL: {
      const double x[2] = {zprobit(u[0]), zprobit(u[1])};
      if (cdf) {
        int32_t status = 0;
        double p = zprbbnr(&status, x[1], x[0], m.r);
        return status == 0 ? p : zvar_missing();
      }
      const double mean[2] = {0, 0};
      const double packed[3] = {1, m.r, 1};
      const double l = lpdfmvn(x, mean, packed, 1, 2);
      double lc, ls, l1, l2;
      zlognrm(x[0], &lc, &ls, &l1);
      zlognrm(x[1], &lc, &ls, &l2);
      return wzmis(l) ? zvar_missing() : exp_or_missing(l - l1 - l2);
    }
    case COPULA_T: {
      double x[2];
      if (zqt(&x[0], u[0], m.param) != 0 || zqt(&x[1], u[1], m.param) != 0) return zvar_missing();
      double l = 0, g1 = 0, g2 = 0;
      if (lpdfmvt(x, m.R, 1, 2, &l, m.param) != 0) return zvar_missing();
      if (zldntnc(&g1, x[0], m.param, 0) != 0 || zldntnc(&g2, x[1], m.param, 0) != 0) return zvar_missing();
      return exp_or_missing(l - g1 - g2);
    }
    case COPULA_CLAYTON:
      return cdf ? dist_copula(ARCH_CLAYTON, 2, u, m.param)
                 : exp_or_missing(oneobs_clayton_density(2, u, m.param));
    case COPULA_GUMBEL:
      return cdf ? dist_copula(ARCH_GUMBEL, 2, u, m.param)
                 : exp_or_missing(oneobs_gumbel_density(2, u, &m.A, m.param));
    case COPULA_FRANK:
      return cdf ? dist_copula(ARCH_FRANK, 2, u, m.param)
                 : exp_or_missing(oneobs_frank_density(2, u, &m.A, &m.B, m.param));
    default:
      return zvar_missing();
  }
}

}  // namespace

extern "C" int32_t contourplot(copula_sim_record* sim, int32_t cdf) {
  copula_control* c = sim->control;
  qk_pool* pool = c->step_pool;
  const bool t = sim->family == COPULA_T;
  const int32_t G = t ? COPPLOT_GRID_T : COPPLOT_GRID;
  const double w = 1.0 / ((G + 1.0) * (G + 1.0));

  double* cells = static_cast<double*>(pool_zeroed(pool, 3 * 8));
  double* A = t ? static_cast<double*>(pool_zeroed(pool, int64_t{G} * 8)) : nullptr;
  double* R = t ? static_cast<double*>(pool_zeroed(pool, int64_t{G} * 8)) : nullptr;
  if (!cells || (t && (!A || !R))) {
    xpmlog(COPULA_MESSAGE_GROUP, COPPLOT_MSG_MEMORY);
    return 1;
  }
  model m;
  model_of(sim, m);

  char name[kNameField];
  int ln = msg_text(COPPLOT_MSG_CONTOUR, name, kNameField);
  plv_object* d = open_data(c, plvtxt(name, ln));
  c->graph_data = d;
  for (int32_t k = 1; k <= 2; ++k) column(d, plvtxts("VVAR%d", 6, k), var_text(c, k - 1), &cells[k - 1]);
  column(d, plvtxt("_Z", -1), cdf ? plvtxt("Probability", -1) : plvmsg(0, COPPLOT_MSG_DENSITY),
         &cells[2]);
  obsnum_column(c, d);

  char k[kField], title[kField];
  int lk = family_title(sim->family, k);
  char lead[kNameField];
  int ll = msg_text(COPPLOT_MSG_CONTOUR, lead, kNameField);
  int lt = wzstcat(title, kField, -1, 3, lead, ll, ", ", 2, k, lk);
  dynamic_text(d, "_Title", plvtxt(title, lt));
  ll = msg_text(COPPLOT_MSG_SURFACE, lead, kNameField);
  lt = wzstcat(title, kField, -1, 3, lead, ll, ", ", 2, k, lk);
  dynamic_text(d, "_Title1", plvtxt(title, lt));
  plv_arg a[4];
  wobstr(&a[0], PLV_A_DYN_NAME, "_level", -1);
  wobstr(&a[1], PLV_A_VALUE, cdf ? "Probability" : "Density", -1);
  wobmth(d, nullptr, PLV_M_DYNAMIC, 2, a);
  wobstr(&a[0], PLV_A_DYN_NAME, "_DesignHeight", -1);
  wobstr(&a[1], PLV_A_VALUE, "DefaultDesignWidth", -1);
  wobstr(&a[2], PLV_A_DYN_NAME, "_DesignWidth", -1);
  wobstr(&a[3], PLV_A_VALUE, "DefaultDesignWidth", -1);
  wobmth(d, nullptr, PLV_M_DYNAMIC, 4, a);

  int64_t handle = 0;
  bind(c, d, "ZRM.Copula.contplotphantom", &handle);

  int64_t n = 0;
  for (int32_t i = 1; i <= G; ++i) {
    for (int32_t j = 0; j < G; ++j) {
      ++n;
      const double u[2] = {i / (G + 1.0), (j + 1) / (G + 1.0)};
      cells[0] = u[0];
      cells[1] = u[1];
      double z = value_at(m, u, cdf == 1);
      if (t && cdf == 1) {
        // R[j] sums the weighted density over every grid point at or below
        // row i and column j; A[j] over column j's rows before this one.  A
        // point whose density cannot be had adds nothing and shows missing.
        const bool known = !wzmis(z);
        const double add = known ? z * w : 0.0;
        R[j] = add + (j > 0 ? R[j - 1] : 0.0) + A[j];
        A[j] += add;
        z = known ? R[j] : zvar_missing();
      }
      cells[2] = z;
      c->plot_obsnum = static_cast<double>(n);
      wobmth(d, nullptr, PLV_M_ROW, 0, nullptr);
    }
  }
  finish_rows(c, d);
  draw(c, cdf == 1 ? "CdfContourPlot" : "PdfContourPlot",
       plvmsgs(COPULA_MESSAGE_GROUP, COPPLOT_MSG_CONTOUR), "ZRM.Copula.Graphics.ContourPlot",
       &handle);
  draw(c, cdf == 1 ? "CdfSurfacePlot" : "PdfSurfacePlot",
       plvmsgs(COPULA_MESSAGE_GROUP, COPPLOT_MSG_SURFACE), "ZRM.Copula.Graphics.SurfPlot", &handle);
  return 0;
}
