// Regularized incomplete gamma functions P(a, x) = gamma(a, x)/Gamma(a) and
// Q(a, x) = 1 - P(a, x) with the gamma density, the chi-square upper tails
// built on them, the gamma log density and the log-scale gamma object
// (the gamma family of zlog_distribution), which returns ln P, ln Q, the log
// density and the quantile of the gamma distribution with shape a and scale 1
// without underflow.  Pure computation on caller-owned memory.
#pragma once

#include <cstdint>

#include "statlib/log_distribution.h"

extern "C" {

// P(a, x), Q(a, x) and the density x^(a-1) e^-x / Gamma(a).  Status 0, or 1
// (P = Q = -2, dens = 0) for a < 0, x < 0, or a series or continued fraction
// that does not settle within its limit.
int32_t zigamma(double* P, double* Q, double* dens, double x, double a);

// Chi-square upper tail Q(df/2, x/2); the missing value when zigamma fails.
double zpgx2(int64_t df, double x);
double zpgx2f(double x, double df);  // the same for a real df (note the order)
// Q(1/2, x/2): the upper tail with one degree of freedom; 1 for x <= 2.2e-308.
double zpgx2DF1(double x);

// Log-scale gamma object (first = p, second = x, third = a, family fields
// r->gamma).  Flags 0 or any bit above 4: status 1.  Flag 4 runs the quantile
// alone; otherwise flag 1 the log probabilities and flag 2 the log density.
int32_t zloggam(zlog_distribution* r);

// ln of the gamma density at x with shape a.  Status 1 for x < 0 or a <= 0;
// at x = 0: 0 when a = 1, else the missing value.
int32_t zldngam(double* out, double x, double a);

}  // extern "C"
