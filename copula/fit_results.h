// What fitting leaves in a FIT record for printing, output data sets,
// plots and simulation.
#pragma once

#include <cstdint>

struct copula_problem;

// Fit statistics, filled by the optimizer bridge and the statistics routine.
struct copula_fit_stats {
  int32_t iterations;
  int32_t free_parameters;
  double loglik;                 // the host missing value when unknown
  double max_gradient;           // largest absolute gradient element
  double aic;
  double sbc;
};

struct copula_fit_results {
  double* correlation;           // packed lower triangle, dimension x dimension (NORMAL, T)
  int32_t dimension;
  int32_t free_parameters;
  copula_problem* problem;       // the group's optimization problem (MLE fits)
  copula_fit_stats stats;
  double* estimates;             // the parameter estimates (DF or theta first)
  double* covariance;            // packed covariance of the estimates
  double* std_errors;
  int32_t estimate_count;
  int32_t technique;             // optimization technique code used
  int32_t status;                // the server's status of the last run
  int32_t convergence_type;      // 0 converged, 1 status -5, 2 iteration limit, 3 other failure
  uint8_t fitted;                // 1 when this group's fit produced results
  double* init_correlation;      // t copula: the INIT=(COR=) matrix the fit started from
};
