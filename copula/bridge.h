// The copula procedure's side of the optimization server: loading the server
// once per step, describing one maximum-likelihood problem to it, running it
// and turning its status into the FIT's convergence status and statistics,
// and ending the server's use at the end of the run.
#pragma once

#include <cstdint>

#include "copula/control.h"
#include "copula/problem.h"

extern "C" {

// Loads the server into the control record's area (allocated from the step
// pool on first use); 0, or 1 with message (671, 2010) logged.
int32_t copopti(copula_control* control);
// Loads the server; 0, or 1 with the load-failure line logged.
int32_t znloInit(copula_control* control);
// Runs the problem: simpleMLE.
int32_t copoptr(copula_problem* problem);
// 0 when the run produced results (whatever its convergence); 1 when the
// server failed on the problem, or refused a starting value that is not
// finite (its message logged): the FIT's own failure; COPOPTR_NOT_RUN when
// the problem could not be described to the server (NLOPTIONS it refuses, a
// server without an operation the fit needs): nothing sound to go on.
enum : int32_t { COPOPTR_NOT_RUN = 2 };
int32_t simpleMLE(copula_problem* problem);
// Describes the problem to the server (from reset: names, NLOPTIONS, output,
// bounds, callbacks, defaults, technique) and prepares it; 0 or 1.
int32_t setInitValue(copula_problem* problem);
// Ends the server's use at the end of the run and releases its image; safe to
// call when the server was never loaded, and more than once.
void copendo(copula_control* control);

}  // extern "C"

// Convergence types of a FIT (copula_problem::convergence_type).
enum : int32_t {
  COPULA_CONVERGED = 0,
  COPULA_NO_PROGRESS = 1,
  COPULA_ITERATION_LIMIT = 2,
  COPULA_NOT_CONVERGED = 3,
};
