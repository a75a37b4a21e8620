// Gamma-family special functions: digamma and the difference of two digamma
// values, trigamma, log gamma with its Stirling correction, the multivariate
// log gamma and log beta functions, the log beta function and x - arctan x.
//
// Pure functions: no state, no allocation, no host service.  Their error
// markers differ by function and belong to their interfaces:
//   zlgamma  -99 (ln Gamma never goes below about -0.1215 on its domain)
//   zlbeta   +99
//   ztigama  -1e35 with *status = 1
//   zdigama  the missing value with status 1
//   multivariate forms: status 1
// NaN arguments pass every guard and give NaN with status 0.
#pragma once

#include <cstdint>

extern "C" {

// psi(x).  Status 0, or 1 at a pole (x a non-positive integer to within a
// relative 1e-12, or x below -2^53), *out then the missing value.
int32_t zdigama(double* out, double x);

// psi(a) - psi(b), by an asymptotic difference when the larger argument
// exceeds 20 and the two lie within 1000 of each other.  Status 1 (*out = 0)
// when either argument is a pole.
int32_t zdigamadiff(double* out, double a, double b);

// psi'(x).  *status 0, or 1 with the result -1e35 at a pole.
double ztigama(int32_t* status, double x);

// ln Gamma(x) for x > 0; -99 for x <= 2.225073858507202e-308.
double zlgamma(double x);

// The Stirling correction ln Gamma(x) - ((x - 1/2) ln x - x + ln sqrt(2 pi)),
// six terms; meant for x >= 10.
double zlgbern(double x);

// ln Gamma_p(a) = p(p-1)/4 ln pi + sum_{j=1..p} ln Gamma(a + (1-j)/2).  Status 1
// (*out the missing value) when a <= (p-1)/2 or p <= 0.
int32_t zlgammaMV(int32_t p, double* out, double a);

// ln B(a, b); 99 when a or b is not positive (or too small for ln Gamma).
double zlbeta(double a, double b);

// ln B_p(a, b) = ln Gamma_p(a) + ln Gamma_p(b) - ln Gamma_p(a + b).  Status 1
// (*out untouched) when a or b <= (p-1)/2 or p <= 0.
int32_t zlbetaMV(int32_t p, double* out, double a, double b);

// x - arctan x, with full relative accuracy for small |x|.
double zxmatan(double x);

}  // extern "C"
