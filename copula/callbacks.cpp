// The objective callbacks the optimization server calls while it minimises
// the negative log-likelihood of a copula: they evaluate the family's
// log-likelihood at the server's current point (kept in the FIT's parameter
// values) and hand back -log L and its derivatives.
#include <cstring>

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

// An Archimedean log-likelihood with its first two derivatives in theta,
// formed in one pass over the data whatever the caller asks for: the
// derivatives share the per-observation terms of the value and cost little
// beside them, and a Newton search asks for them at nearly every point it
// evaluates (the trial point its line search accepts becomes the next
// iterate).  The problem keeps the last evaluation, so a call at the theta
// of the one before reads it.  0 for a family without a log-likelihood.
double arch_loglik(copula_problem* pr, double* first, double* second) {
  const double theta = pr->params->values[0];
  if (pr->memo_level == 2 && std::memcmp(&pr->memo_theta, &theta, sizeof theta) == 0) {
    if (first) *first = pr->memo_first;
    if (second) *second = pr->memo_second;
    return pr->memo_loglik;
  }
  double d1 = 0.0, d2 = 0.0;
  const int64_t d = pr->dimension, n = pr->observations;
  double L;
  switch (pr->family) {
    case COPULA_CLAYTON: L = density_Clayton(pr->fit, d, n, &d1, &d2, theta); break;
    case COPULA_GUMBEL:
      L = density_Gumbel_hessian(pr->fit, d, n, pr->A, pr->gumbel_table, &d1, &d2, theta);
      break;
    case COPULA_FRANK:
      L = density_Frank_hessian(pr->fit, d, n, pr->A, pr->B, &d1, &d2, theta);
      break;
    default: return 0.0;
  }
  pr->memo_level = 2;
  pr->memo_theta = theta;
  pr->memo_loglik = L;
  pr->memo_first = d1;
  pr->memo_second = d2;
  if (first) *first = d1;
  if (second) *second = d2;
  return L;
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

// The Hessian callback of every Archimedean family: -d2 log L into the
// covariance matrix's one cell, with the gradient and objective of the same
// point.
int32_t arch_hessian(optimizer_area* area) {
  area->state.counters.hessian += 1;
  double d1 = 0.0, d2 = 0.0;
  const double L = arch_loglik(problem_of(area), &d1, &d2);
  area->state.point.gradient[0] = -d1;
  area->state.cov.matrix[0] = -d2;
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

int32_t znloHessian_Clayton(optimizer_area* area) { return arch_hessian(area); }

int32_t znloGradient_Gumbel(optimizer_area* area) { return arch_gradient(area); }

int32_t znloGradient_Frank(optimizer_area* area) { return arch_gradient(area); }

int32_t znloHessian_Gumbel(optimizer_area* area) { return arch_hessian(area); }

int32_t znloHessian_Frank(optimizer_area* area) { return arch_hessian(area); }

}  // extern "C"
