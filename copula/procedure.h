// The copula procedure's routines that other parts of the procedure call:
// the entry's halves, the run driver and every step it runs.  Each returns 0
// on success unless its comment says otherwise.
#pragma once

#include <cstdint>

#include "copula/control.h"

struct copula_problem;

extern "C" {

// Entry halves and option processing.
int32_t copinit(copula_control* control);
int32_t handleoptions(copula_control* control);
void coprun(copula_control* control);

// Input data: binding, reading a group, model parameters.
int32_t copbdat(copula_control* control);
int32_t coprdat(copula_fit_record* fit);
int32_t setupParms(copula_fit_record* fit);

// Empirical margins: copmarg(fit, null, 1) fits, copmarg(null, sim, 0) maps draws back.
int32_t copmarg(copula_fit_record* fit, copula_sim_record* sim, int32_t mode);

// The optimization server and fitting.
int32_t copopti(copula_control* control);
int32_t copoptr(copula_problem* problem);
int32_t copfit(copula_control* control, copula_fit_record* fit);
int32_t copstat(copula_fit_record* fit);

// Printed tables, output data sets, plots and simulation.
int32_t copprnt(copula_fit_record* fit);
int32_t cop_outpseudo_setup(copula_control* control);
int32_t cop_outest_setup(copula_fit_record* fit);
int32_t cop_outest(copula_fit_record* fit);
int32_t cop_outpseudo(copula_fit_record* fit);
int32_t cop_out_setup(copula_sim_record* sim);
int32_t cop_out(copula_sim_record* sim);
int32_t copplot_fit(copula_fit_record* fit);
int32_t copplot_sim(copula_sim_record* sim);
int32_t copulasim(copula_sim_record* sim);

}  // extern "C"
