// The fit of the Archimedean copulas (Clayton, Gumbel, Frank) by
// calibration or by bounded maximum likelihood, with the polynomials of the
// Gumbel and Frank densities built once per fit.  The families' log
// densities and log-likelihoods are in fit_clayton.cpp, fit_gumbel.cpp,
// fit_frank.cpp and fit_frank_d.cpp (fit_archimedean_internal.h).
#include <cstdint>

#include "copula/archimedean.h"
#include "copula/bridge.h"
#include "copula/fit.h"
#include "copula/message_group.h"
#include "copula/procedure.h"
#include "runtime/strings.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/qk.h"

namespace {

constexpr double kThetaMax = 100.0;
constexpr int64_t kKeptValues = int64_t{1} << 25;  // most row terms a fit keeps (256 MB)

using fitsvc::fail_fit;
using fitsvc::log_name;
using fitsvc::zalloc;
using fitsvc::zfree;

const char* family_name(int32_t family) {
  switch (family) {
    case COPULA_CLAYTON: return "Clayton";
    case COPULA_GUMBEL: return "Gumbel";
    default: return "Frank";
  }
}

}  // namespace

extern "C" {

int32_t fit_copula_arch(copula_control* control, copula_fit_record* fit) {
  const int64_t d = control->var_count;
  qk_pool* pool = control->group_pool;
  fit->results.free_parameters = 1;
  auto* problem = static_cast<copula_problem*>(zalloc(pool, sizeof(copula_problem)));
  if (!problem) {
    xpmlog(COPULA_MESSAGE_GROUP, 301);
    return 1;
  }
  problem->family = fit->family;
  problem->dimension = d;
  problem->observations = control->group_obs;
  problem->pool = pool;
  problem->control = control;
  problem->fit = fit;
  problem->print = &control->print;
  problem->stats = &fit->results.stats;
  problem->params = &fit->params;
  fit->results.problem = problem;

  // The family's range of THETA: the bounds of the likelihood's maximization,
  // and the range a calibrated THETA must fall in.
  const bool frank2 = fit->family == COPULA_FRANK && d == 2;
  double floor_value;
  int floor_message;
  switch (fit->family) {
    case COPULA_GUMBEL: floor_value = COPULA_GUMBEL_THETA_MIN; floor_message = 320; break;
    case COPULA_FRANK:
      floor_value = frank2 ? -kThetaMax : COPULA_THETA_MIN;
      floor_message = frank2 ? 318 : 319;
      break;
    default: floor_value = COPULA_THETA_MIN; floor_message = 319; break;
  }

  // Under METHOD=CAL without a THETA (a pair whose tau cannot be turned into
  // one) the FIT is named as under METHOD=MLE.
  const int32_t rc = copiset(problem);
  if (rc == COPISET_NO_MEMORY) return 1;
  if (rc != 0 || !fit->params.values || wzmis(fit->params.values[0])) {
    fail_fit(311, fit);
    return 1;
  }
  fit->results.estimates = fit->params.values;
  fit->results.estimate_count = 1;
  if (fit->method == COPULA_CAL) {
    // The mean of the pairs' THETAs can leave the family (Clayton's
    // 2 tau / (1 - tau) is negative for a negative tau): such a THETA is no
    // copula of the family, and nothing is printed or written from it.
    const double theta = fit->params.values[0];
    const bool low = !(theta >= floor_value);
    if (low || theta > kThetaMax) {
      char label[600];
      const int n = fitsvc::fit_label(fit, label, sizeof label);
      xpmlog(COPULA_MESSAGE_GROUP, low ? 323 : 324, n, label, family_name(fit->family), theta,
             low ? floor_value : kThetaMax);
      fit->failed = 1;
      return 1;
    }
    fit->results.fitted = 1;
    return 0;
  }

  auto* bounds = static_cast<double*>(zalloc(pool, 6 * 8));
  if (!bounds) {
    xpmlog(COPULA_MESSAGE_GROUP, 301);
    return 1;
  }
  double* lower = bounds;
  double* upper = bounds + 3;
  if (fitsvc::parameter_bounds(control, "theta", 5, floor_value, floor_message, kThetaMax, lower,
                               upper) != 0)
    return 1;
  problem->lower = lower;
  problem->upper = upper;

  // Polynomials of the Gumbel and Frank densities, once per fit.
  const int64_t d1 = d + 1;
  copula_poly* A = nullptr;
  copula_poly* B = nullptr;
  int64_t* table = nullptr;
  int64_t* iscratch = nullptr;
  double* scratch = nullptr;
  auto release = [&]() {
    if (A) {
      zfree(pool, A->coef);
      zfree(pool, A->deriv);
    }
    if (B) zfree(pool, B->coef);
    zfree(pool, A);
    zfree(pool, B);
    zfree(pool, table);
    zfree(pool, iscratch);
    zfree(pool, scratch);
    zfree(pool, problem->obs_terms);
    problem->obs_terms = nullptr;
    problem->obs_term_rows = 0;
    problem->obs_terms_filled = 0;
    problem->obs_terms_complete = 0;
    problem->A = nullptr;
    problem->B = nullptr;
    problem->gumbel_table = nullptr;
  };
  if (fit->family == COPULA_GUMBEL || fit->family == COPULA_FRANK) {
    A = static_cast<copula_poly*>(zalloc(pool, sizeof(copula_poly)));
    B = static_cast<copula_poly*>(zalloc(pool, sizeof(copula_poly)));
    if (A) A->coef = static_cast<double*>(zalloc(pool, d1 * 8));
    if (B) B->coef = static_cast<double*>(zalloc(pool, d1 * 8));
    bool ok = A && B && A->coef && B->coef;
    if (ok && fit->family == COPULA_GUMBEL) {
      A->deriv = static_cast<double*>(zalloc(pool, d1 * 8));
      table = static_cast<int64_t*>(zalloc(pool, d1 * d1 * 8));
      iscratch = static_cast<int64_t*>(zalloc(pool, d1 * d1 * 8));
      ok = A->deriv && table && iscratch;
    } else if (ok) {
      scratch = static_cast<double*>(zalloc(pool, d1 * d1 * 8));
      ok = scratch != nullptr;
    }
    if (!ok) {
      release();
      xpmlog(COPULA_MESSAGE_GROUP, 301);
      return 1;
    }
    if (fit->family == COPULA_GUMBEL) {
      if (iteratePhi(static_cast<int32_t>(d), table, iscratch) != ARCH_OK) {
        release();
        return 1;
      }
      A->degree = static_cast<int32_t>(d - 1);
    } else {
      define_frank_density(static_cast<int32_t>(d), A, scratch, B);
    }
    problem->A = A;
    problem->B = B;
    problem->gumbel_table = table;
  }

  // The theta-free terms of every row (Clayton, Gumbel; the u themselves
  // for Frank in two variables), kept across the passes over the data;
  // without room for them each pass walks the data again.
  if (fit->family == COPULA_CLAYTON || fit->family == COPULA_GUMBEL || frank2) {
    const int64_t width = fit->family == COPULA_GUMBEL ? d + 2 : d;
    const int64_t rows = control->group_obs;
    if (rows > 0 && rows <= kKeptValues / width) {
      problem->obs_terms = static_cast<double*>(
          pool->ops->alloc(pool, static_cast<uint64_t>(rows * width) * 8, 0));
      if (problem->obs_terms) {
        problem->obs_term_rows = rows;
        problem->obs_term_width = width;
      }
    }
  }

  fit->results.covariance = static_cast<double*>(zalloc(pool, 8));
  fit->results.std_errors = static_cast<double*>(zalloc(pool, 8));
  if (!fit->results.covariance || !fit->results.std_errors) {
    release();
    xpmlog(COPULA_MESSAGE_GROUP, 301);
    return 1;
  }

  if (fit->optimizer_method == 1) log_name(330, fit);
  if (const int32_t opt = copoptr(problem); opt != 0) {
    release();
    if (opt == COPOPTR_NOT_RUN) log_name(307, fit);
    else fail_fit(307, fit);
    return 1;
  }
  // The estimate stands without its covariance: the fit goes on, as for the
  // t copula, and the standard error stays as the server left it.
  if (getParmCovarStd(fit) != 0) log_name(308, fit);
  fit->results.status = problem->status;
  fit->results.convergence_type = problem->convergence_type;
  fit->results.fitted = 1;
  release();
  return 0;
}

}  // extern "C"
