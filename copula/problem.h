// The maximum-likelihood problem of one FIT in one BY group: what the fit
// routines hand the optimizer bridge and what the objective callbacks find
// in the server's current-point record.  Allocated zeroed from the BY-group
// pool by the fit routine, which also owns the arrays it points to.
#pragma once

#include <cstdint>

#include "copula/control.h"

struct copula_poly;  // a polynomial record (copula/archimedean.h)

struct copula_problem {
  int32_t calibration;             // 1 under METHOD=CAL (t copula: only DF is free)
  int32_t family;                  // COPULA_T, COPULA_CLAYTON, COPULA_GUMBEL, COPULA_FRANK
  int64_t dimension;               // d, the number of VAR variables
  int64_t observations;            // n, usable observations of the BY group
  copula_poly* A;                  // Gumbel coefficients, or the Frank density polynomial
  copula_poly* B;                  // Frank Taylor coefficients around y = 1
  int64_t* gumbel_table;           // (d+1) x (d+1) Gumbel coefficient table
  double* lower;                   // one lower bound per free parameter
  double* upper;                   // one upper bound per free parameter
  copula_param_vector* params;     // the FIT's parameter vector
  qk_pool* pool;                   // the BY-group pool
  uint8_t run_ok;                  // the last run returned a status >= 0
  uint8_t results_valid;           // set after a run that did not fail
  int32_t status;                  // the server's status of the last run
  int32_t convergence_type;        // 0 converged, 1 status -5, 2 iteration limit, 3 other
  copula_fit_stats* stats;         // the FIT's fit-statistics block
  copula_print_switches* print;    // the step's print switches
  copula_fit_record* fit;
  copula_control* control;
  double* R;                       // t copula: packed correlation matrix
  char* sweep_status;              // t copula: one status byte per sweep pivot
  double* work;                    // t copula: work of the log-likelihood
  // t copula: the quantiles of the cells of the first quantile_rows usable
  // rows, kept once per distinct value at or below 1/2 (a slot; null when
  // not kept).  cell_slots holds each cell's slot s, or ~s when the cell's
  // quantile is minus the slot's; slot_u the slot's value; quantiles three
  // doubles a slot (q, dq/dDF, d2q/dDF2) formed at
  // quantile_df, q when quantile_filled is 1 and the derivatives when
  // derivative_filled is; slot_n1 is n + 1 of the n usable rows.
  int32_t* cell_slots;
  double* slot_u;
  int64_t slot_count;
  double slot_n1;
  double* quantiles;
  int64_t quantile_rows;
  int64_t quantile_filled;
  int64_t derivative_filled;
  double quantile_df;
  // t copula, with the quantiles kept: the last point's log-likelihood,
  // gradient and Hessian (t_memo_params parameters; null when not kept).
  double* t_memo;
  int64_t t_memo_params;
  // Clayton and Gumbel: the terms of each usable row that do not depend on
  // theta (obs_term_width doubles a row, null when not kept), formed for
  // the first obs_terms_filled rows.
  double* obs_terms;
  int64_t obs_term_rows;           // rows it has room for
  int64_t obs_term_width;
  int64_t obs_terms_filled;
  int32_t obs_terms_complete;      // every usable row's terms are kept
  // Archimedean families: the log-likelihood at memo_theta with its first
  // two theta derivatives when memo_level is 2 (0: nothing kept).  The
  // callbacks evaluate all three in one pass over the data, and a later
  // call at the same theta (the Hessian after the gradient, the covariance
  // at the solution) finds them here.
  int32_t memo_level;
  double memo_theta;
  double memo_loglik;
  double memo_first;
  double memo_second;
};
