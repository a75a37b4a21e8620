// Normal-family probability functions: error functions, the normal
// distribution function and its logarithms, the Mills ratio, the normal
// quantile, log(1 + x) and log-sum-exp, the difference of two normal
// probabilities, the inverse Gaussian distribution function and the normal
// mixture.  Pure functions: no allocation, no state, no host service.  NaN
// arguments give NaN results through the arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zok/abi.h"

// One request on a mixture of k normal distributions (zmxnorm).  The caller
// owns the record and the three arrays; a quantile request's verification
// sorts the arrays by mean in place.
struct zmxnorm_record {
  uint32_t flags;   // ZMXNORM_VERIFIED once the arrays have been checked
  uint8_t options;  // ZMXNORM_QUANTILE: quantile of p; clear: logarithms at x
  int32_t mode;     // set by the quantile: 1 lower tail, 2 between means, 3 upper tail
  double x;         // point of a probability request; result of a quantile request
  double target;    // set by the quantile: ln p (modes 1, 2) or ln(1 - p) (mode 3)
  double p;         // probability of a quantile request
  int64_t k;        // number of components
  double* weights;  // k mixing probabilities
  double* means;    // k component means
  double* sds;      // k component standard deviations
  double logcdf;    // out: ln F(x)
  double logsdf;    // out: ln(1 - F(x))
  double logpdf;    // out: ln f(x)
};
ZOK_OFFSET(zmxnorm_record, flags, 0);
ZOK_OFFSET(zmxnorm_record, options, 4);
ZOK_OFFSET(zmxnorm_record, mode, 8);
ZOK_OFFSET(zmxnorm_record, x, 16);
ZOK_OFFSET(zmxnorm_record, target, 24);
ZOK_OFFSET(zmxnorm_record, p, 32);
ZOK_OFFSET(zmxnorm_record, k, 40);
ZOK_OFFSET(zmxnorm_record, weights, 48);
ZOK_OFFSET(zmxnorm_record, means, 56);
ZOK_OFFSET(zmxnorm_record, sds, 64);
ZOK_OFFSET(zmxnorm_record, logcdf, 72);
ZOK_OFFSET(zmxnorm_record, logsdf, 80);
ZOK_OFFSET(zmxnorm_record, logpdf, 88);

inline constexpr uint32_t ZMXNORM_VERIFIED = 1;  // zmxnorm_record.flags
inline constexpr uint8_t ZMXNORM_QUANTILE = 2;   // zmxnorm_record.options

// zmxnorm status for a record with k <= 0: there is no mixture to evaluate.
// The outputs (and x for a quantile request) receive the host's missing value.
inline constexpr int32_t ZMXNORM_NO_COMPONENTS = -1;

extern "C" {

double zferf(double x);    // erf(x), W. J. Cody (1969)
double zferfc(double x);   // erfc(x); 0 once x^2 > 708.3964185
double zprbnrm(double x);  // Phi(x)

// Mills ratio (1 - Phi(x)) / phi(x).  Status 0, or 1 when the continued
// fraction (x >= 5) has not settled within 100 convergents.
int32_t zmillsr(double x, double* r);
int32_t zcnfmill(double x, double* r);  // the continued fraction alone

// ln phi(x) is always written; ln Phi(x) and ln(1 - Phi(x)) only on status 0.
int32_t zlognrm(double x, double* log_cdf, double* log_sdf, double* log_pdf);

// Phi^-1(p).  zprobit(0) = -37.64030867301702, zprobit(1) = 7.941345326170997.
double zprobit(double p);
double szprobit(double p);  // Newton on ln Phi; zprobit takes it for 0 < p < 1e-300

double zln1px(double x);                 // ln(1 + x)
double zlnSumOfExp(double a, double b);  // ln(e^a + e^b)

// Phi(a) - Phi(b); d is the caller's a - b, used by the series for close
// arguments.
double DiffNormal(double a, double b, double d);

// Inverse Gaussian distribution function with mean 1 and shape lambda.
double zprbigs(double x, double lambda);

// Normal mixture: status 0; k + i (weight i outside (0, 1]); 2k + i (standard
// deviation i negative); 10k (weights do not sum to 1); 1 (evaluation or
// iteration failure); ZMXNORM_NO_COMPONENTS (k <= 0).
int32_t zmxnorm(zmxnorm_record* rec);

}  // extern "C"
