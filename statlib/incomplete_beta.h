// Regularized incomplete beta function I_x(a, b) with the beta density, the
// beta log density, the beta quantile, the Student t quantile and the
// log-scale beta object (the beta family of zlog_distribution).  Pure
// computation on caller-owned memory.
#pragma once

#include <cstdint>

#include "statlib/log_distribution.h"

extern "C" {

// I_x(a, b) and the beta density at x.  0 on success; 1 when a or b exceeds
// 2^53 (nothing written); -1 for x outside [0, 1], a <= 0, b <= 0, or a
// fraction that does not settle where no normal approximation applies
// (*I = -1, *dens = 0).
int32_t zibeta(double* I, double* dens, double x, double a, double b);

// The x with I_x(a, b) = p.  0 on success; 1 on failure (*x = -1 when the
// search itself failed; untouched for p outside [0, 1] or a NaN argument).
int32_t zprobin(double* x, double p, double a, double b);

// The p quantile of Student's t with df degrees of freedom.  1 for p outside
// (0, 1), df <= 0 or a NaN argument (*t untouched), or when the search fails
// (*t = 0); infinite df is refused like any df above 2^54.
int32_t zqt(double* t, double p, double df);

// Student's t with nu degrees of freedom, the constants that depend on nu
// alone formed once, for callers that take many values at one nu (the t
// copula's quantiles).  zqt is zt_prepare and zt_quantile.
struct zt_dist {
  double nu;
  double half_nu;       // nu/2
  double lbeta;         // ln B(nu/2, 1/2)
  double log_f0;        // ln of the density at 0
  double median_scale;  // sqrt(nu) B(1/2, nu/2)
  double tail_d;        // nu B(nu/2, 1/2)/2, the tail's leading constant
  double hill_a, hill_b, hill_c, hill_d;  // Hill's (1970) constants
};

// 1 when nu is not a number in (0, 2^54].
int32_t zt_prepare(zt_dist* d, double nu);

// P(T > t) for t >= 0 with the density at t; 1 for t < 0 or NaN, or when the
// incomplete beta's fraction does not settle.
int32_t zt_upper(const zt_dist* d, double t, double* upper, double* density);

// The density at t.
double zt_density(const zt_dist* d, double t);

// The p quantile; as zqt once nu is prepared.
int32_t zt_quantile(const zt_dist* d, double p, double* t);

// ln of the beta density.  1 for x outside [0, 1], a <= 0 or b <= 0; at
// x = 0 (x = 1) ln b when a = 1 (ln a when b = 1), else the missing value.
int32_t zldnbet(double* out, double x, double a, double b);

// Log-scale beta object (first = x, second = a, third = b, family fields
// r->beta).  Flags 0 are taken as 1 and written back; bits above 7 are
// ignored.  Exactly one request runs, the first of 1 (ln P, ln Q), 4
// (quantile of r->beta.p) and 2 (log density).
int32_t zlogbet(zlog_distribution* r);

}  // extern "C"
