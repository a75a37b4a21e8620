// The objective callbacks the optimization server calls while it minimises
// the negative log-likelihood of a copula: they evaluate the family's
// log-likelihood at the server's current point (kept in the FIT's parameter
// values) and hand back -log L and its derivatives.
#include "copula/fit.h"
#include "zok/optimizer.h"

namespace {

copula_problem* problem_of(optimizer_area* area) {
  return static_cast<copula_problem*>(area->state.point.context);
}

// mode 1 when the correlations are parameters (METHOD=MLE), 0 under METHOD=CAL.
int32_t t_mode(const copula_problem* pr) { return pr->calibration == 0 ? 1 : 0; }

double t_loglik(copula_problem* pr, double* gradient) {
  const double* v = pr->params->values;
  return density_T(pr->fit, pr->R, pr->dimension, t_mode(pr), gradient, v[0], v,
                   pr->sweep_status, pr->work);
}

}  // namespace

extern "C" {

int32_t znloFunction(optimizer_area* area) {
  area->state.counters.objective += 1;
  copula_problem* pr = problem_of(area);
  const double theta = pr->params->values[0];
  double L;
  switch (pr->family) {
    case COPULA_T: L = t_loglik(pr, nullptr); break;
    case COPULA_CLAYTON:
      L = density_Clayton(pr->fit, pr->dimension, pr->observations, nullptr, nullptr, theta);
      break;
    case COPULA_GUMBEL:
      L = density_Gumbel(pr->fit, pr->dimension, pr->observations, pr->A, pr->gumbel_table,
                         nullptr, theta);
      break;
    case COPULA_FRANK:
      L = density_Frank(pr->fit, pr->dimension, pr->observations, pr->A, pr->B, nullptr, theta);
      break;
    default: L = 0.0; break;
  }
  area->state.point.objective = -L;
  return 0;
}

int32_t znloGradient_T(optimizer_area* area) {
  area->state.counters.gradient += 1;
  copula_problem* pr = problem_of(area);
  double* g = area->state.point.gradient;
  const double L = t_loglik(pr, g);
  const int64_t p = t_mode(pr) == 1 ? pr->dimension * (pr->dimension - 1) / 2 + 1 : 1;
  for (int64_t k = 0; k < p; ++k) g[k] = -g[k];
  area->state.point.objective = -L;
  return 0;
}

int32_t znloGradient_Clayton(optimizer_area* area) {
  area->state.counters.gradient += 1;
  copula_problem* pr = problem_of(area);
  double d1 = 0.0;
  const double L = density_Clayton(pr->fit, pr->dimension, pr->observations, &d1, nullptr,
                                   pr->params->values[0]);
  area->state.point.gradient[0] = -d1;
  area->state.point.objective = -L;
  return 0;
}

int32_t znloHessian_Clayton(optimizer_area* area) {
  area->state.counters.hessian += 1;
  copula_problem* pr = problem_of(area);
  double d1 = 0.0, d2 = 0.0;
  const double L = density_Clayton(pr->fit, pr->dimension, pr->observations, &d1, &d2,
                                   pr->params->values[0]);
  area->state.point.gradient[0] = -d1;
  area->state.cov.matrix[0] = -d2;
  area->state.point.objective = -L;
  return 0;
}

int32_t znloGradient_Gumbel(optimizer_area* area) {
  area->state.counters.gradient += 1;
  copula_problem* pr = problem_of(area);
  double d1 = 0.0;
  const double L = density_Gumbel(pr->fit, pr->dimension, pr->observations, pr->A,
                                  pr->gumbel_table, &d1, pr->params->values[0]);
  area->state.point.gradient[0] = -d1;
  area->state.point.objective = -L;
  return 0;
}

int32_t znloGradient_Frank(optimizer_area* area) {
  area->state.counters.gradient += 1;
  copula_problem* pr = problem_of(area);
  double d1 = 0.0;
  const double L = density_Frank(pr->fit, pr->dimension, pr->observations, pr->A, pr->B, &d1,
                                 pr->params->values[0]);
  area->state.point.gradient[0] = -d1;
  // Stored like every other gradient callback, so that the objective always
  // belongs to the point the gradient was taken at.
  area->state.point.objective = -L;
  return 0;
}

}  // extern "C"
