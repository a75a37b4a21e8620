// Steps of the run that are not built yet do nothing and succeed.  Each is a
// weak definition that the step's own file replaces.
#include "copula/procedure.h"

#define COPULA_PENDING __attribute__((weak))

extern "C" {
COPULA_PENDING int32_t copopti(copula_control*) { return 0; }
COPULA_PENDING int32_t copoptr(copula_problem*) { return 1; }
COPULA_PENDING int32_t copfit(copula_control*, copula_fit_record*) { return 0; }
COPULA_PENDING int32_t copstat(copula_fit_record*) { return 0; }
COPULA_PENDING int32_t copprnt(copula_fit_record*) { return 0; }
COPULA_PENDING int32_t cop_outpseudo_setup(copula_control*) { return 0; }
COPULA_PENDING int32_t cop_outest_setup(copula_fit_record*) { return 0; }
COPULA_PENDING int32_t cop_outest(copula_fit_record*) { return 0; }
COPULA_PENDING int32_t cop_outpseudo(copula_fit_record*) { return 0; }
COPULA_PENDING int32_t cop_out_setup(copula_sim_record*) { return 0; }
COPULA_PENDING int32_t cop_out(copula_sim_record*) { return 0; }
COPULA_PENDING int32_t copplot_fit(copula_fit_record*) { return 0; }
COPULA_PENDING int32_t copplot_sim(copula_sim_record*) { return 0; }
COPULA_PENDING int32_t copulasim(copula_sim_record*) { return 0; }
COPULA_PENDING int32_t copmarg(copula_fit_record*, copula_sim_record*, int32_t) { return 0; }
}
