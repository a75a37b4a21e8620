// The printed tables of a FIT: FitSummary, ConvergenceStatus,
// ParameterEstimates and Correlation, built through the output objects.
// copprnt, which prints the tables a FIT's family and method call for, is
// declared in procedure.h.
#pragma once

#include <cstdint>

#include "copula/control.h"

// Messages of group 671 (and one of the host's general group 0) the tables use.
enum : int32_t {
  COPULA_MSG_PRINT_NO_MEMORY = 2001,      // log: no room for the correlation table's buffers
  COPULA_MSG_CONVERGED = 2062,            // reason: converged
  COPULA_MSG_ITERATION_LIMIT = 2063,      // reason: iteration limit (a long long: the count)
  COPULA_MSG_NO_PROGRESS = 2064,          // reason: no better point found
  COPULA_MSG_NOT_CONVERGED = 2065,        // reason: any other failure
  COPULA_MSG_PARAMETER_ESTIMATES = 2300,  // label of ParameterEstimates
  COPULA_MSG_FIT_SUMMARY = 2303,          // label of FitSummary
  COPULA_MSG_ROW_OBSERVATIONS = 2304,
  COPULA_MSG_ROW_LOGLIK = 2305,
  COPULA_MSG_ROW_GRADIENT = 2306,
  COPULA_MSG_ROW_ITERATIONS = 2307,
  COPULA_MSG_ROW_TECHNIQUE = 2308,
  COPULA_MSG_ROW_AIC = 2309,
  COPULA_MSG_ROW_SBC = 2310,
  COPULA_MSG_ROW_EXCLUDED = 2338,
  COPULA_MSG_ROW_FAMILY = 2339,
  COPULA_MSG_ROW_DATA = 2340,
  COPULA_MSG_CONVERGENCE_STATUS = 2344,   // label of ConvergenceStatus
  COPULA_MSG_CORRELATION_LABEL = 2311,    // group 0: label of the Correlation matrix
};

extern "C" {

// Each prints one table of the FIT (the control record is reached through
// it).  printFitSummary and printParameterEstimates return 0 or the failing
// output status (logged); printConvergenceStatus returns 0; printCorrelation
// returns 0, or 1 when its buffers cannot be had (message 2001 logged, no
// table).
int32_t printFitSummary(copula_fit_record* fit);
int32_t printConvergenceStatus(copula_fit_record* fit);
int32_t printParameterEstimates(copula_fit_record* fit);
int32_t printCorrelation(copula_fit_record* fit);

// The catalogue message (group 671) naming optimization technique `code`.
int32_t coptechm(int32_t code);

}  // extern "C"
