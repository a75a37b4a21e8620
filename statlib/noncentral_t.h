// Noncentral t distribution with nu > 0 degrees of freedom and noncentrality
// delta: the law of T = (Z + delta)/sqrt(V/nu), Z standard normal and V
// chi-square with nu degrees of freedom, independent.  Distribution function,
// log density and the log-scale object (the noncentral t family of
// zlog_distribution).  Pure computation on caller-owned memory.
#pragma once

#include <cstdint>

#include "statlib/log_distribution.h"

extern "C" {

// P(T <= t).  Status 0, or 1 with *out the missing value.
int32_t zplbtnc(double* out, double t, double nu, double delta);

// ln f(t).  Status 0 or 1.
int32_t zldntnc(double* out, double t, double nu, double delta);

// Log-scale object (first = t, second = nu, third = delta, family fields
// r->tnc).  Flags 0 or any bit above 4: status 1.  Flag 4 runs the quantile of
// r->tnc.p alone (its result in t); otherwise flag 1 the log probabilities and
// flag 2 the log density.  The first probability request also fills the mean
// and standard deviation (the missing value where they do not exist).
int32_t zlogtnc(zlog_distribution* r);

}  // extern "C"
