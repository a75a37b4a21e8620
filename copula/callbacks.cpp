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

double t_loglik(copula_problem* pr, double* gradient, double* hessian = nullptr) {
  const double* v = pr->params->values;
  return density_T_hessian(pr->fit, pr->R, pr->dimension, t_mode(pr), gradient, hessian, v[0], v,
                           pr->sweep_status, pr->work);
}

// An Archimedean log-likelihood with the derivatives in theta asked for (the
// second only for Clayton); 0 for a family without one.
double arch_loglik(copula_problem* pr, double* first, double* second) {
  const double theta = pr->params->values[0];
  switch (pr->family) {
    case COPULA_CLAYTON:
      return density_Clayton(pr->fit, pr->dimension, pr->observations, first, second, theta);
    case COPULA_GUMBEL:
      return density_Gumbel(pr->fit, pr->dimension, pr->observations, pr->A, pr->gumbel_table,
                            first, theta);
    case COPULA_FRANK:
      return density_Frank(pr->fit, pr->dimension, pr->observations, pr->A, pr->B, first, theta);
    default: return 0.0;
  }
}

// The gradient callback of every Archimedean family.  The objective is
// stored with the gradient, so that it always belongs to the point the
// gradient was taken at.
int32_t arch_gradient(optimizer_area* area) {
  area->state.counters.gradient += 1;
  double d1 = 0.0;
  const double L = arch_loglik(problem_of(area), &d1, nullptr);
  area->state.point.gradient[0] = -d1;
  area->state.point.objective = -L;
  return 0;
}

}  // namespace

extern "C" {

int32_t znloFunction(optimizer_area* area) {
  area->state.counters.objective += 1;
  copula_problem* pr = problem_of(area);
  const double L =
      pr->family == COPULA_T ? t_loglik(pr, nullptr) : arch_loglik(pr, nullptr, nullptr);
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

// The analytic Hessian of -log L (packed) with the gradient and objective
// at the same point.
int32_t znloHessian_T(optimizer_area* area) {
  area->state.counters.hessian += 1;
  copula_problem* pr = problem_of(area);
  const int64_t p = t_mode(pr) == 1 ? pr->dimension * (pr->dimension - 1) / 2 + 1 : 1;
  double* g = area->state.point.gradient;
  double* H = area->state.cov.matrix;
  const double L = t_loglik(pr, g, H);
  for (int64_t k = 0; k < p; ++k) g[k] = -g[k];
  for (int64_t k = 0; k < p * (p + 1) / 2; ++k) H[k] = -H[k];
  area->state.point.objective = -L;
  return 0;
}

int32_t znloGradient_Clayton(optimizer_area* area) { return arch_gradient(area); }

int32_t znloHessian_Clayton(optimizer_area* area) {
  area->state.counters.hessian += 1;
  double d1 = 0.0, d2 = 0.0;
  const double L = arch_loglik(problem_of(area), &d1, &d2);
  area->state.point.gradient[0] = -d1;
  area->state.cov.matrix[0] = -d2;
  area->state.point.objective = -L;
  return 0;
}

int32_t znloGradient_Gumbel(optimizer_area* area) { return arch_gradient(area); }

int32_t znloGradient_Frank(optimizer_area* area) { return arch_gradient(area); }

}  // extern "C"
