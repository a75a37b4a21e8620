// The fitting driver copfit, which turns the data into pseudo-observations
// under empirical margins and hands each FIT to the routine of its family:
// the normal and t copulas in fit_normal_t.cpp, the Archimedean copulas
// (Clayton, Gumbel, Frank) in fit_archimedean.cpp.
#include <cstdint>

#include "copula/fit.h"
#include "copula/message_group.h"
#include "copula/procedure.h"
#include "zok/log.h"

using fitsvc::log_name;
using fitsvc::zalloc;

extern "C" {

int32_t copfit(copula_control* control, copula_fit_record* fit) {
  if (fit->margins == COPULA_EMPIRICAL) {
    const int64_t n = control->group_obs;
    const int64_t d = control->var_count;
    control->pseudo_count = n;
    control->pseudo_obs = static_cast<double*>(zalloc(control->group_pool, n * d * 8));
    if (!control->pseudo_obs) {
      xpmlog(COPULA_MESSAGE_GROUP, 301);
      return 1;
    }
    control->raw_data = 1;
    const int32_t rc = copmarg(fit, nullptr, 1);
    control->raw_data = 0;
    if (rc != 0) return rc;
    control->last_empirical_fit = fit;
  }
  int32_t rc;
  switch (fit->family) {
    case COPULA_NORMAL: rc = fit_copula_normal(control, fit); break;
    case COPULA_T: rc = fit_copula_t(control, fit); break;
    case COPULA_CLAYTON:
    case COPULA_GUMBEL:
    case COPULA_FRANK: rc = fit_copula_arch(control, fit); break;
    // Code 5 is the normal mixture, a family no statement produces: its
    // routine does nothing and succeeds, so that only codes outside 0 to 5
    // are refused.
    case COPULA_NORMAL_MIXTURE: rc = fit_copula_normalmix(control, fit); break;
    default:
      log_name(304, fit);
      return 1;
  }
  return rc != 0 ? 1 : 0;
}

// The normal mixture: nothing to fit.
int32_t fit_copula_normalmix(copula_control*, copula_fit_record*) { return 0; }

}  // extern "C"
