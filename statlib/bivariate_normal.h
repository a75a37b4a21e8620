// Bivariate standard normal distribution function Phi2(h, k; rho) =
// P(X <= h, Y <= k) and Owen's T function
//   T(h, a) = (1/2pi) integral_0^a e^(-h^2 (1+x^2)/2) / (1 + x^2) dx.
// Pure computation; the only memory is the quadrature records on the stack.
#pragma once

#include <cstdint>

extern "C" {

// Phi2(h, k; rho), never below 0.  *status 0; 1 with the result -1 when rho
// lies outside [-1, 1]; 1 with the result 0 when the direct quadrature (one
// argument at 0) fails to converge.
double zprbbnr(int32_t* status, double h, double k, double rho);

// Owen's T in the form T(h, a) = R + (*halves) Phi(h)/2, which keeps the
// half-probabilities apart for the caller to combine without cancellation
// (a > 1 is reduced by Owen's identity through T(ah, 1/a)).  Returns R; T is
// odd in a, so a < 0 gives -R with -(*halves).
double ztfn(int32_t* halves, double h, double a);

}  // extern "C"
